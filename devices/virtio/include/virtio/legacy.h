// The legacy (pre-1.0) virtio framework: the bus glue (VirtioModel), device memory areas and the
// byte streams over descriptor chains, the one split ring of a device, and the device core with
// the legacy MMIO register map and the legacy PCI header. Everything runs on the simulation
// thread; misuse by target software becomes a warning, an ABORT or a stopped queue.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cp/serialization.h"
#include "pv/transaction.h"
#include "pv/transaction_attributes.h"

namespace mfw {
class ComponentTrace;
class Signal;
}
namespace pv {
class RandomContextTransactionGenerator;
}
namespace oniv {
class RegisterEventEmitter;
}

namespace mfw_virtio {

class Device;
class DeviceComponentOniv;

// Largest host bounce buffer of one memory area: a descriptor may announce 4 GiB, the host
// buffer never exceeds this; longer areas are moved in pieces.
constexpr uint32_t kMaxBounce = 65536;

// One target-memory transfer cut at 4 KiB boundaries of the target address; stops at the first
// chunk that is not OK. `chunk(address, data, bytes, ok)` sees each chunk after it is issued
// (and `before(address, data, bytes)` before). Returns the bytes done.
using DmaObserver = std::function<void(uint64_t address, uint8_t* data, uint32_t bytes, bool ok)>;
uint64_t pageBoundedTransfer(pv::RandomContextTransactionGenerator* generator, const pv::TransactionAttributes& a,
                             bool write, uint64_t address, uint8_t* data, uint64_t length,
                             const DmaObserver* before = nullptr, const DmaObserver* after = nullptr);

// The split ring's fixed layout and field codecs (little-endian in target memory).
namespace ring_layout {
constexpr uint64_t descriptorBytes(uint32_t n) { return 16ull * n; }
constexpr uint64_t availableBytes(uint32_t n) { return 2ull * n + 4; }
constexpr uint64_t usedBytes(uint32_t n) { return 8ull * n + 4; }
// The used ring: the end of the available ring raised to the alignment (0: unchanged).
uint64_t usedAddress(uint64_t base, uint32_t n, uint32_t alignment);
struct Descriptor {
    uint64_t address = 0;
    uint32_t length = 0;
    uint16_t flags = 0;
    uint16_t next = 0;
};
// In line: every popped descriptor passes here.
inline Descriptor decodeDescriptor(const uint8_t* p) {
    Descriptor d;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&d.address, p, 8);
    std::memcpy(&d.length, p + 8, 4);
    std::memcpy(&d.flags, p + 12, 2);
    std::memcpy(&d.next, p + 14, 2);
#else
    for (int i = 0; i < 8; ++i) d.address |= uint64_t(p[i]) << (8 * i);
    for (int i = 0; i < 4; ++i) d.length |= uint32_t(p[8 + i]) << (8 * i);
    d.flags = uint16_t(p[12] | (p[13] << 8));
    d.next = uint16_t(p[14] | (p[15] << 8));
#endif
    return d;
}
void encodeDescriptor(const Descriptor& d, uint8_t* p);
} // namespace ring_layout

// Bounce buffers of kMaxBounce bytes kept for reuse, so a request allocates none of that size.
class BouncePool {
public:
    std::unique_ptr<uint8_t[]> take();
    void give(std::unique_ptr<uint8_t[]> b);

private:
    std::vector<std::unique_ptr<uint8_t[]>> free_;
};

// Trace observer of a model (the component makes the trace sources behind it).
struct ModelTrace {
    virtual ~ModelTrace() = default;
    virtual void registerRead(uint64_t offset, uint32_t what, const uint8_t* data, uint32_t bytes) = 0;
    virtual void registerReadAbort(uint64_t offset, uint32_t what, uint32_t width) = 0;
    virtual void registerWrite(uint64_t offset, uint32_t what, const uint8_t* data, uint32_t bytes, bool ok) = 0;
    virtual void interrupt(uint32_t value) = 0; // 0 low, 1 high, 2 pulsed
    virtual void data(uint32_t kind, uint64_t address, bool ns, const uint8_t* bytes, uint32_t size) = 0;
    // Whether a DMA transfer of that direction would fire anything now (else its pieces skip the calls).
    virtual bool tracesData(bool write) { (void)write; return true; }
    // A word whose bits kDataReadHeard (kDataWriteHeard) are clear only while tracesData(false)
    // (tracesData(true)) is false: one load decides a transfer that nobody hears.
    static constexpr uint32_t kDataReadHeard = 0x7, kDataWriteHeard = 0x38;
    virtual const uint32_t* dataHearing() {
        static const uint32_t always = ~uint32_t(0);
        return &always;
    }
};

// Bus side of a legacy device: DMA generator and attributes, interrupt lines, messages, window.
class LegacyTrace;

class VirtioModel {
public:
    // The eleven trace sources of the device (virtio/trace.h).
    using tracer_t = LegacyTrace;
    // `report` null: quiet (every message is dropped).
    using Report = std::function<void(int severity, const std::string& text)>;
    VirtioModel(pv::RandomContextTransactionGenerator* generator, mfw::Signal* interrupt, mfw::Signal* msix0,
                mfw::Signal* msix1, Report report, bool secure_accesses, std::string name, bool pci_transport,
                uint32_t transaction_attributes);
    ~VirtioModel();

    void setDevice(Device* device) { device_ = device; }
    Device* device() const { return device_; }
    // Makes the tracer once and registers its sources with `componentTrace` (none: registered
    // by no one); a second call does nothing.
    void createTraceSources(mfw::ComponentTrace* componentTrace);
    tracer_t* tracer() const { return tracer_.get(); }
    void setTrace(ModelTrace* trace) {
        trace_ = trace;
        dataHearing_ = trace ? trace->dataHearing() : &kUnheard;
    }

    void raiseInterrupt();
    void lowerInterrupt();
    void pulseMsix(uint32_t vector);
    void report(int severity, const char* format, ...) __attribute__((format(printf, 3, 4)));
    const std::string& modelName() const { return name_; }
    bool pciTransport() const { return pci_transport; }
    uint32_t configOffset() const;
    bool readMemory(uint64_t address, uint32_t length, uint8_t* data);
    BouncePool& bouncePool() { return pool_; }
    bool writeMemory(uint64_t address, uint32_t length, const uint8_t* data);
    void infoValueChanged(uint64_t value);

    // The register window (the component's device port). Debug accesses answer ABORT.
    pv::Tx_Result busRead(pv::ReadTransaction tx);
    pv::Tx_Result busWrite(pv::WriteTransaction tx);

    const pv::TransactionAttributes& readAttributes() const { return read_attributes; }
    const pv::TransactionAttributes& writeAttributes() const { return write_attributes; }

private:
    bool transfer(bool write, uint64_t address, uint32_t length, uint8_t* data);
    // Out of line: the untraced transfer above stays short.
    bool tracedTransfer(bool write, uint64_t address, uint32_t length, uint8_t* data) __attribute__((noinline));
    bool transferFailed(bool write, uint64_t failedAt) __attribute__((noinline, cold));

    bool pci_transport;
    std::string name_;
    pv::RandomContextTransactionGenerator* generator_;
    mfw::Signal* interrupt_;
    mfw::Signal* msix_[2];
    Report report_;
    Device* device_ = nullptr;
    pv::TransactionAttributes read_attributes, write_attributes;
    ModelTrace* trace_ = nullptr;
    static constexpr uint32_t kUnheard = 0;
    const uint32_t* dataHearing_ = &kUnheard;
    BouncePool pool_;
    std::unique_ptr<tracer_t> tracer_;
};

// One range of target memory moved through a host bounce buffer.
class Memory {
public:
    virtual ~Memory() = default;
    // A pointer to `length` bytes at `offset`; length may come back shorter (the bounce buffer's
    // size). Reads fetch target memory now; writes reach it at release(): the device fills every
    // byte of a writable span before it releases it.
    virtual uint8_t* acquire(uint64_t offset, uint32_t& length) = 0;
    virtual void release() = 0;
    // Ends the access without writing anything back (a failed fill leaves target memory as it was).
    virtual void discard() = 0;
    virtual uint64_t base() const = 0;
    virtual uint64_t size() const = 0;
    virtual bool writable() const = 0;
    // A field of `n` bytes (at most kFieldBytes, inside the area) read or written whole: the same
    // access as acquire() of the span, its copy and release().
    static constexpr uint32_t kFieldBytes = 64;
    virtual void readField(uint64_t offset, uint8_t* destination, uint32_t n);
    virtual void writeField(uint64_t offset, const uint8_t* source, uint32_t n);
};

// Where rings and streams get their areas from, and give them back to.
class MemoryProvider {
public:
    virtual ~MemoryProvider() = default;
    virtual std::unique_ptr<Memory> createMemory(uint64_t address, uint64_t size, bool writable) = 0;
    virtual void destroyMemory(std::unique_ptr<Memory> area) = 0;
};

class DeviceMemory : public Memory {
public:
    DeviceMemory(VirtioModel& model, uint64_t base, uint64_t size, bool writable);
    uint8_t* acquire(uint64_t offset, uint32_t& length) override;
    void release() override;
    void discard() override;
    uint64_t base() const override { return base_; }
    uint64_t size() const override { return size_; }
    bool writable() const override { return writable_; }
    // A given-back area kept by its device: recycle() lets go of what a new area would not hold
    // and tells whether the area may be kept; reuse() then makes it a new range, as if new.
    bool recycle();
    void reuse(uint64_t base, uint64_t size, bool writable);
    void readField(uint64_t offset, uint8_t* destination, uint32_t n) override;
    void writeField(uint64_t offset, const uint8_t* source, uint32_t n) override;

private:
    VirtioModel& model_;
    uint64_t base_, size_;
    bool writable_;
    bool inUse_ = false;
    uint64_t pendingOffset_ = 0;
    uint32_t pendingLength_ = 0;
    // Ring fields and headers fit the inline bytes; larger accesses borrow a kMaxBounce buffer
    // of the device's pool until the area goes.
    uint8_t small_[kFieldBytes] = {};
    std::unique_ptr<uint8_t[]> large_;

public:
    ~DeviceMemory() override;
};


// One descriptor chain as a byte stream with a position; each buffer's direction is enforced
// (std::range_error at the end, std::logic_error for the wrong direction).
class MemoryStream {
public:
    MemoryStream(Device& device, uint32_t id) : device_(device), id_(id) { areas_.reserve(4); }
    // The areas go back to the device that made them.
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    uint32_t id() const { return id_; }
    void addArea(uint64_t address, uint32_t length, bool writable);
    std::size_t areaCount() const { return areas_.size(); }
    const Memory& area(std::size_t i) const { return *areas_[i]; }

    void readBytes(void* destination, uint64_t n);
    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    uint64_t readU64();
    void readString(std::string& s, uint64_t n);
    void writeBytes(const void* source, uint64_t n);
    void writeU8(uint8_t v);
    void writeU16(uint16_t v);
    void writeU32(uint32_t v);
    void writeU64(uint64_t v);
    void writeString(const std::string& s);

    // Direct access to the bytes at the position inside the current area (mode 0 read, 1 write),
    // cut to the area's end and to kMaxBounce; the position moves past them.
    uint8_t* acquireSpan(uint32_t& length, int mode);
    void releaseSpan();
    // Ends a write-mode span without writing it back.
    void discardSpan();

    void seek(uint64_t position);
    void seekFromEnd(int64_t delta);
    void skip(int64_t delta);
    uint64_t position() const { return position_; }
    uint64_t size() const { return size_; }
    uint64_t remaining() const { return size_ - position_; }
    // Stream position of the first device-writable byte (the size when there is none).
    uint64_t firstWritablePosition() const;
    // Whether a target-memory access of the device has failed (the queue stopped): bytes read
    // since then are not the target's.
    bool targetFailed() const;
    // Whether the current area is device-writable (false at the end).
    bool atWritable() const { return current_ < areas_.size() && areas_[current_]->writable(); }
    uint32_t usedLength = 0;

    void print(std::ostream& os) const;
    std::string describe() const;
    // Empties the stream for the chain with head `id`, its areas given back to the device.
    void restart(uint32_t id);

private:
    void locate();
    void checkAccess(int mode) const;
    [[noreturn]] void accessFault(int mode) const __attribute__((noinline, cold));
    // Moves past `length` bytes just taken from the current area `m`.
    void advance(const Memory& m, uint32_t length);
    // The current area when `n` bytes in `mode` fit it as one field (null otherwise).
    Memory* fieldArea(uint64_t n, int mode);

    Device& device_;
    uint32_t id_;
    std::vector<std::unique_ptr<Memory>> areas_;
    std::size_t current_ = 0;
    uint64_t areaOffset_ = 0;
    Memory* acquired_ = nullptr;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    bool used_ = false;
};

// The one virtqueue of a legacy device. Its three parts are areas of the device (descriptor
// table and available ring read-only, used ring write-only), asked for in that order.
class Ring : public cp::Serializable {
public:
    Ring(uint64_t base, uint16_t queueSize, uint32_t alignment, Device& device, VirtioModel& model);
    // The areas go back to the device in the same order.
    ~Ring() override;
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
    uint16_t nextAvailable();
    std::unique_ptr<MemoryStream> nextChain();
    void putUsed(std::unique_ptr<MemoryStream> stream);
    void putUsedElement(uint32_t id, uint32_t length);
    void serialize(cp::SerializationInterface* s);
    void serialize(const char* name, cp::SerializationInterface* s) override;

    uint64_t base() const { return base_; }
    uint16_t size() const { return n_; }
    uint64_t usedBase() const { return usedAt_; }
    uint16_t availableIndex = 0;
    uint16_t usedIndex = 0;

private:
    // Each field is its own access of target memory through its area.
    bool readField(Memory& area, uint64_t offset, void* out, uint32_t bytes);
    Device& device_;
    VirtioModel& model_;
    uint64_t usedAt_;
    std::unique_ptr<Memory> descriptors_, available_, used_;
    // The stream of the last chain handed back, restarted by the next nextChain.
    std::unique_ptr<MemoryStream> spare_;
    uint64_t base_;
    uint16_t n_;
};

// The legacy device core: register state, the one queue, interrupts, reset and checkpoint.
class Device : public MemoryProvider, public cp::Serializable {
public:
    Device(VirtioModel& model, uint32_t device_id, uint32_t vendor_id, bool pci_transport);
    ~Device() override;

    std::unique_ptr<Memory> createMemory(uint64_t address, uint64_t size, bool writable) override;
    void destroyMemory(std::unique_ptr<Memory> area) override;
    virtual void readConfig(uint32_t offset, uint8_t* destination, uint32_t length) = 0;
    virtual void writeConfig(uint32_t offset, const uint8_t* source, uint32_t length) = 0;
    virtual void reset();
    virtual uint8_t getStatus() { return status; }
    virtual void setStatus(uint8_t v) { status = v; }
    virtual uint32_t getHostFeatures() = 0;
    virtual void setGuestFeatures(uint32_t v);
    virtual uint32_t getQueueCount() { return 1; }
    virtual uint16_t getQueueNumMax(uint32_t) { return queue_num_max; }
    virtual void setQueueSize(uint32_t, uint32_t size) { queue_size = uint16_t(size); }
    virtual uint64_t getQueueAddress(uint32_t) { return queue_addr; }
    virtual void setQueueAddress(uint32_t queue, uint64_t address);
    virtual void releaseQueue(uint32_t queue);
    virtual void notifyQueue(uint32_t) {}
    virtual void serialize(cp::SerializationInterface* s);
    void serialize(const char* name, cp::SerializationInterface* s) override;

    // Legacy MMIO register file (offsets below 0x100).
    bool readRegister(uint32_t offset, uint32_t& value, bool debug);
    bool writeRegister(uint32_t offset, uint32_t value, bool debug);
    // Legacy PCI header by width (offset inside the header).
    uint64_t pciRead(uint32_t offset, uint32_t width);
    void pciWrite(uint32_t offset, uint32_t width, uint64_t value);

    void raiseQueueInterrupt();
    void raiseConfigInterrupt();
    bool isMsixEnabled() const { return msix_is_enabled; }
    void setMsixEnabled(bool on) { msix_is_enabled = on; }

    // The debug server's view of the registers and its "Virtio_REG_READ" / "Virtio_REG_WRITE"
    // events: each register read and accepted write is reported there (none: nothing is).
    void setRegisterView(DeviceComponentOniv* view) { register_view = view; }
    void setRegisterEvents(oniv::RegisterEventEmitter* readEvent, oniv::RegisterEventEmitter* writeEvent) {
        read_event = readEvent;
        write_event = writeEvent;
    }

    bool queueReady() const { return queue_ready; }
    void setQueueReady(bool r) { queue_ready = r; }
    Ring* ring() const { return ring_.get(); }
    VirtioModel& model() const { return model_; }
    uint32_t interruptState() const { return intr_state; }
    uint16_t queueSize() const { return queue_size; }
    uint32_t alignment() const { return alignment_; }
    uint32_t pageShift() const { return page_shift; }

protected:
    // Whether the queue may be processed: a live ring of a size other than 0.
    bool queueUsable();
    VirtioModel& model_;

private:
    uint32_t oldValueOf(uint32_t offset);
    void reportRead(uint32_t offset, uint32_t value, bool debug);
    void reportWrite(uint32_t offset, uint32_t oldValue, uint32_t newValue, bool debug);

    uint32_t device_id, vendor_id;
    uint32_t page_shift = 0;
    uint32_t alignment_ = 0;
    uint8_t status = 0;
    uint32_t intr_state = 0;
    bool pci_transport;
    DeviceComponentOniv* register_view = nullptr;
    // Given-back areas of this device's own kind, handed out again by createMemory.
    std::vector<std::unique_ptr<DeviceMemory>> spareAreas_;
    std::unique_ptr<Ring> ring_;
    bool queue_ready = false;
    bool sizeReported_ = false;
    uint32_t host_features_sel = 0;
    uint32_t guest_features = 0;
    uint32_t guest_features_sel = 0;
    uint32_t queue_sel = 0;
    uint16_t queue_num_max = 256;
    uint16_t queue_size = 0;
    uint64_t queue_addr = 0;
    uint32_t last_queue_notified = 0;
    uint32_t last_interrupt_ack = 0;
    uint16_t msix_config_vector = 0xFFFF;
    uint16_t msix_queue_vector = 0xFFFF;
    bool msix_is_enabled = false;
    oniv::RegisterEventEmitter* read_event = nullptr;
    oniv::RegisterEventEmitter* write_event = nullptr;
};

} // namespace mfw_virtio
