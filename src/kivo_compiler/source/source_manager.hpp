// The source-line cache: the lines of every module whose instructions the
// compiler reports, shared by all instructions for the whole process.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivo {

// One source file, read once.
struct SourceFile {
  // Read with open_source from the name itself, then the package file
  // "<name less .py>/__init__.py".
  explicit SourceFile(const std::string& filename);
  SourceFile(std::string path, std::string filename, std::vector<std::string> lines)
      : path(std::move(path)), filename(std::move(filename)), lines(std::move(lines)) {}

  std::string path;                // full path found
  std::string filename;            // the candidate name that was found
  std::vector<std::string> lines;  // each with its line end
};

struct SourceLine {
  std::string filename;  // candidate name the module was found under
  std::string function;
  int line_number = 0;
  std::string text;  // the line without trailing white space
};

class SourceManager {
 public:
  // Module name is the file name less ".py" with separators turned into
  // "."; with mark_default the file is also the main script's entry.
  // Returns the candidate name found and the full path.
  std::pair<std::string, std::string> load_source(const std::string& filename,
                                                  bool mark_default = false);
  // The text of a line (counted from 1) of a module, loading the module's
  // file ("a.b" gives "a/b.py") on first use; no module name means the main
  // script. A line outside the file gives empty text.
  SourceLine get(const std::optional<std::string>& module_name, const std::string& function,
                 int line_number);
  void set_root_path(const std::string& path) { root_path = path; }

  // Keyed by module name; the main script's entry has no name.
  std::map<std::optional<std::string>, SourceFile> modules;
  std::string root_path;
};

}  // namespace kivo
