// Stretch pass, the final pass when the scene renders smaller than the output:
// the reprojecting resolve has already tone-mapped and sRGB-encoded the
// picture at its own size, so each output pixel only reads it through a
// Catmull-Rom filter (five bilinear taps), which stretches it without the
// bilinear blur, and adds the final pass's dither of +-0.5/255.

@group(0) @binding(0) var shownTex : texture_2d<f32>;
@group(0) @binding(1) var linearSampler : sampler;

// The vertex stage is the runtime's full-screen triangle (vertexMain, giving
// FullscreenVertex), prepended when the module is built.

@fragment
fn fragmentMain(in : FullscreenVertex) -> @location(0) vec4<f32> {
  let size = vec2<f32>(textureDimensions(shownTex));
  let position = in.uv * size;
  let centre = floor(position - 0.5) + 0.5;
  let f = position - centre;
  let w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  let w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  let w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  let w3 = f * f * (-0.5 + 0.5 * f);
  let w12 = w1 + w2;
  let at0 = (centre - 1.0) / size;
  let at3 = (centre + 2.0) / size;
  let at12 = (centre + w2 / w12) / size;
  var sum = textureSampleLevel(shownTex, linearSampler, vec2<f32>(at12.x, at0.y), 0.0).rgb * (w12.x * w0.y);
  sum += textureSampleLevel(shownTex, linearSampler, vec2<f32>(at0.x, at12.y), 0.0).rgb * (w0.x * w12.y);
  sum += textureSampleLevel(shownTex, linearSampler, at12, 0.0).rgb * (w12.x * w12.y);
  sum += textureSampleLevel(shownTex, linearSampler, vec2<f32>(at3.x, at12.y), 0.0).rgb * (w3.x * w12.y);
  sum += textureSampleLevel(shownTex, linearSampler, vec2<f32>(at12.x, at3.y), 0.0).rgb * (w12.x * w3.y);
  let total = w12.x * w0.y + w0.x * w12.y + w12.x * w12.y + w3.x * w12.y + w12.x * w3.y;
  let srgb = sum / total;
  let noise = fract(sin(dot(in.position.xy, vec2<f32>(12.9898, 78.233))) * 43758.5453) - 0.5;
  return vec4<f32>(clamp(srgb + noise / 255.0, vec3<f32>(0.0), vec3<f32>(1.0)), 1.0);
}
