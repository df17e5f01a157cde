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
  let mapped = pbrNeutralToneMapping(max(hdr, vec3<f32>(0.0)));
  let srgb = linearToSrgb(mapped);
  let noise = fract(sin(dot(in.position.xy, vec2<f32>(12.9898, 78.233))) * 43758.5453) - 0.5;
  return vec4<f32>(clamp(srgb + noise / 255.0, vec3<f32>(0.0), vec3<f32>(1.0)), 1.0);
}
