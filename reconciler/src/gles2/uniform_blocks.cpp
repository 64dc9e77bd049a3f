// Uniform-block records of a linked program, matched by name between the host's report and the
// target's (a copy of the host's when the target runs no library), and the translations of block
// indices, uniform indices and uniform locations between the two numberings.
#include <algorithm>

#include "frame.h"
#include "mfw/text.h"
#include "reconciler_forwarding.h"

using namespace recon;
using namespace recon::gles2;

namespace {

constexpr uint32_t kMaxBlockName = 4096;
constexpr int32_t kMaxBlocks = 4096;

std::string escaped(const std::string& name) { return mfw::escapeString(name, false); }

// One side's block of a name: its index as that side numbers it.
struct _uniform_block {
    int32_t index;
};
// Block names to their blocks; a name met again keeps its first index.
using BlockNames = std::map<std::string, _uniform_block>;

void enterBlock(BlockNames* names, const std::string& name, int32_t index, const char* side) {
    if (!names->emplace(name, _uniform_block{index}).second)
        log(kError, "There already exists an uniform_block [%s] in %s uniform_block storage.", escaped(name).c_str(),
            side);
}

// The host program's active blocks; none on a host that knows no blocks. `reported` gets the
// count the host gave, whichever of its blocks could be read.
BlockNames hostBlocks(uint32_t host, size_t* reported) {
    GLint count = 0, longest = 0;
    *reported = 0;
    RECON_HOST(glGetProgramiv, host, 0x8A35 /* GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH */, &longest);
    if (uint32_t e = hostError()) {
        log(kError, "Cannot initialize reconciler-side program uniform_block storage - GL error %04x was reported for "
                    "glGetProgramiv(,GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH,) call on %s side.",
            e, "host");
        return {};
    }
    RECON_HOST(glGetProgramiv, host, 0x8A36 /* GL_ACTIVE_UNIFORM_BLOCKS */, &count);
    if (uint32_t e = hostError()) {
        log(kError, "Cannot initialize reconciler-side program uniform_block storage - GL error %04x was reported for "
                    "glGetProgramiv(,GL_ACTIVE_UNIFORM_BLOCKS,) call on %s side.",
            e, "host");
        return {};
    }
    *reported = size_t(std::max<GLint>(count, 0));
    BlockNames names;
    std::vector<char> name(size_t(std::min<GLint>(std::max<GLint>(longest, 1), kMaxBlockName)) + 1, 0);
    for (GLint i = 0; i < std::min(count, kMaxBlocks); ++i) {
        GLsizei length = 0;
        RECON_HOST(glGetActiveUniformBlockName, host, GLuint(i), GLsizei(name.size() - 1), &length, name.data());
        name.back() = 0;
        if (uint32_t e = hostError()) {
            log(kError, "Cannot retrieve host-side uniform properties for uniform_block index [%d] - GL error [%04x] "
                        "was reported",
                int(i), e);
            continue;
        }
        enterBlock(&names, name.data(), i, "host");
    }
    return names;
}

// The target program's active blocks as its own library numbers them; false when its scratch
// memory cannot be had (the program keeps the records it had).
bool targetBlocks(int pid, uint64_t tid, uint32_t program, size_t hostCount, BlockNames* out) {
    // Longest name at 0, count at 4, a name's length at 8.
    uint64_t scratch = 0;
    reconciler_shim_dispatch_allocate_memory_block(pid, tid, 12, &scratch);
    if (!scratch)
        return false;
    uint32_t error = 0;
    reconciler_shim_dispatch_gles20_get_programiv_call(pid, tid, program, 0x8A35, scratch, nullptr, 0, &error);
    int32_t longest = 0, count = 0;
    if (error) {
        log(kError, "Cannot initialize reconciler-side program uniform_block storage - GL error %04x was reported for "
                    "glGetProgramiv(,GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH,) call on %s side.",
            error, "target");
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, scratch);
        return true;
    }
    reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, scratch, &longest);
    reconciler_shim_dispatch_gles20_get_programiv_call(pid, tid, program, 0x8A36, scratch + 4, nullptr, 0, &error);
    if (error) {
        log(kError, "Cannot initialize reconciler-side program uniform_block storage - GL error %04x was reported for "
                    "glGetProgramiv(,GL_ACTIVE_UNIFORM_BLOCKS,) call on %s side.",
            error, "target");
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, scratch);
        return true;
    }
    reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, scratch + 4, &count);
    count = std::min(std::max(count, 0), kMaxBlocks);
    if (size_t(count) != hostCount)
        log(kWarn, "Potential problem: host-side reported [%d] uniform_blocks whereas target-side recognizes [%d] "
                   "uniform_blocks.",
            int(hostCount), int(count));
    // The target's longest name and its terminator, no longer than a name can be here.
    const uint32_t room = uint32_t(std::min<int32_t>(std::max(longest, 0), int32_t(kMaxBlockName))) + 1;
    uint64_t name = 0;
    reconciler_shim_dispatch_allocate_memory_block(pid, tid, room, &name);
    if (!name) {
        log(kError, "Cannot initialize reconciler-side program uniform_block storage - out of memory while allocating "
                    "%d bytes for host-side copy of uniform_block name",
            int(room));
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, scratch);
        return true;
    }
    for (int32_t i = 0; i < count; ++i) {
        error = 0;
        reconciler_shim_dispatch_gles30_get_active_uniform_block_name_call(pid, tid, program, uint32_t(i),
                                                                           int32_t(room - 1), scratch + 8, name,
                                                                           nullptr, 0, &error);
        // The length and the name with its terminator are read back after every call; only a
        // name the target gave is entered.
        int32_t length = 0;
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, scratch + 8, &length);
        const uint32_t n = uint32_t(std::min<int32_t>(std::max(length, 0), int32_t(room - 1)));
        std::vector<char> text(n + 1, 0);
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, n + 1, name, text.data());
        text[n] = 0;
        if (error) {
            log(kError, "Cannot retrieve host-side uniform properties for uniform_block index [%d] - GL error [%04x] "
                        "was reported",
                int(i), error);
            continue;
        }
        enterBlock(out, text.data(), i, "target");
    }
    reconciler_shim_dispatch_deallocate_memory_block(pid, tid, name);
    reconciler_shim_dispatch_deallocate_memory_block(pid, tid, scratch);
    return true;
}

std::string withoutFirstElement(const std::string& name) {
    return name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0 ? name.substr(0, name.size() - 3) : name;
}

} // namespace

void reconciler_data_model_init_uniform_blocks(int pid, uint64_t tid, _reconciler_context_data* data,
                                               uint32_t program) {
    _reconciler_program_descriptor* p = findProgram(data, program);
    if (!p)
        return;
    log(kTrace, "_init_reconciler_program_uniform_blocks(data_ptr=%8p host_program_id=%d target_program_id=%d)",
        static_cast<void*>(p), p->host, program);
    size_t hostCount = 0;
    const BlockNames host = hostBlocks(p->host, &hostCount);
    BlockNames target;
    if (!targetExecution())
        target = host;
    else if (!targetBlocks(pid, tid, program, hostCount, &target))
        return;
    p = findProgram(data, program);
    if (!p)
        return;
    p->uniformBlocks.clear();
    p->hostBlockIndices.clear();
    p->targetBlockIndices.clear();
    // In the target's name order, by name or by the name without its first element's "[0]".
    for (const auto& t : target) {
        auto h = host.find(t.first);
        if (h == host.end())
            h = host.find(withoutFirstElement(t.first));
        if (h == host.end()) {
            log(kWarn, "Target-side uniform_block [%s] was not reported by host-side! Host-side recognized "
                       "uniform_blocks are:",
                escaped(t.first).c_str());
            int k = 0;
            for (const auto& e : host)
                log(kWarn, "[%d] %s", k++, escaped(e.first).c_str());
            continue;
        }
        _reconciler_program_uniform_block_descriptor b;
        b.hostIndex = uint32_t(h->second.index);
        b.targetIndex = uint32_t(t.second.index);
        b.name = t.first;
        p->uniformBlocks.push_back(std::move(b));
    }
    for (uint32_t i = 0; i < p->uniformBlocks.size(); ++i) {
        const _reconciler_program_uniform_block_descriptor& b = p->uniformBlocks[i];
        if (!p->hostBlockIndices.emplace(b.hostIndex, i).second)
            log(kError, "There already exists host-id mapping for uniform_block index [%d] - DESYNC ahead.",
                int(b.hostIndex));
        if (!p->targetBlockIndices.emplace(b.targetIndex, i).second)
            log(kError, "There already exists target-id mapping for uniform_block index [%d] - DESYNC ahead.",
                int(b.targetIndex));
    }
}

namespace {

bool blockLookup(const _reconciler_program_descriptor* p, bool byTarget, uint32_t value, uint32_t* out) {
    if (!p)
        return false;
    const auto& index = byTarget ? p->targetBlockIndices : p->hostBlockIndices;
    auto it = index.find(value);
    if (it == index.end())
        return false;
    const _reconciler_program_uniform_block_descriptor& b = p->uniformBlocks[it->second];
    *out = byTarget ? b.hostIndex : b.targetIndex;
    return true;
}

bool uniformLookup(const _reconciler_program_descriptor* p, bool byTarget, uint32_t value, uint32_t* out) {
    if (!p)
        return false;
    const auto& index = byTarget ? p->targetUniformIndices : p->hostUniformIndices;
    auto it = index.find(value);
    if (it == index.end())
        return false;
    const _reconciler_program_uniform_descriptor& u = p->uniforms[it->second];
    *out = byTarget ? u.hostIndex : u.targetIndex;
    return true;
}

} // namespace

bool reconciler_data_model_get_host_uniform_block_index_by_target_uniform_block_index(
    const _reconciler_program_descriptor* p, uint32_t target, uint32_t* host) {
    if (blockLookup(p, true, target, host))
        return true;
    log(kWarn, "Could not get the host side uniform block index which is mapped to the target side uniform block "
               "with index [%d]!", int(target));
    return false;
}

bool reconciler_data_model_get_target_uniform_block_index_by_host_uniform_block_index(
    const _reconciler_program_descriptor* p, uint32_t host, uint32_t* target) {
    if (blockLookup(p, false, host, target))
        return true;
    log(kWarn, "Could not get the target side uniform block index which is mapped to the host side uniform block "
               "with index [%d]!", int(host));
    return false;
}

bool reconciler_data_model_get_host_uniform_index_by_target_uniform_index(const _reconciler_program_descriptor* p,
                                                                          uint32_t target, uint32_t* host) {
    if (uniformLookup(p, true, target, host))
        return true;
    log(kWarn, "Could not get host side uniform index of the target side uniform with index [%d]", int(target));
    return false;
}

bool reconciler_data_model_get_target_uniform_index_by_host_uniform_index(const _reconciler_program_descriptor* p,
                                                                          uint32_t host, uint32_t* target) {
    if (uniformLookup(p, false, host, target))
        return true;
    log(kWarn, "Could not get the target side uniform index which is mapped to the host side uniform with index "
               "[%d]!", int(host));
    return false;
}

bool reconciler_data_model_get_target_uniform_location_by_host_uniform_location(
    const _reconciler_program_descriptor* p, int32_t host, int32_t* target) {
    if (p) {
        // Element by element: array elements need not lie one after another on either side.
        for (const _reconciler_program_uniform_descriptor& u : p->uniforms) {
            for (size_t k = 0; k < u.elementLocations.size() && k < u.targetElementLocations.size(); ++k) {
                if (u.elementLocations[k] == host && host != -1) {
                    *target = u.targetElementLocations[k];
                    return true;
                }
            }
        }
    }
    log(kWarn, "Could not find target uniform location for uniform which is mapped to the host side uniform with "
               "location [%d].", int(host));
    return false;
}
