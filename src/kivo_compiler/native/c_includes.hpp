// The headers and other files a C source pulls in through #include, so that
// the compile can tell its inputs apart from its outputs.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kivo::native {

// The files `source` includes, directly or through included files, as the
// preprocessor finds them: "name" first beside the including file, then
// along `include_dirs`; <name> along `include_dirs` only. Every #include
// line counts, whatever condition or comment surrounds it; names found
// nowhere (the toolchain's own headers) are left out. Each file once, in
// the order first met.
std::vector<std::filesystem::path> included_files(const std::filesystem::path& source,
                                                  const std::vector<std::string>& include_dirs);

}  // namespace kivo::native
