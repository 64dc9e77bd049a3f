#include "reconciler/channel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "reconciler/check.h"
#include "reconciler/entry.h"
#include "reconciler/inbound.h"
#include "reconciler/object_manager.h"

using namespace recon;

namespace {
// What the internal-state checks of the plugin interface and of a channel name.
constexpr const char* kPluginFile = "HostwireReconciler/src/hostwire_plugin_interface_wrapper";
constexpr const char* kChannelFile = "HostwireReconciler/src/hostwire_channel_interface_wrapper";
std::atomic<void (*)(ChannelInterfaceWrapper*)> g_emptyReadHook{nullptr};
} // namespace

// Tests run this where a read has found nothing queued, before it asks what is in flight.
extern "C" RECON_EXPORT void TEST_ONLY_reconciler_channel_on_empty_read(void (*hook)(ChannelInterfaceWrapper*)) {
    g_emptyReadHook.store(hook, std::memory_order_release);
}

PluginInterfaceWrapper::PluginInterfaceWrapper()
    : _channels_cs(critical_section_create_ranked(kRankLeaf)), _plugin_cs(critical_section_create()) {
    log(kTrace, "PluginInterfaceWrapper::PluginInterfaceWrapper()");
}

PluginInterfaceWrapper::~PluginInterfaceWrapper() {
    log(kTrace, "PluginInterfaceWrapper::~PluginInterfaceWrapper()");
    // Channels their holders still hold stay valid until closed; the list's own references go.
    for (ChannelInterfaceWrapper* c : _channel_interfaces) {
        c->orphan();
        c->release();
    }
    critical_section_release(_channels_cs);
    critical_section_release(_plugin_cs);
}

size_t PluginInterfaceWrapper::openChannels() {
    critical_section_enter(_channels_cs);
    size_t n = _channel_interfaces.size();
    critical_section_leave(_channels_cs);
    return n;
}

scChannelInterface* PluginInterfaceWrapper::open() {
    log(kTrace, "PluginInterfaceWrapper::open()");
    auto* channel = new (std::nothrow) ChannelInterfaceWrapper(this, _socket);
    RECON_CHECK(channel != nullptr, kPluginFile);
    critical_section_enter(_channels_cs);
    _channel_interfaces.push_back(channel);
    critical_section_leave(_channels_cs);
    _socket = -1;
    return channel;
}

void PluginInterfaceWrapper::onChannelClosed(ChannelInterfaceWrapper* channel) {
    log(kTrace, "PluginInterfaceWrapper::onChannelClosed(channel=[%p])\n", static_cast<void*>(channel));
    critical_section_enter(_channels_cs);
    RECON_CHECK(!_channel_interfaces.empty(), kPluginFile);
    bool found = false;
    auto it = std::find(_channel_interfaces.begin(), _channel_interfaces.end(), channel);
    if (it != _channel_interfaces.end()) {
        _channel_interfaces.erase(it);
        found = true;
    }
    for (auto m = _channel_by_pid.begin(); m != _channel_by_pid.end(); ++m) {
        if (m->second == channel) {
            _channel_by_pid.erase(m);
            break;
        }
    }
    // The process it served has ended unless another open channel serves its pid.
    const int pid = channel->getBoundTargetProcess();
    bool served = false;
    for (ChannelInterfaceWrapper* c : _channel_interfaces)
        served = served || c->getBoundTargetProcess() == pid;
    critical_section_leave(_channels_cs);
    if (found && pid != 0 && !served)
        reconciler_object_manager_process_ended(pid);
    if (found)
        channel->release();
}

// A process that opens a channel while an older one still names its pid is a new process of that
// pid (the target was reset, or the old one ended without closing): the new channel serves it.
void PluginInterfaceWrapper::onChannelBound(ChannelInterfaceWrapper* channel, int pid) {
    critical_section_enter(_channels_cs);
    ChannelInterfaceWrapper*& serving = _channel_by_pid[pid];
    ChannelInterfaceWrapper* before = serving;
    if (!before) {
        for (ChannelInterfaceWrapper* c : _channel_interfaces) {
            if (c != channel && c->getBoundTargetProcess() == pid) {
                before = c;
                break;
            }
        }
    }
    serving = channel;
    critical_section_leave(_channels_cs);
    if (before && before != channel)
        log(kWarn, "Target process [%d] is now serviced by channel interface [%p] in place of [%p].\n", pid,
            static_cast<void*>(channel), static_cast<void*>(before));
}

ChannelInterfaceWrapper* PluginInterfaceWrapper::getHostwireInterface(int pid) {
    ChannelInterfaceWrapper* result = nullptr;
    critical_section_enter(_channels_cs);
    auto cached = _channel_by_pid.find(pid);
    if (cached != _channel_by_pid.end()) {
        result = cached->second;
    } else if (pid != 0) {
        for (ChannelInterfaceWrapper* c : _channel_interfaces) {
            if (c->getBoundTargetProcess() == pid) {
                result = c;
                _channel_by_pid[pid] = c;
                log(kDebug, "Add mapping: queries for target process [%d] will be serviced by channel interface [%p].\n",
                    pid, static_cast<void*>(c));
                break;
            }
        }
    } else {
        log(kError, "PluginInterfaceWrapper::getHostwireInterface() for target pid 0.");
    }
    if (result)
        result->retain();
    critical_section_leave(_channels_cs);
    log(kTrace, "PluginInterfaceWrapper::getHostwireInterface() = %p\n", static_cast<void*>(result));
    return result;
}

void PluginInterfaceWrapper::lock() { critical_section_enter(_plugin_cs); }
void PluginInterfaceWrapper::unlock() { critical_section_leave(_plugin_cs); }

ChannelInterfaceBuffer::ChannelInterfaceBuffer()
    : _data(new uint8_t[kCapacity]), _cs(critical_section_create_ranked(kRankLeaf)) {}

ChannelInterfaceBuffer::~ChannelInterfaceBuffer() {
    delete[] _data;
    critical_section_release(_cs);
}

bool ChannelInterfaceBuffer::write(const uint8_t* source, uint32_t length) {
    critical_section_enter(_cs);
    // Unread bytes move to the front so that a message fits behind them.
    if (outPos > 0) {
        memmove(_data, _data + outPos, inPos - outPos);
        inPos -= outPos;
        outPos = 0;
    }
    bool fits = uint64_t(inPos) + length <= kCapacity - 1;
    if (fits) {
        memcpy(_data + inPos, source, length);
        inPos += length;
    }
    critical_section_leave(_cs);
    if (!fits)
        log(kFatal, "Hostwire buffer full");
    return fits;
}

uint32_t ChannelInterfaceBuffer::peek(uint8_t* out, uint32_t length) {
    critical_section_enter(_cs);
    uint32_t n = std::min(length, inPos - outPos);
    memcpy(out, _data + outPos, n);
    critical_section_leave(_cs);
    return n;
}

void ChannelInterfaceBuffer::consume(uint32_t length) {
    critical_section_enter(_cs);
    outPos += std::min(length, inPos - outPos);
    if (outPos == inPos)
        inPos = outPos = 0;
    critical_section_leave(_cs);
}

uint32_t ChannelInterfaceBuffer::length() {
    critical_section_enter(_cs);
    uint32_t n = inPos - outPos;
    critical_section_leave(_cs);
    return n;
}

ChannelInterfaceWrapper::ChannelInterfaceWrapper(PluginInterfaceWrapperChannelCallbackInterface* owner, int socket)
    : _owner_callback(owner), _socket(socket), _ready_to_send(semaphore_create(0)),
      _channel_cs(critical_section_create_ranked(kRankChannel)), _inbound(new uint8_t[kInboundCapacity]) {
    RECON_CHECK(owner != nullptr, kChannelFile);
    log(kTrace, "ChannelInterfaceWrapper::ChannelInterfaceWrapper(this=%p)\n", static_cast<void*>(this));
    // The creating thread holds the lock except while it waits in a read.
    critical_section_enter_parked(_channel_cs);
}

ChannelInterfaceWrapper::~ChannelInterfaceWrapper() {
    log(kTrace, "ChannelInterfaceWrapper::~ChannelInterfaceWrapper(this=%p)\n", static_cast<void*>(this));
    semaphore_release(_ready_to_send);
    critical_section_release(_channel_cs);
    delete[] _inbound;
}

void ChannelInterfaceWrapper::release() {
    if (_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void ChannelInterfaceWrapper::messageDone() {
    _in_flight.fetch_sub(1, std::memory_order_acq_rel);
    // A read waiting for this message looks again.
    allowMainThreadToSendMessage();
}

int ChannelInterfaceWrapper::bindTargetProcess(const uint8_t* message, uint32_t length) {
    log(kTraceDetail, "ChannelInterfaceWrapper::bindTargetProcess(this=%p)\n", static_cast<void*>(this));
    if (length < 20) {
        log(kFatal, "Cannot extract target pid due to message size is too small ([%d] bytes)\n", int(length));
    } else if (message && _target_pid.load() == 0) {
        int pid;
        memcpy(&pid, message + 8, 4);
        _target_pid.store(pid, std::memory_order_release);
        log(kTrace, "Target pid [%d] will be serviced by ChannelInterfaceWrapper [%p]\n", pid, static_cast<void*>(this));
        PluginInterfaceWrapperChannelCallbackInterface* owner = _owner_callback.load(std::memory_order_acquire);
        if (pid != 0 && owner)
            owner->onChannelBound(this, pid);
    }
    int bound = _target_pid.load();
    if (bound == 0) {
        log(kFatal,
            "Channel interface [%p] is not bound to any of target threads. Communication for this hostwire interface is "
            "impossible!\n",
            static_cast<void*>(this));
    }
    return bound;
}

scModelInterface* ChannelInterfaceWrapper::getModelInterface() {
    scModelInterface* m = _model_interface.load(std::memory_order_acquire);
    if (!m) {
        log(kFatal,
            "ChannelInterfaceWrapper::getModelInterface(this=%p for pid=%u): Attempt to use NULL model interface crash "
            "ahead\n",
            static_cast<void*>(this), unsigned(getBoundTargetProcess()));
    }
    return m;
}

void ChannelInterfaceWrapper::close() {
    log(kTrace, "ChannelInterfaceWrapper::close(this=%p pid=%d)\n", static_cast<void*>(this), getBoundTargetProcess());
    if (_closed.exchange(true))
        return;
    if (PluginInterfaceWrapperChannelCallbackInterface* owner = _owner_callback.load(std::memory_order_acquire))
        owner->onChannelClosed(this);
    release(); // the holder's
}

int ChannelInterfaceWrapper::writeHostwire(uint64_t source, uint32_t length, scModelInterface*) {
    log(kTraceDetail, "ChannelInterfaceWrapper::writeHostwire(this=%p pid=%d)\n", static_cast<void*>(this),
        getBoundTargetProcess());
    const auto* bytes = reinterpret_cast<const uint8_t*>(uintptr_t(source));
    return _outbound.write(bytes, length) ? int(length) : 0;
}

void ChannelInterfaceWrapper::waitForReadyToSend() { semaphore_lower(_ready_to_send); }
void ChannelInterfaceWrapper::allowMainThreadToSendMessage() { semaphore_raise(_ready_to_send); }
void ChannelInterfaceWrapper::lock() { critical_section_enter(_channel_cs); }
void ChannelInterfaceWrapper::unlock() { critical_section_leave(_channel_cs); }

int ChannelInterfaceWrapper::write(uint64_t address, uint32_t length, scModelInterface* model) {
    log(kTraceDetail, "ChannelInterfaceWrapper::write(this=%p pid=%d)\n", static_cast<void*>(this),
        getBoundTargetProcess());
    if (!_owner_callback.load(std::memory_order_acquire) || _closed.load()) {
        log(kError, "ChannelInterfaceWrapper::write(this=%p): the channel is no longer served; message refused.\n",
            static_cast<void*>(this));
        resynchronise();
        return -1;
    }
    if (length > kInboundCapacity - _inbound_length) {
        log(kFatal, "VWQS read buffer is to small @ %d.\n", int(kInboundCapacity));
        resynchronise();
        return -1;
    }
    if (!model || model->readVAddr(address, _inbound + _inbound_length, length) != 0) {
        log(kError, "ChannelInterfaceWrapper::write(): target memory at 0x%llx could not be read; message dropped.\n",
            static_cast<unsigned long long>(address));
        resynchronise();
        return -1;
    }
    uint32_t total = _inbound_length + length;
    _inbound_length = total;
    if (total <= 3) {
        log(kError, "No data received");
        return int(length);
    }
    uint32_t size;
    memcpy(&size, _inbound, 4);
    if (size > total) {
        log(kFatal, "partial data read from VWQS for command.");
        return int(length);
    }
    if (size < total) {
        // The bytes did arrive; only the stream is out of step, so the next message starts afresh.
        log(kFatal, "too much data read from VWQS for command.");
        resynchronise();
        return int(length);
    }
    // The first whole message binds the channel; later ones neither change nor check it.
    bindTargetProcess(_inbound, total);
    reconciler_inbound_traffic_dispatch(this, _inbound, total);
    _inbound_length = 0;
    return int(length);
}

int ChannelInterfaceWrapper::read(uint64_t address, uint32_t length, scModelInterface* model) {
    log(kTraceDetail, "ChannelInterfaceWrapper::read(this=%p pid=%d)\n", static_cast<void*>(this),
        getBoundTargetProcess());
    scModelInterface* active = _model_interface.load();
    if (active) {
        log(kFatal, "Setting model interface %p while another still active %p in channel interface %p for pid=%u\n",
            static_cast<void*>(model), static_cast<void*>(active), static_cast<void*>(this),
            unsigned(getBoundTargetProcess()));
    }
    _model_interface.store(model, std::memory_order_release);
    critical_section_leave_parked(_channel_cs);
    // Wait until there are bytes; a read with nothing queued or running would wait for ever.
    bool idle = false;
    while (_outbound.length() == 0) {
        if (void (*hook)(ChannelInterfaceWrapper*) = g_emptyReadHook.load(std::memory_order_acquire))
            hook(this);
        if (inFlight() == 0) {
            // A message's answer is queued before its count goes: the last one may have ended
            // since the look above.
            idle = _outbound.length() == 0;
            break;
        }
        waitForReadyToSend();
    }
    uint32_t n = idle ? 0 : min(length, _outbound.length());
    critical_section_enter_parked(_channel_cs);
    _model_interface.store(nullptr, std::memory_order_release);
    if (idle) {
        log(kWarn, "ChannelInterfaceWrapper::read(this=%p pid=%d): nothing to send and no message in flight.\n",
            static_cast<void*>(this), getBoundTargetProcess());
        return 0;
    }
    if (_scratch.size() < n)
        _scratch.resize(n);
    n = _outbound.peek(_scratch.data(), n);
    int written = model ? model->writeVAddr(address, _scratch.data(), n) : -1;
    if (written != int(n)) {
        log(kFatal, "Can't write data to VWQS ( writeLength = %d, written = %d .\n", int(n), written);
        StackDump();
        return -1;
    }
    _outbound.consume(n);
    return int(n);
}

namespace {
// The channel each thread has borrowed, by pid, so that the unlock finds the same one.
thread_local std::map<int, ChannelInterfaceWrapper*> t_borrowed;
} // namespace

scModelInterface* hostwire_model_interface_lock_and_get(int pid) {
    PluginInterfaceWrapperSandbox* sandbox = hostwire_get_plugin_interface_sandbox_ptr();
    if (!sandbox) {
        log(kFatal, "Plugin interface does not exist. Crash ahead.");
        return nullptr;
    }
    ChannelInterfaceWrapper* channel = sandbox->getHostwireInterface(pid);
    if (!channel) {
        log(kFatal, "No hostwire interface found for process %u. Crash ahead.\n", unsigned(pid));
        return nullptr;
    }
    channel->lock();
    scModelInterface* model = channel->getModelInterface();
    if (!model) {
        channel->unlock();
        channel->release();
        return nullptr;
    }
    t_borrowed[pid] = channel;
    return model;
}

void hostwire_model_interface_unlock(int pid) {
    if (!hostwire_get_plugin_interface_sandbox_ptr()) {
        log(kFatal, "Plugin interface does not exist.");
    }
    auto it = t_borrowed.find(pid);
    if (it == t_borrowed.end()) {
        log(kFatal, "No hostwire interface found for process %u.\n", unsigned(pid));
        return;
    }
    ChannelInterfaceWrapper* channel = it->second;
    t_borrowed.erase(it);
    channel->unlock();
    channel->release();
}

void StackDump() { log(kTrace, "StackDump()"); }
