#include "reconciler/test_support.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "reconciler/channel.h"
#include "reconciler/imports.h"
#include "reconciler/worker.h"
#include "reconciler/object_manager.h"

using namespace recon;

namespace {

struct Pair {
    const void* data = nullptr;
    uint32_t length = 0;
};

struct _target_call_result {
    Pair stack, error, arg[4];
};
struct _reconciler_internal_call_result {
    Pair stack, arg1;
};
struct _reconciler_data_model_call_result {
    Pair stack, arg1, arg2;
};

struct _registered_call {
    std::vector<uint8_t> arg[15];
    bool present[15] = {};
    std::vector<uint8_t> error;
    std::vector<uint8_t> storage;
    bool hasStorage = false;
    uint32_t call = 0;
};

// Workers count and consult concurrently: counters are atomic, the rest sits under one lock.
struct State {
    std::atomic<bool> fakeDataModel{false}, fakeInternal{false}, fakeTarget{false}, hostRegistration{false},
        targetRegistration{false};
    std::mutex mutex;
    std::map<uint32_t, std::deque<_target_call_result>> target;
    std::map<uint32_t, std::deque<_reconciler_internal_call_result>> internal;
    std::map<uint32_t, std::deque<bool>> internalFail;
    std::map<uint32_t, std::deque<_reconciler_data_model_call_result>> dataModel;
    std::map<uint32_t, std::deque<bool>> dataModelCalls;
    std::atomic<uint32_t> hostCounters[CALL_COUNT];
    std::atomic<uint32_t> targetCounters[CALL_COUNT];
    std::vector<_registered_call> hostCalls, targetCalls;
    State() {
        for (auto& c : hostCounters)
            c.store(0, std::memory_order_relaxed);
        for (auto& c : targetCounters)
            c.store(0, std::memory_order_relaxed);
    }
};

State& state() {
    // Never destroyed: workers may still count while the process exits.
    static State* s = new State;
    return *s;
}

bool validCall(uint32_t call, const char* what) {
    if (call < CALL_COUNT)
        return true;
    log(kError, "%s: call %u is outside 0..%u\n", what, call, unsigned(CALL_COUNT - 1));
    return false;
}

// A filled pair needs somewhere to go; a broken set-up is refused before anything is copied.
bool deliverable(const Pair& p, const void* out) { return !p.data || out; }
void deliver(const Pair& p, void* out) {
    if (p.data && out)
        memcpy(out, p.data, p.length);
}

void copyArgs(_registered_call& r, const void* const args[15], const uint32_t lengths[15]) {
    for (int i = 0; args && lengths && i < 15; ++i) {
        if (args[i] && lengths[i]) {
            const auto* b = static_cast<const uint8_t*>(args[i]);
            r.arg[i].assign(b, b + lengths[i]);
            r.present[i] = true;
        }
    }
}

std::vector<_registered_call>& list(bool host) { return host ? state().hostCalls : state().targetCalls; }

} // namespace

// Set once a failure is queued: until then every operation's check is one load.
std::atomic<bool> reconciler_test_support_internal_fail_queued{false};

bool reconciler_test_support_enable_fake_reconciler_data_model_calls(bool on) { return state().fakeDataModel = on; }
bool reconciler_test_support_enable_fake_reconciler_internal_calls(bool on) { return state().fakeInternal = on; }
bool reconciler_test_support_enable_fake_targetside_calls(bool on) { return state().fakeTarget = on; }
bool reconciler_test_support_enable_host_call_registration(bool on) { return state().hostRegistration = on; }
bool reconciler_test_support_enable_fake_targetside_call_registration(bool on) { return state().targetRegistration = on; }
bool reconciler_test_support_get_fake_dispatch_mode_status() { return state().fakeTarget; }
bool reconciler_test_support_is_fake_reconciler_internal_calls_enabled() { return state().fakeInternal; }
bool reconciler_test_support_is_reconciler_built_in_debug_mode() { return false; }

bool reconciler_test_support_enqueue_fake_targetside_call_result(uint32_t call, const void* error, uint32_t errorLength,
                                                                 const void* stack, uint32_t stackLength,
                                                                 const void* arg1, uint32_t l1, const void* arg2,
                                                                 uint32_t l2, const void* arg3, uint32_t l3,
                                                                 const void* arg4, uint32_t l4) {
    if (!validCall(call, "reconciler_test_support_enqueue_fake_targetside_call_result"))
        return false;
    _target_call_result r;
    r.error = {error, errorLength};
    r.stack = {stack, stackLength};
    r.arg[0] = {arg1, l1};
    r.arg[1] = {arg2, l2};
    r.arg[2] = {arg3, l3};
    r.arg[3] = {arg4, l4};
    std::lock_guard<std::mutex> g(state().mutex);
    state().target[call].push_back(r);
    return true;
}

bool reconciler_test_support_dequeue_fake_targetside_call_result(_reconciler_call call, void* error, void* stack,
                                                                 void* arg1, void* arg2, void* arg3, void* arg4) {
    State& s = state();
    if (!s.fakeTarget)
        return false;
    std::lock_guard<std::mutex> g(s.mutex);
    auto it = s.target.find(call);
    if (it == s.target.end() || it->second.empty())
        return false;
    const _target_call_result r = it->second.front();
    void* outs[4] = {arg1, arg2, arg3, arg4};
    bool ok = deliverable(r.error, error) && deliverable(r.stack, stack);
    for (int i = 0; i < 4; ++i)
        ok = ok && deliverable(r.arg[i], outs[i]);
    if (!ok) {
        log(kError, "fake result for call %u has a part with nowhere to go\n", unsigned(call));
        return false;
    }
    it->second.pop_front();
    deliver(r.error, error);
    for (int i = 0; i < 4; ++i)
        deliver(r.arg[i], outs[i]);
    deliver(r.stack, stack);
    return true;
}

bool reconciler_test_support_enqueue_fake_reconciler_internal_call_result(uint32_t call, const void* stack,
                                                                          uint32_t stackLength, const void* arg1,
                                                                          uint32_t l1, const void*) {
    std::lock_guard<std::mutex> g(state().mutex);
    state().internal[call].push_back(_reconciler_internal_call_result{{stack, stackLength}, {arg1, l1}});
    return true;
}

bool reconciler_test_support_dequeue_fake_reconciler_internal_call_result(_reconciler_internal_call call, void* stack,
                                                                          void* arg1) {
    State& s = state();
    if (!s.fakeInternal)
        return false;
    std::lock_guard<std::mutex> g(s.mutex);
    auto it = s.internal.find(call);
    if (it == s.internal.end() || it->second.empty())
        return false;
    const _reconciler_internal_call_result r = it->second.front();
    if (!deliverable(r.stack, stack) || !deliverable(r.arg1, arg1)) {
        log(kError, "fake result for internal call %u has a part with nowhere to go\n", unsigned(call));
        return false;
    }
    it->second.pop_front();
    deliver(r.arg1, arg1);
    deliver(r.stack, stack);
    return true;
}

bool reconciler_test_support_enqueue_reconciler_data_model_call_result(uint32_t call, const void* stack,
                                                                       uint32_t stackLength, const void* arg1,
                                                                       uint32_t l1, const void* arg2, uint32_t l2) {
    std::lock_guard<std::mutex> g(state().mutex);
    state().dataModel[call].push_back(_reconciler_data_model_call_result{{stack, stackLength}, {arg1, l1}, {arg2, l2}});
    return true;
}

bool reconciler_test_support_dequeue_reconciler_data_model_call_result(_reconciler_data_model_call call, void* stack,
                                                                       void* arg1, void* arg2) {
    State& s = state();
    if (!s.fakeDataModel)
        return false;
    std::lock_guard<std::mutex> g(s.mutex);
    auto it = s.dataModel.find(call);
    if (it == s.dataModel.end() || it->second.empty())
        return false;
    const _reconciler_data_model_call_result r = it->second.front();
    if (!deliverable(r.stack, stack) || !deliverable(r.arg1, arg1) || !deliverable(r.arg2, arg2)) {
        log(kError, "fake result for data-model call %u has a part with nowhere to go\n", unsigned(call));
        return false;
    }
    it->second.pop_front();
    deliver(r.arg1, arg1);
    deliver(r.arg2, arg2);
    deliver(r.stack, stack);
    return true;
}

bool reconciler_test_support_enable_internal_call_fail(uint32_t call, bool enable) {
    std::lock_guard<std::mutex> g(state().mutex);
    auto& m = state().internalFail;
    if (enable)
        return m.emplace(call, std::deque<bool>{}).second;
    return m.erase(call) != 0;
}

bool reconciler_test_support_enqueue_internal_call_fail_result(uint32_t call, bool answer) {
    std::lock_guard<std::mutex> g(state().mutex);
    auto it = state().internalFail.find(call);
    if (it == state().internalFail.end())
        return false;
    it->second.push_back(answer);
    reconciler_test_support_internal_fail_queued.store(true, std::memory_order_release);
    return true;
}

bool reconciler_test_support_dequeue_internal_call_fail_result(_reconciler_internal_call call) {
    if (!reconciler_test_support_internal_fail_queued.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> g(state().mutex);
    auto it = state().internalFail.find(call);
    if (it == state().internalFail.end() || it->second.empty())
        return false;
    bool answer = it->second.front();
    it->second.pop_front();
    return answer;
}

bool reconciler_test_support_enqueue_data_model_call(uint32_t call, bool answer) {
    std::lock_guard<std::mutex> g(state().mutex);
    state().dataModelCalls[call].push_back(answer);
    return true;
}

bool reconciler_test_support_dequeue_data_model_call(_reconciler_data_model_call call) {
    std::lock_guard<std::mutex> g(state().mutex);
    auto it = state().dataModelCalls.find(call);
    if (it == state().dataModelCalls.end() || it->second.empty())
        return false;
    bool answer = it->second.front();
    it->second.pop_front();
    return answer;
}

void reconciler_test_support_increment_hostside_call_counter(_reconciler_call call) {
    if (validCall(call, "reconciler_test_support_increment_hostside_call_counter"))
        state().hostCounters[call].fetch_add(1, std::memory_order_relaxed);
}

void reconciler_test_support_increment_targetside_call_counter(_reconciler_call call) {
    if (validCall(call, "reconciler_test_support_increment_targetside_call_counter"))
        state().targetCounters[call].fetch_add(1, std::memory_order_relaxed);
}

uint32_t reconciler_test_support_get_hostside_call_counter(uint32_t call) {
    return validCall(call, "reconciler_test_support_get_hostside_call_counter") ? state().hostCounters[call].load() : 0;
}

uint32_t reconciler_test_support_get_fake_targetside_call_counter(uint32_t call) {
    return validCall(call, "reconciler_test_support_get_fake_targetside_call_counter") ? state().targetCounters[call].load()
                                                                                     : 0;
}

uint32_t reconciler_test_support_get_and_reset_hostside_call_counter(uint32_t call) {
    return validCall(call, "reconciler_test_support_get_and_reset_hostside_call_counter")
               ? state().hostCounters[call].exchange(0)
               : 0;
}

uint32_t reconciler_test_support_get_and_reset_fake_targetside_call_counter(uint32_t call) {
    return validCall(call, "reconciler_test_support_get_and_reset_fake_targetside_call_counter")
               ? state().targetCounters[call].exchange(0)
               : 0;
}

void recon::registerHostsideCall(uint32_t call, const void* const args[15], const uint32_t lengths[15]) {
    if (!state().hostRegistration)
        return;
    _registered_call r;
    r.call = call;
    copyArgs(r, args, lengths);
    std::lock_guard<std::mutex> g(state().mutex);
    state().hostCalls.push_back(std::move(r));
}

void recon::registerTargetsideCall(uint32_t call, const void* error, uint32_t errorLength, const void* const args[15],
                                   const uint32_t lengths[15]) {
    if (!state().targetRegistration)
        return;
    _registered_call r;
    r.call = call;
    copyArgs(r, args, lengths);
    if (error && errorLength) {
        const auto* b = static_cast<const uint8_t*>(error);
        r.error.assign(b, b + errorLength);
    }
    // A write names its size in the first word of arg1 and its source in arg2.
    if (call == CALL_WRITE_TO_SHIM_ADDRESS_SPACE && r.present[0] && r.arg[0].size() >= 4 && args[1]) {
        uint32_t size;
        memcpy(&size, r.arg[0].data(), 4);
        const auto* src = static_cast<const uint8_t*>(args[1]);
        r.storage.assign(src, src + size);
        r.hasStorage = true;
    }
    std::lock_guard<std::mutex> g(state().mutex);
    state().targetCalls.push_back(std::move(r));
}

// The pairs as the two arrays the registration takes.
#define RECON_TEST_SUPPORT_ARGUMENT_ARRAYS \
    const void* const args[15] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15}; \
    const uint32_t lengths[15] = {l1, l2, l3, l4, l5, l6, l7, l8, l9, l10, l11, l12, l13, l14, l15};

void reconciler_test_support_register_hostside_call(
    uint32_t call,
    RECON_TEST_SUPPORT_ARGUMENT_PAIRS) {
    RECON_TEST_SUPPORT_ARGUMENT_ARRAYS
    recon::registerHostsideCall(call, args, lengths);
}

void reconciler_test_support_register_fake_targetside_call(
    uint32_t call, const void* error, uint32_t errorLength,
    RECON_TEST_SUPPORT_ARGUMENT_PAIRS) {
    RECON_TEST_SUPPORT_ARGUMENT_ARRAYS
    recon::registerTargetsideCall(call, error, errorLength, args, lengths);
}

uint32_t reconciler_test_support_get_number_of_registered_calls(bool host) {
    std::lock_guard<std::mutex> g(state().mutex);
    return uint32_t(list(host).size());
}

bool reconciler_test_support_get_registered_call_type(bool host, uint32_t index, uint32_t* out) {
    std::lock_guard<std::mutex> g(state().mutex);
    if (!out || index >= list(host).size())
        return false;
    *out = list(host)[index].call;
    return true;
}

bool reconciler_test_support_get_registered_call_argument(bool host, uint32_t index, uint32_t argument,
                                                          uint32_t* outLength, void* outValue) {
    std::lock_guard<std::mutex> g(state().mutex);
    if (index >= list(host).size() || argument >= 15 || !outValue)
        return false;
    const _registered_call& r = list(host)[index];
    if (!r.present[argument])
        return false;
    if (outLength)
        *outLength = uint32_t(r.arg[argument].size());
    memcpy(outValue, r.arg[argument].data(), r.arg[argument].size());
    return true;
}

bool reconciler_test_support_get_registered_call_argument_storage(bool host, uint32_t index, uint32_t* outSize,
                                                                  void* outData) {
    std::lock_guard<std::mutex> g(state().mutex);
    if (index >= list(host).size())
        return false;
    const _registered_call& r = list(host)[index];
    if (r.call != CALL_WRITE_TO_SHIM_ADDRESS_SPACE)
        return false;
    if (outSize)
        *outSize = uint32_t(r.storage.size());
    if (outData && r.hasStorage)
        memcpy(outData, r.storage.data(), r.storage.size());
    return true;
}

void reconciler_test_support_init() {
    reconciler_object_manager_init(true);
    reconciler_object_manager_add_context(0, nullptr, nullptr, nullptr, 0xABCDEFAB, 0, 2, 0, 2, 0);
    reconciler_object_manager_bind_context_to_thread(0, 0xABCDEFAB, 1, nullptr, nullptr, 1);
}

void reconciler_test_support_imports_init(const hostwire_egl_imports* egl, const hostwire_gles_imports* gles) {
    hostwire_set_imports_init(egl, gles);
}

void reconciler_test_support_reset() {
    State& s = state();
    for (auto& c : s.hostCounters)
        c.store(0);
    for (auto& c : s.targetCounters)
        c.store(0);
    std::lock_guard<std::mutex> g(s.mutex);
    s.hostCalls.clear();
    s.targetCalls.clear();
    s.target.clear();
    s.internal.clear();
    s.internalFail.clear();
    s.dataModel.clear();
    s.dataModelCalls.clear();
    s.fakeDataModel = s.fakeInternal = s.fakeTarget = s.hostRegistration = s.targetRegistration = false;
}

bool reconciler_test_support_run_on_worker(int pid, uint64_t tid, void (*decoder)(int, uint64_t, const uint8_t*, uint32_t),
                                           const uint8_t* message, uint32_t length) {
    _reconciler_context_worker* worker = nullptr;
    if (!reconciler_object_manager_get_worker_for_target_tid_pid(pid, tid, 0, &worker))
        return false;
    ChannelInterfaceWrapper* channel = nullptr;
    reconciler_object_manager_get_channel_interface(pid, &channel);
    reconciler_context_worker_enqueue_for(worker, decoder, pid, tid, message, length, channel);
    if (channel)
        channel->release();
    return true;
}
