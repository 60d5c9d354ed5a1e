// Finding source files along search paths. A failure is a NotFoundError
// "not found: <name>", or for a script that is there but cannot be read a
// UserError "cannot read <path>: <reason>".
#pragma once
#include <string>
#include <vector>

namespace kivo {

struct FoundFile {
  std::string path;       // full path of the file found
  std::string directory;  // directory it was found in
};

// An absolute name is found when it is an existing file (the directory
// reported is then the first of `dirs`, or empty); a relative one is joined
// to each directory in turn and the first existing file wins.
FoundFile find_on_path(const std::string& filename, const std::vector<std::string>& dirs);

struct OpenedSource {
  std::string text;       // whole file, line ends normalised to "\n"
  std::string path;       // full path found
  std::string candidate;  // which of the candidate names was found
};

// Searches each candidate in turn along the current directory followed by
// the interpreter's module search path. Fails naming the first candidate,
// or when none is found but one is there and cannot be read (no permission,
// a directory), saying why that one cannot be read.
OpenedSource open_source(const std::vector<std::string>& candidates);

struct OpenedFile {
  std::string text;
  std::string path;
};

// Searches one name along `dirs` followed by the current directory.
OpenedFile open_file(const std::string& filename, const std::vector<std::string>& dirs);

// Path separators become "." and the last three characters (".py") go:
// "scripts/blink.py" gives "scripts.blink".
std::string path_to_dots(const std::string& path);

// Reads a whole file as text with normalised line ends; nothing on failure.
bool read_text_file(const std::string& path, std::string& text);

}  // namespace kivo
