/*
 * Sets up and tears down the records kept for a GLES context and its share group, and gives object
 * descriptors their starting values. Context setup reads the limits from the target's library
 * while that runs the calls, otherwise from the host's, and later steps are sized from those
 * limits. Capability state lives in one of two places: the deferral record when the context has
 * one, otherwise a bit mask in the context. Teardown of the share group drops one reference from
 * each program and shader, then logs and clears what remains in its maps.
 */
#include <GLES3/gl32.h>

#include <algorithm>
#include <iterator>

#include "reconciler/check.h"
#include "reconciler/context_data.h"
#include "reconciler/deferral.h"
#include "reconciler/extensions.h"
#include "reconciler/imports.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/test_support.h"
#include "reconciler_forwarding.h"

using namespace recon;

namespace {

// Reads glGetError straight after the query, so that a failure is tied to this pname and not to a
// later one. The value goes directly into the caller's variable, and a query GL rejects leaves
// that variable as it was.
bool hostGet(const hostwire_gles_imports* gles, GLenum name, GLint* into, const char* text) {
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glGetIntegerv);
    gles->glGetIntegerv(name, into);
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glGetError);
    if (gles->glGetError() != GL_NO_ERROR) {
        log(kError, "Failed to retrieve %s pname value on host side", text);
        return false;
    }
    return true;
}

// A count beyond any real driver's is refused rather than sized from.
constexpr GLint kMaxCompressedFormats = 4096;

// The target's own library answers the five limits in turn into one 16-byte block of its memory.
// One it cannot answer (no block, or its error) stays at its initial zero.
void targetLimits(int pid, uint64_t tid, GLint scissor[4], GLint viewport[4], GLint* count, GLint* units,
                  GLint* attribs) {
    // Each row pairs a pname with its destination and the size of its answer: the two boxes are
    // four GLints, 16 bytes, the others one GLint, 4 bytes. A new row has to fit the 16-byte block
    // allocated below.
    struct Limit {
        GLenum name;
        GLint* into;
        uint32_t bytes;
        const char* text;
    } const limits[] = {{GL_SCISSOR_BOX, scissor, 16, "GL_SCISSOR_BOX"},
                        {GL_VIEWPORT, viewport, 16, "GL_VIEWPORT"},
                        {GL_NUM_COMPRESSED_TEXTURE_FORMATS, count, 4, "GL_NUM_COMPRESSED_TEXTURE_FORMATS"},
                        {GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, units, 4, "GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS"},
                        {GL_MAX_VERTEX_ATTRIBS, attribs, 4, "GL_MAX_VERTEX_ATTRIBS"}};
    uint64_t block = 0;
    reconciler_shim_dispatch_allocate_memory_block(pid, tid, 16, &block);
    // The block is reused, so each answer is copied out before the next query overwrites it. A
    // failure is logged and the loop goes on, so one refused pname does not cost the others.
    for (const Limit& l : limits) {
        uint32_t error = 0;
        if (block)
            reconciler_shim_dispatch_gles20_get_integerv_call(pid, tid, l.name, block, nullptr, 0, &error);
        if (block && error == 0) {
            reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, l.bytes, block, l.into);
        } else {
            log(kError, "Failed to retrieve %s pname value on target side", l.text);
        }
    }
    if (block)
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, block);
}

// Asks the host twice, first for the number of formats and then for the list, since the buffer
// must be sized before GL fills it. An error in either step, or a count outside 1 to 4096, gives
// an empty list.
std::vector<uint32_t> hostFormats(const hostwire_gles_imports* gles) {
    GLint count = 0;
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glGetIntegerv);
    gles->glGetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &count);
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glGetError);
    GLenum error = gles->glGetError();
    if (error != GL_NO_ERROR) {
        log(kError, "glGetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS) failed on host with error [%d]. Supported "
                    "texture compression formats set to none.\n",
            int(error));
        return {};
    }
    // Tested before the conversion to size_t below, where a negative count would turn into a huge
    // size.
    if (count <= 0 || count > kMaxCompressedFormats)
        return {};
    std::vector<GLint> list(size_t(count), 0);
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glGetIntegerv);
    gles->glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, list.data());
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glGetError);
    error = gles->glGetError();
    if (error != GL_NO_ERROR) {
        log(kError, "glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS) failed on host with error [%d]. Supported texture "
                    "compression formats set to none.\n",
            int(error));
        return {};
    }
    return std::vector<uint32_t>(list.begin(), list.end());
}

// The caller has already kept count within 1 to kMaxCompressedFormats, so count * 4 is at most
// 16384 bytes and cannot overflow. The target writes its list into a block of its own memory,
// which is then copied here; without a block, or after a GL error, the result is empty.
std::vector<uint32_t> targetFormats(int pid, uint64_t tid, GLint count) {
    std::vector<uint32_t> list(size_t(count), 0);
    uint64_t block = 0;
    reconciler_shim_dispatch_allocate_memory_block(pid, tid, uint32_t(count) * 4, &block);
    if (!block) {
        log(kError, "Not enough memory on target side. Supported texture compression formats set to none.");
        return {};
    }
    uint32_t error = 0;
    reconciler_shim_dispatch_gles20_get_integerv_call(pid, tid, GL_COMPRESSED_TEXTURE_FORMATS, block, nullptr, 0,
                                                      &error);
    if (error != 0) {
        log(kError, "glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS) failed on target with error [%d]. Supported texture "
                    "compression formats set to none.\n",
            int(error));
        // The list still holds count zeros, which the caller would otherwise take for formats.
        list.clear();
    } else {
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, uint32_t(count) * 4, block, list.data());
    }
    // Reached after success and after an error alike, so the target's block is given back either
    // way.
    reconciler_shim_dispatch_deallocate_memory_block(pid, tid, block);
    return list;
}

} // namespace

// Does nothing unless data and its data_shared are both set. The order matters: the limits come
// first, because the unit bindings, the deferral record and the default vertex array are sized
// from them, and initialized is set last, once the full path has run.
void reconciler_data_model_init_reconciler_context_data(int pid, uint64_t tid, _reconciler_context_data* data) {
    log(kTrace, "reconciler_data_model_init_reconciler_context_data()");
    if (!data || !data->data_shared)
        return;
    // Texture 0 gets a descriptor whose host name is 0, so that unbinding resolves like any other
    // bind: the deferred sync looks every name up in this map and skips the host call for one it
    // cannot find.
    reconciler_data_model_init_texture_object_descriptor(data, 0, 0, &data->data_shared->textures[0]);
    const hostwire_gles_imports* gles = reconciler_imports_get_gles_ptrs();
    if (!gles || !gles->glGetIntegerv || !gles->glGetError) {
        // The default vertex array still comes, with the attributes every context has.
        log(kDebug, "No host GLES library: the context's limits stay unknown.");
        reconciler_data_model_init_vertex_array_object_descriptor(data, 0, &data->nonshared.vertexArrays[0]);
        return;
    }
    // Zero stands for a limit that could not be read, so a failed query leads to no units or
    // formats instead of a stray number.
    GLint count = 0, units = 0, attribs = 0;
    // With its own library the target tells its limits, which are what it was told: its unit
    // count sizes the deferred bindings too.
    const bool targetRuns = settings()->reconciler_settings.callOnTargetAPI != 0;
    if (targetRuns) {
        targetLimits(pid, tid, data->scissor, data->viewport, &count, &units, &attribs);
    } else {
        hostGet(gles, GL_SCISSOR_BOX, data->scissor, "GL_SCISSOR_BOX");
        hostGet(gles, GL_VIEWPORT, data->viewport, "GL_VIEWPORT");
        hostGet(gles, GL_NUM_COMPRESSED_TEXTURE_FORMATS, &count, "GL_NUM_COMPRESSED_TEXTURE_FORMATS");
        hostGet(gles, GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units, "GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS");
        hostGet(gles, GL_MAX_VERTEX_ATTRIBS, &attribs, "GL_MAX_VERTEX_ATTRIBS");
    }
    // A negative answer becomes 0 first; converted directly to uint32_t, -1 would read as
    // 4294967295 units.
    data->target_constants.max_combined_texture_image_units = uint32_t(std::max(units, 0));
    data->target_constants.max_vertex_attribs = uint32_t(std::max(attribs, 0));
    if (data->gl_extensions.flags.empty())
        reconciler_data_model_init_gl_extensions_data(pid, tid, &data->gl_extensions);
    // A deferral record that already exists is kept together with the state in it, and the
    // per-unit bindings are then left alone too. Those bindings are reset only while deferral is
    // off.
    if (settings()->reconciler_settings.deferCommands && !data->deferred_global) {
        data->deferred_global =
            gles20_deferral_global_state_init(int32_t(data->target_constants.max_combined_texture_image_units));
        // The attribute record asks for its own limit again, because it needs the host's and the
        // target's figures side by side, not just the one read above.
        data->deferred_vaa = gles20_deferral_vaa_init(pid, tid, gles);
    } else if (!settings()->reconciler_settings.deferCommands) {
        log(kInfo, "Initializing %d texture image unit bindings..\n",
            int(data->target_constants.max_combined_texture_image_units));
        // A limit the target's own library tells stops nothing: told, and the bindings span it.
        if (data->target_constants.max_combined_texture_image_units < 8)
            log(kError, "Assertion data_ptr->target_constants.max_combined_texture_image_units >= 8 fails with [%d] "
                        "texture image units; going on with them.\n",
                int(data->target_constants.max_combined_texture_image_units));
        // Units are keyed by their GL enum, not by a plain index: with 32 units the keys run from
        // GL_TEXTURE0 to GL_TEXTURE0 + 31. boundTexture looks them up by active_texture in the
        // same form.
        for (uint32_t i = 0; i < data->target_constants.max_combined_texture_image_units; ++i) {
            auto& unit = data->texture_bindings[GL_TEXTURE0 + i];
            for (uint32_t target : {GL_TEXTURE_2D, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP})
                unit[target] = 0;
        }
    }
    // Made once the context's attribute limit is known.
    reconciler_data_model_init_vertex_array_object_descriptor(data, 0, &data->nonshared.vertexArrays[0]);
    // Emptied first, so that a second setup of the same context does not append to the earlier
    // list.
    data->target_constants.compressed_formats.clear();
    // With the target running, count is the target's number, while hostFormats asks for the host's
    // own, so the two lists may differ in length. Without it, the host's list is intersected with
    // itself.
    if (count > 0 && count <= kMaxCompressedFormats) {
        std::vector<uint32_t> hostList = hostFormats(gles);
        std::vector<uint32_t> targetList = targetRuns ? targetFormats(pid, tid, count) : hostList;
        // set_intersection needs both ranges in ascending order.
        std::sort(hostList.begin(), hostList.end());
        std::sort(targetList.begin(), targetList.end());
        std::set_intersection(hostList.begin(), hostList.end(), targetList.begin(), targetList.end(),
                              std::back_inserter(data->target_constants.compressed_formats));
        // The intersection keeps repeats that occur on both sides: {5, 7, 7} and {7, 7, 9} give
        // {7, 7}, which unique and erase bring down to {7}. Sorted input puts equal values next to
        // each other, as unique requires.
        auto& f = data->target_constants.compressed_formats;
        f.erase(std::unique(f.begin(), f.end()), f.end());
    }
    data->initialized = true;
}

// Both deinit calls accept null and the pointers are cleared after them, so this also works for a
// context that never deferred, or when called twice. The share group is not touched; it has its
// own release in the reference counter.
void reconciler_data_model_deinit_reconciler_context_data(_reconciler_context_data* data) {
    log(kTrace, "reconciler_data_model_deinit_reconciler_context_data()");
    if (!data)
        return;
    // Whatever deferred state was made goes, also when the setting was turned off since.
    gles20_deferral_global_state_deinit(data->deferred_global);
    data->deferred_global = nullptr;
    gles20_deferral_vaa_deinit(data->deferred_vaa);
    data->deferred_vaa = nullptr;
}

// capBit answers a negative number for a capability it does not know.
bool reconciler_data_model_is_cap_valid(uint32_t cap) { return capBit(cap) >= 0; }

// Checks the capability with capBit before either store is asked, so an unknown one gives a
// warning and false and never serves as a shift count.
bool reconciler_data_model_is_rendering_mode_enabled(_reconciler_context_data* data, uint32_t cap) {
    const int bit = capBit(cap);
    if (bit < 0) {
        log(kWarn, "Unrecognized \"mode\" argument");
        return false;
    }
    if (data->deferred_global) // made while commands are deferred
        return gles20_deferral_global_state_get_rendering_mode_enabled_status(data->deferred_global, cap);
    // No deferral record, so the bit mask answers. With bit 3 and caps at 9 (binary 1001), the
    // shift leaves 1 and the result is true.
    return (data->fixed.caps >> bit) & 1;
}

// Writes to the same store that reconciler_data_model_is_rendering_mode_enabled reads, chosen by
// the same test. The two have to change together, or a capability set here would read back stale.
// It only records the state and makes no GL call.
void reconciler_data_model_update_rendering_mode_status(_reconciler_context_data* data, uint32_t cap, bool enabled) {
    const int bit = capBit(cap);
    if (bit < 0) {
        log(kWarn, "Unrecognized \"mode\" argument");
        return;
    }
    if (data->deferred_global) {
        gles20_deferral_global_state_set_rendering_mode_enabled_status(data->deferred_global, cap, enabled);
        return;
    }
    // Sets or clears just this capability's bit. With bit 3, caps 1 becomes 9 when enabled, and 9
    // becomes 1 when disabled.
    data->fixed.caps = enabled ? data->fixed.caps | (1u << bit) : data->fixed.caps & ~(1u << bit);
}

// Empties the group's maps but does not free the group itself: the last
// reconciler_data_model_ref_counter_release_data_shared calls this, then releases the lock and
// deletes the structure.
void reconciler_data_model_deinit_reconciler_data_shared(_reconciler_context_data_shared* shared) {
    log(kTrace, "reconciler_data_model_deinit_reconciler_data_shared()");
    if (!shared)
        return;
    // The release functions take a context, so a temporary one lends them the group. It takes no
    // reference of its own.
    _reconciler_context_data holder;
    holder.data_shared = shared;
    // Each program and shader loses the reference the group held; what is left was never released.
    std::vector<uint32_t> names;
    // The names are copied first because a release can erase entries from the map, which would
    // invalidate an iterator walking it.
    for (const auto& p : shared->programs)
        names.push_back(p.first);
    // Programs go before shaders, since a program that reaches zero also releases its attached
    // shaders. A program with two references falls to one here, stays in the map and is reported
    // below, and its attached shaders keep the references it holds.
    for (uint32_t n : names) {
        auto program = shared->programs.find(n);
        if (program != shared->programs.end())
            reconciler_data_model_ref_counter_release_program_object(&holder, &program);
    }
    names.clear();
    for (const auto& sh : shared->shaders)
        names.push_back(sh.first);
    // Looked up again by name, as the program releases above and earlier rounds of this loop may
    // have changed the map.
    for (uint32_t n : names) {
        auto shader = shared->shaders.find(n);
        if (shader != shared->shaders.end())
            reconciler_data_model_ref_counter_release_shader_object(&holder, &shader);
    }
    // Ends the loan before holder is destroyed; the group still belongs to the caller.
    holder.data_shared = nullptr;
    int index = 0;
    for (const auto& b : shared->programBinaries)
        log(kWarn, "%d. Program Object with id: [%d]\n", index++, int(b.first));
    shared->programBinaries.clear();
    // Logs the heading only when there is something to list under it. With skipZero the entry
    // named 0 is neither counted nor printed, which keeps the default texture made at context
    // setup out of the leftovers.
    auto list = [](const char* heading, const char* kind, const auto& objects, bool skipZero) {
        bool any = false;
        for (const auto& o : objects)
            any = any || !(skipZero && o.first == 0);
        if (!any)
            return;
        log(kWarn, "%s", heading);
        int i = 0;
        for (const auto& o : objects)
            if (!(skipZero && o.first == 0))
                log(kWarn, "%d. %s Object with GLES id: [%d]\n", i++, kind, int(o.first));
    };
    list("There were unreleased buffer objects at the time of context deletion:", "Buffer", shared->buffers, false);
    shared->buffers.clear();
    list("There were unreleased program objects at the time of shared data deletion:", "Program", shared->programs,
         true);
    shared->programs.clear();
    list("There were unreleased shader objects at the time of shared data deletion:", "Shader", shared->shaders, true);
    shared->shaders.clear();
    list("There were unreleased renderbuffer objects at the time of context deletion:", "Renderbuffer",
         shared->renderbuffers, false);
    shared->renderbuffers.clear();
    list("There were unreleased texture objects at the time of shared data deletion:", "Texture", shared->textures,
         true);
    shared->textures.clear();
}

// Starts from a fresh descriptor, as most of the setups below do, so a reused one carries nothing
// over from the object it described before. The host name has to be stored after that reset, which
// would wipe it.
void reconciler_data_model_init_buffer_object_descriptor(_reconciler_context_data*, uint32_t, uint32_t host,
                                                         _reconciler_buffer_object_descriptor* desc) {
    *desc = _reconciler_buffer_object_descriptor();
    desc->host = host;
}

void reconciler_data_model_init_renderbuffer_object_descriptor(_reconciler_context_data*, uint32_t, uint32_t host,
                                                               _reconciler_renderbuffer_object_descriptor* desc) {
    *desc = _reconciler_renderbuffer_object_descriptor();
    desc->host = host;
}

void reconciler_data_model_init_texture_object_descriptor(_reconciler_context_data*, uint32_t, uint32_t host,
                                                          _reconciler_texture_object_descriptor* desc) {
    *desc = _reconciler_texture_object_descriptor();
    desc->host = host;
}

void reconciler_data_model_init_framebuffer_object_descriptor(_reconciler_context_data*, uint32_t, uint32_t host,
                                                              _reconciler_framebuffer_object_descriptor* desc) {
    *desc = _reconciler_framebuffer_object_descriptor(); // every attachment point empty
    desc->host = host;
}

// Keeps the query's target beside the host name, since the reset has just cleared both.
void reconciler_data_model_init_query_object_descriptor(_reconciler_context_data*, uint32_t target, uint32_t host,
                                                        _reconciler_query_object_descriptor* desc) {
    *desc = _reconciler_query_object_descriptor();
    desc->host = host;
    desc->target = target;
}

void reconciler_data_model_init_program_pipeline_object_descriptor(
    _reconciler_context_data*, uint32_t target, uint32_t host, _reconciler_program_pipeline_object_descriptor* desc) {
    *desc = _reconciler_program_pipeline_object_descriptor();
    desc->host = host;
    desc->target = target;
}

// Builds the attribute entries from the context's limit, so max_vertex_attribs has to be set
// before this call for the limit to count. A null data is accepted and treated as an unknown
// limit.
void reconciler_data_model_init_vertex_array_object_descriptor(_reconciler_context_data* data, uint32_t host,
                                                               _reconciler_vertex_array_object_descriptor* desc) {
    *desc = _reconciler_vertex_array_object_descriptor();
    desc->host = host;
    // The context's limit, kept at the 8 every context has when it tells fewer.
    uint32_t n = data ? data->target_constants.max_vertex_attribs : 0;
    // A limit of 0 means unknown and is raised to 8 silently; 1 to 7 is raised with a warning; 16
    // stays 16 and covers attributes 0 to 15.
    if (n < 8) {
        if (n)
            log(kWarn, "The context reports %u vertex attributes; 8 are kept.", n);
        n = 8;
    }
    for (uint32_t i = 0; i < n; ++i)
        desc->attributes[i];
}

void reconciler_data_model_init_sampler_object_descriptor(_reconciler_context_data*, uint32_t, uint32_t host,
                                                          _reconciler_sampler_descriptor* desc) {
    *desc = _reconciler_sampler_descriptor();
    desc->host = host;
}

void reconciler_data_model_init_transform_feedback_descriptor(_reconciler_context_data*, uint32_t target,
                                                              uint32_t host,
                                                              _reconciler_transform_feedback_descriptor* desc) {
    *desc = _reconciler_transform_feedback_descriptor();
    desc->host = host;
    desc->target = target;
}

// The host handle is 64 bits wide here, unlike the 32-bit names of the other objects, because a
// GLES sync object is a pointer and not an integer name.
void reconciler_data_model_init_gles_sync_object_descriptor(_reconciler_context_data*, uint64_t, uint64_t host,
                                                            uint32_t flags, _reconciler_gles_sync_descriptor* desc) {
    *desc = _reconciler_gles_sync_descriptor();
    desc->host = host;
    desc->flags = flags;
}

void reconciler_data_model_init_shader_object_descriptor(_reconciler_context_data*, uint32_t, uint32_t host,
                                                         _reconciler_shader_descriptor* desc) {
    *desc = _reconciler_shader_descriptor();
    desc->host = host;
}

// Stores the host's and the target's form of one program binary together, each with its own format
// and length. The bytes are copied, so the caller's buffers can go afterwards. Unlike the other
// setups, it does not reset the descriptor first but assigns these four fields.
void reconciler_data_model_init_program_binary_descriptor(_reconciler_context_data*, const uint8_t* host_binary,
                                                          const uint8_t* target_binary, uint32_t host_format,
                                                          uint32_t target_format, uint32_t host_length,
                                                          uint32_t target_length,
                                                          _reconciler_program_binary_descriptor* desc) {
    desc->hostFormat = host_format;
    desc->format = target_format;
    // A null pointer is paired with length 0, so assign gets an empty range and leaves an empty
    // vector, whatever length was passed.
    desc->hostBytes.assign(host_binary, host_binary + (host_binary ? host_length : 0));
    desc->bytes.assign(target_binary, target_binary + (target_binary ? target_length : 0));
}
