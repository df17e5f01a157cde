// Pictures and files for tests: flat pictures, JPEG files of a picture, and
// bytes from text.
#pragma once

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/src/images/decode.h"

namespace kestro::testing {

inline Picture flat(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
  Picture p{width, height, {}};
  for (uint32_t i = 0; i < width * height; ++i) p.rgba.insert(p.rgba.end(), rgba.begin(), rgba.end());
  return p;
}

// At quality 100 without chroma subsampling.
inline std::vector<uint8_t> encode_jpeg(const Picture& picture) {
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int failed = tjCompress2(handle, picture.rgba.data(), static_cast<int>(picture.width), 0,
                           static_cast<int>(picture.height), TJPF_RGBA, &jpeg, &size, TJSAMP_444, 100, 0);
  EXPECT_EQ(failed, 0) << tjGetErrorStr2(handle);
  std::vector<uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

inline std::vector<uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace kestro::testing
