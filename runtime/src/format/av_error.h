// FFmpeg's text for one of its error codes, for the lines that report a
// failure of its libraries (the track decoder, the video writer).
#pragma once

extern "C" {
#include <libavutil/error.h>
}

#include <string>

namespace kestro {

inline std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) != 0) return "error " + std::to_string(code);
  return text;
}

}  // namespace kestro
