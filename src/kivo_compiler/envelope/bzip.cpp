/*
 * Wraps libbz2: compression in one call into a buffer of the library's worst-case size, and
 * decompression in 4 KB chunks over one or more concatenated streams, with a size cap.
 */
#include "kivo_compiler/envelope/bzip.hpp"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>

#include "kivo_compiler/core/errors.hpp"

namespace kivo::envelope {

namespace {

constexpr int BLOCK_SIZE_100K = 9;

// Owns one libbz2 decompression state; the destructor frees it even when decoding throws. A failed
// init is reported as bad_alloc.
struct Decompressor {
  bz_stream s{};
  Decompressor() {
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) throw std::bad_alloc();
  }
  ~Decompressor() { BZ2_bzDecompressEnd(&s); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

}  // namespace

Bytes bzip2_compress(ByteView data) {
  // The limit keeps both the input length and the output bound within unsigned int. E.g. 10,000
  // bytes get a buffer of 10,000 + 100 + 601 = 10,701.
  if (data.size() > UINT_MAX / 2) throw InternalError("image too large to compress");
  // Documented worst case of libbz2: 1% plus 600 bytes.
  unsigned int out_len = static_cast<unsigned int>(data.size() + data.size() / 100 + 601);
  Bytes out(out_len);
  char none = 0;  // libbz2 refuses a null source even for zero bytes
  char* source = data.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &out_len, source,
                                          static_cast<unsigned int>(data.size()), BLOCK_SIZE_100K, 0, 0);
  if (rc != BZ_OK) throw InternalError("bzip2 compression failed (" + std::to_string(rc) + ")");
  out.resize(out_len);
  return out;
}

Bytes bzip2_decompress(ByteView data, std::size_t max_size) {
  if (data.empty()) throw EnvelopeError("not a bzip2 stream: no data");
  Bytes out;
  std::size_t pos = 0;
  char chunk[4096];
  while (pos < data.size()) {
    // Each concatenated stream gets a fresh state.
    Decompressor d;
    d.s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data() + pos));
    d.s.avail_in = static_cast<unsigned int>(std::min<std::size_t>(data.size() - pos, UINT_MAX));
    int rc = BZ_OK;
    while (rc != BZ_STREAM_END) {
      d.s.next_out = chunk;
      d.s.avail_out = sizeof chunk;
      const unsigned int in_before = d.s.avail_in;
      rc = BZ2_bzDecompress(&d.s);
      if (rc != BZ_OK && rc != BZ_STREAM_END)
        throw EnvelopeError(rc == BZ_DATA_ERROR_MAGIC ? "not a bzip2 stream" : "corrupt bzip2 stream");
      const std::size_t produced = sizeof chunk - d.s.avail_out;
      // This is checked before appending, so the output never grows past max_size.
      if (out.size() + produced > max_size)
        throw EnvelopeError("decompressed data exceeds " + std::to_string(max_size) + " bytes");
      out.insert(out.end(), chunk, chunk + produced);
      // BZ_OK with no output and no input consumed means the library needs more input than
      // remains: the stream ends early.
      if (rc == BZ_OK && produced == 0 && d.s.avail_in == in_before)
        throw EnvelopeError("truncated bzip2 stream");
    }
    // Bytes left unread after BZ_STREAM_END begin the next stream.
    pos = data.size() - d.s.avail_in;
  }
  return out;
}

}  // namespace kivo::envelope
