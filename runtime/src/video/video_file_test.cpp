/*
 * Checks the making of video files, from choices that touch no file (container, quality, threads,
 * encoder names, even sides) to whole files encoded through FFmpeg. Most tests walk a table of
 * cases. Those that write work in a temporary directory, where fill feeds a small synthetic clip
 * to an opened video and names lists what is left, so a stray temporary file shows up. A video
 * goes through open, pictures and sound, finish and commit, and one dropped before the commit must
 * leave the directory as it was.
 */
#include "runtime/src/video/video_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "runtime/src/base/test_files.h"

namespace kestro {
namespace {

TEST(VideoFile, ContainerComesFromTheExtension) {
  struct Case {
    const char* path;
    std::optional<VideoContainer> container;
  };
  // Only the text after the last dot of the last path component counts: "x.tar.mp4" is MP4, while
  // "x.mp4.png" and "v.mp4/x" name no container.
  const Case cases[] = {
      {"a.mp4", VideoContainer::Mp4},
      {"dir/A.MP4", VideoContainer::Mp4},
      {"x.webm", VideoContainer::Webm},
      {"/tmp/x.WebM", VideoContainer::Webm},
      {"x.tar.mp4", VideoContainer::Mp4},
      {"x.avi", std::nullopt},
      {"x.mp4.png", std::nullopt},
      {"x.", std::nullopt},
      {"x", std::nullopt},
      {".mp4", std::nullopt},  // a hidden file's name, no extension
      {"v.mp4/x", std::nullopt},
      {"-", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(video_container_for(c.path), c.container) << c.path;
}

// These stand in for ffmpeg_has_encoder, so the results don't depend on the FFmpeg installed. A
// nonzero strcmp means a different name, which counts as present.
bool only_aac_missing(const char* name) { return std::strcmp(name, "aac") != 0; }
bool only_vp9_missing(const char* name) { return std::strcmp(name, "libvpx-vp9") != 0; }
bool only_opus_missing(const char* name) { return std::strcmp(name, "libopus") != 0; }
bool nothing_missing(const char*) { return true; }

// One quality level on both encoders' scales: the default is the sharp
// look recordings have always had, and the ends reach each scale's best and
// short of its worst.
TEST(VideoFile, QualityMapsOntoEachEncodersScale) {
  struct Case {
    uint32_t quality;
    double h264;
    int vp9;
  };
  // The H.264 values fit 40 - 0.4 * quality, so 80 gives 8. The VP9 values bend at 20: above it
  // each point of quality takes off half a step (61 gives 19.5, rounded to 20), below it about
  // 0.63 (20 gives 45.3, rounded to 45). A quality over 100 counts as 100.
  const Case cases[] = {
      {kDefaultQuality, 16.0, 20},
      {100, 0.0, 0},
      {0, 40.0, 58},
      {80, 8.0, 10},
      {61, 15.6, 20},
      {59, 16.4, 21},
      {20, 32.0, 45},
      {10, 36.0, 52},
      {99, 0.4, 1},
      {1000, 0.0, 0},
  };
  for (const Case& c : cases) {
    // The doubles are compared exactly, so rearranging the formula can fail here through a
    // last-bit difference alone.
    EXPECT_EQ(h264_crf(c.quality), c.h264) << c.quality;
    EXPECT_EQ(vp9_crf(c.quality), c.vp9) << c.quality;
  }
}

// The encoders' threads: at most four, never more than the cores, and fewer
// as the frame grows, down to one.
TEST(VideoFile, LargerFramesGetFewerEncoderThreads) {
  struct Case {
    uint32_t width, height;
    unsigned cores, threads;
  };
  // The counts fit 4096000 / pixels rounded down, then limited to between one and four and to the
  // cores. 1280x800 is 1024000 pixels and gets four; one more column makes it three. Zero cores
  // still gives one thread, and an empty frame must not divide by zero.
  const Case cases[] = {
      {96, 60, 16, 4},     {1280, 800, 16, 4},  {1281, 800, 16, 3}, {1440, 900, 16, 3},
      {1600, 1280, 16, 2}, {1920, 1080, 16, 1}, {1920, 1200, 4, 1}, {7680, 4320, 64, 1},
      {320, 200, 2, 2},    {320, 200, 0, 1},    {0, 0, 8, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(encoder_threads(c.width, c.height, c.cores), c.threads)
        << c.width << "x" << c.height << " on " << c.cores;
}

TEST(VideoFile, AMissingEncoderIsNamed) {
  struct Case {
    VideoContainer container;
    bool sound;
    bool (*has)(const char*);
    const char* failure;  // null: fine
  };
  // The last case lacks every encoder and expects the picture's to be named, which pins the order
  // of the checks.
  const Case cases[] = {
      {VideoContainer::Mp4, true, nothing_missing, nullptr},
      {VideoContainer::Webm, true, nothing_missing, nullptr},
      {VideoContainer::Mp4, true, only_aac_missing, "this system's FFmpeg has no aac encoder (AAC sound for .mp4)"},
      {VideoContainer::Mp4, false, only_aac_missing, nullptr},  // a silent video needs no sound encoder
      {VideoContainer::Webm, false, only_vp9_missing,
       "this system's FFmpeg has no libvpx-vp9 encoder (VP9 video for .webm)"},
      {VideoContainer::Webm, true, only_opus_missing,
       "this system's FFmpeg has no libopus encoder (Opus sound for .webm)"},
      {VideoContainer::Mp4, true, [](const char*) { return false; },
       "this system's FFmpeg has no libx264 encoder (H.264 video for .mp4)"},
  };
  for (const Case& c : cases) {
    Status checked = check_video_encoders(c.container, c.sound, c.has);
    if (c.failure) {
      // An assertion that fails leaves the test at once, so error() is read only from a failed
      // status.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.failure);
    } else {
      EXPECT_TRUE(checked) << checked.error();
    }
  }
}

TEST(VideoFile, SidesRoundDownToEven) {
  EXPECT_EQ(even_side(0), 0u);
  // A side of one pixel has no even size left but zero.
  EXPECT_EQ(even_side(1), 0u);
  EXPECT_EQ(even_side(2), 2u);
  EXPECT_EQ(even_side(97), 96u);
  EXPECT_EQ(even_side(1800), 1800u);
}

std::vector<std::string> names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  // Taking the file name straight into a string relies on paths being stored as plain char
  // strings, as on POSIX.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename());
  // Directory iteration has no set order; sorting lets the callers compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

// Five frames of a moving gradient, 34x20, and a second of sound.
Status fill(VideoFile& v) {
  const uint32_t w = 34, h = 20;
  std::vector<uint8_t> rgba(w * h * 4);
  for (uint64_t i = 0; i < 5; ++i) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = &rgba[(y * w + x) * 4];
        // Red wraps past 255: the last column of the last frame is 33 * 7 + 4 * 20 = 311, stored
        // as 55. Green (at most 228) and blue (at least 101) stay in range.
        p[0] = static_cast<uint8_t>(x * 7 + i * 20);
        p[1] = static_cast<uint8_t>(y * 12);
        p[2] = static_cast<uint8_t>(200 - x * 3);
        p[3] = 255;
      }
    if (auto added = add_video_picture(v, i, rgba, w * 4); !added) return added;
  }
  // Two interleaved channels of 48000 samples make one second only for a video opened at a sound
  // rate of 48000.
  std::vector<float> sound(2 * 48000, 0.25f);
  return add_video_sound(v, sound);
}

TEST(VideoFile, OnlyACommittedVideoReplacesTheTarget) {
  testing::TempDir temp;
  const std::filesystem::path& dir = temp.path;
  const std::string target = dir / "v.mp4";
  { std::ofstream(target) << "earlier"; }
  // The .mp4 pass has an earlier file at its target, the .webm pass has none; neither may change
  // the directory.
  for (const char* ext : {".mp4", ".webm"}) {
    SCOPED_TRACE(ext);
    const std::string path = (dir / "v").string() + ext;
    {
      // The block ends the video's life before the directory is listed, since the temporary file
      // is removed by the destructor.
      auto opened = open_video(path, {.width = 34, .height = 20, .fps = 10, .sound_rate = 48000});
      ASSERT_TRUE(opened) << opened.error();
      ASSERT_TRUE(fill(*opened.value()));
      ASSERT_TRUE(finish_video(*opened.value()));
      // Dropped before the rename: the temporary file goes, the target stays.
    }
    EXPECT_EQ(names(dir), std::vector<std::string>{"v.mp4"});
    EXPECT_EQ(testing::read_file(target), "earlier");
  }
  // This video has no sound stream, yet fill still hands it sound, so add_video_sound has to
  // succeed without one.
  auto opened = open_video(target, {.width = 34, .height = 20, .fps = 10});
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(fill(*opened.value()));
  ASSERT_TRUE(finish_video(*opened.value()));
  ASSERT_TRUE(commit_video(*opened.value()));
  // Destroying a committed video must not remove the file it has just put in place, which the
  // listing after it confirms.
  opened.value().reset();
  EXPECT_EQ(names(dir), std::vector<std::string>{"v.mp4"});
  const std::string written = testing::read_file(target);
  ASSERT_GT(written.size(), 16u);
  // An MP4 file opens with a box whose first four bytes are its size and the next four its type,
  // "ftyp". The size check before it keeps substr within the string.
  EXPECT_EQ(written.substr(4, 4), "ftyp");
}

TEST(VideoFile, PathsThatTakeNoVideoAreRefusedWithTheReason) {
  testing::TempDir temp;
  const std::filesystem::path& dir = temp.path;
  std::filesystem::create_directories(dir / "folder.mp4");
  { std::ofstream(dir / "file") << "a file"; }
  struct Case {
    std::string path;
    std::string failure_end;
  };
  // Each case fails for its own reason: the extension, a directory standing at the target, and a
  // plain file used as a parent directory.
  const Case cases[] = {
      {(dir / "v.avi").string(), ": not a video file name (.mp4 or .webm)"},
      {(dir / "folder.mp4").string(), ": Is a directory"},
      {(dir / "file" / "v.mp4").string(), ": Not a directory"},
  };
  for (const Case& c : cases) {
    auto opened = open_video(c.path, {.width = 34, .height = 20, .fps = 10});
    ASSERT_FALSE(opened) << c.path;
    // Only the end of the message is compared, so what precedes the reason is left open.
    EXPECT_TRUE(opened.error().ends_with(c.failure_end)) << opened.error();
  }
  // A refused open must leave no temporary file behind.
  EXPECT_EQ(names(dir), (std::vector<std::string>{"file", "folder.mp4"}));
}

}  // namespace
}  // namespace kestro
