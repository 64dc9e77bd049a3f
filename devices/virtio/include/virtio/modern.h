// The modern (1.0) virtio framework: the device core with feature negotiation, status byte,
// configuration space and interrupt status, and the split virtqueue with indirect tables, event
// index and batched used elements. The device reaches target memory through the page-bounded
// DMA loop of the legacy framework and its transport through VirtioTransport. Everything runs on
// the simulation thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pv/transaction_attributes.h"
#include "vrtapi/huve_types.h"

namespace pv {
class RandomContextTransactionGenerator;
}

namespace mfw_virtio {

class VirtioDevice;

// What a device asks of the component that carries it.
class VirtioTransport {
public:
    virtual ~VirtioTransport() = default;
    // `index`: a queue index, or kConfigInterrupt for a configuration change.
    virtual void raiseInterrupt(uint32_t index) = 0;
    virtual void lowerInterrupt() = 0;
    virtual bool legacyTransport() const = 0;
    // Ring fields byte-swapped (a big-endian target on the legacy transport).
    virtual bool swapRings() const = 0;
    // One message line; severity -1 error, 0 warning, 1 info.
    virtual void deviceMessage(int severity, const std::string& text) = 0;
};

constexpr uint32_t kConfigInterrupt = 0xFFFFFFFFu;
constexpr uint32_t kNoQueue = 512;

namespace feature {
constexpr uint64_t NotifyOnEmpty = 1ull << 24;
constexpr uint64_t AnyLayout = 1ull << 27;
constexpr uint64_t IndirectDesc = 1ull << 28;
constexpr uint64_t EventIdx = 1ull << 29;
constexpr uint64_t Version1 = 1ull << 32;
constexpr uint64_t Transport = 0x129000000ull; // bits 24, 27, 29 and 32
} // namespace feature

namespace status {
constexpr uint8_t Acknowledge = 1, Driver = 2, DriverOk = 4, FeaturesOk = 8, NeedsReset = 0x40, Failed = 0x80;
}

// A static array of parameter records: its first record and its count.
struct ParameterArray {
    const vrtapi::HUVEParameterInfo_t* records;
    uint32_t count;
};

// A device type: its virtio id, its parameter arrays and the names of its own feature bits.
struct VirtioDeviceClass {
    using FeatureNamer = std::function<void(std::map<uint32_t, std::pair<std::string, std::string>>&, bool legacy)>;
    // The parameters every modern device has come first, then the device's own.
    VirtioDeviceClass(uint16_t id, FeatureNamer describe, ParameterArray own);

    uint16_t deviceId;
    // bit -> (name, description); a bit already named keeps its first entry.
    FeatureNamer describeFeatures;
    // In list order; the records' ids are the factory's to give.
    std::vector<ParameterArray> parameterTables;
};

// The class object of a device type, the one instance for the process (beside each device).
template <class Device> const VirtioDeviceClass& deviceClassOf();

// "Net", "Entropy", ... after the prefix ("Reserved" for ids without a name).
std::string deviceTypeName(uint16_t deviceId, const std::string& prefix);

struct VirtioSegment {
    uint64_t address;
    uint32_t length;
};

// One used element: the chain's head and the bytes the device wrote.
using VirtioUsedElement = std::pair<uint32_t, uint32_t>;

struct VirtioDescriptor {
    uint64_t address = 0;
    uint32_t length = 0;
    uint16_t flags = 0;
    uint16_t next = 0;
};

struct VirtioChain {
    uint16_t head = 0;
    std::vector<VirtioSegment> readable;
    uint32_t readableTotal = 0;
    uint32_t flag = 0;
    std::vector<VirtioSegment> writable;
    uint32_t writableTotal = 0;
    uint32_t usedLength = 0;
    void clear() {
        readable.clear();
        writable.clear();
        readableTotal = writableTotal = usedLength = 0;
    }
};

class VirtioQueue {
public:
    enum State : uint32_t { Idle = 0, SetUp = 1, Active = 2, Broken = 3 };
    static constexpr uint32_t kBatch = 128;

    // `limit`: the largest size a driver may give (QueueNumMax).
    VirtioQueue(VirtioDevice& device, std::string name, uint16_t limit);

    void setupModern(uint64_t desc, uint64_t avail, uint64_t used, uint32_t size);
    void setupLegacy(uint64_t address, uint32_t align, uint32_t size);
    void clear();

    bool pop(VirtioChain& chain);
    void unpop() { --lastAvail; }
    bool isEmpty(bool refresh);
    void setNotification(bool enable);
    bool notificationsEnabled() const { return (usedFlags & 1) == 0; }
    void push(const VirtioChain& chain) { pushUsed(chain.head, chain.usedLength); }
    // Queues a used element (a full batch is written out first); with `publish`, every queued
    // element and the used index reach memory before returning.
    void pushUsed(uint32_t id, uint32_t length, bool publish = false) {
        if (usedIdx_ - publishedIdx_ >= kBatch) writeQueued();
        pending[usedIdx_ - publishedIdx_] = {id, length};
        ++usedIdx_;
        if (publish) writeQueued();
    }
    void pushElement(const VirtioUsedElement& element, bool publish) { pushUsed(element.first, element.second, publish); }
    void pushMany(const VirtioUsedElement* elements, uint32_t count, bool publish);
    // Takes what fits into the batch and writes the batch out when elements remain; answers the
    // number taken. With `all`, repeats until every element is taken.
    uint32_t pushBatch(const VirtioUsedElement* elements, uint32_t count, bool all);
    // A full batch is written out first; then the element is queued when `keepWhenFull`, and
    // false is answered (the element not taken) otherwise.
    bool pushOne(const VirtioUsedElement& element, bool keepWhenFull);

    // One ring field each, through the device's memory access and byte order; ring positions
    // are taken modulo the size.
    VirtioDescriptor readDescriptor(uint32_t index) const;
    uint16_t readAvailFlags() const { return read16(avail_); }
    uint16_t readAvailIdx() { return availIdx = read16(avail_ + 2); }
    uint16_t readUsedEvent() const { return read16(avail_ + 4 + 2ull * size_); }
    uint16_t readAvailEntry(uint32_t i) const { return read16(avail_ + 4 + 2ull * (i & (size_ - 1))); }
    void writeUsedElement(uint32_t i, uint32_t id, uint32_t length) const;
    void writeUsedIdx(uint16_t v) const { write16(used_ + 2, v); }
    void writeUsedFlags(uint16_t v) const { write16(used_, v); }
    void writeAvailEvent(uint16_t v) const { write16(used_ + 4 + 8ull * size_, v); }
    void flushAndNotify();
    void flush();
    void fail(const std::string& message);

    void error(const std::string& text) const;
    void warning(const std::string& text) const;
    void info(const std::string& text) const;

    State state() const { return state_; }
    void setState(State s) { state_ = s; }
    uint32_t index() const { return index_; }
    void setIndex(uint32_t i) { index_ = i; }
    const std::string& name() const { return name_; }
    uint16_t limit() const { return limit_; }
    uint32_t size() const { return size_; }
    uint64_t descAddress() const { return desc_; }
    uint64_t availAddress() const { return avail_; }
    uint64_t usedAddress() const { return used_; }
    uint32_t usedIdx() const { return usedIdx_; }
    uint32_t publishedIdx() const { return publishedIdx_; }

private:
    void setup(uint64_t desc, uint64_t avail, uint64_t used, uint32_t size);
    void writeQueued();
    uint16_t read16(uint64_t address) const;
    void write16(uint64_t address, uint16_t v) const;
    bool ringWrite(uint64_t address, const void* source, uint32_t length) const;
    bool walk(VirtioChain& chain, uint16_t head);
    bool broken(const char* message);
    std::string prefix() const;

    VirtioDevice& device_;
    std::string name_;
    uint16_t limit_;
    uint64_t desc_ = 0, avail_ = 0, used_ = 0;
    uint32_t size_ = 0;
    uint16_t lastAvail = 0, availIdx = 0, usedFlags = 0;
    uint32_t usedIdx_ = 0, publishedIdx_ = 0, signalledIdx = 0;
    std::pair<uint32_t, uint32_t> pending[kBatch];
    uint16_t usedEvent = 0;
    bool usedEventValid = false;
    State state_ = Idle;
    uint32_t index_ = kNoQueue;
};

// One writable region of the configuration space. The callback sees the bytes and
// (offset inside the region << 4) | length; false refuses the write.
struct VirtioConfigField {
    uint32_t offset;
    uint32_t size;
    bool exact;
    std::function<bool(const uint8_t*, uint32_t)> callback;
};

class VirtioDevice {
public:

    VirtioDevice(VirtioTransport& transport, const VirtioDeviceClass& deviceClass,
                 pv::RandomContextTransactionGenerator* generator, bool secureAccesses);
    virtual ~VirtioDevice() = default;

    // ---- the device type's hooks ----
    virtual void init() {}
    virtual bool acceptFeatures() { return true; }
    // The same judgement under the name the device types give it.
    bool featuresAccepted() { return acceptFeatures(); }
    virtual bool activate() { return true; }
    virtual void queueNotified(uint32_t index) = 0;
    virtual void deactivate() {}
    virtual void reset() {}
    virtual void terminate() {}

    // ---- the transport's operations ----
    void writeDriverFeatures(uint32_t value, uint32_t select);
    void writeStatus(uint8_t value);
    // In line: a request's own two register writes end here.
    void acknowledgeInterrupt(uint32_t value) {
        if (value & ~3u) unknownAckBits();
        if (value & 3u) {
            interruptStatus_ &= ~value;
            if (interruptStatus_ == 0) transport_.lowerInterrupt();
        }
    }
    void readConfig(uint32_t offset, uint8_t* destination, uint32_t length) const;
    void writeConfig(uint32_t offset, const uint8_t* source, uint32_t length);
    void notify(uint32_t index) {
        VirtioQueue* q = queue(index);
        if (q && q->state() == VirtioQueue::Active) queueNotified(index);
    }
    void resetQueue(uint32_t index);
    void setupQueueLegacy(uint32_t index, uint64_t address, uint32_t align, uint32_t size);
    void setupQueue(uint32_t index, uint64_t desc, uint64_t avail, uint64_t used, uint32_t size);
    void terminateDevice();

    // ---- the concrete device's operations ----
    void setDeviceFeatures(uint64_t features, uint64_t transportFeatures);
    void addQueue(VirtioQueue& queue, uint32_t index);
    void removeQueue(VirtioQueue& queue);
    void addConfigField(uint32_t offset, uint32_t size, bool exact,
                        std::function<bool(const uint8_t*, uint32_t)> callback = nullptr);
    void notifyConfigChange();
    void setNeedsReset();
    void raiseQueueInterrupt(uint32_t index);
    void quiesce();
    bool readMemory(uint64_t address, void* destination, uint32_t length);
    bool writeMemory(uint64_t address, const void* source, uint32_t length);
    bool checkReadable(uint64_t address, uint32_t length);
    bool checkWritable(uint64_t address, uint32_t length);
    bool readSegments(const std::vector<VirtioSegment>& segments, void* destination, uint32_t offset, uint32_t length);
    bool writeSegments(const std::vector<VirtioSegment>& segments, const void* source, uint32_t offset,
                       uint32_t length);
    void error(const std::string& text) const { transport_.deviceMessage(-1, text); }
    void warning(const std::string& text) const { transport_.deviceMessage(0, text); }
    void info(const std::string& text) const { transport_.deviceMessage(1, text); }

    // ---- state ----
    const VirtioDeviceClass& deviceClass() const { return class_; }
    VirtioTransport& transport() const { return transport_; }
    uint64_t deviceFeatures() const { return deviceFeatures_; }
    uint64_t driverFeatures() const { return driverFeatures_; }
    bool accepted(uint64_t bit) const { return (driverFeatures_ & bit) != 0; }
    uint32_t featureState() const { return featureState_; }
    bool activated() const { return activated_; }
    uint32_t interruptStatus() const { return interruptStatus_; }
    uint32_t configGeneration() const { return configGeneration_; }
    uint8_t status() const { return status_; }
    // 1: ring fields little-endian; otherwise byte-swapped.
    uint32_t ringByteOrder() const { return ringByteOrder_; }
    void setRingByteOrder(uint32_t order) { ringByteOrder_ = order; }
    uint32_t configSize() const { return configSize_; }
    const std::vector<VirtioQueue*>& queues() const { return queues_; }
    VirtioQueue* queue(uint32_t index) const { return index < queues_.size() ? queues_[index] : nullptr; }
    const pv::TransactionAttributes& readAttributes() const { return read_; }
    const pv::TransactionAttributes& writeAttributes() const { return write_; }
    const std::vector<VirtioConfigField>& configFields() const { return fields_; }

protected:
    void setConfigSpace(uint8_t* config, uint32_t size) {
        config_ = config;
        configSize_ = size;
    }

private:
    friend class VirtioQueue; // its ring writes take the one-piece path in line

    void unknownAckBits();
    void deviceReset();
    void raiseConfig();
    bool transfer(bool write, uint64_t address, uint8_t* data, uint32_t length);
    bool probe(bool write, uint64_t address, uint32_t length);

    const VirtioDeviceClass& class_;
    uint64_t deviceFeatures_ = 0;
    uint64_t driverFeatures_ = 0;
    uint32_t featureState_ = 0;
    bool activated_ = false;
    uint32_t interruptStatus_ = 0;
    uint32_t configGeneration_ = 0;
    uint8_t status_ = 0;
    uint32_t ringByteOrder_ = 0;
    std::vector<VirtioConfigField> fields_;
    uint8_t* config_ = nullptr;
    uint32_t configSize_ = 0;
    VirtioTransport& transport_;
    pv::RandomContextTransactionGenerator* generator_;
    pv::TransactionAttributes read_, write_;
    std::vector<VirtioQueue*> queues_;
};

// The base of a device whose class object is the one instance of `C` (C::instance()).
template <class C> class VirtioDeviceWithClass : public VirtioDevice {
protected:
    VirtioDeviceWithClass(VirtioTransport& transport, pv::RandomContextTransactionGenerator* generator,
                          bool secureAccesses)
        : VirtioDevice(transport, C::instance(), generator, secureAccesses) {}
};

} // namespace mfw_virtio
