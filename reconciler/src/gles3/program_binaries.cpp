// Program binaries and program parameters: the share group keeps each binary the target received
// beside the host binary it stands for, so that a binary the target loads later loads the host's.
#include <algorithm>
#include <cstring>

#include "gles2/frame.h"
#include "reconciler/names.h"

using namespace recon;
using namespace recon::gles2;

namespace {

void writeTarget(int pid, uint64_t tid, uint64_t address, const void* value, uint64_t bytes) {
    if (address)
        reconciler_shim_dispatch_write_to_shim_address_space(pid, tid, uint32_t(bytes), value, address);
}

void getProgramBinary(const GlCall& c) {
    const uint32_t program = c.u32(0);
    const int32_t bufSize = c.i32(1);
    Frame f(c.pid, c.tid, "gles30_glGetProgramBinary", c.error);
    if (bufSize <= 0) {
        log(kError, "bufSize[%x] is less than or equal to 0. GL_INVALID_OPERATION is generated", unsigned(bufSize));
        f.fail(kInvalidOperation);
        return;
    }
    if (!f.lock("Could not retrieve context data for <%d, %ld> pid/tid pair."))
        return;
    const _reconciler_program_descriptor* p = findProgram(f.data, program);
    if (!p) {
        f.fail(kInvalidOperation);
        log(kFatal, "glGetProgramBinary() Could not find program object descriptor for target-side program id [%d].",
            int(program));
        return;
    }
    if (!p->linkStatus) {
        f.fail(kInvalidOperation);
        log(kError, "The GL_LINK_STATUS for program object id [%d] is false, GL_INVALID_OPERATION is generated",
            int(program));
        return;
    }
    // The target's size, held to the transfer limit: a binary beyond it could not travel back.
    const GLsizei room = GLsizei(std::min<uint64_t>(uint64_t(bufSize), kMaxTransfer));
    std::vector<uint8_t> binary(size_t(room), 0);
    GLsizei length = 0;
    GLenum format = 0;
    RECON_HOST(glGetProgramBinary, p->host, room, &length, &format, binary.data());
    if (f.fail(hostError()) != 0)
        return;
    length = std::max<GLsizei>(0, std::min(length, room));
    binary.resize(size_t(length));
    // The target's own binary names the entry when its library made one; else the host's does.
    std::vector<uint8_t> theirs = binary;
    uint32_t theirFormat = format;
    if (targetExecution()) {
        uint32_t n = 0;
        if (c.trailerBytes[0] >= 4)
            memcpy(&n, c.trailer[0], 4);
        if (c.trailerBytes[1] >= 4)
            memcpy(&theirFormat, c.trailer[1], 4);
        const uint64_t carried = std::min<uint64_t>(n, c.trailerBytes[2]);
        theirs.assign(c.trailer[2], c.trailer[2] + carried);
    }
    uint32_t id = 0;
    if (!reconciler_object_manager_generate_target_program_binary_id(f.data, uint32_t(theirs.size()), theirFormat,
                                                                     theirs.data(), &id))
        return;
    reconciler_data_model_init_program_binary_descriptor(f.data, binary.data(), theirs.data(), format, theirFormat,
                                                          uint32_t(binary.size()), uint32_t(theirs.size()),
                                                          &f.data->data_shared->programBinaries[id]);
    if (targetExecution())
        return;
    writeTarget(c.pid, c.tid, c.u64(2), &length, 4);
    writeTarget(c.pid, c.tid, c.u64(3), &format, 4);
    writeTarget(c.pid, c.tid, c.u64(4), binary.data(), binary.size());
}

void programBinary(const GlCall& c) {
    const uint32_t program = c.u32(0), format = c.u32(1);
    const int32_t length = c.i32(3);
    Frame f(c.pid, c.tid, "gles30_glProgramBinary", c.error);
    if (length < 0) {
        log(kError, "length[%d] is less or equal to 0, glProgramBinary() may go wrong.", length);
        f.fail(kInvalidValue);
        return;
    }
    if (!f.lock("Could not retrieve context data for <%d, %ld> pid/tid pair."))
        return;
    _reconciler_program_descriptor* p = findProgram(f.data, program);
    if (!p) {
        f.fail(kInvalidOperation);
        log(kFatal, "glProgramBinary() Could not find program object descriptor for target-side program id [%d].",
            int(program));
        return;
    }
    // The decoder holds the message to `length` carried bytes.
    const uint8_t* bytes = c.trailer[0];
    const _reconciler_program_binary_descriptor* found = nullptr;
    for (const auto& e : f.data->data_shared->programBinaries) {
        const _reconciler_program_binary_descriptor& b = e.second;
        if (b.format == format && b.bytes.size() == uint64_t(length) &&
            (length == 0 || (bytes && memcmp(b.bytes.data(), bytes, size_t(length)) == 0))) {
            found = &b;
            break;
        }
    }
    if (!found) {
        f.fail(kInvalidEnum);
        log(kFatal, "glProgramBinary() Could not find the binary for target-side program id [%d].", int(program));
        p->linkStatus = false;
        return;
    }
    // The host's binary goes down the link road: statuses, the binary's attributes and uniforms.
    const HostBinary hostBinary{found->hostFormat, found->hostBytes.data(), int32_t(found->hostBytes.size())};
    linkHostProgram(f, program, &hostBinary);
}

void programParameteri(const GlCall& c) {
    const uint32_t program = c.u32(0);
    Frame f(c.pid, c.tid, "gles30_glProgramParameteri", c.error);
    if (!f.lock("Could not retrieve context data for <%d, %ld> pid/tid pair."))
        return;
    const _reconciler_program_descriptor* p = findProgram(f.data, program);
    if (!p) {
        log(kFatal, "glProgramParameteri() Could not find program object descriptor for target-side program id [%d].",
            int(program));
        f.fail(findShader(f.data, program) ? kInvalidOperation : kInvalidValue);
        return;
    }
    RECON_HOST(glProgramParameteri, p->host, c.u32(1), GLint(c.i32(2)));
    f.fail(hostError());
}

} // namespace

namespace recon::gles3 {
void registerProgramBinaryHandlers() {
    setGlHandler("gles30_glGetProgramBinary", getProgramBinary);
    setGlHandler("gles30_glProgramBinary", programBinary);
    setGlHandler("gles30_glProgramParameteri", programParameteri);
}
} // namespace recon::gles3
