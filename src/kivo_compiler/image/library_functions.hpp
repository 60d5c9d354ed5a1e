// Script functions shipped with the package (script_lib/node_functions.py)
// that stand in for Python built-ins the node lacks, such as abs().
#pragma once
#include <memory>
#include <string>

namespace kivo {

class KivoCompiler;
class KivoFunc;

namespace image {

// The translation of the library function `name`, bound in the loader's
// function table so that the image carries it like a script function; null
// when the library has no function of that name.
std::shared_ptr<KivoFunc> library_function(KivoCompiler& comp, const std::string& name);

}  // namespace image
}  // namespace kivo
