/*
 * Records GL state changes and sends them to GL when a sync is asked for. Paired values hold what
 * was last recorded in slot [0] and what was last applied in slot [1]; a sync issues calls where
 * the pairs it covers differ, then copies [0] into [1]. Texture bindings keep such a pair per
 * target and unit, with bindingsChanged as a quick test for the whole table, and vertex attribute
 * switches use two bool arrays. Calls go to the host and, while callOnTargetAPI is on, to the
 * target too. Recorded texture names are the target's and are translated for the host during the
 * sync.
 */
#include "reconciler/deferral.h"

#include <cstring>
#include <new>

#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/test_support.h"
#include "reconciler_forwarding.h"

using namespace recon;

namespace {

// A capability's position here is its index into the record's capabilities table. Reordering the
// list would break initial(), which counts on GL_DITHER being at index 3.
constexpr uint32_t kCapabilities[kDeferredCapabilities] = {
    GL_BLEND,           GL_CULL_FACE,           GL_DEPTH_TEST,        GL_DITHER,
    GL_POLYGON_OFFSET_FILL, GL_PRIMITIVE_RESTART_FIXED_INDEX, GL_RASTERIZER_DISCARD,
    GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_COVERAGE, GL_SCISSOR_TEST, GL_STENCIL_TEST,
    GL_SAMPLE_MASK,     GL_DEBUG_OUTPUT,        GL_DEBUG_OUTPUT_SYNCHRONOUS, GL_SAMPLE_SHADING,
};
// The position is the first index into the record's bindings, so GL_TEXTURE_CUBE_MAP is 2. Targets
// not listed, such as GL_TEXTURE_2D_ARRAY, are not deferred, and boundTexture finds them in the
// context's own bindings.
constexpr uint32_t kTargets[4] = {GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_EXTERNAL_OES};

// GL's initial state, written to both slots so that a fresh record asks for no sync. The braces
// zero everything else, so capabilities start disabled apart from dither.
_deferral_global_state_data initial() {
    _deferral_global_state_data d{};
    d.blendDstAlpha[0] = d.blendDstAlpha[1] = GL_ZERO;
    d.blendDstRgb[0] = d.blendDstRgb[1] = GL_ZERO;
    d.blendSrcAlpha[0] = d.blendSrcAlpha[1] = GL_ONE;
    d.blendSrcRgb[0] = d.blendSrcRgb[1] = GL_ONE;
    d.cullFace[0] = d.cullFace[1] = GL_BACK;
    d.depthFunc[0] = d.depthFunc[1] = GL_LESS;
    d.depthMask[0] = d.depthMask[1] = true;
    d.capabilities[3][0] = d.capabilities[3][1] = true; // dither
    d.activeUnit[0] = d.activeUnit[1] = GL_TEXTURE0;
    return d;
}

// One constant record, made on first use and shared by callers that have none of their own.
const _deferral_global_state_data& fallback() {
    static const _deferral_global_state_data d = initial();
    return d;
}

// Lets the getters treat a null record as GL's defaults: the depth function of a null record, for
// example, reads as GL_LESS.
const _deferral_global_state_data& view(deferral_global_state_data__ r) {
    return r ? *r : fallback();
}


// Callers have to test for -1 before they index the capabilities table with the result.
int capabilityIndex(uint32_t capability) {
    for (int i = 0; i < kDeferredCapabilities; ++i) {
        if (kCapabilities[i] == capability)
            return i;
    }
    log(kFatal, "Unrecognized rendering mode requested [%d]", int(capability));
    return -1;
}

// The unit a recorded active-texture value names, when it is one of the record's units.
int unitOf(const _deferral_global_state_data& r) {
    // Computed in 64 bits, so a value below GL_TEXTURE0 turns negative instead of wrapping round.
    // With 4 units, GL_TEXTURE3 gives 3, while GL_TEXTURE5 gives 5, which is out of range and
    // becomes -1.
    const int64_t unit = int64_t(r.activeUnit[0]) - GL_TEXTURE0;
    return unit >= 0 && unit < r.units ? int(unit) : -1;
}

bool targetRuns() {
    return settings()->reconciler_settings.callOnTargetAPI != 0;
}

// Without a glGetError pointer the answer is 0, GL_NO_ERROR, so the call counts as having
// succeeded.
uint32_t hostError(const hostwire_gles_imports* gles) {
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glGetError);
    return gles->glGetError ? gles->glGetError() : 0;
}

// Makes one host call through f: the call's counter goes up first, then f runs, then the error is
// read before another GL call can come between. Zero means success.
template <typename F>
uint32_t host(const hostwire_gles_imports* gles, _reconciler_call call, F&& f) {
    reconciler_test_support_increment_hostside_call_counter(call);
    f();
    return hostError(gles);
}

} // namespace

// The inverse of gles20_deferral_index_to_texture_target. The -1 for an unknown target has to be
// caught before bindings is indexed.
int gles20_deferral_texture_target_to_index(uint32_t target) {
    for (int i = 0; i < 4; ++i) {
        if (kTargets[i] == target)
            return i;
    }
    log(kFatal, "Unrecognized ES texture target [%x]", target);
    return -1;
}

// Answers 0 for an index outside 0 to 3, since 0 names no texture target.
uint32_t gles20_deferral_index_to_texture_target(int index) {
    if (index < 0 || index >= 4) {
        log(kFatal, "Unrecognized internal texture target index [%d]", index);
        return 0;
    }
    return kTargets[index];
}

// Makes a record for the given number of texture units; a negative number is taken as 0. The
// result is null when memory runs out, which the other functions here accept. The caller owns it
// and ends it with gles20_deferral_global_state_deinit.
deferral_global_state_data__ gles20_deferral_global_state_init(int32_t units) {
    auto* r = new (std::nothrow) _deferral_global_state_data(initial());
    if (!r)
        return nullptr;
    r->units = units > 0 ? units : 0;
    // The trailing parentheses zero each mapping, so every unit starts with texture 0 both
    // recorded and applied. An array stays null when there are no units or no memory, which is why
    // users of bindings test it first.
    for (auto*& b : r->bindings)
        b = r->units ? new (std::nothrow) _deferred_texture_mapping[r->units]() : nullptr;
    return r;
}

// Accepts null, and delete[] does too, so a record whose binding arrays were not all made can be
// ended as well.
void gles20_deferral_global_state_deinit(deferral_global_state_data__ r) {
    if (!r)
        return;
    for (auto* b : r->bindings)
        delete[] b;
    delete r;
}

// Like the getters that follow, reads slot [0], the value the target last set, even when no sync
// has sent it to GL yet. A null record gives GL's default.
uint32_t gles20_deferral_global_state_get_blend_dst_alpha(deferral_global_state_data__ r) {
    return view(r).blendDstAlpha[0];
}
uint32_t gles20_deferral_global_state_get_blend_dst_rgb(deferral_global_state_data__ r) {
    return view(r).blendDstRgb[0];
}
uint32_t gles20_deferral_global_state_get_blend_src_alpha(deferral_global_state_data__ r) {
    return view(r).blendSrcAlpha[0];
}
uint32_t gles20_deferral_global_state_get_blend_src_rgb(deferral_global_state_data__ r) {
    return view(r).blendSrcRgb[0];
}
uint32_t gles20_deferral_global_state_get_cull_face_mode(deferral_global_state_data__ r) {
    return view(r).cullFace[0];
}
uint32_t gles20_deferral_global_state_get_depth_func(deferral_global_state_data__ r) {
    return view(r).depthFunc[0];
}
bool gles20_deferral_global_state_get_depth_writemask(deferral_global_state_data__ r) {
    return view(r).depthMask[0];
}
uint32_t gles20_deferral_global_state_get_active_texture_unit(deferral_global_state_data__ r) {
    return view(r).activeUnit[0];
}

// Looks at the recorded active unit and answers with the target's texture name. A null record, an
// unknown target or a unit outside the record gives 0, the same as nothing bound.
uint32_t gles20_deferral_global_state_get_texture_binding(deferral_global_state_data__ r, uint32_t target) {
    if (!r)
        return 0;
    const int t = gles20_deferral_texture_target_to_index(target);
    const int unit = unitOf(*r);
    if (t < 0 || unit < 0 || !r->bindings[t])
        return 0;
    return r->bindings[t][unit].recorded;
}

// The test on c comes first, so an unknown capability answers false without reading the table at
// -1.
bool gles20_deferral_global_state_get_rendering_mode_enabled_status(deferral_global_state_data__ r,
                                                                    uint32_t capability) {
    const int c = capabilityIndex(capability);
    return c >= 0 && view(r).capabilities[c][0];
}

// Changes only the recorded slot; GL hears of it at the next sync with kDeferFixed. An unknown
// capability changes nothing.
void gles20_deferral_global_state_set_rendering_mode_enabled_status(deferral_global_state_data__ r,
                                                                    uint32_t capability, bool enabled) {
    if (!r)
        return;
    const int c = capabilityIndex(capability);
    if (c >= 0)
        r->capabilities[c][0] = enabled;
}

// One factor pair for colour and alpha alike, as glBlendFunc has it, so it is stored through the
// separate form.
void gles20_deferral_global_state_set_blend_rgba(deferral_global_state_data__ r, uint32_t src, uint32_t dst) {
    gles20_deferral_global_state_set_blend_rgb_alpha(r, src, dst, src, dst);
}

// Takes its arguments in the order of glBlendFuncSeparate: both RGB factors, then both alpha
// factors. The values are stored unchecked, so a bad enum first shows as an error at the sync.
void gles20_deferral_global_state_set_blend_rgb_alpha(deferral_global_state_data__ r, uint32_t src_rgb,
                                                      uint32_t dst_rgb, uint32_t src_alpha, uint32_t dst_alpha) {
    if (!r)
        return;
    r->blendSrcRgb[0] = src_rgb;
    r->blendDstRgb[0] = dst_rgb;
    r->blendSrcAlpha[0] = src_alpha;
    r->blendDstAlpha[0] = dst_alpha;
}

void gles20_deferral_global_state_set_cull_mode(deferral_global_state_data__ r, uint32_t mode) {
    if (r)
        r->cullFace[0] = mode;
}
void gles20_deferral_global_state_set_depth_func(deferral_global_state_data__ r, uint32_t func) {
    if (r)
        r->depthFunc[0] = func;
}
// Takes the GL enum, such as GL_TEXTURE2, and not the index 2. The value is kept even beyond the
// record's units: a sync still passes it to glActiveTexture, while the binding functions find no
// unit for it.
void gles20_deferral_global_state_set_active_texture_unit(deferral_global_state_data__ r, uint32_t unit) {
    if (r)
        r->activeUnit[0] = unit;
}
void gles20_deferral_global_state_set_depth_writemask(deferral_global_state_data__ r, bool mask) {
    if (r)
        r->depthMask[0] = mask;
}

// Records the bind for the active unit as recorded at this moment, so an active-texture change has
// to be recorded before the binds that depend on it.
void gles20_deferral_global_state_set_texture_binding(deferral_global_state_data__ r, uint32_t target,
                                                      uint32_t texture) {
    if (!r)
        return;
    const int t = gles20_deferral_texture_target_to_index(target);
    const int unit = unitOf(*r);
    // An active unit beyond the record's units names no binding: ignored.
    if (t < 0 || unit < 0 || !r->bindings[t])
        return;
    // The flag goes up only on a real change and is not lowered when the change is undone. Binding
    // 5, then 7, then 5 again leaves it set; the next sync finds no difference, makes no bind and
    // clears it.
    if (r->bindings[t][unit].recorded != texture) {
        r->bindings[t][unit].recorded = texture;
        r->bindingsChanged = true;
    }
}

// Goes through every unit and target, not just the active unit, because one texture may be bound
// in several places. Only the recorded names change; the applied ones and bindingsChanged stay as
// they are.
void gles20_deferral_global_state_reset_texture_bindings_for_texture(deferral_global_state_data__ r,
                                                                     uint32_t texture) {
    if (!r)
        return;
    for (auto* b : r->bindings) {
        for (int u = 0; b && u < r->units; ++u) {
            if (b[u].recorded == texture)
                b[u].recorded = 0;
        }
    }
}

// Tells whether a sync with the same flags would have work to do, looking only at the groups those
// flags name. A null record needs none.
bool gles20_deferral_global_state_is_sync_needed(deferral_global_state_data__ r, uint32_t flags) {
    if (!r)
        return false;
    if (flags & kDeferFixed) {
        const uint32_t* pairs[] = {r->blendDstAlpha, r->blendDstRgb, r->blendSrcAlpha,
                                   r->blendSrcRgb,   r->cullFace,    r->depthFunc};
        for (const uint32_t* p : pairs) {
            if (p[0] != p[1])
                return true;
        }
        for (const auto& c : r->capabilities) {
            if (c[0] != c[1])
                return true;
        }
    }
    // Trusts the flag instead of scanning the table, so it can answer true when the bindings have
    // since returned to their applied values. That costs one scan in the sync and no GL call.
    if ((flags & kDeferBindings) && r->bindingsChanged)
        return true;
    return (flags & kDeferActiveUnit) && r->activeUnit[0] != r->activeUnit[1];
}

namespace {

// One capability whose recorded flag differs from the applied one: enabled or disabled on the
// host, then on the target while it runs the calls; applied = recorded, whatever failed.
void gles20_deferral_apply_capability(deferral_global_state_data__ r, int c, int pid, uint64_t tid,
                                      const hostwire_gles_imports* gles, bool target) {
    // Skips the call when GL already has this state, so a capability toggled on and off between
    // two syncs costs nothing.
    if (r->capabilities[c][0] == r->capabilities[c][1])
        return;
    auto report = [](uint32_t e, const char* side, const char* call) {
        if (e)
            log(kFatal, "A deferred %s-side %s() call returned error code [%d]. Cannot revert.", side, call, int(e));
    };
    // Stays 0 unless the target call below reports something, so each report speaks of its own
    // call.
    uint32_t error = 0;
    const uint32_t cap = kCapabilities[c];
    if (r->capabilities[c][0]) {
        report(host(gles, CALL_HOST_glEnable, [&] { gles->glEnable(cap); }), "host", "glEnable");
        if (target) {
            reconciler_shim_dispatch_gles20_enable_call(pid, tid, cap, nullptr, 0, &error);
            report(error, "target", "glEnable");
        }
    } else {
        report(host(gles, CALL_HOST_glDisable, [&] { gles->glDisable(cap); }), "host", "glDisable");
        if (target) {
            reconciler_shim_dispatch_gles20_disable_call(pid, tid, cap, nullptr, 0, &error);
            report(error, "target", "glDisable");
        }
    }
    r->capabilities[c][1] = r->capabilities[c][0];
}

} // namespace

// Brings GL up to date for the groups named in flags and leaves the others pending. Fixed state
// comes first, then bindings, then the active unit, which has to be last because the bindings move
// it.
void gles20_deferral_global_state_sync(deferral_global_state_data__ r, int pid, uint64_t tid,
                                       const hostwire_gles_imports* gles, uint32_t flags) {
    if (!r || !gles)
        return;
    const bool target = targetRuns();
    uint32_t error = 0;
    auto report = [](uint32_t e, const char* side, const char* call) {
        if (e)
            log(kFatal, "A deferred %s-side %s() call returned error code [%d]. Cannot revert.", side, call, int(e));
    };
    if (flags & kDeferFixed) {
        // One GL call sets all four factors, so a change in any of them sends the whole set and
        // all four applied slots are updated together.
        if (r->blendSrcRgb[0] != r->blendSrcRgb[1] || r->blendDstRgb[0] != r->blendDstRgb[1] ||
            r->blendSrcAlpha[0] != r->blendSrcAlpha[1] || r->blendDstAlpha[0] != r->blendDstAlpha[1]) {
            report(host(gles, CALL_HOST_glBlendFuncSeparate,
                        [&] {
                            gles->glBlendFuncSeparate(r->blendSrcRgb[0], r->blendDstRgb[0], r->blendSrcAlpha[0],
                                                      r->blendDstAlpha[0]);
                        }),
                   "host", "glBlendFuncSeparate");
            if (target) {
                reconciler_shim_dispatch_gles20_blend_func_separate_call(pid, tid, r->blendSrcRgb[0], r->blendDstRgb[0],
                                                                         r->blendSrcAlpha[0], r->blendDstAlpha[0],
                                                                         nullptr, 0, &error);
                report(error, "target", "glBlendFuncSeparate");
            }
            // Done whether or not the calls reported an error, so a rejected value is not sent
            // again at every later sync.
            r->blendSrcRgb[1] = r->blendSrcRgb[0];
            r->blendDstRgb[1] = r->blendDstRgb[0];
            r->blendSrcAlpha[1] = r->blendSrcAlpha[0];
            r->blendDstAlpha[1] = r->blendDstAlpha[0];
        }
        if (r->cullFace[0] != r->cullFace[1]) {
            report(host(gles, CALL_HOST_glCullFace, [&] { gles->glCullFace(r->cullFace[0]); }), "host", "glCullFace");
            if (target) {
                reconciler_shim_dispatch_gles20_cull_face_call(pid, tid, r->cullFace[0], nullptr, 0, &error);
                report(error, "target", "glCullFace");
            }
            r->cullFace[1] = r->cullFace[0];
        }
        if (r->depthFunc[0] != r->depthFunc[1]) {
            report(host(gles, CALL_HOST_glDepthFunc, [&] { gles->glDepthFunc(r->depthFunc[0]); }), "host",
                   "glDepthFunc");
            if (target) {
                reconciler_shim_dispatch_gles20_depth_func_call(pid, tid, r->depthFunc[0], nullptr, 0, &error);
                report(error, "target", "glDepthFunc");
            }
            r->depthFunc[1] = r->depthFunc[0];
        }
        for (int c = 0; c < kDeferredCapabilities; ++c)
            gles20_deferral_apply_capability(r, c, pid, tid, gles, target);
    }
    // Walks every unit and target, since the flag says that something changed but not where.
    if ((flags & kDeferBindings) && r->bindingsChanged) {
        for (int u = 0; u < r->units; ++u) {
            for (int t = 0; t < 4; ++t) {
                _deferred_texture_mapping* b = r->bindings[t] ? &r->bindings[t][u] : nullptr;
                // Passes over an array that could not be allocated and bindings GL already has.
                if (!b || b->recorded == b->applied)
                    continue;
                const uint32_t unit = GL_TEXTURE0 + uint32_t(u);
                // glBindTexture acts on the active unit, so GL has to be switched first. Comparing
                // with the applied unit saves repeats: two changed targets on unit 1 need a single
                // glActiveTexture.
                if (r->activeUnit[1] != unit) {
                    if (target) {
                        reconciler_shim_dispatch_gles20_active_texture_call(pid, tid, unit, nullptr, 0, &error);
                        if (error)
                            log(kFatal, "Deferred target-side glActiveTexture() call failed");
                    }
                    if (host(gles, CALL_HOST_glActiveTexture, [&] { gles->glActiveTexture(unit); }))
                        log(kFatal, "Deferred host-side glActiveTexture() call failed");
                    // Keeps the applied slot in step with GL, so the next binding and the
                    // active-unit step at the end compare against where GL really stands.
                    r->activeUnit[1] = unit;
                }
                const uint32_t bindTarget = gles20_deferral_index_to_texture_target(t);
                if (target) {
                    reconciler_shim_dispatch_gles20_bind_texture_call(pid, tid, bindTarget, b->recorded, nullptr, 0,
                                                                      &error);
                    if (error)
                        log(kFatal, "Deferred target-side glBindTexture() call failed");
                }
                // The context data is needed for its texture map.
                // gles20_deferral_sync_texture_state already holds this lock when it calls here,
                // so the nested take relies on the lock being recursive.
                _reconciler_context_data* data = reconciler_object_manager_lock_context_data(pid, tid);
                if (!data) {
                    log(kFatal, "Could not lock context data, deferred host-side glBindTexture() call will not be made");
                } else {
                    // Finds the descriptor by the target's name. Unbinding works the same way,
                    // since context setup puts an entry for texture 0 in the map.
                    auto it = data->data_shared->textures.find(b->recorded);
                    if (it == data->data_shared->textures.end()) {
                        log(kFatal,
                            "Could not find texture object descriptor for texture [%d], deferred glBindTexture() call "
                            "will not be made.",
                            int(b->recorded));
                    } else {
                        // The target was given its own texture name above; the host knows the same
                        // texture under another name, kept in the descriptor.
                        const uint32_t hostName = it->second.host;
                        if (host(gles, CALL_HOST_glBindTexture, [&] { gles->glBindTexture(bindTarget, hostName); }))
                            log(kFatal, "Deferred host-side glBindTexture() call failed");
                    }
                    reconciler_object_manager_unlock_context_data(data);
                }
                // Marked applied even when the host bind was skipped or failed, so it is not tried
                // again until another name is recorded or the applied one is forgotten.
                b->applied = b->recorded;
            }
        }
        r->bindingsChanged = false;
    }
    // Puts GL on the unit the target chose. With GL_TEXTURE3 recorded, GL_TEXTURE0 applied and a
    // changed binding on unit 1, the sync selects GL_TEXTURE1, binds, and then selects GL_TEXTURE3
    // here.
    if ((flags & kDeferActiveUnit) && r->activeUnit[0] != r->activeUnit[1]) {
        report(host(gles, CALL_HOST_glActiveTexture, [&] { gles->glActiveTexture(r->activeUnit[0]); }), "host",
               "glActiveTexture");
        if (target) {
            reconciler_shim_dispatch_gles20_active_texture_call(pid, tid, r->activeUnit[0], nullptr, 0, &error);
            report(error, "target", "glActiveTexture");
        }
        r->activeUnit[1] = r->activeUnit[0];
    }
}

// Makes the record of enabled vertex attributes from the two sides' limits. The caller ends it
// with gles20_deferral_vaa_deinit.
deferral_vaa_data__ gles20_deferral_vaa_make(uint32_t host_max, uint32_t target_max) {
    auto* r = new deferral_vaa_data;
    // count is the smaller limit, the range both sides can handle, and capacity the larger, used
    // for the allocation. A host with 16 and a target with 32 give a count of 16 and a capacity of
    // 32, so index 20 is refused.
    r->count = host_max < target_max ? host_max : target_max;
    r->capacity = host_max < target_max ? target_max : host_max;
    if (r->capacity) {
        // Zeroed by the parentheses, which matches GL: vertex attribute arrays start disabled.
        r->recorded = new (std::nothrow) bool[r->capacity]();
        r->applied = new (std::nothrow) bool[r->capacity]();
        // Both arrays or neither: if one fails the other is freed too, so testing recorded alone
        // is enough elsewhere. With count at 0 no index passes the range checks.
        if (!r->recorded || !r->applied) {
            log(kFatal, "Out of memory while allocating space for VAA enabled status buffers");
            delete[] r->recorded;
            delete[] r->applied;
            r->recorded = r->applied = nullptr;
            r->count = r->capacity = 0;
        }
    }
    return r;
}

// Asks each side for its attribute limit and leaves the sizing to gles20_deferral_vaa_make. A
// failed query is logged and setup goes on.
deferral_vaa_data__ gles20_deferral_vaa_init(int pid, uint64_t tid, const hostwire_gles_imports* gles) {
    GLint hostMax = 0;
    if (gles && gles->glGetIntegerv) {
        reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glGetIntegerv);
        gles->glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &hostMax);
        if (hostError(gles))
            log(kFatal, "Failed to retrieve GL_MAX_VERTEX_ATTRIBS pname value from host side");
    }
    // Starts as the host's limit, so with the target's library not in use the two agree, and count
    // and capacity come out equal.
    GLint targetMax = hostMax;
    if (targetRuns()) {
        uint64_t block = 0;
        reconciler_shim_dispatch_allocate_memory_block(pid, tid, 4, &block);
        uint32_t error = 0;
        if (block) {
            reconciler_shim_dispatch_gles20_get_integerv_call(pid, tid, GL_MAX_VERTEX_ATTRIBS, block, nullptr, 0,
                                                              &error);
            reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, block, &targetMax);
            reconciler_shim_dispatch_deallocate_memory_block(pid, tid, block);
        }
        if (!block || error)
            log(kFatal, "Failed to retrieve GL_MAX_VERTEX_ATTRIBS pname value from target side");
    }
    // A negative limit is turned into 0 before the conversion, where it would become a huge array
    // size.
    return gles20_deferral_vaa_make(uint32_t(hostMax > 0 ? hostMax : 0), uint32_t(targetMax > 0 ? targetMax : 0));
}

// Accepts null, and also a record whose arrays were dropped for lack of memory, as delete[]
// ignores null.
void gles20_deferral_vaa_deinit(deferral_vaa_data__ r) {
    if (!r)
        return;
    delete[] r->recorded;
    delete[] r->applied;
    delete r;
}

// A missing record or an index at or beyond count reads as disabled, without an error in the log.
bool gles20_deferral_vaa_get_enabled_status(deferral_vaa_data__ r, uint32_t index) {
    return r && r->recorded && index < r->count && r->recorded[index];
}

// Records the switch for the next gles20_deferral_vaa_sync. Unlike the getter, it logs an error
// for a missing record or an index out of range, because the change would be lost.
void gles20_deferral_vaa_set_enabled_status(deferral_vaa_data__ r, uint32_t index, bool enabled) {
    if (!r) {
        log(kError, "Invalid gles20_deferral_vaa_data_set_enabled_status() call: no vaa data");
        return;
    }
    if (index >= r->count || !r->recorded) {
        log(kError, "Invalid gles20_deferral_vaa_data_set_enabled_status() call: index out of bounds");
        return;
    }
    r->recorded[index] = enabled;
}

// Compares only the first count entries, the same range the sync walks, so the two agree on
// whether there is work.
bool gles20_deferral_vaa_is_sync_needed(deferral_vaa_data__ r) {
    if (!r || !r->recorded)
        return false;
    for (uint32_t i = 0; i < r->count; ++i) {
        if (r->recorded[i] != r->applied[i])
            return true;
    }
    return false;
}

// Sends each attribute whose recorded switch differs from the applied one, to the target first
// when it runs the calls, then to the host. Attributes that match cost no call.
void gles20_deferral_vaa_sync(deferral_vaa_data__ r, int pid, uint64_t tid, const hostwire_gles_imports* gles) {
    if (!r || !r->recorded || !gles)
        return;
    const bool target = targetRuns();
    for (uint32_t i = 0; i < r->count; ++i) {
        if (r->recorded[i] == r->applied[i])
            continue;
        uint32_t error = 0;
        if (r->recorded[i]) {
            if (target) {
                reconciler_shim_dispatch_gles20_enable_vertex_attrib_array_call(pid, tid, i, nullptr, 0, &error);
                if (error)
                    log(kFatal, "glEnableVertexAttribArray() failed to execute on target side");
            }
            if (host(gles, CALL_HOST_glEnableVertexAttribArray, [&] { gles->glEnableVertexAttribArray(i); }))
                log(kFatal, "glEnableVertexAttribArray() failed to execute on host side");
        } else {
            if (target) {
                reconciler_shim_dispatch_gles20_disable_vertex_attrib_array_call(pid, tid, i, nullptr, 0, &error);
                if (error)
                    log(kFatal, "glDisableVertexAttribArray() failed to execute on target side");
            }
            if (host(gles, CALL_HOST_glDisableVertexAttribArray, [&] { gles->glDisableVertexAttribArray(i); }))
                log(kFatal, "glDisableVertexAttribArray() failed to execute on host side");
        }
        // Updated after a failure too, so the same switch is not sent again until it is recorded
        // differently.
        r->applied[i] = r->recorded[i];
    }
}

// Takes the recorded fixed state as already in GL, without making a call. Afterwards
// gles20_deferral_global_state_is_sync_needed finds nothing under kDeferFixed, so this is right
// only when GL really holds those values. Bindings and the active unit are not touched.
void gles20_deferral_global_state_mark_fixed_applied(deferral_global_state_data__ r) {
    if (!r)
        return;
    uint32_t* pairs[] = {r->blendDstAlpha, r->blendDstRgb, r->blendSrcAlpha, r->blendSrcRgb, r->cullFace, r->depthFunc};
    for (uint32_t* p : pairs)
        p[1] = p[0];
    r->depthMask[1] = r->depthMask[0];
    for (auto& c : r->capabilities)
        c[1] = c[0];
}

// GL puts binding points back to 0 when a bound texture is deleted, and the applied slots follow
// that here. Name 0 is left out, as it stands for no texture.
void gles20_deferral_global_state_forget_deleted_texture(deferral_global_state_data__ r, uint32_t texture) {
    if (!r || texture == 0)
        return;
    for (auto* b : r->bindings) {
        for (int u = 0; b && u < r->units; ++u) {
            // If texture 7 is both applied and recorded on a unit, applied falls to 0 while
            // recorded stays 7. The pair now differs, so the next sync binds 7 again instead of
            // passing over it.
            if (b[u].applied == texture) {
                b[u].applied = 0;
                // A later bind of the same name must reach the host again.
                if (b[u].recorded != 0)
                    r->bindingsChanged = true;
            }
        }
    }
}

// For a switch already in effect in GL: writing both slots keeps the next sync from sending it
// again. An index out of range is ignored without a log entry.
void gles20_deferral_vaa_set_applied_status(deferral_vaa_data__ r, uint32_t index, bool enabled) {
    if (!r || !r->recorded || index >= r->count)
        return;
    r->recorded[index] = r->applied[index] = enabled;
}

// Brings texture bindings and the active unit up to date for one thread's context, leaving fixed
// state pending. It does nothing while deferral is off or when the context data cannot be locked.
void gles20_deferral_sync_texture_state(int pid, uint64_t tid) {
    if (!settings()->reconciler_settings.deferCommands)
        return;
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(pid, tid);
    if (!d)
        return;
    // Runs under the context lock, so the record cannot change between the test and the sync for
    // anyone who takes that lock. A context without a deferral record answers false here.
    if (gles20_deferral_global_state_is_sync_needed(d->deferred_global, kDeferActiveUnit | kDeferBindings))
        gles20_deferral_global_state_sync(d->deferred_global, pid, tid, reconciler_imports_get_gles_ptrs(),
                                          kDeferActiveUnit | kDeferBindings);
    reconciler_object_manager_unlock_context_data(d);
}

namespace recon {
// Searches the table directly instead of calling gles20_deferral_texture_target_to_index, which
// would log a fatal message for a target that is merely not deferred.
bool deferredTextureTarget(uint32_t target) {
    for (uint32_t t : kTargets) {
        if (t == target)
            return true;
    }
    return false;
}

// Gives the target's name for the texture bound on the active unit. Deferred targets are read from
// the record when there is one; others, such as GL_TEXTURE_2D_ARRAY, come from the context's map
// even while commands are deferred.
uint32_t boundTexture(const _reconciler_context_data* d, uint32_t target) {
    if (d->deferred_global && deferredTextureTarget(target))
        return gles20_deferral_global_state_get_texture_binding(d->deferred_global, target);
    // Uses find and not the index operator, so that a question about an unknown unit or target
    // answers 0 without adding an entry to the map.
    auto unit = d->texture_bindings.find(d->active_texture);
    if (unit == d->texture_bindings.end())
        return 0;
    auto it = unit->second.find(target);
    return it == unit->second.end() ? 0 : it->second;
}
} // namespace recon
