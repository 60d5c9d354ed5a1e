/*
 * Lists the files a compile writes and refuses, with a UserError, any target that exists but is no
 * regular file or that is the same file as one of the inputs.
 */
#include "kivo_compiler/driver/output_targets.hpp"

#include <sys/stat.h>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/driver/output_file.hpp"

namespace fs = std::filesystem;

namespace kivo::driver {

namespace {
constexpr const char* NOTHING_WRITTEN = "; nothing was written";

// The input a target is, by device and inode.
const InputFile* input_at(const OutputTarget& t, const std::vector<InputFile>& inputs) {
  // stat follows symbolic links, so a link to an input, a hard link or another spelling of its
  // path all match by device and inode; an input that cannot be stat'ed is skipped.
  struct stat out {};
  if (::stat(t.path.c_str(), &out) != 0) return nullptr;  // not there yet: no input
  for (const auto& in : inputs) {
    struct stat st {};
    if (::stat(in.path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
      return &in;
  }
  return nullptr;
}

// E.g. label "the map file" and shown "a.kvi.map" give: the map file 'a.kvi.map'.
std::string named(const OutputTarget& t) { return t.label + " '" + t.shown + "'"; }
}  // namespace

bool is_input(const OutputTarget& target, const std::vector<InputFile>& inputs) {
  return input_at(target, inputs) != nullptr;
}

std::vector<OutputTarget> output_targets(const std::string& dest, bool image, bool map, bool debug_info) {
  std::vector<OutputTarget> targets;
  std::error_code ec;
  // If absolute() fails, the name is kept as the user gave it.
  auto resolved = [&](const std::string& name) {
    fs::path p = fs::absolute(name, ec);
    return ec ? fs::path(name) : p;
  };
  // The order is image, map, then debug information, and callers index the list by it: dest "out"
  // with only a map gives OUTPUT out, then the map file out.map.
  if (image) targets.push_back({"OUTPUT", dest, resolved(dest)});
  if (map) targets.push_back({"the map file", dest + ".map", resolved(dest + ".map")});
  if (debug_info)
    targets.push_back({"the debug information file", dest + ".dbg", resolved(dest + ".dbg")});
  return targets;
}

void refuse_non_regular(const std::vector<OutputTarget>& targets) {
  for (const auto& t : targets)
    if (auto kind = non_regular_kind(t.path))
      throw UserError(named(t) + " is " + *kind + ", not a regular file" + NOTHING_WRITTEN);
}

void refuse_inputs(const std::vector<OutputTarget>& targets, const std::vector<InputFile>& inputs) {
  for (const auto& t : targets)
    if (const InputFile* in = input_at(t, inputs))
      throw UserError(named(t) + " is " + in->role + " (" + in->path + ")" + NOTHING_WRITTEN);
}

}  // namespace kivo::driver
