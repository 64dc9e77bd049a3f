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

// The host program's active blocks, in index order; none on a host that knows no blocks.
std::vector<std::string> hostBlocks(uint32_t host) {
    GLint count = 0, longest = 0;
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
    std::vector<std::string> names;
    std::vector<char> name(size_t(std::min<GLint>(std::max<GLint>(longest, 1), kMaxBlockName)) + 1, 0);
    for (GLint i = 0; i < std::min(count, kMaxBlocks); ++i) {
        GLsizei length = 0;
        RECON_HOST(glGetActiveUniformBlockName, host, GLuint(i), GLsizei(name.size() - 1), &length, name.data());
        name.back() = 0;
        if (uint32_t e = hostError()) {
            log(kError, "Cannot retrieve host-side uniform properties for uniform_block index [%d] - GL error [%04x] "
                        "was reported",
                int(i), e);
            names.emplace_back();
            continue;
        }
        names.emplace_back(name.data());
    }
    return names;
}

// The target program's active blocks as its own library numbers them; false when its scratch
// memory cannot be had.
bool targetBlocks(int pid, uint64_t tid, uint32_t program, std::vector<std::string>* out) {
    // The longest name at 0, the count at 4, each name's length at 8.
    uint64_t scratch = 0;
    reconciler_shim_dispatch_allocate_memory_block(pid, tid, 12, &scratch);
    if (!scratch) {
        log(kError, "Cannot initialize reconciler-side uniform block storage - no target-side memory.");
        return false;
    }
    int32_t longest = 0, count = 0;
    uint32_t error = 0;
    reconciler_shim_dispatch_gles20_get_programiv_call(pid, tid, program, 0x8A35, scratch, nullptr, 0, &error);
    if (!error)
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, scratch, &longest);
    else
        log(kError, "Cannot initialize reconciler-side program uniform_block storage - GL error %04x was reported for "
                    "glGetProgramiv(,GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH,) call on %s side.",
            error, "target");
    if (!error) {
        reconciler_shim_dispatch_gles20_get_programiv_call(pid, tid, program, 0x8A36, scratch + 4, nullptr, 0, &error);
        if (!error)
            reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, scratch + 4, &count);
        else
            log(kError, "Cannot initialize reconciler-side program uniform_block storage - GL error %04x was reported "
                        "for glGetProgramiv(,GL_ACTIVE_UNIFORM_BLOCKS,) call on %s side.",
                error, "target");
    }
    count = std::min(std::max(count, 0), kMaxBlocks);
    // A name buffer one byte longer than the target's longest name; its count is not trusted further.
    const uint32_t room = uint32_t(std::min<int32_t>(std::max(longest, 0), int32_t(kMaxBlockName)));
    uint64_t name = 0;
    if (count > 0) {
        reconciler_shim_dispatch_allocate_memory_block(pid, tid, room + 1, &name);
        if (!name) {
            log(kError, "Cannot initialize reconciler-side program uniform_block storage - out of memory while "
                        "allocating %d bytes for host-side copy of uniform_block name",
                int(room + 1));
            reconciler_shim_dispatch_deallocate_memory_block(pid, tid, scratch);
            return false;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        error = 0;
        reconciler_shim_dispatch_gles30_get_active_uniform_block_name_call(pid, tid, program, uint32_t(i),
                                                                           int32_t(room), scratch + 8, name, nullptr,
                                                                           0, &error);
        int32_t length = 0;
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, scratch + 8, &length);
        const uint32_t n = error ? 0 : uint32_t(std::min<int32_t>(std::max(length, 0), int32_t(room)));
        std::vector<char> text(n + 1, 0);
        if (n)
            reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, n + 1, name, text.data());
        text[n] = 0;
        if (error)
            log(kError, "Cannot retrieve host-side uniform properties for uniform_block index [%d] - GL error [%04x] "
                        "was reported",
                int(i), error);
        out->emplace_back(text.data());
    }
    if (name)
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, name);
    reconciler_shim_dispatch_deallocate_memory_block(pid, tid, scratch);
    return true;
}

} // namespace

void reconciler_data_model_init_uniform_blocks(int pid, uint64_t tid, _reconciler_context_data* data,
                                               uint32_t program) {
    _reconciler_program_descriptor* p = findProgram(data, program);
    if (!p)
        return;
    log(kTrace, "_init_reconciler_program_uniform_blocks(data_ptr=%8p host_program_id=%d target_program_id=%d)",
        static_cast<void*>(p), p->host, program);
    const std::vector<std::string> host = hostBlocks(p->host);
    std::vector<std::string> target;
    // A block only the target has matches nothing: with no host blocks the target is not asked.
    if (!targetExecution() || host.empty())
        target = host;
    else if (!targetBlocks(pid, tid, program, &target))
        return;
    if (target.size() != host.size())
        log(kWarn, "Potential problem: host-side reported [%d] uniform_blocks whereas target-side recognizes [%d] "
                   "uniform_blocks.",
            int(host.size()), int(target.size()));
    p = findProgram(data, program);
    if (!p)
        return;
    p->uniformBlocks.clear();
    p->hostBlockIndices.clear();
    p->targetBlockIndices.clear();
    for (uint32_t t = 0; t < target.size(); ++t) {
        auto h = std::find(host.begin(), host.end(), target[t]);
        if (target[t].empty() || h == host.end()) {
            log(kWarn, "Target-side uniform block [%s] was not reported by host-side!", escaped(target[t]).c_str());
            continue;
        }
        _reconciler_program_uniform_block_descriptor b;
        b.hostIndex = uint32_t(h - host.begin());
        b.targetIndex = t;
        b.name = target[t];
        const uint32_t at = uint32_t(p->uniformBlocks.size());
        if (!p->hostBlockIndices.emplace(b.hostIndex, at).second) {
            log(kError, "There already exists host-id mapping for uniform_block index [%d] - DESYNC ahead.",
                b.hostIndex);
            continue;
        }
        p->targetBlockIndices.emplace(b.targetIndex, at); // target indices are the loop's own: never taken
        p->uniformBlocks.push_back(std::move(b));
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
