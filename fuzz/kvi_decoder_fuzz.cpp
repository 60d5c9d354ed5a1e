// Feeds arbitrary bytes, as a deciphered and decompressed image, to the
// analyser's decoder and printer. A clear KivoscriptException is the only
// acceptable failure; anything else, or any memory fault, is a finding.
#include <cstddef>
#include <cstdint>

#include "kivo_compiler/analysis/kvi_to_dict.hpp"
#include "kivo_compiler/analysis/pprint.hpp"
#include "kivo_compiler/core/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto d = kivo::analysis::image_to_dict({data, size});
    (void)kivo::analysis::pformat(d);
  } catch (const kivo::KivoscriptException&) {
  }
  return 0;
}
