/*
 * Caches the pictures that swaps read back from host surfaces and hands them, or fresh framebuffer
 * reads, to callers by address. A swap describes a container first and then gives it pixels, which
 * become a Snapshot stamped with that description. hostRenderer_getHostPixels takes a cached
 * picture, a read made on the owning thread's worker or a test pattern, converts or encodes it as
 * asked, and records the buffer as delivered until hostRenderer_releaseHostPixels. Snapshots have
 * shared owners, so a swap can replace a picture a caller still holds. One lock guards the maps.
 */
#include "reconciler/host_renderer.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "reconciler/check.h"
#include "reconciler/frame.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/pixel_transfer.h"
#include "reconciler/pixels.h"
#include "reconciler/test_support.h"
#include "reconciler/worker.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"

using namespace recon;

namespace {
struct Snapshot;
}

// A surface's (or a framebuffer's) host pixels: the description of the read-back the next swap
// hands in (its GL format, type, size, stride and depth), and its pictures.
struct reconciler_host_pixel_container {
    // Filled by the setters below and copied into a picture when its pixels arrive; a later change
    // does not touch a picture already stored.
    winsys_buffer_object_descriptor desc{};
    bool flipped = false;               // never set: an encoding turns a copy, the pixels stay as read
    std::shared_ptr<Snapshot> original; // as the swap read it
    std::shared_ptr<Snapshot> current;  // in the layout last asked for
};
using Container = reconciler_host_pixel_container;

namespace {

// One delivered or cached picture; a delivered one lives until its release, whatever swaps
// come meanwhile.
struct Snapshot {
    // The address of this buffer serves as the handle of a delivery, so nothing may resize it once
    // it is handed out.
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0, bpp = 0, format = 0, type = 0;
    // True when the first row in memory is the bottom one, as in a GL read-back. The reply passes
    // it on, and the Olzc path flips by it.
    bool bottomUp = true;
};


// What callers still hold under one pixel address. The snapshot reference keeps the buffer
// allocated, so no other picture can get the same address while the entry exists.
struct Delivered {
    std::shared_ptr<Snapshot> snapshot;
    // Deliveries not yet released. An unchanged surface asked for twice in one layout gives the
    // same address, so count is 2 and two releases are due.
    int count = 0;
    int label = 0;           // the request's surface label
    bool compressed = false; // an Olzc encoding made for the request
};

// A container's key: ordered by process, origin, handle, then context (0 for a surface).
struct _target_egl_surface_descriptor {
    int32_t pid;
    int32_t origin;
    uint64_t handle;
    uint64_t context;
    bool operator<(const _target_egl_surface_descriptor& o) const {
        // Every field takes part, so equal framebuffer numbers in two contexts or processes get
        // separate entries.
        return std::tie(pid, origin, handle, context) < std::tie(o.pid, o.origin, o.handle, o.context);
    }
};

struct Renderer {
    // Guards all three maps and the contents of the containers, not just the map it is named
    // after.
    void* host_pixel_map_cs = critical_section_create_ranked(kRankLeaf);
    std::map<_target_egl_surface_descriptor, Container> host_pixel_map;
    std::map<uint64_t, Delivered> delivered;
    // Keyed by process and surface handle; the value is the pixel address to release at the next
    // legacy call for that pair.
    std::map<std::pair<int, uint64_t>, uint64_t> legacy; // the last egl_getNextImage answer
};

// Built on first use and never deleted, so the maps and the lock stay usable while static objects
// are destroyed at exit.
Renderer& renderer() {
    static Renderer* r = new Renderer;
    return *r;
}

struct Lock {
    Lock() { critical_section_enter(renderer().host_pixel_map_cs); }
    ~Lock() { critical_section_leave(renderer().host_pixel_map_cs); }
};

// The cached picture in the wanted layout; the container keeps the converted one.
std::shared_ptr<Snapshot> inLayout(Container& c, const winsys_buffer_object_descriptor& want) {
    // The caller must hold the lock, because current is read and replaced here. Size is not
    // compared: it belongs to the picture, not to the wanted layout.
    auto fits = [&](const std::shared_ptr<Snapshot>& p) {
        return p && p->bpp == want.bpp && p->format == want.format && p->type == want.type;
    };
    if (fits(c.current))
        return c.current;
    // Converted from the read-back itself: a narrower layout asked for before loses nothing.
    std::shared_ptr<Snapshot> s = c.original;
    // Without a read-back this stores and returns null. If the read-back already fits, current
    // goes back to it and the converted picture is dropped, unless a delivery holds it.
    if (!s || fits(s))
        return c.current = s;
    log(kInfo, "Switching surface from %d bpp to %d bpp", int(s->bpp), int(want.bpp));
    log(kInfo, "Switching format from %x to %x", s->format, want.format);
    log(kInfo, "Switching type from %x to %x", s->type, want.type);
    // Copying the original carries over width, height and row order, which a change of layout
    // leaves alone.
    auto made = std::make_shared<Snapshot>(*s);
    made->bpp = want.bpp;
    made->format = want.format;
    made->type = want.type;
    // The product is taken in 64 bits. For example, 1920 x 1080 at 16 bpp gives 1920 * 1080 * 2 =
    // 4147200 bytes.
    made->pixels.assign(uint64_t(s->width) * s->height * (want.bpp / 8), 0);
    // The conversion gets a writable copy, since the read-back must stay intact for later
    // conversions and may be in a caller's hands.
    std::vector<uint8_t> source = s->pixels;
    const bool inPlace = s->bpp == want.bpp;
    if (!swizzlePixelsChecked(want.format, want.type, s->format, s->type, s->height, s->width, s->bpp, want.bpp,
                              source.data(), source.size(), made->pixels.data(), made->pixels.size())) {
        log(kError, "The surface's pixels cannot be converted from format %x type %x at %d bpp to format %x type %x at "
                    "%d bpp; none are delivered.",
            s->format, s->type, int(s->bpp), want.format, want.type, int(want.bpp));
        // current is left as it was, so a failed conversion does not cost the next request its
        // cached layout.
        return nullptr;
    }
    // At equal depth the result is taken from the source copy, not from the destination, so the
    // buffers trade places. Going from 32 to 16 bpp, the result is already in made.
    if (inPlace)
        made->pixels.swap(source);
    c.current = made;
    return made;
}

// A framebuffer read on the owning thread's worker. The model's thread waits a bounded time; the
// record lives until both sides let go, so a read that comes late writes into nothing freed.
constexpr uint64_t kLazyReadTimeoutNs = 500ull * 1000 * 1000;
struct LazyRead {
    // One reference for the asking thread and one for the worker; whichever finishes last frees
    // the record.
    std::atomic<int> refs{2};
    void* done = nullptr;
    // The worker writes ok and pixels before it raises done, and the asking thread reads them only
    // after a successful wait. The semaphore is what orders the two.
    bool ok = false;
    int pid = 0;
    uint64_t tid = 0, framebuffer = 0, context = 0;
    uint32_t width = 0, height = 0, bytes = 0, format = 0, type = 0;
    std::vector<uint8_t> pixels;
};

// fetch_sub returns the value before the subtraction: the first caller sees 2 and leaves the
// record, the second sees 1 and frees it with its semaphore. Neither may touch the record
// afterwards.
void letGo(LazyRead* r) {
    if (r->refs.fetch_sub(1) == 1) {
        semaphore_release(r->done);
        delete r;
    }
}

// The calling thread's host EGL binding and framebuffer bindings, put back when the stash goes.
class ContextStash {
public:
    ContextStash();
    ~ContextStash();
    ContextStash(const ContextStash&) = delete;
    ContextStash& operator=(const ContextStash&) = delete;
    void* getContext() const { return context_; }
    GLint getReadFBO() const { return read_fbo_; }
    GLint getDrawFBO() const { return draw_fbo_; }
    bool isValid() const { return valid_; }

private:
    hostwire_egl_imports* egl_ = reconciler_imports_get_egl_ptrs();
    const hostwire_gles_imports* gles_ = reconciler_imports_get_gles_ptrs();
    void* display_ = EGL_NO_DISPLAY;
    void* draw_ = EGL_NO_SURFACE;
    void* read_ = EGL_NO_SURFACE;
    void* context_ = EGL_NO_CONTEXT;
    GLint draw_fbo_ = 0, read_fbo_ = 0;
    // False until the entry points are found, and again once a query fails. The destructor then
    // restores nothing, as the saved values may be incomplete.
    bool valid_ = false;
};

// Checks the entry points needed here and in the destructor before calling the first one.
// lazyReadOnWorker relies on this when it calls glBindFramebuffer and glGetError itself.
ContextStash::ContextStash() {
    if (!egl_ || !gles_ || !egl_->eglGetCurrentContext || !egl_->eglGetCurrentSurface ||
        !egl_->eglGetCurrentDisplay || !egl_->eglGetError || !egl_->eglMakeCurrent || !gles_->glGetIntegerv ||
        !gles_->glGetError || !gles_->glBindFramebuffer)
        return;
    auto counted = [](_reconciler_call call) { reconciler_test_support_increment_hostside_call_counter(call); };
    valid_ = true;
    // eglGetError reports on the thread's latest EGL call only, so each query is checked before
    // the next is made. A failure lets the remaining queries run but leaves the stash invalid.
    auto eglAsked = [&](const char* what) {
        const EGLint e = egl_->eglGetError();
        counted(CALL_HOST_eglGetError);
        if (e != EGL_SUCCESS) {
            log(kError, "Received %d when retrieving %s", int(e), what);
            valid_ = false;
        }
    };
    context_ = egl_->eglGetCurrentContext();
    counted(CALL_HOST_eglGetCurrentContext);
    eglAsked("context");
    draw_ = egl_->eglGetCurrentSurface(EGL_DRAW);
    counted(CALL_HOST_eglGetCurrentSurface);
    eglAsked("draw surface");
    read_ = egl_->eglGetCurrentSurface(EGL_READ);
    counted(CALL_HOST_eglGetCurrentSurface);
    eglAsked("read surface");
    display_ = egl_->eglGetCurrentDisplay();
    counted(CALL_HOST_eglGetCurrentDisplay);
    eglAsked("display");
    auto glAsked = [&](GLenum name, GLint* into, const char* what) {
        gles_->glGetIntegerv(name, into);
        counted(CALL_HOST_glGetIntegerv);
        const GLenum e = gles_->glGetError();
        counted(CALL_HOST_glGetError);
        if (e != GL_NO_ERROR) {
            log(kError, "Received %d when retrieving %s", int(e), what);
            valid_ = false;
        }
    };
    glAsked(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo_, "GL_DRAW_FRAMEBUFFER_BINDING");
    glAsked(GL_READ_FRAMEBUFFER_BINDING, &read_fbo_, "GL_READ_FRAMEBUFFER_BINDING");
}

ContextStash::~ContextStash() {
    if (!valid_)
        return;
    auto counted = [](_reconciler_call call) { reconciler_test_support_increment_hostside_call_counter(call); };
    // The context must be current again before the framebuffers are bound below, because those
    // bindings are part of the context's state.
    const EGLBoolean ok = egl_->eglMakeCurrent(display_, draw_, read_, context_);
    counted(CALL_HOST_eglMakeCurrent);
    const EGLint e = egl_->eglGetError();
    counted(CALL_HOST_eglGetError);
    if (ok != EGL_TRUE || e != EGL_SUCCESS)
        log(kFatal, "Unable to restore display %lx, draw surface %lx read surface %lx context %lx returned %d",
            long(uintptr_t(display_)), long(uintptr_t(draw_)), long(uintptr_t(read_)), long(uintptr_t(context_)),
            int(e));
    // Draw and read bindings can differ, so each is put back by itself; the worker's bind to
    // GL_FRAMEBUFFER overwrites both.
    const struct {
        GLenum target;
        GLint name;
    } restores[] = {{GL_DRAW_FRAMEBUFFER, draw_fbo_}, {GL_READ_FRAMEBUFFER, read_fbo_}};
    for (const auto& r : restores) {
        gles_->glBindFramebuffer(r.target, GLuint(r.name));
        counted(CALL_HOST_glBindFramebuffer);
        const GLenum e = gles_->glGetError();
        counted(CALL_HOST_glGetError);
        if (e != GL_NO_ERROR)
            log(kError, "Unable to restore FBO %d in ContextStash", int(r.name));
    }
}

// Runs on the worker of the target's thread; the message carries the address of a LazyRead. Every
// path past the length check must raise done once and drop the worker's reference once, or the
// asking thread waits out its time and the record leaks.
void lazyReadOnWorker(int pid, uint64_t tid, const uint8_t* message, uint32_t length) {
    log(kDebug, "Debug trace - called lazy_read_fbo_callback");
    LazyRead* r = nullptr;
    if (length < sizeof r)
        return;
    memcpy(&r, message, sizeof r);
    {
        // The inner block ends the stash, and so restores the bindings, before the worker lets go
        // of the record. The asking thread may already be running by then, as done is raised
        // inside the block.
        ContextStash stash;
        if (!stash.isValid()) {
            r->ok = false;
            semaphore_raise(r->done);
            letGo(r);
            return;
        }
        void* hostContext = nullptr;
        reconciler_object_manager_get_host_context(pid, r->context, &hostContext);
        // A mismatch is only logged; the read goes on in the context that is current on this
        // thread.
        if (hostContext != stash.getContext())
            log(kDebug, "Mismatch between current gl state (draw_fbo %d, context %#lx and request (draw_fbo %#lx, "
                        "context%#lx)",
                int(stash.getDrawFBO()), long(uintptr_t(stash.getContext())), long(r->framebuffer), long(r->context));
        const hostwire_gles_imports* g = reconciler_imports_get_gles_ptrs();
        _reconciler_context_data* data = reconciler_object_manager_lock_context_data(pid, tid);
        // A framebuffer without a host one is told and read from nowhere: reading the default one
        // instead would hand the model the window's pixels as that framebuffer's.
        bool known = true;
        // Framebuffer 0 skips the lookup and keeps host 0, the default framebuffer; only other
        // names need an entry in the table.
        GLuint host = 0;
        if (data && r->framebuffer) {
            auto it = data->nonshared.framebuffers.find(uint32_t(r->framebuffer));
            if (it == data->nonshared.framebuffers.end()) {
                log(kError, "hostRenderer received target FBO handle %ld for PID,TID=(%d, %ld), for which there is no "
                            "host equivalent.",
                    long(r->framebuffer), pid, long(tid));
                r->ok = false;
                known = false;
            } else {
                host = it->second.host;
            }
        }
        // The data is unlocked either here or after the read, never twice. If there was no data,
        // ok keeps its initial false and done is still raised below.
        if (data && !known)
            reconciler_object_manager_unlock_context_data(data);
        if (data && known) {
            // Reading uses the read binding, so no bind is made when that already points at the
            // target.
            if (GLuint(stash.getReadFBO()) != host) {
                log(kDebug, "FBO handle received by hostRenderer was different than was is currently bound. "
                            "requested_fbo %d, current_fbo %d",
                    int(host), int(stash.getReadFBO()));
                g->glBindFramebuffer(GL_FRAMEBUFFER, host);
                reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glBindFramebuffer);
                const GLenum e = g->glGetError();
                reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glGetError);
                if (e != GL_NO_ERROR)
                    log(kError, "Received %d when binding host fbo %d", int(e), int(host));
            }
            // Done while the context data is still locked, because the pack settings are taken
            // from it.
            r->ok = readPixelsInto(r->pixels, r->width, r->height, r->bytes, 3, packParamsOf(data->fixed.pack),
                                            r->format, r->type);
            reconciler_object_manager_unlock_context_data(data);
        }
        // From here the result belongs to the asking thread; the worker may only call letGo.
        semaphore_raise(r->done);
    }
    letGo(r);
}

// Reads a target framebuffer of the request on its thread's worker; null when that cannot be
// done in time.
std::shared_ptr<Snapshot> lazyRead(const hostRenderer_renderRequest_t& q) {
    log(kDebug, "Calling hostRenderer_lazy_read_fbo");
    winsys_buffer_object_descriptor d{};
    // Refuses depths that are not whole bytes, empty sizes and more than 2^26 = 67108864 pixels:
    // 8192 x 8192 just passes, 8193 x 8192 does not. The 64-bit product cannot wrap.
    if (!reconciler_helper_breakdown_fourcc_color(int32_t(q.drm_format), d, GRAPHICS_LANGUAGE_GL) || d.bpp % 8 ||
        !q.width || !q.height || uint64_t(q.width) * q.height > (uint64_t(1) << 26))
        return nullptr;
    uint64_t tid = q.tid;
    // A tid with all bits set means the request names no thread, so the one its context is bound
    // to is looked up.
    if (tid == ~uint64_t(0) && !reconciler_object_manager_get_bound_target_thread(q.pid, q.context, &tid)) {
        log(kError, "Failed to get target thread id");
        return nullptr;
    }
    _reconciler_context_worker* worker = nullptr;
    if (!reconciler_object_manager_get_worker_for_target_tid_pid(q.pid, tid, 7, &worker)) {
        log(kError, "Failed to retrieve context worker for pid=%d tid=%lx", q.pid, long(tid));
        return nullptr;
    }
    // Allocated after the last lookup that can fail, so the early returns above have nothing to
    // free.
    auto* r = new LazyRead;
    r->done = semaphore_create(0);
    r->pid = q.pid;
    r->tid = tid;
    r->framebuffer = q.handle;
    r->context = q.context;
    r->width = q.width;
    r->height = q.height;
    r->bytes = d.bpp / 8;
    r->format = d.format;
    r->type = d.type;
    // The message is the pointer itself, not the record, hence the size of r; the worker copies it
    // out with the matching memcpy.
    uint8_t message[sizeof r];
    memcpy(message, &r, sizeof r);
    reconciler_context_worker_enqueue(worker, &lazyReadOnWorker, q.pid, tid, message, sizeof message);
    std::shared_ptr<Snapshot> out;
    // Zero means done was raised within 500000000 ns, half a second. Otherwise ok and pixels must
    // not be read, as the worker may still be writing them.
    if (semaphore_lower_timed(r->done, kLazyReadTimeoutNs) == 0) {
        log(kDebug, "Debug trace - returned to lazy_read_fbo");
        if (r->ok) {
            out = std::make_shared<Snapshot>();
            // Takes the buffer without copying it; the record has no more use for it.
            out->pixels.swap(r->pixels);
            out->width = q.width;
            out->height = q.height;
            out->bpp = d.bpp;
            out->format = d.format;
            out->type = d.type;
            out->bottomUp = false;
        }
    } else {
        log(kError, "The read of framebuffer %#lx did not end in time; the model may ask again.", long(q.handle));
    }
    letGo(r);
    return out;
}

// The caller must hold the lock. A repeated address finds its entry and only raises the count,
// while label and compressed take the values of the latest request.
void record(uint64_t pointer, std::shared_ptr<Snapshot> s, int label, bool compressed) {
    Delivered& d = renderer().delivered[pointer];
    d.snapshot = std::move(s);
    d.label = label;
    d.compressed = compressed;
    ++d.count;
}

} // namespace

namespace {

_target_egl_surface_descriptor surfaceKey(int pid, uint64_t surface) {
    return _target_egl_surface_descriptor{pid, HOST_RENDERER_ORIGIN_SURFACE, surface, 0};
}

// Every operation on a container takes the lock; a container stays where it is until deleted.
void checkKey(int origin, uint64_t context) {
    // surfaceKey looks up surfaces under context 0, so a surface stored with another context could
    // not be found by a request.
    if (origin == HOST_RENDERER_ORIGIN_SURFACE && context != 0)
        checkFailed("reconciler/src/host_renderer.cpp",
                    "target_context == (uint64_t) (static_cast<EGLContext>(0))");
}
} // namespace

// Returns the container for a key, or null if it is absent and create is false. The pointer
// outlives the lock because std::map does not move its nodes when others are added; deleting the
// key or clearing the map invalidates it.
reconciler_host_pixel_container* reconciler_object_manager_get_host_pixel_container(int pid, int origin,
                                                                                    uint64_t handle, uint64_t context,
                                                                                    bool create) {
    checkKey(origin, context);
    const _target_egl_surface_descriptor key{pid, origin, handle, context};
    Lock l;
    auto it = renderer().host_pixel_map.find(key);
    if (it != renderer().host_pixel_map.end())
        return &it->second;
    if (!create)
        return nullptr;
    Container& c = renderer().host_pixel_map[key];
    log(kInfo, "Surface [%#lx] of process [%d] of surface_label [%d] and context [%lx] is cached in host pixel map "
               "(%d).",
        long(handle), pid, origin, long(context), int(renderer().host_pixel_map.size()));
    return &c;
}

// Sets the depth for the next picture stored; a depth of 0 becomes 32.
void reconciler_object_manager_set_host_pixel_container_desc(reconciler_host_pixel_container* c, uint32_t bpp) {
    if (!c)
        return;
    Lock l;
    if (bpp == 0) {
        log(kWarn, "Force set %dbpp for host_pixel_container", 32);
        bpp = 32;
    }
    c->desc.bpp = uint8_t(bpp);
    // Format and type are derived only while both are still 0. An unhandled depth leaves them 0,
    // so the next call tries again.
    if (c->desc.format == 0 && c->desc.type == 0) {
        if (bpp != 32 && bpp != 24 && bpp != 16 && bpp != 8)
            log(kWarn, "Unhandled config_bpp value: %i", int(bpp));
        recon::hostPixelsLayout(bpp, &c->desc.format, &c->desc.type);
        c->desc.reserved26 = 0;
    }
}

void reconciler_object_manager_update_host_pixel_container_desc(reconciler_host_pixel_container* c,
                                                                winsys_buffer_object_descriptor desc) {
    if (!c)
        return;
    Lock l;
    // Leaves the container's own description alone. It converts the cached picture now, so a later
    // request for this layout finds it ready.
    inLayout(*c, desc);
}

// Takes over the pixels of a swap as the new picture. Depth and size must be set beforehand,
// because they are copied from the description here.
void reconciler_object_manager_set_host_pixel_container_data(reconciler_host_pixel_container* c,
                                                             std::vector<uint8_t>&& pixels) {
    if (!c)
        return;
    auto s = std::make_shared<Snapshot>();
    s->pixels = std::move(pixels);
    Lock l;
    s->width = c->desc.width;
    s->height = c->desc.height;
    s->bpp = c->desc.bpp;
    s->format = c->desc.format;
    s->type = c->desc.type;
    // The surface lets go of its last picture (a delivered one lives on until its release).
    if (c->original)
        log(kInfo, "Free host pixels [%#lx]", long(uintptr_t(c->original->pixels.data())));
    // Both pointers start at the same picture; they part when inLayout has to convert. Replacing
    // current also drops a conversion of the previous picture.
    c->current = s;
    c->original = std::move(s);
    c->flipped = false;
}

void reconciler_object_manager_set_host_pixel_container_width(reconciler_host_pixel_container* c, uint32_t width) {
    Lock l;
    if (c)
        c->desc.width = width;
}
void reconciler_object_manager_set_host_pixel_container_height(reconciler_host_pixel_container* c, uint32_t height) {
    Lock l;
    if (c)
        c->desc.height = height;
}
void reconciler_object_manager_set_host_pixel_container_stride(reconciler_host_pixel_container* c, uint32_t stride) {
    Lock l;
    if (c)
        c->desc.stride = stride;
}

// Removing an absent key does nothing. Pointers to the container end here, but delivered pictures
// live on through their own references.
void reconciler_object_manager_delete_host_pixel_container_data(int pid, int origin, uint64_t handle,
                                                                uint64_t context) {
    checkKey(origin, context);
    Lock l;
    if (renderer().host_pixel_map.erase(_target_egl_surface_descriptor{pid, origin, handle, context}))
        log(kDebug,
            "Surface [%lx]  of process [%d] of origin type [%d] and context [%lx] is no longer cached in host pixel map "
            "(%d).",
            long(handle), pid, origin, long(context), int(renderer().host_pixel_map.size()));
}

namespace recon {

// Gives the GL format and type for a depth. Both are 0 for a depth not listed, which callers can
// take as unknown.
void hostPixelsLayout(uint32_t bits, uint32_t* format, uint32_t* type) {
    *format = 0;
    *type = 0;
    if (bits == 32) {
        *format = GL_RGBA;
        *type = GL_UNSIGNED_BYTE;
    } else if (bits == 24) {
        *format = 0x80E0; // GL_BGR
        *type = GL_UNSIGNED_BYTE;
    } else if (bits == 16) {
        *format = GL_RGB;
        *type = GL_UNSIGNED_SHORT_5_6_5;
    } else if (bits == 8) {
        *format = 0x1903; // GL_RED
        *type = GL_UNSIGNED_BYTE;
    }
}

// Returns a copy made under the lock, or an empty description for a null container.
winsys_buffer_object_descriptor hostPixelsDescription(const reconciler_host_pixel_container* c) {
    Lock l;
    return c ? c->desc : winsys_buffer_object_descriptor{};
}

// Gives the picture as the swap read it, not the converted one. The lock is gone on return, so the
// pointer holds only until the picture is replaced or its container removed, unless a delivery
// keeps it.
const void* hostPixelsData(int pid, uint64_t surface) {
    Lock l;
    auto it = renderer().host_pixel_map.find(surfaceKey(pid, surface));
    if (it == renderer().host_pixel_map.end() || !it->second.original || it->second.original->pixels.empty())
        return nullptr;
    return it->second.original->pixels.data();
}

// Clears the containers only; delivered pictures stay until they are released.
void forgetAllHostPixels() {
    Lock l;
    renderer().host_pixel_map.clear();
}

// Counts distinct buffers, so one delivered twice counts once.
size_t deliveredBuffers() {
    Lock l;
    return renderer().delivered.size();
}

} // namespace recon

// Fills destination with a hatch built from one prepared row. The buffer must hold width * height
// * (bpp / 8) bytes with no padding between rows.
void write_host_cross_hatch(uint8_t* destination, hostRenderer_renderRequest_t request, uint32_t pattern) {
    const uint32_t bytes = request.bpp / 8;
    const uint64_t width = request.width;
    // Groups of 16: 8 pattern pixels, then 8 blank ones; rows start 8 pixels in or at 0, by bands.
    std::vector<uint8_t> row((width + 16) * bytes, 0);
    // Only even groups of eight are painted: pixels 0 to 7 and 16 to 23 carry the pattern, 8 to 15
    // stay zero. The 16 extra pixels leave room for the shifted start below.
    for (uint64_t x = 0; x < width + 16; ++x) {
        if ((x / 8) % 2)
            continue;
        uint8_t* p = &row[x * bytes];
        if (bytes == 4) {
            memcpy(p, &pattern, 4);
        } else if (bytes == 3) {
            // Uses the upper three bytes of the pattern and leaves out the lowest.
            p[0] = uint8_t(pattern >> 8);
            p[1] = uint8_t(pattern >> 16);
            p[2] = uint8_t(pattern >> 24);
        } else if (bytes == 2) {
            // Sets the low four bits and keeps 16 bits, so 0xCCCCCCCC becomes 0xCCCF.
            const uint16_t v = uint16_t(pattern | 0xF);
            memcpy(p, &v, 2);
        }
    }
    log(kInfo, "Cross hatch of %d x %d with %d bpp", int(request.width), int(request.height), int(request.bpp));
    log(kInfo, "pattern 0x%08x", pattern);
    if (bytes < 2 || bytes > 4)
        return; // no pixels of another depth
    for (uint32_t y = 0; y < request.height; ++y) {
        // Rows 0 to 7 start at pixel 8 and so begin blank, rows 8 to 15 start at 0 and begin with
        // the pattern, and so on by turns.
        const uint32_t from = (y / 8) % 2 ? 0 : 8;
        memcpy(destination + uint64_t(y) * width * bytes, &row[uint64_t(from) * bytes], width * bytes);
    }
}

namespace {
// A delivered picture to the frame dumps, in the host's read-back order (bottom row first): a
// top-down picture goes back first.
void _dump_host_pixels(int pid, const Snapshot& picture) {
    std::vector<uint8_t> bottomUp;
    const uint8_t* rows = picture.pixels.data();
    // The flip is skipped if the buffer is smaller than its size and depth call for, since it
    // would read past the end.
    if (!picture.bottomUp && picture.pixels.size() >= uint64_t(picture.width) * picture.height * (picture.bpp / 8)) {
        bottomUp.resize(picture.pixels.size());
        image_transform_y_flip(rows, bottomUp.data(), picture.width, picture.height, picture.bpp);
        rows = bottomUp.data();
    }
    if (!dumpFrame(pid, 0, rows, picture.width, picture.height, picture.width, picture.bpp, true))
        log(kError, "Dumping image to disk failed.");
}
} // namespace

// Returns false when no picture can be delivered. On success the caller owes one
// hostRenderer_releaseHostPixels for the handle in the reply.
bool hostRenderer_getHostPixels(const hostRenderer_renderRequest_t* request, hostRenderer_renderReply_t* reply) {
    if (!request) {
        log(kError, "Received null Vesk buffer descriptor.");
        return false;
    }
    // Another major version ends the request; another minor version is only logged.
    if (request->major != 3) {
        log(kError, "Model has host rendering interface major version (%d).(%d) out of sync with the Reconciler (%d).(%d) "
                    "- will not attempt to deliver pixels",
            int(request->major), int(request->minor), 3, 2);
        return false;
    }
    if (request->minor != 2)
        log(kError, "Model has host rendering interface minor version (%d).(%d) out of sync with the Reconciler (%d).(%d)",
            int(request->major), int(request->minor), 3, 2);
    if (!reply)
        return false;
    winsys_buffer_object_descriptor want{};
    if (!reconciler_helper_breakdown_fourcc_color(int32_t(request->drm_format), want, GRAPHICS_LANGUAGE_HOST_RENDERER))
        return false;
    log(kDebug, "hostRenderer_getHostPixels(pid=%d, label_type=%d, handle=%lx, bpp=%d, drm_format=%#x", request->pid,
        int(request->label_type), long(request->handle), int(want.bpp), request->drm_format);
    std::shared_ptr<const Settings> s = settings();
    std::shared_ptr<Snapshot> picture;
    // This setting comes before the label is looked at, so neither the cache nor a worker is used.
    if (s->reconciler_only_settings.reconcilerAlwaysReturnCheckerboard) {
        // Sized from the request: one of any size would be allocated without bound.
        if (uint64_t(request->width) * request->height > (uint64_t(1) << 26)) {
            log(kError, "A checkerboard of %u x %u pixels is more than the %u pixels a picture may hold.",
                request->width, request->height, 1u << 26);
            return false;
        }
        picture = std::make_shared<Snapshot>();
        picture->width = request->width;
        picture->height = request->height;
        picture->bpp = request->bpp;
        picture->format = want.format;
        picture->type = want.type;
        // A surface's rows go as a swap's would.
        picture->bottomUp = request->label_type == HOST_RENDERER_ORIGIN_SURFACE;
        picture->pixels.assign(uint64_t(request->width) * request->height * (request->bpp / 8), 0);
        write_host_cross_hatch(picture->pixels.data(), *request, 0xCCCCCCCCu);
    } else if (request->label_type == HOST_RENDERER_ORIGIN_SURFACE) {
        // Held for both the lookup and the conversion. It ends with this branch, after which the
        // shared pointer keeps the picture alive even if a swap replaces it before it is recorded.
        Lock l;
        auto it = renderer().host_pixel_map.find(surfaceKey(request->pid, request->handle));
        if (it == renderer().host_pixel_map.end() || !it->second.original) {
            log(kError, "Did not find matching target_pid(%d) target_surface(%#lx) surface label (%d) context (%lx)in "
                        "hostRenderer_getHostPixels",
                request->pid, long(request->handle), int(request->label_type), 0L);
            return false;
        }
        picture = inLayout(it->second, want);
        if (!picture)
            return false;
        log(kDebug, "host_pixels = %lx", long(uintptr_t(picture->pixels.data())));
    } else if (request->label_type == HOST_RENDERER_ORIGIN_FBO) {
        picture = lazyRead(*request);
        if (!picture) {
            log(kError, "Failed to read FBO %#lx asynchronously", long(request->handle));
            return false;
        }
    } else {
        return false;
    }
    // Comes before the Olzc step, so the dump gets plain pixels even for an encoded request.
    if (reconciler_screenshot_is_enabled())
        _dump_host_pixels(request->pid, *picture);
    reply->major = 3;
    reply->minor = 2;
    if (request->olzc_format) {
        log(kDebug, "Received olzc request w split block %d, tiled %d, wide_block %d", int(request->olzc_split_block),
            int(request->olzc_tiled), int(request->olzc_wide_block));
        OlzcRequest o;
        o.format = int(request->olzc_format);
        o.width = picture->width;
        o.height = picture->height;
        memcpy(o.crop, request->crop, sizeof o.crop);
        o.yuv = request->olzc_yuv_transform;
        o.sparse = 1;
        o.version = 5;
        o.split = request->olzc_split_block;
        o.tiled = request->olzc_tiled;
        o.wide = request->olzc_wide_block;
        const uint32_t bytes = picture->bpp / 8;
        // Each format goes with one pixel size: 3 with 4 bytes, 2 with 3 and 1 with 2. A 32 bpp
        // picture requested as format 2 is refused.
        const bool formatFits = (o.format == 3 && bytes == 4) || (o.format == 2 && bytes == 3) ||
                                (o.format == 1 && bytes == 2);
        if (!formatFits) {
            log(kError, "An Olzc format %d cannot carry %u-bit pixels.", o.format, picture->bpp);
            return false;
        }
        // The encoder gets its rows top first, so a bottom-up picture is flipped into a new buffer
        // and the cached one stays unchanged.
        std::vector<uint8_t> topDown =
            picture->bottomUp ? flip_reversed_image_data_and_handle_stride(picture->pixels.data(), picture->width,
                                                                           picture->height, picture->width, bytes)
                              : picture->pixels;
        // An encoding is not kept in the container, so asking again for the same surface encodes
        // again and makes a separate delivery.
        auto encoded = std::make_shared<Snapshot>();
        uint64_t body = 0;
        if (!olzcEncode(o, topDown.data(), &encoded->pixels, &body))
            return false;
        reply->frame_size = uint32_t(encoded->pixels.size());
        reply->body_offset = uint32_t(body);
        reply->pixels = reply->handle = uint64_t(uintptr_t(encoded->pixels.data()));
        reply->bottom_up = 0;
        Lock l;
        // Moving the shared pointer does not move the buffer, so the address already in the reply
        // stays right.
        record(reply->pixels, std::move(encoded), int(request->label_type), true);
        return true;
    }
    reply->pixels = reply->handle = uint64_t(uintptr_t(picture->pixels.data()));
    reply->bottom_up = picture->bottomUp ? 1 : 0;
    Lock l;
    record(reply->pixels, std::move(picture), int(request->label_type), false);
    return true;
}

// Takes back one delivery of the address. An unknown handle is logged and otherwise ignored.
void hostRenderer_releaseHostPixels(uint64_t handle) {
    log(kDebug, "hostRenderer_releaseHostPixels(buffer_handle=%lx)", long(handle));
    Lock l;
    auto it = renderer().delivered.find(handle);
    if (it == renderer().delivered.end()) {
        log(kError, "Host Renderer did not recognize buffer handle %#lx during release.Possible memory leak.",
            long(handle));
        return;
    }
    if (--it->second.count == 0) {
        // Surface pixels stay with their surface; a framebuffer read or an encoding was the request's own.
        if (it->second.label == HOST_RENDERER_ORIGIN_FBO || it->second.compressed)
            log(kDebug, "hostRenderer_releaseHostPixels deleting buffer %lx, of type %d", long(handle), it->second.label);
        // Drops the delivery's reference. The buffer is freed here unless a container or a request
        // in progress still holds the snapshot.
        renderer().delivered.erase(it);
    }
}

// Translates the old call into a version 3.2 surface request and returns the bare pixel address,
// or null on failure. The address holds until the next successful call for the same process and
// handle.
void* egl_getNextImage(uint64_t handle, int32_t pid, uint32_t drm_format) {
    log(kWarn, "Host renderer was called with the legacy interface. Expect this to disappear someday. Is your model "
               "from the same release as the Reconciler?");
    hostRenderer_renderRequest_t request{};
    request.major = 3;
    request.minor = 2;
    request.label_type = HOST_RENDERER_ORIGIN_SURFACE;
    request.pid = pid;
    request.handle = handle;
    request.drm_format = drm_format;
    hostRenderer_renderReply_t reply{};
    // A failure returns before the legacy map is touched, so the picture handed out earlier
    // remains valid.
    if (!hostRenderer_getHostPixels(&request, &reply))
        return nullptr;
    // The legacy caller never releases: its previous picture goes when the next one is handed out.
    uint64_t previous = 0;
    {
        Lock l;
        // A pair seen for the first time gets a 0 entry, which means there is nothing to release.
        uint64_t& last = renderer().legacy[{pid, handle}];
        previous = last;
        last = reply.pixels;
    }
    // The new delivery is recorded before the old one is released. For an unchanged surface in the
    // same layout both are one address, so its count goes 1, 2, 1 and the buffer survives.
    if (previous)
        hostRenderer_releaseHostPixels(previous);
    return reinterpret_cast<void*>(uintptr_t(reply.pixels));
}
