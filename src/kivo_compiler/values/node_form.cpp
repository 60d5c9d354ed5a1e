/*
 * Checks a value that a script binds or writes as a literal against what the node can store, and
 * produces findings that finding_message turns into sentences. inspect_value hands the value to an
 * Inspection, which walks nested tuples with an explicit stack. leaf checks each value's own range
 * or size, byte_list checks a list's items as bytes, and enter pushes a tuple so that its items
 * are walked next. A finished tuple is remembered with its height, so a shared item is walked once
 * and only its depth is checked again. One error replaces all findings and stops the walk;
 * warnings past the third are only counted, and that count is reported at the end.
 */
#include "kivo_compiler/values/node_form.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "kivo_compiler/isa/blob.hpp"
#include "kivo_compiler/values/cast.hpp"
#include "kivo_compiler/values/display.hpp"

namespace kivo {

namespace {

// Python bools are int subclasses, so they are excluded here: True is not range-checked as an
// integer, and byte_of does not accept it as a byte.
bool is_integer(PyObject* v) { return PyLong_Check(v) && !PyBool_Check(v); }
bool is_sequence(PyObject* v) { return PyTuple_Check(v) || PyList_Check(v); }

bool fits16(PyObject* v) {
  // A value out of range sets overflow and returns -1 rather than raising. Any error that is
  // raised is cleared so the walk can go on. The range is -32768..32767, so 32768 fails and -32768
  // passes.
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (n == -1 && PyErr_Occurred()) PyErr_Clear();
  return overflow == 0 && n >= -32768 && n <= 32767;
}

// A byte list item as the node stores it: an int 0..255, or the code of a
// one-character text; nothing for anything else.
std::optional<long> byte_of(PyObject* item) {
  if (is_integer(item)) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (n == -1 && PyErr_Occurred()) PyErr_Clear();
    if (overflow == 0 && n >= 0 && n <= 255) return static_cast<long>(n);
    return std::nullopt;
  }
  // A one-character text counts by its code point: 'A' gives 65, and any character above 255 gives
  // nothing.
  if (PyUnicode_Check(item) && PyUnicode_GET_LENGTH(item) == 1) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(item, 0);
    if (c <= 255) return static_cast<long>(c);
  }
  return std::nullopt;
}

class Inspection {
 public:
  explicit Inspection(bool long_bytes_are_code) : long_bytes_are_code_(long_bytes_are_code) {}

  std::vector<ValueFinding> run(PyObject* top) {
    // The top value goes through leaf first, and only a top tuple gets a frame, so a top list,
    // text or integer gives leaf's findings alone.
    top_ = top;
    leaf(top);
    if (PyTuple_Check(top)) enter(top, 0);
    while (!stack_.empty() && !stopped_) {
      Frame& f = stack_.back();
      // Once every item is walked, the tuple's height is one more than that of its tallest item: a
      // tuple holding no tuples has height 1, and a list has 0. The tuple then leaves the path and
      // passes its height up to the tuple that encloses it.
      if (f.next >= PyTuple_GET_SIZE(f.seq)) {
        const int height = f.height + 1;
        height_[f.seq] = height;
        on_path_.erase(f.seq);
        stack_.pop_back();
        if (!stack_.empty()) stack_.back().height = std::max(stack_.back().height, height);
        continue;
      }
      PyObject* item = PyTuple_GET_ITEM(f.seq, f.next++);
      // A sequence that is still on the path would be its own ancestor. This check comes before
      // the memo lookup because an ancestor gets its height only when it is popped.
      if (is_sequence(item) && on_path_.count(item)) {
        shape_error("contains itself; the node cannot hold such a value");
        break;
      }
      if (auto known = height_.find(item); known != height_.end()) {
        // Walked before: only its depth here needs checking.
        f.height = std::max(f.height, known->second);
        // stack_.size() tuples enclose the item, so it reaches that many levels plus its own
        // height. A tuple entered at depth d with height h nests d+h levels, so this is the same
        // bound that enter would have applied.
        if (static_cast<int>(stack_.size()) + known->second > isa::MAX_VALUE_NESTING) too_deep();
        continue;
      }
      leaf(item);
      if (PyTuple_Check(item))
        enter(item, static_cast<int>(stack_.size()));
      else if (PyList_Check(item))
        height_[item] = 0;
    }
    // The summary is added after the walk and is not itself counted against MAX_WARNINGS. It is
    // added only when no error ended the walk.
    if (unreported_ > 0 && !stopped_)
      findings_.push_back(
          {false,
           true,
           "value",
           py::Ref::borrow(top_),
           "holds " + std::to_string(unreported_) + " more value(s) that the node holds otherwise",
           {}});
    return std::move(findings_);
  }

 private:
  struct Frame {
    PyObject* seq;
    Py_ssize_t next;
    int height;  // of the tallest item walked so far
  };

  // An error ends the walk and is all that is reported; warnings beyond the
  // first few are only counted.
  void add(bool error, PyObject* part, std::string kind, std::string what) {
    // An error discards the warnings gathered so far, so the result holds that one error; stopped_
    // makes leaf, enter and the loop add nothing more.
    if (error) {
      findings_.clear();
      stopped_ = true;
    } else if (findings_.size() >= MAX_WARNINGS) {
      ++unreported_;
      return;
    }
    // top is set only when the part is the top value itself; finding_message uses it to choose its
    // wording.
    findings_.push_back(
        {error, part == top_, std::move(kind), py::Ref::borrow(part), std::move(what), {}});
  }

  void shape_error(const std::string& what) { add(true, top_, "value", what); }

  void too_deep() {
    shape_error("nests tuples more than " + std::to_string(isa::MAX_VALUE_NESTING) +
                " deep; the node reads at most " + std::to_string(isa::MAX_VALUE_NESTING));
  }

  // A tuple's items are walked after it (a byte list's are checked with
  // the list itself: the node's byte list holds no values of its own).
  void enter(PyObject* tuple, int depth) {
    if (stopped_) return;
    // depth counts the tuples that enclose this one, so the top tuple is at depth 0 and at most
    // MAX_VALUE_NESTING levels are entered.
    if (depth >= isa::MAX_VALUE_NESTING) {
      too_deep();
      return;
    }
    on_path_.insert(tuple);
    stack_.push_back({tuple, 0, 0});
  }

  void leaf(PyObject* v) {
    if (stopped_) return;
    if (is_integer(v)) {
      if (!fits16(v))
        add(false, v, "integer",
            "does not fit in 16 bits; the node holds " + node_integer(py::Ref::borrow(v)));
    } else if (PyUnicode_Check(v)) {
      Py_ssize_t n = 0;
      if (!PyUnicode_AsUTF8AndSize(v, &n)) PyErr_Clear();
      if (n > MAX_VALUE_ITEMS)
        add(false, v, "text",
            "is longer than 255 bytes; the node holds its first 255 bytes (len() gives 255)");
    } else if (PyBytes_Check(v)) {
      // By default long bytes are taken as native code and draw no warning.
      if (!long_bytes_are_code_ && PyBytes_GET_SIZE(v) > MAX_VALUE_ITEMS)
        add(false, v, "bytes",
            "is longer than 255 bytes; the node holds its first 255 bytes (len() gives 255)");
    } else if (PyTuple_Check(v)) {
      // This error sets stopped_ before run calls enter, so an over-long tuple never gets a frame.
      if (PyTuple_GET_SIZE(v) > MAX_VALUE_ITEMS)
        add(true, v, "tuple", "has more than 255 items, which the node cannot hold");
    } else if (PyList_Check(v)) {
      byte_list(v);
    }
  }

  void byte_list(PyObject* list) {
    const Py_ssize_t n = PyList_GET_SIZE(list);
    // An empty list has no first item to take apart and nothing to check.
    if (n == 0) return;
    PyObject* first = PyList_GET_ITEM(list, 0);
    py::Ref items = py::Ref::borrow(list);
    if (PyUnicode_Check(first) || PyBytes_Check(first)) {
      // The first item taken apart is the byte list (values/kivo_value.hpp).
      if (n > 1)
        add(false, list, "byte list",
            "keeps only the characters of its first item " + short_repr(py::Ref::borrow(first)) +
                "; its other " + std::to_string(n - 1) + " item(s) are lost");
      // A text gives one-character texts and bytes give integers, so the loop below checks either
      // form the same way. For example, ['ab', 3] warns that 3 is lost and then checks 'a' and
      // 'b'.
      items = py::check(PySequence_List(first));
    }
    const Py_ssize_t count = PyList_GET_SIZE(items.get());
    // The count is taken after any taking apart, so for a text it is the number of characters.
    if (count > MAX_VALUE_ITEMS) {
      add(true, list, "byte list", "has more than 255 items, which the node cannot hold");
      return;
    }
    bool converted = false;
    py::Ref held = py::check(PyList_New(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* item = PyList_GET_ITEM(items.get(), i);
      // A list that holds itself, or a tuple that is still on the path, would never end.
      if (is_sequence(item) && (item == list || on_path_.count(item))) {
        shape_error("contains itself; the node cannot hold such a value");
        return;
      }
      const auto b = byte_of(item);
      if (!b) {
        add(true, list, "byte list", "is not a byte (0 to 255)");
        // The offending item is attached after add has built the finding; finding_message then
        // names it.
        findings_.back().item = py::Ref::borrow(item);
        return;
      }
      // Only texts written directly as list items count as converted. ['a', 'b'] warns and shows
      // [97, 98], while ['ab'] on its own gives no warning.
      converted = converted || (!is_integer(item) && items.get() == list);
      // held is new and its slots are empty; PyList_SET_ITEM takes over the reference that release
      // hands it.
      PyList_SET_ITEM(held.get(), i, py::int_obj(*b).release());
    }
    if (converted)
      add(false, list, "byte list",
          "holds texts, which become their character codes: the node holds " + short_repr(held));
  }

  static constexpr std::size_t MAX_WARNINGS = 3;
  bool long_bytes_are_code_;
  std::size_t unreported_ = 0;
  PyObject* top_ = nullptr;
  bool stopped_ = false;
  std::vector<Frame> stack_;
  std::set<PyObject*> on_path_;
  // Sequences already walked, with how many tuples deep they go: a value
  // that shares items is walked once.
  std::map<PyObject*, int> height_;
  std::vector<ValueFinding> findings_;
};

}  // namespace

std::vector<ValueFinding> inspect_value(const py::Ref& value, bool long_bytes_are_code) {
  // A null value has nothing to inspect and gives no findings.
  if (!value) return {};
  return Inspection(long_bytes_are_code).run(value.get());
}

// The wording depends on whether the finding names an offending item, whether it is about the top
// value, and whether a global names the value. For example, a global X bound to 70000 gives "X =
// 70000 does not fit in 16 bits; the node holds 4464".
std::string finding_message(const ValueFinding& f, const ValueSubject& subject) {
  const std::string part = short_repr(f.part);
  if (f.item) {
    const std::string item = short_repr(f.item);
    if (f.top) return "byte list " + part + " holds " + item + ", which " + f.what;
    const std::string owner =
        subject.global ? printable_name(*subject.global) : "constant " + short_repr(subject.value);
    return owner + " holds " + part + ", whose item " + item + " " + f.what;
  }
  if (subject.global) {
    const std::string name = printable_name(*subject.global);
    if (!f.top) return name + " holds " + part + ", which " + f.what;
    if (f.kind == "integer") return name + " = " + part + " " + f.what;
    // Findings about the value's shape, such as self-containment, depth or the count of unreported
    // warnings, read "global X ...".
    if (f.kind == "value") return "global " + name + " " + f.what;
    return f.kind + " " + name + " " + f.what;
  }
  if (!f.top)
    return "constant " + short_repr(subject.value) + " holds " + part + ", which " + f.what;
  // A literal at top level is called by its kind, except that a "value" finding reads "constant
  // ...".
  return (f.kind == "value" ? std::string("constant") : f.kind) + " " + part + " " + f.what;
}

std::string node_integer(const py::Ref& integer) { return std::to_string(wrap16(integer)); }

}  // namespace kivo
