// Temporal resolve: blends this frame's jittered scene sample into the running
// history. The history is not reprojected; instead it is clamped, in YCoCg, to
// the current frame's local colour distribution (mean +- clampScale standard
// deviations of the 3x3 neighbourhood), so motion does not leave ghosts.

struct TemporalUniforms {
  params : vec4<f32>,  // x: weight of the current frame (1 = reset), y: clampScale, z: width, w: height
}

@group(0) @binding(0) var<uniform> temporal : TemporalUniforms;
@group(0) @binding(1) var currentTex : texture_2d<f32>;
@group(0) @binding(2) var historyTex : texture_2d<f32>;
@group(0) @binding(3) var linearSampler : sampler;

// Prepended when the module is built: the runtime's full-screen triangle
// (vertexMain, giving FullscreenVertex), then common.wgsl (FrameUniforms and
// the YCoCg conversions).

@fragment
fn fragmentMain(in : FullscreenVertex) -> @location(0) vec4<f32> {
  let params = temporal.params;
  let size = vec2<i32>(i32(params.z), i32(params.w));
  let maxCoord = size - vec2<i32>(1, 1);
  let coord = clamp(vec2<i32>(floor(in.position.xy)), vec2<i32>(0, 0), maxCoord);
  let current = textureLoad(currentTex, coord, 0).rgb;
  if (params.x >= 0.999) {
    return vec4<f32>(current, 1.0);
  }

  let history = textureSampleLevel(historyTex, linearSampler, in.uv, 0.0).rgb;

  var m1 = vec3<f32>(0.0);
  var m2 = vec3<f32>(0.0);
  for (var dy = -1; dy <= 1; dy++) {
    for (var dx = -1; dx <= 1; dx++) {
      let c = clamp(coord + vec2<i32>(dx, dy), vec2<i32>(0, 0), maxCoord);
      let s = rgbToYCoCg(textureLoad(currentTex, c, 0).rgb);
      m1 += s;
      m2 += s * s;
    }
  }
  let mean = m1 / 9.0;
  let sigma = sqrt(max(m2 / 9.0 - mean * mean, vec3<f32>(0.0)));
  let gamma = params.y;
  let clampedHistory = yCoCgToRgb(clamp(rgbToYCoCg(history), mean - sigma * gamma, mean + sigma * gamma));
  let resolved = mix(clampedHistory, current, params.x);
  return vec4<f32>(resolved, 1.0);
}
