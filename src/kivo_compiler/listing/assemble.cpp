/*
 * Turns a CodeUnit's instruction list into two-byte code words with a line-number table, rewrites
 * that code in place with a peephole pass, and decodes it back into disassembly records. assemble
 * settles instruction sizes and jump arguments by iterating to a fixed point, then writes the
 * words, lnotab pairs and one host line per word. Peephole numbers basic blocks and rewrites
 * instructions into NOPs or equal-length forms in one forward scan. It then compacts the NOPs out,
 * remapping jump arguments, lnotab offsets and host_lines. disassembly reads lnotab back into line
 * starts and marks jump targets before building one Record per word, EXTENDED_ARG words included.
 */
#include "kivo_compiler/listing/assemble.hpp"

#include <algorithm>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/isa/opcode_table.hpp"
#include "kivo_compiler/listing/opcodes.hpp"

namespace kivo::listing {

namespace {

// Number of code words an argument needs, one per significant byte; the extra words become
// EXTENDED_ARG prefixes. For example, 0x1234 needs 2 words and 0x10000 needs 3.
int instrsize(unsigned arg) { return arg <= 0xff ? 1 : arg <= 0xffff ? 2 : arg <= 0xffffff ? 3 : 4; }

void write_op_arg(CodeWord* out, int op, unsigned arg, int size) {
  // The high bytes go first as EXTENDED_ARG words, most significant first, and the real opcode
  // with the low byte goes last. For example, an op with arg 0x1234 and size 2 gives
  // {EXTENDED_ARG,0x12},{op,0x34}. A size below instrsize(arg) would drop high bytes.
  for (int k = size - 1; k > 0; --k) *out++ = {EXTENDED_ARG, static_cast<uint8_t>(arg >> (8 * k))};
  *out = {static_cast<uint8_t>(op), static_cast<uint8_t>(arg)};
}

// Appends one line table step, splitting large deltas as the 3.7 assembler does.
void lnotab_step(std::vector<uint8_t>& tab, int d_bytecode, int d_lineno) {
  // Offset deltas above 255 are emitted first as (255, 0) pairs. For example, d_bytecode 600 and
  // d_lineno 1 give (255,0),(255,0),(90,1).
  while (d_bytecode > 255) {
    tab.push_back(255);
    tab.push_back(0);
    d_bytecode -= 255;
  }
  // A line delta outside a signed byte is split, and only the first pair carries the offset delta.
  // For example, d_lineno 300 gives k 127, ncodes 2 and a remainder of 46, which yields pairs
  // (d_bytecode,127),(0,127),(0,46).
  if (d_lineno < -128 || d_lineno > 127) {
    int k = d_lineno < 0 ? -128 : 127;
    int ncodes = d_lineno < 0 ? -d_lineno / 128 : d_lineno / 127;
    d_lineno -= ncodes * k;
    tab.push_back(static_cast<uint8_t>(d_bytecode));
    tab.push_back(static_cast<uint8_t>(k));
    d_bytecode = 0;
    for (int j = 1; j < ncodes; ++j) {
      tab.push_back(0);
      tab.push_back(static_cast<uint8_t>(k));
    }
  }
  tab.push_back(static_cast<uint8_t>(d_bytecode));
  // The line delta is stored as its low byte, so negative deltas appear in two's complement;
  // disassembly sign-extends them back.
  tab.push_back(static_cast<uint8_t>(d_lineno));
}

}  // namespace

Bytecode assemble(const CodeUnit& u) {
  const size_t n = u.code.size();
  std::vector<unsigned> arg(n);
  // Jump arguments start at 0, so the first pass sizes every jump at one word; a jump's own arg
  // field is never used, only its label.
  for (size_t i = 0; i < n; ++i) arg[i] = is_jump(u.code[i].op) ? 0 : static_cast<unsigned>(u.code[i].arg);
  // offset[i] is instruction i's position in code words, and offset[n] is the total code length.
  std::vector<unsigned> offset(n + 1);
  // Jump arguments change instruction sizes, which move the targets: repeat
  // until nothing grows or shrinks.
  for (bool again = true; again;) {
    offset[0] = 0;
    for (size_t i = 0; i < n; ++i) offset[i + 1] = offset[i] + instrsize(arg[i]);
    again = false;
    for (size_t i = 0; i < n; ++i) {
      const Instr& in = u.code[i];
      if (!is_jump(in.op)) continue;
      // labels maps a label to an instruction index; -1 means use_label never placed it.
      int label_at = u.labels.at(static_cast<size_t>(in.target));
      if (label_at < 0) throw InternalError("jump to a label never placed");
      unsigned target = offset[static_cast<size_t>(label_at)];
      // Relative jumps count from the word after the jumping instruction, and arguments are byte
      // offsets, hence the doubling. For example, a relative jump ending before word 5 that
      // targets word 9 gets (9-5)*2 = 8.
      unsigned a = is_jrel(in.op) ? target - offset[i + 1] : target;
      a *= 2;
      // Any size change shifts later offsets, so another pass recomputes them all; the loop ends
      // on a pass where no jump changes size.
      if (instrsize(a) != instrsize(arg[i])) again = true;
      arg[i] = a;
    }
  }
  Bytecode bc;
  bc.firstlineno = u.firstlineno;
  bc.consts = u.consts;
  bc.code.resize(offset[n]);
  bc.host_lines.resize(offset[n]);
  int a_lineno = u.firstlineno;
  unsigned a_lineno_off = 0;
  for (size_t i = 0; i < n; ++i) {
    const Instr& in = u.code[i];
    // lineno 0 marks an instruction that starts no new line; only the first instruction after each
    // set_line carries one.
    if (in.lineno) {
      // Deltas are measured from the last recorded entry, in bytes, two per word.
      int d_bytecode = static_cast<int>(offset[i] - a_lineno_off) * 2;
      int d_lineno = in.lineno - a_lineno;
      // A step with both deltas zero is skipped, so repeating the current line at the same offset
      // adds nothing to the table.
      if (d_bytecode != 0 || d_lineno != 0) {
        lnotab_step(bc.lnotab, d_bytecode, d_lineno);
        a_lineno = in.lineno;
        a_lineno_off = offset[i];
      }
    }
    write_op_arg(&bc.code[offset[i]], in.op, arg[i], instrsize(arg[i]));
    // Every word of the instruction, EXTENDED_ARG prefixes included, gets the instruction's host
    // line.
    std::fill(bc.host_lines.begin() + offset[i], bc.host_lines.begin() + offset[i + 1], in.host_line);
  }
  return bc;
}

namespace {

bool unconditional_jump(int op) { return op == JUMP_ABSOLUTE || op == JUMP_FORWARD; }
bool conditional_jump(int op) {
  return op == POP_JUMP_IF_FALSE || op == POP_JUMP_IF_TRUE || op == JUMP_IF_FALSE_OR_POP ||
         op == JUMP_IF_TRUE_OR_POP;
}
bool jumps_on_true(int op) { return op == POP_JUMP_IF_TRUE || op == JUMP_IF_TRUE_OR_POP; }

// Holds references to the Bytecode and its code vector. len_ is fixed at construction and stays
// valid through the scan, because rewriting only replaces words in place until remove_nops builds
// the shorter vector.
class Peephole {
 public:
  explicit Peephole(Bytecode& bc) : bc_(bc), c_(bc.code), len_(static_cast<long>(bc.code.size())) {}

  void run() {
    // Returning here also skips remove_nops, so such code is left word for word.
    for (uint8_t b : bc_.lnotab)
      if (b == 255) return;  // the 3.7 optimizer leaves such code alone
    mark_blocks();
    long nexti = 0;
    unsigned cumlc = 0, lastlc = 0;
    // i is always a real opcode, past any EXTENDED_ARG. op_start is where its prefixes begin, and
    // nexti is the next real opcode.
    for (long i = find_op(0); i < len_; i = nexti) {
      int opcode = c_[i].op;
      long op_start = i;
      while (op_start >= 1 && c_[op_start - 1].op == EXTENDED_ARG) --op_start;
      nexti = i + 1;
      while (nexti < len_ && c_[nexti].op == EXTENDED_ARG) ++nexti;
      int nextop = nexti < len_ ? c_[nexti].op : 0;
      // cumlc counts the run of LOAD_CONSTs ending at the current instruction, and any other
      // opcode resets it. BUILD_TUPLE therefore finds in lastlc how many constants directly
      // precede it.
      lastlc = cumlc;
      cumlc = 0;
      switch (opcode) {
        case LOAD_CONST:
          cumlc = lastlc + 1;
          // A true constant followed by POP_JUMP_IF_FALSE in the same block never jumps, so both
          // instructions become NOPs. nexti + 1 also covers the jump's own word, since nexti
          // points at its opcode.
          if (nextop != POP_JUMP_IF_FALSE || !same_block(op_start, i + 1)) break;
          if (!truthy(get_arg(i))) break;
          fill_nops(op_start, nexti + 1);
          cumlc = 0;
          break;
        case BUILD_TUPLE: case BUILD_LIST: {
          unsigned j = get_arg(i);
          // For example, LOAD_CONST a, LOAD_CONST b, BUILD_TUPLE 2 with lastlc 2 become one
          // LOAD_CONST of a new tuple constant, preceded by NOPs. The constants and the build must
          // lie in one block.
          if (opcode == BUILD_TUPLE && j > 0 && lastlc >= j) {
            long h = lastn_const_start(op_start, static_cast<long>(j));
            if (same_block(h, op_start)) {
              fold_tuple(h, i + 1, static_cast<long>(j));
              break;
            }
          }
          // BUILD_X n directly followed by UNPACK_SEQUENCE n only reorders the stack. An n of 0 or
          // 1 needs nothing, 2 needs a swap and 3 a rotation; larger n is left as it is.
          if (nextop != UNPACK_SEQUENCE || !same_block(op_start, i + 1) || j != get_arg(nexti))
            break;
          if (j < 2) {
            fill_nops(op_start, nexti + 1);
          } else if (j == 2) {
            c_[op_start] = {ROT_TWO, 0};
            fill_nops(op_start + 1, nexti + 1);
          } else if (j == 3) {
            c_[op_start] = {ROT_THREE, 0};
            c_[op_start + 1] = {ROT_TWO, 0};
            fill_nops(op_start + 2, nexti + 1);
          }
          break;
        }
        case JUMP_IF_FALSE_OR_POP: case JUMP_IF_TRUE_OR_POP: {
          // The target is a conditional jump. If both jump on the same truth, this jump goes
          // straight to the target's destination. If they jump on opposite truths, the target
          // would not jump and would pop the value, so this becomes the matching POP_JUMP form
          // aimed just past the target. (tgt + 1) * 2 is that word's byte offset; for example, a
          // target at word 10 gives 22.
          long tgt = find_op(static_cast<long>(get_arg(i) / 2));
          int j = c_[tgt].op;
          if (conditional_jump(j)) {
            long h;
            if (jumps_on_true(j) == jumps_on_true(opcode)) {
              h = set_arg(i, get_arg(tgt));
            } else {
              h = set_arg(i, static_cast<unsigned>((tgt + 1) * 2));
              j = opcode == JUMP_IF_TRUE_OR_POP ? POP_JUMP_IF_TRUE : POP_JUMP_IF_FALSE;
            }
            // set_arg returns -1 when the new argument needs more words, and then the general jump
            // handling below runs. On success h is the rewritten opcode's index, never past i, so
            // the loop visits it again under its new opcode and can follow a chain further.
            if (h >= 0) {
              nexti = h;
              c_[nexti].op = static_cast<uint8_t>(j);
              break;
            }
          }
          [[fallthrough]];
        }
        case POP_JUMP_IF_FALSE: case POP_JUMP_IF_TRUE: case FOR_ITER: case JUMP_FORWARD:
        case JUMP_ABSOLUTE: case CONTINUE_LOOP: case SETUP_LOOP: case SETUP_EXCEPT:
        case SETUP_FINALLY: case SETUP_WITH: case SETUP_ASYNC_WITH: {
          long tgt = find_op(jump_target(i));
          // An unconditional jump whose target is RETURN_VALUE becomes RETURN_VALUE itself, and
          // its prefix words become NOPs.
          if (unconditional_jump(opcode) && c_[tgt].op == RETURN_VALUE) {
            c_[op_start] = {RETURN_VALUE, 0};
            fill_nops(op_start + 1, i + 1);
          } else if (unconditional_jump(c_[tgt].op)) {
            long j = jump_target(tgt);
            int op = opcode;
            if (op == JUMP_FORWARD) {
              op = JUMP_ABSOLUTE;
            } else if (!is_jabs(op)) {
              if (j < i + 1) break;  // no backward relative jumps
              j -= i + 1;
            }
            copy_op_arg(op_start, op, static_cast<unsigned>(j * 2), i + 1);
          }
          break;
        }
        case RETURN_VALUE: {
          // Words after RETURN_VALUE up to the next block start are unreachable and become NOPs.
          // same_block fails at the first jump target, because block numbers rise there.
          long h = i + 1;
          while (h < len_ && same_block(i, h)) ++h;
          if (h > i + 1) {
            fill_nops(i + 1, h);
            nexti = find_op(h);
          }
          break;
        }
        default: break;
      }
    }
    remove_nops();
  }

 private:
  long find_op(long i) const {
    while (i < len_ && c_[i].op == EXTENDED_ARG) ++i;
    return i;
  }
  // Rebuilds the full argument from up to three EXTENDED_ARG words before i; for example,
  // {EXTENDED_ARG,0x01},{op,0x02} gives 0x102.
  unsigned get_arg(long i) const {
    unsigned arg = c_[i].arg;
    for (int k = 1; k <= 3 && i - k >= 0 && c_[i - k].op == EXTENDED_ARG; ++k)
      arg |= static_cast<unsigned>(c_[i - k].arg) << (8 * k);
    return arg;
  }
  // Converts the byte-offset argument to a word index; relative jumps count from the word after i.
  long jump_target(long i) const {
    long t = static_cast<long>(get_arg(i) / 2);
    return is_jabs(c_[i].op) ? t : t + i + 1;
  }
  bool same_block(long a, long b) const { return blocks_[a] == blocks_[b]; }
  // Entries with no value, which are code objects, count as true. An error from PyObject_IsTrue is
  // cleared and counts as false, so the branch stays in the code.
  bool truthy(unsigned index) const {
    const Constant& k = bc_.consts.at(index);
    if (!k.value) return true;
    int r = PyObject_IsTrue(k.value.get());
    if (r < 0) PyErr_Clear();
    return r == 1;
  }
  void fill_nops(long start, long end) {
    for (long i = start; i < end; ++i) c_[i] = {NOP, 0};
  }
  // Rewrites the argument in the words already used. A shorter argument is written from the old
  // start, the leftover words become NOPs, and the opcode's new index is returned. A longer
  // argument returns -1 and changes nothing.
  long set_arg(long i, unsigned oparg) {
    unsigned cur = get_arg(i);
    if (cur == oparg) return i;
    int curlen = instrsize(cur), newlen = instrsize(oparg);
    if (curlen < newlen) return -1;
    write_op_arg(&c_[i + 1 - curlen], c_[i].op, oparg, newlen);
    fill_nops(i + 1 - curlen + newlen, i + 1);
    return i - curlen + newlen;
  }
  // Writes op with its argument right-aligned in [i, maxi) and fills the words before it with
  // NOPs; if it does not fit, it returns -1 and writes nothing.
  long copy_op_arg(long i, int op, unsigned oparg, long maxi) {
    int len = instrsize(oparg);
    if (i + len > maxi) return -1;
    write_op_arg(&c_[maxi - len], op, oparg, len);
    fill_nops(i, maxi - len);
    return maxi - 1;
  }
  // Walks back from i to the n-th LOAD_CONST before it and returns where that load's prefixes
  // begin. The caller first checks lastlc >= n, so n loads lie directly behind.
  long lastn_const_start(long i, long n) const {
    for (;;) {
      --i;
      if (c_[i].op == LOAD_CONST && !--n) {
        while (i > 0 && c_[i - 1].op == EXTENDED_ARG) --i;
        return i;
      }
    }
  }
  // Builds the tuple from the n loaded constants in order, taking a new reference for each item
  // before PyTuple_SET_ITEM steals it. The tuple is appended as a new constant keyed by
  // constant_key and loaded in place of the sequence.
  void fold_tuple(long c_start, long opcode_end, long n) {
    py::Ref t = py::check(PyTuple_New(n));
    long pos = c_start;
    for (long k = 0; k < n; ++k, ++pos) {
      pos = find_op(pos);
      const Constant& item = bc_.consts.at(get_arg(pos));
      if (!item.value) return;  // a code object cannot join a constant tuple
      PyTuple_SET_ITEM(t.get(), k, py::Ref(item.value).release());
    }
    std::string key = constant_key(t.get());
    bc_.consts.push_back({std::move(t), nullptr, std::move(key)});
    copy_op_arg(c_start, LOAD_CONST, static_cast<unsigned>(bc_.consts.size() - 1), opcode_end);
  }
  // Sets 1 at each in-range jump target and then turns the flags into a running sum, so a word's
  // block number counts the targets at or before it. For example, targets at words 3 and 7 in nine
  // words give 0,0,0,1,1,1,1,2,2.
  void mark_blocks() {
    blocks_.assign(static_cast<size_t>(len_), 0);
    for (long i = 0; i < len_; ++i) {
      int op = c_[i].op;
      if (op == FOR_ITER || op == JUMP_FORWARD || op == JUMP_IF_FALSE_OR_POP ||
          op == JUMP_IF_TRUE_OR_POP || op == POP_JUMP_IF_FALSE || op == POP_JUMP_IF_TRUE ||
          op == JUMP_ABSOLUTE || op == CONTINUE_LOOP || op == SETUP_LOOP || op == SETUP_EXCEPT ||
          op == SETUP_FINALLY || op == SETUP_WITH || op == SETUP_ASYNC_WITH) {
        long j = jump_target(i);
        if (j >= 0 && j < len_) blocks_[static_cast<size_t>(j)] = 1;
      }
    }
    unsigned count = 0;
    for (auto& b : blocks_) {
      count += b;
      b = count;
    }
  }
  // newpos maps each old word index to its index once NOPs are gone; for example, the words A NOP
  // B give newpos 0,1,1.
  void remove_nops() {
    std::vector<unsigned> newpos(static_cast<size_t>(len_));
    unsigned nops = 0;
    for (long i = 0; i < len_; ++i) {
      newpos[static_cast<size_t>(i)] = static_cast<unsigned>(i) - nops;
      if (c_[i].op == NOP) ++nops;
    }
    unsigned cum_orig = 0, last = 0;
    // Each offset delta is accumulated into an absolute byte offset, mapped through newpos and
    // turned back into a delta; line deltas are kept.
    for (size_t i = 0; i < bc_.lnotab.size(); i += 2) {
      cum_orig += bc_.lnotab[i];
      unsigned now = newpos.at(cum_orig / 2) * 2;
      bc_.lnotab[i] = static_cast<uint8_t>(now - last);
      last = now;
    }
    std::vector<CodeWord> out;
    std::vector<int> host_lines;
    out.reserve(static_cast<size_t>(len_));
    // Each instruction is read with its prefixes, its jump argument is remapped, and it is written
    // back in the same number of words. A smaller argument keeps zero-valued EXTENDED_ARG words,
    // so sizes, and with them newpos, stay valid.
    for (long i = 0, op_start = 0; i < len_; ++i, op_start = i) {
      unsigned j = c_[i].arg;
      while (c_[i].op == EXTENDED_ARG) {
        ++i;
        j = j << 8 | c_[i].arg;
      }
      int op = c_[i].op;
      if (op == NOP) continue;
      if (is_jabs(op)) {
        j = newpos[j / 2] * 2;
      } else if (is_jrel(op)) {
        // The old target word is j/2 + i + 1; its new index is measured from the new word after
        // the jump.
        j = (newpos[j / 2 + static_cast<unsigned>(i) + 1] - newpos[static_cast<size_t>(i)] - 1) * 2;
      }
      int size = static_cast<int>(i - op_start + 1);
      if (instrsize(j) > size) throw InternalError("jump grew while removing no-ops");
      size_t at = out.size();
      out.resize(at + static_cast<size_t>(size));
      write_op_arg(&out[at], op, j, size);
      // host_lines grows by one entry per written word, each taken from the opcode's old word.
      host_lines.resize(out.size(), bc_.host_lines.at(static_cast<size_t>(i)));
    }
    c_ = std::move(out);
    bc_.host_lines = std::move(host_lines);
  }

  Bytecode& bc_;
  std::vector<CodeWord>& c_;
  long len_;
  std::vector<unsigned> blocks_;
};

}  // namespace

void peephole(Bytecode& bc) { Peephole(bc).run(); }

Disassembly disassembly(const Bytecode& bc, const CodeUnit& u, const std::string& filename) {
  const auto& code = bc.code;
  // Line starts, read back from the line table the way dis does.
  std::vector<std::pair<unsigned, int>> starts;
  {
    // Walks lnotab as dis does. A line start is recorded only when the offset then advances and
    // the line differs from the last one recorded; the line reached after the last pair is
    // recorded too.
    int lineno = bc.firstlineno;
    bool have_last = false;
    int last = 0;
    unsigned addr = 0;
    for (size_t i = 0; i + 1 < bc.lnotab.size(); i += 2) {
      unsigned byte_incr = bc.lnotab[i];
      int line_incr = bc.lnotab[i + 1];
      if (byte_incr) {
        if (!have_last || lineno != last) {
          starts.emplace_back(addr, lineno);
          last = lineno;
          have_last = true;
        }
        addr += byte_incr;
      }
      // Line deltas are signed bytes; for example, 0xfe means -2.
      if (line_incr >= 0x80) line_incr -= 0x100;
      lineno += line_incr;
    }
    if (!have_last || lineno != last) starts.emplace_back(addr, lineno);
  }
  std::vector<int> line_at(code.size() + 1, 0);
  int maxline = 0;
  for (auto [addr, line] : starts) {
    // line_at is indexed by word, and words that start no line keep 0.
    if (addr / 2 < line_at.size()) line_at[addr / 2] = line;
    maxline = std::max(maxline, line);
  }
  // Decoded instructions with their full arguments.
  struct Decoded {
    unsigned offset;
    int op;
    long arg;  // -1: none
  };
  std::vector<Decoded> ins;
  std::vector<bool> label(code.size() + 1, false);
  unsigned ext = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    int op = code[i].op;
    long arg = -1;
    // Opcodes below HAVE_ARGUMENT get arg -1. An EXTENDED_ARG's value is shifted into ext and ORed
    // into the next word, so the opcode's record carries the full argument.
    if (op >= HAVE_ARGUMENT) {
      unsigned a = code[i].arg | ext;
      ext = op == EXTENDED_ARG ? a << 8 : 0;
      arg = a;
    }
    unsigned off = static_cast<unsigned>(i * 2);
    ins.push_back({off, op, arg});
    if (arg >= 0 && is_jump(op)) {
      // Marks the word a jump lands on; relative targets count from the word after the jump.
      unsigned t = is_jrel(op) ? off + 2 + static_cast<unsigned>(arg) : static_cast<unsigned>(arg);
      if (t / 2 < label.size()) label[t / 2] = true;
    }
  }
  auto name_in = [](const std::vector<std::string>& list, long i) {
    return i >= 0 && static_cast<size_t>(i) < list.size() ? list[static_cast<size_t>(i)]
                                                          : std::to_string(i);
  };
  // Filled on first use, so a constant loaded many times has its text built only once.
  std::vector<std::string> const_text(bc.consts.size());  // repr of each constant, once
  Disassembly out;
  out.max_line = maxline;
  out.records.reserve(ins.size());
  for (const Decoded& d : ins) {
    Record& r = out.records.emplace_back();
    r.op = static_cast<Op>(d.op);
    r.offset = static_cast<int>(d.offset);
    r.line_start = line_at[d.offset / 2];
    if (d.offset / 2 < bc.host_lines.size()) r.host_line = bc.host_lines[d.offset / 2];
    r.jump_target = label[d.offset / 2];
    if (d.arg < 0) continue;
    r.arg = d.arg;
    std::string& desc = r.arg_text;
    switch (op_info(d.op).arg) {
      case ArgKind::constant: {
        if (d.arg >= static_cast<long>(bc.consts.size())) throw InternalError("constant index out of range");
        std::string& text = const_text[static_cast<size_t>(d.arg)];
        if (text.empty()) {
          const Constant& k = bc.consts[static_cast<size_t>(d.arg)];
          text = k.code ? "<code object " + k.code->name + " at 0x0, file \"" + filename +
                              "\", line " + std::to_string(k.code->firstlineno) + ">"
                        : py::repr(k.value);
        }
        desc = text;
        const Constant& k = bc.consts[static_cast<size_t>(d.arg)];
        if (k.value) r.constant = {k.value, k.key};
        break;
      }
      case ArgKind::name: desc = name_in(u.names, d.arg); break;
      case ArgKind::local: desc = name_in(u.varnames, d.arg); break;
      case ArgKind::free: {
        long i = d.arg;
        long ncell = static_cast<long>(u.cellvars.size());
        // Free indices count cell variables first, then free variables; for example, with two
        // cellvars, index 3 names freevars[1].
        desc = i < ncell ? name_in(u.cellvars, i) : name_in(u.freevars, i - ncell);
        break;
      }
      case ArgKind::compare:
        desc = static_cast<unsigned long>(d.arg) < std::size(isa::COMPARE_NAMES)
                   ? std::string(isa::COMPARE_NAMES[d.arg])
                   : std::to_string(d.arg);
        break;
      case ArgKind::jrel: desc = "to " + std::to_string(d.offset + 2 + d.arg); break;
      case ArgKind::format: {
        static const char* const conv[] = {"", "str", "repr", "ascii"};
        // The low two bits choose the conversion and bit 4 marks a format spec; for example, 6
        // gives "repr, with format".
        desc = conv[d.arg & 3];
        if (d.arg & 4) desc += desc.empty() ? "with format" : ", with format";
        break;
      }
      default: break;
    }
  }
  return out;
}

}  // namespace kivo::listing
