// EGL images: the registry of each process's images and their siblings, the service textures of
// images made from buffers in target memory, the image handlers, and textures and renderbuffers
// given an image's contents.
#include "reconciler/egl_images.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <mutex>
#include <tuple>

#include "gles2/frame.h"
#include "reconciler/deferral.h"
#include "reconciler/egl_handlers.h"
#include "reconciler/egl_objects.h"
#include "reconciler/extensions.h"
#include "reconciler/helpers.h"
#include "reconciler/object_manager.h"
#include "reconciler/pixel_transfer.h"
#include "reconciler/pixels.h"
#include "reconciler/process_data.h"
#include "winsys_olzc.h"

using namespace recon;
using recon::gles2::gl;

namespace drm_fourcc_utils {
// dmaBufDescription stores the result as a buffer's alloc_format. The layout bits in that value
// later decide whether the buffer is decoded as an Olzc frame or taken as plain rows, so the
// choice made here reaches the size, stride and read steps alike.
uint64_t fourcc_mod_to_native_intfmt(uint64_t modifier);
}

namespace {

// The trailing underscores keep these constants apart from GL header macros of the same names,
// which the preprocessor would otherwise substitute into the declarations.
constexpr uint32_t GL_TEXTURE_ = 0x1702, GL_RENDERBUFFER_ = 0x8D41;
constexpr uint32_t GL_TEXTURE_2D_ = 0x0DE1, GL_TEXTURE_EXTERNAL_OES_ = 0x8D65;
constexpr uint32_t GL_RGBA_ = 0x1908, GL_RGB_ = 0x1907, GL_BGRA_EXT_ = 0x80E1, GL_UNSIGNED_BYTE_ = 0x1401;

// The library's image handle counters and service textures; the images themselves are in
// each process's record, under the process-data lock.
struct Registry {
    // Incremented before use under the process-data lock, so the first handle given out is 1 and 0
    // stays free to mean no image. One counter serves all processes, so two processes don't get
    // the same generated handle.
    uint64_t target_egl_image_counter = 0;
    uint64_t postponed_egl_image_counter = 1; // the generation of the next postponed image
    // Kind to host texture names, under `process_thread_id_pair_to_thread_data_map_cs`.
    std::map<uint32_t, std::vector<uint32_t>> service;
};
// The object is made on first use and deliberately outlives static destruction: a handler still
// running while the program exits can go on using it. Initialisation of the local static is
// thread-safe, but the contents are not, so each field needs the lock named beside it.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// The service-texture lists' lock, held for a scope: the thread-data lock, taken after the
// process-data lock where both are held.
struct ServiceLock {
    ServiceLock() { critical_section_enter(recon::process_thread_id_pair_to_thread_data_map_cs()); }
    ~ServiceLock() { critical_section_leave(recon::process_thread_id_pair_to_thread_data_map_cs()); }
    // A copy would leave the critical section a second time when it is destroyed, so the guard
    // cannot be copied or assigned.
    ServiceLock(const ServiceLock&) = delete;
    ServiceLock& operator=(const ServiceLock&) = delete;
};

// A record by the target's handle, or a postponed one by its key. A process the object manager
// knows may simply have made no image yet: its miss is the image's.
_reconciler_object_manager_egl_image_data* findLive(int pid, uint64_t handle, bool quiet = false) {
    // The caller must hold the process-data lock, and must keep holding it while it uses the
    // returned pointer: the pointer goes straight into the process's map and dies when the record
    // is erased or moved to the postponed images.
    auto p = recon::pid_to_process_data_map().find(pid);
    if (p == recon::pid_to_process_data_map().end()) {
        // With quiet unset, an unknown process and an unknown image give different messages. A
        // process that has a GLES record but no entry in this map falls through to the image
        // message at the end.
        if (!quiet && !reconciler_object_manager_has_gles_record(pid)) {
            log(kError, "Cannot find process data for Process ID %d\n", pid);
            return nullptr;
        }
    } else {
        auto it = p->second.images.find(handle);
        if (it != p->second.images.end())
            return &it->second;
        // Live images are tried first. A postponed image answers to its own key, the old handle
        // with a generation in the upper 16 bits, so handle 5 postponed under generation 1 is
        // found as 0x0001000000000005 and not as 5.
        it = p->second.postponed_images.find(handle);
        if (it != p->second.postponed_images.end())
            return &it->second;
    }
    if (!quiet)
        log(kError, "Cannot find eglImageKHR descriptor for target eglImageKHR [%#lx]\n", (unsigned long)handle);
    return nullptr;
}

// A process the object manager does not know (one it knows may simply have made no image yet),
// told as such.
bool unknownProcess(int pid) {
    if (reconciler_object_manager_has_gles_record(pid))
        return false;
    log(kError, "Cannot find process data for Process ID %d\n", pid);
    return true;
}

// Tests make a registry call fail by its number.
bool failHook(int hook) {
    // A negative number means the caller has no hook. The test comes first, so such a call does
    // not touch the queue of prepared failures.
    return hook >= 0 && reconciler_test_support_dequeue_internal_call_fail_result(_reconciler_internal_call(hook));
}

// The shared body of most getters and setters: it traces, lets a test force a failure, takes the
// lock, finds the record and runs f on it. The reference is good only inside f, as the lock is
// dropped on return. True means that f ran and says nothing of what f did, so a caller wanting
// more must capture a variable, as the sibling setter does with its added flag. A null name leaves
// out the trace line.
template <typename F>
bool withLive(int pid, uint64_t handle, const char* name, int hook, F f) {
    if (name)
        log(kTrace, "%s", name);
    if (failHook(hook))
        return false;
    recon::ProcessDataLock g;
    _reconciler_object_manager_egl_image_data* d = findLive(pid, handle);
    if (!d)
        return false;
    f(*d);
    return true;
}

// The message is a format string and must take exactly one unsigned value, the type. Both callers
// use this for its log line and go on whatever it returns.
bool siblingType(uint32_t type, const char* message) {
    if (type == GL_TEXTURE_ || type == GL_RENDERBUFFER_)
        return true;
    log(kError, message, type);
    return false;
}

// A postponed record by its key, under the registry lock; null when the process or the
// record went away meanwhile.
_reconciler_object_manager_egl_image_data* findPostponed(int pid, uint64_t key) {
    // Unlike findLive this logs nothing, because a miss is an expected answer here: the clean-up
    // calls it after a destruction to learn whether the record is gone. The pointer is good only
    // while the lock is held.
    auto p = recon::pid_to_process_data_map().find(pid);
    if (p == recon::pid_to_process_data_map().end())
        return nullptr;
    auto it = p->second.postponed_images.find(key);
    return it == p->second.postponed_images.end() ? nullptr : &it->second;
}

// A record by its key, postponed or live; null when the process or the record went away.
_reconciler_object_manager_egl_image_data* findAny(int pid, uint64_t key) {
    // Postponed records come first, the reverse of findLive, since host destruction is started
    // from the clean-up with a postponed key. Deletion of the record looks in the same order, so
    // both steps work on the same image.
    if (_reconciler_object_manager_egl_image_data* d = findPostponed(pid, key))
        return d;
    auto p = recon::pid_to_process_data_map().find(pid);
    if (p == recon::pid_to_process_data_map().end())
        return nullptr;
    auto it = p->second.images.find(key);
    return it == p->second.images.end() ? nullptr : &it->second;
}

// The pixel cache of window-system buffers, off unless cacheNativeBuffer is set: one copy per
// width, height and bits per pixel, shared by every buffer of that size and by every process,
// reused nine times of ten. Entries stay until the library ends.
struct eglimage_data {
    // Rows lie winsysRowStride apart, so a usable copy holds exactly that stride times the height;
    // bufferPixels compares the sizes before it hands a copy out.
    std::vector<uint8_t> pixels;
    // Counts the lookups that found this copy, under the cache lock. A new copy starts at 0,
    // lookups 1 to 9 may reuse it, and the tenth makes the count divisible by ten, so the buffer
    // is read again and a new copy takes its place.
    uint32_t uses = 0;
};
// A cached copy's size: ordered by width, then height, then bits per pixel.
struct eglimage_info {
    uint32_t width, height, bpp;
    bool operator<(const eglimage_info& o) const {
        return std::tie(width, height, bpp) < std::tie(o.width, o.height, o.bpp);
    }
};
struct PixelCache {
    std::mutex lock;
    // Shared pointers let an upload keep its pixels after the lock is released: another thread may
    // replace the entry or clear the map meanwhile, and the bytes live until the last holder lets
    // go.
    std::map<eglimage_info, std::shared_ptr<eglimage_data>> native_buffer_data_map;
};
PixelCache& pixelCache() {
    static PixelCache* c = new PixelCache;
    return *c;
}

// Rounds up to whole bytes: 32 bits give 4, 24 give 3, 15 give 2. Zero bits give 0, which
// soundDescription refuses.
uint32_t bytesPerPixel(const winsys_buffer_object_descriptor& b) { return (uint32_t(b.bpp) + 7) / 8; }

// The bytes a description names: the encoded frame for the Olzc layout, else stride x height.
uint64_t describedSize(const winsys_buffer_object_descriptor& b) {
    // The size helper takes the descriptor as raw bytes. The answer follows from the descriptor's
    // current fields, so it can differ before and after a map call has refreshed them.
    return recon::winsysBufferSize(reinterpret_cast<const uint8_t*>(&b));
}

// A description's pixels must fit their rows: stride at least a row, 1 to 4 bytes a pixel, the
// block under the transfer limit.
bool soundDescription(const winsys_buffer_object_descriptor& b, uint64_t size) {
    // The products are made in 64 bits. In 32 bits, a width of 0x40000000 at 4 bytes a pixel would
    // wrap to a row of 0, and any stride would then seem long enough.
    const uint64_t bpp = bytesPerPixel(b), row = uint64_t(b.width) * bpp;
    if (b.width == 0 || b.height == 0 || bpp == 0 || bpp > 4) {
        log(kError, "Window-system buffer without pixels: %u x %u, %u bits per pixel.", b.width, b.height, b.bpp);
        return false;
    }
    // An encoded frame has no rows at a stride, and its decoded rows are packed tightly, so the
    // stride is compared with the row for plain buffers only.
    if (!(b.alloc_format & recon::kOlzcLayoutBits) && uint64_t(b.stride) < row) {
        log(kError, "Window-system buffer stride [%u] is below its row of %u pixels (%lu bytes); refused.", b.stride,
            b.width, (unsigned long)row);
        return false;
    }
    // Two sizes are held to the limit: the bytes read from the target, and the pixels themselves.
    // They differ for an encoded frame, where a small block can describe a large picture, and for
    // plain rows with padding.
    if (size > gles2::kMaxTransfer || row * b.height > gles2::kMaxTransfer) {
        log(kError, "Window-system buffer of %lu bytes passes the transfer limit; refused.", (unsigned long)size);
        return false;
    }
    return true;
}

// Alignment 1 whatever the format: rows lie exactly `stride` apart in the block, and a larger
// alignment would step past the end of rows that are not a multiple of it.
constexpr int32_t kRowAlignment = 1;

} // namespace

namespace recon {

// Maps the target's buffer, copies its bytes across, decodes them when the layout is Olzc, makes
// the alpha opaque when asked, and unmaps. The descriptor is both input and output: the map call
// is given it to fill in, so a caller that wants its own values kept must pass a copy, as
// bufferPixels does. On success out holds rows winsysRowStride apart; after a failed read it is
// empty.
bool readWinsysBuffer(int pid, uint64_t tid, uint64_t handle, winsys_buffer_object_descriptor* b,
                      std::vector<uint8_t>& out) {
    log(kDebug, "reconciler_helpers_read_winsys_buffer_pixels()");
    if (b->stride == 0)
        log(kFatal, "winsys_buffer stride (in Bpp) reported as 0. This may point to a HAL integration issue. Make "
                    "sure the stride is correctly filled out from the HAL.");
    // Taken before the map call, from the description the caller trusts for its later upload. This
    // is the number of bytes that will be read, whatever the map answer says.
    const uint64_t expected = describedSize(*b);
    if (expected == 0) {
        log(kFatal, "Invalide target buffer size requested [%u]. Please check native window buffer parameters: "
                    "format=[%#x] type=[%#x] width=[%u] height=[%u] bpp=[%u] remove_alpha=%d\n",
            0u, b->format, b->type, b->width, b->height, b->bpp, b->remove_alpha);
        return false;
    }
    reconciler_shim_dispatch_winsys_map_buffer_object(pid, tid, handle, b);
    // The descriptor may have changed in the map call, so its size is worked out again. The
    // mapping must cover at least the expected bytes, and just those are read: with 4096 expected
    // and 8192 mapped, 4096 are copied. A smaller mapping is refused, as reading it would run past
    // its end. The unmap call is told this size, not the expected one.
    const uint64_t mappedSize = describedSize(*b);
    bool ok = false;
    if (b->target_data_address && mappedSize >= expected && soundDescription(*b, expected)) {
        // Allocated after soundDescription has passed, so a description with an enormous size is
        // turned down before any memory is asked for.
        std::vector<uint8_t> block(static_cast<size_t>(expected));
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, uint32_t(expected), b->target_data_address,
                                                              block.data());
        ok = true;
        if (b->alloc_format & kOlzcLayoutBits) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(b);
            const WinsysOlzcLayout l = winsysOlzcLayout(bytes);
            log(kInfo, "read_winsys_buffer: alloc format %lx\n", (unsigned long)b->alloc_format);
            log(kInfo, "olzc_options: block_split %d tiled %d wide_block %d, sparse %d, yuv_transforms %d\n",
                int(l.split), int(l.tiled), int(l.wide), int(l.sparse), int(l.yuv));
            bool damaged = false;
            // The decoder writes the finished picture to out and leaves block as its input. Damage
            // alone is not a failure: the picture is still used and a warning is logged. Only a
            // refusal by the decoder makes the read fail.
            ok = winsysOlzcDecode(bytes, block.data(), block.size(), &out, &damaged);
            if (ok && damaged)
                log(kWarn, "Olzc buffer %u x %u [%ld] is damaged: its unreadable blocks show as zero.", b->width,
                    b->height, long(handle));
            if (!ok)
                log(kError, "Olzc buffer %u x %u at %u bits per pixel cannot be decoded; refused.", b->width,
                    b->height, b->bpp);
        } else {
            // A plain buffer needs no conversion, so the block is moved out rather than copied,
            // with any padding at the row ends still in it.
            out = std::move(block);
        }
        if (ok && settings()->reconciler_settings.callOnTargetAPI != 2 && b->remove_alpha && b->bpp == 32) {
            log(kDebug, "Zeroing out fourth channel in buffer - this assumes the format is in RGBA or BGRA. If it is "
                        "not - expect the colors to be wrong.");
            // Sets every fourth byte to 0xFF, which is full opacity: in a block of two pixels,
            // bytes 3 and 7 change. The 32-bit condition above matters, as with 3 bytes a pixel
            // the same steps would overwrite colour.
            for (size_t i = 3; i < out.size(); i += 4)
                out[i] = 0xFF;
        }
    } else {
        log(kFatal, "Invalid native window buffer parameters target data ptr=[%ld], target data size [%u], expected "
                    "size [%u]\n",
            long(b->target_data_address), uint32_t(mappedSize), uint32_t(expected));
    }
    // Depends on the mapping and not on success, so a buffer that was mapped and then refused by
    // the checks or the decoder is still released on the target. A failed unmap is logged and
    // leaves the result as it was.
    if (b->mapped) {
        uint32_t unmapped = 0;
        reconciler_shim_dispatch_winsys_unmap_buffer_object(pid, tid, b->target_data_address, uint32_t(mappedSize),
                                                            &unmapped);
        if (!unmapped)
            log(kError, "Target side has failed to unmap buffer [%ld].\n", long(handle));
    }
    // A decoder that gave up may have left part of a picture in out; emptying it keeps a caller
    // from showing that.
    if (!ok)
        out.clear();
    return ok;
}

// The row stride of what readWinsysBuffer gave: decoded Olzc frames are tightly packed.
uint32_t winsysRowStride(const winsys_buffer_object_descriptor& b) {
    // Example: a buffer 100 pixels wide at 32 bits gives 400 for an Olzc frame, whatever stride it
    // reports, while a plain buffer of stride 512 gives 512. The upload and the cache's size check
    // both use this, so they agree with what the read produced.
    return (b.alloc_format & kOlzcLayoutBits) ? b.width * bytesPerPixel(b) : b.stride;
}

} // namespace recon

// The C-style entry to readWinsysBuffer. The caller owns the returned block and must release it
// with free. It gets null for a null descriptor, a failed read or a failed allocation. The length
// is not returned: it has to come from the descriptor, which the read may have updated.
uint8_t* reconciler_helpers_read_winsys_buffer_pixels(int pid, uint64_t tid, uint64_t handle,
                                                      winsys_buffer_object_descriptor* b) {
    std::vector<uint8_t> pixels;
    if (!b || !recon::readWinsysBuffer(pid, tid, handle, b, pixels))
        return nullptr;
    auto* block = static_cast<uint8_t*>(malloc(pixels.size()));
    if (!block) {
        log(kFatal, "Failed to allocate [%d] bytes\n", int(pixels.size()));
        return nullptr;
    }
    memcpy(block, pixels.data(), pixels.size());
    return block;
}

// Replaces the pixels of level 0 in a texture whose storage already exists, since glTexSubImage2D
// cannot create it; makeServiceTexture defines that storage. It works in whatever context is
// current, saves the binding and unpack state it changes, and restores them after the upload
// whether or not that worked. The result speaks of the upload alone: trouble while restoring is
// only logged.
bool reconciler_helpers_update_texture_pixel_data(_reconciler_context_data* context, uint32_t texture, int32_t width,
                                                  int32_t height, uint32_t format, uint32_t type, int32_t stride,
                                                  int32_t bits_per_pixel, const void* pixels) {
    log(kDebug, "reconciler_helpers_update_texture_pixel_data()");
    auto* g = gles2::gl();
    if (!g || width <= 0 || height <= 0 || bits_per_pixel <= 0)
        return false;
    const int64_t bpp = (bits_per_pixel + 7) / 8;
    // Compared in 64 bits, so that bytes per pixel times a large width cannot wrap and let a short
    // stride through. Both paths below step through the source by this stride and rely on it
    // covering a row.
    if (int64_t(stride) < bpp * width) {
        log(kError, "Window-system buffer stride [%d] is below its row of %d pixels; refused.", stride, width);
        return false;
    }
    GLint previous = 0;
    RECON_HOST(glGetIntegerv, 0x8069, &previous); // GL_TEXTURE_BINDING_2D
    if (uint32_t e = gles2::hostError()) {
        log(kError, "An error occured [%d] querying currently bound texture.\n", int(e));
        return false;
    }
    RECON_HOST(glBindTexture, GL_TEXTURE_2D_, texture);
    if (uint32_t e = gles2::hostError()) {
        if (e == 0x0502)
            log(kError, "Received GL_INVALID_OPERATION while updating texture with glTexSubImage2D - did you forget "
                        "to specify the texture with glTexImage2D or similar?");
        else
            log(kError, "An error occured [%d] while binding host-side texture object.\n", int(e));
        return false;
    }
    // Put back afterwards as found: the context may be the service context, not the target's.
    GLint alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0, unpackBuffer = 0;
    RECON_HOST(glGetIntegerv, 0x0CF5, &alignment);
    // A caller without context data passes null, and the major version is then 0;
    // reconciler_helpers_is_gles3_context is left to judge from the host functions.
    const int32_t major = context ? context->versions[2] : 0; // the host side takes the calls
    // GL counts the row length in pixels, so the stride must be a whole number of them. Stride 512
    // at 4 bytes is 128 pixels and works; stride 512 at 3 bytes is not whole, so that buffer takes
    // the packing path even on GLES 3.
    const bool es3 = reconciler_helpers_is_gles3_context(g, major) && stride % bpp == 0;
    // Tested by version and not by es3: the target's skip values and unpack buffer would spoil the
    // upload on the packing path too, so they are set aside in both cases. A GLES 2 context has no
    // such state, and asking for it would raise errors.
    if (reconciler_helpers_is_gles3_context(g, major)) {
        RECON_HOST(glGetIntegerv, 0x0CF2, &rowLength);
        RECON_HOST(glGetIntegerv, 0x0CF3, &skipRows);
        RECON_HOST(glGetIntegerv, 0x0CF4, &skipPixels);
        RECON_HOST(glGetIntegerv, 0x88EF, &unpackBuffer); // GL_PIXEL_UNPACK_BUFFER_BINDING
        RECON_HOST(glBindBuffer, GL_PIXEL_UNPACK_BUFFER, 0); // the pointer is client memory, not a buffer offset
        RECON_HOST(glPixelStorei, 0x0CF3, 0);
        RECON_HOST(glPixelStorei, 0x0CF4, 0);
        RECON_HOST(glPixelStorei, 0x0CF2, 0);
    }
    // The value is dropped on purpose. It clears errors left by the queries and resets above, so
    // the check before the upload reports the alignment and row length settings alone.
    gles2::hostError();
    RECON_HOST(glPixelStorei, 0x0CF5, kRowAlignment);
    std::vector<uint8_t> packed;
    const uint8_t* source = static_cast<const uint8_t*>(pixels);
    if (es3) {
        log(kDebug, "Using GLES3 style GL_UNPACK* parameters to unpack mmapped buffer into host texture\n");
        // Rows in the source may be longer than the picture. With width 100 and stride 512 at 4
        // bytes, GL reads 100 pixels and then steps 128 pixels to the next row, with no copy made
        // here.
        RECON_HOST(glPixelStorei, 0x0CF2, int32_t(stride / bpp));
    } else if (int64_t(stride) != bpp * width && source) {
        log(kDebug, "Texture is a subsquare of mmapped data, and without GLES3 we must re-write it into new buffer\n");
        const size_t row = size_t(bpp * width);
        // Builds a copy without padding. For width 3 at 4 bytes and stride 16, a row is 12 bytes:
        // source offsets 0, 16 and 32 go to 0, 12 and 24. The vector is declared outside this
        // branch because the upload below still reads from it. When the stride already equals the
        // row, neither branch runs and the caller's pixels are used directly.
        packed.resize(row * size_t(height));
        for (int32_t y = 0; y < height; ++y)
            memcpy(packed.data() + size_t(y) * row, source + size_t(y) * size_t(stride), row);
        source = packed.data();
    }
    bool result = false;
    if (uint32_t e = gles2::hostError()) {
        log(kError, "An error occured [%d] while specifying host-side storage mode.\n", int(e));
    } else {
        RECON_HOST(glTexSubImage2D, GL_TEXTURE_2D_, 0, 0, 0, width, height, format, type, source);
        if (uint32_t e = gles2::hostError())
            log(kError, "An error occured [%d] while specifying host-side texture image.\n", int(e));
        else
            result = true;
    }
    // Reached after a failed upload as well, so the next upload in this context does not inherit
    // alignment 1 or a foreign row length.
    RECON_HOST(glPixelStorei, 0x0CF5, alignment);
    if (reconciler_helpers_is_gles3_context(g, major)) {
        RECON_HOST(glPixelStorei, 0x0CF2, rowLength);
        RECON_HOST(glPixelStorei, 0x0CF3, skipRows);
        RECON_HOST(glPixelStorei, 0x0CF4, skipPixels);
        RECON_HOST(glBindBuffer, GL_PIXEL_UNPACK_BUFFER, uint32_t(unpackBuffer));
    }
    if (uint32_t e = gles2::hostError())
        log(kError, "An error occured [%d] while reverting host-side setting for pixel storage mode.\n", int(e));
    RECON_HOST(glBindTexture, GL_TEXTURE_2D_, uint32_t(previous));
    if (uint32_t e = gles2::hostError())
        log(kError, "An error occured [%d] while reverting host-side binding operation. Desync ahead.\n", int(e));
    return result;
}

namespace {

// The format and type a buffer's service texture is defined with: RGBA bytes when the colours
// need a swizzle to show.
void uploadFormat(const winsys_buffer_object_descriptor& b, uint32_t* format, uint32_t* type, int32_t swizzle[4],
                  bool* swizzled) {
    *swizzled = reconciler_helpers_get_color_swizzle(b, swizzle);
    *format = *swizzled ? GL_RGBA_ : b.format;
    *type = *swizzled ? GL_UNSIGNED_BYTE_ : b.type;
}

// Whether the display shows the target an extension: its own list, made at its initialisation.
bool displayHas(int pid, uint64_t targetDisplay, const char* name) {
    // An extension is asked for by its position in kEglExtensions, so the name is first turned
    // into an index. A name that is not in the table gives false without a query. The contents are
    // compared, as equal strings may have different addresses.
    const auto known = std::find_if(std::begin(kEglExtensions), std::end(kEglExtensions),
                                    [&](const char* e) { return strcmp(e, name) == 0; });
    return known != std::end(kEglExtensions) &&
           reconciler_data_is_egl_extension_supported(pid, targetDisplay, int(known - std::begin(kEglExtensions)));
}

// eglGetError also resets the thread's error to EGL_SUCCESS, so the value must be kept from a
// single call: a second call after the same operation would hide the failure. Each call is counted
// for the tests.
EGLint eglError() {
    EGLint e = reconciler_imports_get_egl_ptrs()->eglGetError();
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglGetError);
    return e;
}

} // namespace

// Removes the record and nothing else: the host image and service texture must already have been
// dealt with, as reconciler_object_manager_destroy_eglimage_common does before it calls this. Once
// the record is gone, no function here can find the host image again.
bool reconciler_object_manager_delete_target_egl_image(int pid, uint64_t handle) {
    log(kTrace, "%s", "reconciler_object_manager_delete_target_egl_image");
    if (failHook(8))
        return false;
    recon::ProcessDataLock g;
    auto p = recon::pid_to_process_data_map().find(pid);
    if (p == recon::pid_to_process_data_map().end())
        return false;
    // A postponed key carries its generation in the top bits: it is looked for first.
    if (!p->second.postponed_images.erase(handle) && !p->second.images.erase(handle)) {
        log(kError, "Could not delete EGL image [%16ld] for process [%d] - cannot find the image!\n", long(handle),
            pid);
        return false;
    }
    log(kInfo, "Image [%16ld] of process [%d] is no longer considered valid.\n", long(handle), pid);
    return true;
}

// Destroys an image on the host: its host image (in the service context for images of buffers)
// and its service texture, then its record. A failed host destruction keeps the record.
bool reconciler_object_manager_destroy_eglimage_common(int pid, uint64_t tid, uint64_t target_display,
                                                       uint64_t key, uint32_t* host_result, void*) {
    log(kTrace, "%s", "reconciler_object_manager_destroy_eglimage_common");
    void* display = nullptr;
    if (!reconciler_object_manager_get_host_display(pid, tid, target_display, &display)) {
        log(kFatal, "Could not retrieve host-side display for target-side display [%16ld] for process id [%d] "
                    "Host-side will not execute the call.\n",
            long(target_display), pid);
        return false;
    }
    void* hostImage = nullptr;
    uint32_t kind = 0;
    {
        // The host image and kind are copied out so that this function's own hold on the lock does
        // not span the host calls. The record is looked up again further down, as it may have gone
        // in between.
        recon::ProcessDataLock g;
        const _reconciler_object_manager_egl_image_data* now = findAny(pid, key);
        if (!now) {
            log(kError, "Could not retrieve host-side EGLImageKHR for target-side EGLImageKHR [%#lx] for process id "
                        "[%d] Host-side will not execute the call.\n",
                (unsigned long)key, pid);
            return false;
        }
        hostImage = now->host_egl_image;
        kind = now->target;
    }
    hostwire_egl_imports* egl = reconciler_imports_get_egl_ptrs();
    const bool buffer = reconciler_is_buffer_backed_image_kind(kind);
    void *draw = nullptr, *read = nullptr, *context = nullptr;
    // The service texture of a buffer image was made in the service context, and its name means
    // nothing in the target's context, so that context must be current for the deletion. Each
    // checkout has to be matched by a checkin, also when the switch fails.
    if (buffer) {
        if (!reconciler_object_manager_checkout_service_host_egl_context(pid, tid, display, &draw, &read, &context)) {
            log(kFatal, "Failed to retrieve service context for host display [%p] for process id [%d]\n", display,
                pid);
            return false;
        }
        // The same variables go in and come out. On entry they hold the service context and its
        // surfaces; afterwards they hold what was current before, which is what the second swap at
        // the end puts back.
        if (!reconciler_helpers_swap_host_current_context(display, draw, read, context, &draw, &read, &context)) {
            log(kFatal, "Failed to switch to service context containing intermediate texture.");
            reconciler_object_manager_checkin_service_host_egl_context(pid, tid);
            return false;
        }
    }
    const EGLBoolean ok = egl->eglDestroyImageKHR(display, hostImage);
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglDestroyImageKHR);
    // Optional: the clean-up passes null. It is written for a failed call too, so a caller can
    // report the host's own answer.
    if (host_result)
        *host_result = ok;
    const EGLint error = eglError();
    bool result = ok == EGL_TRUE && error == EGL_SUCCESS;
    // On this path the record, the service texture and its listing all stay, so the clean-up still
    // finds the postponed image next time and tries again.
    if (!result) {
        log(kError, "Could not execute eglDestroyImageKHR() call on host side! CANNOT revert on target-side. "
                    "host_egl_get_error_result = %d . result_to_report = %d\n",
            error, ok);
    } else {
        bool released = true;
        uint32_t texture = 0;
        {
            recon::ProcessDataLock g;
            if (const _reconciler_object_manager_egl_image_data* now = findAny(pid, key)) {
                texture = now->service_texture;
            } else {
                log(kError, "Cannot find the descriptor for target-side egl image [%#lx]\n", (unsigned long)key);
                released = false;
            }
        }
        // Zero means there is no service texture to delete. The image was destroyed first, so the
        // texture goes after the image made from it.
        if (texture) {
            RECON_HOST(glDeleteTextures, 1, &texture);
            if (const uint32_t e = gles2::hostError()) {
                log(kError, "An error ocurred [%d] while deleting host-side texture object which was created from "
                            "pixmap object data source.\n",
                    e);
                released = false;
            }
            // The name leaves the kind's list even if deleting the texture reported an error.
            // While it is listed, makeServiceTexture refuses to use it for another image of this
            // kind.
            reconciler_object_manager_delete_image_sibling(kind, texture);
        }
        if (!released) {
            log(kFatal, "An error occurred while deleting texture objects which were created to support egl images "
                        "based on pixmap object source");
            result = false;
        }
        // The record goes although the texture may have failed: the host image no longer exists,
        // and a kept record would lead to destroying it twice. The result can therefore be false
        // with the record gone, which is why the clean-up checks for the record and not the
        // result.
        if (!reconciler_object_manager_delete_target_egl_image(pid, key)) {
            log(kError, "An error occurred while deleting internal EGL image representation. It may result in "
                        "desynchronization.");
            result = false;
        }
    }
    if (buffer) {
        reconciler_object_manager_checkin_service_host_egl_context(pid, tid);
        if (!reconciler_helpers_swap_host_current_context(display, draw, read, context, &draw, &read, &context)) {
            log(kFatal, "Failed to set back current context. Contexts desync ahead.");
            result = false;
        }
    }
    return result;
}

// Images of these kinds are made through a service texture that holds a copy of the buffer's
// pixels. The answer decides whether the service context is needed for destruction, and whether
// pixels must be uploaded before a texture is given the image.
bool reconciler_is_buffer_backed_image_kind(uint32_t kind) {
    return kind == EGL_NATIVE_PIXMAP_KHR || kind == EGL_NATIVE_BUFFER_ANDROID || kind == EGL_WAYLAND_BUFFER_WL ||
           kind == EGL_LINUX_DMA_BUF_EXT;
}

bool reconciler_object_manager_add_egl_image(int pid, void* host_image, uint64_t handle) {
    log(kTrace, "reconciler_object_manager_add_egl_image");
    if (failHook(4))
        return false;
    if (!reconciler_object_manager_has_gles_record(pid))
        log(kFatal, "Process id is not tracked by the reconciler!"); // the image is still recorded
    recon::ProcessDataLock g;
    // Makes the process's entry when this is its first image. The other functions look entries up
    // with find and do not create one.
    _reconciler_object_manager_process_data& p = recon::pid_to_process_data_map()[pid];
    // A repeated handle counts as success, but the first host image stays in the record and the
    // new one is not stored.
    if (p.images.count(handle)) {
        log(kDebug, "Skipping addition of EGLImage to object manager - object [%#lx] is already known!\n",
            (unsigned long)handle);
        return true;
    }
    // The new record holds just the host image. The kind, display, service texture and buffer
    // parameters come from the setters below, which need this record to exist, so this call must
    // come first.
    p.images[handle].host_egl_image = host_image;
    return true;
}

// Supplies the handle when the target's own call did not produce one. The counter is raised before
// it is returned, so the first image gets 1 and zero keeps its meaning of no image.
uint64_t reconciler_object_manager_generate_target_egl_image() {
    log(kTrace, "%s\n", "reconciler_object_manager_generate_target_egl_image");
    recon::ProcessDataLock g;
    return ++registry().target_egl_image_counter;
}

// Keeps the kind the target asked for, such as EGL_LINUX_DMA_BUF_EXT, even though the host image
// of a buffer is made as a 2D texture. Later steps decide from it whether the image has a service
// texture. The number passed on is the one tests use to make this call fail.
bool reconciler_object_manager_set_egl_image_target(int pid, uint64_t handle, uint32_t kind) {
    return withLive(pid, handle, "reconciler_object_manager_set_egl_image_target", 41, [&](auto& d) { d.target = kind; });
}
// Destruction can happen long after the target's own call, when the last sibling is orphaned, and
// the clean-up then has no other source for the display.
bool reconciler_object_manager_set_egl_image_target_display(int pid, uint64_t handle, uint64_t display) {
    return withLive(pid, handle, "reconciler_object_manager_set_egl_image_target_display", 42,
                    [&](auto& d) { d.target_display = display; });
}
// The name belongs to the service context, so a user of it must have that context current first.
bool reconciler_object_manager_set_egl_image_service_texture(int pid, uint64_t handle, uint32_t texture) {
    return withLive(pid, handle, "reconciler_object_manager_set_egl_image_service_texture", 40,
                    [&](auto& d) { d.service_texture = texture; });
}
bool reconciler_object_manager_set_egl_image_native_window_buffer_parameters(
    int pid, uint64_t handle, uint64_t client_buffer, const winsys_buffer_object_descriptor& buffer) {
    return withLive(pid, handle, "reconciler_object_manager_set_egl_image_native_window_buffer_parameters", 39,
                    [&](auto& d) {
                        // This is the identifier the shim is given to map the buffer and to end
                        // its use. For a dma-buf it is the descriptor number from the attribute
                        // list.
                        d.client_buffer = client_buffer;
                        // Stored by value, so each later refresh starts from the size, format and
                        // stride reported at creation.
                        d.winsys_buffer = buffer;
                    });
}
bool reconciler_object_manager_get_egl_image_target(int pid, uint64_t handle, uint32_t* kind) {
    return withLive(pid, handle, "reconciler_object_manager_get_egl_image_target", 20, [&](auto& d) { *kind = d.target; });
}
bool reconciler_object_manager_get_egl_image_target_display(int pid, uint64_t handle, uint64_t* display) {
    return withLive(pid, handle, "reconciler_object_manager_get_egl_image_target_display", 21,
                    [&](auto& d) { *display = d.target_display; });
}
// Looks quietly and writes its own messages, so that an unknown process and an unknown image can
// be told apart in the log. On failure the output is left untouched.
bool reconciler_object_manager_get_egl_image_service_texture(int pid, uint64_t handle, uint32_t* texture) {
    log(kTrace, "%s", "reconciler_object_manager_get_egl_image_service_texture");
    if (failHook(19))
        return false;
    recon::ProcessDataLock g;
    if (!recon::pid_to_process_data_map().count(pid) && !reconciler_object_manager_has_gles_record(pid)) {
        log(kError, "Could not find process data instance for process id [%08x]\n", unsigned(pid));
        return false;
    }
    _reconciler_object_manager_egl_image_data* d = findLive(pid, handle, true);
    if (!d) {
        log(kError, "Could not find descriptor of target-side target egl image [%#lx] for process id [%08x]\n",
            (unsigned long)handle, unsigned(pid));
        return false;
    }
    *texture = d->service_texture;
    return true;
}
// Both values are copied out under the lock, so the caller can go on to map and read the buffer
// without holding it.
bool reconciler_object_manager_get_winsys_buffer_parameters(int pid, uint64_t handle, uint64_t* client_buffer,
                                                            winsys_buffer_object_descriptor* buffer) {
    return withLive(pid, handle, "reconciler_object_manager_get_winsys_buffer_parameters", 18, [&](auto& d) {
        *client_buffer = d.client_buffer;
        *buffer = d.winsys_buffer;
    });
}

bool reconciler_object_manager_get_host_egl_image(int pid, uint64_t handle, void** host_image) {
    log(kTrace, "reconciler_object_manager_get_host_egl_image");
    if (failHook(27))
        return false;
    // A queued fake answer gives both the result and the host image.
    uint64_t fakeResult = 0;
    void* fakeImage = nullptr;
    // Tests can queue an answer that replaces the lookup. It is taken after the failure hook and
    // before the lock, so it works for a process with no record at all.
    if (reconciler_test_support_dequeue_fake_reconciler_internal_call_result(_reconciler_internal_call(27), &fakeResult,
                                                                             &fakeImage)) {
        *host_image = fakeImage;
        return fakeResult != 0;
    }
    recon::ProcessDataLock g;
    if (!recon::pid_to_process_data_map().count(pid) && !reconciler_object_manager_has_gles_record(pid)) {
        log(kError, "Could not find process data instance for process id [%08x]\n", unsigned(pid));
        return false;
    }
    // The null image of a process the registry knows, registered or not.
    if (handle == 0) {
        *host_image = nullptr;
        return true;
    }
    // Postponed images are found here too when they are asked for by their key, since findLive
    // searches both maps.
    _reconciler_object_manager_egl_image_data* d = findLive(pid, handle, true);
    if (!d) {
        log(kError, "Could not find host-side EGL image for target-side EGL image [%#lx] for process id [%08x]\n",
            (unsigned long)handle, pid);
        return false;
    }
    *host_image = d->host_egl_image;
    return true;
}

// Hands out a copy of the whole record, siblings included. Later changes to the image do not show
// in it, and changes to the copy do not reach the registry.
bool reconciler_object_manager_get_egl_image_data(const int* pid, const uint64_t* handle,
                                                  _reconciler_object_manager_egl_image_data* out) {
    log(kTrace, "%s", "reconciler_object_manager_get_egl_image_data");
    recon::ProcessDataLock g;
    if (!recon::pid_to_process_data_map().count(*pid) && unknownProcess(*pid))
        return false;
    _reconciler_object_manager_egl_image_data* d = findLive(*pid, *handle, true);
    if (!d) {
        log(kDebug, "Did not find data associated with targetside EGLImage %#lx\n", (unsigned long)*handle);
        return false;
    }
    *out = *d;
    return true;
}

// The reverse lookup: from a texture or renderbuffer name to the image it was given. It walks the
// process's images one by one, live ones before postponed ones, and stops at the first that lists
// the pair. For a postponed image the answer is its key with the generation in it, which the other
// getters accept as it is.
bool reconciler_object_manager_get_egl_image(int pid, uint32_t name, uint32_t type, uint64_t* handle) {
    log(kTrace, "%s", "reconciler_object_manager_get_egl_image");
    recon::ProcessDataLock g;
    auto p = recon::pid_to_process_data_map().find(pid);
    if (p == recon::pid_to_process_data_map().end()) {
        // A process with a GLES record but no images is an ordinary miss, reported at the end like
        // any other sibling that was not found.
        if (unknownProcess(pid))
            return false;
    } else {
        // Postponed images too: their siblings still show the buffer's pixels.
        for (const auto* images : {&p->second.images, &p->second.postponed_images}) {
            for (const auto& image : *images) {
                if (image.second.target_siblings.count({name, type})) {
                    *handle = image.first;
                    return true;
                }
            }
        }
    }
    log(kDebug, "Did not find eglImage descriptor given EGLImage target sibling [%d]. This may mean the EGLImage has "
                "yet to be exported via glEGLImageTargetTexture2DOES\n",
        name);
    return false;
}

// Records that a texture or renderbuffer now shows the image, which keeps a destroyed image alive
// until that sibling is orphaned. False covers two cases: no such image, and a pair that was
// listed already.
bool reconciler_object_manager_set_egl_image_target_sibling(int pid, uint64_t handle, uint32_t name, uint32_t type) {
    log(kTrace, "%s", "reconciler_object_manager_set_egl_image_target_sibling");
    siblingType(type, "  In reconciler_object_manager_set_egl_image_target_sibling: Target sibling type must be either "
                      "GL_RENDERBUFFER or GL_TEXTURE. Type passed is 0x%x\n");
    bool added = false;
    // The false stored with a new pair means not orphaned yet. The null name and -1 leave out the
    // trace line and the test hook inside withLive, since this function has written its own trace.
    if (!withLive(pid, handle, nullptr, -1,
                  [&](auto& d) { added = d.target_siblings.emplace(std::make_pair(name, type), false).second; }))
        return false;
    if (!added)
        log(kDebug, "EGLImage %#lx is already associated with EGLImage target sibling %u\n", (unsigned long)handle,
            name);
    return added;
}

// Called when objects stop showing an image, for example when a renderbuffer is given another one.
// It marks the names in every image that lists them and then lets the clean-up destroy the
// postponed images that have no sibling left in use. False can simply mean that none of the names
// came from an image.
bool reconciler_object_manager_set_egl_image_sibling_orphaned(int pid, uint64_t tid, const uint32_t* names,
                                                              uint32_t type, int32_t count) {
    log(kTrace, "reconciler_object_manager_set_egl_image_sibling_orphaned");
    siblingType(type, "  In reconciler_object_manager_set_egl_image_sibling_orphaned: Target sibling type must be either "
                      "GL_RENDERBUFFER or GL_TEXTURE. Type passed is 0x%x\n");
    if (count <= 0 || !names)
        return false;
    int hits = 0;
    {
        recon::ProcessDataLock g;
        auto p = recon::pid_to_process_data_map().find(pid);
        if (p == recon::pid_to_process_data_map().end()) {
            // Once per name, as the names are walked.
            if (!reconciler_object_manager_has_gles_record(pid))
                for (int32_t i = 0; i < count; ++i)
                    log(kError, "Cannot find process data for Process ID %d\n", pid);
            return false;
        }
        // Does not stop at the first match, as the same name can be listed by several images. Each
        // match counts towards hits. Live images are marked too: they stay usable, and the mark
        // counts once the target destroys them.
        auto mark = [&](std::map<uint64_t, _reconciler_object_manager_egl_image_data>& images, uint32_t name) {
            for (auto& image : images) {
                auto it = image.second.target_siblings.find({name, type});
                if (it == image.second.target_siblings.end())
                    continue;
                it->second = true;
                ++hits;
                log(kDebug, "Sibling handle %u, type 0x%x appears to be derived from an EGLImage - marking as "
                            "orphaned\n",
                    name, type);
            }
        };
        for (int32_t i = 0; i < count; ++i) {
            mark(p->second.images, names[i]);
            mark(p->second.postponed_images, names[i]);
        }
    }
    // Runs after the lock above is released, so the clean-up can send its messages to the shim
    // without this function still holding it. With no hits nothing can have become ready, and the
    // clean-up is skipped.
    return hits > 0 && reconciler_object_manager_clean_eglimage_structures(pid, tid);
}

// Carries out the target's destruction of an image. The record moves from the live map to the
// postponed one under a new key, which frees the handle at once, and the clean-up then destroys it
// if nothing uses it. An image without siblings is thus tried on the host within this call, and
// one still shown by a texture waits for that texture to be orphaned.
bool reconciler_object_manager_set_egl_image_delete_postponed(int pid, uint64_t tid, uint64_t, uint64_t handle) {
    log(kTrace, "reconciler_object_manager_set_egl_image_delete_postponed");
    {
        recon::ProcessDataLock g;
        // Only a live image: a postponed one is no longer the target's.
        auto p = recon::pid_to_process_data_map().find(pid);
        // After a first destruction the handle is no longer in the live map, so a second one for
        // the same handle ends here with false.
        if (p == recon::pid_to_process_data_map().end() || !p->second.images.count(handle)) {
            if (p == recon::pid_to_process_data_map().end() && !reconciler_object_manager_has_gles_record(pid))
                log(kError, "Cannot find process data for Process ID %d\n", pid);
            else
                log(kError, "Cannot find eglImageKHR descriptor for target eglImageKHR [%#lx]\n",
                    (unsigned long)handle);
            return false;
        }
        auto it = p->second.images.find(handle);
        it->second.delete_postponed = true;
        // A generation that came round again skips the keys still waiting.
        uint64_t key = handle | (registry().postponed_egl_image_counter++ << 48);
        // The shift keeps the low 16 bits of the counter, so there are 0x10000 different
        // generations, and the limit lets each be tried once instead of looping without end.
        for (int tries = 0; p->second.postponed_images.count(key) && tries < 0x10000; ++tries)
            key = handle | (registry().postponed_egl_image_counter++ << 48);
        // The move must come before the erase, which destroys the source record. The iterator
        // stays valid through the insertion because that goes into a different map.
        p->second.postponed_images[key] = std::move(it->second);
        p->second.images.erase(it);
    }
    return reconciler_object_manager_clean_eglimage_structures(pid, tid);
}

// Destroys the postponed images whose siblings are all orphaned and then ends the use of their
// native buffers. It is called after each event that can make an image ready. It reports true even
// if a destruction failed, since such an image is kept and tried again.
bool reconciler_object_manager_clean_eglimage_structures(int pid, uint64_t tid) {
    log(kTrace, "reconciler_object_manager_clean_eglimage_structures");
    // The process-data lock is held while the ready images are destroyed on the host (the getters
    // they call take it again on this thread); the shim is told of finished buffers after it.
    std::vector<uint64_t> ended;
    {
        recon::ProcessDataLock g;
        auto p = recon::pid_to_process_data_map().find(pid);
        if (p == recon::pid_to_process_data_map().end()) {
            log(kError, "Cannot find process data for Process ID %d\n", pid);
            return true;
        }
        // The ready images are collected as copies first: destroying one erases it from the map
        // being walked, which would invalidate the loop's iterator.
        std::vector<std::pair<uint64_t, _reconciler_object_manager_egl_image_data>> ready;
        for (const auto& image : p->second.postponed_images) {
            const auto& s = image.second.target_siblings;
            // With no siblings at all this is true, so an image that was never given to a texture
            // or renderbuffer is ready immediately. A single sibling still marked false keeps the
            // image waiting.
            if (std::all_of(s.begin(), s.end(), [](const auto& e) { return e.second; }))
                ready.emplace_back(image.first, image.second);
        }
        // A record the host kept waits for the next clean-up; only an image whose record went
        // (the host destroyed it) ends its buffer's use, whatever else failed.
        for (auto& r : ready) {
            reconciler_object_manager_destroy_eglimage_common(pid, tid, r.second.target_display, r.first, nullptr,
                                                              nullptr);
            // The record's absence is the test, and not the returned result: the function can
            // report false because the service texture failed to go, while the host image and the
            // record are gone.
            if (findPostponed(pid, r.first))
                continue;
            if (r.second.target == EGL_NATIVE_BUFFER_ANDROID)
                ended.push_back(r.second.client_buffer);
        }
    }
    // Works from the saved list of client buffers, as the records are erased by now. A buffer the
    // target fails to finish is logged and not tried again.
    for (uint64_t buffer : ended) {
        uint32_t done = 0;
        reconciler_shim_dispatch_winsys_buffer_object_end_use(pid, tid, buffer, &done);
        if (!done)
            log(kError, "Target side has failed to finish buffer [%ld] usage.\n", long(buffer));
    }
    return true;
}

uint32_t reconciler_object_manager_postponed_egl_image_count(int pid) {
    recon::ProcessDataLock g;
    auto p = recon::pid_to_process_data_map().find(pid);
    return p == recon::pid_to_process_data_map().end() ? 0 : uint32_t(p->second.postponed_images.size());
}

// Drops a process's records without any host call. The clean-up cannot reach these images
// afterwards, so whatever must still be destroyed on the host has to be handled before this.
void reconciler_object_manager_forget_egl_images(int pid) {
    {
        recon::ProcessDataLock g;
        if (_reconciler_object_manager_process_data* p = recon::processDataOf(pid)) {
            p->images.clear();
            p->postponed_images.clear();
        }
    }
}

// Empties the tables shared by all processes. The two locks are taken one after the other and not
// nested. The handle counters are not reset, so handles generated later do not repeat earlier
// ones.
void reconciler_object_manager_forget_egl_image_tables() {
    {
        ServiceLock g;
        registry().service.clear();
    }
    std::lock_guard<std::mutex> g(pixelCache().lock);
    pixelCache().native_buffer_data_map.clear();
}

bool reconciler_object_manager_is_image_sibling(uint32_t kind, uint32_t texture) {
    if (logOn(kTraceDetail))
        log(kTraceDetail, "%s", "reconciler_object_manager_is_image_sibling");
    ServiceLock g;
    // Uses find rather than the index operator, so a question about an unknown kind does not leave
    // an empty list behind.
    auto it = registry().service.find(kind);
    return it != registry().service.end() && std::find(it->second.begin(), it->second.end(), texture) != it->second.end();
}
// Appends without looking for the name first. makeServiceTexture asks
// reconciler_object_manager_is_image_sibling before it gets here; a name listed twice would need
// two deletions.
void reconciler_object_manager_set_image_sibling(uint32_t kind, uint32_t texture) {
    ServiceLock g;
    registry().service[kind].push_back(texture);
}
void reconciler_object_manager_delete_image_sibling(uint32_t kind, uint32_t texture) {
    if (logOn(kTraceDetail))
        log(kTraceDetail, "%s", "reconciler_object_manager_delete_image_sibling");
    ServiceLock g;
    auto it = registry().service.find(kind);
    if (it == registry().service.end()) {
        log(kError, "Could not delete image siblings(target = %d, texture_id = %d) in egl_target_to_source_sibling_map\n",
            kind, texture);
        return;
    }
    // A kind without a list is logged above, while a name missing from an existing list is passed
    // over silently. One entry is removed per call.
    auto at = std::find(it->second.begin(), it->second.end(), texture);
    if (at != it->second.end())
        it->second.erase(at);
}

namespace recon {

namespace {

// The buffer's pixels, from the cache when it is on and holds a copy younger than ten uses.
std::shared_ptr<eglimage_data> bufferPixels(int pid, uint64_t tid, uint64_t handle,
                                           const winsys_buffer_object_descriptor& b, bool useCache) {
    // The buffer's handle is not part of the key, so a copy is found by size alone and may have
    // come from another buffer or process.
    const eglimage_info key{b.width, b.height, b.bpp};
    std::shared_ptr<eglimage_data> entry;
    if (useCache) {
        std::lock_guard<std::mutex> g(pixelCache().lock);
        auto it = pixelCache().native_buffer_data_map.find(key);
        if (it != pixelCache().native_buffer_data_map.end()) {
            // The entry is held by a shared pointer, so the caller can upload from it after the
            // lock is released even if it is replaced meanwhile. Its use count is raised here,
            // still under the lock.
            entry = it->second;
            // A copy whose rows are not this buffer's stride (another buffer's, or a frame the
            // combiner kept) would be read past its end: the buffer is read instead.
            if (++entry->uses % 10 != 0 && entry->pixels.size() == uint64_t(winsysRowStride(b)) * b.height) {
                log(kDebug, "Use cached texture on %dbpp %d * %d\n", b.bpp, b.height, b.width);
                return entry;
            }
        }
    }
    auto fresh = std::make_shared<eglimage_data>();
    winsys_buffer_object_descriptor mapped = b; // the map answer refreshes it for this read only
    // The cache lock is not held while the target is read, so a slow read does not stop other
    // threads. Two of them may read the same size at once, and the copy stored last is the one
    // that stays.
    if (!readWinsysBuffer(pid, tid, handle, &mapped, fresh->pixels))
        return nullptr;
    if (useCache) {
        std::lock_guard<std::mutex> g(pixelCache().lock);
        pixelCache().native_buffer_data_map[key] = fresh;
    }
    return fresh;
}

} // namespace

// Puts a finished frame in the cache in place of the copy of that size, taking over the caller's
// bytes. Its use count starts at 0, so it serves the next nine lookups. The rows must be laid out
// as winsysRowStride says for the buffer that will be shown: a size that differs makes
// bufferPixels read the buffer instead.
void cacheBufferPixels(uint32_t width, uint32_t height, uint32_t bitsPerPixel, std::vector<uint8_t>&& pixels) {
    auto entry = std::make_shared<eglimage_data>();
    entry->pixels = std::move(pixels);
    std::lock_guard<std::mutex> g(pixelCache().lock);
    pixelCache().native_buffer_data_map[eglimage_info{width, height, bitsPerPixel}] = std::move(entry);
}

// Brings an image's service texture up to date with its buffer: looks up the description and
// texture, gets the pixels from the cache or the target, and uploads them. The context that owns
// the service texture must be current. The uploaded callback runs only after a successful upload.
// Missing records or pixels fail for either kind of caller; a failed upload fails just the
// image-target one.
bool refreshServiceTexture(int pid, uint64_t tid, _reconciler_context_data* context, uint64_t image,
                           int32_t* swizzle, bool imageTarget, const std::function<void()>& uploaded) {
    uint64_t client = 0;
    winsys_buffer_object_descriptor b{};
    uint32_t texture = 0;
    // Both branches fetch the same two values. They differ in the order of the lookups, and so in
    // which message is logged when the image is missing altogether.
    if (!imageTarget) {
        if (!reconciler_object_manager_get_winsys_buffer_parameters(pid, image, &client, &b)) {
            log(kFatal, "Failed to get winsys_buffer_object_descriptor for EGLImage %lu\n\n", (unsigned long)image);
            return false;
        }
        if (!reconciler_object_manager_get_egl_image_service_texture(pid, image, &texture)) {
            log(kFatal, "Failed to get egl image service texture");
            return false;
        }
    } else if (!reconciler_object_manager_get_egl_image_service_texture(pid, image, &texture)) {
        log(kError, "Cannot find the descriptor for target-side egl image [%#lx]\n", (unsigned long)image);
        return false;
    } else if (!reconciler_object_manager_get_winsys_buffer_parameters(pid, image, &client, &b)) {
        log(kFatal, "Failed to get EGLImage source parameters for target image [%#lx].\n", (unsigned long)image);
        return false;
    }
    if (imageTarget) {
        // The descriptor was read whole, so the upload can go on.
        log(kDebug, "Native or Wayland window buffer parameters: format=[%#x] type=[%#x] width=[%u] height=[%u] "
                    "bpp=[%u] remove_alpha=%d can_continue=%d\n",
            b.format, b.type, b.width, b.height, unsigned(b.bpp), int(b.remove_alpha), 1);
        log(kDebug, "target_buffer = %p\n\n", reinterpret_cast<void*>(uintptr_t(client)));
    }
    // A binding takes the cached copy too: with the cache on, the combiner keeps a window-system
    // buffer's frame there instead of writing it into the buffer.
    const bool useCache = settings()->reconciler_only_settings.cacheNativeBuffer;
    auto pixels = bufferPixels(pid, tid, client, b, useCache);
    if (!pixels) {
        log(kFatal, "Failed to read pixels data from target side.");
        return false;
    }
    uint32_t format = 0, type = 0;
    int32_t channels[4] = {};
    bool swizzled = false;
    // makeServiceTexture defined the storage through the same function, so the format and type
    // match here. GLES rejects or mishandles a partial upload whose format differs from the one
    // the texture was defined with.
    uploadFormat(b, &format, &type, channels, &swizzled);
    if (swizzle)
        memcpy(swizzle, channels, sizeof(channels));
    // The first element tells the caller whether to set swizzles: 0 there means leave the
    // texture's channels alone. The pointer may be null when the caller has no use for them.
    if (swizzle && !swizzled)
        swizzle[0] = 0;
    const uint32_t stride = winsysRowStride(b);
    const uint64_t allocFormat = b.alloc_format; // a packed field: no reference
    if (imageTarget)
        log(kInfo, "Updating texture pixel data: alloc_format %lx width %d reported stride %d using actual stride "
                   "%d\n",
            (unsigned long)allocFormat, int(b.width), int(b.stride), int(stride));
    // Uses the stored description, not the one refreshed by the map call. The pixels were read for
    // that description's size, so stride, height and block stay in step.
    const bool done = reconciler_helpers_update_texture_pixel_data(context, texture, int32_t(b.width),
                                                                   int32_t(b.height), format, type, int32_t(stride),
                                                                   b.bpp, pixels->pixels.data());
    if (done && uploaded)
        uploaded();
    else if (!done && imageTarget)
        log(kFatal, "Failed to update service texture pixel data.");
    else if (!done)
        log(kFatal, "Failed to update local texture with copy of target pixels\n");
    if (useCache)
        log(kDebug, "Read texture on %dbpp %d * %d\n", b.bpp, b.height, b.width);
    // A texture given the image is not given it on the host without its pixels; a binding goes on.
    return done || !imageTarget;
}

} // namespace recon

// ---- the image handlers ----

namespace {

// Image handles go back as 8 bytes, and answer32 sends the 4 bytes of an EGLBoolean. The length
// must match what the target's call returns.
void answer64(const GlCall& c, uint64_t v) { reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 8, &v); }
void answer32(const GlCall& c, uint32_t v) { reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &v); }
// Passes both errors on: the one the target reported with the call and the one this side arrived
// at.
void recordEgl(const GlCall& c, EGLint e) {
    reconciler_object_manager_set_and_check_egl_error_code(c.pid, c.tid, c.row->handler, c.error, uint32_t(e));
}

// Judges whether the target may make an image of this kind on this display, mostly by the
// extensions shown to it. False becomes EGL_BAD_PARAMETER in the caller. An Android native buffer
// also needs the 2D texture extension, as its host image is made from a 2D service texture.
bool kindAccepted(uint64_t display, uint32_t kind, int pid, uint64_t tid) {
    switch (kind) {
    case EGL_NATIVE_PIXMAP_KHR: log(kFatal, "eglCreateImageKHR doesn't support EGL_NATIVE_PIXMAP_KHR on host."); return false;
    case EGL_GL_TEXTURE_2D_KHR: return displayHas(pid, display, "EGL_KHR_gl_texture_2D_image");
    case EGL_GL_RENDERBUFFER_KHR: return displayHas(pid, display, "EGL_KHR_gl_renderbuffer_image");
    case EGL_NATIVE_BUFFER_ANDROID:
        return reconciler_helpers_is_native_buffer_target(pid, tid) &&
               displayHas(pid, display, "EGL_KHR_gl_texture_2D_image");
    case EGL_WAYLAND_BUFFER_WL: log(kDebug, "eglCreateImageKHR doing EGL_WAYLAND_BUFFER_WL"); return true;
    case EGL_LINUX_DMA_BUF_EXT:
        log(kDebug, "eglCreateImageKHR creating EGL image from  EGL_LINUX_DMA_BUF_EXT source.");
        return displayHas(pid, display, "EGL_EXT_image_dma_buf_import");
    }
    // The six cube map faces have consecutive values from positive X to negative Z, so one range
    // covers them.
    if (kind >= EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X_KHR && kind <= EGL_GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_KHR)
        return displayHas(pid, display, "EGL_KHR_gl_texture_cubemap_image");
    log(kError, "Target=%d not supported.", kind);
    return false;
}

// The dma-buf description from the target's attributes; false when one of the five needed is
// missing. The descriptor number only becomes the recorded client buffer.
bool dmaBufDescription(const int32_t* list, winsys_buffer_object_descriptor* b, uint64_t* client) {
    *b = winsys_buffer_object_descriptor();
    b->image_target = EGL_LINUX_DMA_BUF_EXT;
    b->type = GL_UNSIGNED_BYTE_;
    uint64_t modifier = 0;
    // One bit for each needed attribute: height 1, width 2, fourcc 4, descriptor 8, pitch 16,
    // which add up to 31. A list without a pitch ends at 15 and is refused. An attribute given
    // twice sets the same bit again, and its last value counts.
    unsigned seen = 0;
    // The list is pairs of name and value ended by EGL_NONE. The second limit stops the walk if
    // that end is missing, and a null list leaves no bits set, so the result is false.
    for (size_t i = 0; list && list[i] != EGL_NONE && i < 2 * kMaxAttributePairs; i += 2) {
        const int32_t v = list[i + 1];
        switch (list[i]) {
        case EGL_HEIGHT: b->height = uint32_t(v); seen |= 1; break;
        case EGL_WIDTH: b->width = uint32_t(v); seen |= 2; break;
        case EGL_LINUX_DRM_FOURCC_EXT:
            // Present whatever its value: a fourcc without a format leaves format 0, which the
            // service texture refuses with the buffer's parameters.
            reconciler_helper_breakdown_fourcc_color(v, *b, GRAPHICS_LANGUAGE_GL);
            seen |= 4;
            break;
        case EGL_DMA_BUF_PLANE0_FD_EXT: *client = uint32_t(v); seen |= 8; break;
        case EGL_DMA_BUF_PLANE0_OFFSET_EXT:
            if (v != 0)
                log(kError, "Trying to create an EGLImage from a dma_buf with a non-zero offset. Currently "
                            "Unsupported");
            break;
        case EGL_DMA_BUF_PLANE0_PITCH_EXT: b->stride = uint32_t(v); seen |= 16; break;
        // The 64-bit modifier comes as two 32-bit halves in either order. The inner cast prevents
        // sign extension: a low half of -1 must add 0x00000000FFFFFFFF, and without the cast it
        // would fill the upper half with ones too.
        case EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT: modifier |= uint64_t(uint32_t(v)); break;
        case EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT: modifier |= uint64_t(uint32_t(v)) << 32; break;
        default:
            log(kError, "Multiplane attributes are not supported for EXT_image_dma_buf_import. Attributes will be "
                        "ignored.");
        }
        // Worked out again after each pair, so the value after the last one takes in both modifier
        // halves wherever they stood. Without a modifier attribute it is the format for modifier
        // 0.
        b->alloc_format = drm_fourcc_utils::fourcc_mod_to_native_intfmt(modifier);
    }
    return seen == 31;
}

// A host texture of the buffer's size and format in the service context, under a name no other
// image of the kind still lists.
bool makeServiceTexture(uint32_t kind, const winsys_buffer_object_descriptor& b, uint32_t* out) {
    log(kDebug, "Reported target-side buffer parameters: format=[%#x] type=[%#x] stride=[%u] width=[%u] height=[%u] "
                "bpp=[%u] remove_alpha=%d",
        b.format, b.type, b.stride, b.width, b.height, b.bpp, b.remove_alpha);
    if (!b.format || !b.height || !b.width) {
        log(kError, "Cannot map target-side native window buffer. Reported target-side buffer parameters: "
                    "format=[%#x] type=[%#x] width=[%u] height=[%u] bpp=[%u]",
            b.format, b.type, b.width, b.height, b.bpp);
        return false;
    }
    // The service texture can be defined in these three formats only. A dma-buf whose fourcc has
    // no GL format still has format 0 and was stopped by the check above.
    if (b.format != GL_RGBA_ && b.format != GL_RGB_ && b.format != GL_BGRA_EXT_) {
        log(kError, "Unsupported OpenGL ES type reported by target side [%#x]", b.format);
        return false;
    }
    // Unwanted names are held until a good one is found. Deleted at once, a name could be handed
    // out again by the next glGenTextures and the loop might not end. With 7 still listed, the
    // host gives 7, which is kept here, then 8, which is used, and only then is 7 deleted.
    std::vector<uint32_t> rejected;
    uint32_t name = 0;
    RECON_HOST(glGenTextures, 1, &name);
    uint32_t error = gles2::hostError();
    while (error == 0 && reconciler_object_manager_is_image_sibling(kind, name)) {
        log(kDebug, "Host resource with the Texture ID[%d] is an EGLImage sibling, host will regenerate another one "
                    "and delete this texture.",
            name);
        rejected.push_back(name);
        RECON_HOST(glGenTextures, 1, &name);
        error = gles2::hostError();
    }
    if (!rejected.empty())
        RECON_HOST(glDeleteTextures, int32_t(rejected.size()), rejected.data());
    if (error != 0) {
        log(kError, "An error occured [%d] while generating host-side texture object.", error);
        return false;
    }
    // Listed before the texture is defined, so the name is already reserved if another image of
    // this kind is made meanwhile.
    reconciler_object_manager_set_image_sibling(kind, name);
    log(kDebug, "Host resource with the Texture ID[%d] is set to be an EGLImage sibling.", name);
    int32_t previous = 0, swizzle[4];
    RECON_HOST(glGetIntegerv, 0x8069, &previous);
    uint32_t format = 0, type = 0;
    bool swizzled = false;
    uploadFormat(b, &format, &type, swizzle, &swizzled);
    RECON_HOST(glBindTexture, GL_TEXTURE_2D_, name);
    // Null data reserves storage without filling it. The pixels arrive later through
    // refreshServiceTexture, which needs the size and format given here.
    RECON_HOST(glTexImage2D, GL_TEXTURE_2D_, 0, int32_t(format), int32_t(b.width), int32_t(b.height), 0, format, type,
               nullptr);
    // Read before the old binding is put back, so the error belongs to the definition and not to
    // the restoring call.
    error = gles2::hostError();
    RECON_HOST(glBindTexture, GL_TEXTURE_2D_, uint32_t(previous));
    if (error != 0) {
        log(kFatal, "Received error code %x while specifying service texture for new EGLImage", error);
        // The name stays listed: only the registry's release takes a name off the kind's list.
        RECON_HOST(glDeleteTextures, 1, &name);
        if (const uint32_t e = gles2::hostError())
            log(kError, "An error occured [%d] while reverting host-side texture generation operation.", e);
        return false;
    }
    *out = name;
    return true;
}

// Makes the image on the host and records it under the target's handle. A texture or renderbuffer
// is translated to its host name and used directly. A buffer is described first, then given an
// empty service texture in the service context, and the host image is made from that texture. The
// context data stays locked throughout, and the answer is zero unless every step succeeded.
void egl_eglCreateImageKHR(const GlCall& c) {
    if (logOn(kDebug))
        log(kDebug, "%s", describeCall(c.row->handler, c).c_str());
    const uint64_t targetDisplay = c.u64(0), targetContext = c.u64(1), client = c.u64(3), listAddress = c.u64(4);
    const uint32_t kind = c.u32(2);
    uint64_t result = 0;
    EGLint error = EGL_SUCCESS;
    _reconciler_context_data* data = reconciler_object_manager_lock_context_data(c.pid, c.tid);
    if (!data) {
        log(kFatal, "Could not acquire context data for <%d, %ld> pid/tid pair. eglCreateImageKHR() will not execute.",
            c.pid, long(c.tid));
        recordEgl(c, error);
        return;
    }
    hostwire_egl_imports* egl = reconciler_imports_get_egl_ptrs();
    void* display = nullptr;
    void* hostContext = nullptr;
    bool service = false;
    void *draw = nullptr, *read = nullptr, *previous = nullptr;
    // The native pixmap kind is left out here, unlike in reconciler_is_buffer_backed_image_kind,
    // because kindAccepted turns it away before the value matters.
    const bool buffer = kind == EGL_NATIVE_BUFFER_ANDROID || kind == EGL_WAYLAND_BUFFER_WL || kind == EGL_LINUX_DMA_BUF_EXT;
    // The work runs in a lambda called on the spot, so each early return still reaches the common
    // end below, which restores the context, unlocks the data and answers the target. Returning
    // from the handler itself would skip all of that.
    [&] {
        if (!reconciler_object_manager_get_host_display(c.pid, c.tid, targetDisplay, &display)) {
            log(kFatal, "Could not retrieve host-side display instance for target-side display [%16ld] for process id "
                        "[%d]",
                long(targetDisplay), c.pid);
            return;
        }
        if (!displayHas(c.pid, targetDisplay, "EGL_KHR_image") &&
            !displayHas(c.pid, targetDisplay, "EGL_KHR_image_base")) {
            log(kFatal, "Cannot execute eglCreateImageKHR() call as neither EGL_KHR_image nor EGL_KHR_image_base "
                        "extensions are supported on both target and host.");
            error = EGL_BAD_ACCESS;
            return;
        }
        if (!kindAccepted(targetDisplay, kind, c.pid, c.tid)) {
            log(kError, "The target argument [%d] is invalid or there is no EGL extension support for such target.",
                kind);
            error = EGL_BAD_PARAMETER;
            return;
        }
        if (!reconciler_object_manager_get_host_context(c.pid, targetContext, &hostContext)) {
            log(kFatal, "Could not retrieve host-side context instance for target-side context [%16ld] for process id "
                        "[%d]",
                long(targetContext), c.pid);
            return;
        }
        if (egl->eglGetCurrentContext && egl->eglGetError) {
            // The call does not need a current context of its own; it is only told.
            void* current = egl->eglGetCurrentContext();
            reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglGetCurrentContext);
            const EGLint e = egl->eglGetError();
            reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglGetError);
            if (e != EGL_SUCCESS)
                log(kError, "eglGetCurrentContext() call failed on host side reporting error code [%d].", int(e));
            else if (!current)
                log(kDebug, "There is no current context on entry to EGLImage. This should be okay but was considered "
                            "a reason to exit early previously");
        }
        if (buffer) {
            // The service context replaces the context the target named in hostContext, so the
            // host image of a buffer is created there, next to its service texture.
            if (!reconciler_object_manager_checkout_service_host_egl_context(c.pid, c.tid, display, &draw, &read,
                                                                            &hostContext)) {
                log(kFatal, "Failed to retrieve service context for host display [%p] for process id [%d]", display,
                    c.pid);
                return;
            }
            // Passed in a variable of its own, which the swap overwrites with the context that was
            // current. hostContext must keep the service context for the creation call below.
            previous = hostContext;
            if (!reconciler_helpers_swap_host_current_context(display, draw, read, hostContext, &draw, &read,
                                                              &previous)) {
                log(kFatal, "Failed to switch to service context containing intermediate texture.");
                reconciler_object_manager_checkin_service_host_egl_context(c.pid, c.tid);
                return;
            }
            // Set after both the checkout and the switch worked, so the common end undoes them
            // exactly when there is something to undo.
            service = true;
        }
        // When the target made the call itself, its handle is used, so both sides know the image
        // by one value. A zero there means the target's call failed, and the host then makes no
        // image.
        const uint64_t handle = gles2::targetNames() ? c.result : reconciler_object_manager_generate_target_egl_image();
        if (handle == 0) {
            log(kError, "Target-side eglCreateImageKHR() call failed: image reported=[%16ld] EGL error code=[%d]. Host "
                        "side will NOT execute the call.",
                long(c.result), c.error);
            return;
        }
        int32_t* list = nullptr;
        if (listAddress) {
            list = reconciler_helpers_get_targetside_egl_attribute_list(c.pid, c.tid, listAddress);
            if (!list) {
                log(kFatal, "Could not retrieve host-side attribute list from address [%16ld]", long(listAddress));
                return;
            }
        }
        // Frees the copied attribute list on every way out of the lambda. With no list the pointer
        // is null and the deleter is not called. hostList still points into this block, so the
        // owner must live until the creation call is over.
        std::unique_ptr<int32_t, void (*)(void*)> owned(list, free);
        const int32_t none[] = {EGL_NONE};
        const int32_t* hostList = list;
        uint32_t hostKind = kind, serviceTexture = 0;
        uint64_t hostBuffer = 0, recordedClient = client;
        winsys_buffer_object_descriptor desc{};
        bool ready = false;
        if (kind == EGL_GL_RENDERBUFFER_KHR) {
            // The client value is the target's name for the object. Host and target names can
            // differ, so it is looked up in the shared objects and the host name is passed on.
            auto it = data->data_shared->renderbuffers.find(uint32_t(client));
            if (it == data->data_shared->renderbuffers.end())
                log(kError, "Cannot find renderbuffer object descriptor for id=%d. Host-side will not execute "
                            "glCreateImageKHR().",
                    int(client));
            else
                hostBuffer = it->second.host, ready = true;
        } else if (!buffer) {
            auto it = data->data_shared->textures.find(uint32_t(client));
            // Serves the 2D texture and the cube map faces alike, since they share one table of
            // names. Name 0 is refused, as an image cannot be made from the default texture.
            if (it == data->data_shared->textures.end() || client == 0)
                log(kError, "Cannot find texture object descriptor for id=%d. Host-side will not execute "
                            "glCreateImageKHR().",
                    int(client));
            else
                hostBuffer = it->second.host, ready = true;
        } else {
            bool described = false;
            if (kind == EGL_LINUX_DMA_BUF_EXT) {
                described = dmaBufDescription(list, &desc, &recordedClient);
                if (!described)
                    log(kError, "Importing EGL_LINUX_DMA_BUF_EXT requires presence of EGL_WIDTH,EGL_HEIGHT, "
                                "EGL_LINUX_DRM_FOURCC_EXT, EGL_DMA_BUF_PLANE0_PITCH_EXT,and EGL_DMA_BUF_PLANE0_FD_EXT. "
                                "One of these fields was missing from attributes.");
            } else {
                // Tells the target side that the buffer is now in use and has it fill in the
                // description. For a native buffer the matching end of use is sent by the clean-up
                // once the image is gone.
                reconciler_shim_dispatch_winsys_buffer_object_begin_use(c.pid, c.tid, client, kind, &desc);
                described = true;
            }
            if (described && makeServiceTexture(kind, desc, &serviceTexture)) {
                // The host image comes from the service texture. A Wayland buffer's and a dma-buf's
                // attributes describe the buffer, not the texture: none reaches host EGL (a dma-buf
                // descriptor number least of all); a native buffer's are the image's own.
                if (kind != EGL_NATIVE_BUFFER_ANDROID)
                    hostList = none;
                // The host sees a 2D texture whatever the buffer's kind, while the record keeps
                // the target's kind for later decisions.
                hostKind = EGL_GL_TEXTURE_2D_KHR;
                hostBuffer = serviceTexture;
                ready = true;
            } else if (described && kind != EGL_LINUX_DMA_BUF_EXT) {
                log(kError, "An error occurred while creating texture object based on native buffer data source. "
                            "Host-side will not execute eglCreateImageKHR() call");
            }
        }
        if (!ready)
            return;
        EGLImageKHR made = egl->eglCreateImageKHR(display, hostContext, hostKind,
                                                  reinterpret_cast<EGLClientBuffer>(uintptr_t(hostBuffer)), hostList);
        reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglCreateImageKHR);
        const EGLint hostError = eglError();
        // Either sign counts as failure: no image, or an error left beside one.
        if (made == EGL_NO_IMAGE_KHR || hostError != EGL_SUCCESS) {
            log(kError, "An error ocurred during host-side glCreateImageKHR() call. Error code =[%d] result=[%p]",
                hostError, made);
            if (serviceTexture) // its name stays in the kind's list
                RECON_HOST(glDeleteTextures, 1, &serviceTexture);
            return;
        }
        // The record is added first because the setters look it up, and the chain stops at the
        // first step that fails.
        bool recorded = reconciler_object_manager_add_egl_image(c.pid, made, handle) &&
                        reconciler_object_manager_set_egl_image_target(c.pid, handle, kind) &&
                        reconciler_object_manager_set_egl_image_target_display(c.pid, handle, targetDisplay);
        if (!recorded)
            log(kFatal, "Failed to associate target or target display with target image [%ld].", long(handle));
        if (recorded && buffer &&
            !(reconciler_object_manager_set_egl_image_service_texture(c.pid, handle, serviceTexture) &&
              reconciler_object_manager_set_egl_image_native_window_buffer_parameters(c.pid, handle, recordedClient,
                                                                                      desc))) {
            log(kFatal, "Could not save created host-side service texture object id or its parameters in internal "
                        "process data storage. Need to revert the call.");
            recorded = false;
        }
        if (recorded) {
            result = handle;
            return;
        }
        const EGLBoolean undone = egl->eglDestroyImageKHR(display, made);
        reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglDestroyImageKHR);
        if (!undone || eglError() != EGL_SUCCESS)
            log(kError, "An error ocurred during host-side reversion call. Desync ahead.");
    }();
    // In the usual order for the service context: it is checked in, then the context and surfaces
    // saved by the first swap become current again. The service flag keeps texture and
    // renderbuffer images, which did not switch, out of this.
    if (service) {
        reconciler_object_manager_checkin_service_host_egl_context(c.pid, c.tid);
        if (!reconciler_helpers_swap_host_current_context(display, draw, read, previous, &draw, &read, &previous))
            log(kFatal, "Failed to set back current context. Contexts desync ahead.");
    }
    reconciler_object_manager_unlock_context_data(data);
    answer64(c, result);
    recordEgl(c, error);
}

// Answers the target as soon as its handle is retired. The host image may live on until the
// textures and renderbuffers that show it are orphaned, as EGL lets siblings keep an image's
// contents after the image is destroyed.
void egl_eglDestroyImageKHR(const GlCall& c) {
    if (logOn(kDebug))
        log(kDebug, "%s", describeCall(c.row->handler, c).c_str());
    const uint64_t targetDisplay = c.u64(0), image = c.u64(1);
    void* display = nullptr;
    uint32_t answer = EGL_FALSE;
    EGLint error = EGL_SUCCESS;
    if (!reconciler_object_manager_get_host_display(c.pid, c.tid, targetDisplay, &display) ||
        (!displayHas(c.pid, targetDisplay, "EGL_KHR_image") &&
         !displayHas(c.pid, targetDisplay, "EGL_KHR_image_base"))) {
        log(kFatal, "Cannot execute eglDestroyImageKHR() call - either EGL_KHR_image or EGL_KHR_image_base must be "
                    "supported on both the host and target");
        error = EGL_BAD_ACCESS;
    } else if (reconciler_object_manager_set_egl_image_delete_postponed(c.pid, c.tid, targetDisplay, image)) {
        answer = EGL_TRUE;
    } else {
        log(kDebug, "Destroy Image called on Image which has already been deleted or never existed. "
                    "egl_eglDestroyImageKHR(target_process_id=[%d] target_thread_id=[%ld] target_display=[%16ld] "
                    "target_image=[%16ld]",
            c.pid, long(c.tid), long(targetDisplay), long(image));
    }
    answer32(c, answer);
    recordEgl(c, error);
}

// The framebuffer of the context that has the texture attached (target names on both sides),
// searched in name order, points depth, stencil, depth-stencil, then colour 0 to 31.
bool attachedFramebuffer(_reconciler_context_data* d, uint32_t texture, uint32_t* host, uint32_t* attachment,
                         uint32_t* level) {
    // An attachment point without a texture holds name 0, so searching for 0 would match the first
    // empty point.
    if (!texture)
        return false;
    for (auto& fb : d->nonshared.framebuffers) {
        auto& f = fb.second;
        const std::pair<_reconciler_framebuffer_attachment*, uint32_t> points[] = {
            {&f.depth, GL_DEPTH_ATTACHMENT},
            {&f.stencil, GL_STENCIL_ATTACHMENT},
            {&f.depthStencil, GL_DEPTH_STENCIL_ATTACHMENT}};
        for (const auto& p : points) {
            // In each attachment, element 0 of texture is the target's name and element 1 the mip
            // level. The level is returned so that the same attachment can be made again
            // afterwards.
            if (p.first->texture[0] == texture) {
                *host = f.host, *attachment = p.second, *level = p.first->texture[1];
                return true;
            }
        }
        for (uint32_t i = 0; i < 32; ++i) {
            // Colour points are numbered upwards from 0x8CE0, so a match at index 2 gives 0x8CE2.
            // Only the first match in the whole search is reported.
            if (f.colour[i].texture[0] == texture) {
                *host = f.host, *attachment = 0x8CE0 + i, *level = f.colour[i].texture[1];
                return true;
            }
        }
    }
    return false;
}

// Gives the bound texture an image's contents. For an image of a buffer, the pixels are first
// refreshed in the service context and the target's context is then made current again. If the
// texture is attached to a framebuffer, it is detached for the host call and attached again
// afterwards. Images of other kinds go straight to the host.
void glEGLImageTargetTexture2DOES_(const GlCall& c) {
    using namespace recon::gles2;
    gles20_deferral_sync_texture_state(c.pid, c.tid);
    Frame f(c.pid, c.tid, "gles20_glEGLImageTargetTexture2DOES", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glEGLImageTargetTexture2DOES() "
                "will not execute.\n"))
        return;
    const uint32_t target = c.u32(0);
    const uint64_t image = c.u64(1);
    void* hostImage = nullptr;
    if (!reconciler_object_manager_get_host_egl_image(c.pid, image, &hostImage)) {
        log(kError, "Cannot find target<=>host image mapping. Host-side will not execute glEGLImageTargetTexture2DOES() "
                    "call.");
        return;
    }
    uint32_t kind = 0;
    {
        recon::ProcessDataLock g;
        // The kind stays 0 when there is no record, as for the null image. That is not a buffer
        // kind, so the call is passed to the host, which reports its own error.
        if (auto* d = findLive(c.pid, image, true))
            kind = d->target;
    }
    if (!reconciler_is_buffer_backed_image_kind(kind)) {
        RECON_HOST(glEGLImageTargetTexture2DOES, target, hostImage);
        if (const uint32_t e = f.fail(hostError()))
            log(kError, "Early exit from glEGLImageTargetTexture2DOES with error = %x, egl_i_s_s_t = %d\n\n", e, kind);
        return;
    }
    uint64_t targetDisplay = 0;
    void* display = nullptr;
    if (!reconciler_object_manager_get_egl_image_target_display(c.pid, image, &targetDisplay)) {
        log(kFatal, "Could not retrieve display associated with target image [%#lx] for process id [%d]\n",
            (unsigned long)image, c.pid);
        return;
    }
    if (!reconciler_object_manager_get_host_display(c.pid, c.tid, targetDisplay, &display)) {
        log(kFatal, "Could not retrieve host-side display instance for target-side display [%ld] for process id [%d]\n",
            long(targetDisplay), c.pid);
        return;
    }
    void *draw = nullptr, *read = nullptr, *context = nullptr;
    if (!reconciler_object_manager_checkout_service_host_egl_context(c.pid, c.tid, display, &draw, &read, &context)) {
        log(kFatal, "Failed to retrieve service context for host display [%p] for process id [%d]\n", display, c.pid);
        return;
    }
    // Kept for the log line: the swap below overwrites context with the one that was current.
    void* service = context;
    if (!reconciler_helpers_swap_host_current_context(display, draw, read, context, &draw, &read, &context)) {
        log(kFatal, "Failed to switch to service context containing intermediate texture.");
        reconciler_object_manager_checkin_service_host_egl_context(c.pid, c.tid);
        return;
    }
    log(kDebug, "Current context [%p] switched to service context [%p].\n", context, service);
    int32_t swizzle[4] = {};
    // The service context is current, not the target's: its version is the host's to tell.
    const bool uploaded = recon::refreshServiceTexture(c.pid, c.tid, nullptr, image, swizzle, true, [&] {
        // Taken from the locked context data, because the service context is current on the host
        // at this moment and its bindings are not the target's.
        const uint32_t texture = boundTexture(f.data, target);
        log(kDebug, "Creating association between target EGLImage %#lx and target texture handle %u\n",
            (unsigned long)image, texture);
        // Done after a successful upload only, so a texture that was not given the pixels does not
        // hold the image back from destruction.
        reconciler_object_manager_set_egl_image_target_sibling(c.pid, image, texture, GL_TEXTURE_);
    });
    if (reconciler_helpers_swap_host_current_context(display, draw, read, context, &draw, &read, &context)) {
        reconciler_object_manager_checkin_service_host_egl_context(c.pid, c.tid);
        log(kDebug, "Switching back to context [%p].\n", context);
    } else {
        log(kFatal, "Failed to set back current context. Contexts desync ahead.");
    }
    // The target's context is current again by now, so returning here leaves the texture with its
    // earlier contents and nothing to restore.
    if (!uploaded)
        return;
    int32_t drawFb = 0, readFb = 0;
    RECON_HOST(glGetIntegerv, 0x8CA6, &drawFb);
    RECON_HOST(glGetIntegerv, 0x8CAA, &readFb);
    // Asking for the read framebuffer is an error on a context that knows only one framebuffer
    // binding; readFb then stays 0. The error is dropped so that it is not blamed on the calls
    // below.
    hostError();
    uint32_t fbHost = 0, attachment = 0, level = 0;
    bool found = false;
    if (target == GL_TEXTURE_2D_ || target == GL_TEXTURE_EXTERNAL_OES_)
        found = attachedFramebuffer(f.data, boundTexture(f.data, target), &fbHost, &attachment, &level);
    else
        log(kFatal, "Invalid texture target %x\n", target);
    uint32_t hostTexture = 0;
    if (found) {
        auto it = f.data->data_shared->textures.find(boundTexture(f.data, target));
        hostTexture = it == f.data->data_shared->textures.end() ? 0 : it->second.host;
        RECON_HOST(glBindFramebuffer, 0x8D40, fbHost);
        if (const uint32_t e = hostError())
            log(kError, "Received error %x when calling glBindFramebuffer on host FBO %x\n", e, fbHost);
        // Attaching texture 0 detaches the current one. The framebuffer is then attached anew
        // after the texture has its new storage, so that it takes up the image's contents and not
        // the old storage.
        RECON_HOST(glFramebufferTexture2D, 0x8D40, attachment, target, 0, 0);
        if (const uint32_t e = hostError())
            log(kError, "Received error %x when calling glFramebufferTexture2D on attachment %d, target %d\n", e,
                attachment, target);
    }
    RECON_HOST(glEGLImageTargetTexture2DOES, target, hostImage);
    uint32_t last = hostError();
    if (last)
        log(kError, "Received error %x when calling glEGLImageTargetTexture2DOES on host\n", last);
    if (found) {
        // Uses the host's texture name and the level found before, so the framebuffer ends with
        // the same attachment it began with.
        RECON_HOST(glFramebufferTexture2D, 0x8D40, attachment, target, hostTexture, int32_t(level));
        if (const uint32_t e = hostError())
            log(kError, "Received error %x when calling glFramebufferTexture2D when refreshing fbo attached to "
                        "eglimage target\n",
                e);
        // Binding to 0x8D40 above changed both the draw and the read framebuffer, so each is put
        // back on its own; they may have been different.
        RECON_HOST(glBindFramebuffer, 0x8CA8, uint32_t(readFb));
        if (const uint32_t e = hostError())
            log(kError, "Received error %x when calling glBindFramebuffer on read framebuffer\n", e);
        RECON_HOST(glBindFramebuffer, 0x8CA9, uint32_t(drawFb));
        if ((last = hostError()) != 0)
            log(kError, "Received error %x when calling glBindFramebuffer on draw framebuffer\n", last);
    }
    // Set when the buffer's channel order has no direct GL format: its bytes were uploaded as
    // RGBA, and these parameters put the channels in the right places on reading. They apply to
    // the texture bound at target in the target's own context.
    if (swizzle[0]) {
        const uint32_t names[4] = {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B, GL_TEXTURE_SWIZZLE_A};
        for (int i = 0; i < 4; ++i)
            RECON_HOST(glTexParameteri, target, names[i], swizzle[i]);
        log(kWarn, "Using Swizzling to support the color format. Calls to glTexParameter with TEXTURE_SWIZZLE_* are not "
                   "supported on this texture after this point for target binding point %d\n",
            target);
    }
    f.fail(last);
}

// Gives the bound renderbuffer an image's storage. There is no service texture refresh here, so
// the host image is used as it stands.
void glEGLImageTargetRenderbufferStorageOES_(const GlCall& c) {
    using namespace recon::gles2;
    Frame f(c.pid, c.tid, "gles20_glEGLImageTargetRenderbufferStorageOES", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. "
                "glEGLImageTargetRenderbufferStorageOES() will not execute.\n"))
        return;
    void* hostImage = nullptr;
    const uint64_t image = c.u64(1);
    if (!reconciler_object_manager_get_host_egl_image(c.pid, image, &hostImage)) {
        log(kError, "Cannot find target<=>host egl image mapping. Host-side will not execute "
                    "glEGLImageTargetRenderbufferStorageOES() call.");
        return;
    }
    uint32_t bound = f.data->bound_renderbuffer;
    // The renderbuffer leaves its previous image, which may let the clean-up destroy that one.
    // This has to come before the new association below: marking goes by name through every image,
    // so done afterwards it would orphan the new sibling as well.
    if (bound)
        reconciler_object_manager_set_egl_image_sibling_orphaned(c.pid, c.tid, &bound, GL_RENDERBUFFER_, 1);
    RECON_HOST(glEGLImageTargetRenderbufferStorageOES, c.u32(0), hostImage);
    f.fail(hostError());
    log(kDebug, "Creating association between target EGLImage %#lx and target renderbuffer %u\n",
        (unsigned long)image, bound);
    reconciler_object_manager_set_egl_image_target_sibling(c.pid, image, bound, GL_RENDERBUFFER_);
}

} // namespace

namespace recon {
// The wrapper onInitialisedDisplay goes around both handlers, so they are reached through its
// display check and not directly.
void registerEglImageHandlers() {
    setEglHandler("egl_eglCreateImageKHR", onInitialisedDisplay<egl_eglCreateImageKHR>);
    setEglHandler("egl_eglDestroyImageKHR", onInitialisedDisplay<egl_eglDestroyImageKHR>);
}
namespace gles2 {
// The strings must match the handler names in the call table, as they are the keys by which a call
// finds its handler.
void registerImageTargetHandlers() {
    setGlHandler("gles20_glEGLImageTargetTexture2DOES", glEGLImageTargetTexture2DOES_);
    setGlHandler("gles20_glEGLImageTargetRenderbufferStorageOES", glEGLImageTargetRenderbufferStorageOES_);
}
} // namespace gles2
} // namespace recon
