/*
 * Connects the simulated Ethernet port to a host TAP or MacVTap interface. open() finds the
 * device, attaches to it and negotiates offloads, and must succeed before startProcess() will
 * start the reader thread. That thread reads frames into ring_, and an async signal has
 * deliverFrames() pass them to the port. The other direction has no queue: sendFrame() writes to
 * the descriptor on the caller's thread.
 */
#include "ethernet/vep_tun.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace eth {

namespace {
constexpr size_t kReadBuffer = 65568;
constexpr int kVnetHeaderSize = 12;
} // namespace

VEPTun::VEPTun(mfw::SimulationContext* context, const std::string& owner, const std::string& interfaceName,
               VirtualEthernet* port, uint64_t offload, Messages messages)
    : VEPBackend(owner), name_(interfaceName), port_(port), offload_(offload), messages_(std::move(messages)) {
    async_ = std::make_unique<mfw::AsyncSignal>(owner + ":async", context);
    async_->callbackPort().signal.bindFunction([this]() { deliverFrames(); });
}

VEPTun::~VEPTun() {
    // The reader polls fd_, so it is joined before the descriptor is closed.
    stopProcess();
    if (fd_ >= 0) ::close(fd_);
    ring_.clear();
}

// Callers end their text with an opening quote, which is closed here: "Failed to open TAP '" with
// tap0 gives "Failed to open TAP 'tap0'".
void VEPTun::message(int severity, const char* text) const {
    if (messages_) messages_(severity, std::string(text) + name_ + "'");
}

bool VEPTun::open() {
    // Leaves room for the terminating null: the name is copied without one into zeroed ifreq
    // structures below.
    if (name_.size() > IFNAMSIZ - 1) name_.resize(IFNAMSIZ - 1);
    // A macvtap interface has a character device named after its index.
    std::memset(mac_, 0, sizeof mac_);
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock >= 0) {
        ifreq req{};
        std::memcpy(req.ifr_name, name_.c_str(), name_.size());
        // Failure here means there is no such interface yet, and the code goes on to the plain TAP
        // path.
        if (::ioctl(sock, SIOCGIFINDEX, &req) == 0) {
            char path[32];
            std::snprintf(path, sizeof path, "/dev/tap%d", req.ifr_ifindex);
            fd_ = ::open(path, O_RDWR | O_CLOEXEC);
            // ENOENT only says that the interface is not a MacVTap, for example that index 7 has
            // no /dev/tap7. Any other error means the device exists but cannot be used, so there
            // is no fallback to TAP.
            if (fd_ < 0 && errno != ENOENT) {
                ::close(sock);
                message(-1, "Failed to setup MacVTap '");
                return false;
            }
            if (fd_ >= 0) {
                ifreq hw{};
                std::memcpy(hw.ifr_name, name_.c_str(), name_.size());
                const bool got = ::ioctl(sock, SIOCGIFHWADDR, &hw) == 0;
                ::close(sock);
                // Marks the socket as closed, so that the common close further down skips it.
                sock = -1;
                bool zero = true, ones = true;
                for (int i = 0; got && i < 6; ++i) {
                    mac_[i] = uint8_t(hw.ifr_hwaddr.sa_data[i]);
                    zero &= mac_[i] == 0;
                    ones &= mac_[i] == 0xFF;
                }
                // An address of all zeros or all ones cannot identify a station, so it is refused
                // like a failed query. A plain TAP never gets here and keeps mac_ at zero.
                if (!got || zero || ones) {
                    ::close(fd_);
                    fd_ = -1;
                    std::memset(mac_, 0, sizeof mac_);
                    message(-1, "Failed to setup MacVTap '");
                    return false;
                }
            }
        }
        if (sock >= 0) ::close(sock);
    }
    if (fd_ < 0) {
        fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            message(-1, "Failed to open TAP '");
            return false;
        }
    }
    ifreq req{};
    std::memcpy(req.ifr_name, name_.c_str(), name_.size());
    req.ifr_flags = IFF_TAP | IFF_NO_PI;
    // Any of the low five offload bits asks for a header in front of each frame. This is settled
    // here at attach time; setOffload() does not change it.
    if (offload_ & 0x1F) req.ifr_flags |= IFF_VNET_HDR;
    if (::ioctl(fd_, TUNSETIFF, &req) != 0) {
        ::close(fd_);
        fd_ = -1;
        message(-1, "Failed to setup TAP '");
        return false;
    }
    ifFlags_ = req.ifr_flags;
    if (req.ifr_flags & IFF_VNET_HDR) {
        int size = kVnetHeaderSize;
        // A failure here is only a warning, and opening goes on with the size the device already
        // has.
        if (::ioctl(fd_, TUNSETVNETHDRSZ, &size) != 0) message(0, "Failed to configure vnet_hdr on TAP '");
    }
    if (!configureOffload()) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

// Starts from a baseline that must be accepted, then tries the optional offloads one at a time.
// Each refusal clears its bit in offload_, which thus ends up showing what the device took. With
// 0xC and segmentation refused, value stays TUN_F_CSUM, the UFO attempt builds on that alone, and
// offload_ becomes 0x8 if it succeeds.
bool VEPTun::configureOffload() {
    unsigned value = (offload_ & 0x1F) ? TUN_F_CSUM : 0;
    if (::ioctl(fd_, TUNSETOFFLOAD, value) != 0) {
        message(-1, "Failed to reset offload on TAP '");
        return false;
    }
    if (offload_ & 0x4) {
        const unsigned v = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN;
        if (::ioctl(fd_, TUNSETOFFLOAD, v) == 0) value = v;
        else offload_ &= ~uint64_t(0x4);
    }
    if (offload_ & 0x8) {
        if (::ioctl(fd_, TUNSETOFFLOAD, value | TUN_F_UFO) != 0) offload_ &= ~uint64_t(0x8);
    }
    return true;
}

void VEPTun::setOffload(uint64_t flags) {
    offload_ = flags;
    message(1, "Reconfigure TAP '");
    if (fd_ >= 0) configureOffload();
}

// Asks the kernel rather than trusting the requested flags. 0 means either no header or a failed
// query; only the failure also gives a message.
uint64_t VEPTun::getVnetHeaderSize() const {
    ifreq req{};
    if (fd_ < 0 || ::ioctl(fd_, TUNGETIFF, &req) != 0) {
        message(-1, "Failed to get interface of TAP '");
        return 0;
    }
    if (!(req.ifr_flags & IFF_VNET_HDR)) return 0;
    int size = 0;
    if (::ioctl(fd_, TUNGETVNETHDRSZ, &size) != 0) {
        message(-1, "Failed to get vnet hdr size of TAP '");
        return 0;
    }
    return uint64_t(size);
}

uint64_t VEPTun::getMacAddress() const {
    uint64_t v = 0;
    // The first address byte lands in the lowest bits: 02:11:22:33:44:55 gives 0x554433221102.
    for (int i = 0; i < 6; ++i) v |= uint64_t(mac_[i]) << (8 * i);
    return v;
}

bool VEPTun::sendFrame(const uint8_t* data, size_t length) {
    if (fd_ < 0) return false;
    ssize_t n;
    // A signal may interrupt the write before anything is sent, so it is repeated; other errors
    // are reported as false.
    do n = ::write(fd_, data, length);
    while (n < 0 && errno == EINTR);
    return n >= 0;
}

void VEPTun::process() {
    static thread_local uint8_t buffer[kReadBuffer];
    // poll, not select: the descriptor may be numbered beyond FD_SETSIZE in a busy process.
    pollfd ready{fd_, POLLIN, 0};
    // Nothing wakes this thread on a stop request, so the 10 ms timeout bounds how long an idle
    // reader keeps stopProcess() waiting.
    if (::poll(&ready, 1, 10) <= 0) return;
    ssize_t n;
    do n = ::read(fd_, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    if (n > 0) queueFrame(buffer, size_t(n));
}

bool VEPTun::queueFrame(const uint8_t* frame, size_t length) {
    // A frame the ring refuses is lost, since process() does not retry it.
    if (!ring_.push(frame, length)) return false;
    async_->signal();
    return true;
}

void VEPTun::startProcess() {
    stopProcess();
    if (fd_ < 0) return;
    onStart();
    thread_ = std::thread([this]() {
        while (!stop_.load(std::memory_order_acquire)) process();
    });
}

void VEPTun::stopProcess() {
    if (!thread_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    thread_.join();
    // Lets a later startProcess() run its loop again.
    stop_.store(false);
    // Done after the join, when no new frame can arrive, so that frames from this run are not
    // delivered in the next.
    ring_.clear();
}

void VEPTun::deliverFrames() {
    ring_.drain([this](uint8_t* data, uint32_t length) {
        EthernetFrame frame(data, int32_t(length));
        if (port_ && !port_->sendToMaster.isUnbound()) port_->sendToMaster(&frame);
    });
}

} // namespace eth
