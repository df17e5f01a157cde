// The tone map, the sRGB encoding and the output's dither, prepended to the
// final pass, to the reprojecting resolve (which writes the tone-mapped
// picture beside its history when the scene renders below the output's size)
// and to the stretch pass that shows that picture.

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

// An HDR colour as shown: negatives cut, tone-mapped, sRGB-encoded.
fn displayed(hdr : vec3<f32>) -> vec3<f32> {
  return linearToSrgb(pbrNeutralToneMapping(max(hdr, vec3<f32>(0.0))));
}

// An sRGB colour with the output's fixed per-pixel dither of +-0.5/255
// against banding, at the output pixel `position`.
fn dithered(srgb : vec3<f32>, position : vec2<f32>) -> vec4<f32> {
  let noise = fract(sin(dot(position, vec2<f32>(12.9898, 78.233))) * 43758.5453) - 0.5;
  return vec4<f32>(clamp(srgb + noise / 255.0, vec3<f32>(0.0), vec3<f32>(1.0)), 1.0);
}
