/*
 * Holds the transport-independent part of a virtio device and its split virtqueues. The transport
 * drives feature negotiation, queue setup and the status byte; when DriverOk arrives with accepted
 * features, activate runs and queues that are set up become Active. From then on pop turns
 * available ring entries into buffer chains, and finished elements gather in pending until
 * writeQueued publishes them and flushAndNotify decides on an interrupt. Ring accesses go through
 * the device's memory functions and share its ringByteOrder_. A ring failure marks the queue
 * Broken and asks the driver for a reset, after which the queue must be set up again.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dma_piece.h"
#include "pv/random_context_generator.h"
#include "virtio/legacy.h"
#include "virtio/modern.h"

namespace mfw_virtio {

namespace {

// The word already carries the memory type and the bits above it, so only the NON_SECURE bit
// depends on the caller.
pv::TransactionAttributes attributesOf(uint32_t word, bool secure) {
    pv::TransactionAttributes a;
    a.attributeWord = word;
    if (!secure) a.attributeWord |= pv::TransactionAttributes::NON_SECURE;
    a.masterId = 0xFFFFFFFFu;
    return a;
}

uint16_t swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swap64(uint64_t v) { return __builtin_bswap64(v); }

} // namespace

VirtioDeviceClass::VirtioDeviceClass(uint16_t id, FeatureNamer describe, ParameterArray own)
    : deviceId(id), describeFeatures(std::move(describe)) {
    using vrtapi::HUVE_PARAM_BOOL;
    using vrtapi::HUVE_PARAM_STRING;
    // Static, so the one table outlives the constructor and serves all device classes.
    static const vrtapi::HUVEParameterInfo_t common[] = {
        {0, "secure_accesses", HUVE_PARAM_BOOL, "Make device generate transactions with NS=0", 0, 0, 1, 0, ""},
        {0, "enabled", HUVE_PARAM_BOOL,
         "Enable or disable device. If disabled, device can be accessed, but will not be activated", 0, 0, 1, 0, ""},
        {0, "transport", HUVE_PARAM_STRING,
         "Choose legacy or modern virtio transport, if not specified, modern transport is used", 0, 0, 0, 0,
         "modern"},
        {0, "target_endian", HUVE_PARAM_BOOL, "Target cpu endianness(0-LE, 1-BE)", 0, 0, 1, 0, ""},
    };
    // The count must match the number of entries in common. The device's own table comes second.
    parameterTables.push_back({common, 4});
    parameterTables.push_back(own);
}

std::string deviceTypeName(uint16_t id, const std::string& prefix) {
    static const char* const names[] = {"Reserved", "Net",   "Block",    "Console",  "Entropy", "Balloon", "IoMemory",
                                        "Rpmsg",    "SCSI",  "9P",       "Mac80211", "Rproc",   "Caif",    "Reserved",
                                        "Reserved", "Reserved", "GPU",   "Reserved", "Input",   "Vsock",   "Crypto"};
    // Ids from 21 up lie outside the table and read as "Reserved", like the gaps within it.
    return prefix + (id < sizeof names / sizeof names[0] ? names[id] : "Reserved");
}

// ---- device core ----------------------------------------------------------------------------

VirtioDevice::VirtioDevice(VirtioTransport& transport, const VirtioDeviceClass& deviceClass,
                           pv::RandomContextTransactionGenerator* generator, bool secureAccesses)
    : class_(deviceClass), transport_(transport), generator_(generator), read_(attributesOf(0x1BB, secureAccesses)),
      write_(attributesOf(0x177, secureAccesses)), queues_(2, nullptr) {
    // 1 means ring fields are used as they lie in memory, 0 means they are byte-swapped. The value
    // is worked out again in setDeviceFeatures and on reset, since the transport's answer may have
    // changed.
    ringByteOrder_ = transport_.swapRings() ? 0 : 1;
}

// Bits under the Transport mask come from the transport and the rest from the device. Version1
// ignores both arguments and follows the kind of transport.
void VirtioDevice::setDeviceFeatures(uint64_t features, uint64_t transportFeatures) {
    deviceFeatures_ = (features & ~feature::Transport) | (transportFeatures & feature::Transport);
    if (transport_.legacyTransport()) deviceFeatures_ &= ~feature::Version1;
    else deviceFeatures_ |= feature::Version1;
    ringByteOrder_ = transport_.swapRings() ? 0 : 1;
}

// A driver can only gain bits that the device offers, because both halves are masked with
// deviceFeatures_. Once FeaturesOk or DriverOk is set, the choice is frozen until a reset.
void VirtioDevice::writeDriverFeatures(uint32_t value, uint32_t select) {
    if (status_ & (status::FeaturesOk | status::DriverOk)) {
        warning("Set features more than once, ignored");
        return;
    }
    if (select != 0) {
        // The shift lines the upper offer up with the 32-bit register: feature bit 32 is bit 0 of
        // value here.
        const uint64_t high = uint64_t(value) & (deviceFeatures_ >> 32);
        driverFeatures_ = (driverFeatures_ & 0xFFFFFFFFull) | (high << 32);
        if (transport_.legacyTransport() && high) {
            char text[64];
            std::snprintf(text, sizeof text, "Legacy device used high 32 feature bits 0x%08x", unsigned(high));
            warning(text);
        }
        return;
    }
    // featureState_ is 0 while undecided, 1 when accepted and 2 when refused. Once it is decided,
    // further writes of the low half are dropped until a reset.
    if (featureState_ != 0) return;
    driverFeatures_ = (driverFeatures_ & ~0xFFFFFFFFull) | (uint64_t(value) & deviceFeatures_ & 0xFFFFFFFFull);
    // A legacy driver has no FeaturesOk step, so its low-half write is what settles the
    // negotiation. On a modern transport this waits for writeStatus.
    if (transport_.legacyTransport()) featureState_ = acceptFeatures() ? 1 : 2;
}

// Writing 0 resets the device. Otherwise the new status is stored unless the features are refused,
// and the device is activated on the write that first sets DriverOk.
void VirtioDevice::writeStatus(uint8_t value) {
    if (value == 0) {
        deviceReset();
        return;
    }
    if (value & status::Failed) {
        // 0xF3 clears bits 2 and 3, DriverOk and FeaturesOk, so a device marked as failed does not
        // look operational.
        status_ = uint8_t(value & 0xF3);
        return;
    }
    const uint8_t old = status_;
    // FeaturesOk and DriverOk stick: a driver that leaves them out of a later write does not take
    // them back. Only a reset or a Failed write clears them.
    const uint8_t next = uint8_t(value | (old & (status::FeaturesOk | status::DriverOk)));
    const bool settingFeaturesOk = (next & status::FeaturesOk) && !(old & status::FeaturesOk);
    const bool settingDriverOk = (next & status::DriverOk) && !(old & status::DriverOk);
    if (settingFeaturesOk) {
        uint32_t verdict = featureState_;
        if (!transport_.legacyTransport()) {
            if (!accepted(feature::Version1)) {
                error("F_VERSION_1 feature should be specified for modern transport");
                featureState_ = 2;
                // status_ keeps its old value, so the driver reads FeaturesOk back as clear and
                // learns of the refusal.
                return;
            }
            featureState_ = acceptFeatures() ? 1 : 2;
            verdict = featureState_;
        }
        if (verdict != 1) return;
        // A write that sets FeaturesOk and DriverOk together goes on to the activation below.
        if (!settingDriverOk) {
            status_ = next;
            return;
        }
    }
    // DriverOk without accepted features is recorded in the status, but activates nothing.
    if (!settingDriverOk || featureState_ != 1) {
        status_ = next;
        return;
    }
    // One broken queue holds back the activation of the whole device, though the driver still sees
    // its status value.
    for (VirtioQueue* q : queues_)
        if (q && q->state() == VirtioQueue::Broken) {
            status_ = next;
            return;
        }
    if (activate()) {
        // Queues the driver never set up stay Idle, and pop returns nothing from them. If activate
        // fails, the queues stay in SetUp and activated_ stays false, while the status is stored
        // all the same.
        for (VirtioQueue* q : queues_)
            if (q && q->state() == VirtioQueue::SetUp) q->setState(VirtioQueue::Active);
        activated_ = true;
    }
    status_ = next;
}

// The device is stopped before its queues lose their addresses, and reset runs last, so it sees
// the cleared state. The writable configuration fields are dropped too and have to be added again.
// configGeneration_ is not touched.
void VirtioDevice::deviceReset() {
    deactivate();
    for (VirtioQueue* q : queues_)
        if (q) q->clear();
    // The line is lowered only if something was pending, which avoids needless calls to the
    // transport.
    if (interruptStatus_ != 0) {
        transport_.lowerInterrupt();
        interruptStatus_ = 0;
    }
    ringByteOrder_ = transport_.swapRings() ? 0 : 1;
    fields_.clear();
    status_ = 0;
    featureState_ = 0;
    driverFeatures_ = 0;
    activated_ = false;
    reset();
}

// Stops the device and empties the queues as a reset does, but leaves status and features as they
// are and ends in terminate rather than reset.
void VirtioDevice::terminateDevice() {
    deactivate();
    for (VirtioQueue* q : queues_)
        if (q) q->clear();
    if (interruptStatus_ != 0) {
        transport_.lowerInterrupt();
        interruptStatus_ = 0;
    }
    terminate();
}

// Brings queues and interrupts to rest without calling reset or terminate; status, features and
// configuration fields survive.
void VirtioDevice::quiesce() {
    deactivate();
    for (VirtioQueue* q : queues_)
        if (q) q->clear();
    if (interruptStatus_ != 0) {
        transport_.lowerInterrupt();
        interruptStatus_ = 0;
    }
}

void VirtioDevice::unknownAckBits() { warning("Ignore ACK bits other than QUEUE and CONFIG"); }

void VirtioDevice::readConfig(uint32_t offset, uint8_t* destination, uint32_t length) const {
    // The sum is taken in 64 bits so that a large offset cannot wrap. A range partly outside reads
    // as zeros throughout: with 8 bytes of configuration, 4 bytes from offset 6 are all 0.
    if (uint64_t(offset) + length > configSize_ || !config_) {
        std::memset(destination, 0, length);
        return;
    }
    std::memcpy(destination, config_ + offset, length);
}

// The first field that ends after offset decides alone, which relies on the order kept by
// addConfigField. The write must lie inside that field, match it fully if exact is set, and pass
// the callback. Anything else ends in the warning and changes no configuration byte.
void VirtioDevice::writeConfig(uint32_t offset, const uint8_t* source, uint32_t length) {
    for (const VirtioConfigField& f : fields_) {
        const uint64_t end = uint64_t(f.offset) + f.size;
        if (end <= offset) continue;
        bool allowed = offset >= f.offset && uint64_t(offset) + length <= end;
        if (allowed && f.exact) allowed = offset == f.offset && length == f.size;
        // The callback receives the offset within the field and the length in one word: 2 bytes at
        // offset 4 of the field give 0x42. It runs before the copy, so the configuration still
        // holds the old bytes.
        if (allowed && f.callback) allowed = f.callback(source, ((offset - f.offset) << 4) | (length & 0xF));
        if (allowed && config_ && uint64_t(offset) + length <= configSize_) {
            std::memcpy(config_ + offset, source, length);
            return;
        }
        break;
    }
    warning("Denied the write to config space @" + std::to_string(offset));
}

void VirtioDevice::addConfigField(uint32_t offset, uint32_t size, bool exact,
                                  std::function<bool(const uint8_t*, uint32_t)> callback) {
    // Keeps fields_ sorted by offset; a field with an equal offset goes after those already there.
    auto at = std::find_if(fields_.begin(), fields_.end(), [&](const VirtioConfigField& f) { return f.offset > offset; });
    fields_.insert(at, VirtioConfigField{offset, size, exact, std::move(callback)});
}

void VirtioDevice::resetQueue(uint32_t index) {
    if (VirtioQueue* q = queue(index)) q->clear();
}

void VirtioDevice::setupQueueLegacy(uint32_t index, uint64_t address, uint32_t align, uint32_t size) {
    if (VirtioQueue* q = queue(index)) q->setupLegacy(address, align, size);
}

void VirtioDevice::setupQueue(uint32_t index, uint64_t desc, uint64_t avail, uint64_t used, uint32_t size) {
    if (VirtioQueue* q = queue(index)) q->setupModern(desc, avail, used, size);
}

// An index below kNoQueue is used as given, growing the table and replacing any queue already
// there. Otherwise the first free slot is taken; the table starts with two, so the first automatic
// queues get 0 and 1. The table only points to the queue, which must be removed before it goes
// away.
void VirtioDevice::addQueue(VirtioQueue& queue, uint32_t index) {
    if (index < kNoQueue) {
        if (queues_.size() <= index) queues_.resize(index + 1, nullptr);
    } else {
        auto empty = std::find(queues_.begin(), queues_.end(), nullptr);
        if (empty == queues_.end()) {
            index = uint32_t(queues_.size());
            queues_.push_back(nullptr);
        } else {
            index = uint32_t(empty - queues_.begin());
        }
    }
    queues_[index] = &queue;
    queue.setIndex(index);
}

void VirtioDevice::removeQueue(VirtioQueue& queue) {
    // The pointer is compared as well, because another queue may have taken the slot through an
    // explicit index.
    if (queue.index() < queues_.size() && queues_[queue.index()] == &queue) queues_[queue.index()] = nullptr;
    queue.setIndex(kNoQueue);
}

// Sets bits 0 and 1 together. If both are already pending, no further interrupt goes out, so
// several changes share one.
void VirtioDevice::raiseConfig() {
    if ((interruptStatus_ & 3u) == 3u) return;
    interruptStatus_ |= 3u;
    transport_.raiseInterrupt(kConfigInterrupt);
}

void VirtioDevice::notifyConfigChange() {
    // The generation moves before the interrupt, so a driver that reacts to it already finds the
    // new number.
    ++configGeneration_;
    raiseConfig();
}

void VirtioDevice::setNeedsReset() {
    // Without Version1 the call does nothing, and the driver is not told through the status.
    if (!accepted(feature::Version1)) return;
    status_ |= status::NeedsReset;
    ++configGeneration_;
    raiseConfig();
}

// Unlike raiseConfig, this signals the transport on every call, even while bit 0 is still pending.
void VirtioDevice::raiseQueueInterrupt(uint32_t index) {
    interruptStatus_ |= 1u;
    transport_.raiseInterrupt(index);
}

// False means the range was not moved completely; pieces before the failing one may already have
// been. The page-bounded path also takes the case of a null generator_.
bool VirtioDevice::transfer(bool write, uint64_t address, uint8_t* data, uint32_t length) {
    if (length == 0) return true;
    const pv::TransactionAttributes& a = write ? write_ : read_;
    if (generator_ && fitsOnePiece(address, length)) return onePieceTransfer(generator_, a, write, address, data, length);
    return pageBoundedTransfer(generator_, a, write, address, data, length) == length;
}

bool VirtioDevice::readMemory(uint64_t address, void* destination, uint32_t length) {
    return transfer(false, address, static_cast<uint8_t*>(destination), length);
}

bool VirtioDevice::writeMemory(uint64_t address, const void* source, uint32_t length) {
    return transfer(true, address, const_cast<uint8_t*>(static_cast<const uint8_t*>(source)), length);
}

// Touches one byte at the start and one at each later page start: 0x300 bytes from 0x1F00 are
// tested at 0x1F00 and 0x2000. Address 0 is refused. A write probe stores a 0 in each byte it
// touches, so it must run before the range holds data worth keeping.
bool VirtioDevice::probe(bool write, uint64_t address, uint32_t length) {
    if (address == 0) return false;
    // Counted by length, not by an end address: a range running past the top of the address
    // space wraps as the accesses do, and each of its pages is still probed.
    uint64_t left = length;
    while (left) {
        uint8_t byte = 0;
        if (!transfer(write, address, &byte, 1)) return false;
        const uint64_t inPage = 4096 - (address & 4095);
        if (left <= inPage) break;
        left -= inPage;
        address += inPage;
    }
    return true;
}

bool VirtioDevice::checkReadable(uint64_t address, uint32_t length) { return probe(false, address, length); }
bool VirtioDevice::checkWritable(uint64_t address, uint32_t length) { return probe(true, address, length); }

namespace {

// Treats the segments as one run of bytes and calls access once per segment touched. With segments
// of 16 and 32 bytes, offset 20 and length 8, the first is skipped and 8 bytes are taken from byte
// 4 of the second. The result is false only when an access fails; reaching the end of the list is
// not a failure.
template <class Access>
bool segmentCopy(const std::vector<VirtioSegment>& segments, uint32_t offset, uint32_t length, Access access) {
    uint32_t done = 0;
    for (const VirtioSegment& s : segments) {
        if (done == length) break;
        if (offset >= s.length) {
            offset -= s.length;
            continue;
        }
        const uint32_t n = std::min(length - done, s.length - offset);
        if (!access(s.address + offset, done, n)) return false;
        done += n;
        // Later segments are used from their first byte on.
        offset = 0;
    }
    return true;
}

} // namespace

bool VirtioDevice::readSegments(const std::vector<VirtioSegment>& segments, void* destination, uint32_t offset,
                                uint32_t length) {
    auto* d = static_cast<uint8_t*>(destination);
    return segmentCopy(segments, offset, length,
                       [&](uint64_t a, uint32_t at, uint32_t n) { return readMemory(a, d + at, n); });
}

bool VirtioDevice::writeSegments(const std::vector<VirtioSegment>& segments, const void* source, uint32_t offset,
                                 uint32_t length) {
    auto* s = static_cast<const uint8_t*>(source);
    return segmentCopy(segments, offset, length,
                       [&](uint64_t a, uint32_t at, uint32_t n) { return writeMemory(a, s + at, n); });
}

// ---- split virtqueue ------------------------------------------------------------------------

VirtioQueue::VirtioQueue(VirtioDevice& device, std::string name, uint16_t limit)
    : device_(device), name_(std::move(name)), limit_(limit) {
    for (auto& p : pending) p = {0xFFFF, 0};
}

std::string VirtioQueue::prefix() const { return "<vq" + std::to_string(index_) + "-" + name_ + "> "; }
void VirtioQueue::error(const std::string& text) const { device_.error(prefix() + text); }
void VirtioQueue::warning(const std::string& text) const { device_.warning(prefix() + text); }
void VirtioQueue::info(const std::string& text) const { device_.info(prefix() + text); }

uint16_t VirtioQueue::read16(uint64_t address) const {
    uint16_t v = 0;
    device_.readMemory(address, &v, 2);
    // All 16-bit ring reads come through here, so callers work with values already in host order.
    return device_.ringByteOrder() == 1 ? v : swap16(v);
}

// The device's writeMemory, with its one-piece case in line: every aligned ring field and
// element fits one piece.
bool VirtioQueue::ringWrite(uint64_t address, const void* source, uint32_t length) const {
    auto* data = const_cast<uint8_t*>(static_cast<const uint8_t*>(source));
    if (device_.generator_ && fitsOnePiece(address, length))
        return onePieceTransfer(device_.generator_, device_.write_, true, address, data, length);
    return device_.writeMemory(address, source, length);
}

void VirtioQueue::write16(uint64_t address, uint16_t v) const {
    if (device_.ringByteOrder() != 1) v = swap16(v);
    ringWrite(address, &v, 2);
}

// Addresses and state are stored first, and fail then turns SetUp into Broken if a check does not
// pass. For 256 entries the three ranges are 4096, 518 and 2054 bytes; the 6 extra bytes of each
// ring are its flags, its index and the event field at the end.
void VirtioQueue::setup(uint64_t desc, uint64_t avail, uint64_t used, uint32_t size) {
    desc_ = desc;
    avail_ = avail;
    used_ = used;
    size_ = size;
    state_ = SetUp;
    if (size == 0) return fail("Ring size is not specified");
    if (!device_.checkReadable(desc, 16 * size)) return fail("Fail to setup descriptor table");
    if (!device_.checkReadable(avail, 2 * size + 6)) return fail("Fail to setup available ring");
    if (!device_.checkWritable(used, 8 * size + 6)) return fail("Fail to setup used ring");
    // The used ring header is written after the write probe, which has put zeros in the same
    // memory.
    write16(used_, usedFlags);
    write16(used_ + 2, uint16_t(usedIdx_));
    if (device_.accepted(feature::EventIdx)) write16(used_ + 4 + 8ull * size_, availIdx);
}

// Only an Idle queue takes new addresses. A queue that is set up, active or broken needs clear
// first.
void VirtioQueue::setupModern(uint64_t desc, uint64_t avail, uint64_t used, uint32_t size) {
    if (state_ != Idle) return warning("Setup the queue more than once, ignored");
    setup(desc, avail, used, size);
}

void VirtioQueue::setupLegacy(uint64_t address, uint32_t align, uint32_t size) {
    if (state_ != Idle) return warning("Setup the queue more than once, ignored");
    const uint64_t avail = address + ring_layout::descriptorBytes(size);
    const uint64_t end = avail + 2ull * size + 6;
    // Alignment 0 leaves the used ring right after the available ring.
    const uint64_t used = align ? (end + align - 1) & ~uint64_t(uint32_t(align - 1)) : end;
    setup(address, avail, used, size);
}

// Makes usedIdx_ and publishedIdx_ equal, which also discards elements still waiting in pending.
void VirtioQueue::clear() {
    if (state_ == Idle) return;
    desc_ = avail_ = used_ = 0;
    size_ = 0;
    lastAvail = availIdx = usedFlags = 0;
    usedIdx_ = publishedIdx_ = signalledIdx = 0;
    usedEvent = 0;
    usedEventValid = false;
    state_ = Idle;
}

void VirtioQueue::fail(const std::string& message) {
    // Broken is set first, and pop serves Active queues only, so nothing more is taken from the
    // ring until clear and a new setup.
    state_ = Broken;
    error(message);
    device_.setNeedsReset();
}

// Without refresh the answer rests on the last index read, so entries the driver has added since
// are not seen.
bool VirtioQueue::isEmpty(bool refresh) {
    if (refresh) availIdx = read16(avail_ + 2);
    return lastAvail == availIdx;
}

// Out of line and cold: the walk below is taken in line into pop.
__attribute__((noinline, cold)) bool VirtioQueue::broken(const char* message) {
    fail(message);
    return false;
}

// Follows one chain from head and sorts its buffers into readable and writable ones. Flag 1 means
// another descriptor follows, 2 that the device writes the buffer, 4 that the descriptor points to
// an indirect table. A chain that breaks a rule makes the queue Broken, and the partly filled
// chain must not be used.
__attribute__((always_inline)) inline bool VirtioQueue::walk(VirtioChain& chain, uint16_t head) {
    chain.clear();
    uint64_t table = desc_;
    uint32_t limit = size_, position = head, count = 0;
    uint64_t total = 0;
    // Reading a descriptor changes neither the byte order nor the accepted features.
    const bool indirectAllowed = device_.accepted(feature::IndirectDesc), swap = device_.ringByteOrder() != 1;
    bool inIndirect = false;
    for (;;) {
        if (position >= limit) return broken("Found invalid descriptor index");
        // A chain without loops cannot have more descriptors than its table, so reaching limit
        // proves that one was visited twice.
        if (count >= limit) return broken("Found unexpected loop in descriptor chain");
        uint8_t raw[16] = {};
        device_.readMemory(table + 16ull * (position & 0xFFFF), raw, 16);
        ring_layout::Descriptor d = ring_layout::decodeDescriptor(raw);
        if (swap) {
            d.address = swap64(d.address);
            d.length = swap32(d.length);
            d.flags = swap16(d.flags);
            d.next = swap16(d.next);
        }
        if (d.flags & 4) {
            if (!indirectAllowed || inIndirect) return broken("Found unexpected indirect descriptor table");
            // A remainder below 16 bytes is ignored: a length of 40 gives 2 descriptors. With none
            // at all, the chain ends with what it has gathered.
            const uint32_t n = d.length / 16;
            if (n > 65535) return broken("Too large indirect descriptor table");
            if (n == 0) break;
            if (!device_.checkReadable(d.address, d.length)) return broken("Failed to read indirect descriptor table");
            // From here the walk stays in the indirect table; the next field of the descriptor
            // that led here is not followed. The loop count starts anew for the new table, while
            // total carries on.
            table = d.address;
            limit = n;
            position = 0;
            count = 0;
            inIndirect = true;
            continue;
        }
        if (d.flags & 2) {
            // Empty buffers are left out of the lists but still count towards the loop limit.
            if (d.length) {
                chain.writable.push_back({d.address, d.length});
                chain.writableTotal += d.length;
            }
        } else {
            if (!chain.writable.empty()) return broken("Writeable buffer not follow readable buffer");
            if (d.length) {
                chain.readable.push_back({d.address, d.length});
                chain.readableTotal += d.length;
            }
        }
        total += d.length;
        // Keeps the sum of both directions within 32 bits, so the totals of an accepted chain have
        // not wrapped.
        if (total > 0xFFFFFFFFull) return broken("Too large data buffer");
        ++count;
        if (!(d.flags & 1)) break;
        position = d.next;
    }
    chain.head = head;
    return true;
}

bool VirtioQueue::pop(VirtioChain& chain) {
    if (state_ != Active) return false;
    // The driver's index is read from memory only when the entries already known are used up,
    // which saves an access per chain.
    if (lastAvail == availIdx) {
        availIdx = read16(avail_ + 2);
        if (lastAvail == availIdx) {
            if (device_.accepted(feature::NotifyOnEmpty)) device_.raiseQueueInterrupt(index_);
            return false;
        }
    }
    // The indices run freely and the mask picks the slot, which needs a power-of-two size: index
    // 259 in a ring of 256 is slot 3.
    const uint16_t head = read16(avail_ + 4 + 2ull * (lastAvail & (size_ - 1)));
    // The entry counts as taken before the walk, whether or not its chain proves valid.
    ++lastAvail;
    // With the last known entry taken, the avail event is moved up so that the driver notifies for
    // the next one. This is left out while notifications are off.
    if (lastAvail == availIdx && device_.accepted(feature::EventIdx) && !(usedFlags & 1))
        write16(used_ + 4 + 8ull * size_, lastAvail);
    return walk(chain, head);
}

// Writes the waiting elements and then the used index. The order matters: once the index moves,
// the driver may read the elements it covers. At most kBatch elements may be waiting, the size of
// the local buffer.
void VirtioQueue::writeQueued() {
    uint32_t count = usedIdx_ - publishedIdx_;
    uint32_t position = publishedIdx_ & (size_ - 1), from = 0;
    const bool swap = device_.ringByteOrder() != 1;
    if (count == 1 && size_) {
        // One element, the common case: the same write without the batch's buffer.
        uint32_t element[2] = {pending[0].first, pending[0].second};
        if (swap) element[0] = swap32(element[0]), element[1] = swap32(element[1]);
        ringWrite(used_ + 4 + 8ull * position, element, 8);
        write16(used_ + 2, uint16_t(usedIdx_));
        publishedIdx_ = usedIdx_;
        return;
    }
    uint8_t bytes[8 * kBatch];
    while (count && size_) {
        // One range up to the end of the ring; the rest starts again at element 0.
        const uint32_t n = std::min(count, size_ - position);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t id = pending[from + i].first, length = pending[from + i].second;
            if (swap) {
                id = swap32(id);
                length = swap32(length);
            }
            std::memcpy(bytes + 8 * i, &id, 4);
            std::memcpy(bytes + 8 * i + 4, &length, 4);
        }
        device_.writeMemory(used_ + 4 + 8ull * position, bytes, 8 * n);
        from += n;
        count -= n;
        position = 0;
    }
    write16(used_ + 2, uint16_t(usedIdx_));
    publishedIdx_ = usedIdx_;
}

// Without publish the driver cannot see the new elements yet, and a later flush or flushAndNotify
// has to write them.
void VirtioQueue::pushMany(const VirtioUsedElement* elements, uint32_t count, bool publish) {
    for (uint32_t i = 0; i < count; ++i) pushUsed(elements[i].first, elements[i].second);
    if (publish) writeQueued();
}

// Returns how many elements were accepted. With 3 free places and 5 elements, 3 are taken and
// written out; without all the result is 3, with all another round takes the other 2 and leaves
// them pending.
uint32_t VirtioQueue::pushBatch(const VirtioUsedElement* elements, uint32_t count, bool all) {
    uint32_t taken = 0;
    do {
        const uint32_t queued = usedIdx_ - publishedIdx_;
        const uint32_t n = std::min(kBatch - queued, count - taken);
        for (uint32_t i = 0; i < n; ++i) pending[queued + i] = elements[taken + i];
        // Advanced before writeQueued, which derives its count from the two indices.
        usedIdx_ += n;
        taken += n;
        if (taken < count) writeQueued();
    } while (all && taken < count);
    return taken;
}

// When pending is full it is written out first. Without keepWhenFull the new element is then
// refused, and the caller has to offer it again.
bool VirtioQueue::pushOne(const VirtioUsedElement& element, bool keepWhenFull) {
    if (usedIdx_ - publishedIdx_ >= kBatch) {
        writeQueued();
        if (!keepWhenFull) return false;
    }
    pushUsed(element.first, element.second);
    return true;
}

// Reads one entry of the main table and follows neither next nor an indirect table. The index is
// cut to 16 bits and not compared with the ring size.
VirtioDescriptor VirtioQueue::readDescriptor(uint32_t index) const {
    uint8_t raw[16] = {};
    device_.readMemory(desc_ + 16ull * (index & 0xFFFF), raw, 16);
    const ring_layout::Descriptor d = ring_layout::decodeDescriptor(raw);
    VirtioDescriptor v{d.address, d.length, d.flags, d.next};
    if (device_.ringByteOrder() != 1) {
        v.address = swap64(v.address);
        v.length = swap32(v.length);
        v.flags = swap16(v.flags);
        v.next = swap16(v.next);
    }
    return v;
}

// Stores one used element directly, past pending, and moves no index; the driver sees it only when
// the used index covers it.
void VirtioQueue::writeUsedElement(uint32_t i, uint32_t id, uint32_t length) const {
    if (device_.ringByteOrder() != 1) {
        id = swap32(id);
        length = swap32(length);
    }
    uint8_t bytes[8];
    std::memcpy(bytes, &id, 4);
    std::memcpy(bytes + 4, &length, 4);
    device_.writeMemory(used_ + 4 + 8ull * (i & (size_ - 1)), bytes, 8);
}

void VirtioQueue::flush() { writeQueued(); }

// Publishes what is waiting, then decides whether the driver wants an interrupt. signalledIdx
// marks how far that decision has been made, so a call with nothing new returns at once. The index
// is written before the driver's event or flags are read, so the decision concerns elements the
// driver can already see.
void VirtioQueue::flushAndNotify() {
    if (usedIdx_ == signalledIdx) return;
    if (usedIdx_ != publishedIdx_) writeQueued();
    bool interrupt = false;
    if (device_.accepted(feature::EventIdx)) {
        // A distance this large does not fit the 16-bit comparison below, so the driver is
        // interrupted without one.
        if (usedIdx_ - signalledIdx > 65535u) {
            interrupt = true;
        } else {
            const uint16_t fresh = uint16_t(usedIdx_ - signalledIdx);
            // The remembered event still lies ahead, so the read from driver memory is saved.
            if (usedEventValid && fresh <= uint16_t(usedIdx_ - usedEvent - 1)) {
                signalledIdx = usedIdx_;
                return;
            }
            usedEventValid = false;
            // The driver keeps its used event right behind the last slot of the available ring.
            usedEvent = read16(avail_ + 4 + 2ull * size_);
            // Asks whether the event lies among the new elements, modulo 65536. With signalledIdx
            // 10 and usedIdx_ 13, event 11 gives 3 > 1 and interrupts; event 20 gives 3 against
            // 65528 and does not.
            if (fresh > uint16_t(usedIdx_ - 1 - usedEvent)) {
                interrupt = true;
            } else {
                // The event is remembered only if it lies less than a ring size ahead. With 256
                // slots, usedIdx_ 13 and event 20 the sum is 248, so it is kept.
                if (uint16_t(size_ + usedIdx_ - 1 - usedEvent) < size_) usedEventValid = true;
                signalledIdx = usedIdx_;
                return;
            }
        }
    } else {
        const uint16_t flags = read16(avail_);
        if (flags & 1) {
            // The driver has interrupts off. signalledIdx stays behind so that a later call can
            // still signal these elements, but never by more than 65535.
            if (usedIdx_ - signalledIdx > 65535u) signalledIdx = usedIdx_ - 65535u;
            return;
        }
        interrupt = true;
    }
    if (interrupt) {
        // After an interrupt the driver may set a new event, so the remembered one is dropped.
        usedEventValid = false;
        signalledIdx = usedIdx_;
        device_.raiseQueueInterrupt(index_);
    }
}

// With EventIdx, switching off writes nothing to the ring: pop just stops moving the avail event.
// Switching on sets that event to availIdx, which asks for a notification at the next new entry.
// Without EventIdx, bit 0 of the used flags tells the driver directly.
void VirtioQueue::setNotification(bool enable) {
    if (enable == notificationsEnabled()) return;
    const bool eventIdx = device_.accepted(feature::EventIdx);
    if (enable) {
        usedFlags &= uint16_t(~1u);
        if (eventIdx) write16(used_ + 4 + 8ull * size_, availIdx);
        else write16(used_, usedFlags);
    } else {
        usedFlags |= 1;
        if (!eventIdx) write16(used_, usedFlags);
    }
}

} // namespace mfw_virtio
