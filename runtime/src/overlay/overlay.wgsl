// The overlay: screen-aligned quads, one per instance, drawn as rounded boxes,
// glyphs or pictures. Output is premultiplied. The glyph coverage function
// (`glyph_coverage`) is appended to this source when the module is created.

const KIND_RECT: u32 = 0u;
const KIND_GLYPH: u32 = 1u;
const KIND_IMAGE: u32 = 2u;
const KIND_TINTED_IMAGE: u32 = 3u;
const KIND_GRAPH_MASK: u32 = 4u;
const KIND_GRAPH_PLOT: u32 = 5u;
// A plot column without a mark.
const NO_MARK: u32 = 0xffffu;

struct Uniforms {
  resolution: vec2f,
  is_srgb: f32,
  padding: f32,
}

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var<storage, read> bands: array<u32>;
@group(0) @binding(2) var<storage, read> curves: array<vec4f>;
@group(0) @binding(3) var<storage, read> graph: array<u32>;
@group(1) @binding(0) var picture: texture_2d<f32>;
@group(1) @binding(1) var picture_sampler: sampler;
@group(2) @binding(0) var backdrop: texture_2d<f32>;

struct Instance {
  @location(0) rect: vec4f,
  @location(1) uv: vec4f,
  @location(2) color: vec4f,
  @location(3) bands: vec4f,
  @location(4) data: vec4u,
  @location(5) shape: vec4f,
}

struct Varyings {
  @builtin(position) position: vec4f,
  @location(0) local: vec2f,
  @location(1) uv: vec2f,
  @location(2) color: vec4f,
  @location(3) @interpolate(flat) bands: vec4f,
  @location(4) @interpolate(flat) data: vec4u,
  @location(5) @interpolate(flat) shape: vec4f,
  @location(6) @interpolate(flat) size: vec2f,
}

@vertex
fn vertex(@builtin(vertex_index) vertex_index: u32, instance: Instance) -> Varyings {
  var corners = array<vec2f, 6>(
    vec2f(0.0, 0.0), vec2f(1.0, 0.0), vec2f(0.0, 1.0),
    vec2f(1.0, 0.0), vec2f(1.0, 1.0), vec2f(0.0, 1.0));
  let corner = corners[vertex_index];
  let pixel = instance.rect.xy + corner * instance.rect.zw;
  var out: Varyings;
  out.position = vec4f(pixel / uniforms.resolution * vec2f(2.0, -2.0) + vec2f(-1.0, 1.0), 0.0, 1.0);
  out.local = corner * instance.rect.zw;
  out.uv = mix(instance.uv.xy, instance.uv.zw, corner);
  out.color = instance.color;
  out.bands = instance.bands;
  out.data = instance.data;
  out.shape = instance.shape;
  out.size = instance.rect.zw;
  return out;
}

// Signed distance to a box centred on the origin with rounded corners,
// negative inside.
fn rounded_box(point: vec2f, half_size: vec2f, radius: f32) -> f32 {
  let limited = min(radius, min(half_size.x, half_size.y));
  let corner = abs(point) - half_size + limited;
  return length(max(corner, vec2f(0.0))) + min(max(corner.x, corner.y), 0.0) - limited;
}

// Coverage of the box (border <= 0) or of a ring of width `border` inside its edge.
fn shape_coverage(local: vec2f, size: vec2f, radius: f32, border: f32) -> f32 {
  let distance = rounded_box(local - size / 2.0, size / 2.0, radius);
  let outer = clamp(0.5 - distance, 0.0, 1.0);
  if (border <= 0.0) {
    return outer;
  }
  let inner = clamp(0.5 - (distance + border), 0.0, 1.0);
  return outer - inner;
}

// The frame-time graph's coverage at the fragment (one load, so that the
// other kinds pay little for it): a byte of its mask (one per pixel, four to
// a word, rows of data.z), or from its plot's column word (the bar's height
// in the low 16 bits, the mark's first row in the high 16; the mark drawn
// over the bar).
fn graph_coverage(input: Varyings) -> f32 {
  let p = vec2u(floor(input.position.xy - input.bands.xy));
  let in_mask = input.data.x == KIND_GRAPH_MASK;
  let i = p.y * input.data.z + p.x;
  let word = graph[input.data.y + select(p.x, i / 4u, in_mask)];
  let mark = word >> 16u;
  if (in_mask) {
    return f32((word >> (8u * (i % 4u))) & 255u) / 255.0;
  } else if (mark != NO_MARK && p.y >= mark && p.y < mark + input.data.w) {
    return input.bands.w;
  } else if (p.y + (word & 0xffffu) >= input.data.z) {
    return input.bands.z;
  }
  return 0.0;
}

// Straight-alpha colour of the fragment.
fn shade(input: Varyings) -> vec4f {
  let ems_per_pixel = fwidth(input.uv);
  let texel = textureSample(picture, picture_sampler, input.uv);
  var colour = input.color;
  let kind = input.data.x;
  if (kind == KIND_GLYPH) {
    colour.a *= glyph_coverage(input.uv, ems_per_pixel, input.bands, input.data.y, input.data.zw);
  } else if (kind == KIND_IMAGE) {
    // Pictures are stored premultiplied.
    let coverage = shape_coverage(input.local, input.size, input.shape.x, 0.0) * colour.a;
    colour = vec4f(texel.rgb / max(texel.a, 1.0 / 255.0), texel.a * coverage);
  } else if (kind == KIND_TINTED_IMAGE) {
    colour.a *= texel.a * shape_coverage(input.local, input.size, input.shape.x, 0.0);
  } else if (kind == KIND_GRAPH_MASK || kind == KIND_GRAPH_PLOT) {
    colour.a *= graph_coverage(input);
  } else {
    colour.a *= shape_coverage(input.local, input.size, input.shape.x, input.shape.y);
  }
  return colour;
}

fn to_linear(c: vec3f) -> vec3f {
  return select(pow((c + 0.055) / 1.055, vec3f(2.4)), c / 12.92, c <= vec3f(0.04045));
}

// Premultiplied output; decoded to linear first on an sRGB target.
fn encode(colour: vec4f) -> vec4f {
  if (uniforms.is_srgb > 0.5) {
    return vec4f(to_linear(colour.rgb) * colour.a, colour.a);
  }
  return vec4f(colour.rgb * colour.a, colour.a);
}

@fragment
fn fragment(input: Varyings) -> @location(0) vec4f {
  let colour = shade(input);
  if (colour.a <= 0.0) {
    discard;
  }
  return encode(colour);
}

// The colour replaced by its difference with what lies beneath, read unfiltered
// at the fragment's own pixel.
@fragment
fn fragment_difference(input: Varyings) -> @location(0) vec4f {
  let colour = shade(input);
  if (colour.a <= 0.0) {
    discard;
  }
  let last = vec2i(textureDimensions(backdrop)) - vec2i(1);
  let below = textureLoad(backdrop, clamp(vec2i(input.position.xy), vec2i(0), last), 0);
  return encode(vec4f(abs(below.rgb - colour.rgb), colour.a));
}
