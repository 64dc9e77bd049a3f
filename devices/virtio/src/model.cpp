/*
 * Joins a virtio device model to a simulated bus in both directions. Bus accesses enter through
 * busRead and busWrite, which pick a window from the transport and the offset and hand the beat to
 * device_. The device's own memory traffic goes out through transfer, which takes a short path
 * unless a data trace source is listening. Interrupts leave as signal changes, and trace events
 * are emitted while trace_ is set. Until device_ is set, bus accesses abort.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mfw/standard_ports.h"
#include "dma_piece.h"
#include "virtio/legacy.h"
#include "virtio/trace.h"

namespace mfw_virtio {

namespace {

// Kind 0 puts 1 in the bits from 8 up and other kinds put 2 there; kind 2 also sets DEBUG. So 0xBB
// with kind 0 and secure accesses gives 0x1BB, and kind 1 gives 0x2BB.
pv::TransactionAttributes attributes(uint32_t memoryTypes, bool secure, uint32_t kind) {
    pv::TransactionAttributes a;
    a.attributeWord = memoryTypes | ((kind == 0 ? 1u : 2u) << 8);
    if (!secure) a.attributeWord |= pv::TransactionAttributes::NON_SECURE;
    if (kind == 2) a.attributeWord |= pv::TransactionAttributes::DEBUG;
    a.masterId = 0xFFFFFFFFu;
    return a;
}

// Region codes of the register trace.
enum : uint32_t { kPciHeader = 0, kPciConfig = 1, kMmioRegisters = 2, kMmioConfig = 3 };

// Width in bytes of an access; 0 for a width that is no power of two. A burst reaches the
// window one beat at a time, each call owning one beat of the data buffer.
uint32_t widthOf(const pv::TransactionBase& tx) {
    const uint32_t w = tx.getBeatBytes();
    // Beats wider than 16 bytes count as 0 as well, so an accepted width fits the 16-byte buffers
    // of busRead and busWrite.
    return w <= 16 ? w : 0;
}

// Puts the byte at the lowest address in the lowest bits: 34 12 (hex) gives 0x1234. Bytes after
// the eighth are left out of the value.
uint64_t bytesValue(const uint8_t* d, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n && i < 8; ++i) v |= uint64_t(d[i]) << (8 * i);
    return v;
}

} // namespace

// Both attribute words are worked out once here, so transfers only choose between them. The signal
// pointers may be null, as they are tested before use.
VirtioModel::VirtioModel(pv::RandomContextTransactionGenerator* generator, mfw::Signal* interrupt, mfw::Signal* msix0,
                         mfw::Signal* msix1, Report report, bool secure_accesses, std::string name, bool pci_transport,
                         uint32_t transaction_attributes)
    : pci_transport(pci_transport), name_(std::move(name)), generator_(generator), interrupt_(interrupt),
      msix_{msix0, msix1}, report_(std::move(report)),
      read_attributes(attributes(0xBB, secure_accesses, transaction_attributes)),
      write_attributes(attributes(0x77, secure_accesses, transaction_attributes)) {}

VirtioModel::~VirtioModel() = default;

void VirtioModel::createTraceSources(mfw::ComponentTrace* componentTrace) {
    // A second call changes nothing, even when it passes a different componentTrace.
    if (tracer_) return;
    tracer_ = std::make_unique<tracer_t>();
    setTrace(tracer_.get());
    if (componentTrace) tracer_->registerWith(*componentTrace);
}

// The trace event comes before the binding test, so a level change is traced even with no line
// connected.
void VirtioModel::raiseInterrupt() {
    if (trace_) trace_->interrupt(1);
    if (interrupt_ && !interrupt_->setValue.isUnbound()) interrupt_->setValue(mfw::Signal::Set);
}

void VirtioModel::lowerInterrupt() {
    if (trace_) trace_->interrupt(0);
    if (interrupt_ && !interrupt_->setValue.isUnbound()) interrupt_->setValue(mfw::Signal::Clear);
}

// A vector above 1 or a null signal is dropped without a trace event, while an unbound signal is
// still traced. Set followed at once by Clear makes an edge, so no later call has to lower the
// line.
void VirtioModel::pulseMsix(uint32_t vector) {
    if (vector > 1 || !msix_[vector]) return;
    if (trace_) trace_->interrupt(2);
    if (msix_[vector]->setValue.isUnbound()) return;
    msix_[vector]->setValue(mfw::Signal::Set);
    msix_[vector]->setValue(mfw::Signal::Clear);
}

void VirtioModel::report(int severity, const char* format, ...) {
    if (!report_) return;
    // Longer messages are cut to 1023 characters and the terminator.
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    report_(severity, text);
}

// Start of the device configuration in the PCI window, which moves with the MSI-X state. Offset 22
// is configuration byte 2 while MSI-X is off, but belongs to the header while it is on. It is
// therefore asked for again at each access.
uint32_t VirtioModel::configOffset() const { return device_ && device_->isMsixEnabled() ? 24 : 20; }

void VirtioModel::infoValueChanged(uint64_t value) {
    if (device_) device_->setMsixEnabled((value & 1) != 0);
}

// Always returns false, so that transfer and tracedTransfer can chain it behind || as their
// failure result.
bool VirtioModel::transferFailed(bool write, uint64_t failedAt) {
    report(0, write ? "Virtio device failed to write memory at 0x%016lx\n" : "Virtio device failed to read memory at 0x%016lx\n",
           (unsigned long)failedAt);
    if (device_) device_->setQueueReady(false);
    return false;
}

bool VirtioModel::transfer(bool write, uint64_t address, uint32_t length, uint8_t* data) {
    if (length == 0) return true;
    // Subscriptions change between accesses of the simulation, not inside one transfer: while no
    // data source is subscribed the pieces go without observers. The word's bits stay set while
    // a source's bypass is undecided, so tracesData still decides it at the first transfer.
    if ((*dataHearing_ & (write ? ModelTrace::kDataWriteHeard : ModelTrace::kDataReadHeard)) && trace_->tracesData(write))
        return tracedTransfer(write, address, length, data);
    const pv::TransactionAttributes& a = write ? write_attributes : read_attributes;
    if (generator_ && fitsOnePiece(address, length))
        return onePieceTransfer(generator_, a, write, address, data, length) || transferFailed(write, address);
    // The result is the number of bytes moved, so address + done is where the transfer stopped. If
    // 0x10 of 0x40 bytes from 0x1FF0 were moved, 0x2000 is reported.
    const uint64_t done = pageBoundedTransfer(generator_, a, write, address, data, length, nullptr, nullptr);
    return done == length || transferFailed(write, address + done);
}

// Does the same work as transfer, but always through the piecewise path, because that one takes
// the observers.
bool VirtioModel::tracedTransfer(bool write, uint64_t address, uint32_t length, uint8_t* data) {
    const pv::TransactionAttributes& a = write ? write_attributes : read_attributes;
    const bool ns = a.isNonSecure();
    ModelTrace* const t = trace_;
    // Kinds: 0 read start, 1 read, 2 read abort, 3 write start, 4 write, 5 write abort.
    const DmaObserver before = [t, write, ns](uint64_t addr, uint8_t* d, uint32_t n, bool) {
        // A write can show its bytes before the access. A read has none yet and passes null.
        t->data(write ? 3 : 0, addr, ns, write ? d : nullptr, n);
    };
    const DmaObserver after = [t, write, ns](uint64_t addr, uint8_t* d, uint32_t n, bool ok) {
        // Bytes go out here just for a read that succeeded; a failed read passes null, so stale
        // buffer contents are not traced.
        t->data(write ? (ok ? 4 : 5) : (ok ? 1 : 2), addr, ns, !write && ok ? d : nullptr, n);
    };
    const uint64_t done = pageBoundedTransfer(generator_, a, write, address, data, length, &before, &after);
    return done == length || transferFailed(write, address + done);
}

bool VirtioModel::readMemory(uint64_t address, uint32_t length, uint8_t* data) { return transfer(false, address, length, data); }
bool VirtioModel::writeMemory(uint64_t address, uint32_t length, const uint8_t* data) {
    // The cast lets both directions share one pointer type.
    return transfer(true, address, length, const_cast<uint8_t*>(data));
}

// Configuration space takes single bytes and MMIO registers take aligned 4-byte words; other
// shapes abort. A PCI header write of unsupported width is reported and dropped, yet still answers
// OK. With MMIO, a one-byte write at 0x105 reaches configuration byte 5.
pv::Tx_Result VirtioModel::busWrite(pv::WriteTransaction tx) {
    const pv::Tx_Result ok(pv::Tx_Result::OK), abort(pv::Tx_Result::ABORT);
    if (!device_) return abort;
    const uint32_t width = widthOf(tx);
    const uint64_t offset = tx.getAddress();
    uint8_t data[16] = {};
    if (width) tx.getData(data, width);
    const uint64_t value = bytesValue(data, width);
    uint32_t what = 0;
    bool served = true;
    if (pci_transport) {
        // Taken before the device sees the write, so one access uses one boundary throughout.
        const uint32_t co = configOffset();
        if (offset < co) {
            what = kPciHeader;
            if (width == 1 || width == 2 || width == 4 || width == 8)
                device_->pciWrite(uint32_t(offset), width, value);
            else
                report(0, "Virtio PCI is not yet spec conformant. Ignoring write at 0x%016lx width %d\n",
                       (unsigned long)offset, int(width));
        } else {
            what = kPciConfig;
            served = width == 1;
            if (served) device_->writeConfig(uint32_t(offset - co), data, 1);
        }
    } else if (offset > 0xFF) {
        what = kMmioConfig;
        served = width == 1;
        if (served) device_->writeConfig(uint32_t(offset - 0x100), data, 1);
    } else {
        what = kMmioRegisters;
        served = width == 4 && (offset & 3) == 0;
        if (served) device_->writeRegister(uint32_t(offset), uint32_t(value), false);
    }
    // Refused writes are traced too, with served telling them apart.
    if (trace_) trace_->registerWrite(offset, what, data, width, served);
    return served ? ok : abort;
}

// Follows the same window and width rules as busWrite. The value is gathered in data first, and
// the transaction is filled at the end if something was stored.
pv::Tx_Result VirtioModel::busRead(pv::ReadTransaction tx) {
    const pv::Tx_Result ok(pv::Tx_Result::OK), abort(pv::Tx_Result::ABORT);
    if (!device_) return abort;
    const uint32_t width = widthOf(tx);
    const uint64_t offset = tx.getAddress();
    uint8_t data[16] = {};
    uint32_t what = 0;
    bool served = true, stored = false;
    if (pci_transport) {
        const uint32_t co = configOffset();
        if (offset < co) {
            what = kPciHeader;
            if (width == 1 || width == 2 || width == 4 || width == 8) {
                const uint64_t v = device_->pciRead(uint32_t(offset), width);
                // Lowest byte first, the inverse of bytesValue.
                for (uint32_t i = 0; i < width; ++i) data[i] = uint8_t(v >> (8 * i));
                stored = true;
            } else {
                report(-1, "Unsupported virtio PCI read at 0x%016lx width %d\n", (unsigned long)offset, int(width));
            }
        } else {
            what = kPciConfig;
            served = width == 1;
            if (served) {
                device_->readConfig(uint32_t(offset - co), data, 1);
                stored = true;
            }
        }
    } else if (offset > 0xFF) {
        what = kMmioConfig;
        served = width == 1;
        if (served) {
            device_->readConfig(uint32_t(offset - 0x100), data, 1);
            stored = true;
        }
    } else {
        what = kMmioRegisters;
        served = width == 4 && (offset & 3) == 0;
        if (served) {
            uint32_t v = 0;
            // A register the file does not answer reads as 0, as the register file yields it.
            device_->readRegister(uint32_t(offset), v, false);
            std::memcpy(data, &v, 4);
            stored = true;
        }
    }
    if (!served) {
        if (trace_) trace_->registerReadAbort(offset, what, width);
        return abort;
    }
    // After a PCI header read of unsupported width, stored is false: the transaction's data is
    // left alone, the result is OK and the trace shows zeros.
    if (stored) tx.setData(data, width);
    if (trace_) trace_->registerRead(offset, what, data, width);
    return ok;
}

} // namespace mfw_virtio
