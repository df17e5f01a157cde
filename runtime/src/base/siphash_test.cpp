/*
 * Checks the hasher against published digests and against itself. The reference vectors fix the
 * values for lengths 0 to 63, both in one call and byte by byte; the other tests cut messages in
 * different places, call finish midway and vary the key, to cover the state kept between writes.
 */
#include "runtime/src/base/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestro {
namespace {

// SipHash-1-3 reference outputs for the key 00 01 .. 0f (k0 = 0x0706050403020100,
// k1 = 0x0f0e0d0c0b0a0908) over the messages "", 00, 00 01, .. 00 01 .. 3e, as
// published with the reference implementation (read little-endian).
constexpr uint64_t kVectors[64] = {
    0xabac0158050fc4dcull, 0xc9f49bf37d57ca93ull, 0x82cb9b024dc7d44dull, 0x8bf80ab8e7ddf7fbull, 0xcf75576088d38328ull,
    0xdef9d52f49533b67ull, 0xc50d2b50c59f22a7ull, 0xd3927d989bb11140ull, 0x369095118d299a8eull, 0x25a48eb36c063de4ull,
    0x79de85ee92ff097full, 0x70c118c1f94dc352ull, 0x78a384b157b4d9a2ull, 0x306f760c1229ffa7ull, 0x605aa111c0f95d34ull,
    0xd320d86d2a519956ull, 0xcc4fdd1a7d908b66ull, 0x9cf2689063dbd80cull, 0x8ffc389cb473e63eull, 0xf21f9de58d297d1cull,
    0xc0dc2f46a6cce040ull, 0xb992abfe2b45f844ull, 0x7ffe7b9ba320872eull, 0x525a0e7fdae6c123ull, 0xf464aeb267349c8cull,
    0x45cd5928705b0979ull, 0x3a3e35e3ca9913a5ull, 0xa91dc74e4ade3b35ull, 0xfb0bed02ef6cd00dull, 0x88d93cb44ab1e1f4ull,
    0x540f11d643c5e663ull, 0x2370dd1f8c21d1bcull, 0x81157b6c16a7b60dull, 0x4d54b9e57a8ff9bfull, 0x759f12781f2a753eull,
    0xcea1a3bebf186b91ull, 0x2cf508d3ada26206ull, 0xb6101c2da3c33057ull, 0xb3f47496ae3a36a1ull, 0x626b57547b108392ull,
    0xc1d2363299e41531ull, 0x667cc1923f1ad944ull, 0x65704ffec8138825ull, 0x24f280d1c28949a6ull, 0xc2ca1cedfaf8876bull,
    0xc2164bfc9f042196ull, 0xa16e9c9368b1d623ull, 0x49fb169c8b5114fdull, 0x9f3143f8df074c46ull, 0xc6fdaf2412cc86b3ull,
    0x7eaf49d10a52098full, 0x1cf313559d292f9aull, 0xc44a30dda2f41f12ull, 0x36fae98943a71ed0ull, 0x318fb34c73f0bce6ull,
    0xa27abf3670a7e980ull, 0xb4bcc0db243c6d75ull, 0x23f8d852fdb71513ull, 0x8f035f4da67d8a08ull, 0xd89cd0e5b7e8f148ull,
    0xf6f4e6bcf7a644eeull, 0xaec59ad80f1837f2ull, 0xc3b2f6154b6694e0ull, 0x9d199062b7bbb3a8ull,
};
constexpr uint64_t kK0 = 0x0706050403020100ull;
constexpr uint64_t kK1 = 0x0f0e0d0c0b0a0908ull;

// Builds the message the vectors are defined over: byte i has the value i, so the message of
// length n is a prefix of each longer one.
std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

TEST(SipHash, OneShotMatchesReferenceVectors) {
  for (size_t n = 0; n < 64; ++n) {
    std::vector<uint8_t> message = counting(n);
    EXPECT_EQ(siphash13(kK0, kK1, message.data(), message.size()), kVectors[n]) << "length " << n;
  }
}

TEST(SipHash, ByteAtATimeMatchesReferenceVectors) {
  SipHasher13 hasher(kK0, kK1);
  for (size_t n = 0; n < 64; ++n) {
    // finish is called before the byte is added, so the hasher has taken exactly n bytes here. One
    // hasher serves all the lengths, which also requires that finish changes nothing.
    EXPECT_EQ(hasher.finish(), kVectors[n]) << "length " << n;
    uint8_t byte = static_cast<uint8_t>(n);
    hasher.write(&byte, 1);
  }
}

// Every way of cutting a message into three pieces gives the digest of one write,
// across block boundaries and with empty pieces.
TEST(SipHash, SplitWritesEqualOneWrite) {
  std::vector<uint8_t> message = counting(40);
  // Lengths on both sides of the 8-byte block, and longer ones that end within a block (23) or on
  // its edge (40).
  for (size_t total : {size_t(0), size_t(7), size_t(8), size_t(9), size_t(23), size_t(40)}) {
    uint64_t whole = siphash13(kK0, kK1, message.data(), total);
    // The pieces are [0, a), [a, b) and [b, total); a piece is empty when a is 0, b equals a or b
    // equals total. For a total of 7 this makes 36 cuts.
    for (size_t a = 0; a <= total; ++a) {
      for (size_t b = a; b <= total; ++b) {
        SipHasher13 hasher(kK0, kK1);
        hasher.write(message.data(), a);
        hasher.write(message.data() + a, b - a);
        hasher.write(message.data() + b, total - b);
        ASSERT_EQ(hasher.finish(), whole) << "total " << total << " cut at " << a << ", " << b;
      }
    }
  }
}

TEST(SipHash, FinishLeavesTheStateUsable) {
  std::vector<uint8_t> message = counting(20);
  SipHasher13 hasher(kK0, kK1);
  // Ten bytes are one whole block and two pending ones, so finish runs with a partly filled tail,
  // which the next write must find unchanged.
  hasher.write(message.data(), 10);
  (void)hasher.finish();
  hasher.write(message.data() + 10, 10);
  EXPECT_EQ(hasher.finish(), kVectors[20]);
}

TEST(SipHash, KeysChangeTheDigest) {
  const char text[] = "kestro";
  // The size 6 leaves out the string's terminating null. Each comparison below changes one thing:
  // the first key word, the second, or the length.
  uint64_t zero = siphash13(0, 0, text, 6);
  EXPECT_NE(zero, siphash13(1, 0, text, 6));
  EXPECT_NE(zero, siphash13(0, 1, text, 6));
  EXPECT_NE(zero, siphash13(0, 0, text, 5));
}

}  // namespace
}  // namespace kestro
