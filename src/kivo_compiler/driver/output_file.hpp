// Writing output files whole: a failed write never leaves a partial file.
#pragma once
#include <filesystem>
#include <string_view>

namespace kivo::driver {

// Writes `data` to a temporary file beside `path`, then renames it over
// `path`. An existing file keeps its permissions; a symbolic link is written
// through. Throws std::system_error naming the file on failure.
void write_file_replacing(const std::filesystem::path& path, std::string_view data);

}  // namespace kivo::driver
