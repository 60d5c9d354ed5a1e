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

}  // namespace kivo::driver
