// Scene pass: ray-marches the acrylic sculpture in its studio into the HDR target.
//
// Everything that is the same for every call within one pixel (the object's
// rotation terms, the form and palette indices, the morph and cross-fade
// decisions, the palette stops, the pigment's phase and swirl terms, the
// material constants) is gathered once per invocation into `SceneParams` and
// handed down, so the distance function and the volume march do no repeated
// set-up work. The studio lights' frames are compile-time constants.

@group(0) @binding(0) var<uniform> frame : FrameUniforms;
// x: 1 when the scene renders below the output's size, 0 at the full size.
// Below it the reprojecting resolve gathers the samples of several frames,
// so the floor's glossy reflection takes two of its four samples a frame, in
// turn, and the sculpture in it a shorter march.
@group(0) @binding(1) var<uniform> sceneQuality : vec4<f32>;

fn belowFullSize() -> bool {
  return sceneQuality.x > 0.5;
}

// Always 0, but read from the frame's uniforms (fragmentMain sets it): a loop
// that starts here has a trip count the shader compiler cannot know, so it
// stays a loop instead of becoming a copy of its body per iteration. Every
// function is inlined into the entry point, and on a software rasteriser the
// whole shader is compiled at its first draw, in a time that grows faster
// than its size: the program's first frame waits for it.
var<private> loopStart : i32;

// Prepended when the module is built: the runtime's full-screen triangle
// (vertexMain, giving FullscreenVertex), then common.wgsl (FrameUniforms and
// the YCoCg conversions).

// ---------------------------------------------------------------------------
// Per-invocation parameters

struct ObjectParams {
  center : vec3<f32>,
  // worldToLocal: about y by -yaw, then about x by -pitch
  toLocalCosYaw : f32,
  toLocalSinYaw : f32,
  toLocalCosPitch : f32,
  toLocalSinPitch : f32,
  // localDirToWorld: about x by +pitch, then about y by +yaw
  toWorldCosYaw : f32,
  toWorldSinYaw : f32,
  toWorldCosPitch : f32,
  toWorldSinPitch : f32,
  formA : i32,
  formB : i32,
  morph : f32,
  morphing : bool,  // the second form's distance is needed
}

struct PaletteStops {
  c0 : vec3<f32>,
  c1 : vec3<f32>,
  c2 : vec3<f32>,
  c3 : vec3<f32>,
}

struct PigmentParams {
  phase : f32,
  swirlSin : f32,
  swirlCos : f32,
  // phase terms of the domain warp, the noise offset and the field
  warpPhase1 : vec3<f32>,  // phase * (0.65, 0.45, 0.55)
  warpPhase2 : vec3<f32>,  // phase * (0.35, 0.45, 0.25)
  noiseOffset : vec3<f32>, // phase * 0.1
  fieldPhase : f32,        // phase * 0.3
  paletteA : i32,
  paletteB : i32,
  stopsA : PaletteStops,
  stopsB : PaletteStops,
  paletteMix : f32,
  crossFade : bool,  // the second palette ramp is needed
}

struct SceneParams {
  object : ObjectParams,
  pigment : PigmentParams,
  ior : f32,
  invIor : f32,
  shellInner : f32,  // shellThickness * 0.58
  shellOuter : f32,  // shellThickness * 1.48
  density : f32,
  floorRoughness : f32,
  dispersion : f32,
  clearcoat : f32,
  frameIndex : f32,
}

// ---------------------------------------------------------------------------
// Forms

const RING_OUTER = 1.0;
const RING_INNER = 0.43;
const RING_HALF_THICK = 0.445;
const RING_BEVEL = 0.135;

fn sdRoundedBox2(p : vec2<f32>, halfSize : vec2<f32>, radius : f32) -> f32 {
  let q = abs(p) - halfSize + vec2<f32>(radius, radius);
  return length(max(q, vec2<f32>(0.0))) + min(max(q.x, q.y), 0.0) - radius;
}

fn sdRing(p : vec3<f32>) -> f32 {
  let radial = length(p.xy);
  const midRadius = (RING_OUTER + RING_INNER) / 2.0;
  const halfWidth = (RING_OUTER - RING_INNER) / 2.0;
  return sdRoundedBox2(vec2<f32>(radial - midRadius, p.z), vec2<f32>(halfWidth, RING_HALF_THICK), RING_BEVEL);
}

fn sdArch(p : vec3<f32>) -> f32 {
  const stretch = 0.24;
  let py = p.y - clamp(p.y, -stretch, stretch);
  let radial = length(vec2<f32>(p.x, py));
  const midRadius = (0.86 + 0.36) / 2.0;
  const halfWidth = (0.86 - 0.36) / 2.0;
  return sdRoundedBox2(vec2<f32>(radial - midRadius, p.z), vec2<f32>(halfWidth, 0.42), 0.13);
}

fn sdCushion(p : vec3<f32>) -> f32 {
  let p4 = p.xy * p.xy;
  let superRadius = pow(p4.x * p4.x + p4.y * p4.y + 1e-8, 0.25);
  const midRadius = (0.94 + 0.40) / 2.0;
  const halfWidth = (0.94 - 0.40) / 2.0;
  return sdRoundedBox2(vec2<f32>(superRadius - midRadius, p.z), vec2<f32>(halfWidth, 0.435), 0.135) * 0.92;
}

fn sdDisc(p : vec3<f32>) -> f32 {
  let radial = length(p.xy);
  let q = vec2<f32>(radial - (RING_OUTER - RING_BEVEL), abs(p.z) - (RING_HALF_THICK - RING_BEVEL));
  return length(max(q, vec2<f32>(0.0))) + min(max(q.x, q.y), 0.0) - RING_BEVEL;
}

fn evalForm(p : vec3<f32>, formIndex : i32) -> f32 {
  switch formIndex {
    case 1: { return sdArch(p); }
    case 2: { return sdCushion(p); }
    case 3: { return sdDisc(p); }
    default: { return sdRing(p); }
  }
}

fn objectSdf(localPos : vec3<f32>, obj : ObjectParams) -> f32 {
  let dA = evalForm(localPos, obj.formA);
  if (!obj.morphing) {
    return dA;
  }
  return mix(dA, evalForm(localPos, obj.formB), obj.morph);
}

// Tetrahedral differences: corner i of the tetrahedron is (+1 -1 -1),
// (-1 -1 +1), (-1 +1 -1), (+1 +1 +1) for i = 0 to 3, summed in that order. One
// loop, so that each normal holds one copy of the distance function, not four.
fn objectNormal(localPos : vec3<f32>, obj : ObjectParams) -> vec3<f32> {
  const eps = 0.0008;
  var n = vec3<f32>(0.0);
  for (var i = loopStart; i < 4; i++) {
    let k = 2.0 * vec3<f32>(f32(((i + 3) >> 1u) & 1), f32((i >> 1u) & 1), f32(i & 1)) - 1.0;
    n += k * objectSdf(localPos + k * eps, obj);
  }
  return normalize(n);
}

// ---------------------------------------------------------------------------
// Object transform

fn worldToLocal(obj : ObjectParams, worldPos : vec3<f32>) -> vec3<f32> {
  let rel = worldPos - obj.center;
  let cy = obj.toLocalCosYaw;
  let sy = obj.toLocalSinYaw;
  let r1 = vec3<f32>(rel.x * cy - rel.z * sy, rel.y, rel.x * sy + rel.z * cy);
  let cp = obj.toLocalCosPitch;
  let sp = obj.toLocalSinPitch;
  return vec3<f32>(r1.x, r1.y * cp - r1.z * sp, r1.y * sp + r1.z * cp);
}

fn localDirToWorld(obj : ObjectParams, dir : vec3<f32>) -> vec3<f32> {
  let cp = obj.toWorldCosPitch;
  let sp = obj.toWorldSinPitch;
  let r1 = vec3<f32>(dir.x, dir.y * cp - dir.z * sp, dir.y * sp + dir.z * cp);
  let cy = obj.toWorldCosYaw;
  let sy = obj.toWorldSinYaw;
  return vec3<f32>(r1.x * cy - r1.z * sy, r1.y, r1.x * sy + r1.z * cy);
}

fn sceneSdf(obj : ObjectParams, worldPos : vec3<f32>) -> f32 {
  return objectSdf(worldToLocal(obj, worldPos), obj);
}

fn sceneNormal(obj : ObjectParams, worldPos : vec3<f32>) -> vec3<f32> {
  return normalize(localDirToWorld(obj, objectNormal(worldToLocal(obj, worldPos), obj)));
}

// ---------------------------------------------------------------------------
// Ray marching

fn intersectBoundingSphere(ro : vec3<f32>, rd : vec3<f32>, center : vec3<f32>, radius : f32) -> vec2<f32> {
  let oc = ro - center;
  let b = dot(oc, rd);
  let c = dot(oc, oc) - radius * radius;
  let h = b * b - c;
  if (h < 0.0) {
    return vec2<f32>(-1.0, -1.0);
  }
  return vec2<f32>(-b - sqrt(h), -b + sqrt(h));
}

fn raymarchObject(obj : ObjectParams, ro : vec3<f32>, rd : vec3<f32>, maxDist : f32) -> f32 {
  let bounds = intersectBoundingSphere(ro, rd, obj.center, 1.38);
  if (bounds.y < 0.0 || bounds.x > maxDist) {
    return -1.0;
  }
  var t = max(bounds.x, 0.0);
  let tEnd = min(bounds.y, maxDist);
  for (var i = 0; i < 72; i++) {
    let d = sceneSdf(obj, ro + rd * t);
    if (d < 0.00045) {
      return t;
    }
    t = t + d;
    if (t > tEnd) {
      break;
    }
  }
  return -1.0;
}

// Interleaved gradient noise, animated over 64 frames.
fn ign(pixel : vec2<f32>, frameIndex : f32) -> f32 {
  let f = frameIndex % 64.0;
  let p = pixel + vec2<f32>(f * 5.588238, f * 5.588238);
  return fract(52.9829189 * fract(dot(p, vec2<f32>(0.06711056, 0.00583715))));
}

// ---------------------------------------------------------------------------
// Studio environment

// A soft-edged rectangle on the plane one unit along `forward`; `right` and `up`
// span that plane.
fn studioSoftbox(dir : vec3<f32>, forward : vec3<f32>, right : vec3<f32>, up : vec3<f32>,
                 halfSize : vec2<f32>, feather : f32) -> f32 {
  let align = dot(dir, forward);
  if (align <= 0.05) {
    return 0.0;
  }
  let projected = dir / align;
  let local = vec2<f32>(dot(projected, right), dot(projected, up));
  let dist = abs(local) - halfSize;
  let boxDist = length(max(dist, vec2<f32>(0.0))) + min(max(dist.x, dist.y), 0.0);
  return 1.0 - smoothstep(-feather, feather, boxDist);
}

// The thin outline of the same rectangle.
fn studioSoftboxFrame(dir : vec3<f32>, forward : vec3<f32>, right : vec3<f32>, up : vec3<f32>,
                      halfSize : vec2<f32>, border : f32, feather : f32) -> f32 {
  let align = dot(dir, forward);
  if (align <= 0.05) {
    return 0.0;
  }
  let projected = dir / align;
  let local = vec2<f32>(dot(projected, right), dot(projected, up));
  let dist = abs(local) - halfSize;
  let boxDist = length(max(dist, vec2<f32>(0.0))) + min(max(dist.x, dist.y), 0.0);
  return 1.0 - smoothstep(border - feather, border + feather, abs(boxDist));
}

// Light frames: forward = normalize(centre), right = normalize(cross(upHint, forward)),
// up = cross(forward, right).
const UP_Y = vec3<f32>(0.0, 1.0, 0.0);
const UP_Z = vec3<f32>(0.0, 0.0, 1.0);

const LEFT_FLAG_FORWARD : vec3<f32> = normalize(vec3<f32>(-0.95, 0.08, 0.28));
const LEFT_FLAG_RIGHT : vec3<f32> = normalize(cross(UP_Y, LEFT_FLAG_FORWARD));
const LEFT_FLAG_UP : vec3<f32> = cross(LEFT_FLAG_FORWARD, LEFT_FLAG_RIGHT);

const RIGHT_FLAG_FORWARD : vec3<f32> = normalize(vec3<f32>(0.94, 0.02, -0.32));
const RIGHT_FLAG_RIGHT : vec3<f32> = normalize(cross(UP_Y, RIGHT_FLAG_FORWARD));
const RIGHT_FLAG_UP : vec3<f32> = cross(RIGHT_FLAG_FORWARD, RIGHT_FLAG_RIGHT);

const KEY_FORWARD : vec3<f32> = normalize(vec3<f32>(-0.46, 0.64, 0.61));
const KEY_RIGHT : vec3<f32> = normalize(cross(UP_Y, KEY_FORWARD));
const KEY_UP : vec3<f32> = cross(KEY_FORWARD, KEY_RIGHT);

const STRIP_FORWARD : vec3<f32> = normalize(vec3<f32>(0.22, 0.22, 0.95));
const STRIP_RIGHT : vec3<f32> = normalize(cross(UP_Y, STRIP_FORWARD));
const STRIP_UP : vec3<f32> = cross(STRIP_FORWARD, STRIP_RIGHT);

const WINDOW_FORWARD : vec3<f32> = normalize(vec3<f32>(0.72, 0.28, 0.64));
const WINDOW_RIGHT : vec3<f32> = normalize(cross(UP_Y, WINDOW_FORWARD));
const WINDOW_UP : vec3<f32> = cross(WINDOW_FORWARD, WINDOW_RIGHT);

const SILK_FORWARD : vec3<f32> = normalize(vec3<f32>(0.0, 1.0, 0.05));
const SILK_RIGHT : vec3<f32> = normalize(cross(UP_Z, SILK_FORWARD));
const SILK_UP : vec3<f32> = cross(SILK_FORWARD, SILK_RIGHT);

const RIM_FORWARD : vec3<f32> = normalize(vec3<f32>(-0.62, 0.18, -0.76));
const RIM_RIGHT : vec3<f32> = normalize(cross(UP_Y, RIM_FORWARD));
const RIM_UP : vec3<f32> = cross(RIM_FORWARD, RIM_RIGHT);

fn sampleCyclorama(dir : vec3<f32>) -> vec3<f32> {
  let elev = clamp(dir.y, -1.0, 1.0);
  let topTone = vec3<f32>(0.61, 0.62, 0.64);
  let midTone = vec3<f32>(0.695, 0.703, 0.72);
  let floorTone = vec3<f32>(0.645, 0.653, 0.672);
  var col : vec3<f32>;
  if (elev >= 0.0) {
    col = mix(midTone, topTone, smoothstep(0.0, 0.62, elev));
  } else {
    col = mix(midTone, floorTone, clamp(-elev * 2.4, 0.0, 1.0));
  }
  col += vec3<f32>(0.032, 0.033, 0.035) * exp(-abs(elev - 0.01) * 7.5);
  return col;
}

fn sampleStudioEnv(dir : vec3<f32>) -> vec3<f32> {
  var col = sampleCyclorama(dir);
  let leftFlag = studioSoftbox(dir, LEFT_FLAG_FORWARD, LEFT_FLAG_RIGHT, LEFT_FLAG_UP, vec2<f32>(0.26, 0.62), 0.18);
  let rightFlag = studioSoftbox(dir, RIGHT_FLAG_FORWARD, RIGHT_FLAG_RIGHT, RIGHT_FLAG_UP, vec2<f32>(0.24, 0.55), 0.18);
  col = col * (1.0 - 0.24 * leftFlag - 0.18 * rightFlag);
  let key = studioSoftbox(dir, KEY_FORWARD, KEY_RIGHT, KEY_UP, vec2<f32>(0.30, 0.16), 0.045);
  col += vec3<f32>(2.65, 2.68, 2.74) * key;
  let strip = studioSoftbox(dir, STRIP_FORWARD, STRIP_RIGHT, STRIP_UP, vec2<f32>(0.55, 0.068), 0.022);
  col += vec3<f32>(2.95, 2.98, 3.04) * strip;
  let windowFrame = studioSoftboxFrame(dir, WINDOW_FORWARD, WINDOW_RIGHT, WINDOW_UP, vec2<f32>(0.34, 0.14), 0.011, 0.009);
  col += vec3<f32>(1.95, 1.98, 2.02) * windowFrame;
  let silk = studioSoftbox(dir, SILK_FORWARD, SILK_RIGHT, SILK_UP, vec2<f32>(0.70, 0.50), 0.28);
  col += vec3<f32>(0.85, 0.86, 0.89) * silk;
  let rim = studioSoftbox(dir, RIM_FORWARD, RIM_RIGHT, RIM_UP, vec2<f32>(0.32, 0.12), 0.05);
  col += vec3<f32>(1.55, 1.58, 1.62) * rim;
  return col;
}

// ---------------------------------------------------------------------------
// Pigment field

fn hash31(p : vec3<f32>) -> f32 {
  var q = fract(p * 0.1031);
  q = q + dot(q, q.yzx + 33.33);
  return fract((q.x + q.y) * q.z);
}

fn valueNoise3(p : vec3<f32>) -> f32 {
  let i = floor(p);
  let f = fract(p);
  let u = f * f * (3.0 - 2.0 * f);
  let n000 = hash31(i + vec3<f32>(0.0, 0.0, 0.0));
  let n100 = hash31(i + vec3<f32>(1.0, 0.0, 0.0));
  let n010 = hash31(i + vec3<f32>(0.0, 1.0, 0.0));
  let n110 = hash31(i + vec3<f32>(1.0, 1.0, 0.0));
  let n001 = hash31(i + vec3<f32>(0.0, 0.0, 1.0));
  let n101 = hash31(i + vec3<f32>(1.0, 0.0, 1.0));
  let n011 = hash31(i + vec3<f32>(0.0, 1.0, 1.0));
  let n111 = hash31(i + vec3<f32>(1.0, 1.0, 1.0));
  let x00 = mix(n000, n100, u.x);
  let x10 = mix(n010, n110, u.x);
  let x01 = mix(n001, n101, u.x);
  let x11 = mix(n011, n111, u.x);
  let y0 = mix(x00, x10, u.y);
  let y1 = mix(x01, x11, u.y);
  return mix(y0, y1, u.z);
}

fn smoothWarp(p : vec3<f32>, pig : PigmentParams) -> vec3<f32> {
  let w1 = vec3<f32>(sin(p.y * 1.9 + p.z * 1.5 + pig.warpPhase1.x),
                     cos(p.z * 1.8 - p.x * 1.6 - pig.warpPhase1.y),
                     sin(p.x * 1.7 + p.y * 1.4 + pig.warpPhase1.z));
  let q = p + 0.34 * w1;
  let w2 = vec3<f32>(cos(q.y * 2.7 - q.z * 2.1 - pig.warpPhase2.x),
                     sin(q.z * 2.5 + q.x * 2.2 + pig.warpPhase2.y),
                     cos(q.x * 2.3 - q.y * 2.1 + pig.warpPhase2.z));
  return q + 0.16 * w2;
}

// Stops of the palette ramps; any index other than 1, 2 or 3 is Spectrum.
fn paletteStops(paletteIndex : i32) -> PaletteStops {
  switch paletteIndex {
    case 1: {  // Citrus
      return PaletteStops(vec3<f32>(0.92, 0.14, 0.03), vec3<f32>(0.98, 0.68, 0.03),
                          vec3<f32>(0.05, 0.64, 0.26), vec3<f32>(0.95, 0.28, 0.16));
    }
    case 2: {  // Orchid
      return PaletteStops(vec3<f32>(0.07, 0.18, 0.88), vec3<f32>(0.42, 0.08, 0.82),
                          vec3<f32>(0.86, 0.09, 0.34), vec3<f32>(0.95, 0.46, 0.12));
    }
    case 3: {  // Glacier
      return PaletteStops(vec3<f32>(0.05, 0.20, 0.86), vec3<f32>(0.04, 0.54, 0.86),
                          vec3<f32>(0.05, 0.72, 0.48), vec3<f32>(0.28, 0.32, 0.92));
    }
    default: {  // Spectrum
      return PaletteStops(vec3<f32>(0.085, 0.23, 0.88), vec3<f32>(0.055, 0.62, 0.16),
                          vec3<f32>(0.96, 0.66, 0.05), vec3<f32>(0.78, 0.085, 0.14));
    }
  }
}

fn evalPaletteRamp(stops : PaletteStops, tIn : f32) -> vec3<f32> {
  let t = fract(tIn);
  if (t < 0.36) {
    return mix(stops.c0, stops.c1, smoothstep(0.18, 0.36, t));
  }
  if (t < 0.52) {
    return mix(stops.c1, stops.c2, smoothstep(0.36, 0.52, t));
  }
  if (t < 0.78) {
    return mix(stops.c2, stops.c3, smoothstep(0.54, 0.76, t));
  }
  let u = smoothstep(0.78, 1.0, t);
  let bridge = mix(stops.c3, stops.c2, 0.35 * sin(u * 3.14159));
  return mix(bridge, stops.c0, u);
}

fn samplePigment(localPos : vec3<f32>, pig : PigmentParams) -> vec3<f32> {
  let s = pig.swirlSin;
  let c = pig.swirlCos;
  let twisted = vec3<f32>(localPos.x * c - localPos.y * s, localPos.x * s + localPos.y * c, localPos.z);
  let q = smoothWarp(twisted * 1.05, pig);
  let detail = valueNoise3(q * 1.25 + pig.noiseOffset) - 0.5;
  let angle = atan2(q.y, q.x) / 6.2831853;
  let field = 0.16
    + 0.34 * (0.5 - 0.5 * q.z)
    + 0.20 * (-q.x * 0.5 + 0.5)
    + 0.14 * sin(q.y * 2.1 - q.x * 1.6 + q.z * 1.8 + pig.fieldPhase)
    + 0.10 * sin(angle * 6.2831853 + q.z * 2.2)
    + 0.12 * detail;
  let colA = evalPaletteRamp(pig.stopsA, field);
  if (!pig.crossFade) {
    return colA;
  }
  return mix(colA, evalPaletteRamp(pig.stopsB, field), pig.paletteMix);
}

// ---------------------------------------------------------------------------
// Optics

fn fresnelSchlick(cosTheta : f32, ior : f32) -> f32 {
  let r0 = (1.0 - ior) / (1.0 + ior);
  let f0 = r0 * r0;
  return f0 + (1.0 - f0) * pow(clamp(1.0 - cosTheta, 0.0, 1.0), 5.0);
}

struct VolumeResult {
  accum : vec3<f32>,
  transmittance : f32,
  exitPos : vec3<f32>,
  hitExit : bool,
}

const INTERIOR_STEP = 0.048;
const FRONT_LIGHT_DIR : vec3<f32> = normalize(vec3<f32>(-0.32, 0.72, 0.62));

// Fixed-step march through the object's volume from just inside its surface.
// Below the full size, once the pigment has taken all the light there is
// nothing left to gather: the march then steps by the distance to the surface
// (at least a step) until it leaves.
fn marchInterior(sp : SceneParams, startPos : vec3<f32>, dir : vec3<f32>, jitter : f32, maxSteps : i32) -> VolumeResult {
  let obj = sp.object;
  let stepSize = INTERIOR_STEP;
  var t = 0.004 + jitter * stepSize * 0.85;
  var lastStep = stepSize;
  var result : VolumeResult;
  result.accum = vec3<f32>(0.0);
  result.transmittance = 1.0;
  result.hitExit = false;
  result.exitPos = startPos;
  for (var i = 0; i < maxSteps; i++) {
    let pos = startPos + dir * t;
    let localPos = worldToLocal(obj, pos);
    let d = objectSdf(localPos, obj);
    if (d > 0.0 && i > 0) {
      var lo = max(t - lastStep, 0.001);
      var hi = t;
      for (var k = 0; k < 3; k++) {
        let mid = (lo + hi) / 2.0;
        if (sceneSdf(obj, startPos + dir * mid) > 0.0) {
          hi = mid;
        } else {
          lo = mid;
        }
      }
      result.exitPos = startPos + dir * hi;
      result.hitExit = true;
      break;
    }
    let depth = max(-d, 0.0);
    let shellMask = smoothstep(sp.shellInner, sp.shellOuter, depth);
    if (shellMask > 0.002 && result.transmittance > 0.008) {
      let pigment = samplePigment(localPos, sp.pigment);
      let heightLight = 0.84 + 0.26 * clamp((pos.y - 0.85) * 0.85, -0.45, 0.65);
      let frontLight = 0.94 + 0.16 * clamp(dot(normalize(pos - obj.center + vec3<f32>(0.0001, 0.0001, 0.0001)),
                                                FRONT_LIGHT_DIR), -0.5, 1.0);
      let milkyScatter = mix(pigment, vec3<f32>(0.96, 0.965, 0.98), 0.035);
      let radiance = milkyScatter * heightLight * frontLight * 0.96;
      let sigma = shellMask * sp.density;
      let alpha = 1.0 - exp(-sigma * stepSize);
      result.accum = result.accum + result.transmittance * alpha * radiance;
      result.transmittance = result.transmittance * (1.0 - alpha);
    }
    result.transmittance = result.transmittance * exp(-0.025 * stepSize);
    lastStep = stepSize;
    if (belowFullSize() && result.transmittance <= 0.008) {
      lastStep = max(-d, stepSize);
    }
    t = t + lastStep;
  }
  return result;
}

// Cheap floor-or-studio lookup for secondary rays.
fn traceFloorSimple(ro : vec3<f32>, rd : vec3<f32>) -> vec3<f32> {
  var tFloor = -1.0;  // no floor ahead: one lookup of the studio for both misses
  if (rd.y < -0.0005) {
    tFloor = -ro.y / rd.y;
  }
  if (tFloor < 0.0 || tFloor > 45.0) {
    return sampleStudioEnv(rd);
  }
  let hit = ro + rd * tFloor;
  let distFade = exp(-dot(hit.xz, hit.xz) * 0.018);
  return mix(sampleCyclorama(vec3<f32>(rd.x, 0.02, rd.z)), vec3<f32>(0.73, 0.74, 0.76), distFade);
}

fn traceVitrel(sp : SceneParams, ro : vec3<f32>, rd : vec3<f32>, tHit : f32, jitter : f32, highQuality : bool) -> vec3<f32> {
  let obj = sp.object;
  let ior = sp.ior;
  let pEntry = ro + rd * tHit;
  let nEntry = sceneNormal(obj, pEntry);
  let cosIn = max(dot(-rd, nEntry), 0.0);
  let fresnel = fresnelSchlick(cosIn, ior);

  // Exterior reflection, with the object itself when it shows in it.
  let reflDir = reflect(rd, nEntry);
  var reflColor = traceFloorSimple(pEntry + nEntry * 0.003, reflDir);
  if (highQuality) {
    let selfOrigin = pEntry + nEntry * 0.006;
    let selfHit = raymarchObject(obj, selfOrigin, reflDir, 2.5);
    if (selfHit > 0.0) {
      let selfPos = selfOrigin + reflDir * selfHit;
      let selfN = sceneNormal(obj, selfPos);
      let selfPigment = samplePigment(worldToLocal(obj, selfPos - selfN * 0.14), sp.pigment);
      let selfF = fresnelSchlick(max(dot(-reflDir, selfN), 0.0), ior);
      reflColor = mix(mix(selfPigment, vec3<f32>(0.92, 0.92, 0.92), 0.18), sampleStudioEnv(reflect(reflDir, selfN)), selfF);
    }
  }

  // Entry refraction and the march through the jacket and core. The
  // sculpture seen in the floor's glossy reflection (not high quality) takes
  // 22 steps, and 12 below the full size, where the reflection's samples are
  // averaged over frames: it shows blurred and dimmed.
  let rdIn = refract(rd, nEntry, sp.invIor);
  let reflectedSteps = select(22, 12, belowFullSize());
  let vol = marchInterior(sp, pEntry - nEntry * 0.003, rdIn, jitter, select(reflectedSteps, 46, highQuality));
  var refrColor = vol.accum;
  var tr = vol.transmittance;

  if (vol.hitExit && tr > 0.008) {
    let nOut = sceneNormal(obj, vol.exitPos);
    let nInward = -nOut;
    let rdOut = refract(rdIn, nInward, ior);
    if (dot(rdOut, rdOut) < 0.001) {
      // Total internal reflection: follow one more bounce inside.
      let tirDir = reflect(rdIn, nInward);
      let vol2 = marchInterior(sp, vol.exitPos + nInward * 0.004, tirDir, fract(jitter + 0.37), select(10, 18, highQuality));
      refrColor += tr * vol2.accum;
      tr = tr * vol2.transmittance;
      if (vol2.hitExit && tr > 0.008) {
        let n2 = -sceneNormal(obj, vol2.exitPos);
        let out2 = refract(tirDir, n2, ior);
        var exitDir = out2;
        if (dot(out2, out2) < 0.001) {
          exitDir = reflect(tirDir, n2);
        }
        refrColor += tr * traceFloorSimple(vol2.exitPos - n2 * 0.004, exitDir);
      } else {
        refrColor += tr * sampleStudioEnv(tirDir);
      }
    } else {
      // The ray leaves the object.
      let cosOut = max(dot(-rdIn, nInward), 0.0);
      let fExit = fresnelSchlick(cosOut, sp.invIor) * 0.65;
      let exitOrigin = vol.exitPos + nOut * 0.004;
      var behindColor = traceFloorSimple(exitOrigin, rdOut);
      if (highQuality) {
        // Far wall: the ray crosses the opening and meets the opposite wall.
        let reOrigin = vol.exitPos + nOut * 0.008;
        let reHit = raymarchObject(obj, reOrigin, rdOut, 2.5);
        if (reHit > 0.0) {
          let p2 = reOrigin + rdOut * reHit;
          let n2 = sceneNormal(obj, p2);
          let rdIn2 = refract(rdOut, n2, sp.invIor);
          let volFar = marchInterior(sp, p2 - n2 * 0.003, rdIn2, fract(jitter + 0.61), 22);
          var farCol = volFar.accum;
          if (volFar.hitExit && volFar.transmittance > 0.01) {
            let nFarOut = sceneNormal(obj, volFar.exitPos);
            let rdFarOut = refract(rdIn2, -nFarOut, ior);
            var finalDir = rdFarOut;
            if (dot(rdFarOut, rdFarOut) < 0.001) {
              finalDir = rdIn2;
            }
            farCol += volFar.transmittance * traceFloorSimple(volFar.exitPos + nFarOut * 0.004, finalDir);
          } else {
            farCol += volFar.transmittance * sampleStudioEnv(rdIn2);
          }
          let f2 = fresnelSchlick(max(dot(-rdOut, n2), 0.0), ior);
          behindColor = mix(farCol, sampleStudioEnv(reflect(rdOut, n2)), f2);
        } else {
          // Dispersion: red and blue leave along slightly different directions.
          let disp = sp.dispersion;
          if (disp > 0.0001) {
            let rdOutR = refract(rdIn, nInward, ior - disp);
            let rdOutB = refract(rdIn, nInward, ior + disp);
            if (dot(rdOutR, rdOutR) > 0.001 && dot(rdOutB, rdOutB) > 0.001) {
              behindColor.r = traceFloorSimple(exitOrigin, rdOutR).r;
              behindColor.b = traceFloorSimple(exitOrigin, rdOutB).b;
            }
          }
        }
      }
      let backRefl = sampleStudioEnv(reflect(rdIn, nInward));
      refrColor += tr * mix(behindColor, backRefl, fExit);
    }
  } else {
    refrColor += tr * sampleStudioEnv(rdIn);
  }

  return mix(refrColor, reflColor, clamp(fresnel * sp.clearcoat, 0.0, 0.96));
}

// ---------------------------------------------------------------------------
// Floor

fn ggxSampleHemisphere(u : vec2<f32>, roughness : f32) -> vec3<f32> {
  let a = roughness * roughness;
  let phi = 6.2831853 * u.x;
  let cosTheta = sqrt((1.0 - u.y) / (1.0 + (a * a - 1.0) * u.y));
  let sinTheta = sqrt(max(1.0 - cosTheta * cosTheta, 0.0));
  return vec3<f32>(sinTheta * cos(phi), cosTheta, sinTheta * sin(phi));
}

// The floor where the camera's ray meets it, all but its glossy reflection:
// its own colour under the sculpture's shadow and tint, what a glossy sample
// below the horizon sees, where the samples start and how much of the
// reflection shows.
struct FloorShade {
  lit : vec3<f32>,
  albedo : vec3<f32>,
  origin : vec3<f32>,
  reflectionWeight : f32,
}

fn shadeFloor(sp : SceneParams, hitPos : vec3<f32>, viewDir : vec3<f32>) -> FloorShade {
  let obj = sp.object;
  let floorN = vec3<f32>(0.0, 1.0, 0.0);
  let distToObj = length(hitPos.xz - obj.center.xz);

  let cycloramaHorizon = sampleCyclorama(vec3<f32>(viewDir.x, 0.01, viewDir.z));
  let floorAlbedo = mix(vec3<f32>(0.675, 0.683, 0.70), cycloramaHorizon, smoothstep(2.0, 10.5, distToObj));

  let dObjAtFloor = sceneSdf(obj, hitPos);
  let contactAo = 1.0 - 0.19 * exp(-max(dObjAtFloor, 0.0) * 5.6) - 0.04 * exp(-(distToObj * distToObj) * 1.1);

  // Light through the sculpture tints the floor under it.
  let underPigment = samplePigment(worldToLocal(obj, vec3<f32>(hitPos.x, 0.22, hitPos.z)), sp.pigment);
  let causticMask = exp(-max(dObjAtFloor, 0.0) * 3.8) * 0.22;
  let shadowTint = mix(vec3<f32>(1.0, 1.0, 1.0), mix(vec3<f32>(0.92, 0.92, 0.92), underPigment * 1.08, 0.65), causticMask);

  let ndv = max(dot(-viewDir, floorN), 0.0);
  let floorFresnel = 0.24 + 0.48 * pow(1.0 - ndv, 2.8);
  var shade : FloorShade;
  shade.lit = floorAlbedo * shadowTint * contactAo;
  shade.albedo = floorAlbedo;
  shade.origin = hitPos + floorN * 0.002;
  shade.reflectionWeight = floorFresnel * (1.0 - smoothstep(3.5, 11.5, distToObj) * 0.72);
  return shade;
}

// ---------------------------------------------------------------------------
// Entry point

fn loadSceneParams() -> SceneParams {
  var sp : SceneParams;

  let yaw = frame.objectCenter.w;
  let pitch = frame.objectMotion.x;
  sp.object.center = frame.objectCenter.xyz;
  sp.object.toLocalCosYaw = cos(-yaw);
  sp.object.toLocalSinYaw = sin(-yaw);
  sp.object.toLocalCosPitch = cos(-pitch);
  sp.object.toLocalSinPitch = sin(-pitch);
  sp.object.toWorldCosYaw = cos(yaw);
  sp.object.toWorldSinYaw = sin(yaw);
  sp.object.toWorldCosPitch = cos(pitch);
  sp.object.toWorldSinPitch = sin(pitch);
  sp.object.formA = i32(frame.indices.x + 0.5);
  sp.object.formB = i32(frame.indices.y + 0.5);
  sp.object.morph = frame.objectMotion.w;
  sp.object.morphing = !(sp.object.morph <= 0.001 || sp.object.formA == sp.object.formB);

  let phase = frame.objectMotion.y;
  let swirl = frame.objectMotion.z;
  sp.pigment.phase = phase;
  sp.pigment.swirlSin = sin(swirl);
  sp.pigment.swirlCos = cos(swirl);
  sp.pigment.warpPhase1 = vec3<f32>(phase * 0.65, phase * 0.45, phase * 0.55);
  sp.pigment.warpPhase2 = vec3<f32>(phase * 0.35, phase * 0.45, phase * 0.25);
  sp.pigment.noiseOffset = vec3<f32>(phase * 0.1, phase * 0.1, phase * 0.1);
  sp.pigment.fieldPhase = phase * 0.3;
  sp.pigment.paletteA = i32(frame.indices.z + 0.5);
  sp.pigment.paletteB = i32(frame.indices.w + 0.5);
  sp.pigment.stopsA = paletteStops(sp.pigment.paletteA);
  sp.pigment.stopsB = paletteStops(sp.pigment.paletteB);
  sp.pigment.paletteMix = frame.look.x;
  sp.pigment.crossFade = !(sp.pigment.paletteMix <= 0.001 || sp.pigment.paletteA == sp.pigment.paletteB);

  sp.ior = frame.material.x;
  sp.invIor = 1.0 / frame.material.x;
  sp.shellInner = frame.material.y * 0.58;
  sp.shellOuter = frame.material.y * 1.48;
  sp.density = frame.material.z;
  sp.floorRoughness = frame.material.w;
  sp.dispersion = frame.look.y;
  sp.clearcoat = frame.look.w;
  sp.frameIndex = frame.resolution.w;
  return sp;
}

@fragment
fn fragmentMain(in : FullscreenVertex) -> @location(0) vec4<f32> {
  loopStart = min(i32(frame.resolution.w), 0);  // the frame index is never negative
  let sp = loadSceneParams();
  let pixel = in.position.xy;
  let jitter = ign(pixel, frame.resolution.w);

  // Sub-pixel jitter, then the camera ray.
  let uv = (pixel + vec2<f32>(frame.cameraRight.w, frame.cameraUp.w)) / frame.resolution.xy;
  let ndc = vec2<f32>(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
  let tanHalfFov = frame.cameraPos.w;
  let aspect = frame.resolution.z;
  let ro = frame.cameraPos.xyz;
  let rd = normalize(frame.cameraForward.xyz
                     + frame.cameraRight.xyz * (ndc.x * aspect * tanHalfFov)
                     + frame.cameraUp.xyz * (ndc.y * tanHalfFov));

  var tFloor = 1e9;
  if (rd.y < -0.0005) {
    let tf = -ro.y / rd.y;
    if (tf > 0.0) {
      tFloor = tf;
    }
  }

  let tObj = raymarchObject(sp.object, ro, rd, min(tFloor, 20.0));
  // What the camera's ray meets: the sculpture, traced once; or the floor,
  // whose blurred glossy reflection takes four stratified GGX samples (below
  // the full size two of them a frame, strata 0 and 2 or 1 and 3, turning
  // with the frame and between neighbouring pixels, which the resolve
  // averages; one a frame leaves too much noise under its short memory), each
  // tracing the sculpture where it meets it; or the cyclorama. The sculpture
  // is traced at one place in the shader for both: every function is inlined
  // into the entry point, so each call site would be another copy of the
  // costliest code for the first draw to compile.
  // Alpha: the distance to the first hit, positive on the sculpture and
  // negative on the studio (far for the cyclorama), for the reprojecting
  // resolve. The full-size resolve ignores it.
  let onObject = tObj > 0.0;
  let onFloor = !onObject && tFloor < 80.0;
  var floorShade : FloorShade;
  if (onFloor) {
    floorShade = shadeFloor(sp, ro + rd * tFloor, rd);
  }
  let reduced = belowFullSize();
  let turn = f32((u32(sp.frameIndex) + u32(pixel.x) + u32(pixel.y)) % 2u);
  let count = select(select(0, 1, onObject), select(4, 2, reduced), onFloor);
  var sum = vec3<f32>(0.0);
  for (var k = loopStart; k < count; k++) {
    var traceFrom = ro;
    var traceDir = rd;
    var traceAt = tObj;
    var traceJitter = jitter;
    var value = vec3<f32>(0.0);
    var traced = onObject;
    if (onFloor) {
      // The glossy sample in stratum `fs` of four.
      let fs = select(f32(k), turn + 2.0 * f32(k), reduced);
      let r1 = fract(jitter + (fs + 0.5) / 4.0);
      let r2 = ign(pixel + vec2<f32>(fs * 41.0, fs * 23.0 + 11.0), sp.frameIndex);
      let halfVec = ggxSampleHemisphere(vec2<f32>(r1, r2), sp.floorRoughness);
      let reflDir = reflect(rd, halfVec);
      if (reflDir.y > 0.001) {
        let rHit = raymarchObject(sp.object, floorShade.origin, reflDir, 7.0);
        if (rHit > 0.0) {
          traced = true;
          traceFrom = floorShade.origin;
          traceDir = reflDir;
          traceAt = rHit;
          traceJitter = r2;
        } else {
          value = sampleCyclorama(reflDir) * 0.98;
        }
      } else {
        value = floorShade.albedo;
      }
    }
    if (traced) {
      value = traceVitrel(sp, traceFrom, traceDir, traceAt, traceJitter, onObject);
    }
    sum += value;
  }
  var colour : vec3<f32>;
  var hit = -1000.0;
  if (onObject) {
    colour = sum;
    hit = tObj;
  } else if (onFloor) {
    colour = mix(floorShade.lit, sum / f32(count), floorShade.reflectionWeight);
    hit = -tFloor;
  } else {
    colour = sampleCyclorama(rd);
  }
  // Never taken (sizes are positive), but a software rasteriser compiles a
  // fragment shader that may discard once, where it compiles an opaque one
  // twice (again for whole tiles).
  if (frame.resolution.x < 0.0) {
    discard;
  }
  return vec4<f32>(colour * frame.look.z, hit);
}
