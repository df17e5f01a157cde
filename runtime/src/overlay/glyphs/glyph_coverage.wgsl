// Glyph coverage from the band and curve buffers (`bands`, `curves`, declared
// by the overlay shader this source is appended to).
//   render: the fragment's em-space position; ems_per_pixel: fwidth of it;
//   transform: the glyph's band transform; location: its band block;
//   last: (last vertical band, last horizontal band).

// Which roots of a curve cross the ray, from the signs of its three
// coordinates across it (-0.0 counts as negative): bit 0 the first root,
// bit 8 the second.
fn root_code(a: f32, b: f32, c: f32) -> u32 {
  let shift = (bitcast<u32>(a) >> 31u) + 2u * (bitcast<u32>(b) >> 31u) + 4u * (bitcast<u32>(c) >> 31u);
  return (0x2E74u >> shift) & 0x0101u;
}

// The x of the curve where it crosses y = 0, for both roots (points relative
// to the pixel, em units).
fn solve_horizontal(p0: vec2f, p1: vec2f, p2: vec2f) -> vec2f {
  let a = p0 - 2.0 * p1 + p2;
  let b = p0 - p1;
  var t1: f32;
  var t2: f32;
  if (abs(a.y) < 1.0 / 65536.0) {
    t1 = p0.y * 0.5 / b.y;
    t2 = t1;
  } else {
    let r = sqrt(max(b.y * b.y - a.y * p0.y, 0.0));
    t1 = (b.y - r) / a.y;
    t2 = (b.y + r) / a.y;
  }
  return vec2f((a.x * t1 - 2.0 * b.x) * t1 + p0.x, (a.x * t2 - 2.0 * b.x) * t2 + p0.x);
}

// The y of the curve where it crosses x = 0, for both roots.
fn solve_vertical(p0: vec2f, p1: vec2f, p2: vec2f) -> vec2f {
  let a = p0 - 2.0 * p1 + p2;
  let b = p0 - p1;
  var t1: f32;
  var t2: f32;
  if (abs(a.x) < 1.0 / 65536.0) {
    t1 = p0.x * 0.5 / b.x;
    t2 = t1;
  } else {
    let r = sqrt(max(b.x * b.x - a.x * p0.x, 0.0));
    t1 = (b.x - r) / a.x;
    t2 = (b.x + r) / a.x;
  }
  return vec2f((a.y * t1 - 2.0 * b.y) * t1 + p0.y, (a.y * t2 - 2.0 * b.y) * t2 + p0.y);
}

fn glyph_coverage(render: vec2f, ems_per_pixel: vec2f, transform: vec4f, location: u32, last: vec2u) -> f32 {
  let ppem = 1.0 / ems_per_pixel;
  let band = vec2u(clamp(vec2i(render * transform.xy + transform.zw), vec2i(0), vec2i(last)));

  // Horizontal ray (towards +x) through the pixel's horizontal band.
  var cov_h = 0.0;
  var w_h = 0.0;
  let header_h = location + band.y * 2u;
  let count_h = bands[header_h];
  let start_h = location + bands[header_h + 1u];
  for (var i = 0u; i < count_h; i++) {
    let t = bands[start_h + i];
    let p0 = curves[t].xy - render;
    let p1 = curves[t].zw - render;
    let p2 = curves[t + 1u].xy - render;
    if (max(max(p0.x, p1.x), p2.x) * ppem.x < -0.5) {
      break;
    }
    let code = root_code(p0.y, p1.y, p2.y);
    if (code != 0u) {
      let r = solve_horizontal(p0, p1, p2) * ppem.x;
      if ((code & 1u) != 0u) {
        cov_h += saturate(r.x + 0.5);
        w_h = max(w_h, saturate(1.0 - abs(r.x) * 2.0));
      }
      if (code > 1u) {
        cov_h -= saturate(r.y + 0.5);
        w_h = max(w_h, saturate(1.0 - abs(r.y) * 2.0));
      }
    }
  }

  // Vertical ray (towards +y) through the pixel's vertical band.
  var cov_v = 0.0;
  var w_v = 0.0;
  let header_v = location + (last.y + 1u + band.x) * 2u;
  let count_v = bands[header_v];
  let start_v = location + bands[header_v + 1u];
  for (var i = 0u; i < count_v; i++) {
    let t = bands[start_v + i];
    let p0 = curves[t].xy - render;
    let p1 = curves[t].zw - render;
    let p2 = curves[t + 1u].xy - render;
    if (max(max(p0.y, p1.y), p2.y) * ppem.y < -0.5) {
      break;
    }
    let code = root_code(p0.x, p1.x, p2.x);
    if (code != 0u) {
      let r = solve_vertical(p0, p1, p2) * ppem.y;
      if ((code & 1u) != 0u) {
        cov_v -= saturate(r.x + 0.5);
        w_v = max(w_v, saturate(1.0 - abs(r.x) * 2.0));
      }
      if (code > 1u) {
        cov_v += saturate(r.y + 0.5);
        w_v = max(w_v, saturate(1.0 - abs(r.y) * 2.0));
      }
    }
  }

  let blended = abs(cov_h * w_h + cov_v * w_v) / max(w_h + w_v, 1.0 / 65536.0);
  return saturate(max(blended, min(abs(cov_h), abs(cov_v))));
}
