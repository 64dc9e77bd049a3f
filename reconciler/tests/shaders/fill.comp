#version 450
// Writes each invocation's index into the buffer.
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) buffer Out {
    uint values[];
} result;

void main() {
    result.values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x;
}
