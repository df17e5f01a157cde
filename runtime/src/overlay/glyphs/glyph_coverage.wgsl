// Glyph coverage from the band and curve buffers (`bands`, `curves`, declared
// by the overlay shader this source is appended to).
//   render: the fragment's em-space position; ems_per_pixel: fwidth of it;
//   transform: the glyph's band transform; location: its band block;
//   last: (last vertical band, last horizontal band).
fn glyph_coverage(render: vec2f, ems_per_pixel: vec2f, transform: vec4f, location: u32, last: vec2u) -> f32 {
  return 1.0;
}
