#version 450
// The texture's colour under the uniform buffer's tint.
layout(set = 0, binding = 0) uniform sampler2D picture;
layout(set = 0, binding = 1) uniform Placement {
    vec4 offset;
    vec4 tint;
} placement;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

void main() {
    colour = texture(picture, uv) * placement.tint;
}
