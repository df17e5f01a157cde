// Stretch pass, the final pass when the scene renders smaller than the output:
// the reprojecting resolve has already tone-mapped, sRGB-encoded and
// sharpened the picture at its own size, so each output pixel only reads it
// with one bilinear tap and adds the final pass's dither of +-0.5/255. On a
// CPU rasteriser each tap over the output's pixels costs about as much as the
// rest of the pass: a Catmull-Rom filter (five taps) tripled its time.

@group(0) @binding(0) var shownTex : texture_2d<f32>;
@group(0) @binding(1) var linearSampler : sampler;

// The vertex stage is the runtime's full-screen triangle (vertexMain, giving
// FullscreenVertex), then tonemap.wgsl, prepended when the module is built.

@fragment
fn fragmentMain(in : FullscreenVertex) -> @location(0) vec4<f32> {
  let srgb = textureSampleLevel(shownTex, linearSampler, in.uv, 0.0).rgb;
  return dithered(srgb, in.position.xy);
}
