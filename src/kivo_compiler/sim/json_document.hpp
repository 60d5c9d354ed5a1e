// Reading a whole JSON input file (a scenario, a mesh) with its nesting
// bounded before anything is built: a deep file cannot exhaust the stack.
#pragma once
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>

namespace kivo::sim {

// Lists and objects nest at most this deep in an input file.
inline constexpr int MAX_JSON_DEPTH = 64;

// The document, or Error("FILE: not valid JSON: ...") / Error("FILE: lists
// and objects are nested more than 64 deep").
template <class Error>
nlohmann::json parse_json_document(const std::string& text, const std::string& file) {
  try {
    // The callback sees every list and object open, with the number of
    // those around it, before anything is built.
    return nlohmann::json::parse(text, [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
      const bool opens =
          event == nlohmann::json::parse_event_t::array_start || event == nlohmann::json::parse_event_t::object_start;
      if (opens && depth >= MAX_JSON_DEPTH)
        throw Error(file + ": lists and objects are nested more than " + std::to_string(MAX_JSON_DEPTH) + " deep");
      return true;
    });
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    if (const auto at = what.find("] "); at != std::string::npos) what = what.substr(at + 2);
    throw Error(file + ": not valid JSON: " + what);
  }
}

// The whole of an input file, read in pieces up to one byte past `max_bytes`:
// the file may be a device or a pipe that never ends. `what` names it in
// errors ("the scenario file").
template <class Error>
std::string read_input_file(const std::string& path, const std::string& what, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path + ": cannot read " + what);
  std::string text;
  char piece[1 << 16];
  while (text.size() <= max_bytes && in.read(piece, sizeof piece).gcount() > 0)
    text.append(piece, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw Error(path + ": cannot read " + what + ": " + std::strerror(errno));
  if (text.size() > max_bytes)
    throw Error(path + ": " + what + " is larger than " + std::to_string(max_bytes >> 20) + " MiB");
  return text;
}

}  // namespace kivo::sim
