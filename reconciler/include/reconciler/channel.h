// The plugin interface and its channels: a channel assembles the target's messages, hands each
// whole one to the dispatcher, buffers the answers, and lends the target-memory interface to
// workers while the simulation thread waits in a read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "hostwire/side_channel.h"
#include "reconciler/os.h"

class ChannelInterfaceWrapper;

class PluginInterfaceWrapperChannelCallbackInterface {
public:
    virtual void onChannelClosed(ChannelInterfaceWrapper* channel) = 0;
    // The channel's first message named its process.
    virtual void onChannelBound(ChannelInterfaceWrapper* channel, int pid) = 0;

protected:
    ~PluginInterfaceWrapperChannelCallbackInterface() = default;
};

class PluginInterfaceWrapperSandbox {
public:
    virtual scPluginInterface* getPluginInterface() = 0;
    // The channel serving `pid`, retained for the caller (release it), or null.
    virtual ChannelInterfaceWrapper* getHostwireInterface(int pid) = 0;
    virtual void lock() = 0;
    virtual void setSocket(int socket) = 0;
    virtual void unlock() = 0;

protected:
    ~PluginInterfaceWrapperSandbox() = default;
};

class PluginInterfaceWrapper : public scPluginInterface,
                               public PluginInterfaceWrapperChannelCallbackInterface,
                               public PluginInterfaceWrapperSandbox {
public:
    PluginInterfaceWrapper();
    ~PluginInterfaceWrapper() override;
    scChannelInterface* open() override;
    void onChannelClosed(ChannelInterfaceWrapper* channel) override;
    void onChannelBound(ChannelInterfaceWrapper* channel, int pid) override;
    scPluginInterface* getPluginInterface() override { return this; }
    ChannelInterfaceWrapper* getHostwireInterface(int pid) override;
    void lock() override;
    void setSocket(int socket) override { _socket = socket; }
    void unlock() override;
    size_t openChannels();

private:
    std::vector<ChannelInterfaceWrapper*> _channel_interfaces;
    std::map<int, ChannelInterfaceWrapper*> _channel_by_pid;
    void* _channels_cs;
    int _socket = -1;
    void* _plugin_cs;
};

// Bytes waiting for the target. Whole messages are appended under the buffer's lock; the read
// side takes bytes only once they are in target memory.
class ChannelInterfaceBuffer {
public:
    static constexpr uint32_t kCapacity = 1048576;
    ChannelInterfaceBuffer();
    ~ChannelInterfaceBuffer();
    // False (nothing stored) when the message does not fit.
    bool write(const uint8_t* source, uint32_t length);
    // Copies up to `length` bytes from the front without taking them.
    uint32_t peek(uint8_t* out, uint32_t length);
    void consume(uint32_t length);
    uint32_t length();

private:
    uint8_t* _data;
    uint32_t inPos = 0;
    uint32_t outPos = 0;
    void* _cs;
};

class ChannelInterfaceWrapper : public scChannelInterface {
public:
    static constexpr uint32_t kInboundCapacity = 4194304;
    ChannelInterfaceWrapper(PluginInterfaceWrapperChannelCallbackInterface* owner, int socket);

    int read(uint64_t address, uint32_t length, scModelInterface* model) override;
    int write(uint64_t address, uint32_t length, scModelInterface* model) override;
    void close() override;
    int writeHostwire(uint64_t source, uint32_t length, scModelInterface* model) override;

    int bindTargetProcess(const uint8_t* message, uint32_t length);
    int getBoundTargetProcess() const { return _target_pid.load(std::memory_order_acquire); }
    scModelInterface* getModelInterface();
    void waitForReadyToSend();
    void allowMainThreadToSendMessage();
    // The channel lock as workers take it (ranked).
    void lock();
    void unlock();
    // Messages of this channel queued or being decoded.
    void messageQueued() { _in_flight.fetch_add(1, std::memory_order_acq_rel); }
    void messageDone();
    int inFlight() const { return _in_flight.load(std::memory_order_acquire); }

    void retain() { _references.fetch_add(1, std::memory_order_relaxed); }
    void release();
    // The plugin that made the channel is gone (the library was torn down): the holder may still
    // close it, and its further messages are refused.
    void orphan() { _owner_callback.store(nullptr, std::memory_order_release); }
    static uint32_t min(uint32_t a, uint32_t b) { return a < b ? a : b; }

private:
    ~ChannelInterfaceWrapper() override;
    void resynchronise() { _inbound_length = 0; }

    std::atomic<PluginInterfaceWrapperChannelCallbackInterface*> _owner_callback;
    [[maybe_unused]] int _socket; // kept, not used
    std::atomic<int> _target_pid{0};
    void* _ready_to_send;
    std::atomic<scModelInterface*> _model_interface{nullptr};
    void* _channel_cs;
    ChannelInterfaceBuffer _outbound;
    uint8_t* _inbound;
    std::vector<uint8_t> _scratch;
    uint32_t _inbound_length = 0;
    std::atomic<int> _in_flight{0};
    std::atomic<bool> _closed{false};
    // The holder's (hostwire's, until its close) and the plugin's list's.
    std::atomic<int> _references{2};
};

RECON_EXPORT scModelInterface* hostwire_model_interface_lock_and_get(int pid);
RECON_EXPORT void hostwire_model_interface_unlock(int pid);
RECON_EXPORT void StackDump();
