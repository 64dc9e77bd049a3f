// Shaders and programs, their uniform tables and attribute locations, uniforms, and the
// program and shader queries.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "frame.h"
#include "mfw/text.h"
#include "reconciler/glsl_types.h"
#include "reconciler/helpers.h"
#include "reconciler/names.h"
#include "reconciler/shader_source.h"
#include "reconciler_forwarding.h"
#include "vqm/peer_text.h"
#include "mfw/text.h"

using namespace recon;
using namespace recon::gles2;

namespace {

// Checked in glShaderSource_ before the tables are allocated, so the largest pointer array is
// 65536 entries of 8 bytes, or 512 KiB, and count times width fits the 32-bit transfer size.
constexpr uint32_t kMaxShaderStrings = 65536;
// Bounds the sum of all strings of one glShaderSource call, not each string: 16u << 20 is 16777216
// bytes. The type is 64 bits wide so that adding 32-bit lengths cannot wrap before the comparison.
constexpr uint64_t kMaxShaderSource = 16u << 20;
// Cap on name buffers sized from a length that a GL library or the application reports. Buffers
// are allocated one byte larger, so a name cut at 4096 bytes still has room for its terminator.
constexpr uint32_t kMaxName = 4096;
// The most entries a target's count makes the shim be asked for: far past any GL's uniforms or
// attributes, built-ins included, and short of a hostile count's billions of calls.
constexpr int32_t kMaxTargetCount = 4096;

// Names from either library, as log lines show them.
std::string shown(const std::string& name) { return mfw::escapeString(name, false); }

// Removes one trailing "[0]", the suffix GL may put on the name of an array uniform: "lights[0]"
// becomes "lights". "lights[1]" is returned unchanged, and so is a name that is nothing but "[0]",
// because the size must be greater than 3.
std::string strip(std::string name) {
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0)
        name.resize(name.size() - 3);
    return name;
}

// Sends one output value to the application's memory. A zero address means the application passed
// null for that output, and the write is skipped, so handlers can call this for optional outputs
// without testing each pointer.
void writeAnswer(int pid, uint64_t tid, uint64_t address, const void* value, uint32_t bytes) {
    if (address)
        reconciler_shim_dispatch_write_to_shim_address_space(pid, tid, bytes, value, address);
}

} // namespace

// Returns how many consecutive attribute locations one element of the type takes, which for a
// matrix is its column count: mat4x3 gives 4 although its columns hold 3 components. Scalars and
// vectors take one. Callers multiply by the array size, so a mat3 attribute of array size 2 takes
// 3 * 2 = 6 locations.
uint32_t reconciler_get_n_indice_from_GLSL_type(uint32_t type) {
    log(kTrace, "reconciler_get_n_indice_from_GLSL_type()");
    switch (type) {
    case 0x8B5A: return 2;                    // mat2
    case 0x8B5B: return 3;                    // mat3
    case 0x8B5C: return 4;                    // mat4
    case 0x8B65: case 0x8B66: return 2;       // mat2x3, mat2x4
    case 0x8B67: case 0x8B68: return 3;       // mat3x2, mat3x4
    case 0x8B69: case 0x8B6A: return 4;       // mat4x2, mat4x3
    }
    // Scalars and vectors also reach this point and get 1 without a message. The error is for a
    // type that glsl_type_known does not list, where 1 is a fallback that would leave out the
    // later columns of an unlisted matrix type.
    if (!glsl_type_known(type))
        log(kError, "GLSL type [%d] was not recognized - returning 1 for the \"number of components\" query but that "
                    "could be wrong!", int(type));
    return 1;
}

// Puts the program's record into its state before any link: everything returns to the descriptor's
// defaults except the host name and the list of attached shaders. The uniform tables and attribute
// locations are filled later, by the post-link functions.
void reconciler_data_model_init_program_descriptor_prelink(_reconciler_context_data* data, uint32_t program,
                                                           uint32_t host) {
    log(kTrace, "reconciler_data_model_init_program_descriptor_prelink(context_data_ptr=%8p target_program_id=%d)",
        static_cast<void*>(data), program);
    auto& programs = data->data_shared->programs;
    if (programs.count(program))
        log(kWarn, "Program mapping for target program id [%d] already exists! Overwriting.", program);
    // Indexing creates the entry when the name is new, so creation and overwriting share the same
    // path from here on.
    _reconciler_program_descriptor& p = programs[program];
    // The list has to be moved out before the next line assigns a default descriptor over the
    // record, or the attachments would be lost with the rest.
    std::vector<uint32_t> attached = std::move(p.attachedShaders);
    p = _reconciler_program_descriptor();
    p.attachedShaders = std::move(attached);
    p.host = host;
}

// Rebuilds the attribute location list from what the linked host program reports. It serves links
// where the host chose the locations; where the target's were imposed,
// reconciler_data_model_bind_attributes_location_on_host_side fills the same list instead. It
// returns false for an unknown program or a host error, and true for a program that has no
// attributes.
bool reconciler_data_model_init_attributes_location(int pid, uint64_t tid, _reconciler_context_data* data,
                                                    uint32_t program) {
    log(kTrace, "_init_attributes_location(process_id=%d, thread_id=%ld, context_data_ptr=%8p, target_program_id=%8x)",
        pid, long(tid), static_cast<void*>(data), program);
    _reconciler_program_descriptor* p = findProgram(data, program);
    if (!p) {
        log(kError, "Cannot find descriptor for target-side program object ID [%d]", program);
        return false;
    }
    // The list describes one link. A relink can move or remove attributes, so the earlier
    // locations must not mix with the new ones.
    p->attributeLocations.clear();
    GLint count = 0, longest = 0;
    RECON_HOST(glGetProgramiv, p->host, 0x8B8A /* GL_ACTIVE_ATTRIBUTE_MAX_LENGTH */, &longest);
    if (uint32_t e = hostError()) {
        log(kError, "Cannot initialize reconciler-side program attribute storage - GL error %04x was reported for "
                    "glGetProgramiv() call when asked fro GL_ACTIVE_ATTRIBUTE_MAX_LENGTH",
            e);
        return false;
    }
    RECON_HOST(glGetProgramiv, p->host, 0x8B89 /* GL_ACTIVE_ATTRIBUTES */, &count);
    if (uint32_t e = hostError()) {
        log(kError, "Cannot initialize reconciler-side program attribute storage - GL error %04x was reported for "
                    "glGetProgramiv() call when asked for GL_ACTIVE_ATTRIBUTES",
            e);
        return false;
    }
    if (count <= 0 || longest <= 0) {
        log(kInfo, "There are no attributes described for this program object [id=%d].", program);
        return true;
    }
    // GL counts the terminator in the longest length. A report of 12 gives a 13-byte buffer of
    // which the host is offered 12, and the last byte is zeroed again after each query, so the
    // name is terminated whatever the host wrote.
    std::vector<char> name(size_t(std::min<GLint>(longest, kMaxName)) + 1, 0);
    // Locations at or past this limit are not recorded. The floor of 8 is the least GL ES 2.0
    // permits for GL_MAX_VERTEX_ATTRIBS, and it applies when the recorded constant is smaller, for
    // example still zero.
    const uint32_t limit = std::max<uint32_t>(data->target_constants.max_vertex_attribs, 8);
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        RECON_HOST(glGetActiveAttrib, p->host, GLuint(i), GLsizei(name.size() - 1), nullptr, &size, &type,
                   name.data());
        name.back() = 0;
        // The error of glGetActiveAttrib is read before the location query. If the first call
        // failed, the name buffer may hold nothing useful, so the second call is not made.
        uint32_t e = hostError();
        GLint location = -1;
        if (e == 0) {
            location = RECON_HOST(glGetAttribLocation, p->host, name.data());
            e = hostError();
        }
        // A list with a hole would draw from the wrong locations: the list fails instead.
        if (e != 0) {
            log(kError, "Cannot retrieve attribute properties for attribute index [%d] - GL error [%04x] was reported",
                int(i), e);
            return false;
        }
        // GL answers -1 for built-in inputs such as gl_VertexID. They are active but have no
        // location an array could feed, so they are passed over without failing the list.
        if (location < 0)
            continue;
        // Covers both matrix columns and array elements. A mat3 at location 2 with size 1 gives 3
        // slots and records 2, 3 and 4. A size below 1 counts as 1, and the product is 64-bit so
        // that a large reported size cannot wrap.
        const uint64_t slots = uint64_t(reconciler_get_n_indice_from_GLSL_type(type)) * uint64_t(std::max(size, 1));
        for (uint64_t k = 0; k < slots && uint64_t(location) + k < limit; ++k) {
            const uint32_t at = uint32_t(location + k);
            // GL ES 2.0 lets two attributes share a location, so a slot may come up twice. The
            // search keeps each location in the list once.
            if (std::find(p->attributeLocations.begin(), p->attributeLocations.end(), at) ==
                p->attributeLocations.end())
                p->attributeLocations.push_back(at);
        }
    }
    return true;
}

namespace {

// Array elements lie one after another from element 0's location.
std::vector<int32_t> consecutive(int32_t first, int32_t count) {
    // The result has at least one entry. With first 5 and count 3 it is {5, 6, 7}. With first -1
    // the loop does not run, whatever the count, and the result is {-1}: a uniform without a
    // location has no further elements to number.
    std::vector<int32_t> out{first};
    for (int32_t k = 1; k < count && first >= 0; ++k)
        out.push_back(first + k);
    return out;
}

// One side's record of an active uniform, by name, before the two sides are matched.
struct _uniform {
    int32_t componentSize;
    // The index within the library that reported it. Host and target may number the same uniform
    // differently, so indices are not compared between the sides; the name is the key.
    int32_t index;
    // The location of element 0, or -1 for an active uniform that has none, such as a member of a
    // uniform block.
    int32_t location;
    int32_t componentCount;
    // At least 1 on both sides: the code that fills the record raises smaller answers, so a plain
    // uniform and an array of one look the same here.
    int32_t arraySize;
    uint32_t type;
};

// The target program's active uniforms as its own library reports them, asked through the
// pass's scratch block (longest name at 0, count at 4, then a uniform's name length, array size
// and type).
void targetUniforms(int pid, uint64_t tid, uint32_t program, int32_t hostCount, uint64_t scratch,
                    std::map<std::string, _uniform>* out) {
    // Longest name taken from the target. The block allocated in its memory and the local buffer
    // are both one byte larger, 513 bytes, to hold the terminator.
    constexpr uint32_t kRoom = 512;
    uint64_t name = 0;
    // Shared exit that frees the name block. It may be called before that block is allocated,
    // since the address is then 0. The scratch block belongs to the caller and is not freed here.
    auto done = [&] {
        if (name)
            reconciler_shim_dispatch_deallocate_memory_block(pid, tid, name);
    };
    uint32_t error = 0;
    // The longest length is not read back, because names use the fixed room. The call matters for
    // its error: a program the target library refuses to describe ends the pass here with an empty
    // result.
    reconciler_shim_dispatch_gles20_get_programiv_call(pid, tid, program, 0x8B87 /* GL_ACTIVE_UNIFORM_MAX_LENGTH */,
                                                       scratch, nullptr, 0, &error);
    if (error) {
        log(kError, "Cannot initialize reconciler-side program uniform storage - GL error %04x was reported for "
                    "glGetProgramiv() call <1>",
            error);
        return done();
    }
    reconciler_shim_dispatch_gles20_get_programiv_call(pid, tid, program, 0x8B86 /* GL_ACTIVE_UNIFORMS */, scratch + 4,
                                                       nullptr, 0, &error);
    int32_t count = 0;
    reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, scratch + 4, &count);
    if (count == 0)
        return done();
    if (error) {
        log(kError, "Cannot initialize reconciler-side program uniform storage - GL error %04x was reported for "
                    "glGetProgramiv() call <2>",
            error);
        return done();
    }
    // Different counts do not stop the pass. Either compiler may have optimized out uniforms the
    // other kept, and matching by name later drops the ones without a partner.
    if (count != hostCount)
        log(kWarn, "Potential problem: host-side reported [%d] uniforms whereas target-side recognizes [%d] uniforms.",
            hostCount, count);
    // Names are read up to 512 characters, whatever the target's longest.
    reconciler_shim_dispatch_allocate_memory_block(pid, tid, kRoom + 1, &name);
    if (!name) {
        log(kError, "Cannot initialize reconciler-side program uniform storage - out of memory while allocating %d "
                    "bytes for host-side copy of uniform name",
            int(kRoom + 1));
        return done();
    }
    // A negative count becomes 0 and a huge one 4096. Each pass of the loop below makes several
    // calls into the target process, so the clamp bounds the time spent under the context lock.
    count = std::min<int32_t>(std::max(count, 0), kMaxTargetCount);
    log(kDebug, "DEBUG: target-side have [%d] active uniform.", count);
    // Takes the address of a name that already lies in the target's memory, where its
    // glGetActiveUniform wrote it, so the string need not be copied there. On an error the answer
    // is -1 and the error goes back through the pointer.
    auto locationOf = [&](uint64_t at, uint32_t* e) {
        int32_t location = -1;
        reconciler_shim_dispatch_gles20_get_uniform_location_call(pid, tid, program, at, &location, 4, e);
        return *e ? -1 : location;
    };
    // A uniform that fails is logged and skipped, and the others are still collected. The loop
    // index is stored in the record, so a gap does not shift the target indices of the uniforms
    // after it.
    for (int32_t i = 0; i < count; ++i) {
        error = 0;
        reconciler_shim_dispatch_gles20_get_active_uniform_call(pid, tid, program, uint32_t(i), int32_t(kRoom),
                                                                scratch + 8, scratch + 12, scratch + 16, name, nullptr,
                                                                0, &error);
        // Filled from three consecutive words of the scratch block: name length from offset 8,
        // array size from 12 and type from 16. They are read only after the query succeeded;
        // otherwise the block would hold the values of the preceding uniform.
        int32_t fields[3] = {};
        std::vector<char> text(kRoom + 1, 0);
        int32_t location = -1;
        if (error) {
            log(kError, "Failed to retrieve target-side uniform location for uniform index [%d]", int(i));
        } else {
            for (int k = 0; k < 3; ++k)
                reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, scratch + 8 + 4 * k, &fields[k]);
            // Clamped to 0 through 512 before it is used as a size and as an index. The read of
            // length + 1 bytes therefore covers at most 513, the size of both the target block and
            // the local buffer.
            const uint32_t length = uint32_t(std::min<int32_t>(std::max(fields[0], 0), int32_t(kRoom)));
            // The name and the NUL the target wrote after it.
            reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, length + 1, name, text.data());
            // The terminator is written here as well, so the string ends at the reported length
            // even if the target's memory held something else there.
            text[length] = 0;
            location = locationOf(name, &error);
        }
        if (error) {
            log(kError, "Cannot retrieve host-side uniform properties for uniform index [%d] - GL error [%04x] was "
                        "reported",
                int(i), error);
            continue;
        }
        const uint32_t type = uint32_t(fields[2]);
        // The array size is limited to 1 through 4096 because consecutive() later builds one list
        // entry for every element.
        const _uniform u{glsl_type_size(type),
                         i,
                         location,
                         glsl_type_component_count(type),
                         std::min<int32_t>(std::max(fields[1], 1), 4096),
                         type};
        // emplace keeps the first record for a name. A repeated name is logged and its second
        // record dropped.
        if (!out->emplace(text.data(), u).second)
            log(kError, "There already exists an uniform [%s] in target uniform storage.", shown(text.data()).c_str());
    }
    done();
}

} // namespace

// Rebuilds everything known about the program's uniforms after a link. It collects the host's
// active uniforms and the target's, pairs them by name, then replaces the descriptor's list and
// its four lookup maps in one go. Run it after the host program is linked and with the context
// locked. It may look up or replace state behind a descriptor pointer, so callers here fetch their
// pointer again afterwards.
void reconciler_data_model_init_program_descriptor_postlink(int pid, uint64_t tid, _reconciler_context_data* data,
                                                            uint32_t program) {
    log(kTrace, "reconciler_data_model_init_program_descriptor_postlink(context_data_ptr=%8p target_program_id=%d)",
        static_cast<void*>(data), program);
    _reconciler_program_descriptor* p = findProgram(data, program);
    if (!p) {
        log(kFatal, "Target=>Host program mapping for target program id [%d] was not found. DESYNC FOLLOWS", program);
        return;
    }
    // A test may stand in for the queries: a queued attribute location, or a pair of uniform
    // locations (host, target) of one unnamed uniform.
    if (reconciler_test_support_dequeue_data_model_call(DATA_MODEL_PROGRAM_POSTLINK)) {
        int32_t location = 0, host = 0, target = 0;
        if (reconciler_test_support_dequeue_reconciler_data_model_call_result(DATA_MODEL_FILL_VALUE, &location, nullptr,
                                                                              nullptr))
            p->attributeLocations = {uint32_t(location)};
        if (reconciler_test_support_dequeue_reconciler_data_model_call_result(DATA_MODEL_FILL_VALUES, nullptr, &host,
                                                                              &target)) {
            _reconciler_program_uniform_descriptor u;
            u.hostLocation = host;
            u.targetLocation = target;
            u.elementLocations = {host};
            u.targetElementLocations = {target};
            p->uniforms = {u};
            p->hostUniformLocations = {{host, 0}};
            p->targetUniformLocations = {{target, 0}};
            // The injected uniform has locations but no indices. Clearing both index maps keeps
            // old entries from leading to positions that the new one-entry list does not have.
            p->hostUniformIndices.clear();
            p->targetUniformIndices.clear();
        }
        return;
    }
    log(kTrace, "_init_reconciler_program_uniforms(data_ptr=%8p host_program_id=%d target_program_id=%d)",
        static_cast<void*>(p), p->host, program);
    // One scratch block serves the whole pass; without it the earlier tables stay.
    uint64_t scratch = 0;
    // Twenty bytes are five 4-byte words: offsets 0 and 4 for the two program queries and 8, 12
    // and 16 for the three facts about one uniform. It is allocated before any table is touched,
    // so failing here costs nothing already recorded.
    reconciler_shim_dispatch_allocate_memory_block(pid, tid, 20, &scratch);
    if (!scratch)
        return;
    // A host that cannot tell its uniforms ends its side only: the tables are rebuilt from what the
    // target tells, which then matches nothing.
    GLint count = 0, longest = 0;
    RECON_HOST(glGetProgramiv, p->host, 0x8B87 /* GL_ACTIVE_UNIFORM_MAX_LENGTH */, &longest);
    if (uint32_t e = hostError()) {
        log(kError, "Cannot initialize reconciler-side program uniform storage - GL error %04x was reported for "
                    "glGetProgramiv() call <1>",
            e);
        count = -1;
    } else {
        RECON_HOST(glGetProgramiv, p->host, 0x8B86 /* GL_ACTIVE_UNIFORMS */, &count);
        if (uint32_t e = hostError()) {
            log(kError, "Cannot initialize reconciler-side program uniform storage - GL error %04x was reported for "
                        "glGetProgramiv() call <2>",
                e);
            count = -1;
        }
    }
    if (count >= 0)
        log(kDebug, "DEBUG: host-side have [%d] active uniform.", count);
    // Name order, as the target's and the host's tables are matched.
    std::map<std::string, _uniform> byName;
    // A failed length query leaves longest at 0, which is raised to 1 so that the buffer and the
    // size passed to the host stay valid. With count at -1 the loop below does not run at all.
    std::vector<char> name(size_t(std::min<GLint>(std::max<GLint>(longest, 1), kMaxName)) + 1, 0);
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        RECON_HOST(glGetActiveUniform, p->host, GLuint(i), GLsizei(name.size() - 1), nullptr, &size, &type,
                   name.data());
        name.back() = 0;
        GLint location = -1;
        // Reads the error of glGetActiveUniform. The location is asked for only when the name is
        // known to be good, and then the error is read again for that second call, so the check
        // below covers both.
        uint32_t e = hostError();
        if (e == 0) {
            location = RECON_HOST(glGetUniformLocation, p->host, name.data());
            e = hostError();
        } else {
            log(kError, "Failed to retrieve host-side uniform location for uniform index [%d]", int(i));
        }
        if (e != 0) {
            log(kError, "Cannot retrieve host-side uniform properties for uniform index [%d] - GL error [%04x] was "
                        "reported",
                int(i), e);
            continue;
        }
        // Uniforms with location -1 are kept. They cannot be set by location, but
        // glGetActiveUniform can still be asked about them by index, so they need a record.
        const _uniform u{glsl_type_size(type), i, location, glsl_type_component_count(type), std::max(size, 1),
                         type};
        if (!byName.emplace(name.data(), u).second)
            log(kError, "There already exists an uniform [%s] in host uniform storage.", shown(name.data()).c_str());
    }
    // With the target's own library the target's numbers are its own: asked of it, matched by name.
    // Without it the target's records are the host's.
    std::map<std::string, _uniform> target;
    // Without target execution the application received its locations from the host through
    // glGetUniformLocation, so both numberings are the same and the copy pairs each uniform with
    // itself. With it, the application holds its own library's numbers and these have to be
    // fetched.
    if (targetExecution())
        targetUniforms(pid, tid, program, std::max<GLint>(count, 0), scratch, &target); // whichever could be read
    else
        target = byName;
    // Keyed by the target's name, so the final list is in name order and independent of the order
    // in which either library reported its uniforms.
    std::map<std::string, _reconciler_program_uniform_descriptor> matched;
    for (const auto& t : target) {
        // The exact name is tried first. The second attempt drops the suffix from the target's
        // name, so a target "lights[0]" finds a host "lights" when the two libraries spell arrays
        // differently.
        auto h = byName.find(t.first);
        if (h == byName.end())
            h = byName.find(strip(t.first));
        if (h == byName.end()) {
            log(kWarn, "Target-side uniform [%s] was not reported by host-side! Host-side recognized uniforms "
                       "are:",
                shown(t.first).c_str());
            int k = 0;
            for (const auto& e : byName)
                log(kWarn, "[%d] %s", k++, shown(e.first).c_str());
            // The uniform gets no entry. A later call that sets it will find no location, and
            // uniformAt decides which error the application sees.
            continue;
        }
        // Type, sizes and array length come from the target's record, since they describe what the
        // application believes it is setting. The host contributes its location and index, the
        // numbers needed to make the host call.
        _reconciler_program_uniform_descriptor u;
        u.componentSize = uint32_t(t.second.componentSize);
        u.componentCount = uint32_t(t.second.componentCount);
        u.type = t.second.type;
        u.arraySize = t.second.arraySize;
        u.targetLocation = t.second.location;
        u.targetIndex = uint32_t(t.second.index);
        u.hostLocation = h->second.location;
        u.hostIndex = uint32_t(h->second.index);
        u.name = t.first;
        u.targetElementLocations = consecutive(u.targetLocation, u.arraySize);
        u.elementLocations = consecutive(h->second.location, h->second.arraySize);
        // Elements the host does not have are dropped: their locations would be another uniform's.
        const size_t both = std::min(u.elementLocations.size(), u.targetElementLocations.size());
        u.elementLocations.resize(both);
        u.targetElementLocations.resize(both);
        matched.emplace(t.first, std::move(u));
    }
    // The descriptor is looked up again after the calls made in between instead of trusting the
    // earlier pointer. If it has gone, the scratch block still has to be freed.
    p = findProgram(data, program);
    if (!p) {
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, scratch);
        return;
    }
    // The maps hold positions in the uniform list, so the five containers have to be emptied and
    // refilled together. A map left from the previous link could point past the end of the new
    // list.
    p->uniforms.clear();
    p->hostUniformLocations.clear();
    p->targetUniformLocations.clear();
    p->hostUniformIndices.clear();
    p->targetUniformIndices.clear();
    for (auto& e : matched)
        p->uniforms.push_back(std::move(e.second));
    // Runs once the list is complete, because i is stored in the maps and has to keep naming the
    // same uniform. emplace does not overwrite, so on a duplicate number the uniform that comes
    // first by name keeps the entry.
    for (uint32_t i = 0; i < p->uniforms.size(); ++i) {
        const _reconciler_program_uniform_descriptor& u = p->uniforms[i];
        if (u.hostLocation == -1)
            log(kWarn, "The host location of uniform[%s] is -1. This uniform can't be searched by host location.",
                shown(u.name).c_str());
        else if (!p->hostUniformLocations.emplace(u.hostLocation, i).second)
            log(kError, "There already exists host-id mapping for uniform location [%d] - DESYNC ahead.",
                u.hostLocation);
        // Indices are entered even for uniforms whose location is -1; the location maps leave
        // those out, since several uniforms may share -1. glGetActiveUniform relies on the target
        // index map to reach them.
        if (!p->hostUniformIndices.emplace(u.hostIndex, i).second)
            log(kError, "There already exists host-id mapping for uniform index [%d] - DESYNC ahead.", u.hostIndex);
        if (u.targetLocation == -1)
            log(kWarn, "The target location of uniform[%s] is -1. This uniform can't be searched by target location.",
                shown(u.name).c_str());
        else if (!p->targetUniformLocations.emplace(u.targetLocation, i).second)
            log(kError, "There already exists target-id mapping for uniform location [%d] - DESYNC ahead.",
                u.targetLocation);
        if (!p->targetUniformIndices.emplace(u.targetIndex, i).second)
            log(kError, "There already exists target-id mapping for uniform index [%d] - DESYNC ahead.",
                u.targetIndex);
    }
    reconciler_shim_dispatch_deallocate_memory_block(pid, tid, scratch);
    // Blocks exist only where the host context is a 3.x one.
    if (data->versions[2] == 3)
        reconciler_data_model_init_uniform_blocks(pid, tid, data, program);
}

// Finds the uniform whose element range contains a target location, not just one that starts
// there. An array at 4 with 3 elements answers for 4, 5 and 6, while 7 goes on to the next entry.
// The iterator's key is the location of element 0, from which the caller works out the element.
std::map<int32_t, uint32_t>::const_iterator find_target_location(_reconciler_program_map_iterator program,
                                                                  int32_t location) {
    const _reconciler_program_descriptor& p = program->second;
    for (auto it = p.targetUniformLocations.begin(); it != p.targetUniformLocations.end(); ++it) {
        const _reconciler_program_uniform_descriptor& u = p.uniforms[it->second];
        // The range ends after the elements that both sides have. The sum is 64-bit because a
        // location near the 32-bit maximum plus an element count would overflow.
        if (it->first <= location && int64_t(location) < int64_t(it->first) + int64_t(u.targetElementLocations.size()))
            return it;
    }
    return p.targetUniformLocations.end();
}

// Steps through the programs a draw uses, one per call. The caller starts with cursor 0 and an
// empty visited map and repeats until false. A current program is returned once, with cursor 1.
// Otherwise the bound pipeline's stages are walked, and visited keeps a program that serves
// several stages from being returned twice. False also means a name without a descriptor, which is
// logged.
bool get_target_program_object(_reconciler_context_data* data, _program_object_type& cursor,
                               std::map<uint32_t, bool>& visited, _reconciler_program_map_iterator* program) {
    auto& programs = data->data_shared->programs;
    // A program set by glUseProgram takes precedence over a bound pipeline, as GL rules, so the
    // pipeline is not looked at while one is current.
    if (cursor == 0 && data->current_program) {
        auto it = programs.find(data->current_program);
        if (it == programs.end()) {
            log(kFatal, "glDrawArray*(): Can't find mapped target program object [%d], desync ahead.",
                data->current_program);
            return false;
        }
        cursor = 1;
        *program = it;
        return true;
    }
    // A current program is the only program of the draw.
    if (cursor == 1 || !data->bound_program_pipeline)
        return false;
    // Pipelines are looked up in the context's own data and programs in the shared data, since GL
    // does not share pipeline objects between contexts.
    auto pipeline = data->nonshared.pipelines.find(data->bound_program_pipeline);
    if (pipeline == data->nonshared.pipelines.end()) {
        log(kFatal, "Can't find mapped target program pipeline object [%d], desync ahead.",
            data->bound_program_pipeline);
        return false;
    }
    // Cursor 2 to 7: past the vertex, fragment, tessellation, geometry and compute stages.
    for (int32_t stage = cursor == 0 ? 0 : cursor - 1; stage < 6; ++stage) {
        const uint32_t name = pipeline->second.stages[stage];
        // The cursor moves on before any of the exits below, so the next call starts at the
        // following stage. Finding a program at stage 1 leaves the cursor at 3, and the next call
        // starts at 3 - 1 = 2. After stage 5 it is 7, and the loop is not entered again.
        cursor = stage + 2;
        if (name == 0 || visited.count(name))
            continue;
        auto it = programs.find(name);
        if (it == programs.end()) {
            log(kFatal, "glDrawArray*(): Can't find mapped target program object [%d], desync ahead.", name);
            return false;
        }
        visited[name] = true;
        *program = it;
        return true;
    }
    return false;
}

// Turns a target location into a uniform record and an element number. With an array starting at
// 4, location 6 gives element 2. The element is left unwritten when the result is null. The
// pointer refers into the program's uniform list and is good until the next post-link pass
// rebuilds it.
const _reconciler_program_uniform_descriptor* reconciler_find_target_location(_reconciler_context_data* data,
                                                                              uint32_t program, int32_t location,
                                                                              int32_t* element) {
    auto entry = data->data_shared->programs.find(program);
    if (entry == data->data_shared->programs.end())
        return nullptr;
    auto it = find_target_location(entry, location);
    if (it == entry->second.targetUniformLocations.end())
        return nullptr;
    *element = location - it->first;
    return &entry->second.uniforms[it->second];
}

namespace recon::gles2 {
// Makes two forms of a shader source: the strings merged into one, and the text the host compiles,
// derived from it. The steps run in order, each on the previous result: comments and extra white
// space go first, then fix_include, then fix_version if the shaderFilter setting is on. Source is
// logged only when the caller asks for it and the setting allows it.
PreparedSource prepareShaderSource(const std::vector<std::string>& texts, bool printed) {
    std::vector<const char*> parts;
    std::vector<int32_t> partLengths;
    for (const std::string& t : texts) {
        // The pointers borrow from texts, which outlives the merge call. Explicit lengths are
        // passed along, so the merge does not have to measure the strings.
        parts.push_back(t.c_str());
        partLengths.push_back(int32_t(t.size()));
    }
    PreparedSource out;
    // Kept separate from the rewritten text because glShaderSource_ stores it to answer later
    // source queries with what the application supplied.
    out.merged = mergeShaderSourceStrings(int32_t(texts.size()), parts.data(), partLengths.data());
    auto s = settings();
    if (printed && s->reconciler_only_settings.printShaderSource) {
        // A line per string, its own line ends kept; other control bytes never reach the terminal.
        logAlways(kDebug, "Original shader from target:");
        for (const std::string& t : texts)
            logAlways(kDebug, "%s", vqm::TerminalText(t).c_str());
    }
    query_and_check_layout_type_in_shader_source(out.merged);
    out.fixed = removeCommentsAndExcessWhiteSpace(out.merged);
    out.fixed = fix_include(out.fixed);
    if (s->reconciler_only_settings.shaderFilter)
        out.fixed = fix_version(out.fixed);
    if (printed && s->reconciler_only_settings.printShaderSource) {
        logAlways(kDebug, "Fixed shader from reconciler:");
        logAlways(kDebug, "%s", vqm::TerminalText(out.fixed).c_str());
    }
    return out;
}
} // namespace recon::gles2

namespace {

// --- Shaders and programs -------------------------------------------------------------------

void glCreateShader_(const GlCall& c) {
    // Creates the host shader and records it under the name the application will use. The
    // descriptor is added only when both names exist, and the returned value is 0 if anything
    // failed, which is GL's own sign of failure.
    log(kDebug, "gles20_glCreateShader(target_process_id=[%d] target_thread_id=[0x%lx] type=[0x%X])", c.pid,
        (unsigned long)c.tid, c.u32(0));
    Frame f(c.pid, c.tid, "gles20_glCreateShader", c.error);
    uint32_t name = 0;
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glCreateShader() will not execute."))
        return;
    // With target execution the application's library has already made the shader, and its name
    // arrives as the call's result. Otherwise a name is generated here. The host's own name stays
    // internal; later calls reach it through the descriptor.
    name = targetExecution() ? uint32_t(c.result) : reconciler_object_manager_create_target_shader(f.data);
    const GLuint host = RECON_HOST(glCreateShader, c.u32(0));
    f.fail(hostError());
    if (f.error || host == 0 || name == 0) {
        log(kError, "glCreateShader() failed on host-side, will not create target<=>host shader id mapping.");
        uint32_t none = 0;
        reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &none);
        return;
    }
    if (f.data->data_shared->shaders.count(name))
        log(kWarn, "A shader mapping for target-side shader id [%d] already exists! Entry will be overwritten but "
                   "this is BAD",
            name);
    // The map's indexing creates the entry and the initializer fills it in place. This must
    // precede the return message, since the application may use the name as soon as it has it.
    reconciler_data_model_init_shader_object_descriptor(f.data, name, host, &f.data->data_shared->shaders[name]);
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &name);
}

void glCreateProgram_(const GlCall& c) {
    log(kDebug, "gles20_glCreateProgram(target_process_id=[%d] target_thread_id=[%ld])", c.pid, long(c.tid));
    Frame f(c.pid, c.tid, "gles20_glCreateProgram", c.error);
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glCreateProgram() will not execute."))
        return;
    // Chosen as in glCreateShader_: the target library's result, or a name from the object manager
    // when that library does not run.
    uint32_t name =
        targetExecution() ? uint32_t(c.result) : reconciler_object_manager_create_target_program(f.data);
    const GLuint host = RECON_HOST(glCreateProgram);
    f.fail(hostError());
    if (f.error || host == 0 || name == 0) {
        log(kError, "glCreateProgram() failed on host-side, will not create target<=>host program id mapping.");
        uint32_t none = 0;
        reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &none);
        return;
    }
    if (findProgram(f.data, name))
        log(kWarn, "A program mapping for target-side program id [%d] already exists! Entry will be overwritten but "
                   "this is BAD", name);
    // The new program starts with an empty uniform list and no attribute locations. Until it is
    // linked, a location lookup on it finds nothing.
    reconciler_data_model_init_program_descriptor_prelink(f.data, name, host);
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &name);
}

// Collects the application's strings from its memory, prepares them and hands the host a single
// string. The target's pointer array and length array are read first, then each string through its
// pointer. The host call comes after every string has been read, so a failure on the way leaves
// the host shader's previous source in place.
void glShaderSource_(const GlCall& c) {
    const uint32_t shader = c.u32(0);
    const int32_t count = c.i32(1);
    const uint64_t strings = c.u64(2), lengths = c.u64(3);
    log(kDebug, "gles20_glShaderSource(target_process_id=[%d] target_thread_id=[%ld] target_shader=[%d] count=[%d] "
                "target_string=[%16ld] target_length=[%16ld])",
        c.pid, long(c.tid), shader, count, long(strings), long(lengths));
    Frame f(c.pid, c.tid, "gles20_glShaderSource", c.error);
    if (count < 0) {
        log(kError, "count is less than zero, GL_INVALID_VALUE is generated.");
        f.fail(kInvalidValue);
        return;
    }
    // Refused before the lock and before any allocation sized by count. The value is known to be
    // non-negative here, so the conversion to unsigned keeps it.
    if (uint32_t(count) > kMaxShaderStrings) {
        log(kError, "glShaderSource: %d strings pass the limit of %u, GL_OUT_OF_MEMORY is generated.", count,
            kMaxShaderStrings);
        f.fail(kOutOfMemory);
        return;
    }
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glShaderSource() will not execute."))
        return;
    _reconciler_shader_descriptor* s = findShader(f.data, shader);
    if (!s) {
        log(kError, "Could not find corresponding host-side shader id for target-side shader id [%d].", shader);
        f.fail(shaderErrorCheck(f.data, shader));
        return;
    }
    // The pointer array has the layout of the target process, whose pointers may be 4 bytes wide.
    // The width starts at 8 in case the query leaves it alone, and any answer other than 4 is read
    // as 8.
    uint32_t width = 8;
    reconciler_shim_dispatch_get_target_pointer_size(c.pid, c.tid, &width);
    width = width == 4 ? 4 : 8;
    // The host's string table, the target's pointer array and its lengths.
    const size_t slots = size_t(count > 0 ? count : 1);
    std::unique_ptr<const char*[]> hostStrings(new (std::nothrow) const char*[slots]());
    std::unique_ptr<uint8_t[]> pointers(new (std::nothrow) uint8_t[slots * width]());
    std::unique_ptr<uint8_t[]> lengthBytes(new (std::nothrow) uint8_t[slots * 4]());
    if (!hostStrings || !pointers || !lengthBytes) {
        log(kFatal, "Could not allocate space for either host-side length [%16p] or host-side array [%16p] table. "
                    "Host-side will NOT execute the call.",
            static_cast<void*>(lengthBytes.get()), static_cast<void*>(pointers.get()));
        return;
    }
    // The byte counts fit 32 bits because count is limited above. Three strings in a 32-bit target
    // take 3 * 4 = 12 bytes here, in a 64-bit one 3 * 8 = 24.
    if (strings && count > 0)
        reconciler_shim_dispatch_read_from_shim_address_space(c.pid, c.tid, uint32_t(uint64_t(count) * width), strings,
                                                              pointers.get());
    if (lengths && count > 0)
        reconciler_shim_dispatch_read_from_shim_address_space(c.pid, c.tid, uint32_t(uint64_t(count) * 4), lengths,
                                                              lengthBytes.get());
    // One entry per string from the start, so a null string pointer simply leaves its entry empty
    // and the positions of the other strings do not shift.
    std::vector<std::string> texts(static_cast<size_t>(count));
    uint64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint64_t address = 0;
        // Copies 4 or 8 bytes into a zeroed 64-bit value. On a little-endian machine a 4-byte
        // pointer fills the low half, and the zeros already there complete the address.
        memcpy(&address, pointers.get() + size_t(i) * width, width);
        // The starting value -1 covers a call without a length array. A negative length from the
        // array takes the same way, and both mean, as in GL, that the string is measured up to its
        // NUL.
        int32_t length = -1;
        if (lengths)
            memcpy(&length, lengthBytes.get() + size_t(i) * 4, 4);
        if (!address)
            continue;
        uint64_t bytes = 0;
        if (length < 0) {
            uint32_t measured = 0;
            reconciler_shim_dispatch_get_string_length(c.pid, c.tid, address, &measured);
            bytes = measured;
        } else {
            bytes = uint64_t(length);
        }
        // Checked before the string is allocated or read. With two strings of 10 MiB, the first
        // passes at 10 MiB and the second brings the total to 20 MiB, so the call ends there with
        // nothing given to the host.
        total += bytes;
        if (total > kMaxShaderSource) {
            log(kError, "glShaderSource: the source passes %llu bytes, GL_OUT_OF_MEMORY is generated.",
                (unsigned long long)kMaxShaderSource);
            f.fail(kOutOfMemory);
            return;
        }
        std::unique_ptr<char[]> copy(new (std::nothrow) char[size_t(bytes) + 1]);
        if (!copy) {
            log(kFatal, "Could not allocate %d bytes for host-side string copy. Host-side will NOT execute the call.",
                int(bytes + 1));
            return;
        }
        copy[size_t(bytes)] = 0;
        if (bytes)
            reconciler_shim_dispatch_read_from_shim_address_space(c.pid, c.tid, uint32_t(bytes), address, copy.get());
        // Up to the first NUL, as GL reads a string without a length.
        texts[size_t(i)].assign(copy.get(), strnlen(copy.get(), size_t(bytes)));
        hostStrings[size_t(i)] = texts[size_t(i)].c_str();
    }
    PreparedSource source = prepareShaderSource(texts, true);
    const char* text = source.fixed.c_str();
    // The host receives one string with an explicit length. Both text and length refer to
    // source.fixed, which must stay unchanged until the call returns.
    const GLint length = GLint(source.fixed.size());
    RECON_HOST(glShaderSource, s->host, 1, &text, &length);
    if (f.fail(hostError()) != 0) {
        log(kError, "Host-side glShaderSource() call failed with error code [0x%04x]. Call will NOT be reversed on "
                    "target-side, expect a desync.",
            f.error);
        return;
    }
    // Stored only once the host has accepted its version, so a failed call leaves the recorded
    // source as it was. glGetShaderSource_ and the source length query answer from this copy,
    // because the host itself holds the rewritten text.
    s->source = std::move(source.merged);
}

// Compiles on the host and, if that fails, logs the host's explanation. A shader that does not
// compile raises no GL error: the outcome is the compile status, so nothing beyond an error of the
// call itself reaches the frame from here.
void glCompileShader_(const GlCall& c) {
    const uint32_t shader = c.u32(0);
    Frame f(c.pid, c.tid, "gles20_glCompileShader", c.error);
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glCompileShader() will not execute."))
        return;
    _reconciler_shader_descriptor* s = findShader(f.data, shader);
    if (!s) {
        log(kError, "Could not retrieve host-side shader id for target-side shader [%d].", shader);
        f.fail(shaderErrorCheck(f.data, shader));
        return;
    }
    RECON_HOST(glCompileShader, s->host);
    f.fail(hostError());
    GLint status = 0;
    RECON_HOST(glGetShaderiv, s->host, 0x8B81 /* GL_COMPILE_STATUS */, &status);
    if (!status) {
        GLint length = 0;
        RECON_HOST(glGetShaderiv, s->host, 0x8B84 /* GL_INFO_LOG_LENGTH */, &length);
        // The errors of the diagnostic queries are read and dropped, here and after the log is
        // fetched, so that they are neither reported as the application's error nor left for the
        // next host call to pick up.
        hostError();
        // Between 1 byte and 1 MiB (1 << 20). The lower bound keeps the buffer non-empty, since
        // its last byte is set to zero after the call.
        std::vector<char> text(size_t(std::min<GLint>(std::max<GLint>(length, 1), 1 << 20)), 0);
        RECON_HOST(glGetShaderInfoLog, s->host, GLsizei(text.size()), nullptr, text.data());
        text.back() = 0;
        hostError();
        log(kWarn, "Target shader %d did not compile on host. Return code 0x%x. Host-side error is: %s", shader,
            f.error, printable(text.data()).c_str());
    }
}

// Shared body of attach and detach. The host call is made first, and the program's shader list and
// the shader's reference count follow only if it succeeded, so the records do not claim an
// attachment the host refused.
void attachOrDetach(const GlCall& c, bool attach) {
    const uint32_t program = c.u32(0), shader = c.u32(1);
    Frame f(c.pid, c.tid, attach ? "gles20_glAttachShader" : "gles20_glDetachShader", c.error);
    if (!f.lock(attach ? "Could not acquire context data for <%d, %ld> pid/tid pair. glAttachShader() will not execute."
                       : "Could not acquire context data for <%d, %ld> pid/tid pair. glDetachShader() will not "
                         "execute."))
        return;
    _reconciler_program_descriptor* p = findProgram(f.data, program);
    _reconciler_shader_descriptor* s = findShader(f.data, shader);
    if ((!p && program) || (!s && shader)) {
        // The program is judged first, program 0 included: it is no value GL generated.
        uint32_t e = p ? 0 : programErrorCheck(f.data, program);
        f.fail(e ? e : shaderErrorCheck(f.data, shader));
        log(kError, "Missing target=>host mapping for either shader [%d] or program [%d] or both. Host-side will NOT "
                    "execute the call.",
            shader, program);
        return;
    }
    // Name 0 gets this far without a descriptor if the other name is known or is also 0. It is
    // passed on as host name 0, and the host's own error becomes the answer.
    if (attach)
        RECON_HOST(glAttachShader, p ? p->host : 0, s ? s->host : 0);
    else
        RECON_HOST(glDetachShader, p ? p->host : 0, s ? s->host : 0);
    if (f.fail(hostError()) != 0) {
        log(kError, attach ? "glAttachShader() failed on host side, host side reference counter for shader object "
                             "will not increment."
                           : "glDetachShader() failed on host side, host side reference counter for shader object "
                             "will not decrement.");
        return;
    }
    if (!p)
        return;
    if (attach) {
        // The application's shader name is stored, not the host's, because glGetAttachedShaders_
        // writes this list out as it is. New names go to the end, so the order is that of the
        // attachments.
        p->attachedShaders.push_back(shader);
        auto entry = f.data->data_shared->shaders.find(shader);
        // While attached, a shader must remain known even after glDeleteShader, as in GL. This
        // reference is what keeps it, and the release on detach is its counterpart.
        reconciler_data_model_ref_counter_retain_shader_object(
            f.data, entry == f.data->data_shared->shaders.end() ? nullptr : &entry);
        return;
    }
    auto it = std::find(p->attachedShaders.begin(), p->attachedShaders.end(), shader);
    if (it == p->attachedShaders.end())
        log(kFatal, "Could not update context data - target shader id [%d] not found. DESYNC AHEAD", shader);
    else
        p->attachedShaders.erase(it);
    if (s) {
        auto entry = f.data->data_shared->shaders.find(shader);
        reconciler_data_model_ref_counter_release_shader_object(f.data, &entry);
    }
}

void glAttachShader_(const GlCall& c) { attachOrDetach(c, true); }
void glDetachShader_(const GlCall& c) { attachOrDetach(c, false); }

void glBindAttribLocation_(const GlCall& c) {
    const uint32_t program = c.u32(0), index = c.u32(1);
    // The name is the copy that travelled with the message. The address in the third argument
    // belongs to the target process and is used for logging alone.
    const char* name = c.trailer[0] ? reinterpret_cast<const char*>(c.trailer[0]) : nullptr;
    log(kDebug, "gles20_glBindAttribLocation(target_process_id=[%d] target_thread_id=[%ld] target_program=[%d] "
                "index=[%d] target_name=[%ld] name=[%s]",
        c.pid, long(c.tid), program, index, long(c.u64(2)), name ? printable(name).c_str() : "NULL");
    Frame f(c.pid, c.tid, "gles20_glBindAttribLocation", c.error);
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glBindAttribLocation() will not "
                "execute."))
        return;
    // With target execution nothing is bound on the host here. The binding shapes the target
    // library's own link, and at link time the resulting locations are read from that library and
    // imposed on the host in one step.
    if (targetExecution()) {
        f.error = c.error;
        return;
    }
    if (!name)
        return;
    _reconciler_program_descriptor* p = findProgram(f.data, program);
    if (!p) {
        log(kError, "Could not find program object descriptor for target-side program id [%d].", program);
        f.fail(programErrorCheck(f.data, program));
        return;
    }
    // GL applies such a binding at the next link, so the recorded attribute locations do not
    // change here.
    RECON_HOST(glBindAttribLocation, p->host, index, name);
    f.fail(hostError());
}

// Binds the target program's attribute locations on the host program, asking the target's own
// library for them; the shim is told of every location the program uses.
bool reconciler_data_model_bind_attributes_location_on_host_side(int pid, uint64_t tid, _reconciler_context_data* data,
                                                                 uint32_t program) {
    log(kTrace, "_bind_attributes_location_on_host_side(process_id=%d, thread_id=%ld, context_data_ptr=%8p, "
                "target_program_id=%8x)",
        pid, long(tid), static_cast<void*>(data), program);
    _reconciler_program_descriptor* p = findProgram(data, program);
    if (!p) {
        log(kError, "Cannot find descriptor for target-side program object ID [%d]", program);
        return false;
    }
    // The list is rebuilt from the target's answers in the loop below, which also binds each
    // recorded attribute on the host. This has to happen before the host links, because
    // glBindAttribLocation does not affect a program that is already linked.
    p->attributeLocations.clear();
    // One 4-byte block in the target's memory receives both program queries in turn, so the first
    // answer has to be read back before the second query overwrites it.
    uint64_t value = 0;
    reconciler_shim_dispatch_allocate_memory_block(pid, tid, 4, &value);
    if (!value) {
        log(kFatal, "Could not allocate space on target-side! Initialization of attributes failed.");
        return false;
    }
    // The target's answers are taken no larger than a name can be here.
    int32_t longest = 0, count = 0;
    uint32_t error = 0;
    reconciler_shim_dispatch_gles20_get_programiv_call(pid, tid, program, 0x8B8A /* GL_ACTIVE_ATTRIBUTE_MAX_LENGTH */,
                                                       value, nullptr, 0, &error);
    if (error) {
        log(kError, "Cannot initialize reconciler-side program attribute storage - GL error %04x was reported for "
                    "glGetProgramiv() call when asked fro GL_ACTIVE_ATTRIBUTE_MAX_LENGTH",
            error);
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, value);
        return false;
    }
    reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, value, &longest);
    reconciler_shim_dispatch_gles20_get_programiv_call(pid, tid, program, 0x8B89 /* GL_ACTIVE_ATTRIBUTES */, value,
                                                       nullptr, 0, &error);
    if (error) {
        log(kError, "Cannot initialize reconciler-side program attribute storage - GL error %04x was reported for "
                    "glGetProgramiv() call when asked for GL_ACTIVE_ATTRIBUTES",
            error);
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, value);
        return false;
    }
    reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, value, &count);
    if (count <= 0 || longest <= 0) {
        log(kInfo, "There are no attributes described for this program object [id=%d].", program);
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, value);
        return true;
    }
    const uint32_t room = uint32_t(std::min<int32_t>(longest, int32_t(kMaxName)));
    // Every active attribute is asked for, built-ins among them, so the count may pass the
    // attribute limit; only locations past the limit are the host's.
    const uint32_t limit = std::max<uint32_t>(data->target_constants.max_vertex_attribs, 8);
    // Brings the count within kMaxTargetCount, as each pass makes several calls into the target
    // process. It is known to be positive here.
    count = std::min<int32_t>(count, kMaxTargetCount);
    // Array size at 0, type at 4, the name from 8.
    uint64_t block = 0;
    // Eight bytes of numbers followed by the name. A longest length of 12, terminator included,
    // gives 20 bytes, and the target is told that it may write 12 of them as the name.
    reconciler_shim_dispatch_allocate_memory_block(pid, tid, room + 8, &block);
    if (!block) {
        log(kError, "Cannot allocate target-side memory to store program object [id=%d] attribute properties",
            program);
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, value);
        return false;
    }
    std::vector<char> name(room + 1, 0);
    bool ok = true;
    for (int32_t i = 0; ok && i < count; ++i) {
        error = 0;
        reconciler_shim_dispatch_gles20_get_active_attrib_call(pid, tid, program, uint32_t(i), int32_t(room), 0, block,
                                                               block + 4, block + 8, nullptr, 0, &error);
        int32_t location = -1;
        // The name is passed by its address in the target's memory, where the call above has just
        // written it. If that call failed the location is not asked for, and the check below
        // handles both errors.
        if (error == 0)
            reconciler_shim_dispatch_gles20_get_attrib_location_call(pid, tid, program, block + 8, &location, 4,
                                                                     &error);
        if (error != 0) {
            log(kError, "Cannot retrieve attribute properties for attribute index [%d] - GL error [%04x] was reported",
                int(i), error);
            // One unreadable attribute fails the whole function. The caller then skips the host
            // link, since linking without a binding could put that attribute at a location the
            // application does not expect.
            ok = false;
            break;
        }
        // Reads the full room rather than a reported length, which was not requested. The buffer
        // has one byte more, set to zero on the next line, so the string ends in any case.
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, room, block + 8, name.data());
        name[room] = 0;
        // The shim's context learns every active attribute's location, built-ins included.
        reconciler_shim_dispatch_store_attribute_index_used_by_program_in_shim_context(pid, tid, program,
                                                                                       uint32_t(location));
        // Built-ins are not bound; a location beyond the attributes is not the host's to take.
        if (strncmp(name.data(), "gl_", 3) == 0 || location < 0 || uint32_t(location) >= limit)
            continue;
        // Takes effect at the host link that follows. A matrix or array is bound by its first
        // location, and GL places its other slots right after it.
        RECON_HOST(glBindAttribLocation, p->host, GLuint(location), name.data());
        if (const uint32_t e = hostError()) {
            log(kError, "An error [%04x] occured during host-side glBindAttribLocation() call for host-side program "
                        "[%d], attrib name [%s]",
                e, int(p->host), shown(name.data()).c_str());
            ok = false;
            break;
        }
        int32_t fields[2] = {};
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 8, block, fields);
        // fields[0] is the array size and fields[1] the type. A mat4 of size 1 at location 3 gives
        // 4 slots, recorded as 3, 4, 5 and 6, with anything at or past the limit left out.
        const uint64_t slots =
            uint64_t(reconciler_get_n_indice_from_GLSL_type(uint32_t(fields[1]))) * uint64_t(std::max(fields[0], 1));
        for (uint64_t k = 0; k < slots && uint64_t(location) + k < limit; ++k) {
            const uint32_t at = uint32_t(location + k);
            if (std::find(p->attributeLocations.begin(), p->attributeLocations.end(), at) ==
                p->attributeLocations.end())
                p->attributeLocations.push_back(at);
        }
    }
    // Successful and failed loops both leave through here, so the two target blocks are freed
    // either way.
    reconciler_shim_dispatch_deallocate_memory_block(pid, tid, block);
    reconciler_shim_dispatch_deallocate_memory_block(pid, tid, value);
    return ok;
}

} // namespace

namespace recon::gles2 {
// The link road of glLinkProgram, glCreateShaderProgramv and the program binaries: the target's
// attribute locations imposed first when its own library runs the calls, the host link, both
// link statuses (the host's alone for a binary), the attribute list and the post-link records.
void linkHostProgram(Frame& f, uint32_t program, const HostBinary* binary) {
    _reconciler_program_descriptor* p = findProgram(f.data, program);
    if (!p)
        return;
    // Two choices shape the rest: whether the target's library runs the calls itself, and whether
    // a binary is loaded instead of linking. Only a real link with target execution has locations
    // to impose beforehand and a second link status to compare afterwards.
    const bool onTarget = targetExecution();
    // Must precede glLinkProgram, as the bindings are read at link time. A binary already carries
    // its attribute locations, so nothing is imposed on it.
    if (!binary && onTarget &&
        !reconciler_data_model_bind_attributes_location_on_host_side(f.pid, f.tid, f.data, program)) {
        log(kFatal, "Cannot call glLinkProgram() on host-side as we cannot force the host-side to use the same "
                    "indices as target-side while linking program object.");
        return;
    }
    if (binary)
        RECON_HOST(glProgramBinary, p->host, binary->format, binary->bytes, GLsizei(binary->length));
    else
        RECON_HOST(glLinkProgram, p->host);
    if (f.fail(hostError()) != 0) {
        // A load the host refused changed nothing, the program's link included: its error is the call's.
        if (binary)
            return;
        // A GL error from the call is different from a link that ran and failed. In the second
        // case the call raises no error, and the status query below tells.
        log(kError, "Host-side glLinkProgram() reported error code [%d].", int(f.error));
        p->linkStatus = false;
        return;
    }
    GLint hostStatus = 0;
    RECON_HOST(glGetProgramiv, p->host, 0x8B82 /* GL_LINK_STATUS */, &hostStatus);
    if (uint32_t e = hostError()) {
        // A loaded binary answers with the status query's error: it is the last host call made.
        if (binary)
            f.fail(e);
        else
            log(kError, "Could not retrieve host-side link status - error code [%d] was reported.", int(e));
        p->linkStatus = false;
        return;
    }
    // A loaded binary has no target link to compare with: the target's own load answers for itself.
    GLint targetStatus = hostStatus;
    if (onTarget && !binary) {
        uint64_t block = 0;
        reconciler_shim_dispatch_allocate_memory_block(f.pid, f.tid, 4, &block);
        if (!block) {
            log(kFatal, "Could not allocate target-side memory blocks for GL_LINK_STATUS verification.");
            return;
        }
        uint32_t error = 0;
        reconciler_shim_dispatch_gles20_get_programiv_call(f.pid, f.tid, program, 0x8B82, block, nullptr, 0, &error);
        // A status the target could not give is not read.
        if (!error)
            reconciler_shim_dispatch_read_from_shim_address_space(f.pid, f.tid, 4, block, &targetStatus);
        reconciler_shim_dispatch_deallocate_memory_block(f.pid, f.tid, block);
        if (error) {
            log(kError, "Could not retrieve target-side link status - error code [%16ld] was reported", long(error));
            p->linkStatus = false;
            return;
        }
    }
    // The host chose the locations unless the target's were imposed on its link.
    if (hostStatus && (!onTarget || binary) &&
        !reconciler_data_model_init_attributes_location(f.pid, f.tid, f.data, program))
        log(kFatal, "Cannot retrieve attributes list.");
    // Compared as truth values, because the two libraries could express success with different
    // non-zero numbers. A link that failed on both sides is agreement as well, and the program is
    // then recorded as not linked.
    if (bool(hostStatus) == bool(targetStatus)) {
        // A binary that did not load leaves the records of the program it was loaded into.
        if (hostStatus || !binary)
            reconciler_data_model_init_program_descriptor_postlink(f.pid, f.tid, f.data, program);
        // Fetched again because the post-link pass ran in between, and the pointer from the top of
        // the function is not relied on after it.
        p = findProgram(f.data, program);
        if (p)
            p->linkStatus = hostStatus != 0;
        return;
    }
    log(kError, "Host-side and target-side do not agree on link status for target-side program id [%d]. Host link "
                "state is [%x], target link state is [%x]!",
        program, unsigned(hostStatus), unsigned(targetStatus));
    // The host's log is of use only where the host is the side that failed. If the target's link
    // failed instead, its explanation lies with the target's library.
    if (!hostStatus) {
        GLint length = 0;
        RECON_HOST(glGetProgramiv, p->host, 0x8B84, &length);
        hostError();
        std::vector<char> text(size_t(std::min<GLint>(std::max<GLint>(length, 1), 1 << 20)), 0);
        RECON_HOST(glGetProgramInfoLog, p->host, GLsizei(text.size()), nullptr, text.data());
        text.back() = 0;
        hostError();
        log(kError, "Host-side error is: %s", printable(text.data()).c_str());
    }
}

// Link and bookkeeping for a program made by glCreateShaderProgramv. With linkedByHost set, the
// host has linked it already, and both the bindings and the link are skipped. False means that a
// step could not be carried out. A link that ran and failed still returns true, with linkStatus
// holding the outcome.
bool linkSeparableProgram(Frame& f, uint32_t program, bool linkedByHost) {
    _reconciler_program_descriptor* p = findProgram(f.data, program);
    if (!p)
        return false;
    const bool onTarget = targetExecution();
    if (!linkedByHost) {
        if (onTarget && !reconciler_data_model_bind_attributes_location_on_host_side(f.pid, f.tid, f.data, program)) {
            log(kFatal, "Cannot call glLinkProgram() on host-side as we cannot force the host-side to use the same "
                        "indices as target-side while linking program object.");
            return false;
        }
        RECON_HOST(glLinkProgram, p->host);
        if (f.fail(hostError()) != 0)
            return false;
    }
    // The host chose the locations unless the target's were imposed on its link.
    if (!onTarget && !reconciler_data_model_init_attributes_location(f.pid, f.tid, f.data, program)) {
        log(kFatal, "Cannot retrieve attributes list.");
        return false;
    }
    reconciler_data_model_init_program_descriptor_postlink(f.pid, f.tid, f.data, program);
    p = findProgram(f.data, program);
    if (!p) {
        log(kFatal, "glCreateShaderProgramv(): failed to find target program object [%d]\n", program);
        return false;
    }
    GLint status = 0;
    // Read after the uniform pass and stored in the descriptor, which is where glGetProgramiv_
    // takes GL_LINK_STATUS from. If the query fails, the recorded status stays as it was and the
    // function still succeeds.
    RECON_HOST(glGetProgramiv, p->host, 0x8B82 /* GL_LINK_STATUS */, &status);
    if (hostError() == 0)
        p->linkStatus = status != 0;
    else
        log(kFatal, "glCreateShaderProgramv(): failed to get link status for target program object [%d]\n", program);
    return true;
}
} // namespace recon::gles2

namespace {

void glLinkProgram_(const GlCall& c) {
    const uint32_t program = c.u32(0);
    log(kDebug, "gles20_glLinkProgram(target_process_id=[%d] target_thread_id=[%ld] target_program=[%d])", c.pid,
        long(c.tid), program);
    Frame f(c.pid, c.tid, "gles20_glLinkProgram", c.error);
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glLinkProgram() will not execute."))
        return;
    // The descriptor is checked here so that an unknown name gets a GL error, chosen by
    // programErrorCheck. linkHostProgram would return silently for it.
    _reconciler_program_descriptor* p = findProgram(f.data, program);
    if (!p) {
        log(kError, "Could not find target-side=>host-side mapping for target-side program id [%d]. Host-side will "
                    "NOT execute the call.",
            program);
        f.fail(programErrorCheck(f.data, program));
        return;
    }
    linkHostProgram(f, program);
}

// Makes a program current, or none for name 0. The host is asked first, and the reference counts
// and the two recorded names change only if it agreed, so a refused call leaves the previous
// program current on both sides.
void glUseProgram_(const GlCall& c) {
    const uint32_t program = c.u32(0);
    log(kDebug, "gles20_glUseProgram(target_process_id=[%d] target_thread_id=[%ld] target_program_id=[%d])", c.pid,
        long(c.tid), program);
    Frame f(c.pid, c.tid, "gles20_glUseProgram", c.error);
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glUseProgram() will not execute."))
        return;
    _reconciler_program_descriptor* p = nullptr;
    if (program) {
        if (uint32_t e = programErrorCheck(f.data, program)) {
            log(kError, "[%d] is not a program object or a value generated by OpenGL.", program);
            f.fail(e);
            return;
        }
        p = findProgram(f.data, program);
    }
    const uint32_t host = p ? p->host : 0;
    RECON_HOST(glUseProgram, host);
    if (f.fail(hostError()) != 0) {
        log(kError, "glUseProgram() failed, host side reference counter won't be updated.");
        return;
    }
    // Choosing the program that is already current must not change any count. Going from 3 to 5
    // releases 3 and retains 5, a second call with 5 does nothing, and going to 0 releases 5 and
    // retains nothing.
    if (program != f.data->current_program) {
        auto& programs = f.data->data_shared->programs;
        auto used = programs.find(f.data->current_program);
        // The reference held by use keeps a program known after glDeleteProgram, as GL does for a
        // program in use. Giving it up may end a program whose deletion was already requested.
        if (used != programs.end())
            reconciler_data_model_ref_counter_release_program_object(f.data, &used);
        else if (f.data->current_program)
            log(kError, "Cannot find program object descriptor for currently used program object.");
        auto next = programs.find(program);
        if (p && next != programs.end())
            reconciler_data_model_ref_counter_retain_program_object(f.data, &next);
    }
    // Uniform calls without a program argument and the draw-time program search both start from
    // current_program. The host's name is stored next to it and the two have to change together.
    f.data->current_program = program;
    f.data->current_host_program = host;
}

void glValidateProgram_(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles20_glValidateProgram", c.error);
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glValidateProgram() will not execute."))
        return;
    _reconciler_program_descriptor* p = findProgram(f.data, c.u32(0));
    if (!p) {
        log(kError, "Could not retrieve host-side program id for target-side PO id [%d]. Host-side will NOT execute "
                    "the call.",
            c.u32(0));
        f.fail(programErrorCheck(f.data, c.u32(0)));
        return;
    }
    // Nothing is returned to the application here. The result is kept by the host program and is
    // fetched later with GL_VALIDATE_STATUS and the program info log.
    RECON_HOST(glValidateProgram, p->host);
    f.fail(hostError());
}

void glDeleteShader_(const GlCall& c) {
    const uint32_t shader = c.u32(0);
    Frame f(c.pid, c.tid, "gles20_glDeleteShader", c.error);
    // GL ignores name 0 silently, so neither an error nor a lock is needed. An unknown non-zero
    // name is an error below.
    if (shader == 0)
        return;
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glDeleteShader() will not execute."))
        return;
    _reconciler_shader_descriptor* s = findShader(f.data, shader);
    if (!s) {
        f.fail(kInvalidValue);
        log(kError, "glDeleteShader: [%d] is not the name of a program object generated by the GL! [%d]", shader,
            int(f.error));
        return;
    }
    RECON_HOST(glDeleteShader, s->host);
    if (f.fail(hostError()) != 0) {
        log(kError, "glDeleteShader() failed on host side, reference counter of host side shader object will not be "
                    "decremented.");
        return;
    }
    // Deletion gives up the name's own reference once. A shader that is still attached stays
    // known, so the application can delete it again; without the flag the second call would
    // release a reference that belongs to an attachment.
    if (!s->deleteRequested) {
        s->deleteRequested = true;
        auto entry = f.data->data_shared->shaders.find(shader);
        reconciler_data_model_ref_counter_release_shader_object(
            f.data, entry == f.data->data_shared->shaders.end() ? nullptr : &entry);
    }
}

void glDeleteProgram_(const GlCall& c) {
    const uint32_t program = c.u32(0);
    Frame f(c.pid, c.tid, "gles20_glDeleteProgram", c.error);
    if (program == 0)
        return;
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glDeleteProgram() will not execute."))
        return;
    _reconciler_program_descriptor* p = findProgram(f.data, program);
    if (!p) {
        // Shaders and programs share one set of names in GL. A shader's name passed here is a
        // GL_INVALID_OPERATION, and a name that belongs to neither is a GL_INVALID_VALUE.
        if (findShader(f.data, program)) {
            f.fail(kInvalidOperation);
            log(kError, "glDeleteProgram: program [%d] is not zero and is the name of a shader object generated by "
                        "the GL! [%d]",
                program, int(f.error));
        } else {
            f.fail(kInvalidValue);
            log(kError, "glDeleteProgram: [%d] is not the name of a program object generated by the GL! [%d]",
                program, int(f.error));
        }
        return;
    }
    RECON_HOST(glDeleteProgram, p->host);
    if (f.fail(hostError()) != 0) {
        log(kError, "glDeleteProgram() failed on host-side with error code [%d]!", int(f.error));
        return;
    }
    // As with shaders, repeated deletion releases one reference. A program that is current holds
    // another one from glUseProgram_ and remains usable until it is replaced.
    if (!p->deleteRequested) {
        p->deleteRequested = true;
        auto entry = f.data->data_shared->programs.find(program);
        reconciler_data_model_ref_counter_release_program_object(
            f.data, entry == f.data->data_shared->programs.end() ? nullptr : &entry);
    }
}

void glReleaseShaderCompiler_(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles20_glReleaseShaderCompiler", c.error);
    // The call names no object, so no context data is looked up or locked. It needs just the
    // host's function table, and where there is none it ends without an error.
    if (!gl())
        return;
    RECON_HOST(glReleaseShaderCompiler);
    f.fail(hostError());
}

// The host is not called. Any shader binary is refused with GL_INVALID_ENUM, GL's error for a
// binary format that is not accepted.
void glShaderBinary_(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles20_glShaderBinary", c.error);
    log(kFatal, "glShaderBinary() should never be called!");
    f.fail(kInvalidEnum);
}

// --- Program and shader queries ----------------------------------------------------------------

void glGetProgramiv_(const GlCall& c) {
    const uint32_t program = c.u32(0), pname = c.u32(1);
    Frame f(c.pid, c.tid, "gles20_glGetProgramiv", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetProgramiv() will not "
                "execute."))
        return;
    _reconciler_program_descriptor* p = findProgram(f.data, program);
    if (!p) {
        f.fail(programErrorCheck(f.data, program));
        log(kError, "glGetProgramiv() Could not find program object descriptor for target-side program id [%d]. "
                    "Reporting error code [%d]",
            program, int(f.error));
        return;
    }
    // Three integers because GL_COMPUTE_WORK_GROUP_SIZE returns the x, y and z sizes; a single
    // integer would be overrun by that query. The write below sends 12 bytes for it and 4 for the
    // others.
    GLint answer[3] = {};
    // Answered from the record, since linkHostProgram weighs the target's status too. For
    // instance, if the host linked but the target's status could not be read, the record says not
    // linked while the host would report success.
    if (pname == 0x8B82) {
        answer[0] = p->linkStatus;
    } else {
        RECON_HOST(glGetProgramiv, p->host, pname, answer);
        if (f.fail(hostError()) != 0)
            return;
    }
    writeAnswer(c.pid, c.tid, c.u64(2), answer, pname == 0x8267 /* GL_COMPUTE_WORK_GROUP_SIZE */ ? 12 : 4);
}

void glGetShaderiv_(const GlCall& c) {
    const uint32_t shader = c.u32(0), pname = c.u32(1);
    // With target execution the application's own library answers this query. The handler leaves
    // before it creates a frame, so the host neither overwrites that answer nor adds an error.
    if (targetExecution())
        return;
    Frame f(c.pid, c.tid, "gles20_glGetShaderiv", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetShaderiv() will not "
                "execute."))
        return;
    _reconciler_shader_descriptor* s = findShader(f.data, shader);
    if (!s) {
        f.fail(shaderErrorCheck(f.data, shader));
        log(kFatal, "glGetShaderiv() Could not find shader object descriptor for target-side shader id [%d]. "
                    "Reporting error code [%d]",
            shader, int(f.error));
        return;
    }
    GLint answer = 0;
    // The host would report the length of the rewritten text. The stored source is measured
    // instead, plus one for the terminator GL counts, so 10 characters give 11.
    if (pname == 0x8B88 /* GL_SHADER_SOURCE_LENGTH */) {
        answer = GLint(s->source.size() + 1);
    } else {
        RECON_HOST(glGetShaderiv, s->host, pname, &answer);
        if (f.fail(hostError()) != 0)
            return;
    }
    writeAnswer(c.pid, c.tid, c.u64(2), &answer, 4);
}

// Shared body of the two info log queries, which differ in the descriptor, the host call and the
// messages. The arguments are the object, the buffer size, the address for the length and the
// address for the text.
void infoLog(const GlCall& c, bool program) {
    const uint32_t name = c.u32(0);
    const int32_t size = c.i32(1);
    Frame f(c.pid, c.tid, program ? "gles20_glGetProgramInfoLog" : "gles20_glGetShaderInfoLog", c.error);
    if (size < 0) {
        log(kError, "maxLength[%d] is less than 0, GL_INVALID_VALUE is generated", size);
        f.fail(kInvalidValue);
        return;
    }
    if (!f.lock(program ? "Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetProgramInfoLog() "
                          "will not execute."
                        : "Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetShaderInfoLog() "
                          "will not execute."))
        return;
    uint32_t host = 0;
    if (program) {
        _reconciler_program_descriptor* p = findProgram(f.data, name);
        if (!p) {
            f.fail(programErrorCheck(f.data, name));
            log(kError, "glGetProgramInfoLog() Could not find program object descriptor for target-side program id "
                        "[%d]. Reporting error code [0x%04x]",
                name, f.error);
            return;
        }
        host = p->host;
    } else {
        _reconciler_shader_descriptor* s = findShader(f.data, name);
        if (!s) {
            f.fail(shaderErrorCheck(f.data, name));
            log(kError, "glGetShaderInfoLog() Could not find shader object descriptor for target-side shader id "
                        "[%d]. Reporting error code [%d]",
                name, int(f.error));
            return;
        }
        host = s->host;
        if (size == 0)
            log(kWarn, "WARN: bufsize = 0. This may cause undefined behavior. Only the length is written.");
    }
    // A buffer beyond any transfer is one this side cannot make.
    if (uint64_t(size) > kMaxTransfer) {
        log(kFatal, program ? "Not enough memory for current <%d, %ld> pid/tid pair. glGetProgramInfoLog() will not "
                              "execute."
                            : "Not enough memory for current <%d, %ld> pid/tid pair. glGetShaderInfoLog() will not "
                              "execute.",
            c.pid, long(c.tid));
        return;
    }
    const GLsizei room = size;
    // One byte more than the host may fill. It keeps the buffer non-empty for size 0 and the text
    // terminated when the host uses all of its room.
    std::vector<char> text(size_t(room) + 1, 0);
    GLsizei length = 0;
    if (program)
        RECON_HOST(glGetProgramInfoLog, host, room, &length, text.data());
    else
        RECON_HOST(glGetShaderInfoLog, host, room, &length, text.data());
    if (f.fail(hostError()) == 0 && size > 0) {
        // The length excludes the terminator, so it can be at most size - 1. A buffer of 16 holds
        // 15 characters, and the write is then 15 + 1 bytes, which never passes what the
        // application offered.
        length = std::max<GLsizei>(0, std::min<GLsizei>(length, room - 1));
        text[size_t(length)] = 0;
        writeAnswer(c.pid, c.tid, c.u64(3), text.data(), uint32_t(length) + 1);
        if (!program)
            log(kDebug, "\n==== Shader info log begin\n%s\n==== Shader info log end",
                printable(text.data()).c_str());
    } else if (f.error) {
        log(kError, program ? "glGetProgramInfoLog() call failed on host side with error code [0x%04x]"
                            : "glGetShaderInfoLog() call failed on host side, shader info log won't be written to "
                              "target side.",
            f.error);
    }
    // Also reached for a buffer of size 0, which skips the text, so that an application asking
    // just for the length still gets it.
    writeAnswer(c.pid, c.tid, c.u64(2), &length, 4);
}

void glGetProgramInfoLog_(const GlCall& c) { infoLog(c, true); }
void glGetShaderInfoLog_(const GlCall& c) { infoLog(c, false); }

void glGetShaderSource_(const GlCall& c) {
    const uint32_t shader = c.u32(0);
    const int32_t size = c.i32(1);
    Frame f(c.pid, c.tid, "gles20_glGetShaderSource", c.error);
    if (size < 0) {
        log(kError, "bufSize[%d] is less than 0, GL_INVALID_VALUE is generated", size);
        f.fail(kInvalidValue);
        return;
    }
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetShaderSource() will not "
                "execute."))
        return;
    _reconciler_shader_descriptor* s = findShader(f.data, shader);
    if (!s) {
        f.fail(shaderErrorCheck(f.data, shader));
        log(kWarn, "glGetShaderSource() Could not find shader object descriptor for target-side shader id [%d]. "
                   "Reporting error code [0x%04x]",
            shader, f.error);
        return;
    }
    // n counts bytes including the terminator, limited by the buffer. For the 6-character source
    // "abcdef" and size 4, n is 4: "abc" and a NUL are written and the reported length is 3. With
    // size 0 no text is written and the length is 0.
    const uint64_t n = std::min<uint64_t>(s->source.size() + 1, uint64_t(size));
    if (n > 0) {
        std::string copy = s->source.substr(0, size_t(n - 1));
        writeAnswer(c.pid, c.tid, c.u64(3), copy.c_str(), uint32_t(n));
    }
    const int32_t written = n ? int32_t(n - 1) : 0;
    writeAnswer(c.pid, c.tid, c.u64(2), &written, 4);
}

void glGetShaderPrecisionFormat_(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles20_glGetShaderPrecisionFormat", c.error);
    if (!gl())
        return;
    // The range holds two integers, for the smallest and the largest magnitude, hence the 8-byte
    // write below. Either output may be left out by passing null.
    GLint range[2] = {}, precision = 0;
    RECON_HOST(glGetShaderPrecisionFormat, c.u32(0), c.u32(1), range, &precision);
    if (f.fail(hostError()) != 0)
        return;
    if (c.u64(2))
        reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, 8, range, c.u64(2));
    if (c.u64(3))
        reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, 4, &precision, c.u64(3));
}

// glGetAttribLocation (uniform false) and glGetUniformLocation: the host's answer.
void location(const GlCall& c, bool uniform) {
    // Both location queries end in one return message, sent after the lock is released. The answer
    // begins at -1, so a missing program, a missing name or a failed lock yields GL's value for
    // not found.
    const uint32_t program = c.u32(0);
    const char* name = c.trailer[0] ? reinterpret_cast<const char*>(c.trailer[0]) : nullptr;
    Frame f(c.pid, c.tid, uniform ? "gles20_glGetUniformLocation" : "gles20_glGetAttribLocation", c.error);
    GLint answer = -1;
    if (f.lock(uniform ? "Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetUniformLocation() "
                         "will not execute."
                       : "Not enough memory for current <%d, %ld> pid/tid pair. glGetAttribLocation() will not "
                         "execute.")) {
        _reconciler_program_descriptor* p = findProgram(f.data, program);
        if (!p) {
            f.fail(programErrorCheck(f.data, program));
            if (uniform)
                log(kWarn, "glGetUniformLocation(): Could not find program object descriptor for target-side program "
                           "id [%d]", program);
            else
                log(kError, "Could not find program object descriptor for target-side program id [%d]. Reporting "
                            "error code [%#x]", program, f.error);
        } else if (name) {
            answer = uniform ? RECON_HOST(glGetUniformLocation, p->host, name)
                             : RECON_HOST(glGetAttribLocation, p->host, name);
            // The result the target's own library gave for the same call. It has a meaning only
            // with target execution, which is why both comparisons below test that first.
            const int32_t theirs = int32_t(c.result);
            if (f.fail(hostError()) != 0) {
                if (uniform)
                    log(kError, "glGetUniformLocation() failed, host side context data won't be updated.");
                else
                    log(kError, "glGetAttribLocation() failed on host side, host side result won't be written to "
                                "target side.");
                answer = -1;
            } else if (uniform && targetExecution() && answer == -1 && theirs != -1) {
                logAlways(kWarn, "The uniform[%s] is valid on Target side with location[%d], but host side driver "
                                 "doesn't consider it to be active with location[%d]. Host side will ignore the "
                                 "operations based on this location.", printable(name).c_str(), theirs, answer);
                f.fail(f.targetError);
            } else if (uniform && targetExecution() && answer != -1 && theirs == -1) {
                log(kError, "Target side uniform location is invalid, name:%s, host_location:%d, target_location:%d",
                    printable(name).c_str(), answer, theirs);
            }
        }
        f.unlock();
    }
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &answer);
}

void glGetAttribLocation_(const GlCall& c) { location(c, false); }
void glGetUniformLocation_(const GlCall& c) { location(c, true); }

// Shared body of the active attribute and active uniform queries. The outputs are the name length,
// the array size, the type and the name, in the order of arguments 3 to 6.
void active(const GlCall& c, bool uniform) {
    const uint32_t program = c.u32(0);
    uint32_t index = c.u32(1);
    const int32_t size = c.i32(2);
    Frame f(c.pid, c.tid, uniform ? "gles20_glGetActiveUniform" : "gles20_glGetActiveAttrib", c.error);
    if (size < 0) {
        log(kError, "bufsize is less than 0, GL_INVALID_VALUE is generated");
        f.fail(kInvalidValue);
        return;
    }
    if (!f.lock(uniform ? "Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetActiveUniform() "
                          "will not execute."
                        : "Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetActiveAttrib() "
                          "will not execute."))
        return;
    _reconciler_program_descriptor* p = findProgram(f.data, program);
    if (!p) {
        f.fail(programErrorCheck(f.data, program));
        log(kError, "Could not find program object descriptor for target-side program id [%d].", program);
        return;
    }
    // The application counts uniforms by its own library's indices, so they are translated through
    // the post-link records: target index 3 may be host index 1. Attribute indices go to the host
    // unchanged.
    if (uniform && targetExecution()) {
        auto it = p->targetUniformIndices.find(index);
        if (it == p->targetUniformIndices.end()) {
            logAlways(kWarn, "The uniform with index[%d] is not active on host side, host call will not execute.",
                      index);
            // The frame reports the error the target itself had. A uniform that is missing only on
            // the host should not appear as a new error to the application.
            f.error = c.error;
            return;
        }
        index = p->uniforms[it->second].hostIndex;
    }
    // Also capped at kMaxName, so a huge size from the application does not size the allocation.
    // Size 0 is allowed: the buffer then has one byte, the name is not written, and the other
    // three answers are.
    const GLsizei room = GLsizei(std::min<int32_t>(size, int32_t(kMaxName)));
    std::vector<char> name(size_t(room) + 1, 0);
    GLsizei length = 0;
    GLint count = 0;
    GLenum type = 0;
    if (uniform)
        RECON_HOST(glGetActiveUniform, p->host, index, room, &length, &count, &type, name.data());
    else
        RECON_HOST(glGetActiveAttrib, p->host, index, room, &length, &count, &type, name.data());
    if (f.fail(hostError()) != 0) {
        log(kError, "%s() failed on host side, return values won't be written to target side.",
            uniform ? "glGetActiveUniform" : "glGetActiveAttrib");
        return;
    }
    // With a room of 8 the length is at most 7. For a room of 0 the limit is 0, which keeps the
    // index below inside the one-byte buffer.
    length = std::max<GLsizei>(0, std::min<GLsizei>(length, room > 0 ? room - 1 : 0));
    name[size_t(length)] = 0;
    if (room > 0)
        writeAnswer(c.pid, c.tid, c.u64(6), name.data(), uint32_t(length) + 1);
    writeAnswer(c.pid, c.tid, c.u64(3), &length, 4);
    writeAnswer(c.pid, c.tid, c.u64(4), &count, 4);
    writeAnswer(c.pid, c.tid, c.u64(5), &type, 4);
}

void glGetActiveAttrib_(const GlCall& c) { active(c, false); }
void glGetActiveUniform_(const GlCall& c) { active(c, true); }

void glGetAttachedShaders_(const GlCall& c) {
    const uint32_t program = c.u32(0);
    const int32_t most = c.i32(1);
    Frame f(c.pid, c.tid, "gles20_glGetAttachedShaders", c.error);
    if (most < 0) {
        f.fail(kInvalidValue);
        return;
    }
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetAttachedShaders() will "
                "not execute."))
        return;
    _reconciler_program_descriptor* p = findProgram(f.data, program);
    if (!p) {
        f.fail(programErrorCheck(f.data, program));
        log(kError, "glGetAttachedShaders() Could not find program object descriptor for target-side program id "
                    "[%d]. Reporting error code [%d]",
            program, int(f.error));
        return;
    }
    // The list already holds the application's names, so the host is not asked. With 3 shaders
    // attached and room for 2, 8 bytes are written and the count says 2. With room for 0 just the
    // count is written.
    const uint32_t n = uint32_t(std::min<size_t>(p->attachedShaders.size(), size_t(most)));
    if (n > 0)
        writeAnswer(c.pid, c.tid, c.u64(3), p->attachedShaders.data(), 4 * n);
    writeAnswer(c.pid, c.tid, c.u64(2), &n, 4);
}

void isObject(const GlCall& c, bool program) {
    Frame f(c.pid, c.tid, program ? "gles20_glIsProgram" : "gles20_glIsShader", c.error);
    // A GLboolean is one byte, hence the one-byte return message. Name 0 is answered with false
    // without taking the lock, and an unknown name gives false without raising an error.
    uint8_t answer = 0;
    if (c.u32(0) && f.lock(program ? "Could not retrieve context data for current <%d, %ld> pid/tid pair. "
                                     "glIsProgram() will not execute."
                                   : "Could not retrieve context data for current <%d, %ld> pid/tid pair. "
                                     "glIsShader() will not execute.")) {
        answer = program ? findProgram(f.data, c.u32(0)) != nullptr : findShader(f.data, c.u32(0)) != nullptr;
        f.unlock();
    }
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 1, &answer);
}

void glIsProgram_(const GlCall& c) { isObject(c, true); }
void glIsShader_(const GlCall& c) { isObject(c, false); }

} // namespace

// --- Uniforms ------------------------------------------------------------------------------------

namespace {

// Whom a uniform call sets: the program in use (the GLES 2.0 calls) or a named program
// (glProgramUniform*), whose host program the host call then names.
struct UniformProgram {
    // Selects the whole call form. When false, the program field is ignored and the context's
    // current program is looked up under the lock.
    bool named;
    uint32_t program;
};

// The program's uniform element at a target location, or null with the GL error set (none for
// -1, which sets nothing). Vectors and matrices, and the two kinds of call, word their refusals
// as their callers always have.
const _reconciler_program_uniform_descriptor* uniformAt(Frame& f, UniformProgram to, int32_t location,
                                                        int32_t* element, bool matrix, uint32_t* hostProgram) {
    // Resolves the target of a uniform call to a record, an element number and the host program's
    // name. The outputs mean something only when the result is non-null; on null the caller just
    // returns, as the frame already carries whatever error applies.
    const uint32_t program = to.named ? to.program : f.data->current_program;
    if (!to.named && !program) {
        log(kError, matrix ? "Attempt to set uniform matrix while no program is used. Reporting error code [%#x]."
                           : "Attempt to set uniform while no program is used. Reporting error code [%#x].",
            kInvalidOperation);
        f.fail(kInvalidOperation);
        return nullptr;
    }
    // The vector setters look the program up before they let -1 pass; the matrix setters after.
    if (location == -1 && matrix)
        return nullptr;
    if (matrix && !to.named && location < -1) {
        log(kError, "Negative uniform location [%d] is invalid.", location);
        f.fail(kInvalidOperation);
        return nullptr;
    }
    const _reconciler_program_descriptor* p = findProgram(f.data, program);
    if (!p) {
        if (matrix)
            log(kFatal, "Could not find PO descriptor for target-side program id [%d]. Host-side will NOT execute the "
                        "call.", program);
        else
            log(kFatal, "[%d] is not the name of a program object generated by the GL!", program);
        return nullptr;
    }
    // GL defines -1 as a location that is silently ignored, so that applications can pass on the
    // answer for an inactive uniform. No error and no message are produced.
    if (location == -1)
        return nullptr;
    *hostProgram = p->host;
    const _reconciler_program_uniform_descriptor* u = reconciler_find_target_location(f.data, program, location, element);
    if (u)
        return u;
    if (matrix) {
        logAlways(kWarn, "Could not find uniform descriptor for target-side uniform location [%d] for target-side "
                         "program id [%d]. Host-side will NOT execute the call.", location, program);
        // With target execution the application's library has already judged this location. It may
        // be valid there and merely optimized out on the host, so the target's error is repeated.
        // Without it this side speaks for GL and reports GL_INVALID_OPERATION.
        if (targetExecution()) {
            f.fail(f.targetError);
        } else {
            log(kFatal, "Location is an invalid uniform location for the current program object and location is not "
                        "equal to -1, GL_INVALID_OPERATION is generated");
            f.fail(kInvalidOperation);
        }
    } else if (targetExecution() && !to.named) {
        log(kInfo, "No uniform mapping exists for uniform location [%d] of program with target-side id [%d] - most "
                   "likely host optimized it out", location, program);
        f.fail(f.targetError);
    } else {
        log(kError, "No uniform mapping exists for uniform location [%d] of program with target-side id [%d]",
            location, program);
        f.fail(targetExecution() ? f.targetError : kInvalidOperation);
    }
    return nullptr;
}

// Runs `set(hostLocation, elements, offset in elements)` over runs of elements whose host
// locations follow one another.
template <typename Set>
void perElements(const _reconciler_program_uniform_descriptor& u, int32_t element, int32_t count, Set set) {
    // GL ignores values past the end of an array. Setting 5 elements from element 2 of a 4-element
    // array gives last = min(7, 4) = 4, so 2 are set. The sum is 64-bit because count comes from
    // the application and may be near the 32-bit maximum.
    const int32_t last = std::min<int64_t>(int64_t(element) + count, int64_t(u.elementLocations.size()));
    // A count of 0 sets nothing, but the host still judges the location and the type.
    if (count == 0) {
        set(u.elementLocations[size_t(element)], 0, 0);
        return;
    }
    if (element == 0 && u.elementLocations.size() == 1) {
        set(u.elementLocations[0], count, 0); // the host answers a count beyond a plain uniform
        return;
    }
    // Splits the elements into runs that one host call can cover. Locations {5, 6, 7} give one
    // call: location 5, 3 elements, offset 0. Locations {5, 6, 9} give two: location 5 with 2
    // elements, then location 9 with 1 element and offset 2.
    int32_t runStart = element;
    for (int32_t k = element + 1; k <= last; ++k) {
        // k == last has to be tested first. It closes the final run and also keeps the list from
        // being read one past its end.
        if (k == last || u.elementLocations[size_t(k)] != u.elementLocations[size_t(k - 1)] + 1) {
            set(u.elementLocations[size_t(runStart)], k - runStart, runStart - element);
            runStart = k;
        }
    }
}

// The host setter of the kind: glUniform* on the program in use, glProgramUniform* on a named one.
#define RECON_UNIFORM(kind, ...)                                                                                 \
    (byName ? RECON_HOST(glProgramUniform##kind, hostProgram, __VA_ARGS__) : RECON_HOST(glUniform##kind, __VA_ARGS__))

// The one uniform routine: selector as `_uniform_handler`; `who` names it in its DEBUG line.
void setUniform(const char* who, int selector, const char* name, int pid, uint64_t tid, UniformProgram to,
                int32_t location, int32_t count, uint64_t input, const void* values, uint32_t target_error) {
    log(kDebug, "%s(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] target_location=[%d] count=[%d] "
                "target_input=[%08lx])",
        who, selector, pid, long(tid), location, count, (unsigned long)input);
    Frame f(pid, tid, name, target_error);
    // GL's check of the count needs no program, so it is done before the lock and applies even to
    // location -1.
    if (count < 0) {
        log(kError, "count[%d] is negative, GL_INVALID_VALUE is generated", count);
        f.fail(kInvalidValue);
        return;
    }
    if (!f.lock("Could not retrieve context data for current <%d, %ld>."))
        return;
    int32_t element = 0;
    uint32_t hostProgram = 0;
    const _reconciler_program_uniform_descriptor* u = uniformAt(f, to, location, &element, false, &hostProgram);
    if (!u)
        return;
    // RECON_UNIFORM refers to byName and hostProgram by those exact names, so both must be in
    // scope wherever the macro is used.
    const bool byName = to.named;
    // An unknown kind is judged only where the host would be called; the host's error is still read.
    if (selector < 0 || selector >= UNIFORM_HANDLERS) {
        log(kFatal, "Unrecognized handler [%d] requested", selector);
        f.fail(hostError());
        return;
    }
    // Selectors come in groups of four ordered by component count, so the remainder gives the
    // size: 14 % 4 + 1 = 3 for the 3fv setter. The order of the cases below depends on it.
    const int comps = selector % 4 + 1;
    const float* fv = static_cast<const float*>(values);
    const GLint* iv = static_cast<const GLint*>(values);
    const GLuint* uv = static_cast<const GLuint*>(values);
    // For an active uniform without a host location this is -1, which the host ignores as GL
    // prescribes.
    const int32_t loc = u->elementLocations[size_t(element)];
    // Selectors 0 to 11 are the forms with separate values and set one element, so count plays no
    // part. From 12 on they are the array forms, which go through perElements, as their elements
    // may need more than one host call.
    switch (selector) {
    case 0: RECON_UNIFORM(1f, loc, fv[0]); break;
    case 1: RECON_UNIFORM(2f, loc, fv[0], fv[1]); break;
    case 2: RECON_UNIFORM(3f, loc, fv[0], fv[1], fv[2]); break;
    case 3: RECON_UNIFORM(4f, loc, fv[0], fv[1], fv[2], fv[3]); break;
    case 4: RECON_UNIFORM(1i, loc, iv[0]); break;
    case 5: RECON_UNIFORM(2i, loc, iv[0], iv[1]); break;
    case 6: RECON_UNIFORM(3i, loc, iv[0], iv[1], iv[2]); break;
    case 7: RECON_UNIFORM(4i, loc, iv[0], iv[1], iv[2], iv[3]); break;
    case 8: RECON_UNIFORM(1ui, loc, uv[0]); break;
    case 9: RECON_UNIFORM(2ui, loc, uv[0], uv[1]); break;
    case 10: RECON_UNIFORM(3ui, loc, uv[0], uv[1], uv[2]); break;
    case 11: RECON_UNIFORM(4ui, loc, uv[0], uv[1], uv[2], uv[3]); break;
    default:
        perElements(*u, element, count, [&](int32_t at, int32_t n, int32_t skip) {
            // Converts an offset in elements to one in components: skipping 2 elements of a
            // three-component uniform moves the pointer by 6 values.
            const size_t o = size_t(skip) * size_t(comps);
            switch (selector) {
            case 12: RECON_UNIFORM(1fv, at, n, fv + o); break;
            case 13: RECON_UNIFORM(2fv, at, n, fv + o); break;
            case 14: RECON_UNIFORM(3fv, at, n, fv + o); break;
            case 15: RECON_UNIFORM(4fv, at, n, fv + o); break;
            case 16: RECON_UNIFORM(1iv, at, n, iv + o); break;
            case 17: RECON_UNIFORM(2iv, at, n, iv + o); break;
            case 18: RECON_UNIFORM(3iv, at, n, iv + o); break;
            case 19: RECON_UNIFORM(4iv, at, n, iv + o); break;
            case 20: RECON_UNIFORM(1uiv, at, n, uv + o); break;
            case 21: RECON_UNIFORM(2uiv, at, n, uv + o); break;
            case 22: RECON_UNIFORM(3uiv, at, n, uv + o); break;
            case 23: RECON_UNIFORM(4uiv, at, n, uv + o); break;
            }
        });
    }
    // One read after all runs is enough, since GL keeps a recorded error until it is fetched.
    f.fail(hostError());
}

void setUniformMatrix(const char* who, int selector, const char* name, int pid, uint64_t tid, UniformProgram to,
                      int32_t location, int32_t count, uint8_t transpose, uint64_t value, const float* values,
                      uint32_t target_error) {
    // Floats per matrix, in the order of the selectors: 2x2, 3x3, 4x4, 2x3, 3x2, 2x4, 4x2, 3x4,
    // 4x3. The table and the switch below have to keep the same order, or the second and later
    // runs would start inside the wrong matrix.
    static const int kFloats[UNIFORM_MATRIX_HANDLERS] = {4, 9, 16, 6, 6, 8, 8, 12, 12};
    log(kTrace, "%s(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] target_location=[%d] count=[%d] "
                "transpose=[%d] target_value=[%08lx])",
        who, selector, pid, long(tid), location, count, int(transpose), (unsigned long)value);
    Frame f(pid, tid, name, target_error);
    if (count < 0) {
        log(kError, "count[%d] is negative, GL_INVALID_VALUE is generated", count);
        f.fail(kInvalidValue);
        return;
    }
    if (!f.lock("Could not retrieve context data for current <%d, %ld>."))
        return;
    int32_t element = 0;
    uint32_t hostProgram = 0;
    const _reconciler_program_uniform_descriptor* u = uniformAt(f, to, location, &element, true, &hostProgram);
    // Missing values are tolerated for count 0, because the host is then called with no elements
    // and nothing is read through the pointer.
    if (!u || (!values && count > 0))
        return;
    const bool byName = to.named;
    if (selector < 0 || selector >= UNIFORM_MATRIX_HANDLERS) {
        // Judged only where the host would be called; the host's error is still read.
        log(kFatal, "Unrecognized handler [%d]", selector);
    } else {
        perElements(*u, element, count, [&](int32_t at, int32_t n, int32_t skip) {
            // The start of this run's matrices. For selector 4, Matrix3x2, an offset of 2 elements
            // is 2 * 6 = 12 floats.
            const float* v = values + size_t(skip) * size_t(kFloats[selector]);
            switch (selector) {
            case 0: RECON_UNIFORM(Matrix2fv, at, n, transpose, v); break;
            case 1: RECON_UNIFORM(Matrix3fv, at, n, transpose, v); break;
            case 2: RECON_UNIFORM(Matrix4fv, at, n, transpose, v); break;
            case 3: RECON_UNIFORM(Matrix2x3fv, at, n, transpose, v); break;
            case 4: RECON_UNIFORM(Matrix3x2fv, at, n, transpose, v); break;
            case 5: RECON_UNIFORM(Matrix2x4fv, at, n, transpose, v); break;
            case 6: RECON_UNIFORM(Matrix4x2fv, at, n, transpose, v); break;
            case 7: RECON_UNIFORM(Matrix3x4fv, at, n, transpose, v); break;
            case 8: RECON_UNIFORM(Matrix4x3fv, at, n, transpose, v); break;
            }
        });
    }
    if (f.fail(hostError()))
        log(kWarn, "Call failed on host-side with error code [%#x].", f.error);
}

#undef RECON_UNIFORM

} // namespace

void gles20_shared_uniform_handle(int selector, const char* name, int pid, uint64_t tid, int32_t location,
                                  int32_t count, uint64_t input, const void* values, uint32_t target_error) {
    // The pair {false, 0} stands for the program in use, so the host call is the glUniform form
    // without a program argument.
    setUniform("gles20_shared_uniform_handle", selector, name, pid, tid, {false, 0}, location, count, input, values,
               target_error);
}

void gles31_shared_program_uniform_handle(int selector, const char* name, int pid, uint64_t tid, uint32_t program,
                                          int32_t location, int32_t count, uint64_t input, const void* values,
                                          uint32_t target_error) {
    // Naming the program sends the call through the glProgramUniform form, which leaves the
    // current program as it is.
    setUniform("gles31_shared_program_uniform_handle", selector, name, pid, tid, {true, program}, location, count,
               input, values, target_error);
}

void gles20_shared_uniform_matrix_handle(int selector, const char* name, int pid, uint64_t tid, int32_t location,
                                         int32_t count, uint8_t transpose, uint64_t value, const float* values,
                                         uint32_t target_error) {
    setUniformMatrix("gles20_shared_uniform_matrix_handle", selector, name, pid, tid, {false, 0}, location, count,
                     transpose, value, values, target_error);
}

void gles31_shared_program_uniform_matrix_handle(int selector, const char* name, int pid, uint64_t tid,
                                                 uint32_t program, int32_t location, int32_t count, uint8_t transpose,
                                                 uint64_t value, const float* values, uint32_t target_error) {
    setUniformMatrix("gles31_shared_program_uniform_matrix_handle", selector, name, pid, tid, {true, program},
                     location, count, transpose, value, values, target_error);
}

// Reads one uniform element back from the host. Selectors 0 to 2 are the plain float, int and
// unsigned readers, and 3 to 5 the robust ones that take a buffer size. The target's location is
// translated to the host's first, and the application's memory is written only after the host call
// succeeded.
void gles20_shared_get_uniform_handle(int selector, const char* name, int pid, uint64_t tid, uint32_t program,
                                      int32_t location, int32_t buf_size, uint64_t params, uint32_t target_error) {
    log(kDebug, "gles20_shared_get_uniform_handle(target_process_id=[%d] target_thread_id=[%ld] target_program=[%d] "
                "target_location=[%d] target_buf_size=[%d] target_params=[%16ld])",
        pid, long(tid), int(program), location, buf_size, long(params));
    Frame f(pid, tid, name, target_error);
    if (selector < 0 || selector >= GET_UNIFORM_HANDLERS) {
        log(kFatal, "Handler %d doesn't exist for gles20_shared_get_uniform_handle", selector);
        return;
    }
    // The plain readers have no buffer size argument, so the value is judged for the robust ones
    // alone.
    if (selector >= 3 && buf_size < 0) {
        f.fail(kInvalidValue);
        return;
    }
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. gles20_shared_get_uniform_handle() will "
                "not execute."))
        return;
    _reconciler_program_descriptor* p = findProgram(f.data, program);
    if (!p) {
        log(kError, "A program mapping for target-side program id [%d] does not exist!", int(program));
        f.fail(programErrorCheck(f.data, program));
        return;
    }
    int32_t element = 0;
    const _reconciler_program_uniform_descriptor* u = reconciler_find_target_location(f.data, program, location, &element);
    if (!u) {
        log(kError, "A location mapping for target-side location [%d] target-side program id [%d] does not exist!",
            location, int(program));
        f.fail(targetExecution() ? f.targetError : kInvalidOperation);
        return;
    }
    // The plain readers write the value, the robust ones their whole buffer, zero past the value:
    // room for the largest type the host may write (a 4 x 4 matrix) either way.
    const bool robust = selector >= 3;
    if (robust && uint64_t(buf_size) > kMaxTransfer) {
        log(kFatal, "Not enough memory for current <%d, %ld> pid/tid pair.", pid, long(tid));
        return;
    }
    // A vec3 read by a plain reader gives 3 * 4 = 12 bytes, and the cap of 16 components limits a
    // plain answer to 64. A robust call with a 100-byte buffer gives 100.
    const uint32_t bytes = robust ? uint32_t(buf_size) : std::min<uint32_t>(u->componentCount, 16) * 4;
    // At least 16 words, the 64 bytes of a 4 x 4 matrix, even if fewer are sent back, because the
    // plain readers tell the host no limit. A robust size is rounded up to whole words: 102 bytes
    // need (102 + 3) / 4 = 26.
    std::vector<uint32_t> room(std::max<size_t>(16, (size_t(bytes) + 3) / 4), 0);
    uint32_t* values = room.data();
    // Asks for the single element the location names. Reading location 6 of an array that starts
    // at 4 returns element 2, not the whole array.
    const int32_t at = u->elementLocations[size_t(element)];
    const GLsizei bound = GLsizei(buf_size);
    switch (selector) {
    case 0: RECON_HOST(glGetUniformfv, p->host, at, reinterpret_cast<GLfloat*>(values)); break;
    case 1: RECON_HOST(glGetUniformiv, p->host, at, reinterpret_cast<GLint*>(values)); break;
    case 2: RECON_HOST(glGetUniformuiv, p->host, at, values); break;
    case 3: RECON_HOST(glGetnUniformfv, p->host, at, bound, reinterpret_cast<GLfloat*>(values)); break;
    case 4: RECON_HOST(glGetnUniformiv, p->host, at, bound, reinterpret_cast<GLint*>(values)); break;
    case 5: RECON_HOST(glGetnUniformuiv, p->host, at, bound, values); break;
    }
    if (f.fail(hostError()) == 0)
        writeAnswer(pid, tid, params, values, bytes);
    else
        log(kError, "Call failed on host side with error code [%#x]", f.error);
}

namespace recon::gles2 {

// Connects each call name with its handler. The names equal those the handlers give their frames.
// A handler that is added above is not reached by name until it has a row in this table.
void registerProgramHandlers() {
    struct Row {
        const char* name;
        GlHandler fn;
    };
    static const Row rows[] = {
        {"gles20_glCreateShader", glCreateShader_},
        {"gles20_glCreateProgram", glCreateProgram_},
        {"gles20_glShaderSource", glShaderSource_},
        {"gles20_glCompileShader", glCompileShader_},
        {"gles20_glAttachShader", glAttachShader_},
        {"gles20_glDetachShader", glDetachShader_},
        {"gles20_glBindAttribLocation", glBindAttribLocation_},
        {"gles20_glLinkProgram", glLinkProgram_},
        {"gles20_glUseProgram", glUseProgram_},
        {"gles20_glValidateProgram", glValidateProgram_},
        {"gles20_glDeleteShader", glDeleteShader_},
        {"gles20_glDeleteProgram", glDeleteProgram_},
        {"gles20_glReleaseShaderCompiler", glReleaseShaderCompiler_},
        {"gles20_glShaderBinary", glShaderBinary_},
        {"gles20_glGetProgramiv", glGetProgramiv_},
        {"gles20_glGetShaderiv", glGetShaderiv_},
        {"gles20_glGetProgramInfoLog", glGetProgramInfoLog_},
        {"gles20_glGetShaderInfoLog", glGetShaderInfoLog_},
        {"gles20_glGetShaderSource", glGetShaderSource_},
        {"gles20_glGetShaderPrecisionFormat", glGetShaderPrecisionFormat_},
        {"gles20_glGetAttribLocation", glGetAttribLocation_},
        {"gles20_glGetUniformLocation", glGetUniformLocation_},
        {"gles20_glGetActiveAttrib", glGetActiveAttrib_},
        {"gles20_glGetActiveUniform", glGetActiveUniform_},
        {"gles20_glGetAttachedShaders", glGetAttachedShaders_},
        {"gles20_glIsProgram", glIsProgram_},
        {"gles20_glIsShader", glIsShader_},
    };
    for (const Row& r : rows)
        setGlHandler(r.name, r.fn);
}

} // namespace recon::gles2
