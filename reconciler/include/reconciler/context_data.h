// The state a target context believes it has: the part a share group holds once, the part each
// context holds, and the descriptors filed under the target's names.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reconciler/extensions.h"
#include "reconciler/fixed_state.h"

struct _deferral_global_state_data;
struct deferral_vaa_data;

struct _reconciler_renderbuffer_object_descriptor {
    uint32_t host = 0;
    bool bound = false;
};
struct _reconciler_texture_object_descriptor {
    uint32_t host = 0;
    bool bound = false;
};
struct _reconciler_buffer_object_descriptor {
    uint32_t host = 0;
    // The attribute indices that source this buffer.
    std::vector<uint32_t> attributes;
    // The host copy of its data store, absent (cached clear) until data is given.
    bool cached = false;
    std::vector<uint8_t> cache;
    uint64_t cachedSize = 0;
    bool bound = false;
};
struct _reconciler_sampler_descriptor {
    uint32_t host = 0;
};
struct _reconciler_transform_feedback_descriptor {
    uint32_t host = 0;
    uint32_t target = 0;
};
// A binary the target received (its format and bytes), beside the host's binary it stands for.
struct _reconciler_program_binary_descriptor {
    uint32_t format = 0;
    std::vector<uint8_t> bytes;
    uint32_t hostFormat = 0;
    std::vector<uint8_t> hostBytes;
};
struct _reconciler_gles_sync_descriptor {
    uint64_t host = 0;
    uint32_t flags = 0;
};
struct _reconciler_query_object_descriptor {
    uint32_t host = 0;
    uint32_t target = 0;
};
struct _reconciler_program_pipeline_object_descriptor {
    uint32_t host = 0;
    uint32_t target = 0;
    uint32_t stages[6] = {};
};
// One generic attribute array as the target specified it: a target address when `source` is 0.
struct _reconciler_vertex_attribute_array_descriptor {
    bool enabled = false;
    bool normalized = false;
    uint64_t pointer = 0;
    uint32_t source = 0;
    uint32_t type = 0x1406; // GL_FLOAT
    int32_t size = 4;
    int32_t stride = 0;
    uint32_t divisor = 0;
    bool integer = false;
    bool separateBinding = false;
};
// The thirteen buffer binding points, in this order. Each vertex array records all of them; only
// GL_ELEMENT_ARRAY_BUFFER (slot 1) is its own, the other twelve go with the context from the
// vertex array that was bound to the next one bound.
enum : int { kBufferBindingPoints = 13, kElementArraySlot = 1 };
// A buffer range the target mapped: the host's mapping and the target block showing it.
struct _reconciler_mapped_area_object_descriptor {
    int64_t offset = 0;
    int64_t length = 0;
    uint32_t access = 0;
    void* hostMapping = nullptr;
    uint64_t targetBlock = 0;
};
using _reconciler_host_vertex_array_object_id = uint32_t;
struct _reconciler_vertex_array_object_descriptor {
    _reconciler_host_vertex_array_object_id host = 0;
    uint32_t arrayBuffer = 0;
    uint32_t elementBuffer = 0;
    uint32_t pixelPackBuffer = 0;
    uint32_t pixelUnpackBuffer = 0;
    uint32_t copyReadBuffer = 0;
    uint32_t copyWriteBuffer = 0;
    uint32_t transformFeedbackBuffer = 0;
    uint32_t uniformBuffer = 0;
    uint32_t atomicCounterBuffer = 0;
    uint32_t dispatchIndirectBuffer = 0;
    uint32_t drawIndirectBuffer = 0;
    uint32_t shaderStorageBuffer = 0;
    // The index each buffer was last bound under to GL_SHADER_STORAGE_BUFFER by base or range.
    std::map<uint32_t, uint32_t> indexedShaderStorage;
    uint32_t textureBuffer = 0;
    std::map<uint32_t, _reconciler_vertex_attribute_array_descriptor> attributes;
};
// Attachment kinds: a renderbuffer, a texture, or nothing.
enum : uint32_t { kAttachRenderbuffer = 0, kAttachTexture = 1, kAttachNone = 2 };
struct _reconciler_framebuffer_attachment {
    uint32_t renderbuffer = 0;
    uint32_t texture[5] = {}; // name, level, texture target, layer, samples
    uint32_t kind = kAttachNone;
};
struct _reconciler_framebuffer_object_descriptor {
    _reconciler_framebuffer_attachment colour[32];
    _reconciler_framebuffer_attachment depth, stencil, depthStencil;
    uint32_t host = 0;
    bool bound = false;
};
struct _reconciler_program_uniform_descriptor {
    uint32_t componentSize = 4;
    int32_t hostLocation = -1;
    uint32_t hostIndex = 0;
    std::string name;
    uint32_t componentCount = 1;
    int32_t arraySize = 1;
    int32_t targetLocation = -1;
    uint32_t targetIndex = 0;
    uint32_t type = 0;
    // Host and target locations of each element (element 0 first), one after another.
    std::vector<int32_t> elementLocations, targetElementLocations;
};
// An active uniform block of a linked program, by its index on each side.
struct _reconciler_program_uniform_block_descriptor {
    uint32_t hostIndex = 0;
    uint32_t targetIndex = 0;
    std::string name;
};
struct _reconciler_program_descriptor {
    uint32_t host = 0;
    int ref_counter = 1;
    std::vector<uint32_t> attachedShaders; // target shader names
    std::vector<uint32_t> attributeLocations;
    bool deleteRequested = false;
    bool linkStatus = false;
    std::vector<_reconciler_program_uniform_descriptor> uniforms;
    // Location of a uniform's element 0 to its position in `uniforms`.
    std::map<int32_t, uint32_t> hostUniformLocations, targetUniformLocations;
    std::map<uint32_t, uint32_t> hostUniformIndices, targetUniformIndices;
    // The blocks matched by name after a link; each index to its position in `uniformBlocks`.
    std::vector<_reconciler_program_uniform_block_descriptor> uniformBlocks;
    std::map<uint32_t, uint32_t> hostBlockIndices, targetBlockIndices;
};
// A program's entry in its share group's program map.
using _reconciler_program_map_iterator = std::map<uint32_t, _reconciler_program_descriptor>::iterator;
struct _reconciler_shader_descriptor {
    uint32_t host = 0;
    int ref_counter = 1;
    bool deleteRequested = false;
    std::string source;
};

// Counters of the last target name handed out, one per kind.
enum SharedCounter : int {
    kCounterBuffer,
    kCounterRenderbuffer,
    kCounterTexture,
    kCounterSampler,
    kCounterTransformFeedback,
    kCounterProgramBinary,
    kCounterProgramOrShader,
    kSharedCounters
};
enum OwnCounter : int { kCounterFramebuffer, kCounterQuery, kCounterVertexArray, kCounterPipeline, kOwnCounters };

// Host name to target name of deleted objects, never forgotten while the share group lives; a
// host name deleted again (the host reuses names) maps to its latest target name. Every deletion
// enters a pair and only rare queries ask, so pairs are appended (no allocation per pair) and
// those out of order are sorted in when asked or once they are as many as the sorted ones.
class DeletedNames {
public:
    void enter(uint32_t host, uint32_t target) {
        // The host's fresh names mostly ascend: such a pair extends the sorted part as it is.
        const bool ascends = sorted_ == pairs_.size() && (pairs_.empty() || host > pairs_.back().host);
        pairs_.push_back({host, target});
        if (ascends)
            sorted_ = pairs_.size();
        else if (pairs_.size() - sorted_ > std::max<size_t>(sorted_, 64))
            settle();
    }
    bool find(uint32_t host, uint32_t* target) {
        settle();
        auto it = std::lower_bound(pairs_.begin(), pairs_.end(), host,
                                   [](const Pair& p, uint32_t h) { return p.host < h; });
        if (it == pairs_.end() || it->host != host)
            return false;
        *target = it->target;
        return true;
    }
    size_t size() {
        settle();
        return pairs_.size();
    }

private:
    struct Pair {
        uint32_t host, target;
    };
    // Sorts by host name, the later of two pairs of one host name kept.
    void settle() {
        if (sorted_ == pairs_.size())
            return;
        auto byHost = [](const Pair& a, const Pair& b) { return a.host < b.host; };
        const auto mid = pairs_.begin() + std::ptrdiff_t(sorted_);
        std::stable_sort(mid, pairs_.end(), byHost);
        std::inplace_merge(pairs_.begin(), mid, pairs_.end(), byHost);
        // Equal host names now stand in entry order: keep each run's last.
        size_t out = 0;
        for (size_t i = 0; i < pairs_.size(); ++i) {
            if (i + 1 < pairs_.size() && pairs_[i + 1].host == pairs_[i].host)
                continue;
            pairs_[out++] = pairs_[i];
        }
        pairs_.resize(out);
        sorted_ = out;
    }
    std::vector<Pair> pairs_;
    size_t sorted_ = 0;
};

// Held once per share group, under its own lock (taken after the context lock).
struct _reconciler_context_data_shared {
    void* lock = nullptr;
    std::atomic<int> ref_counter{0};
    uint32_t name_counters[kSharedCounters] = {};
    uint64_t last_fence = 0;
    std::map<uint32_t, _reconciler_buffer_object_descriptor> buffers;
    std::map<uint32_t, _reconciler_renderbuffer_object_descriptor> renderbuffers;
    std::map<uint32_t, _reconciler_texture_object_descriptor> textures{{0, {}}};
    std::map<uint32_t, _reconciler_sampler_descriptor> samplers;
    std::map<uint32_t, _reconciler_transform_feedback_descriptor> transformFeedbacks;
    std::map<uint32_t, _reconciler_program_binary_descriptor> programBinaries;
    std::map<uint64_t, _reconciler_gles_sync_descriptor> syncs;
    std::map<uint32_t, _reconciler_program_descriptor> programs;
    std::map<uint32_t, _reconciler_shader_descriptor> shaders;
    std::map<uint32_t, _reconciler_mapped_area_object_descriptor> mappedAreas; // by target buffer
    // Deleted objects, for queries naming them by host name.
    DeletedNames deletedBuffers, deletedRenderbuffers, deletedTextures;
};

struct _reconciler_context_data_nonshared {
    uint32_t name_counters[kOwnCounters] = {};
    std::map<uint32_t, _reconciler_framebuffer_object_descriptor> framebuffers;
    std::map<uint32_t, _reconciler_query_object_descriptor> queries;
    std::map<uint32_t, _reconciler_vertex_array_object_descriptor> vertexArrays{{0, {}}};
    std::map<uint32_t, _reconciler_program_pipeline_object_descriptor> pipelines;
};

// The limits the target was told, and the compressed formats both sides decode (ascending).
struct _reconciler_context_data_gles_constants {
    uint32_t max_combined_texture_image_units = 0;
    uint32_t max_vertex_attribs = 0;
    uint32_t reserved = 0;
    std::vector<uint32_t> compressed_formats;
};

// The state a target context believes it has. `owner` leads back to the registry entry so an
// unlock needs no search.
struct _reconciler_context_data {
    static constexpr uint32_t kMagic = 0x52434458u;
    uint32_t magic = kMagic;
    void* owner = nullptr;
    int32_t versions[4] = {}; // target major, target minor, host major, host minor
    _reconciler_context_data_shared* data_shared = nullptr;
    _reconciler_context_data_nonshared nonshared;
    // Filled on first make-current.
    _reconciler_context_data_gles_constants target_constants;
    int32_t scissor[4] = {};
    int32_t viewport[4] = {};
    uint32_t blend_equation[2] = {0x8006, 0x8006}; // GL_FUNC_ADD
    uint32_t cull_face = 0x0405;                   // GL_BACK
    uint32_t depth_func = 0x0201;                  // GL_LESS
    uint32_t front_face = 0x0901;                  // GL_CCW
    uint32_t active_texture = 0x84C0;              // GL_TEXTURE0
    float depth_clear = 1.0f;
    float line_width = 1.0f;
    int32_t pack_alignment = 4;
    int32_t unpack_alignment = 4;
    uint32_t current_program = 0;
    uint32_t current_host_program = 0;
    bool initialized = false;
    // Objects, arrays and draws: the bound vertex array and the count of enabled attribute arrays.
    uint32_t bound_vertex_array = 0;
    uint32_t bound_program_pipeline = 0; // used by draws when no program is current
    uint32_t enabled_vertex_attrib_arrays = 0;
    // Whether a transform feedback captures since a begin the host accepted; the host keeps the
    // binding.
    bool transform_feedback_active = false;
    uint32_t bound_draw_framebuffer = 0;
    uint32_t bound_read_framebuffer = 0;
    uint32_t bound_renderbuffer = 0;
    // Target texture names bound: by texture unit (GL_TEXTURE0 + i), then texture target.
    std::map<uint32_t, std::map<uint32_t, uint32_t>> texture_bindings;
    // The GL extensions shown to the target (built once), with the target copies handed out.
    _reconciler_extensions gl_extensions;
    // EGL query strings copied into target memory: by display, then name.
    std::map<uint64_t, std::map<int32_t, uint64_t>> query_strings;
    recon::FixedState fixed;
    // Made at first make-current while commands are deferred, freed with the context; null otherwise.
    _deferral_global_state_data* deferred_global = nullptr;
    deferral_vaa_data* deferred_vaa = nullptr;
};

// Fills the limits, scissor box, viewport and compressed formats from the host context current
// on the calling thread (pid and tid name the target thread).
void reconciler_data_model_init_reconciler_context_data(int pid, uint64_t tid, _reconciler_context_data* data);
// The context's own teardown: its deferred state, when it has one.
void reconciler_data_model_deinit_reconciler_context_data(_reconciler_context_data* data);
// Programs and shaders stay while in use or attached; a program that goes releases its shaders.
// Each takes the entry's position in its map (null: none).
using _reconciler_shader_map_iterator = std::map<uint32_t, _reconciler_shader_descriptor>::iterator;
void reconciler_data_model_ref_counter_retain_program_object(_reconciler_context_data* data,
                                                             _reconciler_program_map_iterator* po_iterator_ptr);
void reconciler_data_model_ref_counter_release_program_object(_reconciler_context_data* data,
                                                              _reconciler_program_map_iterator* po_iterator_ptr);
// A context joins or leaves its share group; the group's last leaver empties, frees and forgets it.
void reconciler_data_model_ref_counter_retain_data_shared(_reconciler_context_data* data);
void reconciler_data_model_ref_counter_release_data_shared(_reconciler_context_data* data);
// The last context of a share group went: lists what the target never released, then empties it.
void reconciler_data_model_deinit_reconciler_data_shared(_reconciler_context_data_shared* shared);
void reconciler_data_model_ref_counter_retain_shader_object(_reconciler_context_data* data,
                                                            _reconciler_shader_map_iterator* so_iterator_ptr);
void reconciler_data_model_ref_counter_release_shader_object(_reconciler_context_data* data,
                                                             _reconciler_shader_map_iterator* so_iterator_ptr);
// A descriptor the caller has just made in its map under the target name gets the host name
// and its kind's first state: unbound, attachment points empty, a pipeline's stages 0, a vertex
// array's bindings 0 and one default attribute per index below the context's limit.
void reconciler_data_model_init_buffer_object_descriptor(_reconciler_context_data* data, uint32_t target,
                                                         uint32_t host, _reconciler_buffer_object_descriptor* desc);
void reconciler_data_model_init_renderbuffer_object_descriptor(_reconciler_context_data* data, uint32_t target,
                                                               uint32_t host,
                                                               _reconciler_renderbuffer_object_descriptor* desc);
void reconciler_data_model_init_texture_object_descriptor(_reconciler_context_data* data, uint32_t target,
                                                          uint32_t host, _reconciler_texture_object_descriptor* desc);
void reconciler_data_model_init_framebuffer_object_descriptor(_reconciler_context_data* data, uint32_t target,
                                                              uint32_t host,
                                                              _reconciler_framebuffer_object_descriptor* desc);
void reconciler_data_model_init_query_object_descriptor(_reconciler_context_data* data, uint32_t target, uint32_t host,
                                                        _reconciler_query_object_descriptor* desc);
void reconciler_data_model_init_program_pipeline_object_descriptor(
    _reconciler_context_data* data, uint32_t target, uint32_t host,
    _reconciler_program_pipeline_object_descriptor* desc);
void reconciler_data_model_init_vertex_array_object_descriptor(_reconciler_context_data* data, uint32_t host,
                                                               _reconciler_vertex_array_object_descriptor* desc);
void reconciler_data_model_init_sampler_object_descriptor(_reconciler_context_data* data, uint32_t target,
                                                          uint32_t host, _reconciler_sampler_descriptor* desc);
void reconciler_data_model_init_transform_feedback_descriptor(_reconciler_context_data* data, uint32_t target,
                                                              uint32_t host,
                                                              _reconciler_transform_feedback_descriptor* desc);
void reconciler_data_model_init_gles_sync_object_descriptor(_reconciler_context_data* data, uint64_t target,
                                                            uint64_t host, uint32_t flags,
                                                            _reconciler_gles_sync_descriptor* desc);
// A shader just made: its host name, no source, one reference, no deletion asked.
void reconciler_data_model_init_shader_object_descriptor(_reconciler_context_data* data, uint32_t target,
                                                         uint32_t host, _reconciler_shader_descriptor* desc);
// A program binary just named: both formats and copies of both binaries.
void reconciler_data_model_init_program_binary_descriptor(_reconciler_context_data* data, const uint8_t* host_binary,
                                                          const uint8_t* target_binary, uint32_t host_format,
                                                          uint32_t target_format, uint32_t host_length,
                                                          uint32_t target_length,
                                                          _reconciler_program_binary_descriptor* desc);
// The target buffer a vertex array records at one of the thirteen binding points; false, with
// the ERROR line, for any other point, and false (buffer 0) without a vertex array.
RECON_EXPORT bool reconciler_data_get_target_bind_buffer(const _reconciler_vertex_array_object_descriptor* entry,
                                                         uint32_t target, uint32_t* buffer);
// Whether glEnable, glDisable and glIsEnabled keep a capability in the context's record.
RECON_EXPORT bool reconciler_data_model_is_cap_valid(uint32_t cap);
// A kept capability's state as the target set it: the deferred state's while commands are
// deferred, else the record's flag. Any other capability is warned of: false, or ignored.
RECON_EXPORT bool reconciler_data_model_is_rendering_mode_enabled(_reconciler_context_data* data, uint32_t cap);
RECON_EXPORT void reconciler_data_model_update_rendering_mode_status(_reconciler_context_data* data, uint32_t cap,
                                                                     bool enabled);
