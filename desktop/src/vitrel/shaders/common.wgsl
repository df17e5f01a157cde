// Declarations the sculpture's passes share: prepended to the scene pass and
// to both resolves when their modules are built (after the runtime's
// full-screen vertex stage).

// The frame's uniforms, written once a frame (kFrameUniformBytes).
struct FrameUniforms {
  resolution : vec4<f32>,     // width, height, aspect, frame index
  cameraPos : vec4<f32>,      // position, tan(half vertical fov)
  cameraRight : vec4<f32>,    // right, jitter x in pixels
  cameraUp : vec4<f32>,       // up, jitter y in pixels
  cameraForward : vec4<f32>,  // forward, animation time
  objectCenter : vec4<f32>,   // centre, yaw
  objectMotion : vec4<f32>,   // pitch, pigment phase, swirl angle, morph weight
  indices : vec4<f32>,        // form from, form to, palette A, palette B
  material : vec4<f32>,       // ior, shell thickness, density, floor roughness
  look : vec4<f32>,           // palette mix, dispersion, studio exposure, clearcoat
}

// YCoCg, in which the resolves clamp the history to the local colour spread.
fn rgbToYCoCg(c : vec3<f32>) -> vec3<f32> {
  return vec3<f32>(0.25 * c.r + 0.5 * c.g + 0.25 * c.b,
                   0.5 * c.r - 0.5 * c.b,
                   -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}

fn yCoCgToRgb(c : vec3<f32>) -> vec3<f32> {
  let tmp = c.x - c.z;
  return vec3<f32>(tmp + c.y, c.x + c.z, tmp - c.y);
}
