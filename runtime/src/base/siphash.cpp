/*
 * Computes a keyed 64-bit digest over bytes that arrive in pieces. write compresses whole 8-byte
 * blocks into four state words and holds up to seven remaining bytes in tail; finish mixes those
 * in with the length, on copies of the state.
 */
#include "runtime/src/base/siphash.h"

namespace kestro {
namespace {

// b must be from 1 to 63, as a shift by 64 is undefined.
constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

// Read byte by byte, so p needs no alignment and the result is the same on any byte order.
inline uint64_t load_le64(const uint8_t* p) {
  uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
  return m;
}

}  // namespace

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1)
    : v0(k0 ^ 0x736f6d6570736575ull),
      v1(k1 ^ 0x646f72616e646f6dull),
      v2(k0 ^ 0x6c7967656e657261ull),
      v3(k1 ^ 0x7465646279746573ull) {}

void SipHasher13::write(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  length += size;
  // Fill the pending block first.
  while (tail_size != 0 && size != 0) {
    tail |= uint64_t(*p++) << (8 * tail_size);
    --size;
    if (++tail_size == 8) {
      v3 ^= tail;
      sip_round(v0, v1, v2, v3);
      v0 ^= tail;
      tail = 0;
      tail_size = 0;
    }
  }
  for (; size >= 8; p += 8, size -= 8) {
    uint64_t m = load_le64(p);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // Bytes are left here only when tail is empty, so at most seven are added.
  for (; size != 0; --size) tail |= uint64_t(*p++) << (8 * tail_size++);
}

uint64_t SipHasher13::finish() const {
  uint64_t a = v0, b = v1, c = v2, d = v3;
  // The last block: the remaining bytes and the total length's low byte on top.
  uint64_t m = tail | (length << 56);
  // After 10 bytes, m holds the last two at the bottom and 10 in its top byte.
  d ^= m;
  sip_round(a, b, c, d);
  a ^= m;
  c ^= 0xff;
  sip_round(a, b, c, d);
  sip_round(a, b, c, d);
  sip_round(a, b, c, d);
  return a ^ b ^ c ^ d;
}

uint64_t siphash13(uint64_t k0, uint64_t k1, const void* data, size_t size) {
  SipHasher13 hasher(k0, k1);
  hasher.write(data, size);
  return hasher.finish();
}

}  // namespace kestro
