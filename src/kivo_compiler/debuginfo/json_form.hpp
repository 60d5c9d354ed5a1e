// The debug information as a JSON document: written by the compiler beside
// the image (IMAGE + ".dbg"), read back with every key checked.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/debuginfo/debug_info.hpp"

namespace kivo::debuginfo {

// A debug information file that cannot be read or does not hold what the
// format says. what() is the whole report: "FILE: ..." naming the key at
// fault ("functions[2].lines[0]"), or the reason the file could not be read.
class DebugInfoError : public UserError {
 public:
  // "FILE: malformed debug information: 'KEY': PROBLEM" ("FILE: malformed
  // debug information: PROBLEM" without a key).
  static DebugInfoError malformed(const std::string& file, const std::string& key,
                                  const std::string& problem);
  // "cannot read FILE: REASON".
  static DebugInfoError unreadable(const std::string& file, const std::string& reason);
  const std::string& file() const { return file_; }
  const std::string& key() const { return key_; }  // empty when no key is at fault

 private:
  DebugInfoError(std::string file, std::string key, const std::string& text);
  std::string file_;
  std::string key_;
};

// The file name of an image's debug information.
std::string file_name_for(const std::string& image);

// The document, keys in a fixed order, ending with a line feed.
std::string to_json(const DebugInfo& info);

// Reads a document; `file` names it in errors. Keys the format does not
// know are ignored; a version other than FORMAT_VERSION is refused.
DebugInfo from_json(std::string_view text, const std::string& file);

// from_json of a file's contents.
DebugInfo read_file(const std::filesystem::path& path);

}  // namespace kivo::debuginfo
