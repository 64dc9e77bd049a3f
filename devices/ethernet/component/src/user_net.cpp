/*
 * Runs a user-mode network stack on a backend thread and carries Ethernet frames between it and
 * the simulated guest. Guest frames enter through sendFrame(), cross the toBackend_ ring and are
 * fed to the stack by process(). Frames from the stack cross toGuest_ the other way, and an async
 * signal has deliverFrames() hand them on. The stack and its world are rebuilt at each start,
 * before the thread exists, and the mutex covers only the messages the thread leaves behind.
 */
#include "ethernet/user_net.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "usernet/config.h"
#include "usernet/host_world.h"
#include "usernet/stack.h"
#include "vqm/environment.h"

namespace eth {

namespace {
// Set by the backend thread for itself, so that the message callback made in configure() can tell
// whether to report directly or to queue the text.
thread_local bool onBackendThread = false;

std::string dotted(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}
} // namespace

UserNet::UserNet(mfw::SimulationContext* context, const std::string& owner, std::string subnet, std::string ports,
                 std::string options, VirtualEthernet* port, uint64_t offload, Messages messages,
                 std::string resolverFile)
    : VEPBackend(owner), subnet_(std::move(subnet)), ports_(std::move(ports)), optionText_(std::move(options)),
      resolverFile_(std::move(resolverFile)), port_(port), offload_(offload & ~uint64_t(0x10)),
      messages_(std::move(messages)) {
    // Without a context async_ stays null, so queueFrame() only fills the ring and nothing is
    // signalled.
    if (context) {
        async_ = std::make_unique<mfw::AsyncSignal>(owner + ":async", context);
        async_->callbackPort().signal.bindFunction([this]() { deliverFrames(); });
    }
}

UserNet::~UserNet() {
    // The thread uses the stack, the world and the pipe, so it has to be joined before any of them
    // goes away.
    stopProcess();
    discard();
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
    toBackend_.clear();
    toGuest_.clear();
}

bool UserNet::open() {
    options_ = UserNetProxy::parseOptions(optionText_);
    if (wake_[0] < 0) {
        // Non-blocking, so that a wake-up written to a full pipe returns at once instead of
        // stalling the sender.
        if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
            wake_[0] = wake_[1] = -1;
            if (messages_) messages_(-1, "Unable to establish inter-thread communication");
            return false;
        }
    }
    return true;
}

void UserNet::discard() {
    // The stack's connections own host sockets of the world: the stack goes first.
    stack_.reset();
    world_.reset();
}

void UserNet::configure() {
    std::string filter;
    VQMEnvironmentVariables::get_env_optional("KELVANE_USERNET_DUMP", filter);
    world_ = std::make_unique<UserNetProxy::UserNetWorld>(
        [this](const uint8_t* f, unsigned n) { return queueFrame(f, n); },
        [this](int severity, const std::string& text) {
            // Messages raised while configure() runs come from the starting thread and go straight
            // out.
            if (!onBackendThread) {
                if (messages_) messages_(severity, text);
                return;
            }
            {
                std::lock_guard<std::mutex> g(messageLock_);
                // Bounds the backlog if the simulation does not collect it: past 1000 waiting
                // messages, new ones are dropped.
                if (threadMessages_.size() < 1000) threadMessages_.emplace_back(severity, text);
            }
            if (async_) async_->signal();
        },
        filter);
    stack_ = std::make_unique<UserNetProxy::Stack>(*world_, unsigned(offload_));
    // The two refer to each other: the stack needs the world at construction, so the world learns
    // of the stack afterwards.
    world_->setStack(stack_.get());
    stack_->ipv4.options = options_;

    const UserNetProxy::Subnet s = UserNetProxy::parseSubnet(subnet_);
    if (!s.parsed && messages_)
        messages_(0, "Unable to parse subnet specifier '" + subnet_ + "', using default '172.20.51.0/24'.");
    stack_->ipv4.set_subnet(s.network, s.prefix);

    std::string path = resolverFile_;
    // The constructor's file wins, then the environment variable, then the system's file. A file
    // that cannot be opened leaves the stack without these name servers, and no message is given.
    if (path.empty() && !VQMEnvironmentVariables::get_env_optional("KELVANE_USERNET_RESOLV_CONF", path))
        path = "/etc/resolv.conf";
    std::ifstream in(path);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        for (uint32_t left : UserNetProxy::applyResolver(*stack_, UserNetProxy::parseResolver(text.str())))
            if (messages_) messages_(0, "Nameserver " + dotted(left) + " left out: no service address above the DHCP pool");
    }

    std::vector<std::string> warnings;
    const auto forwards = UserNetProxy::parseForwards(ports_, stack_->ipv4.network + 1, warnings);
    for (const auto& w : warnings)
        if (messages_) messages_(0, w);
    std::string effective;
    for (const auto& f : forwards) {
        const int bound = world_->add_tcp_listener(f.hostAddress, f.hostPort, f.guestAddress, f.guestPort,
                                                   f.hostAddressGiven);
        // A result of 0 means no listener, and the forward is left out of effective_.
        if (bound == 0) continue;
        if (bound != f.hostPort && messages_) messages_(1, "...binding to port " + std::to_string(bound) + " instead");
        // Records the port really bound, not the one asked for: ports 5022 and 5023 with tails "a"
        // and "b" end as "5022a,5023b" once the last comma is removed.
        effective += std::to_string(bound) + f.tail + ",";
    }
    if (!effective.empty()) effective.pop_back();
    effective_ = effective;
}

bool UserNet::sendFrame(const uint8_t* data, size_t length) {
    if (length == 0 || length > kMaxFrame) return false;
    // A frame the ring does not take is reported to the caller, and the thread is not woken for
    // it.
    if (!toBackend_.push(data, length)) return false;
    interruptProcess();
    return true;
}

void UserNet::interruptProcess() {
    // The result can be ignored: if the pipe is full, unread wake-up bytes are already waiting in
    // it.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "!", 1);
}

void UserNet::process() {
    // A failed poll ends the thread's loop after this round. The thread stays joinable, so
    // stopProcess() still joins it and resets stop_.
    if (!world_->poll(wake_[0])) stop_.store(true, std::memory_order_release);
    toBackend_.drain([this](uint8_t* data, uint32_t length) {
        UserNetProxy::PacketCursor frame(data, int(length));
        stack_->ethernet.input(frame);
    });
}

void UserNet::startProcess() {
    stopProcess();
    if (wake_[0] < 0 && !open()) return;
    onStart();
    thread_ = std::thread([this]() {
        onBackendThread = true;
        while (!stop_.load(std::memory_order_acquire)) process();
    });
}

// Runs between two threads' lifetimes, so nothing else touches the stack. Clearing toBackend_
// drops frames that were meant for the previous stack.
void UserNet::onStart() {
    discard();
    effective_.clear();
    configure();
    toBackend_.clear();
}

bool UserNet::queueFrame(const uint8_t* frame, size_t length) {
    if (!toGuest_.push(frame, length)) return false;
    if (async_) async_->signal();
    return true;
}

void UserNet::stopProcess() {
    if (!thread_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    interruptProcess();
    thread_.join();
    // Without this reset the next thread would leave its loop before the first round.
    stop_.store(false);
    toGuest_.clear();
    deliverFrames(); // the thread's last messages; its frames are gone

}

void UserNet::deliverFrames() {
    std::vector<std::pair<int, std::string>> pending;
    {
        std::lock_guard<std::mutex> g(messageLock_);
        // Taking the whole list under the lock lets the callbacks run without it, so the backend
        // thread can go on queueing messages.
        pending.swap(threadMessages_);
    }
    for (const auto& m : pending)
        if (messages_) messages_(m.first, m.second);
    toGuest_.drain([this](uint8_t* data, uint32_t length) {
        // A sink replaces the port altogether. With neither a sink nor a bound port, the frame
        // goes nowhere.
        if (sink_) {
            sink_(data, length);
            return;
        }
        EthernetFrame frame(data, int32_t(length));
        if (port_ && !port_->sendToMaster.isUnbound()) port_->sendToMaster(&frame);
    });
}

} // namespace eth
