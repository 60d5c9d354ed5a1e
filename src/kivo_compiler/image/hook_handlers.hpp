// Warnings about hook handlers that cannot take what their hook passes.
#pragma once

namespace kivo {

class KivoCompiler;

namespace image {

// A handler with more parameters than its hook passes arguments gets a
// WARNING at its definition: the firmware leaves the rest unset.
void warn_about_hook_handlers(const KivoCompiler& comp);

}  // namespace image
}  // namespace kivo
