// The mesh file: the nodes of a simulated network, the radio links between
// them, a seed and changes at set times (docs/mesh.md).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

class MeshError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A node address: 3 bytes, written "00.00.01".
using Address = std::uint32_t;
std::string address_text(Address a);
// The 3 bytes localAddr() gives.
std::string address_bytes(Address a);

inline constexpr std::size_t MAX_MESH_NODES = 65535;

struct MeshNode {
  Address address = 0;
  std::string image;                    // path, resolved against the mesh file's folder
  std::optional<std::string> scenario;  // likewise
  std::map<int, Value> nv;              // over the scenario's
  int channel = 0;
  int net_id = 0;
  int groups = 0xFFFF;  // mcastRpc groups the node is in, as a bit mask
  std::optional<std::pair<double, double>> position;
};

// One direction of radio: what `a` sends, `b` hears.
struct MeshLink {
  Address a = 0, b = 0;
  std::uint64_t latency_ms = 1;
  double loss = 0;
  int lq = 0;
};

struct MeshChange {
  enum class What { LinkDown, LinkUp, PowerOff, PowerOn, Reboot } what;
  std::uint64_t ms = 0;
  Address node = 0, other = 0;  // a node, or a link's two ends
};

struct MeshSpec {
  std::string file;  // as given, for messages
  std::uint64_t seed = 1;
  std::vector<MeshNode> nodes;   // in file order
  std::vector<MeshLink> links;   // directed; symmetric links and the range model give both directions
  std::vector<MeshChange> schedule;  // by time, then file order
};

// Reads a mesh file; `folder` resolves the paths in it. Errors name the
// file, the key and the node: `m.json: nodes[1] (00.00.02): "image": ...`.
MeshSpec parse_mesh(const std::string& text, const std::string& file, const std::string& folder);
MeshSpec read_mesh(const std::string& path);

}  // namespace kivo::sim
