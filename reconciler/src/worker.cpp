#include "reconciler/worker.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>

#include "reconciler/calls.h"
#include "reconciler/channel.h"
#include "reconciler/check.h"
#include "reconciler/entry.h"
#include "reconciler/imports.h"
#include "reconciler/inbound.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/test_support.h"
#include "vqm/peer_text.h"

using namespace recon;

struct _reconciler_context_worker_task {
    reconciler_decoder decoder;
    uint32_t length;
    uint8_t* message;
    int pid;
    uint64_t tid;
    ChannelInterfaceWrapper* channel;
};

struct _reconciler_context_worker {
    std::atomic<bool> terminate{false};
    void* finished = nullptr;
    void* wakeup = nullptr;
    void* thread = nullptr;
    std::deque<_reconciler_context_worker_task> tasks;
    void* tasks_cs = nullptr;
};

namespace {

void finish(const _reconciler_context_worker_task& task) {
    free(task.message);
    if (task.channel) {
        task.channel->messageDone();
        task.channel->release();
    }
}

// The host EGL state of this thread, released on this thread.
void cleanUpHostThread() {
    hostwire_egl_imports* egl = reconciler_imports_get_egl_ptrs();
    auto counted = [](_reconciler_call call) { reconciler_test_support_increment_hostside_call_counter(call); };
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    if (egl->eglGetCurrentDisplay) {
        display = egl->eglGetCurrentDisplay();
        counted(CALL_HOST_eglGetCurrentDisplay);
    }
    if (egl->eglGetCurrentContext) {
        context = egl->eglGetCurrentContext();
        counted(CALL_HOST_eglGetCurrentContext);
    }
    auto error = [&]() -> EGLint {
        if (!egl->eglGetError)
            return 0;
        EGLint code = egl->eglGetError();
        counted(CALL_HOST_eglGetError);
        return code;
    };
    if (display != EGL_NO_DISPLAY && context != EGL_NO_CONTEXT) {
        if (egl->eglDestroyContext) {
            EGLBoolean ok = egl->eglDestroyContext(display, context);
            counted(CALL_HOST_eglDestroyContext);
            EGLint code = error();
            if (!ok)
                log(kWarn, "Could not release GLES2.0 context that would have leaked otherwise. Error reported [%#x]\n",
                    unsigned(code));
        }
        if (egl->eglMakeCurrent) {
            EGLBoolean ok = egl->eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            counted(CALL_HOST_eglMakeCurrent);
            if (!ok)
                log(kError, "Could not unbind current GLES2.0 context. Error reported [%#x]\n", unsigned(error()));
        }
    }
    if (egl->eglReleaseThread) {
        EGLBoolean ok = egl->eglReleaseThread();
        counted(CALL_HOST_eglReleaseThread);
        EGLint code = error();
        if (!ok)
            log(kError, "Failed to clean out host thread context. Error reported [%#x]\n", unsigned(code));
    }
}

// The worker thread's body: runs its worker's queue in order until it is told to end.
void* _reconciler_context_worker_thread(void* worker) {
    auto* w = static_cast<_reconciler_context_worker*>(worker);
    for (;;) {
        semaphore_lower(w->wakeup);
        critical_section_enter(w->tasks_cs);
        if (w->tasks.empty()) {
            critical_section_leave(w->tasks_cs);
            // A stopping worker runs what was queued first: those calls' threads wait for them.
            if (w->terminate.load(std::memory_order_acquire))
                break;
            continue;
        }
        _reconciler_context_worker_task task = w->tasks.front();
        w->tasks.pop_front();
        critical_section_leave(w->tasks_cs);
        if (task.decoder)
            task.decoder(task.pid, task.tid, task.message, task.length);
        finish(task);
    }
    cleanUpHostThread();
    semaphore_raise(w->finished);
    return nullptr;
}

// The thread a worker is started on; the object manager knows the body by the name above.
void* reconciler_context_worker_thread(void* worker) { return _reconciler_context_worker_thread(worker); }

void releaseMembers(_reconciler_context_worker* w) {
    if (w->finished)
        semaphore_release(w->finished);
    if (w->wakeup)
        semaphore_release(w->wakeup);
    if (w->tasks_cs)
        critical_section_release(w->tasks_cs);
}

std::atomic<int> g_releasesInFlight{0};
std::atomic<uint32_t> g_releaseDelayMs{0};

void* releaseOnNewThread(void* argument) {
    if (uint32_t ms = g_releaseDelayMs.load(std::memory_order_relaxed))
        usleep(useconds_t(ms) * 1000);
    reconciler_context_worker_stop_and_free(static_cast<_reconciler_context_worker*>(argument));
    g_releasesInFlight.fetch_sub(1, std::memory_order_acq_rel);
    return nullptr;
}

// The host's graphics libraries do not survive an exit that runs beside a worker's teardown. The
// handler is registered at the first release, after those libraries set up their own exit
// handlers, so it runs before them. The wait is bounded: a release that hangs must not hang exit.
void waitForReleasesAtExit() {
    int left = g_releasesInFlight.load(std::memory_order_acquire);
    if (left == 0)
        return;
    log(kInfo, "Waiting for %d worker release(s) to end before exit.\n", left);
    if (reconciler_context_worker_wait_for_releases(10000))
        log(kInfo, "Worker releases ended.\n");
}

} // namespace

_reconciler_context_worker* reconciler_context_worker_create() {
    auto* w = new (std::nothrow) _reconciler_context_worker;
    if (!w) {
        log(kFatal, "Out of memory while allocating _reconciler_context_worker instance.");
        return nullptr;
    }
    w->finished = semaphore_create(0);
    w->wakeup = semaphore_create(0);
    w->tasks_cs = critical_section_create_ranked(kRankLeaf);
    if (!w->finished || !w->wakeup || !w->tasks_cs) {
        log(kFatal, "Out of memory while allocating _reconciler_context_worker's members!");
        releaseMembers(w);
        delete w;
        return nullptr;
    }
    w->thread = hostwire_threads_create(&reconciler_context_worker_thread, w);
    // A worker without a thread would never decode nor finish: no worker at all.
    if (!w->thread) {
        releaseMembers(w);
        delete w;
        return nullptr;
    }
    return w;
}

void reconciler_context_worker_enqueue_for(_reconciler_context_worker* worker, reconciler_decoder decoder, int pid,
                                           uint64_t tid, const uint8_t* message, uint32_t length,
                                           ChannelInterfaceWrapper* channel) {
    auto* copy = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (!copy) {
        log(kFatal, "Cannot enqueue new task - out of memory while allocating %d bytes for internal message storage!\n",
            int(length));
        return;
    }
    memcpy(copy, message, length);
    if (channel) {
        channel->retain();
        channel->messageQueued();
    }
    critical_section_enter(worker->tasks_cs);
    worker->tasks.push_back(_reconciler_context_worker_task{decoder, length, copy, pid, tid, channel});
    semaphore_raise(worker->wakeup);
    critical_section_leave(worker->tasks_cs);
}

void reconciler_context_worker_enqueue(_reconciler_context_worker* worker, reconciler_decoder decoder, int pid,
                                       uint64_t tid, const uint8_t* message, uint32_t length) {
    reconciler_context_worker_enqueue_for(worker, decoder, pid, tid, message, length, nullptr);
}

int reconciler_context_worker_stop_and_free(_reconciler_context_worker* worker) {
    worker->terminate.store(true, std::memory_order_release);
    semaphore_raise(worker->wakeup);
    semaphore_lower(worker->finished);
    hostwire_threads_wait_for_death(worker->thread);
    for (const auto& task : worker->tasks)
        finish(task);
    worker->tasks.clear();
    releaseMembers(worker);
    delete worker;
    return 0;
}

void reconciler_context_worker_release(_reconciler_context_worker* worker, bool on_new_thread) {
    if (!worker)
        return;
    if (!on_new_thread) {
        reconciler_context_worker_stop_and_free(worker);
        return;
    }
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(&waitForReleasesAtExit); });
    g_releasesInFlight.fetch_add(1, std::memory_order_acq_rel);
    void* thread = hostwire_threads_create(&releaseOnNewThread, worker);
    if (thread) {
        hostwire_threads_detach(thread);
    } else {
        g_releasesInFlight.fetch_sub(1, std::memory_order_acq_rel);
        log(kError, "Could not start the thread that releases worker %p.\n", static_cast<void*>(worker));
    }
}

int reconciler_context_worker_releases_in_flight() { return g_releasesInFlight.load(std::memory_order_acquire); }

bool reconciler_context_worker_wait_for_releases(uint32_t ms) {
    int left = g_releasesInFlight.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < ms && left > 0; ++i) {
        usleep(1000);
        left = g_releasesInFlight.load(std::memory_order_acquire);
    }
    if (left > 0)
        log(kWarn, "%d worker release(s) still running.\n", left);
    return left == 0;
}

void reconciler_context_worker_delay_releases(uint32_t ms) { g_releaseDelayMs.store(ms, std::memory_order_relaxed); }

void* reconciler_context_worker_thread_handle(_reconciler_context_worker* worker) { return worker->thread; }

void _reconciler_inbound_traffic_batch_commands(int pid, uint64_t tid, const uint8_t* message, uint32_t length) {
    std::shared_ptr<const Settings> s = settings();
    uint32_t count = 0;
    if (length >= 24)
        memcpy(&count, message + 20, 4);
    if (!s->reconciler_settings.batchCommands && count > 0 && length >= 44) {
        hostwire_message_header h;
        memcpy(&h, message + 24, sizeof h);
        log(kFatal,
            "Unexpected batched commands: header_size=[%d] header_type=[%d] header_pid=[%d] header_tid=[%ld]\n",
            int(h.size), int(h.type), int(h.pid), long(h.tid));
    }
    reconciler_decoder* table = reconciler_callbacks.load();
    RECON_CHECK(table != nullptr, "ReconcilerLibrary/src/reconciler_context_worker");
    uint32_t offset = 24;
    for (uint32_t i = 0; i < count; ++i) {
        hostwire_message_header h;
        if (offset > length || length - offset < 20) {
            log(kError, "Batch of %u bytes: embedded message %u of %u lies past its end; the rest is skipped.\n",
                length, i, count);
            break;
        }
        memcpy(&h, message + offset, sizeof h);
        if (h.size < 20 || h.size > length - offset) {
            log(kError, "Batch of %u bytes: embedded message %u has size %u; the rest is skipped.\n", length, i, h.size);
            break;
        }
        if (h.pid != pid) {
            // The channel let the batch through for its own process only.
            log(kError, "Batch of pid %d: embedded message %u names pid %d; it is skipped.\n", pid, i, int(h.pid));
        } else if (h.type == uint32_t(kTypeBatch)) {
            // A batch inside a batch would recurse as deep as the message allows.
            log(kError, "Batch of %u bytes: embedded message %u is itself a batch; it is skipped.\n", length, i);
        } else if (h.type >= 1 && h.type <= 603 && table[h.type - 1]) {
            table[h.type - 1](h.pid, h.tid, message + offset, h.size);
        }
        offset += h.size;
    }
    reconciler_shim_dispatch_leave_message_processing_loop(pid, tid);
}

void _reconciler_inbound_traffic_report_shim_message(int pid, uint64_t tid, const uint8_t* message, uint32_t length) {
    if (length > 20 && message[length - 1] == 0) {
        // The target's text reaches the user's terminal: no control sequence of it may.
        const char* text = reinterpret_cast<const char*>(message + 20);
        logRaw(("[SHIM MSG]" + vqm::TerminalText(text, strlen(text), true)).c_str());
    } else {
        log(kFatal, "Skipping non-zero-terminated shim message len=[%d].\n", int(length));
    }
    reconciler_shim_dispatch_leave_message_processing_loop(pid, tid);
}
