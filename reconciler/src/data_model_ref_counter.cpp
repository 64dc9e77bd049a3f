// The data model's reference counting: the shared part of a share group, and the program and
// shader descriptors that stay while in use or attached after the target deleted them.
#include "reconciler/check.h"
#include "reconciler/context_data.h"
#include "reconciler/os.h"

using namespace recon;

namespace {
// The unit its checks name when they stop the program.
constexpr const char* kUnit = "reconciler_data_model_ref_counter";
} // namespace

// Adds one holder to the share group. The caller has to set data_shared first; without it, or
// without a context, only an error is logged.
void reconciler_data_model_ref_counter_retain_data_shared(_reconciler_context_data* context_data) {
    if (!context_data) {
        log(kError, "Cannot retain shared data for NULL context data.");
        return;
    }
    if (!context_data->data_shared) {
        log(kError, "Cannot retain NULL shared data.");
        return;
    }
    // The group must already have a holder. A count of zero belongs to a group being torn down,
    // which cannot be revived.
    RECON_CHECK(context_data->data_shared->ref_counter > 0, kUnit);
    ++context_data->data_shared->ref_counter;
}

// Drops this context's hold on the group and clears its pointer, so a second call on the same
// context logs an error instead of lowering the count twice.
void reconciler_data_model_ref_counter_release_data_shared(_reconciler_context_data* context_data) {
    if (!context_data) {
        log(kError, "Cannot release shared data for NULL context data.");
        return;
    }
    if (!context_data->data_shared) {
        log(kError, "Cannot release NULL shared data.");
        return;
    }
    RECON_CHECK(context_data->data_shared->ref_counter > 0, kUnit);
    _reconciler_context_data_shared* shared = context_data->data_shared;
    // With two contexts the count goes from 2 to 1 and the group stays; the next release takes it
    // to 0 and tears it down.
    if (--shared->ref_counter == 0) {
        reconciler_data_model_deinit_reconciler_data_shared(shared);
        // The lock's handle is stored in the group, so it is released after the maps are emptied
        // and before the structure is deleted.
        critical_section_release(shared->lock);
        delete shared;
    }
    // Cleared also when other contexts still hold the group, since this one no longer counts as a
    // holder.
    context_data->data_shared = nullptr;
}

// The iterator must point at an entry in the map, not at its end, because it is dereferenced
// without a further test.
void reconciler_data_model_ref_counter_retain_program_object(_reconciler_context_data* data,
                                                             _reconciler_program_map_iterator* po_iterator_ptr) {
    if (!data || !data->data_shared) {
        log(kError, "Cannot retain program object descriptor for NULL context data.\n");
        return;
    }
    if (!po_iterator_ptr) {
        log(kError, "Cannot retain NULL program object iterator.");
        return;
    }
    RECON_CHECK((*po_iterator_ptr)->second.ref_counter > 0, kUnit);
    ++(*po_iterator_ptr)->second.ref_counter;
}

// Erases the descriptor when its last reference goes. The caller's iterator is then invalid and
// must not be used again.
void reconciler_data_model_ref_counter_release_shader_object(_reconciler_context_data* data,
                                                             _reconciler_shader_map_iterator* so_iterator_ptr) {
    if (!data || !data->data_shared) {
        log(kError, "Cannot release shader object descriptor for NULL context data.\n");
        return;
    }
    if (!so_iterator_ptr) {
        log(kError, "Cannot release NULL shader object iterator.");
        return;
    }
    RECON_CHECK((*so_iterator_ptr)->second.ref_counter > 0, kUnit);
    if (--(*so_iterator_ptr)->second.ref_counter == 0) {
        log(kTrace, "Releasing shader object descriptor.");
        data->data_shared->shaders.erase(*so_iterator_ptr);
    }
}

// Works as the shader release does, but a program's last release also gives up one reference for
// each name in attachedShaders. Each attachment therefore has to be matched by a retain of its
// shader.
void reconciler_data_model_ref_counter_release_program_object(_reconciler_context_data* data,
                                                              _reconciler_program_map_iterator* po_iterator_ptr) {
    if (!data || !data->data_shared) {
        log(kError, "Cannot release program object descriptor for NULL context data.\n");
        return;
    }
    if (!po_iterator_ptr) {
        log(kError, "Cannot release NULL program object iterator.");
        return;
    }
    RECON_CHECK((*po_iterator_ptr)->second.ref_counter > 0, kUnit);
    if (--(*po_iterator_ptr)->second.ref_counter == 0) {
        log(kTrace, "Releasing program object descriptor.\n");
        // Its attached shaders go first, while the program is still in the map.
        for (uint32_t s : (*po_iterator_ptr)->second.attachedShaders) {
            // Looked up by name, because the descriptor stores only names and a shader may already
            // have left the map.
            auto shader = data->data_shared->shaders.find(s);
            if (shader != data->data_shared->shaders.end())
                reconciler_data_model_ref_counter_release_shader_object(data, &shader);
        }
        // Comes after the loop, which is still reading attachedShaders out of this very entry.
        data->data_shared->programs.erase(*po_iterator_ptr);
    }
}

// The counterpart of the shader release: the descriptor outlives one more release for each call
// made here.
void reconciler_data_model_ref_counter_retain_shader_object(_reconciler_context_data* data,
                                                            _reconciler_shader_map_iterator* so_iterator_ptr) {
    if (!data || !data->data_shared) {
        log(kError, "Cannot retain shader object descriptor for NULL context data.\n");
        return;
    }
    if (!so_iterator_ptr) {
        log(kError, "Cannot retain NULL shader object iterator.");
        return;
    }
    RECON_CHECK((*so_iterator_ptr)->second.ref_counter > 0, kUnit);
    ++(*so_iterator_ptr)->second.ref_counter;
}
