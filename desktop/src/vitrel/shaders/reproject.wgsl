// Reprojecting resolve, used when the scene renders at a share of the output's
// size below 1 (the final pass then stretches the picture over the output).
// The full-size resolve blends each jittered sample into the pixel it falls in
// and reads the history at the same place while the sculpture turns: at full
// size that blur is below a pixel, but at a quarter of the size it smears the
// sculpture's edges and pigment over output pixels. Here instead:
//
// - A sample counts with a weight that falls with its distance from the
//   pixel's centre, so the history converges on the picture at the centres
//   rather than on its average over the whole pixel.
// - The history is reprojected: the scene writes the distance to each sample's
//   first hit into its alpha (positive on the sculpture, negative on the
//   studio). A point of the studio stays where it is; a point of the sculpture
//   turns with it about the vertical axis through its centre, by the yaw step
//   since the last frame, which the CPU knows exactly. The point is then seen
//   through the last frame's camera, and the history read there through a
//   Catmull-Rom filter, which keeps it sharp under repeated resampling.
// - The history keeps the sum of the weights it holds (capped) in its alpha
//   and is clamped, in YCoCg, to the local colour spread of this frame's
//   samples, as the full-size resolve does.
// - Beside the history it writes the resolved picture tone-mapped and
//   sRGB-encoded at its own size, which the stretch pass spreads over the
//   output with one bilinear tap: the tone map runs over the scene's pixels,
//   not the output's. To make up for the bilinear blur, that picture is
//   sharpened by the last frame's local detail where the history was read
//   (the Catmull-Rom value less a blur of its five taps): the history's
//   neighbours stand in for this frame's, which the pass cannot see, and
//   being accumulated they don't flicker with the jitter.

struct ReprojectUniforms {
  prevCameraPos : vec4<f32>,      // the last frame's camera position, cos(yaw step back to it)
  prevCameraRight : vec4<f32>,    // its right vector, sin(yaw step back)
  prevCameraUp : vec4<f32>,       // its up vector, 1 when there is a history (0 = reset)
  prevCameraForward : vec4<f32>,  // its forward vector, unused
  params : vec4<f32>,             // x: weight cap, y: clampScale, z: sharpening, w: unused
}

@group(0) @binding(0) var<uniform> frame : FrameUniforms;
@group(0) @binding(1) var<uniform> reproject : ReprojectUniforms;
@group(0) @binding(2) var currentTex : texture_2d<f32>;
@group(0) @binding(3) var historyTex : texture_2d<f32>;
@group(0) @binding(4) var linearSampler : sampler;

// Prepended when the module is built: the runtime's full-screen triangle
// (vertexMain, giving FullscreenVertex), common.wgsl (FrameUniforms and the
// YCoCg conversions) and tonemap.wgsl.

struct ResolveOutput {
  @location(0) history : vec4<f32>,
  @location(1) shown : vec4<f32>,
}

// The history read at a point: through a Catmull-Rom filter, and its local
// detail there (that value less a blur of the five taps).
struct HistorySample {
  value : vec4<f32>,
  detail : vec3<f32>,
}

// The history at `uv` through a Catmull-Rom filter from five bilinear taps.
fn sampleHistory(uv : vec2<f32>, size : vec2<f32>) -> HistorySample {
  let position = uv * size;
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
  let t0 = textureSampleLevel(historyTex, linearSampler, vec2<f32>(at12.x, at0.y), 0.0);
  let t1 = textureSampleLevel(historyTex, linearSampler, vec2<f32>(at0.x, at12.y), 0.0);
  let t2 = textureSampleLevel(historyTex, linearSampler, at12, 0.0);
  let t3 = textureSampleLevel(historyTex, linearSampler, vec2<f32>(at3.x, at12.y), 0.0);
  let t4 = textureSampleLevel(historyTex, linearSampler, vec2<f32>(at12.x, at3.y), 0.0);
  let sum = t0 * (w12.x * w0.y) + t1 * (w0.x * w12.y) + t2 * (w12.x * w12.y) + t3 * (w3.x * w12.y)
            + t4 * (w12.x * w3.y);
  let total = w12.x * w0.y + w0.x * w12.y + w12.x * w12.y + w3.x * w12.y + w12.x * w3.y;
  let value = max(sum / total, vec4<f32>(0.0));
  let blur = (t0.rgb + t1.rgb + t3.rgb + t4.rgb + 4.0 * t2.rgb) / 8.0;
  return HistorySample(value, value.rgb - blur);
}

// Where the point shown at `uv` with first-hit distance `hit` was in the last
// frame's view.
fn previousUv(uv : vec2<f32>, hit : f32) -> vec2<f32> {
  let tanHalfFov = frame.cameraPos.w;
  let aspect = frame.resolution.z;
  let ndc = vec2<f32>(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
  let ray = normalize(frame.cameraForward.xyz + frame.cameraRight.xyz * (ndc.x * aspect * tanHalfFov)
                      + frame.cameraUp.xyz * (ndc.y * tanHalfFov));
  var p = frame.cameraPos.xyz + ray * abs(hit);
  if (hit > 0.0) {
    // What shows through the acrylic is mostly pigment inside it, which moves
    // less than the surface: the point followed lies halfway from the surface
    // to where the ray passes nearest the sculpture's centre.
    let nearestToCentre = dot(frame.objectCenter.xyz - frame.cameraPos.xyz, ray);
    p = frame.cameraPos.xyz + ray * mix(hit, max(hit, nearestToCentre), 0.5);
    let c = reproject.prevCameraPos.w;
    let s = reproject.prevCameraRight.w;
    let rel = p - frame.objectCenter.xyz;
    p = frame.objectCenter.xyz + vec3<f32>(rel.x * c - rel.z * s, rel.y, rel.x * s + rel.z * c);
  }
  let d = p - reproject.prevCameraPos.xyz;
  let z = dot(d, reproject.prevCameraForward.xyz);
  let prevNdc = vec2<f32>(dot(d, reproject.prevCameraRight.xyz) / (z * aspect * tanHalfFov),
                          dot(d, reproject.prevCameraUp.xyz) / (z * tanHalfFov));
  return vec2<f32>(prevNdc.x * 0.5 + 0.5, 0.5 - prevNdc.y * 0.5);
}

@fragment
fn fragmentMain(in : FullscreenVertex) -> ResolveOutput {
  let params = reproject.params;
  let size = frame.resolution.xy;
  let maxCoord = vec2<i32>(size) - vec2<i32>(1, 1);
  let coord = clamp(vec2<i32>(floor(in.position.xy)), vec2<i32>(0, 0), maxCoord);
  // Sample i lies at i + 0.5 + jitter; the pixel's centre at coord + 0.5.
  let jitter = vec2<f32>(frame.cameraRight.w, frame.cameraUp.w);

  var m1 = vec3<f32>(0.0);
  var m2 = vec3<f32>(0.0);
  var sampleSum = vec3<f32>(0.0);
  var sampleWeight = 0.0;
  var spreadWeight = 0.0;
  var hit = 0.0;
  for (var dy = -1; dy <= 1; dy++) {
    for (var dx = -1; dx <= 1; dx++) {
      let c = clamp(coord + vec2<i32>(dx, dy), vec2<i32>(0, 0), maxCoord);
      let sample = textureLoad(currentTex, c, 0);
      let offset = vec2<f32>(c - coord) + jitter;
      let distance2 = dot(offset, offset);
      // The colour spread around the pixel's centre, from the nearer samples.
      let spread = exp(-2.0 * distance2);
      let y = rgbToYCoCg(sample.rgb);
      m1 += y * spread;
      m2 += y * y * spread;
      spreadWeight += spread;
      // The sample's own weight, exp(-4 d^2): the spread's weight squared.
      let w = spread * spread;
      sampleSum += sample.rgb * w;
      sampleWeight += w;
      if (dx == 0 && dy == 0) {
        hit = sample.a;
      }
    }
  }

  let cap = params.x;
  var historyWeight = 0.0;
  var history = vec3<f32>(0.0);
  var detail = vec3<f32>(0.0);
  if (reproject.prevCameraUp.w > 0.5) {
    let prevUv = previousUv(in.uv, hit);
    if (all(prevUv >= vec2<f32>(0.0)) && all(prevUv <= vec2<f32>(1.0))) {
      let read = sampleHistory(prevUv, size);
      let h = read.value;
      let mean = m1 / spreadWeight;
      let sigma = sqrt(max(m2 / spreadWeight - mean * mean, vec3<f32>(0.0)));
      let gamma = params.y;
      history = yCoCgToRgb(clamp(rgbToYCoCg(h.rgb), mean - sigma * gamma, mean + sigma * gamma));
      historyWeight = min(h.a, cap);
      detail = read.detail;
    }
  }
  let resolved = (history * historyWeight + sampleSum) / (historyWeight + sampleWeight);
  // Never taken: compiled once instead of twice, as the scene pass.
  if (size.x < 0.0) {
    discard;
  }
  var out : ResolveOutput;
  out.history = vec4<f32>(resolved, min(historyWeight + sampleWeight, cap));
  out.shown = vec4<f32>(displayed(resolved + detail * params.z), 1.0);
  return out;
}
