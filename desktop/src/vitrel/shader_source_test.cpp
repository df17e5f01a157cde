// The scene shader's shape where it decides the first frame's wait: every
// function is inlined into the entry point, and a software rasteriser compiles
// the whole of it at its first draw, so each call site of the sculpture's
// trace is another copy of the costliest code to compile: with four copies
// a cold first frame took about twice as long as with two, and one is
// quicker still.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

extern const unsigned char embedded_scene_wgsl[];
extern const std::size_t embedded_scene_wgsl_size;

namespace vitrel {
namespace {

// The source without its `//` comments.
std::string code_of(std::string_view source) {
  std::string code;
  size_t at = 0;
  while (at < source.size()) {
    const size_t comment = source.find("//", at);
    const size_t end = comment == std::string_view::npos ? source.size() : comment;
    code.append(source.substr(at, end - at));
    if (comment == std::string_view::npos) break;
    const size_t line_end = source.find('\n', comment);
    if (line_end == std::string_view::npos) break;
    at = line_end;
  }
  return code;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Calls of `name` in `code`: the name followed by "(", not part of a longer
// name, and not its definition.
int call_sites(const std::string& code, std::string_view name) {
  int calls = 0;
  const std::string call = std::string(name) + "(";
  for (size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) {
    if (at > 0 && is_name_char(code[at - 1])) continue;
    if (at >= 3 && code.compare(at - 3, 3, "fn ") == 0) continue;
    ++calls;
  }
  return calls;
}

TEST(SceneShaderSource, TheSculpturesTraceStandsOnce) {
  const std::string code =
      code_of(std::string_view(reinterpret_cast<const char*>(embedded_scene_wgsl), embedded_scene_wgsl_size));
  struct Case {
    std::string_view name;
    int calls;
  };
  // The sculpture is traced at one place, for the camera's ray or for each
  // of the floor's glossy samples; its volume is marched through the jacket
  // and core, after a total internal reflection and out of the far side.
  for (const Case& c : {Case{"traceVitrel", 1}, Case{"marchInterior", 3}, Case{"shadeFloor", 1}}) {
    EXPECT_EQ(call_sites(code, c.name), c.calls) << c.name;
  }
}

TEST(SceneShaderSource, CallSitesSkipCommentsDefinitionsAndLongerNames) {
  const std::string code = code_of(
      "fn f(x : f32) -> f32 { return x; }\n"
      "// f(1.0) in a comment\n"
      "let a = f(1.0) + ff(2.0) + f (3.0);  // f(4.0)\n"
      "let b = f(f(5.0));\n");
  EXPECT_EQ(call_sites(code, "f"), 3);
  EXPECT_EQ(call_sites(code, "ff"), 1);
}

}  // namespace
}  // namespace vitrel
