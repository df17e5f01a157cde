// kestro-upscale: stretches the capped picture over the whole surface with one
// triangle that covers it, sampled bilinearly.

@group(0) @binding(0) var picture: texture_2d<f32>;
@group(0) @binding(1) var picture_sampler: sampler;

struct VertexOutput {
  @builtin(position) position: vec4f,
  @location(0) uv: vec2f,
};

@vertex
fn vertex(@builtin(vertex_index) index: u32) -> VertexOutput {
  // (0, 0), (2, 0), (0, 2)
  let corner = vec2f(f32((index << 1u) & 2u), f32(index & 2u));
  var out: VertexOutput;
  out.position = vec4f(corner * 2.0 - 1.0, 0.0, 1.0);
  out.uv = vec2f(corner.x, 1.0 - corner.y);
  return out;
}

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4f {
  return textureSampleLevel(picture, picture_sampler, in.uv, 0.0);
}
