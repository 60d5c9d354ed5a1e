/*
 * Tests what seals an image: the ARC4 stream cipher, bzip2 at block size 9 with bounded, strict
 * decompression, and seal_image and open_image, which compress then encrypt with the key from
 * KVI_ENCRYPT_KEY or a default. complete_build turns a CrcCheat into the final image, its CRC and
 * the sealed bytes, and logs the CRC and size at INFO.
 */
#include "kivo_compiler/envelope/envelope.hpp"

#include <gtest/gtest.h>

#include "kivo_compiler/core/errors.hpp"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "kivo_compiler/envelope/arc4.hpp"
#include "kivo_compiler/envelope/bzip.hpp"
#include "kivo_compiler/envelope/settings.hpp"
#include "support/guards.hpp"

using namespace kivo::envelope;

namespace {

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Bytes derived from the index alone, so every run sees the same data.
Bytes sample(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 3));
  return b;
}

// The exact text ARC4 throws for a key of bad length; the envelope test expects it again after a
// prefix.
const std::string KEY_MESSAGE = "The key must be between at least 1 character in length and no more than 256";

// Sets or clears KVI_ENCRYPT_KEY for one test.
struct KeyEnv {
  // nullptr unsets KVI_ENCRYPT_KEY through std::nullopt; any other value, even empty, sets it.
  explicit KeyEnv(const char* value) {
    env.set(ENCRYPT_KEY_ENV, value ? std::optional<std::string>(value) : std::nullopt);
  }
  kivo::test::EnvironmentGuard env;
};

}  // namespace

TEST(ARC4, PublishedVectorsAndRoundTrip) {
  EXPECT_EQ(ARC4("Key").encrypt(bytes_of("Plaintext")),
            (Bytes{0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}));
  EXPECT_EQ(ARC4("Secret").encrypt(bytes_of("Attack at dawn")),
            (Bytes{0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B, 0x38, 0x35, 0x52, 0x54, 0x4B, 0x9B, 0xF5}));

  const ARC4 cipher(ENCRYPT_KEY_DEFAULT);
  const Bytes plain = sample(5000);
  const Bytes once = cipher.encrypt(plain);
  EXPECT_NE(once, plain);
  // One object encrypting twice gives the same bytes, so no keystream state carries over between
  // calls; decrypt inverts encrypt.
  EXPECT_EQ(cipher.encrypt(plain), once);  // a fresh key schedule per call
  EXPECT_EQ(cipher.decrypt(once), plain);
  EXPECT_TRUE(cipher.encrypt(Bytes{}).empty());
}

TEST(ARC4, KeyLengthIsOneTo256Bytes) {
  // 0 and 257 are just outside the accepted range; 1 and 256, the edges, are checked below to be
  // accepted.
  for (std::size_t n : {std::size_t{0}, std::size_t{257}}) {
    try {
      ARC4 cipher(Bytes(n, 'k'));
      FAIL() << "key of " << n << " bytes accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), KEY_MESSAGE);
    }
  }
  EXPECT_NO_THROW(ARC4(Bytes(1, 'k')));
  EXPECT_NO_THROW(ARC4(Bytes(256, 'k')));
}

TEST(Bzip2, RoundTripAtBlockSize9) {
  // Empty, one-byte and 70000-byte inputs, each starting with the "BZh9" header; the second
  // argument of bzip2_decompress is the largest output accepted, here the exact input size.
  for (const Bytes& data : {Bytes{}, bytes_of("x"), sample(70000)}) {
    const Bytes packed = bzip2_compress(data);
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), "BZh9");
    EXPECT_EQ(bzip2_decompress(packed, data.size()), data);
  }
  // Concatenated streams decompress as one, as bzip2 -d does.
  Bytes two = bzip2_compress(bytes_of("ab"));
  const Bytes more = bzip2_compress(bytes_of("cd"));
  two.insert(two.end(), more.begin(), more.end());
  EXPECT_EQ(bzip2_decompress(two, 100), bytes_of("abcd"));
}

TEST(Bzip2, BadStreamsAreRefused) {
  const Bytes packed = bzip2_compress(sample(3000));
  struct Case {
    const char* what;
    Bytes data;
    std::size_t max;
    const char* message;
  };
  Bytes corrupt = packed;
  // Flipping bits mid-stream must be reported as corruption, not decoded into wrong bytes.
  corrupt[corrupt.size() / 2] ^= 0x55;
  Bytes trailing = packed;
  trailing.push_back('x');
  // Each bad input maps to one exact EnvelopeError message; a limit of 2999, one below the real
  // 3000 bytes, triggers the size check.
  const Case cases[] = {
      {"empty", {}, 100000, "not a bzip2 stream: no data"},
      {"no magic", bytes_of("hello there"), 100000, "not a bzip2 stream"},
      {"truncated", Bytes(packed.begin(), packed.end() - 10), 100000, "truncated bzip2 stream"},
      {"corrupt", corrupt, 100000, "corrupt bzip2 stream"},
      {"trailing garbage", trailing, 100000, "not a bzip2 stream"},
      {"too large", packed, 2999, "decompressed data exceeds 2999 bytes"},
  };
  for (const auto& c : cases) {
    try {
      bzip2_decompress(c.data, c.max);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const EnvelopeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
}

// Sealing takes encrypt_key(): the default when the variable is unset, its value when set.
// open_image without a key uses the same setting, and any other key throws EnvelopeError.
TEST(Envelope, SealAndOpenWithTheKeySetting) {
  const Bytes image = sample(982);
  {
    KeyEnv env(nullptr);
    EXPECT_EQ(encrypt_key(), "QuirnalDeploy2.71828182846");
    const Bytes sealed = seal_image(image);
    // Nothing frames the result: the ciphertext of the bzip2 stream alone.
    EXPECT_EQ(ARC4(ENCRYPT_KEY_DEFAULT).decrypt(sealed), bzip2_compress(image));
    EXPECT_EQ(open_image(sealed), image);
    EXPECT_THROW(open_image(sealed, "another key"), EnvelopeError);
  }
  {
    KeyEnv env("site-key");
    EXPECT_EQ(encrypt_key(), "site-key");
    const Bytes sealed = seal_image(image);
    EXPECT_EQ(open_image(sealed, "site-key"), image);
    EXPECT_THROW(open_image(sealed, ENCRYPT_KEY_DEFAULT), EnvelopeError);
  }
  {
    // A setting the cipher cannot take is the user's to fix, and named.
    KeyEnv env("");
    try {
      seal_image(image);
      FAIL() << "empty key accepted";
    } catch (const kivo::UserError& e) {
      // The cipher's message is prefixed with the variable's name and raised as UserError.
      EXPECT_EQ(e.what(), "KVI_ENCRYPT_KEY: " + KEY_MESSAGE);
    }
  }
}

// The 3-byte chunk padded to 978 has 974 content bytes; the 2-byte header makes 976, and the
// six-byte trailer gives 982. The CRC is the little-endian value in the last two bytes.
TEST(Envelope, CompleteBuildLogsCrcAndSize) {
  KeyEnv env(nullptr);
  CrcCheat cheat;
  cheat.append_chunk(Bytes{1, 't', 14});
  cheat.pad_to(978);
  cheat.insert_chunk(Bytes{0xD4, 0x03});
  // INFO lets the two log lines reach the captured stderr; the threshold is set back to WARNING
  // afterwards.
  kivo::log::set_threshold(kivo::log::Level::INFO);
  testing::internal::CaptureStderr();
  const CompletedImage done = complete_build(cheat, kivo::log::Logger("kivo_compiler.kvi_generator"));
  const std::string err = testing::internal::GetCapturedStderr();
  kivo::log::set_threshold(kivo::log::Level::WARNING);

  ASSERT_EQ(done.image.size(), 982u);
  EXPECT_EQ(done.crc, done.image[980] | (done.image[981] << 8));
  char crc_line[64];
  std::snprintf(crc_line, sizeof crc_line, "INFO:kivo_compiler.kvi_generator:CRC=0x%04x\n", done.crc);
  EXPECT_EQ(err, std::string(crc_line) + "INFO:kivo_compiler.kvi_generator:Size=982\n");
  // The sealed bytes must open, with the default key, to the same image.
  EXPECT_EQ(open_image(done.sealed), done.image);
}
