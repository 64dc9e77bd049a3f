// Deferred GLES 2.0 state: what the target last asked for (recorded) beside what was last sent
// (applied), replayed on the host, and on the target while it runs the calls too, in one order.
#pragma once

#include <cstdint>

#include "reconciler/calls.h"
#include "reconciler/os.h"

struct _deferred_texture_mapping {
    uint32_t recorded = 0;
    uint32_t applied = 0;
};

// The capabilities kept, in replay order.
constexpr int kDeferredCapabilities = 15;

struct _deferral_global_state_data {
    uint32_t blendDstAlpha[2], blendDstRgb[2], blendSrcAlpha[2], blendSrcRgb[2];
    uint32_t cullFace[2], depthFunc[2];
    bool depthMask[2];
    bool capabilities[kDeferredCapabilities][2];
    uint32_t activeUnit[2];
    _deferred_texture_mapping* bindings[4]; // per texture target index, one per unit
    bool bindingsChanged;
    int32_t units;
};
typedef _deferral_global_state_data* deferral_global_state_data__;

struct deferral_vaa_data {
    uint32_t count = 0;
    uint32_t capacity = 0;
    bool* recorded = nullptr;
    bool* applied = nullptr;
};
typedef deferral_vaa_data* deferral_vaa_data__;

// The texture target indices of the bindings: 0 GL_TEXTURE_2D, 1 GL_TEXTURE_3D, 2
// GL_TEXTURE_CUBE_MAP, 3 GL_TEXTURE_EXTERNAL_OES; -1 (FATAL line) for another target, and target 0
// (FATAL line) for another index.
RECON_EXPORT int gles20_deferral_texture_target_to_index(uint32_t target);
RECON_EXPORT uint32_t gles20_deferral_index_to_texture_target(int index);

// Sync flags.
enum : uint32_t { kDeferFixed = 1, kDeferActiveUnit = 2, kDeferBindings = 4 };

RECON_EXPORT deferral_global_state_data__ gles20_deferral_global_state_init(int32_t units);
RECON_EXPORT void gles20_deferral_global_state_deinit(deferral_global_state_data__ record);
RECON_EXPORT uint32_t gles20_deferral_global_state_get_blend_dst_alpha(deferral_global_state_data__ record);
RECON_EXPORT uint32_t gles20_deferral_global_state_get_blend_dst_rgb(deferral_global_state_data__ record);
RECON_EXPORT uint32_t gles20_deferral_global_state_get_blend_src_alpha(deferral_global_state_data__ record);
RECON_EXPORT uint32_t gles20_deferral_global_state_get_blend_src_rgb(deferral_global_state_data__ record);
RECON_EXPORT uint32_t gles20_deferral_global_state_get_cull_face_mode(deferral_global_state_data__ record);
RECON_EXPORT uint32_t gles20_deferral_global_state_get_depth_func(deferral_global_state_data__ record);
RECON_EXPORT bool gles20_deferral_global_state_get_depth_writemask(deferral_global_state_data__ record);
RECON_EXPORT uint32_t gles20_deferral_global_state_get_active_texture_unit(deferral_global_state_data__ record);
RECON_EXPORT uint32_t gles20_deferral_global_state_get_texture_binding(deferral_global_state_data__ record,
                                                                       uint32_t target);
RECON_EXPORT bool gles20_deferral_global_state_get_rendering_mode_enabled_status(deferral_global_state_data__ record,
                                                                                 uint32_t capability);
RECON_EXPORT void gles20_deferral_global_state_set_rendering_mode_enabled_status(deferral_global_state_data__ record,
                                                                                 uint32_t capability, bool enabled);
RECON_EXPORT void gles20_deferral_global_state_set_blend_rgba(deferral_global_state_data__ record, uint32_t src,
                                                              uint32_t dst);
RECON_EXPORT void gles20_deferral_global_state_set_blend_rgb_alpha(deferral_global_state_data__ record,
                                                                   uint32_t src_rgb, uint32_t dst_rgb,
                                                                   uint32_t src_alpha, uint32_t dst_alpha);
RECON_EXPORT void gles20_deferral_global_state_set_cull_mode(deferral_global_state_data__ record, uint32_t mode);
RECON_EXPORT void gles20_deferral_global_state_set_depth_func(deferral_global_state_data__ record, uint32_t func);
RECON_EXPORT void gles20_deferral_global_state_set_active_texture_unit(deferral_global_state_data__ record,
                                                                       uint32_t unit);
RECON_EXPORT void gles20_deferral_global_state_set_depth_writemask(deferral_global_state_data__ record, bool mask);
RECON_EXPORT void gles20_deferral_global_state_set_texture_binding(deferral_global_state_data__ record,
                                                                   uint32_t target, uint32_t texture);
RECON_EXPORT void gles20_deferral_global_state_reset_texture_bindings_for_texture(deferral_global_state_data__ record,
                                                                                  uint32_t texture);
RECON_EXPORT bool gles20_deferral_global_state_is_sync_needed(deferral_global_state_data__ record, uint32_t flags);
RECON_EXPORT void gles20_deferral_global_state_sync(deferral_global_state_data__ record, int pid, uint64_t tid,
                                                    const hostwire_gles_imports* gles, uint32_t flags);

RECON_EXPORT deferral_vaa_data__ gles20_deferral_vaa_init(int pid, uint64_t tid, const hostwire_gles_imports* gles);
// As init, with the two maxima already known.
deferral_vaa_data__ gles20_deferral_vaa_make(uint32_t host_max, uint32_t target_max);
RECON_EXPORT void gles20_deferral_vaa_deinit(deferral_vaa_data__ record);
RECON_EXPORT bool gles20_deferral_vaa_get_enabled_status(deferral_vaa_data__ record, uint32_t index);
RECON_EXPORT void gles20_deferral_vaa_set_enabled_status(deferral_vaa_data__ record, uint32_t index, bool enabled);
RECON_EXPORT bool gles20_deferral_vaa_is_sync_needed(deferral_vaa_data__ record);
RECON_EXPORT void gles20_deferral_vaa_sync(deferral_vaa_data__ record, int pid, uint64_t tid,
                                           const hostwire_gles_imports* gles);

// The host took these values at once (fixed group): applied becomes recorded.
void gles20_deferral_global_state_mark_fixed_applied(deferral_global_state_data__ record);
// The host's deletion of a texture unbinds it in the current context: applied bindings of it become 0.
void gles20_deferral_global_state_forget_deleted_texture(deferral_global_state_data__ record, uint32_t texture);
// Recorded and applied at once: the host took the value, or a vertex array binding brought it.
void gles20_deferral_vaa_set_applied_status(deferral_vaa_data__ record, uint32_t index, bool enabled);
// Replays the deferred active unit and texture bindings of the calling thread's context when
// commands are deferred and something is pending.
void gles20_deferral_sync_texture_state(int pid, uint64_t tid);

struct _reconciler_context_data;
namespace recon {
// Whether the deferred record keeps the bindings of this texture target.
bool deferredTextureTarget(uint32_t target);
// The target texture bound to `target` on the context's active unit, as the target sees it.
uint32_t boundTexture(const _reconciler_context_data* d, uint32_t target);
} // namespace recon
