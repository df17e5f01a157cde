// The full-screen triangle every full-screen pass draws: three vertices from
// the vertex index covering the view, with uv (0, 0) at the top-left corner.
// Prepended to a pass's own shader by with_fullscreen_vertex.

struct FullscreenVertex {
  @builtin(position) position : vec4<f32>,
  @location(0) uv : vec2<f32>,
}

@vertex
fn vertexMain(@builtin(vertex_index) vertexIndex : u32) -> FullscreenVertex {
  var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  let xy = corners[vertexIndex];
  var out : FullscreenVertex;
  out.position = vec4<f32>(xy, 0.0, 1.0);
  out.uv = vec2<f32>(xy.x * 0.5 + 0.5, 0.5 - xy.y * 0.5);
  return out;
}

