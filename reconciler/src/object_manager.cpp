/*
 * Keeps the registry of target processes: their threads and workers, their contexts and bindings,
 * pending errors, callbacks, channels, and the target memory still to be freed. A message first
 * finds or makes its thread's worker; the handler then locks the thread's current context, or a
 * placeholder, works on its data and unlocks it. Contexts are shared entries, so one removed from
 * the registry lives until its last holder lets go, and its teardown runs then. Registry locks are
 * held briefly and are left before a context is locked or the shim is asked for something, since
 * both can take long or come back into the registry.
 */
#include "reconciler/object_manager.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "critical_section.h"
#include "mfw/text.h"
#include "reconciler/channel.h"
#include "reconciler/check.h"
#include "reconciler/deferral.h"
#include "reconciler/egl_images.h"
#include "reconciler/egl_objects.h"
#include "reconciler/egl_sync.h"
#include "reconciler/entry.h"
#include "reconciler/imports.h"
#include "reconciler/process_data.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/test_support.h"
#include "reconciler/vk_objects.h"
#include "reconciler/worker.h"

using namespace recon;

// One target context, or a thread's placeholder. Entries are shared: a lock holder or a waiter
// keeps its entry (and so its lock) alive after the registry let go of it.
struct _reconciler_object_manager_context {
    int pid = 0;
    uint64_t handle = 0;
    uint64_t draw = 0, read = 0;
    // 0 means bound to no thread. A context can be bound without being current, because binding in
    // mode 1 sets only this.
    uint64_t boundThread = 0;
    // The first error since the last read; later ones do not replace it.
    uint32_t glError = 0;
    bool current = false;
    // Set once the data has been filled from the host, which happens the first time the context is
    // made current. Until then the context cannot be deleted on its own.
    bool initialized = false;
    // Stands in for a thread that has no current context. Its handle is 0, it belongs to that one
    // thread, and locking it only counts the depth.
    bool placeholder = false;
    void* host = nullptr;
    void* lock = nullptr;
    int lockDepth = 0; // under `lock`
    // The entry's reference to itself, which keeps it alive while a handler holds only a raw data
    // pointer. The last unlock must move it out, or the entry would keep itself alive for good.
    std::shared_ptr<_reconciler_object_manager_context> self; // set while locked
    _reconciler_context_data data;
    ~_reconciler_object_manager_context();
};

namespace {

// Held through a unique_ptr, so its address stays the same when the map changes or the record
// moves to the released list. Pointers to its context that are handed out rely on this.
struct reconciler_context_worker_data {
    _reconciler_context_worker* worker = nullptr;
    ThreadContext context;
    // 4 MiB in which the thread's Vulkan structures are received, made on its first Vulkan call
    // once the process has announced its width; its pages are touched only as they are used.
    std::unique_ptr<uint8_t[]> scratch;
};

struct _reconciler_object_manager_process_common_data {
    int bits = 0; // the pointer width, unknown until the process's settings request tells it
    std::map<uint64_t, std::unique_ptr<reconciler_context_worker_data>> threads;
    // These two marks spare later messages the work of making a record that was made before.
    bool glesMade = false;
    bool vkMade = false;
};

// The pending EGL error of one target thread.
struct _reconciler_object_manager_thread_data {
    uint32_t egl_error = 0x3000; // EGL_SUCCESS
};

// A block of target memory the reconciler had the shim allocate, to be freed through it.
struct _reconciler_object_manager_target_deallocate_memory_descriptor {
    int pid;
    tid_t tid;
    uint64_t address;
};

// The channel a process's socket registered.
struct _reconciler_object_manager_process_net_data {
    scChannelInterface* channel;
    int socket;
};

struct _reconciler_command_executed_callback {
    command_executed_callback callback;
    void* user;
};

// All registries of the library in one object. Each map has a lock of its own, and a map may be
// read or changed only under it.
struct Manager {
    void* pid_to_process_data_map_common_cs = nullptr;
    void* callback_map_cs = nullptr;
    bool testMode = false;
    std::map<int, std::unique_ptr<_reconciler_object_manager_process_common_data>> pid_to_process_data_map_common;
    std::map<std::pair<int, uint64_t>, _reconciler_command_executed_callback> callback_map;
    // Records whose workers were released while a request might still be running on them. They are
    // freed when the registry is deinitialised, not before.
    std::vector<std::unique_ptr<reconciler_context_worker_data>> released; // threads of released workers
    // The GLES records of every process and every thread's pending EGL error, each under its own
    // lock (both leaves: nothing is waited for while they are held).
    void* pid_to_process_data_map_cs = nullptr;
    void* process_thread_id_pair_to_thread_data_map_cs = nullptr;
    std::map<int, _reconciler_object_manager_process_data> pid_to_process_data_map;
    std::map<std::pair<int, uint64_t>, _reconciler_object_manager_thread_data>
        process_thread_id_pair_to_thread_data_map;
    // Target blocks that contexts copied strings into, by process: how many contexts hold each,
    // and those no context holds any more, freed where no registry lock is held (a leaf).
    void* blocksCs = nullptr;
    struct ProcessBlocks {
        // Keyed by target address, the value counting the contexts that hold the block. At 0 the
        // entry moves to the list below.
        std::map<uint64_t, int> held;
        std::vector<_reconciler_object_manager_target_deallocate_memory_descriptor> given;
    };
    std::map<int, ProcessBlocks> blocks;
    // The sum of all given lists over every process. It lets the freeing function return without a
    // lock when nothing is queued anywhere.
    std::atomic<int> givenCount{0};
    // Channels registered by socket through the exported pair (no caller of the library's own);
    // unranked: the sandbox's and the plugin's locks are taken inside it.
    void* pid_to_process_net_data_map_cs = nullptr;
    std::map<int, _reconciler_object_manager_process_net_data> pid_to_process_net_data_map;
};

Manager& manager() {
    // Made once, never destroyed: workers blocked at exit still reach its locks.
    static Manager* m = [] {
        auto* made = new Manager;
        made->pid_to_process_data_map_common_cs = critical_section_create_ranked(kRankLeaf);
        made->callback_map_cs = critical_section_create_ranked(kRankLeaf);
        made->pid_to_process_data_map_cs = critical_section_create_ranked(kRankLeaf);
        made->process_thread_id_pair_to_thread_data_map_cs = critical_section_create_ranked(kRankLeaf);
        made->blocksCs = critical_section_create_ranked(kRankLeaf);
        made->pid_to_process_net_data_map_cs = critical_section_create();
        return made;
    }();
    return *m;
}

// Leaves the section at the end of the scope, or earlier through release, which clears the handle
// so that the destructor does not leave it a second time.
struct Guard {
    explicit Guard(void* cs) : cs_(cs) { critical_section_enter(cs_); }
    ~Guard() { release(); }
    void release() {
        if (cs_)
            critical_section_leave(cs_);
        cs_ = nullptr;
    }
    void* cs_;
};

// The caller must hold pid_to_process_data_map_cs, and the pointer may be used only while it does:
// another thread could erase the record afterwards. Null means that the process has no record.
_reconciler_object_manager_process_data* glesOf(Manager& m, int pid) {
    auto it = m.pid_to_process_data_map.find(pid);
    return it == m.pid_to_process_data_map.end() ? nullptr : &it->second;
}

// 4 shifted left by 20 is 4194304 bytes, which is 4 MiB.
constexpr size_t kScratchBytes = 4u << 20;
// A release that hangs must not hang the teardown.
constexpr uint32_t kReleaseWaitMs = 10000;

// Takes a half-made context too, since each handle is tested first. Both are cleared afterwards,
// so a second call does nothing.
void freeContext(ThreadContext& c) {
    if (c.lock)
        critical_section_release(c.lock);
    if (c.answered)
        semaphore_release(c.answered);
    c.lock = c.answered = nullptr;
}

} // namespace

namespace recon {
// The map is handed out bare: callers must hold a ProcessDataLock for as long as they use it or a
// record from processDataOf.
std::map<int, _reconciler_object_manager_process_data>& pid_to_process_data_map() {
    return manager().pid_to_process_data_map;
}
void* pid_to_process_data_map_cs() { return manager().pid_to_process_data_map_cs; }
void* process_thread_id_pair_to_thread_data_map_cs() { return manager().process_thread_id_pair_to_thread_data_map_cs; }
ProcessDataLock::ProcessDataLock() { critical_section_enter(manager().pid_to_process_data_map_cs); }
ProcessDataLock::~ProcessDataLock() { critical_section_leave(manager().pid_to_process_data_map_cs); }
_reconciler_object_manager_process_data* processDataOf(int pid) { return glesOf(manager(), pid); }
} // namespace recon

void reconciler_object_manager_init(bool test_mode) {
    log(kTrace, "reconciler_object_manager_init()");
    manager().testMode = test_mode;
    recon::egl::readHostConfigurations();
}

void reconciler_object_manager_deinit() {
    log(kTrace, "reconciler_object_manager_deinit()");
    // The workers are collected under the lock but released after it is left, because a request
    // still running on one of them may need this same lock to finish.
    std::vector<_reconciler_context_worker*> workers;
    {
        Manager& m = manager();
        Guard g(m.pid_to_process_data_map_common_cs);
        for (auto& p : m.pid_to_process_data_map_common) {
            for (auto& t : p.second->threads)
                workers.push_back(t.second->worker);
        }
    }
    for (auto* w : workers)
        reconciler_context_worker_release(w, false);
    // Workers released on threads of their own still use their records until they end.
    reconciler_context_worker_wait_for_releases(kReleaseWaitMs);
    // Only now, with the workers released and waited for, are the locks and semaphores of their
    // threads freed.
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_common_cs);
    for (auto& p : m.pid_to_process_data_map_common) {
        for (auto& t : p.second->threads)
            freeContext(t.second->context);
    }
    m.pid_to_process_data_map_common.clear();
    for (auto& t : m.released)
        freeContext(t->context);
    m.released.clear();
    {
        Guard gl(m.pid_to_process_data_map_cs);
        if (!m.pid_to_process_data_map.empty())
            log(kWarn, "PID->context data map is not empty. Reconciler exiting with %d processes still handled\n",
                int(m.pid_to_process_data_map.size()));
    }
    g.release();
    // The library ends: the records are emptied, not taken apart one by one through the host and
    // the shim. Their entries go outside the lock.
    std::map<int, _reconciler_object_manager_process_data> records;
    {
        Guard gl(m.pid_to_process_data_map_cs);
        records.swap(m.pid_to_process_data_map);
    }
    // Destroying the entries runs the context teardown, which may still queue target blocks. The
    // block lists are therefore emptied after this and not before.
    records.clear();
    {
        // The library ends: blocks still owed to targets go with their processes.
        Guard b(m.blocksCs);
        m.blocks.clear();
        m.givenCount.store(0);
    }
    {
        Guard td(m.process_thread_id_pair_to_thread_data_map_cs);
        m.process_thread_id_pair_to_thread_data_map.clear();
    }
    reconciler_object_manager_vk_forget_all();
    reconciler_object_manager_forget_egl_image_tables();
    {
        Guard n(m.pid_to_process_net_data_map_cs);
        m.pid_to_process_net_data_map.clear();
    }
    Guard c(m.callback_map_cs);
    m.callback_map.clear();
}

// The first EGL or GLES message of a process makes its GLES record, the first Vulkan message its
// Vulkan record (common lock, then the record's lock).
void noteApi(Manager& m, int pid, _reconciler_object_manager_process_common_data& process, int type) {
    // Types from 8 up to the first Vulkan type belong to EGL and GLES, those from the first Vulkan
    // type on to Vulkan. Types below 8 make no record.
    if (!process.glesMade && type >= 8 && type < kFirstVulkanType) {
        Guard g(m.pid_to_process_data_map_cs);
        // The index alone creates the empty record and leaves one that exists as it is.
        m.pid_to_process_data_map[pid];
        process.glesMade = true;
    } else if (!process.vkMade && type >= kFirstVulkanType) {
        reconciler_object_manager_vk_make_process(pid);
        process.vkMade = true;
    }
}

bool reconciler_object_manager_get_worker_for_target_tid_pid(int pid, tid_t tid, uint32_t type,
                                                             _reconciler_context_worker** worker) {
    *worker = nullptr;
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_common_cs);
    // For a new pid this inserts an empty pointer, which the next lines fill. The process record
    // stays even if the thread is refused further down.
    auto& process = m.pid_to_process_data_map_common[pid];
    if (!process)
        process.reset(new _reconciler_object_manager_process_common_data);
    noteApi(m, pid, *process, int(type));
    auto it = process->threads.find(tid);
    if (it != process->threads.end()) {
        *worker = it->second->worker;
        return true;
    }
    // Only new threads are refused; those that have a worker were answered above. The limit counts
    // the workers in the table, not those already released.
    if (process->threads.size() >= size_t(kMaxWorkersPerProcess)) {
        log(kError, "Process %d has %d workers already; thread %ld is refused.\n", pid, kMaxWorkersPerProcess, long(tid));
        return false;
    }
    std::unique_ptr<reconciler_context_worker_data> record(new reconciler_context_worker_data);
    record->context.pid = pid;
    record->context.tid = tid;
    record->context.lock = critical_section_create_ranked(kRankConversation);
    // Starts at 0, so a wait on it blocks until an answer is signalled.
    record->context.answered = semaphore_create(0);
    record->worker = reconciler_context_worker_create();
    if (!record->worker || !record->context.lock || !record->context.answered) {
        reconciler_context_worker_release(record->worker, true);
        freeContext(record->context);
        return false;
    }
    *worker = record->worker;
    // After the move the record variable is empty, which is why the worker was read from it just
    // before.
    process->threads.emplace(tid, std::move(record));
    return true;
}

// Gives the cached name or asks the shim for it. Without a process record the name is still
// returned but not kept, so the next call asks again.
bool reconciler_object_manager_initialize_target_process_name(int pid, tid_t tid, std::string* out) {
    Manager& m = manager();
    {
        Guard g(m.pid_to_process_data_map_cs);
        _reconciler_object_manager_process_data* p = glesOf(m, pid);
        if (p && !p->name.empty()) {
            *out = p->name;
            return true;
        }
    }
    // Asked outside the lock: the answer comes over the process's channel.
    std::string name;
    reconciler_shim_dispatch_get_target_process_name(pid, tid, name);
    if (name.empty()) {
        log(kError, "Failed to query process name for process id [%d]\n", pid);
        return false;
    }
    Guard g(m.pid_to_process_data_map_cs);
    if (_reconciler_object_manager_process_data* p = glesOf(m, pid)) {
        // Two threads may have asked at the same time while the lock was free. The first answer
        // stored stays, and the later thread returns that one as well, so all callers see one
        // name.
        if (p->name.empty()) {
            p->name = name;
            log(kDebug, "Shim reported app name [%s]\n", name.c_str());
        }
        name = p->name;
    }
    *out = name;
    return true;
}

// Answers from the cache only and never asks the shim. False means that no name has been stored
// yet, and out is then untouched.
bool reconciler_object_manager_get_target_process_name(int pid, std::string* out) {
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p || p->name.empty())
        return false;
    log(kInfo, "Process name was cached in pid_to_process_data_map: [%s]\n\n",
        mfw::escapeString(p->name, false).c_str());
    *out = p->name;
    return true;
}

bool reconciler_object_manager_get_target_os_version(int pid, tid_t tid, uint32_t* out) {
    Manager& m = manager();
    {
        Guard g(m.pid_to_process_data_map_cs);
        _reconciler_object_manager_process_data* p = glesOf(m, pid);
        if (p && p->os_version != 0) {
            *out = p->os_version;
            return true;
        }
    }
    // 0 stands for unknown, both in the record and in the shim's answer, and is never cached. As
    // with the name, the question is asked outside the lock and the first stored version wins.
    uint32_t version = 0;
    reconciler_shim_dispatch_winsys_get_target_os_version(pid, tid, &version);
    if (version == 0) {
        log(kError, "Failed to query target OS version for process process id [%d]\n", pid);
        return false;
    }
    Guard g(m.pid_to_process_data_map_cs);
    if (_reconciler_object_manager_process_data* p = glesOf(m, pid)) {
        if (p->os_version == 0) {
            p->os_version = version;
            log(kDebug, "Shim reported target OS version [%u]\n", version);
        }
        version = p->os_version;
    }
    *out = version;
    return true;
}

void reconciler_object_manager_release_process(int pid) {
    Manager& m = manager();
    std::unique_ptr<_reconciler_object_manager_process_common_data> process;
    {
        Guard g(m.pid_to_process_data_map_common_cs);
        auto it = m.pid_to_process_data_map_common.find(pid);
        if (it == m.pid_to_process_data_map_common.end())
            return;
        // The record is taken out of the map under the lock and dismantled after it, so releasing
        // a worker cannot block threads that use the table. A later message of the pid starts a
        // new record.
        process = std::move(it->second);
        m.pid_to_process_data_map_common.erase(it);
    }
    for (auto& t : process->threads) {
        // The worker goes before its thread's lock and semaphore, which its requests use.
        reconciler_context_worker_release(t.second->worker, false);
        freeContext(t.second->context);
    }
}

void reconciler_object_manager_process_ended(int pid) {
    Manager& m = manager();
    std::shared_ptr<void> vulkan;
    {
        // Under the process lock, so that the next Vulkan message of the pid makes a new record.
        Guard g(m.pid_to_process_data_map_common_cs);
        auto it = m.pid_to_process_data_map_common.find(pid);
        if (it != m.pid_to_process_data_map_common.end())
            it->second->vkMade = false;
        vulkan = reconciler_object_manager_vk_take_process(pid);
    }
    // Let go here, outside every lock: the host objects go now, or with the last thread still
    // on one of the process's devices or running one of its Vulkan calls.
    vulkan.reset();
}

int reconciler_object_manager_worker_count(int pid) {
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_common_cs);
    auto it = m.pid_to_process_data_map_common.find(pid);
    return it == m.pid_to_process_data_map_common.end() ? 0 : int(it->second->threads.size());
}

void reconciler_object_manager_set_callback_for_command_executed_message(int pid, tid_t tid,
                                                                       command_executed_callback callback,
                                                                       void* user_arg) {
    Manager& m = manager();
    Guard g(m.callback_map_cs);
    // Each pid and tid pair holds one callback. Registering again before the confirmation arrives
    // is logged, and the new callback replaces the old one.
    _reconciler_command_executed_callback& slot = m.callback_map[{pid, tid}];
    if (slot.callback)
        log(kError, "Potential flaw: a call-back was registered even though user attempted to register a new one! "
                    "Please investigate");
    slot = _reconciler_command_executed_callback{callback, user_arg};
}

bool reconciler_object_manager_get_callback_for_command_executed_message(int pid, tid_t tid,
                                                                       command_executed_callback* callback,
                                                                       void** user_arg) {
    Manager& m = manager();
    Guard g(m.callback_map_cs);
    auto it = m.callback_map.find({pid, tid});
    if (it == m.callback_map.end()) {
        log(kError, "Potential flaw: no command executed message call-back found.");
        *callback = nullptr;
        *user_arg = nullptr;
        return false;
    }
    *callback = it->second.callback;
    *user_arg = it->second.user;
    // Removed on the first fetch, so a callback runs for one confirmation only and its slot is
    // free for the next command. The caller invokes it after this lock is left.
    m.callback_map.erase(it);
    return true;
}

// Needs the process record that the first message of the process creates; an unknown pid is logged
// and ignored.
void reconciler_object_manager_set_target_bit(int pid, uint64_t, int bits) {
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_common_cs);
    auto it = m.pid_to_process_data_map_common.find(pid);
    if (it == m.pid_to_process_data_map_common.end()) {
        log(kFatal, "Could not find process data instance for process id [%d]\n", pid);
        return;
    }
    it->second->bits = bits;
}

// Returns 0 for an unknown process and also while the width has not been told. If the pid is
// unknown, scratch is left as the caller set it.
int32_t reconciler_object_manager_get_target_bit(int pid, tid_t tid, void** scratch) {
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_common_cs);
    auto it = m.pid_to_process_data_map_common.find(pid);
    if (it == m.pid_to_process_data_map_common.end()) {
        log(kFatal, "Could not find process data instance for process id [%d]\n", pid);
        return 0;
    }
    if (scratch) {
        auto t = it->second->threads.find(tid);
        // Every thread of a 32-bit process has its area, also the threads that started before
        // the width was told; a 64-bit target's data is read where it lies.
        *scratch = nullptr;
        if (t != it->second->threads.end() && it->second->bits == 32) {
            // Made on the first request and reused by the same thread afterwards. The array is not
            // initialised, so no page is touched here, and if the memory cannot be had the caller
            // receives null.
            if (!t->second->scratch)
                t->second->scratch.reset(new (std::nothrow) uint8_t[kScratchBytes]);
            *scratch = t->second->scratch.get();
        }
    }
    return it->second->bits;
}

// Returns with the context's lock held, to be matched by
// reconciler_object_manager_unlock_thread_context. An unknown thread gives null and takes no lock,
// and the unlock accepts that null.
ThreadContext* reconciler_object_manager_lock_thread_context(int pid, tid_t tid) {
    ThreadContext* context = nullptr;
    {
        // Found under the table's lock; the context's own lock is taken after leaving it.
        Manager& m = manager();
        Guard g(m.pid_to_process_data_map_common_cs);
        auto p = m.pid_to_process_data_map_common.find(pid);
        if (p != m.pid_to_process_data_map_common.end()) {
            auto t = p->second->threads.find(tid);
            if (t != p->second->threads.end())
                context = &t->second->context;
        }
    }
    if (context)
        critical_section_enter(context->lock);
    return context;
}

void reconciler_object_manager_unlock_thread_context(ThreadContext* context) {
    if (context)
        critical_section_leave(context->lock);
}

namespace {

constexpr auto kDeleteTargetContext = _reconciler_internal_call(7);
constexpr auto kGetBoundHostContext = _reconciler_internal_call(11);
constexpr auto kGetEglError = _reconciler_internal_call(16);
constexpr auto kGetGlesError = _reconciler_internal_call(22);
constexpr auto kGetHostContext = _reconciler_internal_call(25);
constexpr auto kGetTargetContext = _reconciler_internal_call(33);
constexpr auto kSetEglError = _reconciler_internal_call(38);
constexpr auto kSetGlesError = _reconciler_internal_call(43);

constexpr uint32_t kEglSuccess = 0x3000;

// A queued fake answer of a test stands for the registry's: its result and its output, which
// the caller's own output receives only when the answer fits it.
thread_local uint8_t t_fakeResult = 0;
// True means that a test has queued an answer and out holds its value; the caller then returns
// fakeResult in place of its own result. With nothing queued it returns false and the registry
// answers as usual.
bool fakeAnswer(_reconciler_internal_call call, void* out, size_t size) {
    if (!reconciler_test_support_is_fake_reconciler_internal_calls_enabled())
        return false;
    uint8_t result[8] = {};
    uint8_t value[8] = {};
    if (!reconciler_test_support_dequeue_fake_reconciler_internal_call_result(call, result, value))
        return false;
    // The buffer holds eight bytes, so size may not exceed that. The callers pass the size of a
    // pointer or of a 32-bit error.
    memcpy(out, value, size);
    t_fakeResult = result[0];
    return true;
}
bool fakeResult() { return t_fakeResult != 0; }

// Built like a context's entry: versions, its own lock, and a share group of its own or the one
// of `share`.
std::shared_ptr<_reconciler_object_manager_context>
makeEntry(int pid, uint64_t handle, void* host, _reconciler_context_data* share, const int32_t versions[4]) {
    log(kTrace, "_init_reconciler_context_manager_context()");
    auto entry = std::make_shared<_reconciler_object_manager_context>();
    entry->pid = pid;
    entry->handle = handle;
    entry->host = host;
    entry->lock = critical_section_create_ranked(kRankContext);
    // Leads from the data pointer a handler holds back to its entry, also after the registry has
    // dropped the entry.
    entry->data.owner = entry.get();
    // Index 0 is read back as the target's major version and index 2 as the host's.
    for (int i = 0; i < 4; ++i)
        entry->data.versions[i] = versions[i];
    log(kInfo, "New context at [%p:%p] - public data at [%p:%p]\n", static_cast<void*>(entry.get()),
        static_cast<void*>(entry.get() + 1), static_cast<void*>(&entry->data), static_cast<void*>(&entry->data + 1));
    if (share && share->data_shared) {
        // Counted without the group's lock: it ranks above the registry lock held here.
        entry->data.data_shared = share->data_shared;
        reconciler_data_model_ref_counter_retain_data_shared(&entry->data);
    } else {
        // A new group starts with one reference, that of this context; each further context
        // created with it as its share adds one.
        entry->data.data_shared = new _reconciler_context_data_shared;
        entry->data.data_shared->lock = critical_section_create_ranked(kRankShareGroup);
        entry->data.data_shared->ref_counter = 1;
    }
    return entry;
}

// The current context bound to the thread, in handle order.
std::shared_ptr<_reconciler_object_manager_context> currentIn(_reconciler_object_manager_process_data& p, tid_t tid) {
    // Both marks are needed: a context may be bound to the thread without being current. At most
    // one matches, because binding clears the mark on the thread's other contexts.
    for (auto& c : p.contexts) {
        if (c.second->current && c.second->boundThread == tid)
            return c.second;
    }
    return nullptr;
}

std::shared_ptr<_reconciler_object_manager_context> firstBoundIn(_reconciler_object_manager_process_data& p,
                                                                 tid_t tid) {
    // Unlike currentIn this ignores the current mark, so a context bound in mode 1 is found too.
    // Of several, the one with the lowest handle is returned.
    for (auto& c : p.contexts) {
        if (c.second->boundThread == tid && c.first != 0)
            return c.second;
    }
    return nullptr;
}

// The returned reference keeps the entry alive after the registry lock is left, even if another
// thread deletes the context meanwhile.
std::shared_ptr<_reconciler_object_manager_context> currentOf(int pid, tid_t tid) {
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    return p ? currentIn(*p, tid) : nullptr;
}

// Context lock, then share-group lock; the entry stays alive until the matching unlock. A
// thread's placeholder is its own alone and takes no lock.
_reconciler_context_data* lockEntry(const std::shared_ptr<_reconciler_object_manager_context>& entry) {
    // Every path takes the two locks in this order and unlocking leaves them in reverse. Taking
    // the group first could deadlock with another context of the same group.
    if (!entry->placeholder) {
        enterSectionInline(entry->lock);
        if (entry->data.data_shared)
            enterSectionInline(entry->data.data_shared->lock);
    }
    // The same thread may lock again, and only the first lock stores the self-reference. Two locks
    // need two unlocks: the depth goes 1, 2, 1, 0, and the reference is let go at 0.
    if (entry->lockDepth++ == 0)
        entry->self = entry;
    return &entry->data;
}

// The target blocks a context's data holds, taken out of it in the order they are given back:
// the per-index extension names, the extension string, the GL strings, the EGL query strings.
std::vector<uint64_t> takeTargetCopies(_reconciler_context_data& data) {
    // Addresses are cleared as they are collected, so a second call returns nothing and no block
    // is given back twice. Zero addresses are skipped.
    std::vector<uint64_t> out;
    for (uint64_t& at : data.gl_extensions.indexStrings) {
        if (at)
            out.push_back(at);
        at = 0;
    }
    if (data.gl_extensions.targetString)
        out.push_back(data.gl_extensions.targetString);
    data.gl_extensions.targetString = 0;
    for (const auto& s : data.fixed.strings) {
        if (s.second)
            out.push_back(s.second);
    }
    data.fixed.strings.clear();
    for (const auto& d : data.query_strings) {
        for (const auto& s : d.second) {
            if (s.second)
                out.push_back(s.second);
        }
    }
    data.query_strings.clear();
    return out;
}

// A context lets go of its blocks: each one that no other context holds is queued to be freed,
// once. Blocks nobody registered are not the reconciler's to free.
void giveBackTargetBlocks(int pid, tid_t tid, const std::vector<uint64_t>& addresses) {
    if (addresses.empty())
        return;
    Manager& m = manager();
    Guard g(m.blocksCs);
    auto p = m.blocks.find(pid);
    if (p == m.blocks.end())
        return;
    for (uint64_t at : addresses) {
        auto h = p->second.held.find(at);
        if (h == p->second.held.end())
            continue;
        // With two contexts holding a block, the first to let go leaves the count at 1 and the
        // block stays; the second brings it to 0 and queues it.
        if (--h->second > 0)
            continue;
        p->second.held.erase(h);
        p->second.given.push_back(_reconciler_object_manager_target_deallocate_memory_descriptor{pid, tid, at});
        // Raised under the lock together with the list, so the total matches the lists whenever
        // the lock is free.
        m.givenCount.fetch_add(1);
    }
}

} // namespace

namespace {

// A context's teardown, when its entry goes: its framebuffers told, the program in use let go,
// the share group left, then its own data.
void _deinit_reconciler_object_manager_context(_reconciler_object_manager_context& entry) {
    log(kTrace, "_deinit_reconciler_object_manager_context()");
    _reconciler_context_data& data = entry.data;
    bool listed = false;
    int index = 0;
    for (const auto& f : data.nonshared.framebuffers) {
        if (!listed)
            log(kWarn, "There were unreleased framebuffer objects at the time of context deletion:");
        listed = true;
        if (f.first)
            log(kWarn, "%d. Framebuffer Object with GLES id: [%d]\n", index++, int(f.first));
    }
    // The program in use loses the reference its use held: deleted by the target meanwhile, it
    // goes now with the shaders attached to it.
    if (data.current_program && data.data_shared) {
        // Other contexts may share the group, and its program map must not change under them while
        // the reference is dropped.
        critical_section_enter(data.data_shared->lock);
        auto program = data.data_shared->programs.find(data.current_program);
        if (program != data.data_shared->programs.end())
            reconciler_data_model_ref_counter_release_program_object(&data, &program);
        critical_section_leave(data.data_shared->lock);
    }
    data.current_program = 0;
    data.current_host_program = 0;
    // The share group is left before the context's own data is taken down, and after the program
    // was released, which needed the group's map and lock.
    if (data.data_shared)
        reconciler_data_model_ref_counter_release_data_shared(&data);
    reconciler_data_model_deinit_reconciler_context_data(&data);
}

} // namespace

// Runs wherever the last reference is dropped, which may be on a thread that never used the
// context. It takes the block lock and may take the share group's, so an entry's last reference
// should go while no leaf lock is held.
_reconciler_object_manager_context::~_reconciler_object_manager_context() {
    // The last holder let go: nobody can be using the copies any more.
    giveBackTargetBlocks(pid, boundThread, takeTargetCopies(data));
    if (placeholder) {
        // A thread's stand-in was never a context: its share group goes without a teardown.
        if (data.data_shared)
            reconciler_data_model_ref_counter_release_data_shared(&data);
        gles20_deferral_global_state_deinit(data.deferred_global);
        gles20_deferral_vaa_deinit(data.deferred_vaa);
    } else {
        _deinit_reconciler_object_manager_context(*this);
    }
    // Freed last, after everything that the lock protects is gone.
    if (lock)
        critical_section_release(lock);
}

bool reconciler_object_manager_is_test_mode_active() {
    return manager().testMode;
}

void reconciler_object_manager_delete_all_worker_for_pid(int pid) {
    // As in the deinit, the workers are only collected under the lock and are released after it,
    // so a running request can still reach the table.
    std::vector<_reconciler_context_worker*> workers;
    {
        Manager& m = manager();
        Guard g(m.pid_to_process_data_map_common_cs);
        auto it = m.pid_to_process_data_map_common.find(pid);
        if (it == m.pid_to_process_data_map_common.end())
            return;
        // A worker may still be inside a request on its thread's conversation lock (eglTerminate
        // runs on one of them): the records stay until the end.
        for (auto& t : it->second->threads) {
            workers.push_back(t.second->worker);
            m.released.push_back(std::move(t.second));
        }
        // The moved-out entries are empty by now. Clearing them lets the next message of such a
        // thread make a new worker.
        it->second->threads.clear();
    }
    for (auto* w : workers)
        reconciler_context_worker_release(w, true);
}

bool reconciler_object_manager_has_gles_record(int pid) {
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    return glesOf(m, pid) != nullptr;
}

bool reconciler_object_manager_has_vk_record(int pid) {
    return reconciler_object_manager_vk_has_process(pid);
}

// Files a new context under its target handle and makes its share group, or joins that of
// shared_context. The process record must exist already, except in test mode, where it is made
// here.
bool reconciler_object_manager_add_context(int pid, void*, void* host_context, void*, uint64_t target_context,
                                           uint64_t shared_context, int32_t a, int32_t b, int32_t c, int32_t d) {
    log(kTrace, "reconciler_object_manager_add_context()");
    if (reconciler_test_support_dequeue_internal_call_fail_result(INTERNAL_ADD_CONTEXT))
        return false;
    Manager& m = manager();
    std::shared_ptr<_reconciler_object_manager_context> replaced; // destroyed after the lock is left
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p) {
        if (!m.testMode) {
            log(kError, "Could not find process data instance for process id [%d]\n", pid);
            return false;
        }
        p = &m.pid_to_process_data_map[pid];
    }
    auto known = p->contexts.find(target_context);
    if (known != p->contexts.end()) {
        logAlways(kWarn, "Target context [%ld] is already known, data desync ahead.\n", long(target_context));
        // The old entry is kept in a variable declared before the guard. Locals are destroyed in
        // reverse order, so its teardown runs after the registry lock is left.
        replaced = known->second;
    }
    _reconciler_context_data* share = nullptr;
    std::shared_ptr<_reconciler_object_manager_context> shareEntry;
    if (shared_context != 0) {
        // An unknown partner is logged but does not fail the call: the new context then gets a
        // share group of its own.
        auto s = p->contexts.find(shared_context);
        if (s != p->contexts.end()) {
            shareEntry = s->second;
            share = &shareEntry->data;
        } else {
            log(kError,
                "Could not find context data descriptor for target-side context id [%16ld] with which target-side "
                "context [%16ld] was to share resources with.\n",
                long(shared_context), long(target_context));
        }
    }
    const int32_t versions[4] = {a, b, c, d};
    p->contexts[target_context] = makeEntry(pid, target_context, host_context, share, versions);
    return true;
}

// Handles three cases: handle 0 unbinds the thread, mode 1 binds a context without making it
// current, and any other mode makes it current. Apart from the first filling of its data,
// everything happens under the registry lock.
bool reconciler_object_manager_bind_context_to_thread(int pid, uint64_t target_context, tid_t tid, void* draw,
                                                      void* read, uint32_t mode) {
    log(kTrace, "reconciler_object_manager_bind_context_to_thread()");
    if (reconciler_test_support_dequeue_internal_call_fail_result(INTERNAL_BIND_CONTEXT_TO_THREAD))
        return false;
    recon::noteDrawSurfaceChanged();
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p) {
        log(kError, "PID [%d] has not been recognized - cannot bind context [%16ld] to thread [%ld]\n", pid,
            long(target_context), long(tid));
        return false;
    }
    const uint64_t drawHandle = uint64_t(reinterpret_cast<uintptr_t>(draw));
    const uint64_t readHandle = uint64_t(reinterpret_cast<uintptr_t>(read));
    if (target_context == 0) {
        std::shared_ptr<_reconciler_object_manager_context> bound = firstBoundIn(*p, tid);
        // Unbinding a thread that has nothing bound counts as success and is only warned about.
        if (!bound) {
            log(kWarn, "No context was unbound from thread [%ld] for process [%d]\n", long(tid), pid);
            return true;
        }
        bound->draw = drawHandle;
        bound->read = readHandle;
        bound->boundThread = 0;
        bound->current = false;
        return true;
    }
    auto it = p->contexts.find(target_context);
    if (it == p->contexts.end())
        return false;
    _reconciler_object_manager_context& entry = *it->second;
    if (mode == 1) {
        // Mode 1 does not take a context away from a thread, not even from the one asking: it must
        // be unbound first.
        if (entry.boundThread != 0) {
            log(kError, "Context [%16ld] is already bound to thread [%ld] for process [%d] - won't rebind!\n",
                long(target_context), long(tid), pid);
            return false;
        }
        entry.draw = drawHandle;
        entry.read = readHandle;
        entry.boundThread = tid;
        return true;
    }
    // Clears the mark on the thread's other contexts before this one receives it, so that a thread
    // has at most one current context.
    for (auto& c : p->contexts) {
        if (c.second.get() != &entry && c.second->boundThread == tid)
            c.second->current = false;
    }
    entry.draw = drawHandle;
    entry.read = readHandle;
    entry.boundThread = tid;
    entry.current = true;
    if (!entry.initialized) {
        // Filled from the host outside the registry lock, and only then marked: until it is, a
        // deletion refuses the context. Only the binding thread writes the mark.
        std::shared_ptr<_reconciler_object_manager_context> keep = it->second;
        g.release();
        reconciler_data_model_init_reconciler_context_data(pid, tid, &keep->data);
        Guard marked(m.pid_to_process_data_map_cs);
        keep->initialized = true;
    }
    return true;
}

// Current on any thread of the process, not just the caller's. An unknown process or context gives
// false.
bool reconciler_object_manager_is_context_current(int pid, uint64_t target_context) {
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p)
        return false;
    auto it = p->contexts.find(target_context);
    return it != p->contexts.end() && it->second->current;
}

// Locks the data of the thread's current context, or of its placeholder if it has none, so a
// handler always has data to work on. Null comes back only when a test asks for the failure. The
// result must go to reconciler_object_manager_unlock_context_data.
_reconciler_context_data* reconciler_object_manager_lock_context_data(int pid, tid_t tid) {
    if (logOn(kTraceDetail))
        log(kTraceDetail, "reconciler_object_manager_lock_context_data()");
    if (reconciler_test_support_internal_call_fails(INTERNAL_LOCK_CONTEXT_DATA))
        return nullptr;
    Manager& m = manager();
    std::shared_ptr<_reconciler_object_manager_context> entry;
    {
        Guard g(m.pid_to_process_data_map_cs);
        // Indexing makes the record for a pid that has none, so this call cannot fail on an
        // unknown process.
        _reconciler_object_manager_process_data& p = m.pid_to_process_data_map[pid];
        entry = currentIn(p, tid);
        if (!entry) {
            // A placeholder per thread: two threads without a context never share one.
            auto& ph = p.placeholders[tid];
            if (!ph) {
                const int32_t none[4] = {};
                // Handle 0, no host context, no sharing and all versions 0: the placeholder has a
                // share group of its own and sees no real context's objects.
                ph = makeEntry(pid, 0, nullptr, nullptr, none);
                ph->placeholder = true;
                ph->boundThread = tid;
            }
            entry = ph;
        }
    }
    // The context lock only once the registry lock is left: a handler calls other operations of
    // the registry while it holds its context.
    return lockEntry(entry);
}

bool reconciler_object_manager_unlock_context_data(_reconciler_context_data* data) {
    if (logOn(kTraceDetail))
        log(kTraceDetail, "reconciler_object_manager_unlock_context_data()");
    if (reconciler_test_support_internal_call_fails(INTERNAL_UNLOCK_CONTEXT_DATA))
        return false;
    _reconciler_object_manager_context* entry = nullptr;
    {
        Manager& m = manager();
        Guard g(m.pid_to_process_data_map_cs);
        // Only the data's address is known here, so the contexts and placeholders of all processes
        // are searched for the entry that contains it.
        for (auto& p : m.pid_to_process_data_map) {
            for (auto* entries : {&p.second.contexts, &p.second.placeholders}) {
                for (auto& c : *entries) {
                    if (&c.second->data == data)
                        entry = c.second.get();
                }
            }
        }
    }
    // A context deleted while its handler held it is no longer listed: that handler's hold keeps
    // it until this unlock.
    if (!entry && data && data->magic == _reconciler_context_data::kMagic && data->owner)
        entry = static_cast<_reconciler_object_manager_context*>(data->owner);
    // A placeholder's data is let go without leaving any lock, however often.
    if (entry && entry->placeholder) {
        std::shared_ptr<_reconciler_object_manager_context> keep;
        if (entry->lockDepth > 0 && --entry->lockDepth == 0)
            keep = std::move(entry->self);
        return true;
    }
    // An unlock without a matching lock is refused, so neither section is left by a thread that
    // did not enter it through lockEntry.
    if (!entry || entry->lockDepth <= 0) {
        log(kError, "Cannot unlock context data - resource ptr was not recognized");
        return false;
    }
    // Declared here so that it outlives both leave calls below. If this was the last reference,
    // the entry and its lock are destroyed at the return and not while the lock is still held.
    std::shared_ptr<_reconciler_object_manager_context> keep;
    if (--entry->lockDepth == 0)
        keep = std::move(entry->self);
    if (entry->data.data_shared)
        leaveSectionInline(entry->data.data_shared->lock);
    leaveSectionInline(entry->lock);
    return true;
}

// Finds the context by handle, whichever thread it is bound to. It falls back on no placeholder:
// an unknown process or handle gives null with no lock held.
_reconciler_context_data* reconciler_object_manager_lock_context_data_by_target_context(int pid,
                                                                                        uint64_t target_context) {
    if (logOn(kTraceDetail))
        log(kTraceDetail, "reconciler_object_manager_lock_context_data_by_target_context()");
    Manager& m = manager();
    std::shared_ptr<_reconciler_object_manager_context> entry;
    {
        Guard g(m.pid_to_process_data_map_cs);
        _reconciler_object_manager_process_data* p = glesOf(m, pid);
        if (!p)
            return nullptr;
        auto it = p->contexts.find(target_context);
        if (it == p->contexts.end())
            return nullptr;
        entry = it->second;
    }
    return lockEntry(entry);
}

// The bare form of the registry lock for callers that span several steps. Each call needs its
// unlock, and since the lock is a leaf no other lock may be waited for in between.
void reconciler_object_manager_lock_process_data() {
    if (logOn(kTraceDetail))
        log(kTraceDetail, "reconciler_object_manager_lock_process_data()");
    critical_section_enter(manager().pid_to_process_data_map_cs);
}

void reconciler_object_manager_unlock_process_data() {
    if (logOn(kTraceDetail))
        log(kTraceDetail, "reconciler_object_manager_unlock_process_data()");
    critical_section_leave(manager().pid_to_process_data_map_cs);
}

// Gives 0 for a known context that is bound to no thread, which still counts as success. On
// failure tid is left unwritten.
bool reconciler_object_manager_get_bound_target_thread(int pid, uint64_t target_context, uint64_t* tid) {
    log(kTrace, "reconciler_object_manager_get_bound_target_thread()");
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p) {
        log(kError, "Could not find process data instance for process id [%08x]\n", unsigned(pid));
        return false;
    }
    auto it = p->contexts.find(target_context);
    if (it == p->contexts.end()) {
        log(kError, "Could not find bound thread for context %#lx with pid %d\n", long(target_context), pid);
        return false;
    }
    *tid = it->second->boundThread;
    return true;
}

// The context only needs to be bound, not current, so one bound in mode 1 is found here as well.
// False leaves host_context unwritten.
bool reconciler_object_manager_get_bound_host_context(int pid, tid_t tid, void** host_context) {
    log(kTrace, "reconciler_object_manager_get_bound_host_context()");
    if (reconciler_test_support_dequeue_internal_call_fail_result(kGetBoundHostContext))
        return false;
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p) {
        log(kError, "PID [%d] has not been recognized - cannot retreive bound host context\n", pid);
        return false;
    }
    std::shared_ptr<_reconciler_object_manager_context> bound = firstBoundIn(*p, tid);
    if (!bound)
        return false;
    *host_context = bound->host;
    return true;
}

bool reconciler_object_manager_get_host_context(int pid, uint64_t target_context, void** host_context) {
    log(kTrace, "reconciler_object_manager_get_host_context(process_id=%d target_context=%08lx out_host_context=%8p)\n",
        pid, long(target_context), static_cast<void*>(host_context));
    if (reconciler_test_support_dequeue_internal_call_fail_result(kGetHostContext))
        return false;
    if (fakeAnswer(kGetHostContext, host_context, sizeof *host_context))
        return fakeResult();
    // Handle 0 means "no context" and maps to a null host context as a success. The pid is not
    // looked up for it.
    if (target_context == 0) {
        *host_context = nullptr;
        return true;
    }
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p) {
        log(kError, "Could not find process data instance for process id [%08x]\n", unsigned(pid));
        return false;
    }
    auto it = p->contexts.find(target_context);
    if (it == p->contexts.end()) {
        log(kError, "Could not find host-side context for target-side context [%16ld] for process id [%08x]\n",
            long(target_context), unsigned(pid));
        return false;
    }
    *host_context = it->second->host;
    return true;
}

// Entries are keyed by target handle, so the search walks them all and takes the first with this
// host context.
bool reconciler_object_manager_get_target_context(int pid, void* host_context, uint64_t* target_context) {
    log(kTrace, "reconciler_object_manager_get_target_context()");
    if (reconciler_test_support_dequeue_internal_call_fail_result(kGetTargetContext))
        return false;
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p) {
        log(kError, "Could not find process data instance for process id [%08x]\n", unsigned(pid));
        return false;
    }
    for (auto& c : p->contexts) {
        if (c.second->host == host_context) {
            *target_context = c.first;
            return true;
        }
    }
    log(kError, "Could not find target-side context for host-side context [%16ld] for process id [%08x]\n",
        long(reinterpret_cast<uintptr_t>(host_context)), unsigned(pid));
    return false;
}

// Returns -1 when the process or context is unknown. The index goes into the versions array
// unchecked: 0 is the target's major version and 2 the host's.
static int32_t versionOf(int pid, uint64_t target_context, int index) {
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p) {
        log(kError, "Could not find process data instance for process id [%08x]\n", unsigned(pid));
        return -1;
    }
    auto it = p->contexts.find(target_context);
    if (it == p->contexts.end()) {
        log(kError, "Could not find context [%16ld] for process id [%08x]\n", long(target_context), unsigned(pid));
        return -1;
    }
    return it->second->data.versions[index];
}

int32_t reconciler_object_manager_get_host_context_major_version(int pid, uint64_t target_context) {
    return versionOf(pid, target_context, 2);
}

int32_t reconciler_object_manager_get_target_context_major_version(int pid, uint64_t target_context) {
    return versionOf(pid, target_context, 0);
}

// Takes the context out of the registry, after which no lookup finds it, and drops the registry's
// reference. The teardown runs here or, if a handler still holds the context, at that handler's
// unlock.
bool reconciler_object_manager_delete_target_context(int pid, uint64_t target_context, bool) {
    log(kTrace, "reconciler_object_manager_delete_target_context()");
    if (reconciler_test_support_dequeue_internal_call_fail_result(kDeleteTargetContext))
        return false;
    Manager& m = manager();
    std::shared_ptr<_reconciler_object_manager_context> entry;
    {
        Guard g(m.pid_to_process_data_map_cs);
        _reconciler_object_manager_process_data* p = glesOf(m, pid);
        if (!p)
            return false;
        auto it = p->contexts.find(target_context);
        if (it == p->contexts.end()) {
            log(kError, "Could not delete GLES context [%16ld] for process [%d] - cannot find the context!\n",
                long(target_context), pid);
            return false;
        }
        // A context that was never made current, or whose data is still being filled, is refused
        // and stays listed until its process's record goes.
        if (!it->second->initialized)
            return false;
        entry = it->second;
        p->contexts.erase(it);
        }
    // No wait for a handler still on it: that handler holds a reference, and the entry goes with
    // the last one (waiting here could close a cycle through a share-group lock). Its target
    // copies are given back then, and freed once no registry lock is held. The context is told
    // gone once its teardown has run (or been left to that handler).
    entry.reset();
    log(kInfo, "Context [%16ld] of process [%d] is no longer considered valid.\n", long(target_context), pid);
    reconciler_object_manager_free_given_back_target_blocks(pid);
    return true;
}

// Takes down all that a process has in the GLES registry. Contexts go one by one through the
// normal deletion, the service context is destroyed on the host, and last come the record itself
// and the process's block lists.
void reconciler_object_manager_delete_all_contexts_for_pid(int pid, bool flag) {
    Manager& m = manager();
    std::vector<void*> hosts;
    {
        Guard g(m.pid_to_process_data_map_cs);
        _reconciler_object_manager_process_data* p = glesOf(m, pid);
        if (!p)
            return;
        for (const auto& c : p->contexts)
            hosts.push_back(c.second->host);
    }
    // Each context goes the way eglDestroyContext takes it, found again by its host context. The
    // registry lock is not held across them: each deletion frees target blocks through the shim.
    for (void* host : hosts) {
        // Looked up anew for each host context, because the lock is free in between and another
        // thread may have deleted the context. That case is logged and the loop goes on.
        uint64_t handle = 0;
        if (!reconciler_object_manager_get_target_context(pid, host, &handle))
            log(kError, "Cannot retrieve target context for PID=%d\n", pid);
        else
            reconciler_object_manager_delete_target_context(pid, handle, flag);
    }
    // Extensions of displays it never terminated are told; its images, syncs and surfaces go
    // with its record.
    reconciler_object_manager_egl_release_process_extensions(pid);
    _reconciler_object_manager_process_data taken;
    {
        Guard g(m.pid_to_process_data_map_cs);
        auto it = m.pid_to_process_data_map.find(pid);
        if (it == m.pid_to_process_data_map.end())
            return;
        // Moved out under the lock and dismantled outside it, since destroying the entries takes
        // further locks. The pid counts as unknown from here on.
        taken = std::move(it->second);
        m.pid_to_process_data_map.erase(it);
    }
    // What these refused goes too: contexts never made current and placeholders. A handler still
    // on one keeps it until its unlock.
    hostwire_egl_imports* egl = taken.service_context ? reconciler_imports_get_egl_ptrs() : nullptr;
    if (egl && egl->eglDestroySurface && egl->eglDestroyContext) {
        // One destroy call is enough, because draw and read are the same pbuffer. The surface goes
        // before the context.
        egl->eglDestroySurface(taken.service_display, taken.service_draw);
        reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglDestroySurface);
        egl->eglDestroyContext(taken.service_display, taken.service_context);
        reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglDestroyContext);
    }
    // The teardown of these entries may queue more target blocks, so they are cleared before the
    // queue is emptied below.
    taken.contexts.clear();
    taken.placeholders.clear();
    // What its contexts gave back goes now; copies that other threads still hold are the
    // process's memory, which ends with it.
    reconciler_object_manager_free_given_back_target_blocks(pid);
    Guard b(m.blocksCs);
    auto p = m.blocks.find(pid);
    if (p != m.blocks.end()) {
        // Whatever is still queued is dropped with the process and must leave the overall total
        // too. With 3 left here and 2 from another process, the total falls from 5 to 2.
        m.givenCount.fetch_sub(int(p->second.given.size()));
        m.blocks.erase(p);
    }
}

// Called once for each context that stores the address, since each of them later gives it back
// once. A block that was never registered here is not freed. Address 0 is ignored.
void reconciler_object_manager_hold_target_block(int pid, uint64_t address) {
    if (!address)
        return;
    Manager& m = manager();
    Guard g(m.blocksCs);
    ++m.blocks[pid].held[address];
}

void reconciler_object_manager_free_given_back_target_blocks(int pid) {
    Manager& m = manager();
    // The total covers all processes, so a value other than 0 may belong to another pid. The list
    // is therefore tested again under the lock.
    if (m.givenCount.load(std::memory_order_acquire) == 0)
        return;
    std::vector<_reconciler_object_manager_target_deallocate_memory_descriptor> given;
    {
        Guard g(m.blocksCs);
        auto p = m.blocks.find(pid);
        if (p == m.blocks.end() || p->second.given.empty())
            return;
        // Swapping takes the whole list at once, so two threads calling this together cannot free
        // the same block twice.
        given.swap(p->second.given);
        m.givenCount.fetch_sub(int(given.size()));
    }
    // Each request goes over the process's channel, so no leaf lock may be held here.
    for (const _reconciler_object_manager_target_deallocate_memory_descriptor& b : given)
        reconciler_shim_dispatch_deallocate_memory_block(b.pid, b.tid, b.address);
}

// Drops the cached EGL query strings of one display for this thread's context, so that later
// queries fetch them anew. Their blocks are only queued here, to be freed by a later
// reconciler_object_manager_free_given_back_target_blocks.
void reconciler_object_manager_forget_query_strings(int pid, tid_t tid, uint64_t target_display) {
    Manager& m = manager();
    std::shared_ptr<_reconciler_object_manager_context> entry;
    {
        // The thread's current context, or the placeholder it already has: none is made here.
        Guard g(m.pid_to_process_data_map_cs);
        _reconciler_object_manager_process_data* p = glesOf(m, pid);
        if (!p)
            return;
        entry = currentIn(*p, tid);
        if (!entry) {
            auto ph = p->placeholders.find(tid);
            if (ph != p->placeholders.end())
                entry = ph->second;
        }
    }
    if (!entry)
        return;
    // A handler of this thread may already hold it (a display borrowed inside the call).
    const bool held = critical_section_held_by_caller(entry->lock);
    // If the caller holds the context already, its data is used directly and the matching unlock
    // is skipped below. A placeholder's lock is never entered, so a placeholder goes through
    // lockEntry, which only counts.
    _reconciler_context_data* data = held ? &entry->data : lockEntry(entry);
    std::vector<uint64_t> blocks;
    std::map<int32_t, uint64_t>& strings = data->query_strings[target_display];
    for (const auto& s : strings) {
        if (s.second)
            blocks.push_back(s.second);
    }
    strings.clear();
    if (!held)
        reconciler_object_manager_unlock_context_data(data);
    // Done after the unlock, with the addresses already gone from the map, so that no query can
    // hand out a block that is on its way to being freed.
    giveBackTargetBlocks(pid, tid, blocks);
}

void reconciler_object_manager_delete_contexts() {
    log(kTrace, "reconciler_object_manager_delete_contexts()");
    // Starts from the first remaining process each time instead of keeping an iterator, because
    // each deletion erases a record while the lock is free. The loop ends when the map is empty.
    for (;;) {
        int pid;
        {
            Manager& m = manager();
            Guard g(m.pid_to_process_data_map_cs);
            if (m.pid_to_process_data_map.empty())
                return;
            pid = m.pid_to_process_data_map.begin()->first;
        }
        reconciler_object_manager_delete_all_contexts_for_pid(pid, false);
    }
}

// Includes the placeholders, so a process whose threads have no context can still count more than
// 0.
int reconciler_object_manager_context_count(int pid) {
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    return p ? int(p->contexts.size() + p->placeholders.size()) : 0;
}

bool reconciler_object_manager_set_egl_error(int pid, tid_t tid, uint32_t error) {
    if (reconciler_test_support_dequeue_internal_call_fail_result(kSetEglError))
        return false;
    Manager& m = manager();
    Guard g(m.process_thread_id_pair_to_thread_data_map_cs);
    // A newer EGL error replaces the one pending, whereas a GLES error keeps its first value. The
    // thread's entry is made on demand.
    m.process_thread_id_pair_to_thread_data_map[{pid, tid}].egl_error = error;
    return true;
}

// Reading resets the error to EGL_SUCCESS, so each error is reported once. A thread that has no
// entry yet gets one and reads EGL_SUCCESS.
bool reconciler_object_manager_get_egl_error(int pid, tid_t tid, uint32_t* error) {
    if (reconciler_test_support_dequeue_internal_call_fail_result(kGetEglError))
        return false;
    if (fakeAnswer(kGetEglError, error, sizeof *error))
        return fakeResult();
    Manager& m = manager();
    Guard g(m.process_thread_id_pair_to_thread_data_map_cs);
    _reconciler_object_manager_thread_data& thread = m.process_thread_id_pair_to_thread_data_map[{pid, tid}];
    *error = thread.egl_error;
    thread.egl_error = kEglSuccess;
    return true;
}

// An error that finds no process or no bound context is logged and dropped, and the call still
// returns true. False comes only from a test's request.
bool reconciler_object_manager_set_gles_error(int pid, tid_t tid, uint32_t error) {
    if (reconciler_test_support_dequeue_internal_call_fail_result(kSetGlesError))
        return false;
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p) {
        log(kError, "Could not find context descriptor for PID [%d] - GLES error code [0x%04X] cannot be set\n", pid,
            error);
        return true;
    }
    // The first context bound to the thread takes it, current or not yet.
    std::shared_ptr<_reconciler_object_manager_context> entry = firstBoundIn(*p, tid);
    if (!entry) {
        log(kError,
            "Could not find GLES context descriptor for <%d, %ld> pid/tid pair - GLES error code [0x%04X] cannot be "
            "set.\n",
            pid, long(tid), error);
        return true;
    }
    // As in glGetError, the first error stays until it is read. If 0x0502 is followed by 0x0500,
    // the next read gives 0x0502 and the one after it 0.
    if (entry->glError == 0)
        entry->glError = error;
    return true;
}

// Hands out the pending error and clears it. Without a process record or a bound context it
// returns false and leaves error unwritten, which is not the same as reading 0.
bool reconciler_object_manager_get_gles_error(int pid, tid_t tid, uint32_t* error) {
    if (reconciler_test_support_dequeue_internal_call_fail_result(kGetGlesError))
        return false;
    if (fakeAnswer(kGetGlesError, error, sizeof *error))
        return fakeResult();
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p) {
        log(kError, "Unable to retrieve EGL descriptor for PID [%d]\n", pid);
        return false;
    }
    std::shared_ptr<_reconciler_object_manager_context> entry = firstBoundIn(*p, tid);
    if (!entry)
        return false;
    *error = entry->glError;
    entry->glError = 0;
    return true;
}

namespace {

// One frame for both APIs: record the host's error, then compare with the target's when the
// target runs the call too and the white list admits it.
void setAndCheck(int pid, tid_t tid, const char* name, uint32_t target_error, uint32_t host_error, uint32_t none,
                 bool (*record)(int, uint64_t, uint32_t)) {
    // none is the value that means "no error" for the API, 0 for GLES and 0x3000 for EGL. Only a
    // real host error is recorded; the target's error is compared and logged but not stored.
    if (host_error != none) {
        log(kError, "%s on host returns error code 0x%04X\n", name, host_error);
        record(pid, tid, host_error);
    }
    auto s = settings();
    if (s->reconciler_settings.callOnTargetAPI == 0 || !hostwire_error_check_support(*s, name))
        return;
    if (target_error != none)
        log(kError, "%s on target returns error code 0x%04X\n", name, target_error);
    // For a host error 0x0502 and a target error 0 only this line is logged for the comparison;
    // equal errors do not reach it.
    if (target_error != host_error)
        log(kError, "%s Inconsistent error code detected. host=0x%04X, target=0x%04X\n", name, host_error,
            target_error);
}

} // namespace

void reconciler_object_manager_set_and_check_error_code(int pid, tid_t tid, const char* name, uint32_t target_error,
                                                        uint32_t host_error) {
    setAndCheck(pid, tid, name, target_error, host_error, 0, reconciler_object_manager_set_gles_error);
}

// Differs from the GLES form in the value for no error and in the recorder, which keeps the latest
// error and not the first.
void reconciler_object_manager_set_and_check_egl_error_code(int pid, tid_t tid, const char* name,
                                                            uint32_t target_error, uint32_t host_error) {
    setAndCheck(pid, tid, name, target_error, host_error, kEglSuccess, reconciler_object_manager_set_egl_error);
}


// The wrapper comes from the sandbox's own lookup by pid and not from the channels registered by
// socket below. Without a sandbox, channel is left unwritten.
bool reconciler_object_manager_get_channel_interface(int pid, ChannelInterfaceWrapper** channel) {
    PluginInterfaceWrapperSandbox* sandbox = hostwire_get_plugin_interface_sandbox_ptr();
    if (!sandbox) {
        log(kError, "Plugin interface does not exist. Communication with target side is impossible!.");
        return false;
    }
    *channel = sandbox->getHostwireInterface(pid);
    return *channel != nullptr;
}

// Opens a channel for a process and remembers it with its socket. A process can have one at a
// time, so a second registration fails until the first is unregistered.
bool reconciler_object_manager_register_channel_interface_for_current_communication_thread(
    int pid, int socket, PluginInterfaceWrapperSandbox* sandbox, scPluginInterface* wrapper) {
    Manager& m = manager();
    Guard g(m.pid_to_process_net_data_map_cs);
    if (m.pid_to_process_net_data_map.count(pid)) {
        log(kError, "PID [%d] is already recognized! Cannot create channel instance!\n", pid);
        return false;
    }
    if (!sandbox) {
        log(kError, "Sandbox plugin interface pointer is NULL!");
        return false;
    }
    if (!wrapper) {
        log(kError, "Plugin interface wrapper pointer is NULL!");
        return false;
    }
    // open takes no argument and the socket is set on the sandbox beforehand, so both steps stay
    // under the sandbox's lock. Another thread's socket could otherwise slip in between.
    sandbox->lock();
    sandbox->setSocket(socket);
    scChannelInterface* channel = wrapper->open();
    // A channel that failed to open is not recorded, so the process can register again.
    if (channel)
        m.pid_to_process_net_data_map[pid] = _reconciler_object_manager_process_net_data{channel, socket};
    sandbox->unlock();
    return channel != nullptr;
}

bool reconciler_object_manager_get_target_pid_for_socket(int socket, int* pid) {
    Manager& m = manager();
    Guard g(m.pid_to_process_net_data_map_cs);
    for (const auto& e : m.pid_to_process_net_data_map) {
        if (e.second.socket == socket) {
            *pid = e.first;
            return true;
        }
    }
    return false;
}

bool reconciler_object_manager_unregister_channel_interface_for_current_communication_thread(int socket) {
    Manager& m = manager();
    Guard g(m.pid_to_process_net_data_map_cs);
    int pid = 0;
    // The lookup enters the same section a second time on this thread, so this lock must be one
    // that its holder may enter again.
    if (!reconciler_object_manager_get_target_pid_for_socket(socket, &pid)) {
        log(kError, "Cannot unregister channel instance - socket has an unknown owner!");
        return false;
    }
    auto it = m.pid_to_process_net_data_map.find(pid);
    if (it == m.pid_to_process_net_data_map.end()) {
        log(kError, "Cannot unregister channel instance - PID [%d] not assigned one\n", pid);
        return false;
    }
    // Closing gives the channel back to its plugin, which frees it.
    it->second.channel->close();
    m.pid_to_process_net_data_map.erase(it);
    return true;
}

// Checks, before a thread leaves its message loop, that neither its current context nor its
// conversation lock fails critical_section_verify. Each failure is logged and then raised through
// RECON_CHECK.
void reconciler_object_manager_verify_context_data_lock(int pid, tid_t tid) {
    void* lock = nullptr;
    std::shared_ptr<_reconciler_object_manager_context> current = currentOf(pid, tid);
    if (current && !critical_section_verify(current->lock)) {
        log(kFatal, "context_data still locked before leave processing loop!");
        RECON_CHECK(critical_section_verify(current->lock), "reconciler/src/object_manager.cpp");
    }
    {
        Manager& m = manager();
        Guard g(m.pid_to_process_data_map_common_cs);
        auto p = m.pid_to_process_data_map_common.find(pid);
        if (p != m.pid_to_process_data_map_common.end()) {
            auto t = p->second->threads.find(tid);
            if (t != p->second->threads.end())
                lock = t->second->context.lock;
        }
    }
    // The handle was read under the table's lock but is tested after leaving it, so that a failing
    // check does not stop with the table locked.
    if (lock && !critical_section_verify(lock)) {
        log(kFatal, "context_data still locked before leave processing loop!");
        RECON_CHECK(critical_section_verify(lock), "reconciler/src/object_manager.cpp");
    }
}

// Makes one host context and surface for the process, apart from the target's own contexts. The
// registry lock is held throughout, so two threads cannot both create one.
bool reconciler_object_manager_initialize_service_host_egl_context(int pid) {
    log(kTrace, "reconciler_object_manager_initialize_service_host_egl_context()");
    // The configuration of the host list's first entry, read before the registry's lock.
    const std::vector<_reconciler_object_manager_config>& hostConfigs = recon::egl::hostConfigs();
    // The list is empty when no host configuration was read, and the context is then asked for
    // with a null configuration.
    EGLConfig config = hostConfigs.empty() ? nullptr : hostConfigs.front().host;
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p)
        return false;
    if (p->service_context)
        return true; // one per process: a later eglInitialize keeps it
    hostwire_egl_imports* egl = reconciler_imports_get_egl_ptrs();
    if (!egl || !egl->eglGetDisplay || !egl->eglCreateContext ||
        !egl->eglCreatePbufferSurface || !egl->eglGetError) {
        log(kFatal, "Failed to create context for intermediate textures used for EGLImageKHR. Context reported=[%p] "
                    "EGL error code=[0x%04X] (on init branch)\n",
            nullptr, 0u);
        return false;
    }
    EGLDisplay display = recon::egl::defaultHostDisplay();
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglGetDisplay);
    // The display is the one the process's eglInitialize set up: it is not initialised again.
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    EGLContext context = egl->eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglCreateContext);
    EGLint error = egl->eglGetError();
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglGetError);
    // Both signs are tested: a null context, and an error reported alongside a context that is not
    // null.
    if (!context || error != EGL_SUCCESS) {
        log(kFatal, "Failed to create context for intermediate textures used for EGLImageKHR. Context reported=[%p] "
                    "EGL error code=[0x%04X] (on init branch)\n",
            context, unsigned(error));
        return false;
    }
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    EGLSurface surface = egl->eglCreatePbufferSurface(display, config, surfaceAttributes);
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglCreatePbufferSurface);
    error = egl->eglGetError();
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglGetError);
    if (!surface || error != EGL_SUCCESS) {
        // The context alone is of no use, so it is destroyed again and the record stays as it was.
        // A later call can then start anew.
        log(kFatal, "Could not create a pbuffer surface for service context of target process");
        if (egl->eglDestroyContext)
            egl->eglDestroyContext(display, context);
        return false;
    }
    // Written only after both objects exist. A non-null service_context therefore also means that
    // there is a surface, and the checkout relies on that.
    p->service_display = display;
    p->service_context = context;
    p->service_draw = surface;
    p->service_read = surface;
    p->service_owner = 0;
    p->service_in_use = false;
    log(kDebug, "Created a per process service context %p, (and surface) %p\n", context, surface);
    return true;
}

// Lends the process's service context to one thread at a time. The outputs are written only on
// success, and the borrower returns it through the checkin.
bool reconciler_object_manager_checkout_service_host_egl_context(int pid, tid_t tid, void* host_display,
                                                                 void** draw, void** read, void** context) {
    log(kTrace,
        "reconciler_object_manager_checkout_service_host_egl_context(target_process_id=[%d] host_display=[%p] "
        "out_host_draw_surface=[%p] out_host_read_surface=[%p] out_host_context=[%p])\n",
        pid, host_display, static_cast<void*>(draw), static_cast<void*>(read), static_cast<void*>(context));
    if (reconciler_test_support_dequeue_internal_call_fail_result(_reconciler_internal_call(30)))
        return false;
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p || !p->service_context) {
        log(kFatal, "A service context does not exist on the host for process %d\n", pid);
        return false;
    }
    // The owner may check it out again, but checkouts are not counted: a single checkin frees the
    // context however often it was taken.
    if (p->service_in_use && p->service_owner != tid) {
        log(kError, "Multiple threads may be attempting to access the Reconciler service context! State may get "
                    "corrupted");
        return false;
    }
    p->service_in_use = true;
    p->service_owner = tid;
    *draw = p->service_draw;
    *read = p->service_read;
    *context = p->service_context;
    log(kDebug, "Returning: service context [%p], draw surface [%p], read surface [%p]\n", *context, *draw, *read);
    return true;
}

// Whichever thread gives the context back frees it.
bool reconciler_object_manager_checkin_service_host_egl_context(int pid, uint64_t) {
    Manager& m = manager();
    Guard g(m.pid_to_process_data_map_cs);
    _reconciler_object_manager_process_data* p = glesOf(m, pid);
    if (!p)
        return false;
    // Clears the loan without comparing owners, and returning a context that is not lent out
    // succeeds too. False means only that the process has no record.
    p->service_in_use = false;
    p->service_owner = 0;
    return true;
}
