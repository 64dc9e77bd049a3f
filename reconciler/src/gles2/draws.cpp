// Draws, with client-side arrays and indices from target memory, and reading pixels back.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "frame.h"
#include "reconciler/deferral.h"
#include "reconciler/names.h"

using namespace recon;
using namespace recon::gles2;

namespace {

bool modeKnown(uint32_t mode) { return mode <= 6 || (mode >= 10 && mode <= 14); }

// The checks both draw routines make; the last failing one's code stands.
uint32_t validate(uint32_t mode, int32_t count, int32_t instances) {
    uint32_t error = 0;
    if (!modeKnown(mode)) {
        log(kError, "Mode [%d] can't be recognized.\n", mode);
        error = kInvalidEnum;
    }
    if (count < 0) {
        log(kError, "count [%d] can't be a negative value.\n", count);
        error = kInvalidValue;
    }
    if (instances < 0) {
        log(kError, "primcount [%d] can't be a negative value.\n", instances);
        error = kInvalidValue;
    }
    return error;
}

// Asked before the context data is locked: a draw into an incomplete framebuffer fails as such
// whether or not the context's record can be had.
bool framebufferComplete(Frame& f, const char* what) {
    if (!gl()) {
        log(kError, "%s: no host GLES library.", f.name);
        return false;
    }
    const GLenum status = RECON_HOST(glCheckFramebufferStatus, 0x8D40);
    if (f.fail(hostError()) != 0) {
        log(kError, "glCheckFramebufferStatus() failed on host side");
        return false;
    }
    if (status != 0x8CD5) {
        log(kError, "%s: Currently bound framebuffer is not framebuffer complete, host_status is 0x%04X.\n", what,
            unsigned(status));
        f.fail(kInvalidFramebufferOperation);
        return false;
    }
    return true;
}

// A client-side array's temporary block: offset + size bytes, the target's data at offset, so the
// host addresses vertex F where the target does. It lives until the draw has been made.
struct Upload {
    uint32_t location;
    const _reconciler_vertex_attribute_array_descriptor* attribute;
    uint64_t offset, size;
    std::unique_ptr<uint8_t[]> block;
};

// The draw's table of temporary blocks: a slot for each enabled attribute array of the context
// (of all its vertex arrays), taken in upload order (the blocks stay owned by their uploads).
struct BlockTable {
    std::unique_ptr<uint8_t*[]> slots;
    size_t size = 0, taken = 0;
};

// False, with the draw not to be made and no error, when the table cannot be had.
bool makeBlockTable(Frame& f, BlockTable& table) {
    const size_t n = f.data->enabled_vertex_attrib_arrays;
    table.slots.reset(new (std::nothrow) uint8_t*[n ? n : 1]());
    if (!table.slots) {
        log(kFatal, "Could not allocate %d bytes for host-side VAA pointer storage. The draw call will NOT be "
                    "executed.\n", int(n * 8));
        return false;
    }
    table.size = n;
    return true;
}

// The programs a draw runs, in the walk's order.
std::vector<const _reconciler_program_descriptor*> drawPrograms(_reconciler_context_data* d) {
    std::vector<const _reconciler_program_descriptor*> out;
    _program_object_type cursor = 0;
    std::map<uint32_t, bool> visited;
    _reconciler_program_map_iterator program;
    while (get_target_program_object(d, cursor, visited, &program))
        out.push_back(&program->second);
    return out;
}

// One attribute location of the draw: found, judged, read into its temporary block and
// specified on the host. False (with f.error set where the target must see one) when the draw
// must not run.
bool uploadClientArray(Frame& f, _reconciler_vertex_array_object_descriptor& va, bool elements, int64_t first,
                       uint64_t vertices, int32_t instances, bool indirect, const char* indirectText,
                       uint32_t location, uint32_t arrayBuffer, uint64_t& total, std::vector<Upload>& uploads,
                       BlockTable& table) {
    _reconciler_context_data* d = f.data;
    auto it = va.attributes.find(location);
    if (it == va.attributes.end()) {
        log(kFatal, "Could not find descriptor for target-side vertex attrib array of index= [%d]\n", location);
        return false;
    }
    const _reconciler_vertex_attribute_array_descriptor& a = it->second;
    const bool enabled =
        elements && d->deferred_vaa ? gles20_deferral_vaa_get_enabled_status(d->deferred_vaa, location) : a.enabled;
    if (a.source != 0 || !enabled || a.separateBinding)
        return true;
    // A location two stages share is read once.
    if (std::any_of(uploads.begin(), uploads.end(), [&](const Upload& u) { return u.location == location; }))
        return true;
    if (indirect) {
        log(kError, "%s", indirectText);
        f.fail(kInvalidOperation);
        return false;
    }
    const uint64_t size = reconciler_data_get_type_size(a.type, uint32_t(a.size));
    // A type without a size moves no bytes of its own (a block sized from the fallback could
    // be smaller than what the host reads); the host judges the type below.
    const uint64_t e = recon::typeSizeKnown(a.type) ? size : 0;
    const uint64_t s = uint64_t(a.stride);
    Upload u{location, &a, 0, 0, nullptr};
    if (a.divisor != 0) {
        // Instanced data is fetched by instance from the array's start; a draw that is not
        // instanced draws instance 0.
        const uint64_t steps = instances > 1 ? uint64_t(instances - 1) / a.divisor : 0;
        // A strided array of a draw without vertices is not read, instanced or not; a packed
        // one of an instanced draw is.
        if (!vertices && (s || instances < 1))
            u.size = 0;
        else
            u.size = s ? e + steps * s : steps * e + e;
    } else if (vertices) {
        u.offset = (s ? s : e) * uint64_t(first);
        u.size = s ? e + (vertices - 1) * s : e * vertices;
    }
    if (u.offset > kMaxTransfer || u.size > kMaxTransfer || total + u.offset + u.size + 16 > kMaxTransfer) {
        log(kError, "Client-side arrays of the draw pass the limit of %llu bytes, GL_OUT_OF_MEMORY is generated.",
            (unsigned long long)kMaxTransfer);
        f.fail(kOutOfMemory);
        return false;
    }
    total = (total + u.offset + u.size + 15) & ~uint64_t(15);
    uploads.push_back(std::move(u));
    Upload& up = uploads.back();
    const uint64_t bytes = up.offset + up.size;
    if (bytes) {
        up.block.reset(new (std::nothrow) uint8_t[size_t(bytes)]);
        if (!up.block) {
            log(kFatal, "Could not allocate %d bytes for host-side vaa data storage. The call will not be executed.\n",
                int(bytes));
            return false;
        }
        if (table.taken < table.size)
            table.slots[table.taken++] = up.block.get();
        memset(up.block.get() + up.offset, 0, size_t(up.size));
        if (up.size && a.pointer + up.offset)
            reconciler_shim_dispatch_read_from_shim_address_space(f.pid, f.tid, uint32_t(up.size), a.pointer + up.offset,
                                                                  up.block.get() + up.offset);
    }
    if (arrayBuffer) {
        RECON_HOST(glBindBuffer, 0x8892, 0);
        if (hostError() != 0) {
            log(kError, "Could not unbind array buffer. The call will not be executed.");
            return false;
        }
    }
    const void* pointer = up.block.get();
    if (a.integer)
        RECON_HOST(glVertexAttribIPointer, location, a.size, a.type, a.stride, pointer);
    else
        RECON_HOST(glVertexAttribPointer, location, a.size, a.type, a.normalized, a.stride, pointer);
    if (hostError() != 0) {
        // The array draws have always told it as FATAL, the element draws as ERROR.
        log(elements ? kError : kFatal,
            "Could not configure vertex attribute array for index [%d]. The call will not be executed.\n", location);
        return false;
    }
    if (arrayBuffer) {
        // The host's array buffer binding goes back to the context's own.
        const _reconciler_buffer_object_descriptor* bound = findBuffer(d, arrayBuffer);
        if (!bound) {
            log(kFatal, "Could not find currently bound array buffer descriptor id [%d]. The call will NOT be executed.\n",
                arrayBuffer);
            return false;
        }
        RECON_HOST(glBindBuffer, 0x8892, bound->host);
        if (hostError() != 0) {
            log(kError, "Could not bind array buffer back. The call will not be executed.");
            return false;
        }
    }
    return true;
}

// Copies the client-side arrays the draw's programs read into temporary blocks (kept in uploads
// until the draw is made) and points the host attributes at them. False (with f.error set where
// the target must see one) when the draw must not run.
bool uploadClientArrays(Frame& f, bool elements, int64_t first, uint64_t vertices, int32_t instances, bool indirect,
                        const char* indirectText, std::vector<Upload>& uploads, BlockTable& table) {
    _reconciler_context_data* d = f.data;
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(d);
    if (!va) {
        log(kFatal, "Could not find currently bound vertex array object descriptor id [%d]. DESYNC AHEAD.\n",
            d->bound_vertex_array);
        return false;
    }
    uint32_t arrayBuffer = 0;
    reconciler_data_get_target_bind_buffer(va, 0x8892, &arrayBuffer);
    uint64_t total = 0;
    // The attributes the draw's programs read (the current program's, or those of the bound
    // pipeline's stages), each taken to the host before the next is looked at.
    for (const _reconciler_program_descriptor* program : drawPrograms(d)) {
        for (uint32_t location : program->attributeLocations) {
            if (!uploadClientArray(f, *va, elements, first, vertices, instances, indirect, indirectText, location,
                                   arrayBuffer, total, uploads, table))
                return false;
        }
    }
    return true;
}

} // namespace

void gles20_shared_draw_array(int type, const char* name, int pid, uint64_t tid, uint32_t mode, int32_t first,
                              int32_t count, int32_t instances, uint64_t indirect, uint32_t target_error) {
    log(kDebug, "gles20_shared_draw_array(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] mode=[%d] "
                "first=[%d] count=[%d], primcount=[%d])\n",
        type, pid, long(tid), mode, first, count, instances);
    // Samplers read the bound textures: the deferred bindings reach the host first.
    gles20_deferral_sync_texture_state(pid, tid);
    Frame f(pid, tid, name, target_error);
    if (f.fail(validate(mode, count, instances)) != 0)
        return;
    if (first < 0) {
        log(kError, "first [%d] can't be a negative value.\n", first);
        f.fail(kInvalidValue);
        return;
    }
    if (!framebufferComplete(f, "glDrawArray*"))
        return;
    if (!f.lock("Could not retrieve context data for <%d, %ld> pid/tid pair.\n"))
        return;
    BlockTable table;
    if (!makeBlockTable(f, table))
        return;
    std::vector<Upload> uploads;
    if (!uploadClientArrays(f, false, first, uint64_t(count), type == DRAW_ARRAYS_INSTANCED ? instances : 0,
                            type == DRAW_ARRAYS_INDIRECT,
                            "glDrawArraysIndirect() requires that all data sourced for the command, including the "
                            "DrawArraysIndirectCommand structure, be in buffer objects. GL_INVALID_OPERATION is "
                            "generated.",
                            uploads, table))
        return;
    switch (type) {
    case DRAW_ARRAYS: RECON_HOST(glDrawArrays, mode, first, count); break;
    case DRAW_ARRAYS_INSTANCED: RECON_HOST(glDrawArraysInstanced, mode, first, count, instances); break;
    case DRAW_ARRAYS_INDIRECT:
        RECON_HOST(glDrawArraysIndirect, mode, reinterpret_cast<const void*>(uintptr_t(indirect)));
        break;
    default: log(kFatal, "Unrecognized handler [%d], host side call will not be executed.\n", type);
    }
    f.fail(hostError());
}

void gles20_shared_draw_element(int type, const char* name, int pid, uint64_t tid, uint32_t mode, uint32_t start,
                                uint32_t end, int32_t count, uint32_t index_type, uint64_t indices, int32_t instances,
                                int32_t base_vertex, uint64_t indirect, uint32_t target_error) {
    log(kDebug, "gles20_shared_draw_element(handler=[%d], target_process_id=[%d] target_thread_id=[%ld] mode=[%x] "
                "start=[%x] end=[%x] count=[%d] type=[%d] indices=[[0x%ld]] primcount=[%d])\n",
        type, pid, long(tid), mode, start, end, count, index_type, long(indices), instances);
    gles20_deferral_sync_texture_state(pid, tid);
    Frame f(pid, tid, name, target_error);
    uint32_t error = validate(mode, count, instances);
    if (index_type != 0x1401 && index_type != 0x1403 && index_type != 0x1405) {
        log(kError, "Type [%d] can't be recognized.\n", index_type);
        error = kInvalidEnum;
    }
    if (type == DRAW_RANGE_ELEMENTS && end < start) {
        log(kError, "End [%d] can't be smaller than Start [%d].\n", end, start);
        error = kInvalidValue;
    }
    if (f.fail(error) != 0)
        return;
    if (!framebufferComplete(f, "glDrawElement*"))
        return;
    if (!f.lock("Could not retrieve context data for <%d, %ld> pid/tid pair.\n"))
        return;
    BlockTable table;
    if (!makeBlockTable(f, table))
        return;
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(f.data);
    if (!va) {
        log(kFatal, "Could not find currently bound vertex array object descriptor id [%d]. DESYNC AHEAD.\n",
            f.data->bound_vertex_array);
        return;
    }
    const uint64_t width = index_type == 0x1401 ? 1 : index_type == 0x1403 ? 2 : 4;
    const uint64_t bytes = width * uint64_t(count);
    const uint8_t* index = nullptr;
    std::unique_ptr<uint8_t[]> copy;
    const uint32_t elementBuffer = va->elementBuffer;
    const bool scans = type == DRAW_ELEMENTS || type == DRAW_ELEMENTS_INSTANCED || type == DRAW_ELEMENTS_BASE_VERTEX ||
                       type == DRAW_ELEMENTS_INSTANCED_BASE_VERTEX;
    if (elementBuffer) {
        _reconciler_buffer_object_descriptor* b = findBuffer(f.data, elementBuffer);
        if (!b) {
            log(kFatal, "Could not find element array buffer descriptor id [%d]. The call will NOT be executed.\n",
                elementBuffer);
            return;
        }
        // Only a scan reads the copy: range draws take their bounds from the call.
        if (count > 0 && scans && (!b->cached || indices > b->cache.size() || bytes > b->cache.size() - indices)) {
            log(kError, "Indices [%llu, +%llu) lie beyond the %llu bytes known of element array buffer [%d], "
                        "GL_INVALID_OPERATION is generated.",
                (unsigned long long)indices, (unsigned long long)bytes,
                (unsigned long long)(b->cached ? b->cache.size() : 0), elementBuffer);
            f.fail(kInvalidOperation);
            return;
        }
        if (count > 0 && scans)
            index = b->cache.data() + indices;
    } else if (count > 0) {
        if (!indices) {
            log(kError, "Indices at 0 without an element array buffer, GL_INVALID_OPERATION is generated.");
            f.fail(kInvalidOperation);
            return;
        }
        if (bytes > kMaxTransfer) {
            log(kError, "%llu bytes of indices pass the limit, GL_OUT_OF_MEMORY is generated.",
                (unsigned long long)bytes);
            f.fail(kOutOfMemory);
            return;
        }
        copy.reset(new (std::nothrow) uint8_t[size_t(bytes)]);
        if (!copy) {
            log(kFatal, "Could not allocate %d bytes to store indices data. CANNOT revert.\n", int(bytes));
            return;
        }
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, uint32_t(bytes), indices, copy.get());
        index = copy.get();
    }
    uint64_t low = 0, high = 0;
    bool any = true;
    if (type == DRAW_RANGE_ELEMENTS) {
        low = start;
        high = end;
    } else if (type == DRAW_RANGE_ELEMENTS_BASE_VERTEX) {
        // The host fetches indices below start too: the copy runs from vertex 0 up to end.
        high = count > 0 ? end : 0;
    } else if (scans && count > 0 && index) {
        const uint64_t restartValue = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
        // The target's recorded GL_PRIMITIVE_RESTART_FIXED_INDEX: a restart index reads no vertex.
        const bool restarting = (f.data->fixed.caps >> capBit(0x8D69)) & 1;
        low = UINT64_MAX;
        any = false;
        for (int32_t i = 0; i < count; ++i) {
            uint64_t v = width == 1 ? index[i] : width == 2 ? uint64_t(index[2 * i] | index[2 * i + 1] << 8)
                                                            : uint64_t(uint32_t(index[4 * i]) |
                                                                       uint32_t(index[4 * i + 1]) << 8 |
                                                                       uint32_t(index[4 * i + 2]) << 16 |
                                                                       uint32_t(index[4 * i + 3]) << 24);
            if (restarting && v == restartValue)
                continue;
            any = true;
            low = std::min(low, v);
            high = std::max(high, v);
        }
        if (!any)
            low = 0;
    }
    const int64_t first = int64_t(low) + base_vertex;
    const uint64_t vertices = any ? high - low + 1 : 0;
    if (first < 0 && vertices) {
        log(kError, "Base vertex [%d] takes the first vertex below 0, GL_INVALID_VALUE is generated.", base_vertex);
        f.fail(kInvalidValue);
        return;
    }
    std::vector<Upload> uploads;
    if (!uploadClientArrays(f, true, first, vertices,
                            (type == DRAW_ELEMENTS_INSTANCED || type == DRAW_ELEMENTS_INSTANCED_BASE_VERTEX ||
                             type == DRAW_ELEMENTS_INDIRECT)
                                ? instances
                                : 0,
                            type == DRAW_ELEMENTS_INDIRECT,
                            "glDrawElementsIndirect() requires that all data sourced for the command, including the "
                            "DrawElementsIndirectCommand structure, be in buffer objects. GL_INVALID_OPERATION is "
                            "generated.",
                            uploads, table))
        return;
    const void* hostIndices = elementBuffer ? reinterpret_cast<const void*>(uintptr_t(indices))
                                            : static_cast<const void*>(copy.get());
    switch (type) {
    case DRAW_ELEMENTS: RECON_HOST(glDrawElements, mode, count, index_type, hostIndices); break;
    case DRAW_RANGE_ELEMENTS: RECON_HOST(glDrawRangeElements, mode, start, end, count, index_type, hostIndices); break;
    case DRAW_ELEMENTS_INSTANCED:
        RECON_HOST(glDrawElementsInstanced, mode, count, index_type, hostIndices, instances);
        break;
    case DRAW_ELEMENTS_INDIRECT:
        RECON_HOST(glDrawElementsIndirect, mode, index_type, reinterpret_cast<const void*>(uintptr_t(indirect)));
        break;
    case DRAW_ELEMENTS_BASE_VERTEX:
        RECON_HOST(glDrawElementsBaseVertex, mode, count, index_type, hostIndices, base_vertex);
        break;
    case DRAW_RANGE_ELEMENTS_BASE_VERTEX:
        RECON_HOST(glDrawRangeElementsBaseVertex, mode, start, end, count, index_type, hostIndices, base_vertex);
        break;
    case DRAW_ELEMENTS_INSTANCED_BASE_VERTEX:
        RECON_HOST(glDrawElementsInstancedBaseVertex, mode, count, index_type, hostIndices, instances, base_vertex);
        break;
    default: log(kFatal, "Unrecognized handler [%d], host side call will not be executed.\n", type);
    }
    f.fail(hostError());
}

void gles20_shared_read_pixels(int type, int pid, uint64_t tid, int32_t x, int32_t y, int32_t width, int32_t height,
                               uint32_t format, uint32_t gl_type, int32_t buf_size, uint64_t pixels,
                               uint32_t target_error) {
    log(kDebug, "gles20_shared_read_pixels(target_process_id=[%d] target_thread_id=[%ld] x=[%d] y=[%d] width=[%d] "
                "height=[%d] format=[0x%x] type=[0x%x] bufSize=[%d] data=[[0x%lx]])\n",
        pid, long(tid), x, y, width, height, format, gl_type, buf_size, (unsigned long)pixels);
    Frame f(pid, tid, "gles20_shared_read_pixels", target_error);
    if (!f.lock("glReadnPixels: Could not retrieve context data for current <%d, %ld>.\n"))
        return;
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(f.data);
    if (!va) {
        log(kFatal, "Could not find currently bound vertex array object descriptor id [%d].\n",
            f.data->bound_vertex_array);
        return;
    }
    uint32_t packBuffer = 0;
    reconciler_data_get_target_bind_buffer(va, 0x88EB, &packBuffer);
    const _reconciler_buffer_object_descriptor* pack = packBuffer ? findBuffer(f.data, packBuffer) : nullptr;
    if (width < 0 || height < 0) {
        log(kError, "glReadPixels: negative size %d x %d, GL_INVALID_VALUE is generated.", width, height);
        f.fail(kInvalidValue);
        return;
    }
    if (type != READ_PIXELS && type != READ_N_PIXELS) {
        log(kFatal, "Unrecognized handler [%d] requested\n", type);
        f.fail(hostError());
        return;
    }
    // The size the pack state gives the pixels; the robust read is refused on it before anything,
    // a pack buffer bound or not.
    const uint64_t pixel = reconciler_data_get_pixel_size(format, gl_type);
    // The host writes into a block sized from this: a fallback size is no size here.
    const bool sized = pixel != 0 && recon::pixelSizeKnown(format, gl_type);
    const _reconciler_context_data* d = f.data;
    uint64_t alignment = uint64_t(d->pack_alignment);
    if (alignment != 1 && alignment != 2 && alignment != 4 && alignment != 8)
        alignment = 4;
    const PixelStore& store = d->fixed.pack;
    const uint64_t rowLength = store.rowLength > 0 ? uint64_t(store.rowLength) : uint64_t(width);
    const uint64_t skipPixels = store.skipPixels > 0 ? uint64_t(store.skipPixels) : 0;
    const uint64_t skipRows = store.skipRows > 0 ? uint64_t(store.skipRows) : 0;
    const uint64_t stride = (pixel * (rowLength + skipPixels) + alignment - 1) / alignment * alignment;
    const uint64_t n = stride * (uint64_t(height) + skipRows);
    // Judged also on the one byte a pixel a format without a size is given.
    if (type == READ_N_PIXELS && int64_t(buf_size) < int64_t(n)) {
        log(kError, "bufSize (%dbytes) is smaller than the data (%dbytes), glReadnPixels will not be executed\n",
            buf_size, int(n));
        f.fail(kInvalidOperation);
        return;
    }
    if (pack) {
        const void* offset = reinterpret_cast<const void*>(uintptr_t(pixels));
        if (type == READ_PIXELS)
            RECON_HOST(glReadPixels, x, y, width, height, format, gl_type, const_cast<void*>(offset));
        else
            RECON_HOST(glReadnPixels, x, y, width, height, format, gl_type, buf_size, const_cast<void*>(offset));
        f.fail(hostError());
        return;
    }
    // No block is made for a read into nothing: the host judges it whatever its size.
    if (width == 0 || height == 0 || !pixels) {
        if (type == READ_PIXELS)
            RECON_HOST(glReadPixels, x, y, width, height, format, gl_type, nullptr);
        else
            RECON_HOST(glReadnPixels, x, y, width, height, format, gl_type, 0, nullptr);
        f.fail(hostError());
        return;
    }
    if (!sized) {
        log(kError, "glReadPixels: format [0x%x] and type [0x%x] have no size, GL_INVALID_ENUM is generated.", format,
            gl_type);
        f.fail(kInvalidEnum);
        return;
    }
    // The host lays rows out as GL does: skipped pixels start each row, they do not widen it; a
    // row length below the width needs more than n. One write into the target counts its bytes
    // in 32 bits, so a span past that cannot be delivered whole.
    const uint64_t row = pixel * uint64_t(width);
    PixelSpan layout;
    if (n > 0xFFFFFFFFull || pixelSpan(store, d->pack_alignment, format, gl_type, width, height, 1, false,
                                       0xFFFFFFFFull, &layout) != SpanResult::Ok) {
        log(kError, "glReadPixels: the rows pass 4 GiB, GL_OUT_OF_MEMORY is generated.");
        f.fail(kOutOfMemory);
        return;
    }
    const uint64_t glStride = layout.stride, from = layout.from, to = layout.to;
    // The block holds all GL stores; the robust read's host is held to the target's own bufSize,
    // and a bufSize above the span would only pad the block with bytes the host never writes.
    const uint64_t bytes = std::max(n, to);
    std::unique_ptr<uint8_t, decltype(&free)> block(static_cast<uint8_t*>(calloc(size_t(bytes), 1)), &free);
    if (!block) {
        log(kError, "glReadPixels: %llu bytes cannot be allocated, GL_OUT_OF_MEMORY is generated.",
            (unsigned long long)bytes);
        f.fail(kOutOfMemory);
        return;
    }
    if (type == READ_PIXELS)
        RECON_HOST(glReadPixels, x, y, width, height, format, gl_type, block.get());
    else
        RECON_HOST(glReadnPixels, x, y, width, height, format, gl_type, buf_size, block.get());
    if (f.fail(hostError()) != 0)
        return;
    // Only the bytes GL itself stores reach the target: the span from the first pixel to the last,
    // with the target's own bytes kept in the gaps between rows.
    if (glStride != row || from != 0) {
        std::unique_ptr<uint8_t, decltype(&free)> span(static_cast<uint8_t*>(calloc(size_t(to - from), 1)), &free);
        if (!span) {
            log(kError, "glReadPixels: %llu bytes cannot be allocated, GL_OUT_OF_MEMORY is generated.",
                (unsigned long long)(to - from));
            f.fail(kOutOfMemory);
            return;
        }
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, uint32_t(to - from), pixels + from,
                                                              span.get());
        for (int32_t r = 0; r < height; ++r) {
            const uint64_t at = (skipRows + uint64_t(r)) * glStride + skipPixels * pixel;
            memcpy(span.get() + (at - from), block.get() + at, size_t(row));
        }
        reconciler_shim_dispatch_write_to_shim_address_space_force(pid, tid, uint32_t(to - from), span.get(),
                                                                   pixels + from);
    } else {
        reconciler_shim_dispatch_write_to_shim_address_space_force(pid, tid, uint32_t(to), block.get(), pixels);
    }
}

namespace recon::gles2 {
void registerDrawHandlers() {
    setGlHandler("gles20_glDrawArrays", [](const GlCall& c) {
        log(kDebug, "gles20_glDrawArrays(target_process_id=[%d] target_thread_id=[%ld] mode=[%d] first=[%d] "
                    "count=[%d])\n",
            c.pid, long(c.tid), c.i32(0), c.i32(1), c.i32(2));
        gles20_shared_draw_array(DRAW_ARRAYS, "gles20_glDrawArrays", c.pid, c.tid, c.u32(0), c.i32(1), c.i32(2), 0, 0,
                                 c.error);
    });
    setGlHandler("gles20_glDrawElements", [](const GlCall& c) {
        log(kDebug, "gles20_glDrawElements(target_process_id=[%d] target_thread_id=[%ld] mode=[%d] count=[%d] "
                    "type=[%d] indices=[%16ld])\n",
            c.pid, long(c.tid), c.i32(0), c.i32(1), c.i32(2), long(c.u64(3)));
        gles20_shared_draw_element(DRAW_ELEMENTS, "gles20_glDrawElements", c.pid, c.tid, c.u32(0), 0, 0, c.i32(1),
                                   c.u32(2), c.u64(3), 0, 0, 0, c.error);
    });
    setGlHandler("gles20_glReadPixels", [](const GlCall& c) {
        log(kDebug, "gles20_glReadPixels(target_process_id=[%d] target_thread_id=[%ld] x=[%d] y=[%d] width=[%d] "
                    "height=[%d] format=[%d] type=[%d] target_pixels=[%16ld])\n",
            c.pid, long(c.tid), c.i32(0), c.i32(1), c.i32(2), c.i32(3), c.i32(4), c.i32(5), long(c.u64(6)));
        gles20_shared_read_pixels(READ_PIXELS, c.pid, c.tid, c.i32(0), c.i32(1), c.i32(2), c.i32(3), c.u32(4),
                                  c.u32(5), 0, c.u64(6), c.error);
    });
}
} // namespace recon::gles2
