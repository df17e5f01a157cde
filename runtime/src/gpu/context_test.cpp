/*
 * Checks helpers that need no device: which surface format is chosen from an offered list, which
 * formats count as sRGB, how backends and formats are named in text, and how multi-line messages
 * fold into one line. The choice and the folding run through tables of inputs and expected
 * results, while the others are spot checks.
 */
#include "runtime/src/gpu/context.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestro {
namespace {

TEST(SurfaceFormat, Choice) {
  using F = WGPUTextureFormat;
  struct Case {
    std::vector<F> offered;
    bool untagged;
    F expected;
  };
  // The first two rows offer the same list and differ only in the flag, so the flag alone decides
  // between the plain and the sRGB variant. A list of sRGB formats with the flag set still yields
  // its first entry, and an empty list yields Undefined.
  const Case cases[] = {
      {{WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm}, true, WGPUTextureFormat_BGRA8Unorm},
      {{WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm}, false, WGPUTextureFormat_BGRA8UnormSrgb},
      {{WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_RGBA8Unorm}, true, WGPUTextureFormat_RGBA8Unorm},
      {{WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_BGRA8UnormSrgb}, true, WGPUTextureFormat_RGBA8UnormSrgb},
      {{WGPUTextureFormat_RGBA16Float, WGPUTextureFormat_RGB10A2Unorm}, true, WGPUTextureFormat_RGBA16Float},
      {{WGPUTextureFormat_RGB10A2Unorm, WGPUTextureFormat_RGBA8UnormSrgb}, false, WGPUTextureFormat_RGBA8UnormSrgb},
      {{WGPUTextureFormat_RGB10A2Unorm}, false, WGPUTextureFormat_RGB10A2Unorm},
      {{}, true, WGPUTextureFormat_Undefined},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_surface_format(c.offered, c.untagged), c.expected);
}

TEST(SurfaceFormat, SrgbTagging) {
  EXPECT_TRUE(is_srgb_format(WGPUTextureFormat_BGRA8UnormSrgb));
  EXPECT_TRUE(is_srgb_format(WGPUTextureFormat_BC7RGBAUnormSrgb));
  EXPECT_TRUE(is_srgb_format(WGPUTextureFormat_ASTC12x12UnormSrgb));
  EXPECT_FALSE(is_srgb_format(WGPUTextureFormat_ASTC12x12Unorm));
  EXPECT_FALSE(is_srgb_format(WGPUTextureFormat_BGRA8Unorm));
  EXPECT_FALSE(is_srgb_format(WGPUTextureFormat_RGBA16Float));
}

TEST(Names, BackendsAndFormats) {
  EXPECT_STREQ(backend_name(WGPUBackendType_Vulkan), "Vulkan");
  EXPECT_STREQ(backend_name(WGPUBackendType_D3D12), "Dx12");
  EXPECT_STREQ(backend_name(WGPUBackendType_OpenGLES), "Gl");
  EXPECT_STREQ(backend_name(WGPUBackendType_Null), "Noop");
  EXPECT_EQ(format_name(WGPUTextureFormat_BGRA8Unorm), "Bgra8Unorm");
  EXPECT_EQ(format_name(WGPUTextureFormat_RGBA8UnormSrgb), "Rgba8UnormSrgb");
}

TEST(Messages, OneLine) {
  // A run of line breaks and the blanks after it become one space, while a break at the end
  // vanishes without leaving one.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"Device was destroyed.\n", "Device was destroyed."},
      {"Bad size.\n - While validating [X].\n - While calling [Y].\n",
       "Bad size. - While validating [X]. - While calling [Y]."},
      {"a\r\n\n   b", "a b"},
      {"", ""},
  };
  for (const auto& [message, line] : cases) EXPECT_EQ(one_line(message), line);
}

}  // namespace
}  // namespace kestro
