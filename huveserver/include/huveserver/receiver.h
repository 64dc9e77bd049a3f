// The remote-debug server's front door: the listener and its channels on one receiver thread,
// and the connection server that binds channels to request servers by name.
#pragma once

#include "huveserver/call_sender.h"
#include "huveserver/transport.h"
#include "vqm/own_listeners.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace oniv {
namespace impl {
class OnivTcpSocket;
class OnivTcpSocketSet;
enum class SocketFailure;
} // namespace impl
} // namespace oniv

namespace vrtapi {

class TCPIPConnection;

// The transport log's words for a failed system call on one of the server's sockets (the hook
// the listener and its channels carry).
void reportSocketFailure(oniv::impl::SocketFailure what, int error);

// The first word of the greeting; a client refused for the connection limit gets it plus 1.
constexpr uint32_t kAcceptCode = 0x48555645;
constexpr size_t kMaxChannels = 1023;

// The IPv4 address a listen address stands for, in dotted form: "localhost" is the loopback
// address itself, other names go through the system's resolver (its first IPv4 address).
// False when nothing resolves, or when it resolves to 255.255.255.255.
bool resolveListenAddress(const std::string& host, std::string& literal);

class IPCReceiver;

class ChannelInfo : public IChannel, public std::enable_shared_from_this<ChannelInfo> {
public:
    ChannelInfo(IPCReceiver& receiver, std::unique_ptr<TCPIPConnection> socket, uint32_t id);
    ~ChannelInfo() override;

    uint32_t id() const override { return id_; }
    uint32_t getVersion() const override { return version_.load(); }
    void setVersion(uint32_t v) override {
        version_.store(v);
        announced_.store(true);
    }
    bool versionAnnounced() const override { return announced_.load(); }
    IRequestServer* getRequestServer() const override { return server_.load(); }
    void setRequestServer(IRequestServer* s) { server_.store(s); }
    bool send(const std::vector<uint8_t>& payload) override;
    // Ends the connection once; the channel leaves the receiver's set at its next pass, where
    // the receiver thread closes its descriptor (closed under its wait, it could be reused).
    bool disconnect() override;
    bool disconnected() const { return disconnected_.load(); }
    std::shared_ptr<IChannel> share() override { return shared_from_this(); }

private:
    friend class IPCReceiver;
    IPCReceiver& receiver_;
    std::unique_ptr<TCPIPConnection> socket_;
    const uint32_t id_;
    std::atomic<uint32_t> version_{0};
    std::atomic<bool> announced_{false};
    std::atomic<IRequestServer*> server_{nullptr};
    std::atomic<bool> disconnected_{false};
    FrameAssembler frames_;
    // The receiver thread's: the connection ended (the peer closed, or the read failed with
    // the error), told once the messages that came before the end are handed on.
    bool ended_ = false;
    bool endFailed_ = false;
    int endError_ = 0;
};

class IReceiveMessageCB {
public:
    virtual ~IReceiveMessageCB() = default;
    // The message is valid during the call.
    virtual void messageReceived(ChannelInfo& channel, const uint8_t* data, size_t size) = 0;
};

class IUpdateConnectionCB {
public:
    virtual ~IUpdateConnectionCB() = default;
    virtual void channelOpened(ChannelInfo& channel) = 0;
    virtual void channelClosed(ChannelInfo& channel) = 0;
};

class IPCReceiver {
public:
    IPCReceiver();
    ~IPCReceiver();

    // Takes the listener and makes the socket set the receiver thread waits on. False with a
    // comm log error line when the set's wake pipe cannot be made; the listener is then freed.
    bool initialize(std::unique_ptr<TCPIPConnection> listener);
    // createListener, then initialize with its listener.
    bool initialize(const std::string& address, int32_t first, int32_t last);
    // The other form: no listener, the one channel (made for this receiver) in the set. Once it
    // has closed, the receiver thread waits on m_semConnect until stop.
    bool initialize(std::shared_ptr<ChannelInfo> channel);
    void setMessageCallback(IReceiveMessageCB* cb) { messages_ = cb; }
    void setUpdateCallback(IUpdateConnectionCB* cb) { updates_ = cb; }
    bool start();
    bool stop();
    // New clients are accepted only while on; they wait in the listener's queue meanwhile. The
    // change is seen at the next pass: it wakes nobody.
    void setAccepting(bool on);
    int32_t getListenPort() const { return port_; }
    bool isReceiverThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // One framed message on the channel, or on every attached channel when none is given.
    bool send(const std::vector<uint8_t>& payload, ChannelInfo* channel);
    size_t channelCount() const;
    // Disconnects a channel of the set from any thread and wakes the receiver thread (told at
    // level 2 as an "Update" event); false when the channel is not in the set.
    bool disconnectChannel(ChannelInfo* channel);

private:
    bool init();
    void loop();
    void passes();
    bool listenerReadable() const;
    void acceptClient();
    void greet(std::shared_ptr<ChannelInfo> c);

    IReceiveMessageCB* messages_ = nullptr;
    IUpdateConnectionCB* updates_ = nullptr;
    std::unique_ptr<TCPIPConnection> listener_;
    std::unique_ptr<oniv::impl::OnivTcpSocketSet> set_;
    mutable ChannelLock lock_;
    // Wakes the receiver thread when it has nothing to wait on; one unit from initialize and
    // one from stop.
    NamedSemaphore m_semConnect;
    const bool lockReady_; // made at construction, told by initialize
    const bool semReady_;  // likewise
    std::vector<std::shared_ptr<ChannelInfo>> channels_;
    std::vector<std::shared_ptr<ChannelInfo>> snapshot_; // the receiver thread's, for one pass
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> updated_{false}; // a disconnectChannel woke the receiver thread
    std::atomic<bool> accepting_{false};
    int32_t port_ = 0;
    std::unique_ptr<vqm::OwnListenerEntry> ownEntry_; // the guest network must not reach this listener
};

// The first message of a channel not yet bound: a port-map request (word 0), a bind to the
// channel named after word 7 (the name must end with its NUL inside the message), or nothing.
struct FirstMessage {
    enum Kind { Ignored, PortMap, Bind } kind = Ignored;
    std::string name;
};
FirstMessage parseFirstMessage(const uint8_t* data, size_t size);

// The process-wide connection server.
class ConnServer : public IUpdateConnectionCB, public IReceiveMessageCB {
public:
    static ConnServer& getInstance();
    static void deleteInstance();
    ~ConnServer() override;

    bool initialize(const std::string& listenAddress, int32_t startPort, int32_t endPort,
                    IConnectionCB* connectionCB);
    void registerServer(const std::string& channelName, IRequestServer* server);
    // Word 0 of an unbound channel's first message: the reply to send, or nothing.
    using PortMapHandler = std::function<std::vector<uint8_t>(const uint8_t* data, size_t size)>;
    void setPortMapHandler(PortMapHandler h) { portMap_ = std::move(h); }
    bool start();
    bool stop();
    int32_t getPort() const;
    // The host name or address the listener was asked for, as given.
    const std::string& listenAddress() const { return m_listenAddress; }
    void enableConnections();
    void disableConnections();
    bool running() const { return m_ipcReceiver != nullptr; }
    IPCReceiver* receiver() { return m_ipcReceiver.get(); }

    // What the receiver tells, each handed to the connection server's own handler.
    void channelOpened(ChannelInfo& channel) override { connectionAdded(channel); }
    void channelClosed(ChannelInfo& channel) override { connectionRemoved(channel); }
    void messageReceived(ChannelInfo& channel, const uint8_t* data, size_t size) override {
        receiveMessage(channel, data, size);
    }
    void connectionAdded(ChannelInfo& channel);
    void connectionRemoved(ChannelInfo& channel);
    void receiveMessage(ChannelInfo& channel, const uint8_t* data, size_t size);

private:
    ConnServer() = default;

    std::map<std::string, IRequestServer*> m_servers;
    std::unique_ptr<IPCReceiver> m_ipcReceiver;
    std::string m_listenAddress;
    int32_t m_startPort = 0;
    int32_t m_endPort = 0;
    IConnectionCB* m_connectionCB = nullptr;
    PortMapHandler portMap_;
};

} // namespace vrtapi
