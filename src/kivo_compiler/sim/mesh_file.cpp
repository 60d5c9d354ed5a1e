/*
 * Parses and checks a mesh file (JSON) into a MeshSpec: its nodes, its directed links and a
 * schedule of changes sorted by time. A Reader holds the mesh file's name and the folder that
 * relative paths resolve against. Every check ends in its fail(), so each MeshError reads "file:
 * where: what". Nodes are read and indexed by address first, because links and schedule entries
 * may only name known nodes. Explicit links are stored per direction and win over the "range"
 * model, which then adds a link for every other ordered pair within the distance.
 */
#include "kivo_compiler/sim/mesh_file.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "kivo_compiler/sim/json_document.hpp"
#include "kivo_compiler/sim/scenario.hpp"

namespace kivo::sim {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A mesh file is read under the same size cap as a scenario file.
constexpr std::size_t MAX_MESH_BYTES = MAX_SCENARIO_BYTES;

// Shows a bad value in a message, cut to at most 40 characters: the first 37 characters of the
// dump plus "...".
std::string shown(const json& j) {
  std::string text = j.dump();
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

class Reader {
 public:
  Reader(std::string file, std::string folder) : file_(std::move(file)), folder_(std::move(folder)) {}

  [[noreturn]] void fail(const std::string& where, const std::string& what) const {
    throw MeshError(file_ + ": " + where + ": " + what);
  }
  // Fails on the first key of obj that is not in known, listing the known keys. At the top level
  // where is empty, so no ": " separator is added.
  void only(const json& obj, const std::string& where, std::initializer_list<const char*> known) const {
    for (const auto& item : obj.items()) {
      const std::string& key = item.key();
      if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; })) {
        std::string list;
        for (const char* k : known) list += (list.empty() ? "" : ", ") + std::string(k);
        fail(where + (where.empty() ? "" : ": ") + '"' + key + '"', "unknown key (known: " + list + ")");
      }
    }
  }
  // Accepts only an unsigned JSON integer in [lo, hi]. A negative number or any number with a
  // fraction fails, since is_number_unsigned is false for both.
  std::uint64_t whole(const json& j, const std::string& where, std::uint64_t lo, std::uint64_t hi) const {
    if (!j.is_number_unsigned() || j.get<std::uint64_t>() < lo || j.get<std::uint64_t>() > hi)
      fail(where, "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
                      shown(j));
    return j.get<std::uint64_t>();
  }
  // Accepts any JSON number from 0 to 1 inclusive, integers included.
  double fraction(const json& j, const std::string& where) const {
    if (!j.is_number() || j.get<double>() < 0 || j.get<double>() > 1)
      fail(where, "expected a probability from 0 to 1, not " + shown(j));
    return j.get<double>();
  }
  double coordinate(const json& j, const std::string& where) const {
    if (!j.is_number() || !std::isfinite(j.get<double>())) fail(where, "expected a number, not " + shown(j));
    return j.get<double>();
  }
  // Parses "XX.XX.XX" with hex digits of either case into a 24-bit value, most significant byte
  // first: "0A.00.2f" gives 0x0A002F. A non-string becomes the empty string and fails the length
  // check.
  Address address(const json& j, const std::string& where) const {
    const std::string s = j.is_string() ? j.get<std::string>() : "";
    Address a = 0;
    bool ok = s.size() == 8 && s[2] == '.' && s[5] == '.';
    for (std::size_t i = 0; ok && i < 8; ++i) {
      if (i == 2 || i == 5) continue;
      const char c = s[i];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      ok = d >= 0;
      // On a bad digit a 0 is shifted in, but ok is already false, so the loop stops and the value
      // is never returned.
      a = a << 4 | static_cast<Address>(d < 0 ? 0 : d);
    }
    if (!ok) fail(where, "expected an address of 3 hex bytes such as \"00.00.01\", not " + shown(j));
    return a;
  }
  // Resolves the path against the mesh file's folder and requires a regular file there; an error
  // while checking counts as missing. The error message shows the path as written, and the return
  // value is the normalised joined path.
  std::string path(const json& j, const std::string& where, const char* what) const {
    if (!j.is_string() || j.get<std::string>().empty()) fail(where, std::string("expected the path of ") + what);
    const fs::path p = fs::path(folder_) / j.get<std::string>();
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) fail(where, "no such file '" + j.get<std::string>() + "'");
    return p.lexically_normal().string();
  }
  const std::string& file() const { return file_; }

 private:
  std::string file_, folder_;
};

std::string quoted(const char* key) { return '"' + std::string(key) + '"'; }

// The node's NV parameters, read as a scenario's "nv" so both take the same values.
std::map<int, Value> nv_of(const json& j, const Reader& r, const std::string& where) {
  // Wraps the value as {"nv": ...} so the scenario parser checks it. Its error starts with "file:
  // ", which is cut off (the file name's length plus 2) so that the node's position in the mesh
  // file can take its place.
  try {
    return parse_scenario(json{{"nv", j}}.dump(), r.file()).nv;
  } catch (const ScenarioError& e) {
    std::string what = e.what();
    what = what.substr(std::min(what.size(), r.file().size() + 2));
    throw MeshError(r.file() + ": " + where + ": " + what);
  }
}

// Reads the address before checking the other keys, so that later messages name the node as
// "nodes[i] (00.00.02)". The image is required; scenario, nv, channel (0–255), network_id, groups
// (both 0–65535) and position are optional.
MeshNode node_of(const json& j, const Reader& r, const std::string& index_where) {
  if (!j.is_object()) r.fail(index_where, "expected an object with \"address\" and \"image\"");
  if (!j.contains("address")) r.fail(index_where, "\"address\" is missing");
  MeshNode n;
  n.address = r.address(j["address"], index_where + ": \"address\"");
  const std::string where = index_where + " (" + address_text(n.address) + ")";
  r.only(j, where, {"address", "image", "scenario", "nv", "channel", "network_id", "groups", "position"});
  if (!j.contains("image")) r.fail(where, "\"image\" is missing");
  n.image = r.path(j["image"], where + ": \"image\"", "a .kvi image");
  if (j.contains("scenario")) n.scenario = r.path(j["scenario"], where + ": \"scenario\"", "a scenario file");
  if (j.contains("nv")) n.nv = nv_of(j["nv"], r, where);
  if (j.contains("channel")) n.channel = static_cast<int>(r.whole(j["channel"], where + ": \"channel\"", 0, 255));
  if (j.contains("network_id"))
    n.net_id = static_cast<int>(r.whole(j["network_id"], where + ": \"network_id\"", 0, 65535));
  if (j.contains("groups")) n.groups = static_cast<int>(r.whole(j["groups"], where + ": \"groups\"", 0, 65535));
  if (j.contains("position")) {
    const json& p = j["position"];
    // A position must be an array of exactly two finite numbers.
    if (!p.is_array() || p.size() != 2) r.fail(where + ": \"position\"", "expected [x, y]");
    n.position = {r.coordinate(p[0], where + ": \"position\"[0]"), r.coordinate(p[1], where + ": \"position\"[1]")};
  }
  return n;
}

}  // namespace

// Formats the low 24 bits as upper-case hex: 0x0A002F gives "0A.00.2F". The buffer holds the 8
// characters plus the terminating null.
std::string address_text(Address a) {
  char text[9];
  std::snprintf(text, sizeof text, "%02X.%02X.%02X", (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return text;
}

// The same 24 bits as three raw bytes, most significant byte first.
std::string address_bytes(Address a) {
  return {static_cast<char>(a >> 16 & 0xFF), static_cast<char>(a >> 8 & 0xFF), static_cast<char>(a & 0xFF)};
}

MeshSpec parse_mesh(const std::string& text, const std::string& file, const std::string& folder) {
  const Reader r(file, folder);
  const json doc = parse_json_document<MeshError>(text, file);
  if (!doc.is_object()) throw MeshError(file + ": expected a JSON object with \"nodes\"");
  r.only(doc, "", {"seed", "nodes", "links", "range", "schedule"});

  MeshSpec m;
  m.file = file;
  // A seed may be any 64-bit unsigned value.
  if (doc.contains("seed")) m.seed = r.whole(doc["seed"], "\"seed\"", 0, UINT64_MAX);
  if (!doc.contains("nodes") || !doc["nodes"].is_array() || doc["nodes"].empty())
    r.fail("\"nodes\"", "expected a list of at least one node");
  if (doc["nodes"].size() > MAX_MESH_NODES)
    r.fail("\"nodes\"", "a mesh holds at most " + std::to_string(MAX_MESH_NODES) + " nodes");
  std::map<Address, std::size_t> index;
  for (std::size_t i = 0; i < doc["nodes"].size(); ++i) {
    const std::string where = "nodes[" + std::to_string(i) + "]";
    MeshNode n = node_of(doc["nodes"][i], r, where);
    // A repeated address fails, naming the index of the earlier node that already holds it in
    // index.
    if (!index.emplace(n.address, i).second)
      r.fail(where + " (" + address_text(n.address) + ")",
             "\"address\": nodes[" + std::to_string(index[n.address]) + "] has that address too");
    m.nodes.push_back(std::move(n));
  }
  // Checks that an address in a link or schedule entry belongs to one of the nodes.
  auto known = [&](const json& j, const std::string& where) {
    const Address a = r.address(j, where);
    if (!index.count(a)) r.fail(where, "no node " + address_text(a));
    return a;
  };

  // Explicit links, keyed by direction: they replace what the range model gives.
  std::map<std::pair<Address, Address>, MeshLink> links;
  // Records every explicit direction, so that a direction given twice fails and the range model
  // skips it.
  std::set<std::pair<Address, Address>> given;
  if (doc.contains("links")) {
    if (!doc["links"].is_array()) r.fail("\"links\"", "expected a list of links");
    for (std::size_t i = 0; i < doc["links"].size(); ++i) {
      const json& j = doc["links"][i];
      const std::string where = "links[" + std::to_string(i) + "]";
      if (!j.is_object()) r.fail(where, "expected an object with \"a\" and \"b\"");
      r.only(j, where, {"a", "b", "latency_ms", "loss", "lq", "one_way"});
      if (!j.contains("a") || !j.contains("b")) r.fail(where, std::string(j.contains("a") ? "\"b\"" : "\"a\"") + " is missing");
      MeshLink l;
      l.a = known(j["a"], where + ": \"a\"");
      l.b = known(j["b"], where + ": \"b\"");
      if (l.a == l.b) r.fail(where, "a link needs two different nodes");
      if (j.contains("latency_ms")) l.latency_ms = r.whole(j["latency_ms"], where + ": \"latency_ms\"", 1, 3600000);
      if (j.contains("loss")) l.loss = r.fraction(j["loss"], where + ": \"loss\"");
      if (j.contains("lq")) l.lq = static_cast<int>(r.whole(j["lq"], where + ": \"lq\"", 0, 255));
      bool one_way = false;
      if (j.contains("one_way")) {
        if (!j["one_way"].is_boolean()) r.fail(where + ": \"one_way\"", "expected true or false");
        one_way = j["one_way"].get<bool>();
      }
      // A two-way link becomes two entries, a→b and b→a, with the same latency, loss and lq. With
      // one_way only a→b is stored, so the range model may still add b→a.
      for (int dir = 0; dir < (one_way ? 1 : 2); ++dir) {
        const auto key = dir == 0 ? std::pair{l.a, l.b} : std::pair{l.b, l.a};
        if (!given.insert(key).second)
          r.fail(where, "a link from " + address_text(key.first) + " to " + address_text(key.second) +
                            " is given twice");
        MeshLink d = l;
        d.a = key.first;
        d.b = key.second;
        links[key] = d;
      }
    }
  }

  if (doc.contains("range")) {
    const json& j = doc["range"];
    if (!j.is_object() || !j.contains("distance")) r.fail("\"range\"", "expected an object with \"distance\"");
    r.only(j, "\"range\"", {"distance", "latency_ms", "loss"});
    const double reach = r.coordinate(j["distance"], "\"range\": \"distance\"");
    // A reach of 0 or less fails, which also keeps the lq division below from dividing by zero.
    if (reach <= 0) r.fail("\"range\": \"distance\"", "expected a number above 0");
    MeshLink base;
    if (j.contains("latency_ms")) base.latency_ms = r.whole(j["latency_ms"], "\"range\": \"latency_ms\"", 1, 3600000);
    if (j.contains("loss")) base.loss = r.fraction(j["loss"], "\"range\": \"loss\"");
    // Once "range" is given, every node must have a position.
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
      if (!m.nodes[i].position)
        r.fail("nodes[" + std::to_string(i) + "] (" + address_text(m.nodes[i].address) + ")",
               "\"position\" is missing (\"range\" places every node)");
    // Every ordered pair within reach that no explicit link covers in that direction gets a link.
    // Its lq grows with distance: with a reach of 50 and a distance of 20, lq = round(20 / 50 *
    // 100) = 40, and a node exactly at the reach gets 100.
    for (const auto& x : m.nodes)
      for (const auto& y : m.nodes) {
        if (x.address == y.address || given.count({x.address, y.address})) continue;
        const double d = std::hypot(x.position->first - y.position->first, x.position->second - y.position->second);
        if (d > reach) continue;
        MeshLink l = base;
        l.a = x.address;
        l.b = y.address;
        l.lq = static_cast<int>(std::lround(d / reach * 100));
        links[{l.a, l.b}] = l;
      }
  }
  // links is a map, so m.links comes out sorted by (from, to) address.
  for (auto& [key, l] : links) m.links.push_back(l);

  if (doc.contains("schedule")) {
    if (!doc["schedule"].is_array()) r.fail("\"schedule\"", "expected a list of changes");
    using W = MeshChange::What;
    const std::pair<const char*, W> kinds[] = {{"link_down", W::LinkDown}, {"link_up", W::LinkUp},
                                               {"power_off", W::PowerOff}, {"power_on", W::PowerOn},
                                               {"reboot", W::Reboot}};
    for (std::size_t i = 0; i < doc["schedule"].size(); ++i) {
      const json& j = doc["schedule"][i];
      const std::string where = "schedule[" + std::to_string(i) + "]";
      // Together with only(), a size of 2 with "ms" present means exactly one change key besides
      // "ms".
      if (!j.is_object() || !j.contains("ms") || j.size() != 2)
        r.fail(where, "expected {\"ms\": TIME, CHANGE: ...} with one of link_down, link_up, power_off, power_on, reboot");
      r.only(j, where, {"ms", "link_down", "link_up", "power_off", "power_on", "reboot"});
      // The loop overwrites the initial Reboot, because exactly one change key is present.
      MeshChange c{W::Reboot};
      c.ms = r.whole(j["ms"], where + ": \"ms\"", 0, UINT64_MAX);
      for (const auto& [key, what] : kinds) {
        if (!j.contains(key)) continue;
        c.what = what;
        const std::string w = where + ": " + quoted(key);
        if (what == W::LinkDown || what == W::LinkUp) {
          const json& ends = j[key];
          if (!ends.is_array() || ends.size() != 2) r.fail(w, "expected the link's two nodes [\"00.00.01\", \"00.00.02\"]");
          c.node = known(ends[0], w + "[0]");
          c.other = known(ends[1], w + "[1]");
          // A link change needs a link in at least one direction, either explicit or added by the
          // range model.
          if (!links.count({c.node, c.other}) && !links.count({c.other, c.node}))
            r.fail(w, "no link between " + address_text(c.node) + " and " + address_text(c.other));
        } else {
          c.node = known(j[key], w);
        }
      }
      m.schedule.push_back(c);
    }
    // stable_sort keeps changes with the same ms in the order they appear in the file.
    std::stable_sort(m.schedule.begin(), m.schedule.end(),
                     [](const MeshChange& x, const MeshChange& y) { return x.ms < y.ms; });
  }
  return m;
}

MeshSpec read_mesh(const std::string& path) {
  // Reads at most MAX_MESH_BYTES, and node paths are resolved relative to the folder that holds
  // the mesh file.
  const std::string text = read_input_file<MeshError>(path, "the mesh file", MAX_MESH_BYTES);
  return parse_mesh(text, path, fs::path(path).parent_path().string());
}

}  // namespace kivo::sim
