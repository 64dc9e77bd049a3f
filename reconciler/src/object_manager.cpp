#include "reconciler/object_manager.h"

#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "reconciler/channel.h"
#include "reconciler/check.h"
#include "reconciler/entry.h"
#include "reconciler/test_support.h"
#include "reconciler/worker.h"

using namespace recon;

namespace {

struct ThreadRecord {
    _reconciler_context_worker* worker = nullptr;
    ThreadContext context;
    std::vector<uint8_t> scratch; // 4 MiB for threads of a 32-bit process
};

struct ProcessRecord {
    int bits = 64;
    std::map<uint64_t, std::unique_ptr<ThreadRecord>> threads;
};

struct Callback {
    command_executed_callback callback;
    void* user;
};

struct Manager {
    void* processesCs = nullptr;
    void* callbacksCs = nullptr;
    bool testMode = false;
    std::map<int, std::unique_ptr<ProcessRecord>> processes;
    std::map<std::pair<int, uint64_t>, Callback> callbacks;
    std::map<uint64_t, std::pair<int, uint64_t>> contexts; // target context -> (pid, bound thread)
};

Manager& manager() {
    // Made once, never destroyed: workers blocked at exit still reach its locks.
    static Manager* m = [] {
        auto* made = new Manager;
        made->processesCs = critical_section_create_ranked(kRankLeaf);
        made->callbacksCs = critical_section_create_ranked(kRankLeaf);
        return made;
    }();
    return *m;
}

struct Guard {
    explicit Guard(void* cs) : cs_(cs) { critical_section_enter(cs_); }
    ~Guard() { critical_section_leave(cs_); }
    void* cs_;
};

constexpr size_t kScratchBytes = 4u << 20;

void freeContext(ThreadContext& c) {
    if (c.lock)
        critical_section_release(c.lock);
    if (c.answered)
        semaphore_release(c.answered);
    c.lock = c.answered = nullptr;
}

} // namespace

void reconciler_object_manager_init(bool test_mode) {
    manager().testMode = test_mode;
}

void reconciler_object_manager_deinit() {
    std::vector<_reconciler_context_worker*> workers;
    {
        Manager& m = manager();
        Guard g(m.processesCs);
        for (auto& p : m.processes) {
            for (auto& t : p.second->threads)
                workers.push_back(t.second->worker);
        }
    }
    for (auto* w : workers)
        reconciler_context_worker_release(w, false);
    Manager& m = manager();
    Guard g(m.processesCs);
    for (auto& p : m.processes) {
        for (auto& t : p.second->threads)
            freeContext(t.second->context);
    }
    m.processes.clear();
    m.contexts.clear();
    Guard c(m.callbacksCs);
    m.callbacks.clear();
}

_reconciler_context_worker* reconciler_object_manager_get_worker_for_target_tid_pid(int pid, uint64_t tid, int) {
    Manager& m = manager();
    Guard g(m.processesCs);
    auto& process = m.processes[pid];
    if (!process)
        process.reset(new ProcessRecord);
    auto it = process->threads.find(tid);
    if (it != process->threads.end())
        return it->second->worker;
    if (process->threads.size() >= size_t(kMaxWorkersPerProcess)) {
        log(kError, "Process %d has %d workers already; thread %ld is refused.\n", pid, kMaxWorkersPerProcess, long(tid));
        return nullptr;
    }
    std::unique_ptr<ThreadRecord> record(new ThreadRecord);
    record->context.pid = pid;
    record->context.tid = tid;
    record->context.lock = critical_section_create_ranked(kRankContext);
    record->context.answered = semaphore_create(0);
    record->worker = reconciler_context_worker_create();
    if (!record->worker || !record->context.lock || !record->context.answered) {
        reconciler_context_worker_release(record->worker, true);
        freeContext(record->context);
        return nullptr;
    }
    if (process->bits == 32)
        record->scratch.assign(kScratchBytes, 0);
    _reconciler_context_worker* worker = record->worker;
    process->threads.emplace(tid, std::move(record));
    return worker;
}

void reconciler_object_manager_release_process(int pid) {
    Manager& m = manager();
    std::unique_ptr<ProcessRecord> process;
    {
        Guard g(m.processesCs);
        auto it = m.processes.find(pid);
        if (it == m.processes.end())
            return;
        process = std::move(it->second);
        m.processes.erase(it);
    }
    for (auto& t : process->threads) {
        reconciler_context_worker_release(t.second->worker, false);
        freeContext(t.second->context);
    }
}

int reconciler_object_manager_worker_count(int pid) {
    Manager& m = manager();
    Guard g(m.processesCs);
    auto it = m.processes.find(pid);
    return it == m.processes.end() ? 0 : int(it->second->threads.size());
}

bool reconciler_object_manager_register_callback_for_command_executed_message(int pid, uint64_t tid,
                                                                            command_executed_callback callback,
                                                                            void* user_arg) {
    Manager& m = manager();
    Guard g(m.callbacksCs);
    m.callbacks[{pid, tid}] = Callback{callback, user_arg};
    return true;
}

bool reconciler_object_manager_get_callback_for_command_executed_message(int pid, uint64_t tid,
                                                                       command_executed_callback* callback,
                                                                       void** user_arg) {
    Manager& m = manager();
    Guard g(m.callbacksCs);
    auto it = m.callbacks.find({pid, tid});
    if (it == m.callbacks.end())
        return false;
    *callback = it->second.callback;
    *user_arg = it->second.user;
    m.callbacks.erase(it);
    return true;
}

void reconciler_object_manager_set_target_bit(int pid, uint64_t tid, int bits) {
    Manager& m = manager();
    Guard g(m.processesCs);
    auto it = m.processes.find(pid);
    if (it == m.processes.end()) {
        log(kFatal, "Could not find process data instance for process id [%d]\n", pid);
        return;
    }
    it->second->bits = bits;
    if (bits == 32) {
        auto t = it->second->threads.find(tid);
        if (t != it->second->threads.end() && t->second->scratch.empty())
            t->second->scratch.assign(kScratchBytes, 0);
    }
}

int32_t reconciler_object_manager_get_target_bit(int pid, uint64_t tid, void** scratch) {
    Manager& m = manager();
    Guard g(m.processesCs);
    auto it = m.processes.find(pid);
    if (it == m.processes.end()) {
        log(kFatal, "Could not find process data instance for process id [%d]\n", pid);
        return 0;
    }
    if (scratch) {
        auto t = it->second->threads.find(tid);
        *scratch = t != it->second->threads.end() && !t->second->scratch.empty() ? t->second->scratch.data() : nullptr;
    }
    return it->second->bits;
}

ThreadContext* reconciler_object_manager_lock_thread_context(int pid, uint64_t tid) {
    ThreadContext* context = nullptr;
    {
        // Found under the table's lock; the context's own lock is taken after leaving it.
        Manager& m = manager();
        Guard g(m.processesCs);
        auto p = m.processes.find(pid);
        if (p != m.processes.end()) {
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

bool reconciler_object_manager_add_context(int pid, void*, void*, void*, uint64_t target_context, uint64_t, int32_t,
                                           int32_t, int32_t, int32_t) {
    if (reconciler_test_support_dequeue_internal_call_fail_result(INTERNAL_ADD_CONTEXT))
        return false;
    Manager& m = manager();
    Guard g(m.processesCs);
    auto& process = m.processes[pid];
    if (!process)
        process.reset(new ProcessRecord);
    m.contexts[target_context] = {pid, 0};
    return true;
}

bool reconciler_object_manager_bind_context_to_thread(int pid, uint64_t target_context, uint64_t tid, void*, void*,
                                                      uint32_t) {
    if (reconciler_test_support_dequeue_internal_call_fail_result(INTERNAL_BIND_CONTEXT_TO_THREAD))
        return false;
    Manager& m = manager();
    Guard g(m.processesCs);
    auto it = m.contexts.find(target_context);
    if (it == m.contexts.end() || it->second.first != pid)
        return false;
    if (it->second.second != 0) {
        log(kError, "Context [%16ld] is already bound to thread [%ld] for process [%d] - won't rebind!\n",
            long(target_context), long(it->second.second), pid);
        return false;
    }
    it->second.second = tid;
    return true;
}

bool reconciler_object_manager_get_channel_interface(int pid, ChannelInterfaceWrapper** channel) {
    PluginInterfaceWrapperSandbox* sandbox = hostwire_get_plugin_interface_sandbox_ptr();
    if (!sandbox) {
        log(kError, "Plugin interface does not exist. Communication with target side is impossible!.");
        return false;
    }
    *channel = sandbox->getHostwireInterface(pid);
    return true;
}

void reconciler_object_manager_verify_context_data_lock(int pid, uint64_t tid) {
    void* lock = nullptr;
    {
        Manager& m = manager();
        Guard g(m.processesCs);
        auto p = m.processes.find(pid);
        if (p != m.processes.end()) {
            auto t = p->second->threads.find(tid);
            if (t != p->second->threads.end())
                lock = t->second->context.lock;
        }
    }
    if (lock && !critical_section_verify(lock)) {
        log(kFatal, "context_data still locked before leave processing loop!");
        RECON_CHECK(critical_section_verify(lock), "reconciler/src/object_manager.cpp");
    }
}
