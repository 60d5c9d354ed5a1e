// Writing output files whole: a failed write never leaves a partial file.
#pragma once
#include <filesystem>
#include <string_view>

namespace kivo::driver {

// Writes `data` to a temporary file beside `path`, then renames it over
// `path`. An existing file keeps its permissions; a symbolic link is written
// through. Throws std::system_error naming the file on failure.
//
// The temporary file has no name while it is written, so a compile killed
// meanwhile leaves nothing behind; it is named ".<file name>.XXXXXX" only for
// the moment before the rename (or throughout, where the file system cannot
// hold unnamed files). Such names older than a minute are leftovers of a
// killed compile and are removed first.
void write_file_replacing(const std::filesystem::path& path, std::string_view data);

// Removes the leftover temporaries of `target` (see above) that are older
// than `age`.
void remove_stale_temporaries(const std::filesystem::path& target,
                              std::filesystem::file_time_type::duration age);

}  // namespace kivo::driver
