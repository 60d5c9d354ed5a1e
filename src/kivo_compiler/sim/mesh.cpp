/*
 * Runs a mesh of nodes as a discrete-event simulation. Impl builds one Simulation per node from
 * the spec and then pops Items in time order from a priority queue: schedule changes, boots, due
 * timers, packet arrivals, RPC_SENT hooks and local calls. A node's script reaches the mesh
 * through NodeRadio, whose answer turns the radio built-ins into Packets or LocalCalls. Items made
 * while a script runs wait in that node's pending list and are queued only once the run returns.
 * Packets live in reusable slots, are counted by in_flight, and travel hop by hop over links that
 * hear. Printed lines and events carry the node's label. A fault stops that node, or the whole run
 * when stop_on_fault is set.
 */
#include "kivo_compiler/sim/mesh.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <queue>
#include <random>
#include <set>
#include <unordered_map>

#include "kivo_compiler/isa/builtin_table.hpp"
#include "kivo_compiler/isa/format.hpp"
#include "kivo_compiler/isa/hooks.hpp"
#include "kivo_compiler/sim/debug_source.hpp"
#include "kivo_compiler/sim/fault.hpp"
#include "kivo_compiler/sim/fault_report.hpp"
#include "kivo_compiler/sim/image_load.hpp"
#include "kivo_compiler/sim/json_values.hpp"
#include "kivo_compiler/sim/output_stream.hpp"
#include "kivo_compiler/sim/radio.hpp"
#include "kivo_compiler/sim/simulation.hpp"
#include "kivo_compiler/sim/wire.hpp"

namespace kivo::sim {

namespace {

// The hook number used for RpcSent items and for checking whether an image defines that hook; it
// is looked up once when the program starts.
const int RPC_SENT = *hook_id("HOOK_RPC_SENT");
// Caps the ttl of floods and the number of hops a unicast packet may take before it is dropped.
constexpr int MAX_HOPS = 255;

// One message on the radio. Its Arrival items refer to it by slot; in_flight counts those still
// queued, and the slot is freed once the count is zero at the end of a step.
struct Packet {
  enum class To { One, Flood };
  Packet(To t, const char* c) : to(t), call(c) {}
  To to;
  const char* call;  // the built-in that sent it
  std::size_t id = 0;  // as events name it
  Address origin = 0;
  Address dest = 0;            // To::One
  int group = 0;               // To::Flood: group mask
  std::set<Address> only;      // To::Flood from dmcastRpc: the addressed nodes
  int ttl = 0;
  std::string name;
  std::vector<Value> args;
  nlohmann::json args_json;
  std::vector<char> seen;  // To::Flood: by node index, the nodes it reached
  int in_flight = 0;
};

// One entry of the run's queue. Changes of the schedule come first in a ms,
// then node boots, then everything else by node address and order made.
struct Item {
  // The type also fixes the phase given by at(): 0 for Change, 1 for Boot and 2 for the rest.
  enum class Type { Change, Boot, Due, Arrival, RpcSent, Local } type;
  std::uint64_t ms;
  int phase;
  std::size_t node;  // index in address order
  std::uint64_t seq;
  // Items that carry a generation are ignored if the node has booted or powered off since they
  // were made.
  std::uint64_t generation = 0;  // Due: the node's power cycle it belongs to
  std::size_t ref = 0;           // Change: schedule index; Arrival: packet slot; Local: local call index
  std::size_t from = 0;          // Arrival: the hop's sender
  int lq = 0;
  int hops = 0;
};

// The queue holds only an item's place in the order; the items wait in a
// pool. `order` packs phase (2 bits), node index (22 bits) and sequence
// number (40 bits), so two numbers compare an item's whole key.
struct Place {
  std::uint64_t ms;
  std::uint64_t order;
  std::uint32_t slot;
  // Used with std::greater, this turns queue_ into a min-heap. Example at one ms: a Change for
  // node 5 (phase 0) comes before a Boot for node 0 (phase 1). Two items of one node and phase
  // come out in the order they were pushed.
  bool operator>(const Place& o) const { return ms != o.ms ? ms > o.ms : order > o.order; }
};

// callback and callout: a local call whose result goes back by rpc.
struct LocalCall {
  std::string name;
  std::vector<Value> args;
  Address reply_to;
  std::string reply_name;
};

}  // namespace

// Holds the whole mesh: the nodes in address order, the links, the event queue and its item pool,
// the packet slots and the pending local calls. Items are pushed through push and consumed by
// run_until through step.
struct Mesh::Impl {
  struct Node;

  class NodeRadio : public Radio {
   public:
    // Node is held by unique_ptr, so this reference stays valid when nodes_ is sorted.
    NodeRadio(Impl& mesh, Node& node) : mesh_(mesh), node_(node) {}
    std::optional<Value> answer(int number, std::span<const Value> args) override {
      return mesh_.answer(node_, number, args);
    }

   private:
    Impl& mesh_;
    Node& node_;
  };

  struct Node {
    const MeshNode* spec;
    std::size_t index = 0;  // in address order
    std::string label;
    std::unique_ptr<LoadedImage> image;
    std::shared_ptr<const DebugSource> debug;  // its image's IMAGE.dbg, shared by the nodes running it
    Scenario scenario;
    std::unique_ptr<NodeRadio> radio;
    std::unique_ptr<Simulation> sim;
    bool on = false, faulted = false;
    bool held_off = false;  // powered off by the schedule: no start-up at 0
    // Raised on every boot and every power off.
    std::uint64_t generation = 0;
    // Counts of earlier Simulations, added in make_sim before each one is dropped, so the totals
    // cover every power cycle.
    std::uint64_t executed_before = 0;  // by earlier power cycles
    Interpreter::RunTiming timing_before;
    int channel = 0, net_id = 0, lq = 0;
    std::optional<Address> source;
    // Items the script made while it ran: rpcs to itself, RpcSent and Local items. guarded, host
    // and local push them.
    std::vector<Item> pending;  // made while its script ran; queued when the run ends
    std::vector<std::size_t> links;  // out of this node, by the neighbour's address
  };

  // Order of setup: load and verify each image, read its scenario, attach debug information, sort
  // the nodes by address, number them, sort the links, and only then build every Simulation. Every
  // error is rethrown as MeshError naming the spec file and the node.
  Impl(const MeshSpec& spec, const MeshOptions& options)
      : spec_(spec), options_(options), out_(options.out), events_(options.events),
        rng_(options.seed.value_or(spec.seed)) {
    for (std::size_t i = 0; i < spec_.nodes.size(); ++i) {
      const MeshNode& s = spec_.nodes[i];
      auto n = std::make_unique<Node>();
      n->spec = &s;
      n->label = address_text(s.address);
      const std::string where = spec_.file + ": nodes[" + std::to_string(i) + "] (" + n->label + "): ";
      try {
        n->image = std::make_unique<LoadedImage>(load_image(s.image));
      } catch (const std::exception& e) {
        throw MeshError(where + "\"image\": " + e.what());
      }
      if (const auto problems = verify_loaded(*n->image); !problems.empty())
        throw MeshError(where + "\"image\": " + problems.front().message());
      if (s.scenario) {
        try {
          n->scenario = read_scenario(*s.scenario);
        } catch (const ScenarioError& e) {
          throw MeshError(where + "\"scenario\": " + e.what());
        }
      }
      // nv entries in the mesh spec override the scenario file's entries with the same id.
      for (const auto& [id, v] : s.nv) n->scenario.nv[id] = v;
      attach_debug_source(*n);
      n->radio = std::make_unique<NodeRadio>(*this, *n);
      by_address_[s.address] = n.get();
      nodes_.push_back(std::move(n));
    }
    warn_of_debug_sources();
    // Sorting moves only the unique_ptrs, so the pointers kept in by_address_ stay valid. The
    // index assigned just below becomes the node field of items and part of their order, so it is
    // fixed before anything is queued.
    std::sort(nodes_.begin(), nodes_.end(), [](const auto& x, const auto& y) { return x->spec->address < y->spec->address; });
    if (options_.coverage)
      for (const auto& n : nodes_)
        if (!n->debug)
          throw MeshError(spec_.file + ": " + n->label + ": --coverage needs the debug information of every node's image, and " +
                          n->spec->image + " has none (compile it with kvi_generator -g); nothing was run");
    for (std::size_t i = 0; i < nodes_.size(); ++i) nodes_[i]->index = i;
    links_ = spec_.links;
    link_up_.assign(links_.size(), true);
    // ends_[k] is (a, b), so a link carries only from a to b. Because the links are sorted by (a,
    // b) and appended to a's list in that order, each node's links are in neighbour-address order,
    // which route depends on.
    std::sort(links_.begin(), links_.end(),
              [](const MeshLink& x, const MeshLink& y) { return std::pair{x.a, x.b} < std::pair{y.a, y.b}; });
    for (std::size_t k = 0; k < links_.size(); ++k) {
      // at() throws std::out_of_range when a link names an address that no node has.
      ends_.push_back({by_address_.at(links_[k].a), by_address_.at(links_[k].b)});
      ends_.back().first->links.push_back(k);
    }
    // Every image is checked for the names its scenario calls before anything runs.
    for (auto& n : nodes_) {
      try {
        make_sim(*n);
      } catch (const SimulationError& e) {
        throw MeshError(spec_.file + ": " + n->label + ": " + e.what());
      }
    }
  }

  // An image's IMAGE.dbg is read once for all the nodes running it; one
  // that describes another image is ignored after a warning naming them.
  struct DebugFile {
    std::shared_ptr<const DebugSource> source;
    std::string warning;
    std::vector<std::string> nodes;
  };
  // The first node using an image path loads its debug file, checked against that image's crc and
  // size. Later nodes share the same source and record their label for the warning. name_functions
  // runs on every node's tables.
  void attach_debug_source(Node& n) {
    auto [it, fresh] = debug_files_.try_emplace(n.spec->image);
    DebugFile& d = it->second;
    if (fresh) {
      debug_order_.push_back(n.spec->image);
      auto source = load_debug_source(n.spec->image, "", n.image->decoded.crc,
                                      static_cast<std::uint32_t>(n.image->bytes.size()), d.warning);
      d.source = std::move(source);
    }
    d.nodes.push_back(n.label);
    if (d.source) d.source->name_functions(n.image->tables);
    n.debug = d.source;
  }
  // One warning per image, in order of first use, listing every node that runs that image.
  void warn_of_debug_sources() {
    if (!options_.warnings) return;
    for (const auto& image : debug_order_) {
      const DebugFile& d = debug_files_.at(image);
      if (d.warning.empty()) continue;
      std::string who;
      for (const auto& label : d.nodes) who += (who.empty() ? "" : ", ") + label;
      const std::string line = "kvi_sim: warning: " + who + ": " + d.warning + "\n";
      std::fwrite(line.data(), 1, line.size(), options_.warnings);
    }
    std::fflush(options_.warnings);
  }

  // Also called on power off and on reboot after a fault: it carries the old interpreter's counts
  // forward, then builds a new Simulation and resets channel, net id, lq and source to the spec's
  // values.
  void make_sim(Node& n) {
    if (n.sim) {
      n.executed_before += n.sim->interpreter().executed();
      n.timing_before += n.sim->interpreter().run_timing();
    }
    n.sim.reset();
    RunOptions o;
    o.for_ms = options_.for_ms;
    // Each node's seed is the run seed plus its address, so nodes differ from each other while the
    // same seed repeats the whole run.
    o.seed = options_.seed.value_or(spec_.seed) + n.spec->address;
    o.max_steps = options_.max_steps;
    // The node's console is not printed directly; lines and end_output write its text after the
    // node's label.
    o.out = nullptr;
    o.trace = options_.trace;
    o.events = options_.events;
    o.places = n.debug.get();
    o.count_lines = options_.coverage;
    o.time_runs = options_.time_runs;
    // The nodes running one image share its decoded code, which outlives their power cycles.
    std::shared_ptr<SharedCode>& code = codes_[n.spec->image];
    if (!code) code = std::make_shared<SharedCode>(n.image->tables, options_.coverage);
    n.sim = std::make_unique<Simulation>(code, n.scenario, o);
    n.sim->events().set_node(n.label);
    n.sim->set_radio(n.radio.get());
    n.channel = n.spec->channel;
    n.net_id = n.spec->net_id;
    n.lq = 0;
    n.source.reset();
  }

  // ---- the queue

  void push(Item item) {
    item.seq = seq_++;
    std::uint32_t slot;
    if (free_.empty()) {
      slot = static_cast<std::uint32_t>(pool_.size());
      pool_.push_back(item);
    } else {
      slot = free_.back();
      free_.pop_back();
      pool_[slot] = item;
    }
    // Example: phase 2, node 3 and seq 7 pack to (2 << 62) | (3 << 40) | 7.
    queue_.push({item.ms,
                 static_cast<std::uint64_t>(item.phase) << 62 | static_cast<std::uint64_t>(item.node) << 40 | item.seq,
                 slot});
  }
  Item at(Item::Type type, std::uint64_t ms, std::size_t node) {
    Item i{type, ms, type == Item::Type::Change ? 0 : type == Item::Type::Boot ? 1 : 2, node, 0};
    return i;
  }

  bool run() {
    begin();
    run_until(options_.for_ms);
    for (auto& n : nodes_) end_output(*n);
    return !any_fault_;
  }

  // Runs only once; both run and the public entry points call it. A PowerOff scheduled at 0 runs
  // in phase 0 and sets held_off, so the Boot item in phase 1 then does nothing.
  void begin() {
    if (begun_) return;
    begun_ = true;
    for (std::size_t k = 0; k < spec_.schedule.size(); ++k) {
      Item i = at(Item::Type::Change, spec_.schedule[k].ms, by_address_.at(spec_.schedule[k].node)->index);
      i.ref = k;
      push(i);
    }
    for (const auto& n : nodes_) push(at(Item::Type::Boot, 0, n->index));
  }

  Node& node_at(const std::string& address) const {
    for (const auto& n : nodes_)
      if (n->label == address) return *n;
    throw SimulationError("the mesh has no node " + address);
  }

  // Pops every item due by end. If the run was stopped, now_ stays at the last item's time.
  void run_until(std::uint64_t end) {
    while (!queue_.empty() && !stopped_) {
      const Place place = queue_.top();
      if (place.ms > end) break;
      queue_.pop();
      const Item item = pool_[place.slot];
      // The item is copied out before its slot is freed, because step may push new items that
      // reuse the slot.
      free_.push_back(place.slot);
      step(item);
    }
    if (!stopped_) now_ = std::max(now_, end);
  }

  // Work a host brings to a node between steps (a call, an input): at the
  // current time; what it sends joins the queue; a fault comes out to the
  // host and leaves the node running.
  template <class F>
  auto host(Node& n, F f) -> decltype(f()) {
    if (!n.on || n.faulted)
      throw SimulationError("node " + n.label + " is " + (n.faulted ? "stopped by a fault" : "off"));
    n.sim->set_time(now_);
    // The destructor pushes the node's pending items even when f throws. Unlike guarded, a fault
    // thrown here reaches the host and the node is not marked faulted.
    struct Flush {
      Impl& m;
      Node& n;
      ~Flush() {
        for (auto& i : n.pending) m.push(i);
        n.pending.clear();
      }
    } flush{*this, n};
    return f();
  }

  void step(const Item& item) {
    Node& n = *nodes_[item.node];
    // Every handler sees now_ at the item's time; answer and originate read it.
    now_ = item.ms;
    using T = Item::Type;
    switch (item.type) {
      case T::Change: change(spec_.schedule[item.ref], item.ms); break;
      case T::Boot:
        if (!n.held_off) boot(n, item.ms);
        break;
      case T::Due:
        // A Due item from an earlier power cycle is skipped. After a run, the node's next due time
        // is queued.
        if (n.on && !n.faulted && item.generation == n.generation) {
          guarded(n, [&] { n.sim->run_at(item.ms); });
          queue_due(n);
        }
        break;
      case T::Arrival: arrive(n, item); break;
      case T::RpcSent:
        if (n.on && !n.faulted && item.generation == n.generation) {
          n.sim->set_time(item.ms);
          guarded(n, [&] { n.sim->run_hook(RPC_SENT, {}); });
        }
        break;
      case T::Local: local(n, item); break;
    }
  }

  void queue_due(Node& n) {
    if (!n.on || n.faulted) return;
    // Nothing is pushed when the node has nothing due before the end of the run.
    if (const auto t = n.sim->next_due(options_.for_ms)) {
      Item i = at(Item::Type::Due, *t, n.index);
      i.generation = n.generation;
      push(i);
    }
  }

  // Does nothing for a node that is already running. A node that has run or faulted gets a fresh
  // Simulation. The new generation makes its old Due items stale.
  void boot(Node& n, std::uint64_t ms) {
    if (n.on && !n.faulted) return;
    if (n.sim && (n.on || n.faulted)) make_sim(n);  // a faulted node starts afresh
    n.on = true;
    n.faulted = false;
    ++n.generation;
    guarded(n, [&] { n.sim->start(ms); });
    queue_due(n);
  }

  // The new Simulation sits unused until the next boot. The raised generation turns every queued
  // Due, RpcSent and Local item of the node into a no-op.
  void power_off(Node& n) {
    end_output(n);
    n.on = false;
    ++n.generation;
    make_sim(n);
  }

  void change(const MeshChange& c, std::uint64_t ms) {
    using W = MeshChange::What;
    nlohmann::ordered_json line;
    line["ms"] = ms;
    switch (c.what) {
      case W::LinkDown:
      case W::LinkUp:
        // Every link between the two nodes is switched, in both directions.
        for (std::size_t k = 0; k < links_.size(); ++k)
          if ((links_[k].a == c.node && links_[k].b == c.other) || (links_[k].a == c.other && links_[k].b == c.node))
            link_up_[k] = c.what == W::LinkUp;
        line["mesh"] = c.what == W::LinkUp ? "link_up" : "link_down";
        line["link"] = {address_text(c.node), address_text(c.other)};
        record(line);
        return;
      case W::PowerOff:
      case W::PowerOn:
      case W::Reboot: {
        Node& n = *by_address_.at(c.node);
        line["node"] = n.label;
        line["mesh"] = c.what == W::PowerOff ? "power_off" : c.what == W::PowerOn ? "power_on" : "reboot";
        record(line);
        // PowerOff and Reboot stop a node that is running or faulted. PowerOn on a running node
        // changes nothing, because boot returns early; a Reboot of a node that is off just boots
        // it.
        if (c.what != W::PowerOn && (n.on || n.faulted)) power_off(n);
        n.held_off = c.what == W::PowerOff;
        if (c.what != W::PowerOff) boot(n, ms);
        return;
      }
    }
  }

  // Runs script work of a node; a fault stops that node (or the whole run).
  template <class F>
  void guarded(Node& n, F f) {
    try {
      f();
    } catch (const RunFault& e) {
      fault(n, e.what(), &e);
    } catch (const SimulationError& e) {
      fault(n, e.what(), nullptr);
    }
    lines(n);
    for (auto& i : n.pending) push(i);
    n.pending.clear();
  }

  // The report names the node on every line: the fault's after "kvi_sim:",
  // a traceback's and the locals' as the node's printed lines.
  void fault(Node& n, const std::string& what, const RunFault* run_fault) {
    // The node's printed text goes out before the report, so the report follows the output that
    // led up to it.
    lines(n);
    end_output(n);
    n.faulted = true;
    any_fault_ = true;
    if (options_.stop_on_fault) stopped_ = true;
    if (options_.out) std::fflush(options_.out);
    if (options_.faults) {
      const std::string prefix = "kvi_sim: " + n.label + ": ";
      const std::string report =
          run_fault ? fault_report(*run_fault, n.debug.get(), n.sim->program(), prefix) : prefix + what + "\n";
      std::string text;
      for (std::size_t start = 0, end; start < report.size(); start = end + 1) {
        end = report.find('\n', start);
        const std::string line = report.substr(start, end + 1 - start);
        // Lines that already start with "kvi_sim: LABEL: " are kept as they are; the others get
        // the node's "LABEL| " prefix.
        text += line.rfind(prefix, 0) == 0 ? line : n.label + "| " + line;
      }
      std::fwrite(text.data(), 1, text.size(), options_.faults);
      std::fflush(options_.faults);
    }
    nlohmann::ordered_json e;
    e["ms"] = now_;
    e["node"] = n.label;
    e["fault"] = what;
    record(e);
  }

  // ---- printed output, each line after its node

  void lines(Node& n) {
    if (!options_.out) return;
    const std::string text = n.sim->console().take_lines();
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      out_.write(n.label + "| " + text.substr(start, end + 1 - start));
      start = end + 1;
    }
  }
  void end_output(Node& n) {
    if (!options_.out || !n.sim) return;
    lines(n);
    const std::string rest = n.sim->console().text();
    // The unfinished last line is written as well, with a line end added.
    if (!rest.empty()) out_.write(n.label + "| " + rest + "\n");
    // The open line went out with a line end: the node's next text starts a new one.
    n.sim->console().write_line("");
    n.sim->console().take_lines();
  }

  // ---- events

  void record(const nlohmann::ordered_json& line) {
    if (!events_.file()) return;
    events_.write(line.dump() + "\n");
  }
  // A "sent" event carries call, from, either to or group and ttl, then name and args. Every other
  // event carries the name followed by the extra fields.
  void packet_event(const char* what, std::uint64_t ms, const Node& at, const Packet& p,
                    std::initializer_list<std::pair<const char*, nlohmann::ordered_json>> more = {}) {
    if (!events_.file()) return;
    nlohmann::ordered_json line;
    line["ms"] = ms;
    line["node"] = at.label;
    line["packet"] = what;
    line["id"] = p.id;
    if (std::string_view(what) != "sent") line["name"] = p.name;
    for (const auto& [k, v] : more) line[k] = v;
    if (std::string_view(what) == "sent") {
      line["call"] = p.call;
      line["from"] = address_text(p.origin);
      if (p.to == Packet::To::One) line["to"] = address_text(p.dest);
      else {
        line["group"] = p.group;
        line["ttl"] = p.ttl;
      }
      line["name"] = p.name;
      line["args"] = p.args_json;
    }
    record(line);
  }

  // ---- the radio

  bool logging() const { return events_.file() != nullptr; }

  bool hears(std::size_t k) const {
    const Node& a = *ends_[k].first;
    const Node& b = *ends_[k].second;
    // A link carries only when it is up, both ends are on and not faulted, and both share a
    // channel and net id; setChannel and setNetId change the latter two.
    return link_up_[k] && a.on && !a.faulted && b.on && !b.faulted && a.channel == b.channel && a.net_id == b.net_id;
  }

  // The first hop of a shortest path (by hops) from `from` to `to` on the
  // links that carry now; among equal paths the lowest neighbour address.
  std::optional<std::size_t> route(const Node& from, Address to) const {
    // Breadth-first from `from`. first[] keeps the link out of `from` that each node was first
    // reached through. Example: if A links to B at address 2 and to C at address 3, and both link
    // to D, then D is reached through B first, so A→B is returned.
    std::vector<std::size_t> first(nodes_.size(), 0);  // node -> the link out of `from` it is reached by
    std::vector<char> reached(nodes_.size(), 0);
    std::deque<const Node*> todo{&from};
    reached[from.index] = 1;
    while (!todo.empty()) {
      const Node* x = todo.front();
      todo.pop_front();
      for (const std::size_t k : x->links) {
        const Node* y = ends_[k].second;
        if (reached[y->index] || !hears(k)) continue;
        reached[y->index] = 1;
        first[y->index] = x == &from ? k : first[x->index];
        if (y->spec->address == to) return first[y->index];
        todo.push_back(y);
      }
    }
    return std::nullopt;
  }

  void transmit(std::size_t slot, Packet& p, std::size_t k, std::uint64_t ms, int hops) {
    const MeshLink& l = links_[k];
    // The top 53 bits of a draw give a double in [0, 1); a loss of 0.25 drops about one packet in
    // four. Links without loss draw nothing, so they do not shift the random sequence.
    if (l.loss > 0 && static_cast<double>(rng_() >> 11) * 0x1.0p-53 < l.loss) {
      if (logging()) packet_event("lost", ms, *ends_[k].first, p, {{"hop_to", address_text(l.b)}});
      return;
    }
    // The arrival is due after the link's latency and carries the link's lq and one more hop.
    Item i = at(Item::Type::Arrival, ms + l.latency_ms, ends_[k].second->index);
    i.ref = slot;
    i.from = ends_[k].first->index;
    i.lq = l.lq;
    i.hops = hops + 1;
    ++p.in_flight;
    push(i);
  }

  // Packets are kept in slots that are used again, buffers and all, once
  // a packet is done.
  std::size_t new_packet(Packet::To to, const char* call) {
    std::size_t slot;
    if (free_packets_.empty()) {
      slot = packets_.size();
      packets_.emplace_back(to, call);
      return slot;
    }
    slot = free_packets_.back();
    free_packets_.pop_back();
    Packet& p = packets_[slot];
    p.to = to;
    p.call = call;
    p.id = 0;
    p.origin = p.dest = 0;
    p.group = p.ttl = p.in_flight = 0;
    p.only.clear();
    p.name.clear();
    p.args.clear();
    p.args_json = nullptr;
    p.seen.clear();
    return slot;
  }

  void forget_if_done(std::size_t slot) {
    Packet& p = packets_[slot];
    if (p.in_flight != 0) return;
    // The carried values are released now, so a free slot does not hold on to them.
    for (auto& a : p.args) a = Value();  // the values it carried go now
    free_packets_.push_back(slot);
  }

  // A packet leaves its origin: an rpc to itself is run there in the next
  // step of the same ms, without the radio.
  bool originate(Node& n, std::size_t slot) {
    Packet& q = packets_[slot];
    const auto size = payload_size(q.name, q.args);
    // A payload that cannot be sized or is too large frees the slot without an id or an event; the
    // built-in then returns False.
    if (!size || *size > MAX_PAYLOAD) {
      free_packets_.push_back(slot);
      return false;
    }
    for (auto& a : q.args) a = detached(a);
    q.origin = n.spec->address;
    if (logging()) {
      q.args_json = nlohmann::json::array();
      for (const auto& a : q.args) q.args_json.push_back(value_to_json(a, n.sim->program()));
    }
    // Ids are given only to packets that were accepted, in the order they were sent.
    q.id = next_packet_++;
    const std::uint64_t ms = now_;
    packet_event("sent", ms, n, q);
    if (q.to == Packet::To::One) {
      // An rpc to the node itself goes into its pending list and is delivered in this same ms,
      // after the current run ends.
      if (q.dest == q.origin) {
        Item i = at(Item::Type::Arrival, ms, n.index);
        i.ref = slot;
        i.from = n.index;
        i.lq = n.lq;
        ++q.in_flight;
        n.pending.push_back(i);
      } else if (const auto k = route(n, q.dest)) {
        transmit(slot, q, *k, ms, 0);
      } else {
        packet_event("dropped", ms, n, q, {{"reason", "no route"}});
      }
    } else {
      q.seen.assign(nodes_.size(), 0);
      q.seen[n.index] = 1;
      flood(slot, q, n, ms, 0, n.index);
    }
    // RpcSent is queued only when the image defines an RPC_SENT hook.
    if (n.image->tables.hooks.size() > static_cast<std::size_t>(RPC_SENT) &&
        n.image->tables.hooks[RPC_SENT] != isa::format::EMPTY_HOOK) {
      Item i = at(Item::Type::RpcSent, ms, n.index);
      i.generation = n.generation;
      n.pending.push_back(i);
    }
    // Frees the slot at once when nothing went out, for example when there was no route or no link
    // heard.
    forget_if_done(slot);
    return true;
  }

  void flood(std::size_t slot, Packet& p, const Node& from, std::uint64_t ms, int hops, std::size_t came_from) {
    // hops counts the hops already taken. With a ttl of 1 the origin sends at hops 0, and each
    // arrival then re-floods at hops 1 and stops, so only neighbours are reached.
    if (hops >= p.ttl) return;
    for (const std::size_t k : from.links)
      if (ends_[k].second->index != came_from && hears(k)) transmit(slot, p, k, ms, hops);
  }

  void arrive(Node& n, const Item& item) {
    const std::size_t slot = item.ref;
    Packet& p = packets_[slot];
    // The arrival is counted off first, so forget_if_done at the end can free the slot once the
    // last copy has been handled.
    --p.in_flight;
    if (!n.on || n.faulted) {
      packet_event("dropped", item.ms, n, p, {{"reason", "node is off"}});
    } else if (p.to == Packet::To::One) {
      if (n.spec->address == p.dest) {
        deliver(n, p, item);
      } else if (item.hops >= MAX_HOPS) {
        packet_event("dropped", item.ms, n, p, {{"reason", "too many hops"}});
      } else if (const auto k = route(n, p.dest)) {
        transmit(slot, p, *k, item.ms, item.hops);
      } else {
        packet_event("dropped", item.ms, n, p, {{"reason", "no route"}});
      }
    } else if (p.seen[n.index]) {
      if (logging()) packet_event("dropped", item.ms, n, p, {{"reason", "duplicate"}});
    } else {
      p.seen[n.index] = 1;
      // A node relays a flood before the group and address checks, so nodes outside the group
      // still pass it on.
      flood(slot, p, n, item.ms, item.hops, item.from);
      if ((p.group & n.spec->groups) == 0) {
        if (logging()) packet_event("dropped", item.ms, n, p, {{"reason", "not in group"}});
      } else if (!p.only.empty() && !p.only.count(n.spec->address)) {
        if (logging()) packet_event("dropped", item.ms, n, p, {{"reason", "not addressed"}});
      } else {
        deliver(n, p, item);
      }
    }
    forget_if_done(slot);
  }

  // A lookup that throws Fault counts as not exported. lq and source are set before the call so
  // that getLq and rpcSourceAddr report this packet.
  void deliver(Node& n, const Packet& p, const Item& item) {
    std::optional<Value> f;
    try {
      f = n.sim->program().exported(p.name);
    } catch (const Fault&) {
    }
    if (!f) {
      packet_event("dropped", item.ms, n, p, {{"reason", "not exported"}});
      return;
    }
    if (logging())
      packet_event("delivered", item.ms, n, p,
                   {{"from", address_text(p.origin)}, {"hops", item.hops}, {"lq", item.lq}});
    n.sim->set_time(item.ms);
    n.lq = item.lq;
    n.source = p.origin;
    guarded(n, [&] { n.sim->call_exported(*f, p.name, p.args); });
  }

  void local(Node& n, const Item& item) {
    // The LocalCall is removed even when the node is off or has cycled since, so a stale call is
    // dropped silently.
    LocalCall c = std::move(locals_.at(item.ref));
    locals_.erase(item.ref);
    if (!n.on || n.faulted || item.generation != n.generation) return;
    n.sim->set_time(item.ms);
    std::optional<Value> f;
    try {
      f = n.sim->program().exported(c.name);
    } catch (const Fault&) {
    }
    if (!f) {
      nlohmann::ordered_json line;
      line["ms"] = item.ms;
      line["node"] = n.label;
      line["call"] = "callback";
      line["dropped"] = "not exported";
      line["name"] = c.name;
      record(line);
      return;
    }
    std::optional<Value> result;
    guarded(n, [&] { result = n.sim->call(c.name, c.args); });
    // result stays empty when the call faulted. The reply goes back as a new unicast packet to
    // reply_to, naming the reply function.
    if (!result || n.faulted) return;
    const std::size_t slot = new_packet(Packet::To::One, "callback");
    Packet& p = packets_[slot];
    p.dest = c.reply_to;
    p.name = c.reply_name;
    p.args.push_back(*result);
    if (!originate(n, slot)) {
      nlohmann::ordered_json line;
      line["ms"] = item.ms;
      line["node"] = n.label;
      line["call"] = "callback";
      line["dropped"] = "the result does not fit in a packet";
      record(line);
    }
    // originate may add a self-delivery or an RpcSent item after guarded has already flushed, so
    // the list is flushed again here.
    for (auto& i : n.pending) push(i);
    n.pending.clear();
  }

  // ---- the built-ins

  static std::optional<Address> address_of(const Value& v) {
    // Only a 3-byte str is an address, read with its first byte highest: bytes 01 02 03 give
    // 0x010203.
    if (!v.is(Kind::Str) || v.str_bytes().size() != 3) return std::nullopt;
    const auto& b = v.str_bytes();
    return static_cast<Address>(static_cast<std::uint8_t>(b[0]) << 16 | static_cast<std::uint8_t>(b[1]) << 8 |
                                static_cast<std::uint8_t>(b[2]));
  }
  static bool is_text(const Value& v) { return v.is(Kind::Str); }

  // A call made while a node's script runs: the time is the node's.
  std::optional<Value> answer(Node& n, int number, std::span<const Value> args) {
    constexpr int RPC = builtin_number_of("rpc"), MCAST = builtin_number_of("mcastRpc"),
                  DMCAST = builtin_number_of("dmcastRpc"), CALLBACK = builtin_number_of("callback"),
                  CALLOUT = builtin_number_of("callout");
    // Arguments of the wrong kind make the built-in return False or do nothing; no fault is
    // raised.
    auto is_number = [&](std::size_t i) { return args.size() > i && args[i].is_number(); };
    std::size_t at_name;  // where a radio call's function name is
    switch (number) {
      case builtin_number_of("localAddr"): return Value::str(address_bytes(n.spec->address));
      case builtin_number_of("rpcSourceAddr"): return n.source ? Value::str(address_bytes(*n.source)) : Value();
      case builtin_number_of("getLq"): return Value::integer(n.lq);
      case builtin_number_of("getChannel"): return Value::integer(n.channel);
      case builtin_number_of("getNetId"): return Value::integer(n.net_id);
      case builtin_number_of("setChannel"):
        // The channel keeps its low 8 bits and the net id its low 16. A non-number argument leaves
        // the setting unchanged.
        if (is_number(0)) n.channel = args[0].num() & 0xFF;
        return Value();
      case builtin_number_of("setNetId"):
        if (is_number(0)) n.net_id = args[0].num() & 0xFFFF;
        return Value();
      // Where the function name sits: rpc(addr, name, ...), mcastRpc(group, ttl, name, ...),
      // dmcastRpc(addrs, group, ttl, name, ...), callback(reply, name, ...) and callout(addr,
      // reply, name, ...). Everything after the name is passed as arguments.
      case RPC: at_name = 1; break;
      case MCAST: at_name = 2; break;
      case DMCAST: at_name = 3; break;
      case CALLBACK: at_name = 1; break;
      case CALLOUT: at_name = 2; break;
      // Returns nullopt for any built-in number not handled here.
      default: return std::nullopt;
    }
    if (args.size() <= at_name || !is_text(args[at_name])) return Value::boolean(false);
    const auto rest = args.subspan(at_name + 1);
    const std::string& fname = args[at_name].str_bytes();
    if (number == RPC) {
      const auto to = address_of(args[0]);
      if (!to) return Value::boolean(false);
      const std::size_t slot = new_packet(Packet::To::One, "rpc");
      Packet& p = packets_[slot];
      p.dest = *to;
      p.name = fname;
      p.args.assign(rest.begin(), rest.end());
      return Value::boolean(originate(n, slot));
    }
    if (number == MCAST || number == DMCAST) {
      // g is the position of the group: 0 for mcastRpc and 1 for dmcastRpc, with the ttl right
      // after it. A ttl below 1 is refused, and one above 255 is capped at 255.
      const std::size_t g = number == MCAST ? 0 : 1;
      if (!is_number(g) || !is_number(g + 1) || args[g + 1].num() < 1) return Value::boolean(false);
      // dmcastRpc's first argument must be one or more 3-byte addresses packed together.
      if (g == 1 && (!is_text(args[0]) || args[0].str_bytes().empty() || args[0].str_bytes().size() % 3 != 0))
        return Value::boolean(false);
      const std::size_t slot = new_packet(Packet::To::Flood, number == MCAST ? "mcastRpc" : "dmcastRpc");
      Packet& p = packets_[slot];
      p.group = args[g].num() & 0xFFFF;
      p.ttl = std::min(args[g + 1].num(), MAX_HOPS);
      if (g == 1) {
        const auto& b = args[0].str_bytes();
        for (std::size_t i = 0; i < b.size(); i += 3) p.only.insert(*address_of(Value::str(b.substr(i, 3))));
      }
      p.name = fname;
      p.args.assign(rest.begin(), rest.end());
      return Value::boolean(originate(n, slot));
    }
    // callback(reply, name, args...) answers the node whose rpc is running;
    // callout(addr, reply, name, args...) answers addr.
    const bool out = number == CALLOUT;
    // callback replies to n.source, the origin of the last packet delivered to this node since its
    // Simulation was made; with no source it returns False.
    const auto reply_to = out ? address_of(args[0]) : n.source;
    const Value& reply = args[out ? 1 : 0];
    if (!reply_to || !is_text(reply)) return Value::boolean(false);
    std::vector<Value> carried;
    for (const auto& a : rest) carried.push_back(detached(a));
    // The call runs later in this same ms as its own Local item, after the current script has
    // returned, and only within the same power cycle.
    locals_[next_local_] = LocalCall{fname, std::move(carried), *reply_to, reply.str_bytes()};
    Item i = at(Item::Type::Local, now_, n.index);
    i.ref = next_local_++;
    i.generation = n.generation;
    n.pending.push_back(i);
    return Value::boolean(true);
  }

  const MeshSpec spec_;
  MeshOptions options_;
  OutputStream out_, events_;
  std::mt19937_64 rng_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::map<Address, Node*> by_address_;
  std::vector<MeshLink> links_;
  std::vector<std::pair<Node*, Node*>> ends_;  // of each link: sender, receiver
  std::vector<bool> link_up_;
  // A min-heap by (ms, order).
  std::priority_queue<Place, std::vector<Place>, std::greater<Place>> queue_;
  std::vector<Item> pool_;
  std::vector<std::uint32_t> free_;
  std::uint64_t seq_ = 0;
  std::deque<Packet> packets_;  // by slot; a slot's references stay put
  std::vector<std::size_t> free_packets_;
  std::size_t next_packet_ = 1;
  std::unordered_map<std::size_t, LocalCall> locals_;
  std::size_t next_local_ = 1;
  std::map<std::string, DebugFile> debug_files_;  // by image path
  std::vector<std::string> debug_order_;         // image paths, first use first
  // By image path; its counts are those of every node and power cycle running it.
  std::map<std::string, std::shared_ptr<SharedCode>> codes_;
  std::uint64_t now_ = 0;
  bool any_fault_ = false, stopped_ = false, begun_ = false;
};

Mesh::Mesh(const MeshSpec& spec, const MeshOptions& options) : impl_(std::make_unique<Impl>(spec, options)) {}
Mesh::~Mesh() = default;

bool Mesh::run() { return impl_->run(); }

// Finishes every node's event log, then flushes the shared streams; the first non-zero error is
// returned.
int Mesh::finish() {
  int error = 0;
  for (auto& n : impl_->nodes_)
    if (const int e = n->sim->events().finish(); e && !error) error = e;
  if (impl_->options_.out) {
    impl_->out_.flush();
    if (const int e = impl_->out_.error(); e && !error) error = e;
  }
  if (impl_->events_.file()) {
    impl_->events_.flush();
    if (const int e = impl_->events_.error(); e && !error) error = e;
  }
  return error;
}

void Mesh::run_until(std::uint64_t ms) {
  // Queues the schedule and the boots on first use, so stepping can start with this call.
  impl_->begin();
  impl_->run_until(ms);
}

std::uint64_t Mesh::now() const { return impl_->now_; }

std::vector<std::string> Mesh::addresses() const {
  std::vector<std::string> out;
  for (const auto& n : impl_->nodes_) out.push_back(n->label);
  return out;
}

Simulation& Mesh::node(const std::string& address) const { return *impl_->node_at(address).sim; }

const DebugSource* Mesh::debug_source(const std::string& address) const {
  return impl_->node_at(address).debug.get();
}

bool Mesh::running(const std::string& address) const {
  const auto& n = impl_->node_at(address);
  return n.on && !n.faulted;
}

void Mesh::in_node(const std::string& address, const std::function<void(Simulation&)>& work) {
  impl_->begin();
  auto& n = impl_->node_at(address);
  impl_->host(n, [&] { work(*n.sim); });
}

void Mesh::set_link(const std::string& a, const std::string& b, bool up) {
  const auto& x = impl_->node_at(a);
  const auto& y = impl_->node_at(b);
  // Applied and recorded at the current time, like a scheduled change.
  MeshChange c{up ? MeshChange::What::LinkUp : MeshChange::What::LinkDown, impl_->now_, x.spec->address,
               y.spec->address};
  impl_->change(c, impl_->now_);
}

std::uint64_t Mesh::executed() const {
  std::uint64_t total = 0;
  // Includes the counts of every earlier power cycle of each node.
  for (const auto& n : impl_->nodes_) total += n->executed_before + n->sim->interpreter().executed();
  return total;
}

Interpreter::RunTiming Mesh::run_timing() const {
  Interpreter::RunTiming total;
  for (const auto& n : impl_->nodes_) {
    total += n->timing_before;
    total += n->sim->interpreter().run_timing();
  }
  return total;
}

std::vector<CoveredFile> Mesh::coverage() const {
  std::vector<CoveredFile> files;
  if (!impl_->options_.coverage) return files;
  // One pass per image: its shared counts cover all the nodes and power cycles that ran it. With
  // coverage on, the constructor has already required a debug source for every image.
  for (const auto& [image, code] : impl_->codes_)
    add_coverage(files, line_coverage(*impl_->debug_files_.at(image).source, code->counts()));
  std::sort(files.begin(), files.end(), [](const CoveredFile& a, const CoveredFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace kivo::sim
