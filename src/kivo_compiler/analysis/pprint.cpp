#include "kivo_compiler/analysis/pprint.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "kivo_compiler/analysis/text_out.hpp"
#include "kivo_compiler/core/printable.hpp"

namespace kivo::analysis {

namespace {

using Kind = Value::Kind;

// A text or bytes literal: copied whole when it needs no escape, as
// nearly every text does.
void put_literal(TextOut& out, std::string_view s, bool is_bytes) {
  if (const auto q = plain_literal_quote(s)) {
    if (is_bytes) out.put('b');
    out.put(*q);
    out.put(s);
    out.put(*q);
    return;
  }
  std::string escaped;
  append_quoted_literal(escaped, s, is_bytes);
  out.put(escaped);
}

std::size_t int_length(std::int64_t i) {
  char buf[24];
  return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf);
}

// Columns each byte takes in a literal: \\, \t, \n and \r take two, other
// bytes outside printable ASCII four (\xNN).
constexpr auto LITERAL_WIDTH = [] {
  std::array<std::uint8_t, 256> w{};
  for (int c = 0; c < 256; ++c) w[c] = c < 0x20 || c >= 0x7F ? 4 : 1;
  for (int c : {0x5C, 0x09, 0x0A, 0x0D}) w[c] = 2;
  return w;
}();

// Length of the literal append_quoted_literal writes, built up piece by piece: the
// quote chosen depends on the whole text, so quotes are counted apart.
struct LiteralLength {
  std::size_t chars = 0;  // every character, quotes at one byte each
  std::size_t singles = 0;
  std::size_t doubles = 0;

  explicit LiteralLength(std::string_view s = {}) {
    for (char c : s) add(c);
  }
  void add(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    chars += LITERAL_WIDTH[c];
    singles += c == '\'';
    doubles += c == '"';
  }
  LiteralLength operator+(const LiteralLength& o) const {
    LiteralLength r;
    r.chars = chars + o.chars;
    r.singles = singles + o.singles;
    r.doubles = doubles + o.doubles;
    return r;
  }
  std::size_t length(bool is_bytes) const {
    // Single quotes are escaped unless the literal switches to double ones.
    const bool double_quoted = singles > 0 && doubles == 0;
    return (is_bytes ? 3 : 2) + chars + (double_quoted ? 0 : singles);
  }
};

std::size_t literal_length(std::string_view s, bool is_bytes) { return LiteralLength(s).length(is_bytes); }

// Length of a text or bytes literal when it is at most `limit`; otherwise
// some length above `limit`, found without reading the rest of the text.
// The characters read so far and the quotes give a length the rest can only
// add to.
std::size_t literal_length_upto(std::string_view s, bool is_bytes, std::size_t limit) {
  const std::size_t quotes = is_bytes ? 3 : 2;
  if (s.size() + quotes <= limit) return literal_length(s, is_bytes);  // short: read it whole
  LiteralLength counted;
  constexpr std::size_t STEP = 64;
  for (std::size_t at = 0; at < s.size(); at += STEP) {
    counted = counted + LiteralLength(s.substr(at, STEP));
    if (counted.chars + quotes > limit) return counted.chars + quotes;
  }
  return counted.length(is_bytes);
}

// The same for a value other than a container (containers are measured by
// the printer).
std::size_t scalar_length_upto(const Value& v, std::size_t limit) {
  switch (v.kind()) {
    case Kind::None: return 4;
    case Kind::Bool: return v.as_bool() ? 4 : 5;
    case Kind::Int: return int_length(v.as_int());
    case Kind::Str: return literal_length_upto(v.text(), false, limit);
    case Kind::Bytes: return literal_length_upto(v.text(), true, limit);
    default: return 0;
  }
}

// The type names decide the order of keys of different types, as in the
// language's safe sort; numbers compare among themselves, texts by code.
std::string_view type_name(Kind k) {
  switch (k) {
    case Kind::None: return "<class 'NoneType'>";
    case Kind::Bool: return "<class 'bool'>";
    case Kind::Int: return "<class 'int'>";
    case Kind::Str: return "<class 'str'>";
    case Kind::Bytes: return "<class 'bytes'>";
    case Kind::List: return "<class 'list'>";
    case Kind::Tuple: return "<class 'tuple'>";
    case Kind::Dict: return "<class 'dict'>";
  }
  return "";
}

bool key_less_in_general(const Value& a, const Value& b) {
  const bool a_num = a.is(Kind::Int) || a.is(Kind::Bool);
  const bool b_num = b.is(Kind::Int) || b.is(Kind::Bool);
  if (a_num && b_num) return a.as_int() < b.as_int();
  if (a.kind() == b.kind() && (a.is(Kind::Str) || a.is(Kind::Bytes))) return a.text() < b.text();
  return type_name(a.kind()) < type_name(b.kind());
}

// Integer keys, the large tables' keys, compare without the general rule.
inline bool key_less(const Value& a, const Value& b) {
  if (a.is(Kind::Int) && b.is(Kind::Int)) return a.as_int() < b.as_int();
  return key_less_in_general(a, b);
}

std::vector<const std::pair<Value, Value>*> sorted_entries(const Value& d) {
  std::vector<const std::pair<Value, Value>*> items;
  items.reserve(d.entries().size());
  for (const auto& e : d.entries()) items.push_back(&e);
  // Tables are mostly built in key order already.
  const auto less = [](const auto* x, const auto* y) { return key_less(x->first, y->first); };
  if (std::is_sorted(items.begin(), items.end(), less)) return items;
  std::stable_sort(items.begin(), items.end(),
                   [](const auto* x, const auto* y) { return key_less(x->first, y->first); });
  return items;
}

void put_repr(TextOut& out, const Value& v) {
  switch (v.kind()) {
    case Kind::None: out.put("None"); return;
    case Kind::Bool: out.put(v.as_bool() ? "True" : "False"); return;
    case Kind::Int: out.put_int(v.as_int()); return;
    case Kind::Str: put_literal(out, v.text(), false); return;
    case Kind::Bytes: put_literal(out, v.text(), true); return;
    case Kind::List:
    case Kind::Tuple: {
      const bool list = v.is(Kind::List);
      out.put(list ? '[' : '(');
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out.put(", ");
        first = false;
        put_repr(out, item);
      }
      if (!list && v.items().size() == 1) out.put(',');
      out.put(list ? ']' : ')');
      return;
    }
    case Kind::Dict: {
      out.put('{');
      bool first = true;
      for (const auto* e : sorted_entries(v)) {
        if (!first) out.put(", ");
        first = false;
        put_repr(out, e->first);
        out.put(": ");
        put_repr(out, e->second);
      }
      out.put('}');
      return;
    }
  }
}

// Line ends that the language's splitlines() knows within ASCII, and the
// whitespace of its text patterns (\s) within ASCII.
enum : std::uint8_t { LINE_BREAK = 1, SPACE = 2 };
constexpr auto CHAR_CLASS = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c : {0x0A, 0x0D, 0x0B, 0x0C, 0x1C, 0x1D, 0x1E}) t[c] |= LINE_BREAK;
  for (int c = 0x09; c <= 0x0D; ++c) t[c] |= SPACE;
  for (int c = 0x1C; c <= 0x1F; ++c) t[c] |= SPACE;
  t[' '] |= SPACE;
  return t;
}();

bool is_space(char c) { return CHAR_CLASS[static_cast<unsigned char>(c)] & SPACE; }

// The end of the line that starts at `start`, past its line break (\r\n
// counts as one).
std::size_t line_end(std::string_view s, std::size_t start) {
  for (std::size_t i = start; i < s.size(); ++i)
    if (CHAR_CLASS[static_cast<unsigned char>(s[i])] & LINE_BREAK)
      return i + ((s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1);
  return s.size();
}

// Output handed to the stream in pieces of about this size, so that a
// large analysis never holds its whole text.
constexpr std::size_t STREAM_PIECE = 64 * 1024;

class Printer {
 public:
  // With a stream, finished items are written out as `out` fills up;
  // without one, `out` collects the whole text.
  Printer(int width, std::FILE* stream = nullptr) : width_(width), stream_(stream) {}
  TextOut out;

  // Written out in pieces, the text never holds much more than one.
  void reserve_for_stream() { out.reserve(2 * STREAM_PIECE); }

  void flush() {
    if (stream_ && !out.empty()) std::fwrite(out.data(), 1, out.size(), stream_);
    out.clear();
  }

  void format(const Value& v, int indent, int allowance, int level) {
    const long max_width = width_ - indent - allowance;
    switch (v.kind()) {
      case Kind::Dict:
      case Kind::List:
      case Kind::Tuple:
        if (fits(v, max_width)) break;
        if (v.is(Kind::Dict)) return print_dict(v, indent, allowance, level + 1);
        if (v.is(Kind::List)) return print_list(v, indent, allowance, level + 1);
        return print_tuple(v, indent, allowance, level + 1);
      case Kind::Str:
      case Kind::Bytes: {
        // Nearly every text fits: written at once, it is read once; one
        // that does not fit is taken back and broken up. A literal is at
        // least its text and quotes wide, so a text longer than the room
        // is broken without being written first.
        const bool is_str = v.is(Kind::Str);
        if (static_cast<long>(v.text().size()) + (is_str ? 2 : 3) <= max_width) {
          const std::size_t at = out.size();
          put_literal(out, v.text(), !is_str);
          if (static_cast<long>(out.size() - at) <= max_width) return;
          out.truncate(at);
        }
        if (is_str) return print_str(v, indent, allowance, level + 1);
        return print_bytes(v, indent, allowance, level + 1);
      }
      case Kind::Int: out.put_int(v.as_int()); return;  // most values of the large tables
      default: break;  // None and bools print as they are, whatever the room
    }
    put_repr(out, v);
  }

 private:
  int width_;
  std::FILE* stream_;
  // Whether the one-line form of `v` takes at most `room` columns. Only
  // as much of `v` is measured as decides it, at most about `room`
  // characters: a large table that does not fit is not read to its end, so
  // nothing needs remembering between the levels of the layout.
  bool fits(const Value& v, long room) {
    return room >= 0 && measure(v, static_cast<std::size_t>(room)) <= static_cast<std::size_t>(room);
  }

  // The repr length of `v` when it is at most `limit`; otherwise some length
  // above `limit`.
  std::size_t measure(const Value& v, std::size_t limit) {
    switch (v.kind()) {
      case Kind::List:
      case Kind::Tuple:
      case Kind::Dict: break;
      default: return scalar_length_upto(v, limit);
    }
    std::size_t n = 2;
    // What the items may still take before the walk can stop.
    auto left = [&] { return limit - n; };
    if (v.is(Kind::Dict)) {
      bool first = true;
      for (const auto& [key, value] : v.entries()) {
        if (!first) n += 2;
        first = false;
        if (n > limit) return n;
        n += measure(key, left()) + 2;
        if (n > limit) return n;
        n += measure(value, left());
        if (n > limit) return n;
      }
    } else {
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) n += 2;
        first = false;
        if (n > limit) return n;
        n += measure(item, left());
        if (n > limit) return n;
      }
      if (v.is(Kind::Tuple) && v.items().size() == 1) n += 1;
    }
    return n;
  }

  void print_dict(const Value& v, int indent, int allowance, int level) {
    out.put('{');
    if (!v.entries().empty()) {
      const auto items = sorted_entries(v);
      allowance += 1;
      indent += 1;
      const std::string delimnl = ",\n" + std::string(static_cast<std::size_t>(indent), ' ');
      for (std::size_t i = 0; i < items.size(); ++i) {
        const bool last = i + 1 == items.size();
        const std::size_t key_at = out.size();
        put_repr(out, items[i]->first);
        const auto key_len = static_cast<int>(out.size() - key_at);
        out.put(": ");
        format(items[i]->second, indent + key_len + 2, last ? allowance : 1, level);
        if (!last) out.put(delimnl);
        if (stream_ && out.size() >= STREAM_PIECE) flush();
      }
    }
    out.put('}');
  }

  void format_items(const Value::Items& items, int indent, int allowance, int level) {
    indent += 1;
    const std::string delimnl = ",\n" + std::string(static_cast<std::size_t>(indent), ' ');
    for (std::size_t i = 0; i < items.size(); ++i) {
      const bool last = i + 1 == items.size();
      if (i > 0) out.put(delimnl);
      format(items[i], indent, last ? allowance : 1, level);
      if (stream_ && out.size() >= STREAM_PIECE) flush();
    }
  }

  void print_list(const Value& v, int indent, int allowance, int level) {
    out.put('[');
    format_items(v.items(), indent, allowance + 1, level);
    out.put(']');
  }

  void print_tuple(const Value& v, int indent, int allowance, int level) {
    out.put('(');
    const std::string_view end = v.items().size() == 1 ? ",)" : ")";
    format_items(v.items(), indent, allowance + static_cast<int>(end.size()), level);
    out.put(end);
  }

  // Literals of a broken text or bytes value, written as they are found:
  // each after a line break and indent, the first bare. Parentheses (only
  // at the top level) go around two or more.
  class Chunks {
   public:
    Chunks(TextOut& out, int indent, bool parens)
        : out_(out), start_(out.size()), indent_(static_cast<std::size_t>(indent)), parens_(parens) {}
    void add(std::string_view s, bool is_bytes) {
      if (count_++ > 0) {
        out_.put('\n');
        out_.fill(indent_, ' ');
      }
      put_literal(out_, s, is_bytes);
    }
    void finish() {
      if (parens_ && count_ > 1) {
        out_.insert(start_, '(');
        out_.put(')');
      }
    }

   private:
    TextOut& out_;
    std::size_t start_;
    std::size_t indent_;
    bool parens_;
    int count_ = 0;
  };

  // A long text becomes adjacent literals, split after whitespace; only at
  // the top level are they wrapped in parentheses.
  void print_str(const Value& v, int indent, int allowance, int level) {
    const std::string_view s = v.text();
    if (s.empty()) {
      put_repr(out, v);
      return;
    }
    if (level == 1) {
      indent += 1;
      allowance += 1;
    }
    const long max_width = width_ - indent;
    long max_width1 = max_width;
    Chunks chunks(out, indent, level == 1);
    for (std::size_t start = 0; start < s.size();) {
      const std::size_t stop = line_end(s, start);
      const std::string_view line = s.substr(start, stop - start);
      const bool last_line = stop == s.size();
      start = stop;
      if (last_line) max_width1 -= allowance;
      // A literal is at least two columns wider than its text.
      if (static_cast<long>(line.size()) + 2 <= max_width1 &&
          static_cast<long>(literal_length(line, false)) <= max_width1) {
        chunks.add(line, false);
        continue;
      }
      // Words are runs of non-space followed by their trailing space. They
      // are consecutive pieces of the line, so the piece being gathered is
      // always one stretch of it.
      long max_width2 = max_width;
      std::size_t begin = 0, end = 0;  // the stretch gathered so far
      LiteralLength gathered;
      while (end < line.size()) {
        std::size_t i = end;
        LiteralLength part;
        for (; i < line.size() && !is_space(line[i]); ++i) part.add(line[i]);
        for (; i < line.size() && is_space(line[i]); ++i) part.add(line[i]);
        const LiteralLength candidate = gathered + part;
        if (i == line.size() && last_line) max_width2 -= allowance;
        if (static_cast<long>(candidate.length(false)) > max_width2) {
          if (end > begin) chunks.add(line.substr(begin, end - begin), false);
          begin = end;
          gathered = part;
        } else {
          gathered = candidate;
        }
        end = i;
      }
      if (end > begin) chunks.add(line.substr(begin, end - begin), false);
    }
    chunks.finish();
  }

  // Long bytes are cut into 4-byte groups packed into literals that fit.
  void print_bytes(const Value& v, int indent, int allowance, int level) {
    const std::string_view s = v.text();
    if (s.size() <= 4) {
      put_repr(out, v);
      return;
    }
    const bool parens = level == 1;
    if (parens) {
      indent += 1;
      allowance += 1;
      out.put('(');
    }
    long width = width_ - indent;
    Chunks chunks(out, indent, false);
    std::size_t begin = 0;  // groups gathered: s[begin, i)
    LiteralLength gathered;
    // As in the language: the allowance applies to a short last group only.
    const std::size_t last = s.size() / 4 * 4;
    for (std::size_t i = 0; i < s.size(); i += 4) {
      const LiteralLength group(s.substr(i, 4));
      const LiteralLength candidate = gathered + group;
      if (i == last) width -= allowance;
      if (static_cast<long>(candidate.length(true)) > width) {
        if (i > begin) chunks.add(s.substr(begin, i - begin), true);
        begin = i;
        gathered = group;
      } else {
        gathered = candidate;
      }
    }
    if (s.size() > begin) chunks.add(s.substr(begin), true);
    if (parens) out.put(')');
  }
};

}  // namespace

void append_repr(std::string& out, const Value& v) {
  TextOut text(std::move(out));
  put_repr(text, v);
  out = text.take();
}

std::string repr(const Value& v) {
  TextOut out;
  put_repr(out, v);
  return out.take();
}

std::string pformat(const Value& v, int width) {
  Printer p(width);
  p.format(v, 0, 0, 0);
  return p.out.take();
}

void pprint(std::FILE* stream, const Value& v, int width) {
  Printer p(width, stream);
  p.reserve_for_stream();
  p.format(v, 0, 0, 0);
  p.out.put('\n');
  p.flush();
}

void append_literal(std::string& out, std::string_view s, bool is_bytes) { append_quoted_literal(out, s, is_bytes); }

}  // namespace kivo::analysis
