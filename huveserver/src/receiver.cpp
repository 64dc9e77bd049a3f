#include "huveserver/receiver.h"

#include "huveserver/client.h"

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/tcp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace vrtapi {

using oniv::impl::OnivTcpSocket;
using oniv::impl::OnivTcpSocketSet;

namespace {
const oniv::OnivLogger& socketLogger() {
    static const oniv::OnivLogger l("HUVEComm");
    return l;
}
// Ids of accepted connections, from 1, never reused (refused clients use theirs up too).
std::atomic<uint32_t> gChannelIds{0};

std::vector<uint8_t> twoWords(uint32_t a, uint32_t b) {
    std::vector<uint8_t> v;
    for (uint32_t w : {a, b})
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return v;
}

bool resolveIPv4(const std::string& host, in_addr& ip) {
    if (host == "localhost") {
        ip.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    ip = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return ip.s_addr != htonl(INADDR_NONE);
}

bool urgentPending(int fd) {
    pollfd p{fd, POLLPRI, 0};
    return fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLPRI) != 0;
}

bool sendFramed(OnivTcpSocket& s, const std::vector<uint8_t>& payload, const std::atomic<bool>* stop = nullptr) {
    const std::vector<uint8_t> f = frame(payload);
    // A client that is slow to read gets every message whole: giving up inside a frame would
    // leave the channel in use with its stream out of step.
    return s.sendWhole(std::string(reinterpret_cast<const char*>(f.data()), f.size()), stop);
}
} // namespace

void reportSocketFailure(oniv::impl::SocketFailure what, int error) {
    using oniv::impl::SocketFailure;
    switch (what) {
    case SocketFailure::Bind: commlog::error("Binding socket failed"); break;
    case SocketFailure::Listen: commlog::error("listen on socket failed"); break;
    case SocketFailure::Accept: commlog::error("accept on socket failed"); break;
    case SocketFailure::NoDelay: commlog::error("Could not setsockopt(NO_DELAY)"); break;
    case SocketFailure::SendWouldBlock: commlog::error("send OperationWouldBlock error"); break;
    case SocketFailure::Send:
        if (commlog::level() >= 1) commlog::error("error during send, %d", error);
        break;
    }
}

bool resolveListenAddress(const std::string& host, std::string& literal) {
    in_addr ip{};
    if (!resolveIPv4(host, ip)) return false;
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &ip, text, sizeof text);
    literal = text;
    return true;
}

// ---- channel

ChannelInfo::ChannelInfo(IPCReceiver& receiver, std::unique_ptr<TCPIPConnection> socket, uint32_t id)
    : receiver_(receiver), socket_(std::move(socket)), id_(id) {}

ChannelInfo::~ChannelInfo() = default;

bool ChannelInfo::send(const std::vector<uint8_t>& payload) {
    if (disconnected_.load()) return false;
    return receiver_.send(payload, this);
}

bool ChannelInfo::disconnect() {
    if (disconnected_.exchange(true)) return false;
    if (commlog::level() >= 2) commlog::trace("Disconnecting channel id = %d", int(id_));
    socket_->serverSocket()->shutdown();
    return true;
}

// ---- receiver

IPCReceiver::IPCReceiver()
    : lockReady_(lock_.create(makeUniqueName("WJQ_RWLockChannels"), true)),
      semReady_(m_semConnect.create(makeUniqueName("WJQ_SemaphoreConnect"), true, 0, 1)) {}

IPCReceiver::~IPCReceiver() { stop(); }

std::unique_ptr<TCPIPConnection> TCPIPConnection::createListener(const std::string& address, int32_t first,
                                                                 int32_t last) {
    auto listener = std::make_unique<OnivTcpSocket>(socketLogger(), 0);
    listener->setFailureHook(reportSocketFailure);
    if (listener->create() != oniv::E_ok) {
        commlog::error("Allocating socket failed!");
        return nullptr;
    }
    in_addr ip{};
    if (!resolveIPv4(address, ip)) {
        if (commlog::level() >= 1) commlog::error("Could not resolve address of host: %s", address.c_str());
        return nullptr;
    }
    if (first < 1 || last > 65535 || first > last) {
        commlog::error("Failed to connect to any port in range");
        return nullptr;
    }
    // No address reuse: a port whose last connections linger in TIME_WAIT counts as in use.
    oniv::impl::ListenOptions listen;
    listen.reuseAddress = false;
    listen.backlog = 128;
    if (listener->bindAndListenAt(static_cast<uint16_t>(first), static_cast<uint16_t>(last), ntohl(ip.s_addr),
                                  listen) != oniv::E_ok) {
        // Other failures of bind and listen were told by the socket's hook.
        const int error = listener->lastSystemError();
        if (error == 0 || error == EADDRINUSE || error == EADDRNOTAVAIL)
            commlog::error("Failed to connect to any port in range");
        return nullptr;
    }
    const int32_t port = listener->localPort();
    return std::unique_ptr<TCPIPConnection>(new TCPIPConnection(std::move(listener), port, "localhost", 0));
}

std::unique_ptr<TCPIPConnection> TCPIPConnection::accept() {
    if (!server_) return nullptr;
    std::unique_ptr<OnivTcpSocket> s = server_->accept(false);
    if (!s) return nullptr;
    s->setNoDelay(); // requests and answers are small: none waits for a full segment
    const uint32_t id = ++gChannelIds;
    return std::unique_ptr<TCPIPConnection>(new TCPIPConnection(std::move(s), port_, host_, id));
}

bool IPCReceiver::init() {
    if (!lockReady_) {
        commlog::error("m_rwlockChannels.create(makeUniqueName(\"WJQ_RWLockChannels\").c_str(), true) failed");
        commlog::error("init() failed");
        return false;
    }
    if (!semReady_) {
        commlog::error("m_semConnect.create(makeUniqueName(\"WJQ_SemaphoreConnect\").c_str(), true, 0, 1) failed");
        commlog::error("init() failed");
        return false;
    }
    try {
        set_ = std::make_unique<OnivTcpSocketSet>(socketLogger(), 0);
    } catch (const oniv::r0master::OnivErrorException&) {
        commlog::error("pipe(m_updatePipe) != -1 failed"); // the wake pipe's errno
        commlog::error("init() failed");
        return false;
    }
    if (!m_semConnect.release(1)) {
        commlog::error("m_semConnect.release() failed");
        commlog::error("init() failed");
        set_.reset();
        return false;
    }
    return true;
}

bool IPCReceiver::initialize(std::shared_ptr<ChannelInfo> channel) {
    if (!channel || &channel->receiver_ != this || set_) return false;
    channels_.push_back(channel);
    if (!init()) {
        channels_.clear();
        return false;
    }
    set_->addSocket(channel->socket_->serverSocket());
    return true;
}

bool IPCReceiver::initialize(std::unique_ptr<TCPIPConnection> listener) {
    if (!listener || set_) return false;
    if (!init()) return false;
    listener_ = std::move(listener);
    port_ = listener_->port();
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    if (::getsockname(listener_->serverSocket()->descriptor(), reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        ::inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
    ownEntry_ = std::make_unique<vqm::OwnListenerEntry>(text, static_cast<uint16_t>(port_));
    return true;
}

bool IPCReceiver::initialize(const std::string& address, int32_t first, int32_t last) {
    std::unique_ptr<TCPIPConnection> listener = TCPIPConnection::createListener(address, first, last);
    return listener && initialize(std::move(listener));
}

bool IPCReceiver::start() {
    if (!set_ || thread_.joinable()) return false;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void IPCReceiver::setAccepting(bool on) {
    ChannelLockHold g(lock_, false);
    accepting_.store(on);
}

size_t IPCReceiver::channelCount() const {
    ChannelLockHold g(lock_, false);
    return channels_.size();
}

bool IPCReceiver::send(const std::vector<uint8_t>& payload, ChannelInfo* channel) {
    ChannelLockHold g(lock_, false);
    if (commlog::level() >= 2)
        commlog::trace("Sending data size %d on channel %d", int(payload.size()), channel ? int(channel->id()) : 0);
    if (channel) return !channel->disconnected() && sendFramed(*channel->socket_->serverSocket(), payload, &stop_);
    for (const auto& c : channels_)
        if (c->getRequestServer() && !c->disconnected()) sendFramed(*c->socket_->serverSocket(), payload, &stop_);
    return true;
}

bool IPCReceiver::disconnectChannel(ChannelInfo* channel) {
    auto inSet = [&] {
        return std::any_of(channels_.begin(), channels_.end(), [&](const auto& c) { return c.get() == channel; });
    };
    auto wake = [&] {
        updated_.store(true);
        set_->stopWaitForEvent();
        channel->disconnect();
    };
    // The receiver thread shares the lock already while it hands on a message.
    if (isReceiverThread()) {
        ChannelLockHold g(lock_, false);
        if (!inSet()) return false;
        wake();
        return true;
    }
    ChannelLockHold g(lock_, true);
    if (!inSet()) return false;
    wake();
    return true;
}

bool IPCReceiver::stop() {
    if (thread_.joinable()) {
        stop_.store(true);
        m_semConnect.release(1);
        set_->stopWaitForEvent();
        thread_.join();
    }
    listener_.reset();
    ownEntry_.reset();
    std::vector<std::shared_ptr<ChannelInfo>> left;
    {
        ChannelLockHold g(lock_, true);
        left.swap(channels_);
    }
    for (const auto& c : left) {
        c->disconnect();
        if (set_) set_->removeSocket(c->socket_->serverSocket());
        c->socket_->serverSocket()->close();
    }
    return true;
}

void IPCReceiver::greet(std::shared_ptr<ChannelInfo> c) {
    size_t count;
    {
        ChannelLockHold g(lock_, false);
        count = channels_.size();
    }
    if (count >= kMaxChannels) {
        if (commlog::level() >= 2)
            commlog::trace("Refusing new client connection attempt due to connection limit, Channel ID = %d",
                           int(c->id()));
        send(twoWords(kAcceptCode + 1, c->id()), c.get());
        return; // never in the set: destroyed with its socket, without a word
    }
    if (!send(twoWords(kAcceptCode, c->id()), c.get())) return; // likewise

    ChannelLockHold g(lock_, true);
    channels_.push_back(c);
    set_->addSocket(c->socket_->serverSocket());
    if (commlog::level() >= 2) commlog::trace("New client connected, Channel ID = %d", int(c->id()));
    if (updates_) updates_->channelOpened(*c);
}

bool IPCReceiver::listenerReadable() const {
    if (!listener_ || !set_->mayBeReady(listener_->serverSocket())) return false;
    // A wait woken from another thread does not say which sockets are ready: ask the listener.
    pollfd p{listener_->serverSocket()->descriptor(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// One client a pass: the others keep the listener readable, so the next wait ends at once.
void IPCReceiver::acceptClient() {
    if (commlog::level() >= 2) commlog::trace("Received signal on listener socket");
    if (std::unique_ptr<TCPIPConnection> s = listener_->accept()) {
        const uint32_t id = s->channelId();
        greet(std::make_shared<ChannelInfo>(*this, std::move(s), id));
    }
}

void IPCReceiver::loop() {
    // Nothing that goes wrong on this thread may end the simulation: it is told, and the
    // thread ends.
    try {
        passes();
    } catch (...) {
        std::printf("tcp crash\n");
        std::fflush(stdout);
        // Nobody reads the channels any more: their peers learn it from the end of the connection.
        ChannelLockHold g(lock_, false);
        for (const auto& c : channels_) c->disconnect();
    }
}

void IPCReceiver::passes() {
    // The listener is watched whether or not accepting is on: a client queued meanwhile ends
    // every wait at once, and the flag is looked at after each wait.
    if (listener_) set_->addSocket(listener_->serverSocket());
    bool buffered = false; // a channel holds a whole message not yet handed on
    while (!stop_.load()) {
        // A receiver given one channel and no listener has nothing to wait on once it is gone.
        if (!listener_ && channelCount() == 0) {
            if (commlog::level() >= 2) commlog::trace("Before semaphore acquire, waiting for connection");
            m_semConnect.acquire(-1, 1);
            if (commlog::level() >= 2) commlog::trace("Acquired semaphore, new connection added");
            continue;
        }
        if (commlog::level() >= 2) commlog::trace("Before select on all sockets");
        // A whole message already taken from its socket counts as a ready socket.
        const int32_t waited = set_->waitForEvent(buffered ? 0 : -1); // an interrupted wait answers E_ok
        if (stop_.load()) {
            if (commlog::level() >= 2) commlog::trace("After select, shutdown detected exiting loop");
            break;
        }
        if (waited != oniv::E_ok && !(buffered && waited == oniv::E_timeout)) {
            // Waiting again at once would only fail again: the thread would spin.
            if (commlog::level() >= 2) commlog::trace("select failed!");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (commlog::level() >= 2) commlog::trace("After select, received signal on socket(s)");
        if (updated_.exchange(false) && commlog::level() >= 2) commlog::trace("Received event on update pipe: %s", "Update");
        if (accepting_.load() && listenerReadable()) acceptClient();

        // Only this thread changes the set, so a snapshot stays true while it is served. It is
        // kept, so that a pass allocates nothing.
        std::vector<std::shared_ptr<ChannelInfo>>& snapshot = snapshot_;
        {
            ChannelLockHold g(lock_, false);
            snapshot.assign(channels_.begin(), channels_.end());
        }
        buffered = false;
        std::vector<std::pair<std::shared_ptr<ChannelInfo>, bool>> gone; // bool: the peer closed
        for (const auto& c : snapshot) {
            if (c->disconnected()) {
                gone.emplace_back(c, false); // disconnected by the request side
                continue;
            }
            // Urgent data is the socket's exceptional condition: told, nothing more. Asked
            // before the read, which clears it once the data behind it is taken.
            if (commlog::level() >= 1 && urgentPending(c->socket_->serverSocket()->descriptor()))
                commlog::error("Exception Received on socket, channel id: %d", int(c->id()));
            // One message per channel and pass: the socket is read only once the messages
            // taken from it are handed on, so what a peer sends ahead waits in its socket.
            if (!c->frames_.hasWhole() && !c->frames_.failed() && !c->ended_) {
                const int32_t rc = c->socket_->serverSocket()->sendReceive();
                c->socket_->serverSocket()->withReceivedData([&](std::string& r) {
                    if (!r.empty()) c->frames_.feed(reinterpret_cast<const uint8_t*>(r.data()), r.size());
                    r.clear();
                    // Room for what the assembler has held: a later read that finds a whole
                    // message waiting must not grow the socket's buffer.
                    if (r.capacity() < c->frames_.capacity()) r.reserve(c->frames_.capacity());
                    return 0;
                });
                if (rc != oniv::E_ok || !c->socket_->serverSocket()->isConnected()) {
                    c->ended_ = true;
                    c->endFailed_ = rc != oniv::E_ok;
                    c->endError_ = c->socket_->serverSocket()->lastSystemError();
                }
            }
            const uint8_t* m = nullptr;
            size_t size = 0;
            if (!c->disconnected() && c->frames_.next(m, size)) {
                if (commlog::level() >= 2) commlog::trace("Received data on Channel ID = %d", int(c->id()));
                if (messages_) messages_->messageReceived(*c, m, size);
            }
            if (c->disconnected()) {
                gone.emplace_back(c, false); // by the request side, while its message was handled
                continue;
            }
            if (c->frames_.hasWhole()) {
                buffered = true;
                continue; // an end behind it is told once it is handed on
            }
            if (c->frames_.failed()) {
                commlog::error("Refusing a message of %u bytes on channel %d", c->frames_.refusedLength(),
                               int(c->id()));
                gone.emplace_back(c, true);
            } else if (c->ended_) {
                if (c->endFailed_) {
                    if (commlog::level() >= 1) commlog::error("recv on connection failed, %d", c->endError_);
                } else if (commlog::level() >= 2) {
                    commlog::trace("recv returned 0 size, client closed gracefully");
                }
                if (commlog::level() >= 2) commlog::trace("Client Disconnected, channel id = %d", int(c->id()));
                gone.emplace_back(c, true);
            }
        }
        snapshot.clear(); // keeps its room, not the channels
        if (gone.empty()) continue;
        {
            ChannelLockHold g(lock_, true);
            for (auto& [c, peer] : gone) {
                c->disconnect();
                set_->removeSocket(c->socket_->serverSocket());
                c->socket_->serverSocket()->close(); // whoever still holds the channel holds no descriptor
                channels_.erase(std::remove(channels_.begin(), channels_.end(), c), channels_.end());
            }
        }
        for (auto& [c, peer] : gone)
            if (peer && updates_) updates_->channelClosed(*c);
    }
}

// ---- connection server

FirstMessage parseFirstMessage(const uint8_t* data, size_t size) {
    FirstMessage m;
    if (size < 4 || size > size_t(INT32_MAX)) return m; // no first word
    MessageBuffer b = MessageBuffer::view(data, int32_t(size));
    const uint32_t word = b.readU32();
    if (word == 0) {
        m.kind = FirstMessage::PortMap;
    } else if (word == 7 && size > 4 && std::memchr(data + 4, 0, size - 4)) {
        // The name ends inside the message, so reading it stays inside too.
        m.kind = FirstMessage::Bind;
        b.readString(m.name);
    }
    return m;
}

namespace {
ConnServer*& instanceSlot() {
    static ConnServer* s = nullptr;
    return s;
}
} // namespace

ConnServer& ConnServer::getInstance() {
    ConnServer*& s = instanceSlot();
    if (!s) s = new ConnServer();
    return *s;
}

void ConnServer::deleteInstance() {
    ConnServer*& s = instanceSlot();
    delete s;
    s = nullptr;
}

ConnServer::~ConnServer() = default;

bool ConnServer::initialize(const std::string& listenAddress, int32_t startPort, int32_t endPort,
                            IConnectionCB* connectionCB) {
    m_listenAddress = listenAddress;
    m_startPort = startPort;
    m_endPort = endPort;
    m_connectionCB = connectionCB;
    commlog::setLevelFromEnvironment();
    if (commlog::level() >= 2) commlog::trace("ConnServer initialized successfully");
    return true;
}

void ConnServer::registerServer(const std::string& channelName, IRequestServer* server) {
    m_servers[channelName] = server;
}

bool ConnServer::start() {
    if (m_ipcReceiver) return true;
    std::unique_ptr<TCPIPConnection> conn = TCPIPConnection::createListener(m_listenAddress, m_startPort, m_endPort);
    if (!conn) {
        commlog::error("conn = TCPIPConnection::createListener(m_listenAddress, m_startPort, m_endPort) failed");
        return false;
    }
    if (commlog::level() >= 2) commlog::trace("Server listening on port = %d", int(conn->port()));
    auto r = std::make_unique<IPCReceiver>();
    if (!r->initialize(std::move(conn))) {
        commlog::error("m_ipcReceiver->initialize(conn) failed");
        return false;
    }
    r->setMessageCallback(this);
    r->setUpdateCallback(this);
    m_ipcReceiver = std::move(r);
    if (!m_ipcReceiver->start()) {
        commlog::error("m_ipcReceiver->start() failed");
        m_ipcReceiver.reset(); // never reported as running
        return false;
    }
    if (commlog::level() >= 2) commlog::trace("ConnServer started successfully");
    return true;
}

bool ConnServer::stop() {
    if (!m_ipcReceiver) {
        if (commlog::level() >= 2) commlog::trace("ConnServer wasn't running");
        return true;
    }
    if (!m_ipcReceiver->stop()) {
        commlog::error("m_ipcReceiver->stop() failed");
        return false;
    }
    m_ipcReceiver.reset();
    if (commlog::level() >= 2) commlog::trace("ConnServer stopped");
    return true;
}

int32_t ConnServer::getPort() const { return m_ipcReceiver ? m_ipcReceiver->getListenPort() : 0; }
void ConnServer::enableConnections() {
    if (m_ipcReceiver) m_ipcReceiver->setAccepting(true);
}
void ConnServer::disableConnections() {
    if (m_ipcReceiver) m_ipcReceiver->setAccepting(false);
}

void ConnServer::receiveMessage(ChannelInfo& channel, const uint8_t* data, size_t size) {
    if (channel.getRequestServer()) {
        if (m_connectionCB) m_connectionCB->dataReceived(size, data, channel);
        return;
    }
    const FirstMessage first = parseFirstMessage(data, size);
    if (first.kind == FirstMessage::PortMap) {
        if (portMap_) {
            const std::vector<uint8_t> reply = portMap_(data, size);
            if (!reply.empty()) m_ipcReceiver->send(reply, &channel);
        }
        return;
    }
    if (first.kind != FirstMessage::Bind) return;
    auto it = m_servers.find(first.name);
    if (it == m_servers.end() || !it->second) return;
    channel.setRequestServer(it->second);
    m_ipcReceiver->send(twoWords(7, 0), &channel);
}

void ConnServer::connectionAdded(ChannelInfo&) {}

void ConnServer::connectionRemoved(ChannelInfo& channel) {
    if (channel.getRequestServer() && m_connectionCB) m_connectionCB->connectionClosed(channel);
}

} // namespace vrtapi
