// Writing output files whole: a failed write never leaves a partial file.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::driver {

// A file written whole beside its final place and put there by commit().
// Until then an existing file of that name is untouched; a pending file
// that is never committed leaves nothing behind. An existing file keeps its
// permissions; a symbolic link is written through. Failures are UserError
// "cannot write PATH: reason".
//
// The temporary file has no name while it is written, so a compile killed
// meanwhile leaves nothing behind; it is named ".<file name>.XXXXXX" only
// until commit (or throughout, where the file system cannot hold unnamed
// files). Such names older than a minute are leftovers of a killed compile
// and are removed first.
class PendingFile {
 public:
  PendingFile(const std::filesystem::path& path, std::string_view data);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  void commit();

 private:
  std::filesystem::path path_, target_;
  std::string temp_;
};

// Writes `data` to a temporary file beside `path`, then renames it over
// `path` (a PendingFile committed at once).
void write_file_replacing(const std::filesystem::path& path, std::string_view data);

// Removes the leftover temporaries of `target` (see above) that are older
// than `age`.
void remove_stale_temporaries(const std::filesystem::path& target,
                              std::filesystem::file_time_type::duration age);

}  // namespace kivo::driver
