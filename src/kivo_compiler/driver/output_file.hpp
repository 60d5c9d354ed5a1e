// Writing output files whole: a failed write never leaves a partial file.
#pragma once
#include <filesystem>
#include <span>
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
  friend void commit_together(std::span<PendingFile* const> files);
  // Renames the temporary over the target; 0 or the error number.
  int put_in_place() noexcept;
  std::filesystem::path path_, target_;
  std::string temp_;
};

// Commits the files in order, as one step: when one of them cannot be put
// in place, those before it are taken back, so an older file of each name
// is as it was and no new one is left. Each older file but the last waits
// under a temporary name beside it until all are in place.
void commit_together(std::span<PendingFile* const> files);

// Writes `data` to a temporary file beside `path`, then renames it over
// `path` (a PendingFile committed at once).
void write_file_replacing(const std::filesystem::path& path, std::string_view data);

// Removes the leftover temporaries of `target` (see above) that are older
// than `age`.
void remove_stale_temporaries(const std::filesystem::path& target,
                              std::filesystem::file_time_type::duration age);

}  // namespace kivo::driver
