#include <cmath>
#include <limits>

#include "desktop/src/vitrel/vitrel.h"

namespace vitrel {
namespace {

// The first exact match at positions 0..n-2 decides; its following entry is the
// value, whatever it looks like.
std::optional<double> scan(kestro::Args args, std::string_view name) {
  if (args.size() < 2) return std::nullopt;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return kestro::parse_real(args[i + 1]);
  return std::nullopt;
}

}  // namespace

uint64_t form_index(double value) {
  double v = std::isnan(value) ? 0.0 : std::max(value, 0.0);
  uint64_t whole = v >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(v);
  return whole & 3;
}

VitrelOptions read_vitrel_options(kestro::Args args) {
  VitrelOptions o;
  // The yaw reaches the GPU as an f32: beyond its range it would be infinite.
  if (auto yaw = scan(args, "--yaw"); yaw && std::isfinite(*yaw) && std::abs(*yaw) <= std::numeric_limits<float>::max())
    o.yaw = *yaw;
  if (auto form = scan(args, "--form"); form && std::isfinite(*form)) o.form = form_index(*form);
  if (auto palette = scan(args, "--palette"); palette && std::isfinite(*palette)) o.palette = *palette;
  return o;
}

VitrelState initial_state(const VitrelOptions& options, double viewport_width, double viewport_height) {
  VitrelState s;
  s.form_from = s.form_to = options.form;
  s.palette = s.palette_target = options.palette;
  s.yaw = s.yaw_target = options.yaw;
  s.viewport = {viewport_width, viewport_height};
  return s;
}

}  // namespace vitrel
