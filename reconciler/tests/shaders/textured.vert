#version 450
// A triangle placed by the uniform buffer, each corner carrying its texture coordinate.
layout(set = 0, binding = 1) uniform Placement {
    vec4 offset;
    vec4 tint;
} placement;
layout(location = 0) out vec2 uv;

void main() {
    const vec2 corners[3] = vec2[](vec2(-0.75, 0.75), vec2(0.75, 0.75), vec2(0.0, -0.75));
    const vec2 coords[3] = vec2[](vec2(0.0, 1.0), vec2(1.0, 1.0), vec2(0.5, 0.0));
    uv = coords[gl_VertexIndex];
    gl_Position = vec4(corners[gl_VertexIndex] + placement.offset.xy, 0.0, 1.0);
}
