/*
 * Converts DebugInfo to and from its JSON document form. to_json writes the keys in a fixed order.
 * from_json parses without exceptions; Checker then walks the tree, checks each value's type and
 * range and the orderings that DebugInfo's binary searches rely on, and throws DebugInfoError
 * naming the dotted key path, such as "functions[2].lines[0][1]". read_file loads a file and tells
 * an unreadable file apart from malformed content.
 */
#include "kivo_compiler/debuginfo/json_form.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kivo::debuginfo {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Kept as long long so that range bounds such as U32_MAX - start stay exact in signed arithmetic.
constexpr long long U32_MAX = std::numeric_limits<std::uint32_t>::max();

// Checks values against the format as it walks them, naming the key of
// each value it refuses.
class Checker {
 public:
  explicit Checker(const std::string& file) : file_(file) {}

  // Every check throws through here, so a refused document never yields a partial DebugInfo.
  [[noreturn]] void fail(const std::string& key, const std::string& problem) const {
    throw DebugInfoError::malformed(file_, key, problem);
  }

  const json& field(const json& object, const std::string& at, const char* key) const {
    // With at "functions[0]" and key "name" the path is "functions[0].name"; an empty at gives the
    // bare key.
    const std::string path = at.empty() ? key : at + "." + key;
    auto it = object.find(key);
    if (it == object.end()) fail(path, "missing");
    return *it;
  }

  // Builds the path of an array element: "functions" and 3 give "functions[3]".
  static std::string item(const std::string& at, std::size_t i) {
    return at + "[" + std::to_string(i) + "]";
  }

  void object(const json& v, const std::string& at) const {
    if (!v.is_object()) fail(at, "expected an object");
  }
  void array(const json& v, const std::string& at) const {
    if (!v.is_array()) fail(at, "expected an array");
  }
  std::string text(const json& v, const std::string& at) const {
    if (!v.is_string()) fail(at, "expected a text");
    return v.get<std::string>();
  }
  // Both bounds are inclusive, and the message states the whole range allowed.
  long long number(const json& v, const std::string& at, long long low, long long high) const {
    if (!v.is_number_integer())
      fail(at, "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    // Unsigned values above the signed range read back as negative numbers.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(high))
      fail(at, std::to_string(v.get<std::uint64_t>()) + " is not from " + std::to_string(low) + " to " +
                   std::to_string(high));
    // Only values already known to fit below high reach this conversion, so the comparison sees
    // the true number.
    const long long n = v.get<long long>();
    if (n < low || n > high)
      fail(at, std::to_string(n) + " is not from " + std::to_string(low) + " to " + std::to_string(high));
    return n;
  }
  std::vector<std::string> texts(const json& v, const std::string& at) const {
    array(v, at);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(text(v[i], item(at, i)));
    return out;
  }

  Function function(const json& v, const std::string& at) const {
    object(v, at);
    Function f;
    f.name = text(field(v, at, "name"), at + ".name");
    f.file = text(field(v, at, "file"), at + ".file");
    // The key must be present, but null stands for a function with no known script line.
    const json& first = field(v, at, "first_line");
    if (!first.is_null())
      f.first_line = static_cast<int>(number(first, at + ".first_line", 1, std::numeric_limits<int>::max()));
    f.start = static_cast<std::uint32_t>(number(field(v, at, "start"), at + ".start", 0, U32_MAX));
    // At least the fast-space byte.
    f.size = static_cast<std::uint32_t>(number(field(v, at, "size"), at + ".size", 1, U32_MAX - f.start));
    // Locals are read before arguments so that the argument count can be bounded by the number of
    // slots.
    f.locals = texts(field(v, at, "locals"), at + ".locals");
    f.arguments = static_cast<unsigned>(
        number(field(v, at, "arguments"), at + ".arguments", 0, static_cast<long long>(f.locals.size())));
    const std::string lines_at = at + ".lines";
    const json& lines = field(v, at, "lines");
    array(lines, lines_at);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string entry_at = item(lines_at, i);
      const json& e = lines[i];
      if (!e.is_array() || e.size() != 2) fail(entry_at, "expected [node offset, line]");
      LineEntry entry;
      // The last node offset is size - 2: size 10 allows offsets 0 to 8. With size 1 the bound is
      // -1, so such a function can hold no line entries.
      entry.offset = static_cast<std::uint32_t>(number(e[0], entry_at + "[0]", 0, f.size - 2LL));
      entry.line = static_cast<int>(number(e[1], entry_at + "[1]", 1, std::numeric_limits<int>::max()));
      // Offsets must rise strictly, which Function::line_at's upper_bound needs.
      if (!f.lines.empty() && entry.offset <= f.lines.back().offset)
        fail(entry_at, "offset " + std::to_string(entry.offset) + " does not follow offset " +
                           std::to_string(f.lines.back().offset));
      f.lines.push_back(entry);
    }
    return f;
  }

  DebugInfo document(const json& root) const {
    object(root, "(document)");
    DebugInfo info;
    const json& version = field(root, "", "version");
    // A missing, non-integer or different version is refused before the rest is read; dump shows
    // the value that was found.
    if (!version.is_number_integer() || version.get<long long>() != FORMAT_VERSION)
      fail("version", "format version " + version.dump() + " is not supported; this reader knows version " +
                          std::to_string(FORMAT_VERSION));
    const json& image = field(root, "", "image");
    object(image, "image");
    // The CRC must fit the 16 bits of DebugInfo::crc.
    info.crc = static_cast<std::uint16_t>(number(field(image, "image", "crc"), "image.crc", 0, 0xFFFF));
    info.size = static_cast<std::uint32_t>(number(field(image, "image", "size"), "image.size", 0, U32_MAX));

    const json& functions = field(root, "", "functions");
    array(functions, "functions");
    for (std::size_t i = 0; i < functions.size(); ++i) {
      const std::string at = item("functions", i);
      Function f = function(functions[i], at);
      if (!info.functions.empty()) {
        const Function& before = info.functions.back();
        // Functions must be ascending and disjoint: one at start 10, size 5 covers 10 to 14, so a
        // next start of 12 is refused. function_at depends on this.
        if (f.start < before.start + before.size)
          fail(at + ".start", "function " + f.name + " starts at " + std::to_string(f.start) +
                                  ", inside function " + before.name + " (" + std::to_string(before.start) +
                                  " to " + std::to_string(before.start + before.size - 1) + ")");
      }
      info.functions.push_back(std::move(f));
    }
    info.globals = texts(field(root, "", "globals"), "globals");
    const json& natives = field(root, "", "natives");
    array(natives, "natives");
    for (std::size_t i = 0; i < natives.size(); ++i) {
      const std::string at = item("natives", i);
      object(natives[i], at);
      NativeFunction n;
      n.name = text(field(natives[i], at, "name"), at + ".name");
      n.address = static_cast<std::uint32_t>(number(field(natives[i], at, "address"), at + ".address", 0, U32_MAX));
      info.natives.push_back(std::move(n));
    }
    return info;
  }

 private:
  // Holds a reference to the caller's file name, so a Checker may live only as long as that
  // string.
  const std::string& file_;
};

}  // namespace

DebugInfoError::DebugInfoError(std::string file, std::string key, const std::string& text)
    : UserError(text), file_(std::move(file)), key_(std::move(key)) {}

DebugInfoError DebugInfoError::malformed(const std::string& file, const std::string& key,
                                         const std::string& problem) {
  // Gives "a.dbg: malformed debug information: 'image.crc': ...", or the problem alone when the
  // key is empty.
  return DebugInfoError(file, key, file + ": malformed debug information: " +
                                       (key.empty() ? problem : "'" + key + "': " + problem));
}

DebugInfoError DebugInfoError::unreadable(const std::string& file, const std::string& reason) {
  return DebugInfoError(file, "", "cannot read " + file + ": " + reason);
}

// "prog.img" gives "prog.img.dbg", beside the image.
std::string file_name_for(const std::string& image) { return image + ".dbg"; }

std::string to_json(const DebugInfo& info) {
  // ordered_json keeps insertion order, so the keys appear in the order they are set here.
  ordered_json root;
  root["version"] = info.version;
  root["image"] = {{"crc", info.crc}, {"size", info.size}};
  ordered_json functions = ordered_json::array();
  for (const Function& f : info.functions) {
    ordered_json lines = ordered_json::array();
    // Each entry is the two-element array [offset, line] that the checker expects.
    for (const LineEntry& e : f.lines) lines.push_back({e.offset, e.line});
    ordered_json entry;
    entry["name"] = f.name;
    entry["file"] = f.file;
    // null marks an unknown first line, as the reader's null check expects.
    entry["first_line"] = f.first_line ? ordered_json(*f.first_line) : ordered_json(nullptr);
    entry["start"] = f.start;
    entry["size"] = f.size;
    entry["arguments"] = f.arguments;
    entry["locals"] = f.locals;
    entry["lines"] = std::move(lines);
    functions.push_back(std::move(entry));
  }
  root["functions"] = std::move(functions);
  root["globals"] = info.globals;
  ordered_json natives = ordered_json::array();
  for (const NativeFunction& n : info.natives) natives.push_back({{"name", n.name}, {"address", n.address}});
  root["natives"] = std::move(natives);
  // Texts the script names may hold any byte: never refuse to write them.
  return root.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

DebugInfo from_json(std::string_view text, const std::string& file) {
  // With exceptions off, a parse error gives a discarded value instead of throwing.
  json root = json::parse(text.begin(), text.end(), nullptr, false);
  if (root.is_discarded()) throw DebugInfoError::malformed(file, "", "not a JSON document");
  return Checker(file).document(root);
}

DebugInfo read_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Checked first so a directory gets its own reason rather than whatever opening or reading it
  // would give.
  if (std::filesystem::is_directory(path, ec))
    throw DebugInfoError::unreadable(path.string(), "it is a directory");
  std::ifstream in(path, std::ios::binary);
  // The reason is errno's text after the failed open.
  if (!in) throw DebugInfoError::unreadable(path.string(), std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  // Only a read failure sets bad(); an empty file yields empty text, which parse then refuses as
  // "not a JSON document".
  if (in.bad()) throw DebugInfoError::unreadable(path.string(), std::strerror(errno));
  return from_json(text.str(), path.string());
}

}  // namespace kivo::debuginfo
