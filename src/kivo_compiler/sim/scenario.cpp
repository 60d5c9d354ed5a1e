/*
 * Reads the scenario file's JSON into a Scenario and lists the inputs timed past a run's end.
 * Reader holds the file name and checks each value's shape and range, throwing a ScenarioError
 * that names the file and the key path. by_time reads a list of timed entries with a per-item
 * reader and sorts them by time, keeping each entry's place in the file. parse_scenario dispatches
 * on each top-level key, and read_scenario bounds the file's size before parsing.
 */
#include "kivo_compiler/sim/scenario.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>

#include "kivo_compiler/sim/json_document.hpp"
#include "kivo_compiler/sim/json_values.hpp"

namespace kivo::sim {

namespace {

using nlohmann::json;

// A JSON value as a message shows it, cut short when long.
std::string shown(const json& j) {
  std::string text = j.dump();
  // Text longer than 40 characters keeps its first 37 plus "...", so the result is at most 40
  // characters.
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  [[noreturn]] void fail(const std::string& where, const std::string& what) const {
    throw ScenarioError(file_ + ": " + where + ": " + what);
  }

  std::uint64_t ms(const json& j, const std::string& where) const {
    // Negative and fractional numbers are not unsigned numbers in nlohmann::json, so they fail
    // here.
    if (!j.is_number_unsigned()) fail(where, "expected a time in ms (a whole number, 0 or more)");
    return j.get<std::uint64_t>();
  }
  int number(const json& j, const std::string& where, long lo, long hi) const {
    // Unsigned numbers are read as unsigned: 2**64 - 1 must not pass as -1.
    std::optional<std::int64_t> v;
    if (j.is_number_unsigned()) {
      // A value above the int64 maximum leaves v empty and so fails the range check below.
      if (j.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        v = static_cast<std::int64_t>(j.get<std::uint64_t>());
    } else if (j.is_number_integer()) {
      v = j.get<std::int64_t>();
    }
    if (!v || *v < lo || *v > hi)
      fail(where, "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
                      shown(j));
    // Nothing is lost in the cast because every caller here passes bounds within int: 0 to 1, 0 to
    // 255, -32768 to 65535.
    return static_cast<int>(*v);
  }
  bool level(const json& j, const std::string& where) const {
    if (j.is_boolean()) return j.get<bool>();
    // A level is true or false, or 0 or 1; a 2 fails.
    return number(j, where, 0, 1) != 0;
  }
  // Only the plain decimal form: " 5", "+5" or "05" would otherwise name
  // pin 5 too, and one pin could have two lists.
  int key_number(const std::string& key, const std::string& where) const {
    // For example, "0" and "255" pass, "007" fails on its leading zero, "1000" on its length and
    // "256" on the bound.
    const bool plain = !key.empty() && key.size() <= 3 && (key == "0" || key[0] != '0') &&
                       std::all_of(key.begin(), key.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
    if (!plain || std::stoi(key) > 255) fail(where, "expected a number from 0 to 255 in plain digits as the key");
    return std::stoi(key);
  }
  const json& array(const json& j, const std::string& where, std::size_t n = 0) const {
    // An n of 0 checks only that the value is a list; otherwise the list must hold exactly n
    // items.
    if (!j.is_array() || (n && j.size() != n))
      fail(where, n ? "expected a list of " + std::to_string(n) + " items" : "expected a list");
    return j;
  }
  Value value(const json& j, const std::string& where) const {
    try {
      return json_to_value(j);
    } catch (const std::invalid_argument& e) {
      // An invalid_argument from json_to_value becomes a ScenarioError at this key.
      fail(where, e.what());
    }
  }

 private:
  std::string file_;
};

template <class T, class F>
void by_time(std::vector<Scenario::At<T>>& out, const json& list, const std::string& key, const Reader& r,
             std::size_t n, F item) {
  r.array(list, '"' + key + '"');
  for (std::size_t k = 0; k < list.size(); ++k) {
    const std::string where = '"' + key + "\"[" + std::to_string(k) + "]";
    const json& e = r.array(list[k], where, n);
    // Each entry keeps k, its place in the file, so that warnings can still name it after the
    // sort.
    out.push_back({r.ms(e[0], where + "[0]"), item(e, where), k});
  }
  // stable_sort keeps entries of one ms in file order, and the scheduler runs them in that order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ms < b.ms; });
}

template <class T>
void late(std::vector<LateInput>& out, std::string_view kind, const std::string& key,
          const std::vector<Scenario::At<T>>& list, std::uint64_t end_ms) {
  std::vector<const Scenario::At<T>*> found;
  for (const auto& e : list)
    if (e.ms > end_ms) found.push_back(&e);
  // Late entries are put back in file order, because the list itself is sorted by time.
  std::sort(found.begin(), found.end(), [](const auto* a, const auto* b) { return a->index < b->index; });
  for (const auto* e : found) out.push_back({kind, e->ms, key + "[" + std::to_string(e->index) + "]"});
}

}  // namespace

std::vector<LateInput> inputs_after(const Scenario& s, std::uint64_t end_ms) {
  std::vector<LateInput> out;
  for (const auto& [pin, list] : s.pins)
    late(out, input_kind::PIN, "\"pins\".\"" + std::to_string(pin) + "\"", list, end_ms);
  for (const auto& [ch, list] : s.adc)
    late(out, input_kind::ADC, "\"adc\".\"" + std::to_string(ch) + "\"", list, end_ms);
  late(out, input_kind::RPC, "\"rpc\"", s.rpc, end_ms);
  late(out, input_kind::GPIN, "\"gpin\"", s.gpin, end_ms);
  late(out, input_kind::STDIN, "\"stdin\"", s.stdin_text, end_ms);
  return out;
}

Scenario parse_scenario(const std::string& text, const std::string& file) {
  const Reader r(file);
  // JSON syntax errors come out as a ScenarioError naming the file.
  const json doc = parse_json_document<ScenarioError>(text, file);
  if (!doc.is_object()) throw ScenarioError(file + ": expected a JSON object of scenario keys");
  Scenario s;
  for (const auto& [key, v] : doc.items()) {
    const std::string where = '"' + key + '"';
    if (key == "pins" || key == "adc") {
      if (!v.is_object()) r.fail(where, "expected an object by " + std::string(key == "pins" ? "pin" : "channel"));
      for (const auto& [id, list] : v.items()) {
        const std::string w = where + ".\"" + id + "\"";
        const int n = r.key_number(id, w);
        if (key == "pins") {
          // The key passed down is pins"."5, so with the quotes by_time adds, messages read
          // "pins"."5"[0].
          by_time(s.pins[n], list, key + "\".\"" + id, r, 2,
                  [&](const json& e, const std::string& at) { return r.level(e[1], at + "[1]"); });
        } else {
          // The accepted range of -32768 to 65535 covers both the signed and the unsigned 16-bit
          // ranges.
          by_time(s.adc[n], list, key + "\".\"" + id, r, 2,
                  [&](const json& e, const std::string& at) { return r.number(e[1], at + "[1]", -32768, 65535); });
        }
      }
    } else if (key == "nv") {
      if (!v.is_object()) r.fail(where, "expected an object by parameter id");
      for (const auto& [id, value] : v.items()) {
        const std::string w = where + ".\"" + id + "\"";
        s.nv[r.key_number(id, w)] = r.value(value, w);
      }
    } else if (key == "rpc") {
      by_time(s.rpc, v, key, r, 3, [&](const json& e, const std::string& at) {
        if (!e[1].is_string()) r.fail(at + "[1]", "expected the name of an exported function");
        Scenario::Rpc call{e[1].get<std::string>(), {}};
        const json& args = r.array(e[2], at + "[2]");
        for (std::size_t k = 0; k < args.size(); ++k)
          call.args.push_back(r.value(args[k], at + "[2][" + std::to_string(k) + "]"));
        return call;
      });
    } else if (key == "gpin") {
      by_time(s.gpin, v, key, r, 3, [&](const json& e, const std::string& at) {
        return Scenario::Edge{r.number(e[1], at + "[1]", 0, 255), r.level(e[2], at + "[2]")};
      });
    } else if (key == "stdin") {
      by_time(s.stdin_text, v, key, r, 2, [&](const json& e, const std::string& at) {
        const Value t = r.value(e[1], at + "[1]");
        // Only a str value is accepted as received text; its bytes are what is kept.
        if (!t.is(Kind::Str)) r.fail(at + "[1]", "expected a text");
        return t.str_bytes();
      });
    } else {
      r.fail(where, "unknown key (known: pins, adc, nv, rpc, gpin, stdin)");
    }
  }
  return s;
}

Scenario read_scenario(const std::string& path) {
  // The file is read with MAX_SCENARIO_BYTES as its size bound before any parsing.
  const std::string text = read_input_file<ScenarioError>(path, "the scenario file", MAX_SCENARIO_BYTES);
  return parse_scenario(text, path);
}

}  // namespace kivo::sim
