// A growing text for the printer. Its appends stay inline: std::string's
// own are calls into the library, and printing a large analysis makes
// hundreds of thousands of small ones.
#pragma once
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kivo::analysis {

class TextOut {
 public:
  TextOut() = default;
  // Goes on from `text`; take() hands it back.
  explicit TextOut(std::string&& text) : buf_(std::move(text)), len_(buf_.size()) { buf_.resize(buf_.capacity()); }

  std::string take() {
    buf_.resize(len_);
    len_ = 0;
    return std::move(buf_);
  }

  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  const char* data() const { return buf_.data(); }
  void clear() { len_ = 0; }
  // Drops what follows the first `n` characters.
  void truncate(std::size_t n) { len_ = std::min(n, len_); }
  void reserve(std::size_t n) {
    if (n > buf_.size()) buf_.resize(n);
  }

  void put(char c) { *room(1) = c; }
  void put(std::string_view s) {
    if (!s.empty()) std::memcpy(room(s.size()), s.data(), s.size());
  }
  void fill(std::size_t n, char c) {
    if (n) std::memset(room(n), c, n);
  }
  void put_int(std::int64_t i) {
    constexpr std::size_t MAX_DIGITS = 20;  // the sign and 19 digits at most
    char* at = room(MAX_DIGITS);
    len_ = static_cast<std::size_t>(std::to_chars(at, at + MAX_DIGITS, i).ptr - buf_.data());
  }
  // Puts `c` in before the character at `at`.
  void insert(std::size_t at, char c) {
    room(1);
    char* p = buf_.data();
    std::memmove(p + at + 1, p + at, len_ - 1 - at);
    p[at] = c;
  }

 private:
  // The next `n` characters, to be written.
  char* room(std::size_t n) {
    if (buf_.size() - len_ < n) [[unlikely]]
      grow(n);
    char* at = buf_.data() + len_;
    len_ += n;
    return at;
  }
  // Kept out of line, so that every append inlines to a check and a copy.
  [[gnu::noinline]] void grow(std::size_t n) { buf_.resize(std::max({2 * buf_.size(), len_ + n, std::size_t{256}})); }

  std::string buf_;  // written up to len_; what follows is room
  std::size_t len_ = 0;
};

}  // namespace kivo::analysis
