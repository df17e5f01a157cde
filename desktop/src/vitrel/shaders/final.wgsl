// Final pass: tone-maps the resolved HDR picture with the Khronos PBR Neutral
// operator, encodes it to sRGB and adds a fixed per-pixel dither of +-0.5/255
// against banding. The output target is untagged, so the encoding is done here.

@group(0) @binding(0) var resolvedTex : texture_2d<f32>;
@group(0) @binding(1) var linearSampler : sampler;

// The vertex stage is the runtime's full-screen triangle (vertexMain, giving
// FullscreenVertex), prepended when the module is built.

fn pbrNeutralToneMapping(colorIn : vec3<f32>) -> vec3<f32> {
  const startCompression : f32 = 0.8 - 0.04;
  const desaturation : f32 = 0.15;

  let x = min(colorIn.r, min(colorIn.g, colorIn.b));
  var offset = 0.04;
  if (x < 0.08) {
    offset = x - 6.25 * x * x;
  }
  var color = colorIn - offset;

  let peak = max(color.r, max(color.g, color.b));
  if (peak < startCompression) {
    return max(color, vec3<f32>(0.0));
  }

  let d = 1.0 - startCompression;
  let newPeak = 1.0 - d * d / (peak + d - startCompression);
  color = color * newPeak / peak;

  let g = 1.0 - 1.0 / (desaturation * (peak - newPeak) + 1.0);
  return mix(color, vec3<f32>(newPeak, newPeak, newPeak), g);
}

fn linearToSrgbChannel(c : f32) -> f32 {
  if (c <= 0.0031308) {
    return c * 12.92;
  }
  return 1.055 * pow(max(c, 0.0), 1.0 / 2.4) - 0.055;
}

fn linearToSrgb(c : vec3<f32>) -> vec3<f32> {
  return vec3<f32>(linearToSrgbChannel(c.r), linearToSrgbChannel(c.g), linearToSrgbChannel(c.b));
}

@fragment
fn fragmentMain(in : FullscreenVertex) -> @location(0) vec4<f32> {
  let hdr = textureSampleLevel(resolvedTex, linearSampler, in.uv, 0.0).rgb;
  let mapped = pbrNeutralToneMapping(max(hdr, vec3<f32>(0.0)));
  let srgb = linearToSrgb(mapped);
  let noise = fract(sin(dot(in.position.xy, vec2<f32>(12.9898, 78.233))) * 43758.5453) - 0.5;
  return vec4<f32>(clamp(srgb + noise / 255.0, vec3<f32>(0.0), vec3<f32>(1.0)), 1.0);
}
