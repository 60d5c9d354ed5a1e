/*
 * Turns number and string token text into host value objects, or returns an empty reference when
 * the literal should be left to the host to judge. number removes underscores, chooses between
 * complex, float, decimal and based integer by the token's shape, and calls the matching host
 * conversion. string reads the prefix letters and the quote length, then either copies the body as
 * written or passes it through unescape, which writes UTF-8 or raw bytes for each escape. Every
 * host failure is cleared here, so callers only ever see the empty reference.
 */
#include "kivo_compiler/listing/literals.hpp"

#include <cstdlib>
#include <string>

namespace kivo::listing::literals {

namespace {

// Takes ownership of a new reference from a host call. On a null result the pending host error is
// cleared, so the empty reference is the only sign of failure.
py::Ref own(PyObject* o) {
  if (!o) {
    PyErr_Clear();
    return {};
  }
  return py::Ref::steal(o);
}

// Returns -1 for anything that is not a hex digit, which unescape treats as a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as 1 to 4 UTF-8 bytes, chosen by range; 0xE9 is below 0x800, so it becomes
// 0xC3 0xA9. Callers reject surrogates and values above 0x10FFFF before calling.
void put_utf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Backslash escapes of a non-raw literal; false for what the host is to
// judge (named characters, surrogates, out-of-range values, bad escapes).
bool unescape(std::string_view body, bool bytes, std::string& out) {
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = body[++i];  // the tokenizer saw a character after every backslash
    switch (e) {
      // A backslash before a line end continues the line and adds nothing.
      case '\n': break;
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      // Reads up to three octal digits: for \101, v = 1, then 1*8+0 = 8, then 8*8+1 = 65. Anything
      // above 0377, such as \777 = 511, is left to the host.
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        unsigned v = static_cast<unsigned>(e - '0');
        for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k)
          v = v * 8 + static_cast<unsigned>(body[++i] - '0');
        if (v > 0377) return false;
        if (bytes) out += static_cast<char>(v);
        else put_utf8(out, v);
        break;
      }
      case 'x': case 'u': case 'U': {
        if (bytes && e != 'x') {
          out += '\\';
          out += e;
          break;
        }
        int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        unsigned long v = 0;
        for (int k = 0; k < n; ++k) {
          if (i + 1 >= body.size()) return false;
          int h = hex_value(body[++i]);
          if (h < 0) return false;
          v = v * 16 + static_cast<unsigned long>(h);
        }
        // A bytes \x value is at most 0xFF, so it fits in one char.
        if (bytes) {
          out += static_cast<char>(v);
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
          put_utf8(out, v);
        }
        break;
      }
      // \N{...} in a str needs the host's name lookup; in bytes it is kept as written.
      case 'N':
        if (!bytes) return false;
        out += "\\N";
        break;
      default:  // kept as written (the host only warns)
        out += '\\';
        out += e;
        break;
    }
  }
  return true;
}

}  // namespace

// Classifies by shape: a trailing j or J makes a complex with a zero real part, and '.', 'e' or
// 'E' in a literal without a base prefix makes a float. In 0x1e the e is a hex digit, because the
// literal is based. Expects a non-empty token. Example: 1_000.5j becomes 1000.5, which is parsed
// and becomes complex(0, 1000.5).
py::Ref number(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text)
    if (c != '_') digits += c;
  const char last = digits.back();
  const bool imaginary = last == 'j' || last == 'J';
  const bool based = digits.size() > 1 && digits[0] == '0' &&
                     (digits[1] == 'x' || digits[1] == 'X' || digits[1] == 'o' || digits[1] == 'O' ||
                      digits[1] == 'b' || digits[1] == 'B');
  const bool real = !based && digits.find_first_of(".eE") != std::string::npos;
  if (imaginary || real) {
    if (imaginary) digits.pop_back();
    char* end = nullptr;
    double v = PyOS_string_to_double(digits.c_str(), &end, nullptr);
    // -1.0 is also a valid result, so only a pending error marks failure.
    if (v == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return {};
    }
    // Text left over after the parsed double leaves the literal to the host.
    if (!end || *end) return {};
    return own(imaginary ? PyComplex_FromDoubles(0.0, v) : PyFloat_FromDouble(v));
  }
  // A decimal literal with a leading zero is declined unless it is all zeros: 012 is declined,
  // while 000 is taken.
  if (!based && digits.size() > 1 && digits[0] == '0' &&
      digits.find_first_not_of('0') != std::string::npos)
    return {};  // "012": the host's error
  // Up to 18 decimal digits always fit in a long long (whose maximum is about 9.2e18), so atoll is
  // exact here. Longer or based literals go to PyLong_FromString with base 0, which reads the 0x,
  // 0o or 0b prefix.
  if (digits.size() <= 18 && !based) return own(PyLong_FromLongLong(std::atoll(digits.c_str())));
  // The host's limit on digits applies here as there.
  return own(PyLong_FromString(digits.c_str(), nullptr, 0));
}

// Prefix letters before the first quote are read case-insensitively, since OR-ing with 0x20
// lowercases ASCII letters. A triple quote is recognised when at least six characters remain and
// the next two match the opening quote. For rb'''x''': q = 2, quote = 3, and the body is x.
py::Ref string(std::string_view token, bool& bytes) {
  size_t q = token.find_first_of("'\"");
  bool raw = false;
  bytes = false;
  for (size_t i = 0; i < q; ++i) {
    char l = static_cast<char>(token[i] | 0x20);
    if (l == 'r') raw = true;
    if (l == 'b') bytes = true;
  }
  const size_t quote = token.size() - q >= 6 && token[q + 1] == token[q] && token[q + 2] == token[q] ? 3 : 1;
  std::string_view body = token.substr(q + quote, token.size() - q - 2 * quote);
  // Bytes literals may hold only ASCII; any byte of 0x80 or above declines.
  if (bytes)
    for (char c : body)
      if (static_cast<unsigned char>(c) >= 0x80) return {};
  // Raw literals and bodies without a backslash need no unescaping and are converted directly.
  if (raw || body.find('\\') == std::string_view::npos) {
    if (bytes) return own(PyBytes_FromStringAndSize(body.data(), static_cast<Py_ssize_t>(body.size())));
    return own(PyUnicode_DecodeUTF8(body.data(), static_cast<Py_ssize_t>(body.size()), nullptr));
  }
  std::string text;
  if (!unescape(body, bytes, text)) return {};
  if (bytes) return own(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  return own(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

}  // namespace kivo::listing::literals
