// Sharpening before the stretch: when the scene renders smaller than the
// output, the final pass stretches the resolved picture with bilinear
// filtering, which blurs it on top of the coarse sampling. Each texel is pushed
// away from the mean of its four neighbours first (a fixed unsharp mask of the
// resolved picture at its own size), so that the stretched picture keeps more
// of the sculpture's edges and pigment detail.

@group(0) @binding(0) var resolvedTex : texture_2d<f32>;

// The vertex stage is the runtime's full-screen triangle (vertexMain, giving
// FullscreenVertex), prepended when the module is built.

const amount : f32 = 0.45;

@fragment
fn fragmentMain(in : FullscreenVertex) -> @location(0) vec4<f32> {
  let maxCoord = vec2<i32>(textureDimensions(resolvedTex)) - vec2<i32>(1, 1);
  let coord = clamp(vec2<i32>(floor(in.position.xy)), vec2<i32>(0, 0), maxCoord);
  let centre = textureLoad(resolvedTex, coord, 0);
  let around = (textureLoad(resolvedTex, clamp(coord + vec2<i32>(1, 0), vec2<i32>(0, 0), maxCoord), 0).rgb
                + textureLoad(resolvedTex, clamp(coord - vec2<i32>(1, 0), vec2<i32>(0, 0), maxCoord), 0).rgb
                + textureLoad(resolvedTex, clamp(coord + vec2<i32>(0, 1), vec2<i32>(0, 0), maxCoord), 0).rgb
                + textureLoad(resolvedTex, clamp(coord - vec2<i32>(0, 1), vec2<i32>(0, 0), maxCoord), 0).rgb) * 0.25;
  return vec4<f32>(max(centre.rgb + amount * (centre.rgb - around), vec3<f32>(0.0)), 1.0);
}
