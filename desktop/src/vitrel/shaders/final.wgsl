// Final pass: tone-maps the resolved HDR picture with the Khronos PBR Neutral
// operator, encodes it to sRGB and adds a fixed per-pixel dither of +-0.5/255
// against banding. The output target is untagged, so the encoding is done here.

@group(0) @binding(0) var resolvedTex : texture_2d<f32>;
@group(0) @binding(1) var linearSampler : sampler;

// The vertex stage is the runtime's full-screen triangle (vertexMain, giving
// FullscreenVertex), then tonemap.wgsl, prepended when the module is built.

@fragment
fn fragmentMain(in : FullscreenVertex) -> @location(0) vec4<f32> {
  let hdr = textureSampleLevel(resolvedTex, linearSampler, in.uv, 0.0).rgb;
  return dithered(displayed(hdr), in.position.xy);
}
