// Writing output files whole: a failed write never leaves a partial file.
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivo::driver {

// A file written whole beside its final place and put there by commit().
// Until then an existing file of that name is untouched; a pending file
// that is never committed leaves nothing behind. An existing file keeps its
// permissions; a symbolic link is written through. An existing file that is
// no regular file nor a folder (a device, a FIFO, a socket) is refused before
// anything is written: renaming over it would replace it. Failures are
// UserError "cannot write NAME: reason", NAME being `shown` or else `path`.
//
// The temporary file has no name while it is written, so a compile killed
// meanwhile leaves nothing behind; it is named ".<file name>.<pid>.XXXXXX"
// only until commit (or throughout, where the file system cannot hold
// unnamed files), locked by its writer. Such a name whose process is gone is
// a leftover of a killed compile and is removed first.
class PendingFile {
 public:
  PendingFile(const std::filesystem::path& path, std::string_view data, const std::string& shown = {});
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  void commit();

 private:
  friend void commit_together(std::span<PendingFile* const> files,
                              std::span<const std::filesystem::path> removed);
  // Renames the temporary over the target; 0 or the error number.
  int put_in_place() noexcept;
  std::filesystem::path target_;
  std::string shown_;
  std::string temp_;
  int fd_ = -1;  // the temporary, open and locked until it is put in place
};

// Commits the files in order, as one step: when one of them cannot be put
// in place, those before it are taken back, so an older file of each name
// is as it was and no new one is left. Each older file but the last waits
// under a temporary name beside it until all are in place.
//
// The files (or symbolic links) named in `removed` go in the same step,
// before the others: each waits under a temporary name beside it, returns
// when the commit fails and is removed once it succeeds. A name that is
// not there, or is neither a file nor a link, is left alone.
void commit_together(std::span<PendingFile* const> files,
                     std::span<const std::filesystem::path> removed = {});

// Writes `data` to a temporary file beside `path`, then renames it over
// `path` (a PendingFile committed at once).
void write_file_replacing(const std::filesystem::path& path, std::string_view data);

// Removes the leftover temporaries of `target` (see above): those whose
// process is gone, and those named without a process id (".<file
// name>.XXXXXX", by earlier versions) that are older than `age`.
void remove_stale_temporaries(const std::filesystem::path& target,
                              std::filesystem::file_time_type::duration age);

// What an existing `path` (symbolic links followed) is when it is not a
// regular file: "a directory", "a FIFO", "a character device", "a block
// device", "a socket"; nothing for a regular file or no file.
std::optional<std::string> non_regular_kind(const std::filesystem::path& path);

}  // namespace kivo::driver
