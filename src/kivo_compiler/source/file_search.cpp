/*
 * Finds and reads source files. The search directories are the current directory, then the
 * embedded Python interpreter's sys.path, and a caller's own list where one is passed.
 * find_on_path returns the first regular file it matches, and read_text_file loads it in binary
 * and turns every CR LF or lone CR into LF. A name that is found nowhere fails with NotFoundError.
 * open_source reports a candidate that is present but unreadable as a UserError with the system's
 * reason.
 */
#include "kivo_compiler/source/file_search.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/py/python.hpp"

namespace fs = std::filesystem;

namespace kivo {

namespace {
// The error_code overload turns an inaccessible or broken path into false instead of an exception.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  // Falls back to "." when the working directory cannot be obtained.
  return ec ? std::string(".") : cwd.string();
}

// The interpreter's module search path; entries that are not texts are
// passed over.
std::vector<std::string> module_search_path() {
  // The interpreter must be running before sys is imported.
  py::ensure_started();
  py::Ref path = py::attr(py::import("sys"), "path");
  std::vector<std::string> out;
  // A sys.path that is not a list yields no directories instead of an error.
  if (!PyList_Check(path.get())) return out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(path.get()); ++i) {
    PyObject* entry = PyList_GET_ITEM(path.get(), i);
    if (PyUnicode_Check(entry)) out.push_back(py::utf8(py::Ref::borrow(entry)));
  }
  return out;
}

// "cannot read PATH: reason" for a file that is there but cannot be read.
UserError unreadable(const std::string& path) {
  // A directory gives EISDIR and a failed open gives its errno. A file that opens but could not be
  // read keeps EIO. O_NONBLOCK keeps a FIFO from blocking the open.
  int err = EIO;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    err = EISDIR;
  } else if (int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd < 0) {
    err = errno;
  } else {
    ::close(fd);
  }
  return UserError("cannot read " + path + ": " + std::generic_category().message(err));
}

// "a\r\nb\rc" becomes "a\nb\nc": a CR that is followed by LF consumes the LF as well.
std::string normalise_line_ends(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out += raw[i];
    }
  }
  return out;
}
}  // namespace

// On failure `text` is left as it was. An empty file succeeds with empty text.
bool read_text_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return false;
  text = normalise_line_ends(buf.str());
  return true;
}

// The order of dirs decides which match wins. An absolute name reports the first dir, or an empty
// one if there are none, as its directory. An empty filename always throws.
FoundFile find_on_path(const std::string& filename, const std::vector<std::string>& dirs) {
  fs::path name(filename);
  if (!filename.empty() && name.is_absolute()) {
    if (is_file(name)) return {filename, dirs.empty() ? std::string() : dirs.front()};
  } else if (!filename.empty()) {
    for (const auto& dir : dirs) {
      // An empty entry of the module search path stands for the current directory.
      fs::path joined = dir.empty() ? name : fs::path(dir) / name;
      if (is_file(joined)) return {joined.string(), dir};
    }
  }
  throw NotFoundError(filename);
}

OpenedSource open_source(const std::vector<std::string>& candidates) {
  // The current directory is searched before sys.path.
  std::vector<std::string> dirs{current_dir()};
  for (auto& d : module_search_path()) dirs.push_back(std::move(d));
  // The first candidate that is there but cannot be read: named in the
  // failure rather than said to be missing.
  std::optional<std::string> unusable;
  for (const auto& candidate : candidates) {
    FoundFile found;
    try {
      found = find_on_path(candidate, dirs);
    } catch (const NotFoundError&) {
      std::error_code ec;
      // fs::exists checks the candidate relative to the working directory, so a directory of that
      // name counts as unusable instead of missing.
      if (!unusable && !candidate.empty() && fs::exists(candidate, ec)) unusable = candidate;
      continue;
    }
    OpenedSource out;
    if (!read_text_file(found.path, out.text)) {
      if (!unusable) unusable = found.path;
      continue;
    }
    out.path = found.path;
    out.candidate = candidate;
    return out;
  }
  if (unusable) throw unreadable(*unusable);
  // With no candidates the NotFoundError carries an empty name.
  throw NotFoundError(candidates.empty() ? std::string() : candidates.front());
}

// Unlike open_source, the caller's dirs come before the current directory, and a read failure
// throws NotFoundError rather than UserError.
OpenedFile open_file(const std::string& filename, const std::vector<std::string>& dirs) {
  std::vector<std::string> search = dirs;
  search.push_back(current_dir());
  FoundFile found = find_on_path(filename, search);
  OpenedFile out;
  if (!read_text_file(found.path, out.text)) throw NotFoundError(filename);
  out.path = found.path;
  return out;
}

// Separators become dots and the last three characters are dropped: "pkg/mod.py" gives "pkg.mod",
// and anything shorter than three characters gives "".
std::string path_to_dots(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == fs::path::preferred_separator) c = '.';
  out.resize(out.size() >= 3 ? out.size() - 3 : 0);
  return out;
}

}  // namespace kivo
