// Object names, buffers, vertex arrays, vertex attributes and occlusion queries.
#include <GLES3/gl32.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>

#include "frame.h"
#include "reconciler/deferral.h"
#include "reconciler/extensions.h"
#include "reconciler/helpers.h"
#include "reconciler/names.h"

using namespace recon;
using namespace recon::gles2;

namespace recon::gles2 {

namespace {
// The position of a target in this table is its slot number: GL_ARRAY_BUFFER is slot 0,
// GL_ELEMENT_ARRAY_BUFFER slot 1, and so on to GL_TEXTURE_BUFFER at slot 12. The cases of
// vertexArrayBinding follow the same order by hand, so a target that is moved or added here must
// be moved or added there too, or a binding is stored in the field of another target.
constexpr uint32_t kBindingPoints[kBufferBindingPoints] = {
    GL_ARRAY_BUFFER,          GL_ELEMENT_ARRAY_BUFFER,   GL_PIXEL_PACK_BUFFER,         GL_PIXEL_UNPACK_BUFFER,
    GL_COPY_READ_BUFFER,      GL_COPY_WRITE_BUFFER,      GL_TRANSFORM_FEEDBACK_BUFFER, GL_UNIFORM_BUFFER,
    GL_ATOMIC_COUNTER_BUFFER, GL_DISPATCH_INDIRECT_BUFFER, GL_DRAW_INDIRECT_BUFFER,    GL_SHADER_STORAGE_BUFFER,
    GL_TEXTURE_BUFFER,
};

// Enabled arrays belong to the vertex array: a new binding brings its own into the deferred record.
void loadDeferredArrays(_reconciler_context_data* d) {
    // Without a deferred record there is nothing to refresh; the enabled flags then stay in the
    // vertex array's own attributes.
    if (!d->deferred_vaa)
        return;
    auto va = d->nonshared.vertexArrays.find(d->bound_vertex_array);
    // Each index of the record is written, also those the array has no attribute for, which become
    // disabled. Skipping them would leave the flags of the array bound before. With count 4 and
    // only attribute 2 enabled, the record ends as off, off, on, off; with no record of the bound
    // array it ends all off.
    for (uint32_t i = 0; i < d->deferred_vaa->count; ++i) {
        bool enabled = false;
        if (va != d->nonshared.vertexArrays.end()) {
            auto a = va->second.attributes.find(i);
            enabled = a != va->second.attributes.end() && a->second.enabled;
        }
        gles20_deferral_vaa_set_applied_status(d->deferred_vaa, i, enabled);
    }
}
} // namespace

// Turns a GL buffer target into its slot by a linear search of the table, or gives -1 for a target
// that is not in it. Callers use the negative result to tell an invalid target: bufferData turns
// it into an invalid enum error, and bufferBindingAt turns it into a null pointer.
int bindingSlot(uint32_t target) {
    for (int i = 0; i < kBufferBindingPoints; ++i) {
        if (kBindingPoints[i] == target)
            return i;
    }
    return -1;
}

} // namespace recon::gles2

// Looks up the target-side name bound at a binding point of one vertex array record. The two ways
// to fail differ: an unknown target leaves *buffer untouched, while a null entry sets it to 0
// first. A caller that ignores the result, as readBackStorage does, therefore relies on passing a
// known target or on having set its variable beforehand.
bool reconciler_data_get_target_bind_buffer(const _reconciler_vertex_array_object_descriptor* entry, uint32_t target,
                                            uint32_t* buffer) {
    const int slot = recon::gles2::bindingSlot(target);
    if (slot < 0) {
        recon::log(recon::kError, "Unrecognized buffer binding point [%d]\n", int(target));
        return false;
    }
    *buffer = 0;
    if (!entry)
        return false;
    *buffer = *recon::gles2::vertexArrayBinding(const_cast<_reconciler_vertex_array_object_descriptor*>(entry), slot);
    return true;
}

namespace recon::gles2 {

// Gives the address of the field for a slot, so that one loop over slot numbers can read, copy or
// clear the bindings. The result is null outside 0 to 12. The loops in carryContextBindings and
// unbindBuffers dereference it without a test, so each slot below kBufferBindingPoints needs a
// case here.
uint32_t* vertexArrayBinding(_reconciler_vertex_array_object_descriptor* va, int slot) {
    switch (slot) {
    case 0: return &va->arrayBuffer;
    case 1: return &va->elementBuffer;
    case 2: return &va->pixelPackBuffer;
    case 3: return &va->pixelUnpackBuffer;
    case 4: return &va->copyReadBuffer;
    case 5: return &va->copyWriteBuffer;
    case 6: return &va->transformFeedbackBuffer;
    case 7: return &va->uniformBuffer;
    case 8: return &va->atomicCounterBuffer;
    case 9: return &va->dispatchIndirectBuffer;
    case 10: return &va->drawIndirectBuffer;
    case 11: return &va->shaderStorageBuffer;
    case 12: return &va->textureBuffer;
    default: return nullptr;
    }
}

// Finds the binding field through the bound vertex array, since the binding points of the context
// are kept in the vertex array records. Null means either a slot out of range, such as the -1 of
// bindingSlot, or a bound array without a record.
uint32_t* bufferBindingAt(_reconciler_context_data* data, int slot) {
    if (slot < 0 || slot >= kBufferBindingPoints)
        return nullptr;
    auto it = data->nonshared.vertexArrays.find(data->bound_vertex_array);
    return it == data->nonshared.vertexArrays.end() ? nullptr : vertexArrayBinding(&it->second, slot);
}

// In GL the element array binding belongs to the vertex array, and the other buffer bindings
// belong to the context. As the records hold both sorts, a switch of arrays has to copy the
// context's share across. If buffer 5 is bound to GL_ARRAY_BUFFER under array 1 and array 2 is
// then bound, the record of array 2 receives 5 there and keeps its own element buffer.
void carryContextBindings(_reconciler_context_data* data, uint32_t from, _reconciler_vertex_array_object_descriptor* to) {
    auto it = data->nonshared.vertexArrays.find(from);
    // A switch from an array to itself has nothing to copy, and an array without a record has
    // nothing to give; the destination keeps its values in both cases.
    if (it == data->nonshared.vertexArrays.end() || &it->second == to)
        return;
    for (int slot = 0; slot < kBufferBindingPoints; ++slot) {
        if (slot != kElementArraySlot)
            *vertexArrayBinding(to, slot) = *vertexArrayBinding(&it->second, slot);
    }
    // The shader storage indices are context state as well, so the map is replaced as a whole and
    // whatever the destination held from an earlier time is dropped.
    to->indexedShaderStorage = it->second.indexedShaderStorage;
}

// The pointer leads into the map's own entry, so it must not be used after that array is erased.
// Null means that bound_vertex_array names an array without a record, which callers log as a loss
// of step between the two sides.
_reconciler_vertex_array_object_descriptor* boundVertexArray(_reconciler_context_data* data) {
    auto& arrays = data->nonshared.vertexArrays;
    auto it = arrays.find(data->bound_vertex_array);
    return it == arrays.end() ? nullptr : &it->second;
}

// Searches the buffers of the share group by target-side name. The result points into the map and
// ends with the entry, so it has to be fetched again after a deletion.
_reconciler_buffer_object_descriptor* findBuffer(_reconciler_context_data* data, uint32_t name) {
    auto it = data->data_shared->buffers.find(name);
    return it == data->data_shared->buffers.end() ? nullptr : &it->second;
}
// Gives the buffer a host-side copy to write into when its store was made without data. After a
// glBufferData call of 64 bytes with a null pointer, cached is false and cachedSize is 64; the
// first glBufferSubData comes here and gets 64 zero bytes to patch. An existing copy is left
// alone, as refilling it would wipe its contents.
bool ensureDataCopy(_reconciler_buffer_object_descriptor* b) {
    if (b->cached)
        return true;
    // A store made without data may be larger than any transfer: its copy can fail to be had.
    try {
        b->cache.assign(size_t(b->cachedSize), 0);
    } catch (const std::bad_alloc&) {
        log(kFatal, "Could not allocate %p bytes for host-side buffer storage. Cached array data may be lost.",
            reinterpret_cast<void*>(uintptr_t(b->cachedSize)));
        return false;
    }
    // The flag is set only after the allocation has succeeded, so a failed attempt leaves the
    // buffer marked as uncopied and a later call tries again.
    b->cached = true;
    return true;
}
_reconciler_program_descriptor* findProgram(_reconciler_context_data* data, uint32_t name) {
    auto it = data->data_shared->programs.find(name);
    return it == data->data_shared->programs.end() ? nullptr : &it->second;
}
_reconciler_shader_descriptor* findShader(_reconciler_context_data* data, uint32_t name) {
    auto it = data->data_shared->shaders.find(name);
    return it == data->data_shared->shaders.end() ? nullptr : &it->second;
}
uint32_t programErrorCheck(_reconciler_context_data* data, uint32_t name) {
    return reconciler_helpers_get_gl_error_code_checking_as_program(data, name);
}
uint32_t shaderErrorCheck(_reconciler_context_data* data, uint32_t name) {
    return reconciler_helpers_get_gl_error_code_checking_as_shader(data, name);
}

// The support check takes the position of the extension in kGlExtensions, not its name, so the
// name is first searched for there. A name missing from the table counts as unsupported and the
// check is not called for it.
bool supportedExtension(const Frame& f, const char* name) {
    const auto known = std::find_if(std::begin(kGlExtensions), std::end(kGlExtensions),
                                    [&](const char* e) { return strcmp(e, name) == 0; });
    return known != std::end(kGlExtensions) &&
           reconciler_data_is_gl_extension_supported(f.pid, f.tid, f.data, int(known - std::begin(kGlExtensions)));
}

} // namespace recon::gles2

namespace {

struct Kind {
    const char* warn; // the WARN text of an unknown name
    bool extension;   // needs its extension
};
// Indexed directly with the handler type in gles20_shared_delete_handle, so the rows must stay in
// the order of the GEN_ values. The row with a null text is the transform feedback's, for which
// that handler has a message of its own; printing it through the common message would pass a null
// string.
const Kind kKinds[] = {
    {"Buffer object id", false},       {"Framebuffer object id", false},  {"Query object id", false},
    {"Query object id", true},         {"Renderbuffer object id", false}, {"Texture object id", false},
    {"Vertex array object id", true},  {"Vertex array object id", false}, {nullptr, false},
    {"Sampler object id", false},      {"Program Pipeline object id", false},
};

// The host name of a target name of the kind; false when the map has none.
bool hostNameOf(_reconciler_context_data* d, int type, uint32_t target, uint32_t* host) {
    // One generic lambda serves the different maps because each descriptor type has a host member.
    // On a miss *host is left as the caller set it.
    auto look = [&](const auto& map) {
        auto it = map.find(target);
        if (it == map.end())
            return false;
        *host = it->second.host;
        return true;
    };
    // Buffers, textures, renderbuffers, samplers and transform feedbacks are looked up in
    // data_shared, the others in nonshared of this context. The choice must be the same in
    // forEachHost, record, forget and the reverse lookup, or an object is stored in one place and
    // sought in another.
    switch (type) {
    case GEN_BUFFER: return look(d->data_shared->buffers);
    case GEN_FRAMEBUFFER: return look(d->nonshared.framebuffers);
    case GEN_QUERY:
    case GEN_QUERY_EXT: return look(d->nonshared.queries);
    case GEN_RENDERBUFFER: return look(d->data_shared->renderbuffers);
    case GEN_TEXTURE: return look(d->data_shared->textures);
    case GEN_VERTEX_ARRAY_OES:
    case GEN_VERTEX_ARRAY: return look(d->nonshared.vertexArrays);
    case GEN_TRANSFORM_FEEDBACK: return look(d->data_shared->transformFeedbacks);
    case GEN_SAMPLER: return look(d->data_shared->samplers);
    case GEN_PROGRAM_PIPELINE: return look(d->nonshared.pipelines);
    }
    return false;
}

// Calls `each(target, host)` over the kind's map.
template <typename Each>
void forEachHost(_reconciler_context_data* d, int type, Each each) {
    auto walk = [&](const auto& map) {
        for (const auto& e : map)
            each(e.first, e.second.host);
    };
    switch (type) {
    case GEN_BUFFER: walk(d->data_shared->buffers); break;
    case GEN_FRAMEBUFFER: walk(d->nonshared.framebuffers); break;
    case GEN_QUERY:
    case GEN_QUERY_EXT: walk(d->nonshared.queries); break;
    case GEN_RENDERBUFFER: walk(d->data_shared->renderbuffers); break;
    case GEN_TEXTURE: walk(d->data_shared->textures); break;
    case GEN_VERTEX_ARRAY_OES:
    case GEN_VERTEX_ARRAY: walk(d->nonshared.vertexArrays); break;
    case GEN_TRANSFORM_FEEDBACK: walk(d->data_shared->transformFeedbacks); break;
    case GEN_SAMPLER: walk(d->data_shared->samplers); break;
    case GEN_PROGRAM_PIPELINE: walk(d->nonshared.pipelines); break;
    }
}

// Has the object manager choose n target-side names for the kind. It is used only when the
// target's library did not make the names itself, and it adds nothing to the maps here: record
// does that after the host has made its objects.
void targetGenerate(_reconciler_context_data* d, int type, int n, uint32_t* names) {
    switch (type) {
    case GEN_BUFFER: reconciler_object_manager_generate_target_buffer(d, n, names); break;
    case GEN_FRAMEBUFFER: reconciler_object_manager_generate_target_framebuffer(d, n, names); break;
    case GEN_QUERY:
    case GEN_QUERY_EXT: reconciler_object_manager_generate_target_query(d, n, names); break;
    case GEN_RENDERBUFFER: reconciler_object_manager_generate_target_renderbuffer(d, n, names); break;
    case GEN_TEXTURE: reconciler_object_manager_generate_target_texture(d, n, names); break;
    case GEN_VERTEX_ARRAY_OES:
    case GEN_VERTEX_ARRAY: reconciler_object_manager_generate_target_vertex_array(d, n, names); break;
    case GEN_TRANSFORM_FEEDBACK: reconciler_object_manager_generate_transform_feedback(d, n, names); break;
    case GEN_SAMPLER: reconciler_object_manager_generate_target_sampler(d, n, names); break;
    case GEN_PROGRAM_PIPELINE: reconciler_object_manager_generate_target_program_pipeline(d, n, names); break;
    }
}

// Makes n host objects of the kind. True says only that the type was known and the GL call was
// issued; whether the call succeeded has to be read with hostError afterwards, as both callers do.
// The plain and the extension variants stay apart because they are different GL entry points.
bool hostGenerate(int type, int n, uint32_t* names) {
    switch (type) {
    case GEN_BUFFER: RECON_HOST(glGenBuffers, n, names); return true;
    case GEN_FRAMEBUFFER: RECON_HOST(glGenFramebuffers, n, names); return true;
    case GEN_QUERY: RECON_HOST(glGenQueries, n, names); return true;
    case GEN_QUERY_EXT: RECON_HOST(glGenQueriesEXT, n, names); return true;
    case GEN_RENDERBUFFER: RECON_HOST(glGenRenderbuffers, n, names); return true;
    case GEN_TEXTURE: RECON_HOST(glGenTextures, n, names); return true;
    case GEN_VERTEX_ARRAY_OES: RECON_HOST(glGenVertexArraysOES, n, names); return true;
    case GEN_VERTEX_ARRAY: RECON_HOST(glGenVertexArrays, n, names); return true;
    case GEN_TRANSFORM_FEEDBACK: RECON_HOST(glGenTransformFeedbacks, n, names); return true;
    case GEN_SAMPLER: RECON_HOST(glGenSamplers, n, names); return true;
    case GEN_PROGRAM_PIPELINE: RECON_HOST(glGenProgramPipelines, n, names); return true;
    }
    log(kFatal, "Unrecognized handler [%d]\n", type);
    return false;
}

// Takes host names, not target names; the caller has to translate them first. An unknown type does
// nothing here, as gles20_shared_delete_handle has checked the range before.
void hostDelete(int type, int n, const uint32_t* names) {
    switch (type) {
    case GEN_BUFFER: RECON_HOST(glDeleteBuffers, n, names); break;
    case GEN_FRAMEBUFFER: RECON_HOST(glDeleteFramebuffers, n, names); break;
    case GEN_QUERY: RECON_HOST(glDeleteQueries, n, names); break;
    case GEN_QUERY_EXT: RECON_HOST(glDeleteQueriesEXT, n, names); break;
    case GEN_RENDERBUFFER: RECON_HOST(glDeleteRenderbuffers, n, names); break;
    case GEN_TEXTURE: RECON_HOST(glDeleteTextures, n, names); break;
    case GEN_VERTEX_ARRAY_OES: RECON_HOST(glDeleteVertexArraysOES, n, names); break;
    case GEN_VERTEX_ARRAY: RECON_HOST(glDeleteVertexArrays, n, names); break;
    case GEN_TRANSFORM_FEEDBACK: RECON_HOST(glDeleteTransformFeedbacks, n, names); break;
    case GEN_SAMPLER: RECON_HOST(glDeleteSamplers, n, names); break;
    case GEN_PROGRAM_PIPELINE: RECON_HOST(glDeleteProgramPipelines, n, names); break;
    }
}

// Enters a pair of target and host names with a freshly initialised descriptor. The subscript
// operator creates the entry when it is missing, and an entry already under that name is
// initialised again, so callers first make sure that the name is free.
void record(_reconciler_context_data* d, int type, uint32_t target, uint32_t host) {
    switch (type) {
    case GEN_BUFFER: {
        auto& b = d->data_shared->buffers[target];
        reconciler_data_model_init_buffer_object_descriptor(d, target, host, &b);
        break;
    }
    case GEN_FRAMEBUFFER:
        reconciler_data_model_init_framebuffer_object_descriptor(d, target, host, &d->nonshared.framebuffers[target]);
        break;
    case GEN_QUERY:
    case GEN_QUERY_EXT:
        reconciler_data_model_init_query_object_descriptor(d, target, host, &d->nonshared.queries[target]);
        break;
    case GEN_RENDERBUFFER:
        reconciler_data_model_init_renderbuffer_object_descriptor(d, target, host,
                                                                  &d->data_shared->renderbuffers[target]);
        break;
    case GEN_TEXTURE:
        reconciler_data_model_init_texture_object_descriptor(d, target, host, &d->data_shared->textures[target]);
        break;
    case GEN_VERTEX_ARRAY_OES:
    case GEN_VERTEX_ARRAY:
        reconciler_data_model_init_vertex_array_object_descriptor(d, host, &d->nonshared.vertexArrays[target]);
        break;
    case GEN_TRANSFORM_FEEDBACK:
        reconciler_data_model_init_transform_feedback_descriptor(d, target, host,
                                                                 &d->data_shared->transformFeedbacks[target]);
        break;
    case GEN_SAMPLER:
        reconciler_data_model_init_sampler_object_descriptor(d, target, host, &d->data_shared->samplers[target]);
        break;
    case GEN_PROGRAM_PIPELINE:
        reconciler_data_model_init_program_pipeline_object_descriptor(d, target, host, &d->nonshared.pipelines[target]);
        break;
    }
}

// The context's binding points and every vertex array, not only the bound one, lose the deleted
// buffers as bindings, shader-storage indices and element buffers. One pass for the whole call;
// attribute sources go in forgetBuffers, from the bound vertex array only, as the host detaches.
void unbindBuffers(_reconciler_context_data* d, const uint32_t* names, int n) {
    std::vector<uint32_t> gone;
    for (int i = 0; i < n; ++i) {
        // Zero means no buffer in the binding fields, so it is not a name that can be deleted. A
        // call that holds nothing but zeros ends before any vertex array is walked.
        if (names[i])
            gone.push_back(names[i]);
    }
    if (gone.empty())
        return;
    // Sorting allows a binary search for each binding. With many names and many vertex arrays this
    // keeps the cost to one short search per field in place of a scan of the whole list.
    std::sort(gone.begin(), gone.end());
    auto deleted = [&](uint32_t b) { return b && std::binary_search(gone.begin(), gone.end(), b); };
    for (auto& va : d->nonshared.vertexArrays) {
        for (int slot = 0; slot < kBufferBindingPoints; ++slot) {
            uint32_t* b = vertexArrayBinding(&va.second, slot);
            if (deleted(*b))
                *b = 0;
        }
        auto& indexed = va.second.indexedShaderStorage;
        // The map is keyed by buffer name and holds the index it was bound to. Erasing invalidates
        // the iterator of the entry, so the loop goes on from the one erase returns and advances
        // by itself only when nothing was removed.
        for (auto it = indexed.begin(); it != indexed.end();) {
            if (deleted(it->first))
                it = indexed.erase(it);
            else
                ++it;
        }
    }
}

// The names of one call usually ascend: the entry after the last one found is tried before a
// search. `next` is an entry of the map or its end.
template <typename Map>
typename Map::iterator findFrom(Map& map, typename Map::iterator next, uint32_t name) {
    // When names 4, 5 and 6 are deleted in order, next already stands on 5 after 4 was handled, so
    // no search is needed; any other order falls back to find. An iterator to an erased entry must
    // not be passed in, because next is dereferenced here.
    return next != map.end() && next->first == name ? next : map.find(name);
}

// The buffers of one call, whose vertex arrays were cleared of them before (unbindBuffers).
void forgetBuffers(_reconciler_context_data* d, const uint32_t* names, int n) {
    auto& buffers = d->data_shared->buffers;
    auto next = buffers.end();
    for (int i = 0; i < n; ++i) {
        if (names[i] == 0)
            continue;
        auto it = findFrom(buffers, next, names[i]);
        // A name that was never generated, or that came earlier in the same call, has no entry by
        // now and is skipped, so duplicates do no harm.
        if (it == buffers.end())
            continue;
        // The buffer's attribute list says which indices were pointed at it. The list carries no
        // vertex array, so the source of the attribute itself is compared before it is cleared.
        for (uint32_t index : it->second.attributes) {
            auto va = d->nonshared.vertexArrays.find(d->bound_vertex_array);
            if (va == d->nonshared.vertexArrays.end()) {
                log(kFatal, "Could not find currently bound vertex array object descriptor id [%d]. DESYNC AHEAD.\n",
                    int(d->bound_vertex_array));
                continue;
            }
            // An index the bound array now feeds from another buffer keeps that buffer.
            auto a = va->second.attributes.find(index);
            if (a != va->second.attributes.end() && a->second.source == names[i])
                a->second.source = 0;
        }
        it->second.attributes.clear();
        // The pair of host and target name goes into deletedBuffers while the descriptor still
        // exists, as the host name is read from it. The iterator returned by erase then becomes
        // the starting guess for the next name.
        d->data_shared->deletedBuffers.enter(it->second.host, names[i]);
        next = buffers.erase(it);
    }
}

// Removes the records of one name after the host has deleted the object, and first resets what the
// context still has bound under that name. Zero may be passed: it erases nothing, since 0 stands
// for the default object or for no object. Buffers do not come here; unbindBuffers and
// forgetBuffers handle them in bulk.
void forget(_reconciler_context_data* d, int type, uint32_t name) {
    switch (type) {
    case GEN_FRAMEBUFFER:
        // GL falls back to framebuffer 0 when a bound one is deleted. The draw and read bindings
        // are separate, and either or both may hold the name.
        if (d->bound_draw_framebuffer == name)
            d->bound_draw_framebuffer = 0;
        if (d->bound_read_framebuffer == name)
            d->bound_read_framebuffer = 0;
        if (name)
            d->nonshared.framebuffers.erase(name);
        return;
    case GEN_QUERY:
    case GEN_QUERY_EXT:
        if (name)
            d->nonshared.queries.erase(name);
        return;
    case GEN_RENDERBUFFER: {
        if (d->bound_renderbuffer == name)
            d->bound_renderbuffer = 0;
        auto it = d->data_shared->renderbuffers.find(name);
        // The host name is saved to deletedRenderbuffers before the erase that destroys it. For 0
        // or an unknown name there is no record to save or remove.
        if (name && it != d->data_shared->renderbuffers.end()) {
            d->data_shared->deletedRenderbuffers.enter(it->second.host, name);
            d->data_shared->renderbuffers.erase(it);
        }
        return;
    }
    case GEN_TEXTURE: {
        if (!name)
            return;
        // The deleting context's units let the name go also when another context of the share
        // group deleted the texture first and took its record with it.
        gles20_deferral_global_state_reset_texture_bindings_for_texture(d->deferred_global, name);
        // A texture can be bound on several units and targets at once, so both levels of the map
        // are walked and each binding that holds the name is set to 0.
        for (auto& unit : d->texture_bindings) {
            for (auto& bound : unit.second) {
                if (bound.second == name)
                    bound.second = 0;
            }
        }
        auto it = d->data_shared->textures.find(name);
        if (it != d->data_shared->textures.end()) {
            d->data_shared->deletedTextures.enter(it->second.host, name);
            d->data_shared->textures.erase(it);
            gles20_deferral_global_state_forget_deleted_texture(d->deferred_global, name);
        }
        return;
    }
    case GEN_VERTEX_ARRAY_OES:
    case GEN_VERTEX_ARRAY:
        if (name) {
            // Deleting the bound vertex array makes array 0 the bound one. The context's buffer
            // bindings live in the record that is about to go, so they are copied to array 0
            // before the erase. After the other order they would be lost, and a buffer bound to
            // GL_ARRAY_BUFFER would look unbound.
            if (d->bound_vertex_array == name) {
                auto zero = d->nonshared.vertexArrays.find(0);
                if (zero != d->nonshared.vertexArrays.end())
                    carryContextBindings(d, name, &zero->second);
            }
            d->nonshared.vertexArrays.erase(name);
            if (d->bound_vertex_array == name) {
                // The new binding has to be set before loadDeferredArrays runs, because that
                // function reads bound_vertex_array to find the attributes it loads.
                d->bound_vertex_array = 0;
                loadDeferredArrays(d);
            }
        }
        return;
    case GEN_TRANSFORM_FEEDBACK:
        if (name)
            d->data_shared->transformFeedbacks.erase(name);
        return;
    case GEN_SAMPLER:
        if (name)
            d->data_shared->samplers.erase(name);
        return;
    case GEN_PROGRAM_PIPELINE:
        if (d->bound_program_pipeline == name)
            d->bound_program_pipeline = 0;
        if (name)
            d->nonshared.pipelines.erase(name);
        return;
    }
}

// Only the two kinds with their own extension entry points can be refused here; the others pass
// without a check of any extension.
bool extensionMissing(const Frame& f, int type) {
    if (type == GEN_QUERY_EXT)
        return !supportedExtension(f, "GL_EXT_occlusion_query_boolean");
    if (type == GEN_VERTEX_ARRAY_OES)
        return !supportedExtension(f, "GL_OES_vertex_array_object");
    return false;
}

} // namespace

namespace recon::gles2 {
// Binding a name that has no object yet makes one on the spot. If name 7 is unknown and the host
// generates 3, the pair 7 and 3 is recorded and *host becomes 3. Name 0 succeeds with host 0, and
// a known name returns its host without a GL call. On failure *host stays 0 and nothing is
// recorded. The failure text is a format string that receives the name as its one argument.
bool createUponBinding(Frame& f, int type, uint32_t name, uint32_t* host, const char* failure) {
    *host = 0;
    if (name == 0)
        return true;
    if (hostNameOf(f.data, type, name, host))
        return true;
    uint32_t made = 0;
    if (!hostGenerate(type, 1, &made))
        return false;
    // The error is read before the record is made, so a failed generation leaves no target name
    // mapped to a host object that does not exist.
    if (f.fail(hostError()) != 0) {
        log(kError, failure, name);
        return false;
    }
    record(f.data, type, name, made);
    *host = made;
    return true;
}
} // namespace recon::gles2

// Goes the opposite way to hostNameOf, from a host name to the target name. The maps are keyed by
// target name, so this is a linear walk over the entries and too slow to repeat for long lists.
// Programs can be looked up as well, through LOOKUP_PROGRAM. On a miss *target keeps its value.
bool gles20_shared_lookup_target_name(_reconciler_context_data* d, int type, uint32_t host, uint32_t* target) {
    auto look = [&](const auto& map) {
        for (const auto& e : map) {
            if (e.second.host == host) {
                *target = e.first;
                return true;
            }
        }
        return false;
    };
    switch (type) {
    case GEN_BUFFER: return look(d->data_shared->buffers);
    case GEN_FRAMEBUFFER: return look(d->nonshared.framebuffers);
    case GEN_QUERY:
    case GEN_QUERY_EXT: return look(d->nonshared.queries);
    case GEN_RENDERBUFFER: return look(d->data_shared->renderbuffers);
    case GEN_TEXTURE: return look(d->data_shared->textures);
    case GEN_VERTEX_ARRAY_OES:
    case GEN_VERTEX_ARRAY: return look(d->nonshared.vertexArrays);
    case GEN_TRANSFORM_FEEDBACK: return look(d->data_shared->transformFeedbacks);
    case GEN_SAMPLER: return look(d->data_shared->samplers);
    case GEN_PROGRAM_PIPELINE: return look(d->nonshared.pipelines);
    case LOOKUP_PROGRAM: return look(d->data_shared->programs);
    }
    log(kFatal, "Unrecognized handler [%d]\n", type);
    return false;
}

// Serves the glGen* calls. It settles the target-side names, generates as many on the host, writes
// the target names out if they were made here, and records the pairs by position: target names 1
// and 2 with host names 7 and 8 give 1 to 7 and 2 to 8. Argument errors are reported before the
// context is locked, and an error on the host leaves the maps unchanged.
void gles20_shared_gen_handle(int type, const char* name, int pid, uint64_t tid, int32_t n, uint64_t target_array,
                              const uint32_t* names, uint32_t target_error) {
    log(kTrace, "gles_shared_gen_handle(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] n=[%d] "
                "targetside_ids=[%08lx])\n",
        type, pid, long(tid), n, (unsigned long)target_array);
    Frame f(pid, tid, name, target_error);
    if (n < 0) {
        log(kError, "Negative number of objects specified [%d].\n", n);
        f.fail(kInvalidValue);
        return;
    }
    if (n > 0 && !target_array) {
        // Nowhere to put (or take) the names: treated as a call for none.
        log(kWarn, "%s: %d names asked without an array; none are made.", name, n);
        return;
    }
    // The names take four bytes each. The product is formed in 64 bits and after the test for
    // negative n, as a negative count would convert to a huge value here.
    if (uint64_t(n) * 4 > kMaxTransfer) {
        f.fail(kOutOfMemory);
        return;
    }
    if (!f.lock("Could not retrieve context data for <%d, %ld> pid/tid pair.\n"))
        return;
    if (type < 0 || type > GEN_PROGRAM_PIPELINE) {
        log(kFatal, "Unrecognized handler [%d]\n", type);
        return;
    }
    // Tested before anything is generated, so a refused call uses up no names on either side.
    if (extensionMissing(f, type)) {
        log(kError, "GL_EXT_occlusion_query_boolean or GL_OES_vertex_array_object extensions not supported.");
        f.fail(kInvalidOperation);
        return;
    }
    // The two name arrays (the target's is the message's own when its library made the names).
    const size_t slots = size_t(n > 0 ? n : 1);
    std::unique_ptr<uint32_t[]> targetArray, hostArray;
    if (!targetNames()) {
        targetArray.reset(new (std::nothrow) uint32_t[slots]());
        if (!targetArray) {
            log(kFatal, "Not enough memory for current <%d, %ld> pid/tid pair.\n", pid, long(tid));
            return;
        }
    }
    // Both arrays have at least one element even for n of 0, and both start as zeros. The nothrow
    // form gives null on failure, which is logged here instead of raising an exception out of the
    // handler.
    hostArray.reset(new (std::nothrow) uint32_t[slots]());
    if (!hostArray) {
        log(kFatal, "Not enough memory for current <%d, %ld> pid/tid pair.\n", pid, long(tid));
        return;
    }
    const uint32_t* targets = targetArray.get();
    uint32_t* const hosts = hostArray.get();
    // In this mode the target already has its names and they come with the message, so they are
    // used as they are and nothing is written back. If they are absent there is nothing to pair
    // with the host names, and the call ends before the host makes any.
    if (targetNames()) {
        if (!names && n > 0)
            return;
        targets = names;
    } else {
        targetGenerate(f.data, type, n, targetArray.get());
    }
    hostGenerate(type, n, hosts);
    if (f.fail(hostError()) != 0)
        return;
    // The write comes after the host's error check, so the application does not receive names for
    // which the host has no objects.
    if (!targetNames() && n > 0)
        reconciler_shim_dispatch_write_to_shim_address_space(pid, tid, uint32_t(4 * n), targets, target_array);
    // The host names already mapped, gathered once: a lookup per name would walk the map n times.
    std::vector<uint32_t> mapped;
    forEachHost(f.data, type, [&](uint32_t, uint32_t host) { mapped.push_back(host); });
    // Sorting makes the test for each new host name a binary search. The slow reverse lookup then
    // runs only on a hit, where it supplies the target name for the message.
    std::sort(mapped.begin(), mapped.end());
    for (int i = 0; i < n; ++i) {
        uint32_t known = 0;
        if (std::binary_search(mapped.begin(), mapped.end(), hosts[i]) &&
            gles20_shared_lookup_target_name(f.data, type, hosts[i], &known)) {
            log(kFatal, "Object mapping in handler [%d] for host-side object id [%d] already exists [%d]. This "
                        "indicates a desynchronisation!\n",
                type, hosts[i], known);
            continue;
        }
        // The names of one call are distinct: GL hands out unused names only.
        record(f.data, type, targets[i], hosts[i]);
    }
}

// Serves the glDelete* calls in a fixed order: translate the target names, delete on the host,
// then remove the records. The records must outlive the host call because they hold the host
// names, and they are kept when the host reports an error. Names without a record are logged and
// left out of the host call.
void gles20_shared_delete_handle(int type, const char* name, int pid, uint64_t tid, int32_t n, uint64_t target_array,
                                 const uint32_t* names, uint32_t target_error) {
    log(kTrace, "gles20_shared_delete_handle(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] n=[%d] "
                "target_ids=[%08lx])\n",
        type, pid, long(tid), n, (unsigned long)target_array);
    Frame f(pid, tid, name, target_error);
    if (n < 0) {
        log(kError, "Negative number of objects specified [%d].\n", n);
        f.fail(kInvalidValue);
        return;
    }
    // With the count set to 0 the call still takes the lock and goes through the checks on type
    // and extension, but no name is read from the null array.
    if (n > 0 && !names) {
        log(kWarn, "%s: %d names to delete without an array; none are deleted.", name, n);
        n = 0;
    }
    if (!f.lock("Could not retrieve context data for process id [%d] and thread id [%ld]\n"))
        return;
    if (type < 0 || type > GEN_PROGRAM_PIPELINE) {
        log(kFatal, "Unrecognized handler [%d]\n", type);
        return;
    }
    if (extensionMissing(f, type)) {
        log(kError, "GL_EXT_occlusion_query_boolean or GL_OES_vertex_array_object extensions not supported.");
        f.fail(kInvalidOperation);
        return;
    }
    // While a transform feedback captures, the whole call is refused: nothing of it is deleted.
    if (type == GEN_TRANSFORM_FEEDBACK && f.data->transform_feedback_active) {
        log(kError, "Transform feedback is active, the underlying object is not deleted for pid/tid pair (%d, "
                    "%ld)!\n",
            pid, long(tid));
        f.fail(kInvalidOperation);
        return;
    }
    // Sized for n although fewer may be used: only the names found are packed to the front, and
    // found counts them. For names 4, 0 and 9 with 9 unknown, one host name is passed on.
    std::unique_ptr<uint32_t[]> hosts(new (std::nothrow) uint32_t[size_t(n > 0 ? n : 1)]());
    if (!hosts) {
        log(kFatal, "Reconciler failed to allocate [%d] bytes.\n", 4 * n);
        return;
    }
    int found = 0;
    // Mapped areas go whatever the host answers.
    for (int i = 0; type == GEN_BUFFER && i < n; ++i)
        gles20_shared_remove_mapped_area_mapping(pid, tid, names[i], f.data->data_shared->mappedAreas);
    auto nextBuffer = f.data->data_shared->buffers.end();
    for (int i = 0; i < n; ++i) {
        if (names[i] == 0)
            continue;
        uint32_t host = 0;
        bool known;
        if (type == GEN_BUFFER) {
            const auto it = findFrom(f.data->data_shared->buffers, nextBuffer, names[i]);
            known = it != f.data->data_shared->buffers.end();
            if (known) {
                host = it->second.host;
                // The entry after the one found is kept as the guess for the next name. Nothing is
                // erased in this loop, so the iterator stays valid throughout it.
                nextBuffer = std::next(it);
            }
        } else {
            known = hostNameOf(f.data, type, names[i], &host);
        }
        if (known)
            hosts[found++] = host;
        else if (type == GEN_TRANSFORM_FEEDBACK)
            log(kWarn, "Can't find target transform feedback object [%d] for pid/tid pair (%d, %ld)!  Desync ahead.\n",
                names[i], pid, long(tid));
        else
            log(kWarn, "%s [%d] is not recognized for pid/tid pair (%d, %ld)! Desync ahead\n", kKinds[type].warn,
                names[i], pid, long(tid));
    }
    if (found > 0)
        hostDelete(type, found, hosts.get());
    if (f.fail(hostError()) != 0)
        return;
    // The bindings are cleared for the whole list first and the descriptors erased second. Between
    // the two steps no binding of this context refers to a name whose record is gone.
    if (type == GEN_BUFFER) {
        unbindBuffers(f.data, names, n);
        forgetBuffers(f.data, names, n);
        return;
    }
    // The loop covers the names that were not found too: forget may still have a binding in this
    // context to reset for them.
    for (int i = 0; i < n; ++i)
        forget(f.data, type, names[i]);
}

// Drops the record of a mapped buffer and returns whether there was one. The block in the target's
// memory is released through the shim only when the target does not execute the calls itself. It
// is freed before the erase, as its address is in the record.
bool gles20_shared_remove_mapped_area_mapping(int pid, uint64_t tid, uint32_t buffer,
                                             std::map<uint32_t, _reconciler_mapped_area_object_descriptor>& areas) {
    auto it = areas.find(buffer);
    if (it == areas.end())
        return false;
    if (!targetExecution() && it->second.targetBlock)
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, it->second.targetBlock);
    areas.erase(it);
    return true;
}

// Carries out glBindBuffer, glBindBufferBase and glBindBufferRange. It translates the target name,
// binds on the host, and only after success updates the records. For the plain bind the index,
// offset and size are not used.
void gles20_shared_bindbuffer_handle(int type, const char* name, int pid, uint64_t tid, uint32_t target,
                                     uint32_t index, uint32_t buffer, int64_t offset, int64_t size,
                                     uint32_t target_error) {
    log(kDebug, "gles20_shared_bindbuffer_handle(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] "
                "target=[%x] target_index=[%x] target_buffer=[%x] target_offset=[0x%lx] target_size=[0x%lx])\n",
        type, pid, long(tid), target, index, buffer, (unsigned long)offset, (unsigned long)size);
    Frame f(pid, tid, name, target_error);
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glBindBuffer*() will not execute.\n"))
        return;
    // The bindings are stored in the vertex array record, so without one the host is not called at
    // all; otherwise it would hold a binding that could not be recorded.
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(f.data);
    if (!va) {
        log(kFatal, "Could not find currently bound target vertex array object descriptor id [%d].\n",
            f.data->bound_vertex_array);
        return;
    }
    uint32_t host = 0;
    const bool made = createUponBinding(f, GEN_BUFFER, buffer, &host,
                                        "Error while executing create-upon-binding path for target-side buffer "
                                        "object id [%d]. Host-side will NOT execute the call!\n");
    if (buffer && !findBuffer(f.data, buffer)) {
        log(kFatal, "Could not find host-side buffer object for target-side buffer object id [%d] for process id [%d]\n",
            int(buffer), pid);
        return;
    }
    if (!made)
        return;
    _reconciler_buffer_object_descriptor* b = buffer ? findBuffer(f.data, buffer) : nullptr;
    switch (type) {
    case BIND_BUFFER: RECON_HOST(glBindBuffer, target, host); break;
    case BIND_BUFFER_BASE: RECON_HOST(glBindBufferBase, target, index, host); break;
    case BIND_BUFFER_RANGE: RECON_HOST(glBindBufferRange, target, index, host, offset, size); break;
    default: log(kError, "Unrecognized bind_buffer handler [%d], host side call will not be executed.\n", type);
    }
    if (f.fail(hostError()) != 0) {
        log(kError, "shared_bindbuffer failed, host side context data won't be updated.");
        return;
    }
    // In GL the indexed binds set the generic binding point too, so this update is the same for
    // the three calls. A target outside the table has no field, and the function ends there.
    uint32_t* binding = bufferBindingAt(f.data, bindingSlot(target));
    if (!binding)
        return;
    *binding = buffer;
    // A generated name becomes a buffer object in GL only at its first bind. The flag remembers
    // that bind for glIsBuffer_.
    if (b)
        b->bound = true;
    // The value 0x90D2 is GL_SHADER_STORAGE_BUFFER. For the two indexed calls the index is noted
    // under the buffer's name; a plain bind has no index, and unbinding with 0 has no name to
    // store it under.
    if (target == 0x90D2 && type != BIND_BUFFER && buffer)
        boundVertexArray(f.data)->indexedShaderStorage[buffer] = index;
}

namespace {

void glBindBuffer_(const GlCall& c) {
    log(kDebug, "gles20_glBindBuffer(target_process_id=[%d] target_thread_id=[%ld] target=[%d] target_buffer=[%d])\n",
        c.pid, long(c.tid), c.i32(0), c.i32(1));
    gles20_shared_bindbuffer_handle(BIND_BUFFER, "gles20_glBindBuffer", c.pid, c.tid, c.u32(0), 0, c.u32(1), 0, 0,
                                    c.error);
}

// glBufferData (sub false) and glBufferSubData: the data read once, kept as the buffer's copy.
void bufferData(const GlCall& c, bool sub) {
    const char* name = sub ? "gles20_glBufferSubData" : "gles20_glBufferData";
    const uint32_t target = c.u32(0);
    // The two calls order their arguments differently. glBufferData has target, size, data and
    // usage; glBufferSubData has target, offset, size and data. Size and address therefore sit one
    // place later in the second, and the offset is 0 for the first.
    const int64_t offset = sub ? int64_t(c.u64(1)) : 0;
    const int64_t size = int64_t(c.u64(sub ? 2 : 1));
    const uint64_t address = c.u64(sub ? 3 : 2);
    Frame f(c.pid, c.tid, name, c.error);
    // A negative offset is the host's to refuse.
    if (size < 0) {
        log(kError, "size < 0, GL_INVALID_VALUE is generated.");
        f.fail(kInvalidValue);
        return;
    }
    const int slot = bindingSlot(target);
    if (slot < 0) {
        log(kError, "Invalid taget buffer object, GL_INVALID_ENUM is generated.");
        f.fail(kInvalidEnum);
        return;
    }
    // A null pointer is an accepted request for an empty store in glBufferData, but
    // glBufferSubData with a size above 0 has nothing to copy from and is refused here. A size of
    // 0 passes for both.
    if (sub && size > 0 && !address) {
        log(kError, "glBufferSubData() without data, GL_INVALID_VALUE is generated.");
        f.fail(kInvalidValue);
        return;
    }
    const bool hasData = address != 0 && size > 0;
    if (!f.lock(sub ? "Could not acquire context data for <%d, %ld> pid/tid pair. glBufferSubData() will not execute.\n"
                    : "Could not acquire context data for <%d, %ld> pid/tid pair. glBufferData() will not execute.\n"))
        return;
    std::vector<uint8_t> copy;
    // The bytes are read from the target before any GL call. If the read fails, the host buffer
    // and the recorded copy both stay as they were.
    if (hasData && !readTargetWhole(c.pid, c.tid, address, uint64_t(size), copy)) {
        log(kFatal, "Could not allocate %p bytes for host-side buffer storage. Host-side will NOT execute the call.\n",
            reinterpret_cast<void*>(uintptr_t(size)));
        return;
    }
    if (sub)
        RECON_HOST(glBufferSubData, target, offset, size, hasData ? copy.data() : nullptr);
    else
        RECON_HOST(glBufferData, target, size, hasData ? copy.data() : nullptr, c.u32(3));
    // The host decides whether the call was valid. Returning on its error keeps the host-side copy
    // equal to the store the host still has. Adding 7 to the name skips the gles20_ prefix, so the
    // log shows glBufferData or glBufferSubData.
    if (f.fail(hostError()) != 0) {
        log(kError, "%s() failed on host side, host side context data will not update.", name + 7);
        return;
    }
    // GL names the buffer by its binding point, so the descriptor is found through the slot and
    // the bound vertex array. Binding 0 or a missing record means there is no copy to update.
    const uint32_t* binding = bufferBindingAt(f.data, slot);
    _reconciler_buffer_object_descriptor* b = binding ? findBuffer(f.data, *binding) : nullptr;
    if (!b) {
        log(kFatal, "Could not find currently bound buffer array object descriptor. Cached array data may be lost.");
        return;
    }
    if (!sub) {
        // A new store unmaps the old one: the host's mapping is gone with it.
        gles20_shared_remove_mapped_area_mapping(f.pid, f.tid, *binding, f.data->data_shared->mappedAreas);
        // The bytes already read are moved into the descriptor, which avoids a second copy. The
        // size is stored even when no data came, since ensureDataCopy and the range check for
        // glBufferSubData depend on it.
        b->cached = hasData;
        b->cache = std::move(copy);
        b->cachedSize = uint64_t(size);
        return;
    }
    // The range is checked against the recorded size before the copy is written. With cachedSize
    // 64, offset 60 and size 8 the end would be 68, so the copy is left unchanged; offset 56 with
    // size 8 ends at exactly 64 and is accepted.
    if (uint64_t(offset) + uint64_t(size) > b->cachedSize) {
        log(kFatal, "offset and size together define a range beyond the bounds of the buffer object's data store.");
        return;
    }
    if (!ensureDataCopy(b))
        return;
    if (hasData)
        memcpy(b->cache.data() + offset, copy.data(), size_t(size));
}

} // namespace

namespace recon::gles2 {
// Refreshes the host-side copy of a shader storage buffer from what the GPU holds: bind, ask the
// size, map for reading, copy, unmap, then restore the generic binding. It returns true when the
// copy was refreshed or the store is empty. On false *error may still be 0, as when the store is
// larger than kMaxTransfer, so callers have to test the result and not just the code.
bool readBackStorage(_reconciler_context_data* d, _reconciler_buffer_object_descriptor* b, uint32_t* error) {
    constexpr uint32_t kStorage = 0x90D2; // GL_SHADER_STORAGE_BUFFER
    // Only the generic point moves: the indexed bindings the shaders use stay as the target made
    // them (a base binding there would drop a range the target set). Each step that fails says which.
    const char* failed = nullptr;
    *error = 0;
    RECON_HOST(glBindBuffer, kStorage, b->host);
    if ((*error = hostError()) != 0)
        failed = "Failed to bind generic GL_SHADER_STORAGE_BUFFER binding point. DSYNC ahead.";
    GLint64 size = 0;
    if (!failed) {
        RECON_HOST(glGetBufferParameteri64v, kStorage, 0x8764 /* GL_BUFFER_SIZE */, &size);
        if ((*error = hostError()) != 0)
            failed = "Failed to retrieve GL_SHADER_STORAGE_BUFFER buffer length. DSYNC ahead.";
    }
    // The size is tested before the store is mapped and copied. The empty string marks a failure
    // whose message is already logged, as null would mean that there was none; the end of the
    // function checks for both.
    if (!failed && size > 0 && uint64_t(size) > kMaxTransfer) {
        log(kError, "The host's store of %lld bytes passes the limit of %llu; the data copy stays as it was.",
            (long long)size, (unsigned long long)kMaxTransfer);
        failed = "";
    } else if (!failed && size > 0) {
        const void* mapped = RECON_HOST(glMapBufferRange, kStorage, 0, GLsizeiptr(size), 0x1 /* GL_MAP_READ_BIT */);
        *error = hostError();
        // A null mapping counts as a failure even without an error code, because the copy below
        // reads through the pointer.
        if (*error != 0 || !mapped) {
            failed = "Failed to map GL_SHADER_STORAGE_BUFFER buffer. DSYNC ahead.";
        } else {
            const uint8_t* bytes = static_cast<const uint8_t*>(mapped);
            b->cache.assign(bytes, bytes + size);
            b->cached = true;
            b->cachedSize = uint64_t(size);
            // glUnmapBuffer returns false when the contents of the store were lost while it was
            // mapped. The bytes copied above cannot be relied on then, so this is reported as a
            // failure although the copy and its size are already set.
            const GLboolean unmapped = RECON_HOST(glUnmapBuffer, kStorage);
            *error = hostError();
            if (*error != 0 || !unmapped)
                failed = "Failed to unmap GL_SHADER_STORAGE_BUFFER buffer. DSYNC ahead.";
        }
    }
    // Runs after failures as well, because the generic point was moved at the start. If the target
    // had buffer 5 bound there, the host name of 5 is bound again; with no vertex array, no
    // binding or no record of the buffer, host name 0 is bound.
    uint32_t generic = 0;
    reconciler_data_get_target_bind_buffer(boundVertexArray(d), kStorage, &generic);
    const _reconciler_buffer_object_descriptor* restore = generic ? findBuffer(d, generic) : nullptr;
    RECON_HOST(glBindBuffer, kStorage, restore ? restore->host : 0);
    // The error of the restoring bind is read and dropped, so that it is neither put into *error
    // nor left for the next check of the host.
    hostError();
    if (failed) {
        if (*failed)
            log(kError, "%s", failed);
        return false;
    }
    return true;
}
} // namespace recon::gles2

namespace {

void glBufferData_(const GlCall& c) { bufferData(c, false); }
void glBufferSubData_(const GlCall& c) { bufferData(c, true); }

// Passes the query straight to the host, with no need for the context's records. The result goes
// through a local variable because the target's address lies in another process; it is written out
// only if the host reported no error and the address is not null.
void glGetBufferParameteriv_(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles20_glGetBufferParameteriv", c.error);
    if (!gl())
        return;
    GLint value = 0;
    RECON_HOST(glGetBufferParameteriv, c.u32(0), c.u32(1), &value);
    if (f.fail(hostError()) == 0 && c.u64(2))
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 4, &value, c.u64(2));
}

void glIsBuffer_(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles20_glIsBuffer", c.error);
    uint8_t answer = 0;
    if (f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glIsBuffer() will not "
               "execute.\n")) {
        // The answer comes from the records and needs no GL call. It is 0 for name 0, for an
        // unknown name and for a name generated but never bound.
        const _reconciler_buffer_object_descriptor* b = c.u32(0) ? findBuffer(f.data, c.u32(0)) : nullptr;
        answer = b && b->bound;
    }
    // The reply is sent also when the lock failed, with 0 as the answer, since the call has a
    // return value to deliver on either path.
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 1, &answer);
}

} // namespace

// Binds a vertex array on the host and moves the recorded state along with it. In contrast to
// buffers, an unknown name is not created but refused with an invalid operation error. Name 0 is
// looked up like the others, so array 0 needs a record for the default array to be bound again.
void gles20_shared_bind_vertex_array(int type, const char* name, int pid, uint64_t tid, uint32_t array,
                                     uint32_t target_error) {
    log(kDebug, "gles20_shared_bind_vertex_array(handler = [%d] target_process_id=[%d] target_thread_id=[%ld] "
                "target_array=[%d])\n",
        type, pid, long(tid), array);
    Frame f(pid, tid, name, target_error);
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glBindVertexArray() will not execute.\n"))
        return;
    if (type == BIND_VERTEX_ARRAY_OES && !supportedExtension(f, "GL_OES_vertex_array_object")) {
        log(kError, "GL_OES_vertex_array_object extension not supported.");
        f.fail(kInvalidOperation);
        return;
    }
    auto it = f.data->nonshared.vertexArrays.find(array);
    if (it == f.data->nonshared.vertexArrays.end()) {
        log(kError, "Could not find host-side vertex array object for target-side vertex array object id [%d] for "
                    "process id [%d]. Reporting error code [%#x].\n",
            array, pid, kInvalidOperation);
        f.fail(kInvalidOperation);
        return;
    }
    if (type == BIND_VERTEX_ARRAY)
        RECON_HOST(glBindVertexArray, it->second.host);
    else if (type == BIND_VERTEX_ARRAY_OES)
        RECON_HOST(glBindVertexArrayOES, it->second.host);
    else
        log(kError, "Unrecognized bind_vertex_array handler [%d], host side call will not be executed.\n", type);
    if (f.fail(hostError()) == 0) {
        // These three steps depend on their order. The bindings are copied while
        // bound_vertex_array still names the old array, then the name changes, and the deferred
        // flags are loaded last from the array now bound. Changing the name first would make the
        // copy go from the new array to itself and lose the context's bindings.
        carryContextBindings(f.data, f.data->bound_vertex_array, &it->second);
        f.data->bound_vertex_array = array;
        loadDeferredArrays(f.data);
    }
}

// Asks the host about the recorded array. The answer starts at 0 and stays so for a failed lock, a
// missing extension or an unknown name, and it is sent in each of these cases.
void gles20_shared_is_vertex_array(int type, const char* name, int pid, uint64_t tid, uint32_t array, uint8_t,
                                   uint32_t target_error) {
    log(kDebug, "gles20_shared_is_vertex_array(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] array=[%d])\n",
        type, pid, long(tid), int(array));
    Frame f(pid, tid, name, target_error);
    uint8_t answer = 0;
    if (f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glIsVertexArray() will not execute.\n")) {
        if (type == IS_VERTEX_ARRAY_OES && !supportedExtension(f, "GL_OES_vertex_array_object")) {
            log(kError, "GL_OES_vertex_array_object extension not supported.");
            f.fail(kInvalidOperation);
        } else {
            auto it = f.data->nonshared.vertexArrays.find(array);
            if (it != f.data->nonshared.vertexArrays.end()) {
                if (type == IS_VERTEX_ARRAY_OES)
                    answer = RECON_HOST(glIsVertexArrayOES, it->second.host);
                else if (type == IS_VERTEX_ARRAY)
                    answer = RECON_HOST(glIsVertexArray, it->second.host);
                else
                    log(kFatal, "Unrecognized is_vertex_array handler [%d], host side call will not be executed.\n",
                        type);
                f.fail(hostError());
            }
        }
        f.unlock();
    }
    reconciler_shim_dispatch_set_return_value_message(pid, tid, 1, &answer);
}

namespace {

// The attribute of the bound vertex array at `index`, with the three ERROR and FATAL cases.
_reconciler_vertex_attribute_array_descriptor* attributeOf(Frame& f, uint32_t index, bool* desync) {
    *desync = false;
    // The desync flag separates two reasons for a null result. True means that the vertex array
    // itself is missing, which is already logged, so callers just return. False means that the
    // array has no such index, which callers report in their own words.
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(f.data);
    if (!va) {
        log(kFatal, "Could not find currently bound vertex array object descriptor id [%d]. DESYNC AHEAD.\n",
            f.data->bound_vertex_array);
        *desync = true;
        return nullptr;
    }
    auto it = va->attributes.find(index);
    return it == va->attributes.end() ? nullptr : &it->second;
}

} // namespace

void gles20_shared_vertex_attribfi_handle(int type, const char* name, int pid, uint64_t tid, uint32_t index,
                                          const void* values, uint32_t target_error) {
    log(kTrace, "gles20_shared_vertex_attribfi_handle(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] "
                "index=[%d] host_input=[%8p])\n",
        type, pid, long(tid), index, values);
    Frame f(pid, tid, name, target_error);
    if (!f.lock("gles20_shared_vertex_attribfi_handle: Could not retrieve context data for current <%d, %ld>.\n"))
        return;
    bool desync;
    // The recorded attribute is not used further here; its presence serves as the check of the
    // index. A call with an index that has no record does not reach the host and gets an invalid
    // value error.
    if (!attributeOf(f, index, &desync)) {
        if (!desync) {
            log(kError, "Could not find descriptor for target-side vertex attribute array [%d] . Host-side won't "
                        "execute the call\n",
                index);
            log(kError, "index[%d] may be greater than or equal to GL_MAX_VERTEX_ATTRIBS, GL_INVALID_VALUE is "
                        "generated.\n",
                index);
            f.fail(kInvalidValue);
        }
        return;
    }
    // The same memory is viewed as floats or as integers, and the type decides which view is read.
    // Types 0 to 3 take one to four floats, while the two integer forms read four 32-bit values.
    // For the unsigned form the cast keeps the bits, so -1 is passed as 4294967295.
    const float* v = static_cast<const float*>(values);
    const GLint* i = static_cast<const GLint*>(values);
    switch (type) {
    case 0: RECON_HOST(glVertexAttrib1f, index, v[0]); break;
    case 1: RECON_HOST(glVertexAttrib2f, index, v[0], v[1]); break;
    case 2: RECON_HOST(glVertexAttrib3f, index, v[0], v[1], v[2]); break;
    case 3: RECON_HOST(glVertexAttrib4f, index, v[0], v[1], v[2], v[3]); break;
    case VERTEX_ATTRIB_I4I: RECON_HOST(glVertexAttribI4i, index, i[0], i[1], i[2], i[3]); break;
    case VERTEX_ATTRIB_I4UI:
        RECON_HOST(glVertexAttribI4ui, index, GLuint(i[0]), GLuint(i[1]), GLuint(i[2]), GLuint(i[3]));
        break;
    default: log(kFatal, "gles20_shared_vertex_attribfi_handle: Unrecognized handler [%d]\n", type);
    }
    f.fail(hostError());
}

// The array forms of the same calls. The values are already in host memory and go to GL as a
// pointer, which reads as many components as the chosen function needs. A null pointer ends the
// call before the lock is taken, with no error set.
void gles20_shared_vertex_attribfiv_handle(int type, const char* name, int pid, uint64_t tid, uint32_t index,
                                           uint64_t target_values, const void* values, uint32_t target_error) {
    log(kTrace, "gles20_shared_vertex_attribfiv_handle(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] "
                "index=[%d] target_input=[%08lx])\n",
        type, pid, long(tid), index, (unsigned long)target_values);
    Frame f(pid, tid, name, target_error);
    if (!values)
        return;
    if (!f.lock("gles20_shared_vertex_attribfiv_handle: Could not retrieve context data for current <%d, %ld>.\n"))
        return;
    bool desync;
    if (!attributeOf(f, index, &desync)) {
        if (!desync) {
            log(kError, "Could not find vertex attribute array descriptor for index [%d]. Host-side won't execute "
                        "the call. Try to revert target-side call.\n",
                index);
            log(kError, "index[%d] may be greater than or equal to GL_MAX_VERTEX_ATTRIBS, GL_INVALID_VALUE is "
                        "generated.\n",
                index);
            f.fail(kInvalidValue);
        }
        return;
    }
    const float* v = static_cast<const float*>(values);
    switch (type) {
    case 0: RECON_HOST(glVertexAttrib1fv, index, v); break;
    case 1: RECON_HOST(glVertexAttrib2fv, index, v); break;
    case 2: RECON_HOST(glVertexAttrib3fv, index, v); break;
    case 3: RECON_HOST(glVertexAttrib4fv, index, v); break;
    case VERTEX_ATTRIB_I4IV: RECON_HOST(glVertexAttribI4iv, index, static_cast<const GLint*>(values)); break;
    case VERTEX_ATTRIB_I4UIV: RECON_HOST(glVertexAttribI4uiv, index, static_cast<const GLuint*>(values)); break;
    default: log(kFatal, "gles20_shared_vertex_attribfiv_handle: Unrecognized handler [%d]\n", type);
    }
    f.fail(hostError());
}

// Records where an attribute takes its data from and passes it to the host when a buffer is the
// source. The arguments are checked first, then the state of the bound vertex array, then the host
// is called, and the record and the buffers' attribute lists change last. A refusal at any earlier
// stage leaves the recorded attribute as it was.
void gles20_shared_vertex_attrib_pointer(int type, const char* name, int pid, uint64_t tid, uint32_t index,
                                         int32_t size, uint32_t gl_type, uint8_t normalized, int32_t stride,
                                         uint64_t pointer, uint32_t target_error) {
    log(kDebug, "gles20_shared_vertex_attrib_pointer(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] "
                "index=[%d] size=[%d] type=[%d] normalized=[%d] stride=[%d] target_ptr=[%16ld])\n",
        type, pid, long(tid), index, size, gl_type, normalized, stride, long(pointer));
    Frame f(pid, tid, name, target_error);
    if (!gl())
        return;
    // Every check runs; the last failing one's code stands.
    const bool anyType = gl_type >= 0x1400 && gl_type <= 0x1405;
    // These further types are accepted only for the plain pointer call. The integer variant takes
    // the six codes from 0x1400 to 0x1405 and nothing else, so 0x1406 is refused there as an
    // invalid enum.
    const bool floatType = gl_type == 0x1406 || gl_type == 0x140B || gl_type == 0x140C || gl_type == 0x8D61 ||
                           gl_type == 0x8D9F || gl_type == 0x8368;
    if (!anyType && !(type == VERTEX_ATTRIB_POINTER && floatType)) {
        log(kError, "type[%#x] is not an accepted value, GL_INVALID_ENUM is generated\n", gl_type);
        f.error = kInvalidEnum;
    }
    // The codes 0x140B and 0x8D61 are exchanged to suit the host context, one way or the other
    // depending on the setting. This follows the acceptance test, so both are valid as input, and
    // the code that is stored in the attribute and sent to the host is the exchanged one.
    if (settings()->reconciler_only_settings.forceHostContext2) {
        if (gl_type == 0x140B)
            gl_type = 0x8D61;
    } else if (gl_type == 0x8D61) {
        gl_type = 0x140B;
    }
    GLint maxAttribs = 0;
    RECON_HOST(glGetIntegerv, 0x8869, &maxAttribs);
    // The limit is the host's own. If the query gives nothing, maxAttribs stays 0 and each index
    // is refused.
    if (index >= uint32_t(maxAttribs)) {
        log(kError, "index [%d] is greater than or equal to GL_MAX_VERTEX_ATTRIBS, GL_INVALID_VALUE is generated\n",
            index);
        f.error = kInvalidValue;
    }
    if (size < 1 || size > 4) {
        log(kError, "size [%d] is not 1, 2, 3, or 4, GL_INVALID_VALUE is generated\n", size);
        f.error = kInvalidValue;
    }
    if (stride < 0) {
        log(kError, "stride [%d] is negative, GL_INVALID_VALUE is generated\n", stride);
        f.error = kInvalidValue;
    }
    if ((gl_type == 0x8D9F || gl_type == 0x8368) && size != 4) {
        log(kError, "size must be 4 if type is GL_INT_2_10_10_10_REV or GL_UNSIGNED_INT_2_10_10_10_REV");
        f.error = kInvalidOperation;
    }
    if (f.error)
        return;
    if (!f.lock("Could not retrieve context data for current <%d, %ld>.\n"))
        return;
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(f.data);
    if (!va) {
        // With deferred commands the lookup is the redundancy check's, which says so in its words.
        if (settings()->reconciler_settings.deferCommands)
            log(kFatal, "Could not find currently bound vertex array object descriptor id [%d].\n",
                f.data->bound_vertex_array);
        else
            log(kFatal, "Could not find currently bound vertex array object descriptor id [%d]. Host-side will NOT be "
                        "aware of the call\n",
                f.data->bound_vertex_array);
        return;
    }
    auto at = va->attributes.find(index);
    if (at == va->attributes.end()) {
        log(kError, "Vertex attribute array index [%d] not found. Reporting error code [%#x].\n", index, kInvalidValue);
        f.fail(kInvalidValue);
        return;
    }
    _reconciler_vertex_attribute_array_descriptor& a = at->second;
    uint32_t arrayBuffer = 0;
    // GL takes the source from the buffer bound to GL_ARRAY_BUFFER at the time of this call; a
    // later bind does not change it. That is why the name is stored in the attribute and not
    // looked up at draw time.
    reconciler_data_get_target_bind_buffer(boundVertexArray(f.data), 0x8892, &arrayBuffer);
    if (settings()->reconciler_settings.deferCommands && a.source == arrayBuffer && a.normalized == bool(normalized) &&
        a.size == size && a.stride == stride && a.pointer == pointer && a.type == gl_type)
        return;
    // Kept aside because a.source is overwritten below, and the old buffer still lists this index.
    const uint32_t previous = a.source;
    // Arrays other than 0 may not take data from client memory. A pointer that is not null with no
    // buffer bound would be a client address, so it is refused; a null pointer passes. Array 0
    // accepts both.
    if (f.data->bound_vertex_array != 0 && arrayBuffer == 0 && pointer != 0) {
        log(kError, "VAO can't bound to client array ptrs, GL_INVALID_OPERATION is generated");
        f.fail(kInvalidOperation);
        return;
    }
    // With a buffer bound the pointer is a byte offset into it and means the same on the host.
    // With none it is an address in the target's process, which the host cannot use, so it is only
    // recorded and the host is not called.
    if (arrayBuffer != 0) {
        const void* offset = reinterpret_cast<const void*>(uintptr_t(pointer));
        if (type == VERTEX_ATTRIB_IPOINTER)
            RECON_HOST(glVertexAttribIPointer, index, size, gl_type, stride, offset);
        else
            RECON_HOST(glVertexAttribPointer, index, size, gl_type, normalized, stride, offset);
        if (f.fail(hostError()) != 0) {
            log(kError, "Host-side glVertexAttrib*Pointer() call failed with error [%d]. \n", int(f.error));
            return;
        }
    }
    a.normalized = normalized != 0;
    a.size = size;
    a.stride = stride;
    a.pointer = pointer;
    a.source = arrayBuffer;
    a.type = gl_type;
    a.integer = type == VERTEX_ATTRIB_IPOINTER;
    a.separateBinding = false;
    // Attributes and buffers refer to each other, and both directions have to change together. If
    // index 2 moves from buffer 5 to buffer 9, it leaves the list of 5 here and enters the list of
    // 9 below. When the buffer is the same, it is removed and added back once. forgetBuffers
    // relies on these lists.
    if (previous) {
        if (_reconciler_buffer_object_descriptor* old = findBuffer(f.data, previous)) {
            auto it = std::find(old->attributes.begin(), old->attributes.end(), index);
            if (it != old->attributes.end())
                old->attributes.erase(it);
        }
    }
    if (arrayBuffer) {
        _reconciler_buffer_object_descriptor* b = findBuffer(f.data, arrayBuffer);
        if (!b) {
            log(kFatal, "Cannot find buffer object descriptor for currently bound array buffer object. BO id= [%d]!\n",
                arrayBuffer);
            // The source is set back to 0 so that the attribute does not name a buffer without a
            // record.
            a.source = 0;
        } else if (std::find(b->attributes.begin(), b->attributes.end(), index) == b->attributes.end()) {
            b->attributes.push_back(index);
        }
    }
}

namespace {

// Enables or disables one attribute on the host first and then in the record of the bound vertex
// array, so an index the host refuses changes nothing here.
void enableArray(const GlCall& c, bool enable) {
    const uint32_t index = c.u32(0);
    Frame f(c.pid, c.tid, enable ? "gles20_glEnableVertexAttribArray" : "gles20_glDisableVertexAttribArray", c.error);
    if (!f.lock(enable ? "Could not retrieve context data for current <%d, %ld> pid/tid pair. "
                         "glEnableVertexAttribArray() will not execute.\n"
                       : "Could not retrieve context data for current <%d, %ld> pid/tid pair. "
                         "glDisableVertexAttribArray() will not execute.\n"))
        return;
    if (enable)
        RECON_HOST(glEnableVertexAttribArray, index);
    else
        RECON_HOST(glDisableVertexAttribArray, index);
    if (f.fail(hostError()) != 0) {
        log(kError, "%s() failed on host side, host side context data won't be updated.",
            enable ? "glEnableVertexAttribArray" : "glDisableVertexAttribArray");
        return;
    }
    bool desync;
    _reconciler_vertex_attribute_array_descriptor* a = attributeOf(f, index, &desync);
    if (!a) {
        if (!desync)
            log(kFatal, "Could not find VAA descriptor! DESYNC AHEAD.");
        return;
    }
    // The counter moves only when the flag really changes, so enabling the same index twice counts
    // once. Adding uint32_t(-1) lowers it by one through unsigned wraparound: 3 plus 4294967295
    // gives 2.
    if (a->enabled != enable)
        f.data->enabled_vertex_attrib_arrays += enable ? 1 : uint32_t(-1);
    a->enabled = enable;
    // The host took it at once; the elements draw reads it from the deferred record.
    gles20_deferral_vaa_set_applied_status(f.data->deferred_vaa, index, enable);
}

void glEnableVertexAttribArray_(const GlCall& c) { enableArray(c, true); }
void glDisableVertexAttribArray_(const GlCall& c) { enableArray(c, false); }

// One attribute's value for a pname of the table; false for the host-asked names.
bool attributeField(const _reconciler_vertex_attribute_array_descriptor& a, uint32_t pname, uint32_t* out) {
    // These values come from the record because the host's answer can differ. The host knows the
    // source buffer by its own name, not by the target's, and it is not told about pointers into
    // client memory. Flags come out as 0 or 1. For other names *out is untouched and the caller
    // asks the host.
    switch (pname) {
    case 0x8622: *out = a.enabled; return true;
    case 0x8623: *out = uint32_t(a.size); return true;
    case 0x8624: *out = uint32_t(a.stride); return true;
    case 0x8625: *out = a.type; return true;
    case 0x886A: *out = a.normalized; return true;
    case 0x889F: *out = a.source; return true;
    case 0x88FD: *out = a.integer; return true;
    case 0x88FE: *out = a.divisor; return true;
    }
    return false;
}

} // namespace

// Answers the integer queries for an attribute. The component count for pname also validates it,
// since 0 means unknown. The value is taken from the record if attributeField has it and from the
// host otherwise. It is then either written to the target or compared with what the target
// obtained itself.
void gles20_shared_get_vertex_attrib_handle(int type, const char* name, int pid, uint64_t tid, uint32_t index,
                                            uint32_t pname, uint64_t params, const int32_t* target_values,
                                            uint32_t target_error) {
    log(kDebug, "gles20_shared_get_vertex_attrib_handle(target_process_id=[%d] target_thread_id=[%ld] index=[%d] "
                "pname=[%d] params=[%16ld])\n",
        pid, long(tid), int(index), int(pname), long(params));
    Frame f(pid, tid, name, target_error);
    if (!f.lock("gles20_shared_get_vertex_attrib_handle: Could not retrieve context data for current <%d, %ld>.\n"))
        return;
    const uint32_t n = reconciler_helpers_get_vertex_attrib_components_returned(pname);
    if (n == 0) {
        log(kError, "gles20_shared_get_vertex_attrib_handle: Invalid number of components returned [%d] for [%d] "
                    "pname.\n",
            n, pname);
        f.fail(kInvalidEnum);
        return;
    }
    if (index >= uint32_t(f.data->target_constants.max_vertex_attribs)) {
        log(kError, "gles20_shared_get_vertex_attrib_handle: Index [%d] should be less than [%d].\n", index,
            f.data->target_constants.max_vertex_attribs);
        f.fail(kInvalidValue);
        return;
    }
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(f.data);
    if (!va) {
        log(kFatal, "gles20_shared_get_vertex_attrib_handle: Could not find currently bound vertex array object "
                    "descriptor id [%d]. DESYNC AHEAD.\n",
            f.data->bound_vertex_array);
        return;
    }
    auto found = va->attributes.find(index);
    if (found == va->attributes.end()) {
        log(kFatal, "gles20_shared_get_vertex_attrib_handle: Could not find attribute [%d].\n", index);
        return;
    }
    _reconciler_vertex_attribute_array_descriptor* a = &found->second;
    // Four zeros, as n * 4 bytes are written or compared below and a recorded value fills just the
    // first of them.
    int32_t values[4] = {};
    uint32_t field = 0;
    if (attributeField(*a, pname, &field)) {
        values[0] = int32_t(field);
    } else {
        switch (type) {
        case GET_VERTEX_ATTRIB_IV: RECON_HOST(glGetVertexAttribiv, index, pname, values); break;
        case GET_VERTEX_ATTRIB_IIV: RECON_HOST(glGetVertexAttribIiv, index, pname, values); break;
        case GET_VERTEX_ATTRIB_IUIV:
            RECON_HOST(glGetVertexAttribIuiv, index, pname, reinterpret_cast<GLuint*>(values));
            break;
        default: log(kFatal, "gles20_shared_get_vertex_attrib_handle: UNREACHABABLE!"); return;
        }
        if (f.fail(hostError()) != 0)
            return;
    }
    if (!targetExecution()) {
        if (params)
            reconciler_shim_dispatch_write_to_shim_address_space(pid, tid, n * 4, values, params);
        return;
    }
    // When the target executes the calls, it already has its result, so nothing is written. A
    // difference is only logged, component by component, and no GL error is raised for it.
    for (uint32_t i = 0; target_values && i < n; ++i) {
        if (values[i] != target_values[i])
            log(kError, "gles20_shared_get_vertex_attrib_handle: returned params host=[%d] and target=[%d] don't "
                        "match.\n",
                values[i], target_values[i]);
    }
}

namespace {

void glGetVertexAttribfv_(const GlCall& c) {
    const uint32_t index = c.u32(0), pname = c.u32(1);
    Frame f(c.pid, c.tid, "gles20_glGetVertexAttribfv", c.error);
    // When the target executes the calls, its own answer and its own error code stand, and neither
    // the lock nor the host is needed.
    if (targetExecution()) {
        log(kDebug, "glGetVertexAttribfv() won't be executed on host side.");
        f.error = c.error;
        return;
    }
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glGetVertexAttribfv() will not "
                "execute.\n"))
        return;
    const uint32_t n = reconciler_helpers_get_vertex_attrib_components_returned(pname);
    if (n == 0) {
        log(kError, "Invalid number of components returned [%d] for [%d] pname.\n", n, pname);
        f.fail(kInvalidEnum);
        return;
    }
    bool desync;
    _reconciler_vertex_attribute_array_descriptor* a = attributeOf(f, index, &desync);
    if (!a) {
        if (!desync) {
            log(kError, "Index [%d] should be less than [%d].\n", index, f.data->target_constants.max_vertex_attribs);
            f.fail(kInvalidValue);
        }
        return;
    }
    float values[4] = {};
    uint32_t field = 0;
    if (pname == 0x88FD || pname == 0x88FE) {
        log(kFatal, "Unsupported pname specified [%d].\n", pname);
    } else if (attributeField(*a, pname, &field)) {
        // A recorded integer is converted by value, not by its bits: a stride of 16 is returned as
        // 16.0.
        values[0] = float(field);
    } else {
        RECON_HOST(glGetVertexAttribfv, index, pname, values);
        if (f.fail(hostError()) != 0)
            return;
    }
    if (c.u64(2))
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, n * 4, values, c.u64(2));
}

void glGetVertexAttribPointerv_(const GlCall& c) {
    // The width starts at 8 and is asked from the target's process, since the pointer to be
    // written has the size used there and not the host's.
    uint32_t width = 8;
    reconciler_shim_dispatch_get_target_pointer_size(c.pid, c.tid, &width);
    Frame f(c.pid, c.tid, "gles20_glGetVertexAttribPointerv", c.error);
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair.\n"))
        return;
    bool desync;
    _reconciler_vertex_attribute_array_descriptor* a = attributeOf(f, c.u32(0), &desync);
    if (!a) {
        if (!desync) {
            log(kError, "Could not find vertex array attribute descriptor for index [%d], the index may be greater "
                        "than or equal to GL_MAX_VERTEX_ATTRIBS, GL_INVALID_VALUE is generated.\n",
                c.u32(0));
            f.fail(kInvalidValue);
        }
        return;
    }
    if (c.u32(1) != 0x8645) {
        log(kError, "Invalid pname specified [%d].\n", c.u32(1));
        f.fail(kInvalidEnum);
        return;
    }
    // The pointer comes from the record, as the host never receives client addresses. For a 32-bit
    // target only the first four bytes are written, which on a little-endian host are the low
    // half; writing eight would overwrite the memory after the application's variable.
    if (c.u64(2))
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, width == 4 ? 4 : 8, &a->pointer, c.u64(2));
}

} // namespace

// Rows for the table of handlers (registration.cpp).
namespace recon::gles2 {
// Connects the names of the calls with the functions that take a GlCall. The strings are the same
// ones the handlers give to their Frame, so a renamed call has to be changed in both places.
void registerObjectHandlers() {
    setGlHandler("gles20_glBindBuffer", glBindBuffer_);
    setGlHandler("gles20_glBufferData", glBufferData_);
    setGlHandler("gles20_glBufferSubData", glBufferSubData_);
    setGlHandler("gles20_glGetBufferParameteriv", glGetBufferParameteriv_);
    setGlHandler("gles20_glIsBuffer", glIsBuffer_);
    setGlHandler("gles20_glEnableVertexAttribArray", glEnableVertexAttribArray_);
    setGlHandler("gles20_glDisableVertexAttribArray", glDisableVertexAttribArray_);
    setGlHandler("gles20_glGetVertexAttribfv", glGetVertexAttribfv_);
    setGlHandler("gles20_glGetVertexAttribPointerv", glGetVertexAttribPointerv_);
}
} // namespace recon::gles2
