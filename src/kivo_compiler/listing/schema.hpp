// The node kinds and their fields as syntax.def lists them, as tables the
// tree's accessors, walk, host import and dump are built from.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kivo::listing {

enum class Kind : uint8_t {
#define KIND(kind, host, positions) kind,
#include "kivo_compiler/listing/syntax.def"
  // anything else the host parser knows and 3.7 cannot compile
  Unsupported,
};

namespace schema {

// Which host positions a kind keeps.
enum class Positions : uint8_t { none, line, span };

// The Node member a field lives in (none: a kind without that field).
enum class Slot : uint8_t {
  none, a, b, c, l1, l2, l3, l4, s, s2, names, value, op, ops, ctx, flag, level, conversion,
};
// What a field holds (see syntax.def).
enum class Shape : uint8_t {
  node, opt, nodes, names_only, params, ident, opt_ident, keyword_arg, idents, constant, op,
  cmpops, context, integer, boolean,
};

struct Field {
  Kind kind;
  std::string_view host;      // the host ast's field name
  std::string_view accessor;  // our name for it
  Slot slot;
  Shape shape;
};

inline constexpr Field kFields[] = {
#define FIELD(kind, host, accessor, slot, shape) \
  {Kind::kind, #host, #accessor, Slot::slot, Shape::shape},
#include "kivo_compiler/listing/syntax.def"
};

inline constexpr size_t kKindCount = static_cast<size_t>(Kind::Unsupported);

struct KindInfo {
  std::string_view host;  // the host ast's class name
  Positions positions;
};

inline constexpr KindInfo kKinds[] = {
#define KIND(kind, host, positions) {host, Positions::positions},
#include "kivo_compiler/listing/syntax.def"
};
static_assert(std::size(kKinds) == kKindCount);

constexpr bool is_node_slot(Slot s) { return s == Slot::a || s == Slot::b || s == Slot::c; }
constexpr bool is_list_slot(Slot s) {
  return s == Slot::l1 || s == Slot::l2 || s == Slot::l3 || s == Slot::l4;
}
constexpr bool is_text_slot(Slot s) { return s == Slot::s || s == Slot::s2; }

// A kind's fields: one run of kFields (empty for Unsupported).
struct Range {
  size_t first = 0, count = 0;
};
constexpr Range range_of(Kind k) {
  Range r;
  for (size_t i = 0; i < std::size(kFields); ++i)
    if (kFields[i].kind == k) {
      if (r.count == 0) r.first = i;
      ++r.count;
    }
  return r;
}
constexpr std::span<const Field> fields_of(Kind k) {
  Range r = range_of(k);
  return std::span<const Field>(kFields).subspan(r.first, r.count);
}
constexpr std::string_view host_name(Kind k) {
  return k == Kind::Unsupported ? std::string_view{} : kKinds[static_cast<size_t>(k)].host;
}
constexpr Positions positions_of(Kind k) {
  return k == Kind::Unsupported ? Positions::line : kKinds[static_cast<size_t>(k)].positions;
}

// Per accessor, the slot it reads for each kind; `uniform` when every kind
// that has the field keeps it in the same slot.
struct AccessorSlots {
  Slot uniform = Slot::none;
  bool mixed = false;
  Slot by_kind[kKindCount + 1] = {};
};
constexpr AccessorSlots accessor_slots(std::string_view name) {
  AccessorSlots t;
  for (const Field& f : kFields) {
    if (f.accessor != name) continue;
    t.by_kind[static_cast<size_t>(f.kind)] = f.slot;
    if (t.uniform == Slot::none && !t.mixed) t.uniform = f.slot;
    else if (t.uniform != f.slot) t.mixed = true;
  }
  if (t.mixed) t.uniform = Slot::none;
  return t;
}

// The table's own rules, checked when it is compiled.
constexpr bool fields_are_grouped_by_kind() {
  for (size_t k = 0; k < kKindCount; ++k) {
    Range r = range_of(static_cast<Kind>(k));
    for (size_t i = r.first; i < r.first + r.count; ++i)
      if (kFields[i].kind != static_cast<Kind>(k)) return false;
  }
  return true;
}
constexpr bool is_declared_accessor(std::string_view name) {
#define ACCESSOR(accessor) \
  if (name == #accessor) return true;
#include "kivo_compiler/listing/syntax.def"
  return false;
}
constexpr std::string_view slot_name(Slot s) {
  constexpr std::string_view names[] = {"none", "a", "b", "c", "l1", "l2", "l3", "l4", "s",
                                        "s2", "names", "value", "op", "ops", "ctx", "flag",
                                        "level", "conversion"};
  return names[static_cast<size_t>(s)];
}
constexpr bool shape_fits_slot(Shape shape, Slot slot) {
  switch (shape) {
    case Shape::node: case Shape::opt: case Shape::params: return is_node_slot(slot);
    case Shape::nodes: case Shape::names_only: return is_list_slot(slot);
    case Shape::ident: case Shape::opt_ident: case Shape::keyword_arg: return is_text_slot(slot);
    case Shape::idents: return slot == Slot::names;
    case Shape::constant: return slot == Slot::value;
    case Shape::op: return slot == Slot::op;
    case Shape::cmpops: return slot == Slot::ops;
    case Shape::context: return slot == Slot::ctx;
    case Shape::integer: return slot == Slot::level || slot == Slot::conversion;
    case Shape::boolean: return slot == Slot::flag;
  }
  return false;
}
// Every field has an accessor declared once, or is read through its slot;
// an accessor reads one kind of slot (node, list or text) for all kinds.
constexpr bool fields_are_consistent() {
  for (const Field& f : kFields) {
    if (!shape_fits_slot(f.shape, f.slot)) return false;
    const bool declared = is_declared_accessor(f.accessor);
    if (declared == (f.accessor == slot_name(f.slot))) return false;
    if (!declared) continue;
    for (const Field& g : kFields)
      if (g.accessor == f.accessor && (is_node_slot(g.slot) != is_node_slot(f.slot) ||
                                       is_list_slot(g.slot) != is_list_slot(f.slot)))
        return false;
  }
  return true;
}
static_assert(fields_are_grouped_by_kind(), "syntax.def: a kind's fields must follow its KIND row");
static_assert(fields_are_consistent(), "syntax.def: a field's shape, slot and accessor disagree");

}  // namespace schema
}  // namespace kivo::listing
