// SipHash-1-3: one compression round per 8-byte block, three finalisation
// rounds, 64-bit output, keyed by two 64-bit words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestro {

// Incremental form: bytes may be written in any number of pieces; the digest
// equals that of the concatenation.
struct SipHasher13 {
  uint64_t v0, v1, v2, v3;
  uint64_t tail = 0;       // bytes not yet compressed, little-endian
  uint32_t tail_size = 0;  // 0..7
  uint64_t length = 0;     // total bytes written

  SipHasher13(uint64_t k0, uint64_t k1);
  void write(const void* data, size_t size);
  uint64_t finish() const;
};

uint64_t siphash13(uint64_t k0, uint64_t k1, const void* data, size_t size);

}  // namespace kestro
