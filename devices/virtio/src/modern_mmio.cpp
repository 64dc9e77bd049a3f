#include "virtio/modern_mmio.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "virtio/debug_shell.h"
#include "virtiommio_registers.h"

namespace mfw_virtio {

namespace {

enum : uint32_t {
    MagicValue = 0x00, Version = 0x04, DeviceID = 0x08, VendorID = 0x0C, DeviceFeatures = 0x10,
    DeviceFeaturesSel = 0x14, DriverFeatures = 0x20, DriverFeaturesSel = 0x24, GuestPageSize = 0x28,
    QueueSel = 0x30, QueueNumMax = 0x34, QueueNum = 0x38, QueueAlign = 0x3C, QueuePFN = 0x40, QueueReady = 0x44,
    QueueNotify = 0x50, InterruptStatus = 0x60, InterruptACK = 0x64, Status = 0x70, QueueDescLow = 0x80,
    QueueDescHigh = 0x84, QueueAvailLow = 0x90, QueueAvailHigh = 0x94, QueueUsedLow = 0xA0, QueueUsedHigh = 0xA4,
    ConfigGeneration = 0xFC,
};

// The register table (virtiommio_registers.h): a row or field of a variant exists on that
// transport only.
bool ofTransport(const char* variant, bool legacy) {
    return !*variant || std::strcmp(variant, legacy ? "legacy" : "modern") == 0;
}

const virtio_mmio::regs::Row* rowAt(uint32_t offset) {
    for (const virtio_mmio::regs::Row& r : virtio_mmio::regs::kRows)
        if (r.offset == offset) return &r;
    return nullptr;
}

bool onTransport(uint32_t offset, bool legacy) {
    const virtio_mmio::regs::Row* r = rowAt(offset);
    return r && ofTransport(r->variant, legacy);
}

std::vector<gen::ShellRegister> registersOf(bool legacy) {
    std::vector<gen::ShellRegister> rows;
    for (const virtio_mmio::regs::Row& r : virtio_mmio::regs::kRows) {
        if (!ofTransport(r.variant, legacy)) continue;
        gen::ShellRegister s{r.name, r.offset, r.width, r.text, std::strcmp(r.access, "RO") == 0 ? 1u : 0u};
        for (uint32_t k = r.firstField; k < uint32_t(r.firstField) + r.fieldCount; ++k) {
            const virtio_mmio::regs::Field& f = virtio_mmio::regs::kFields[k];
            if (ofTransport(f.variant, legacy)) s.fields.push_back({f.name, f.lsb, f.width, f.text});
        }
        rows.push_back(std::move(s));
    }
    return rows;
}

// The device class's names of its own feature bits, after the transport's: a bit the transport
// names keeps its name.
std::vector<gen::ShellField> classFeatureFields(const VirtioDeviceClass& c, const gen::ShellRegister& features,
                                                bool legacy) {
    std::map<uint32_t, std::pair<std::string, std::string>> names;
    for (const gen::ShellField& f : features.fields) names.emplace(f.lsb, std::make_pair(f.name, f.description));
    if (c.describeFeatures) c.describeFeatures(names, legacy);
    std::vector<gen::ShellField> out;
    for (const auto& n : names) {
        const bool transports = std::any_of(features.fields.begin(), features.fields.end(),
                                            [&](const gen::ShellField& f) { return f.lsb == n.first; });
        if (!transports && n.first < 64) out.push_back({n.second.first, n.first, 1, n.second.second});
    }
    return out;
}

gen::ShellProperties propertiesOf(const char* type) {
    gen::ShellProperties p;
    p.componentName = type;
    return p;
}

// One beat: a burst reaches the window a beat at a time.
uint32_t widthOf(const pv::TransactionBase& tx) {
    const uint32_t w = tx.getBeatBytes();
    return w <= 16 ? w : 0;
}

bool powerOfTwo(uint32_t v) { return (v & (v - 1)) == 0; }

void setHalf(uint64_t& field, bool high, uint32_t value) {
    field = high ? (field & 0xFFFFFFFFull) | (uint64_t(value) << 32) : (field & ~0xFFFFFFFFull) | value;
}

} // namespace

VirtioMMIO::VirtioMMIO(const char* type, const char* name, mfw::SimulationContext* context, const mfw::Params& params,
                       const DeviceMaker& makeDevice)
    : VirtioComponent(type, name, context, params, propertiesOf(type), registersOf(legacyTransportRequested(params))),
      enabled_(boolParameter("enabled")) {
    // The debug view is the register block alone, made with the window at init.
    omitExtendedFeaturesRegister();
    debugViewAtInit();
    for (uint32_t offset = 0; offset < 0x100; offset += 4)
        if (onTransport(offset, legacy_)) registers_ |= 1ull << (offset >> 2);
    createDmaMaster();
    device_ = makeDevice(*this, generator_, params);
    window_ = (device_->configSize() + 0x4FFu) & 0xFFFFFC00u;
    for (uint32_t offset : {uint32_t(DeviceFeatures), uint32_t(DriverFeatures)})
        for (const gen::ShellRegister& r : debugRegisters())
            if (r.offset == offset) {
                appendDebugFields(offset, classFeatureFields(device_->deviceClass(), r, legacy_));
                break;
            }
    finishControl();

    publishPort("pvbus", &pvbus_);
    publishPort("virtio_m", &master_->pvbus_m);
    publishPort("intr", &intr_);
    reapplyParameters();
}

// The device leaves while the transport it calls is whole.
VirtioMMIO::~VirtioMMIO() { device_.reset(); }

VirtioMMIODeviceHUVE::VirtioMMIODeviceHUVE(VirtioMMIO& component, mfw::SimulationContext* context)
    : gen::GeneratedHUVE(debugTraitsOf(deviceTypeName(component.device().deviceClass().deviceId, "Virtio") + "MMIO",
                                       "0.11.34"),
                         &component, context) {}

std::unique_ptr<mfw::HUVEBase> VirtioMMIO::createDebugObject() {
    return std::make_unique<VirtioMMIODeviceHUVE>(*this, simulationContext);
}

// The register window and the debug view exist from init: until then no access reaches the
// registers.
void VirtioMMIO::setupTransport() {
    if (slave_) return;
    slave_ = static_cast<pv::BusSlave*>(adoptChild(
        "bus_slave", pv::BusSlave::create(childInstanceName("bus_slave"), simulationContext, window_, 2)));
    pvbus_.connectTo(slave_->pvbus_s);
    slave_->device.connectTo(devicePort_);
    slave_->setAccess(0, window_, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    createDebugObjectAtInit();
    devicePort_.read.bindFunction([this](pv::ReadTransaction tx) { return busRead(tx); });
    devicePort_.write.bindFunction([this](pv::WriteTransaction tx) { return busWrite(tx); });
    devicePort_.debugRead.bindFunction([](pv::ReadTransaction) { return pv::Tx_Result(pv::Tx_Result::ABORT); });
    devicePort_.debugWrite.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::ABORT); });
}

void VirtioMMIO::resetCode(int level) {
    // Only the transport registers; the device keeps its state until the driver resets it.
    resetRegisters();
    VirtioComponent::resetCode(level);
}

void VirtioMMIO::resetRegisters() {
    for (QueueRegisters& q : queueRegisters) q = QueueRegisters{};
    queueSel = deviceFeaturesSel = driverFeaturesSel = lastNotify = lastAck = 0;
    queueSelValid = false;
}

void VirtioMMIO::raiseInterrupt(uint32_t) {
    if (!intr_.setValue.isUnbound()) intr_.setValue(mfw::Signal::Set);
}

void VirtioMMIO::lowerInterrupt() {
    if (!intr_.setValue.isUnbound()) intr_.setValue(mfw::Signal::Clear);
}

void VirtioMMIO::deviceMessage(int severity, const std::string& text) {
    const std::string path = getHierarchicalName();
    const size_t dot = path.find('.');
    message((dot == std::string::npos ? path : path.substr(dot + 1)) + ": " + text + "\n", severity);
}

bool VirtioMMIO::isRegister(uint32_t offset) const {
    if (offset < 0x100 && (offset & 3) == 0) return (registers_ >> (offset >> 2)) & 1;
    return onTransport(offset, legacy_);
}

VirtioMMIO::QueueRegisters* VirtioMMIO::selected() {
    return queueSelValid && queueSel < queueRegisters.size() ? &queueRegisters[queueSel] : nullptr;
}

bool VirtioMMIO::readRegister(uint32_t offset, uint32_t& value, bool debug) {
    if (!isRegister(offset)) return false;
    const QueueRegisters* q = selected();
    const VirtioDevice& d = *device_;
    switch (offset) {
    case MagicValue: value = 0x74726976; return true;
    case Version: value = legacy_ ? 1 : 2; return true;
    case DeviceID: value = d.deviceClass().deviceId; return true;
    case VendorID: value = kVendorId; return true;
    case DeviceFeatures: value = uint32_t(deviceFeaturesSel ? d.deviceFeatures() >> 32 : d.deviceFeatures()); return true;
    case QueueNumMax:
        value = !q ? 0 : legacy_ && q->desc ? 0 : device_->queue(queueSel)->limit();
        return true;
    case QueuePFN: value = q ? uint32_t(q->desc >> pageShift_) : 0; return true;
    case QueueReady: value = q ? q->alignOrReady : 0; return true;
    case InterruptStatus: value = d.interruptStatus(); return true;
    case Status: value = d.status(); return true;
    case ConfigGeneration: value = d.configGeneration(); return true;
    default: break;
    }
    if (!debug) return false;
    switch (offset) {
    case DeviceFeaturesSel: value = deviceFeaturesSel; return true;
    case DriverFeatures: value = uint32_t(driverFeaturesSel ? d.driverFeatures() >> 32 : d.driverFeatures()); return true;
    case DriverFeaturesSel: value = driverFeaturesSel; return true;
    case GuestPageSize: value = pageShift_ < 32 ? 1u << pageShift_ : 0; return true;
    case QueueSel: value = queueSel; return true;
    case QueueNum: value = q ? q->num : 0; return true;
    case QueueAlign: value = q ? q->alignOrReady : 0; return true;
    case QueueNotify: value = lastNotify; return true;
    case InterruptACK: value = lastAck; return true;
    case QueueDescLow: value = q ? uint32_t(q->desc) : 0; return true;
    case QueueDescHigh: value = q ? uint32_t(q->desc >> 32) : 0; return true;
    case QueueAvailLow: value = q ? uint32_t(q->avail) : 0; return true;
    case QueueAvailHigh: value = q ? uint32_t(q->avail >> 32) : 0; return true;
    case QueueUsedLow: value = q ? uint32_t(q->used) : 0; return true;
    case QueueUsedHigh: value = q ? uint32_t(q->used >> 32) : 0; return true;
    default: return false;
    }
}

bool VirtioMMIO::writeRegister(uint32_t offset, uint32_t value) {
    if (!isRegister(offset)) return false;
    VirtioDevice& d = *device_;
    // A request's own two writes, ahead of the other registers' decoding.
    if (offset == QueueNotify) {
        d.notify(value); // a queue the device lacks is ignored there
        lastNotify = value;
        return true;
    }
    if (offset == InterruptACK) {
        d.acknowledgeInterrupt(value);
        lastAck = value;
        return true;
    }
    switch (offset) {
    case DeviceFeaturesSel:
        if (value <= 1) deviceFeaturesSel = value;
        return true;
    case DriverFeatures: d.writeDriverFeatures(value, driverFeaturesSel); return true;
    case DriverFeaturesSel:
        if (value <= 1) driverFeaturesSel = value;
        return true;
    case GuestPageSize:
        // 0 counts as a power of two and gives a shift of 32.
        if (powerOfTwo(value)) pageShift_ = value == 0 ? 32 : uint32_t(__builtin_ctz(value));
        return true;
    case QueueSel:
        queueSel = value;
        if (d.queue(value)) {
            if (queueRegisters.size() <= value) queueRegisters.resize(size_t(value) + 1);
            queueSelValid = enabled_;
        } else {
            queueSelValid = false;
        }
        return true;
    case Status:
        if ((value & 0xFF) == 0) resetRegisters();
        d.writeStatus(uint8_t(value));
        return true;
    case QueueNum: case QueueAlign: case QueuePFN: case QueueReady: case QueueDescLow: case QueueDescHigh:
    case QueueAvailLow: case QueueAvailHigh: case QueueUsedLow: case QueueUsedHigh: break;
    default: return false;
    }
    // Only the queue registers need the selected queue.
    QueueRegisters* q = selected();
    if (!q) return true;
    switch (offset) {
    case QueueNum: {
        const uint32_t limit = d.queue(queueSel)->limit();
        if (value > limit) deviceMessage(0, "Queue's size exceeds the maximum limit");
        else if (!powerOfTwo(value)) deviceMessage(0, "Queue's size is not power of 2");
        else q->num = uint16_t(value);
        return true;
    }
    case QueueAlign:
        if (powerOfTwo(value)) q->alignOrReady = value;
        return true;
    case QueuePFN:
        q->desc = pageShift_ < 64 ? uint64_t(value) << pageShift_ : 0;
        if (value) d.setupQueueLegacy(queueSel, q->desc, q->alignOrReady, q->num);
        else d.resetQueue(queueSel);
        return true;
    case QueueReady:
        q->alignOrReady = value;
        if (value & 1) d.setupQueue(queueSel, q->desc, q->avail, q->used, q->num);
        else d.resetQueue(queueSel);
        return true;
    case QueueDescLow: setHalf(q->desc, false, value); return true;
    case QueueDescHigh: setHalf(q->desc, true, value); return true;
    case QueueAvailLow: setHalf(q->avail, false, value); return true;
    case QueueAvailHigh: setHalf(q->avail, true, value); return true;
    case QueueUsedLow: setHalf(q->used, false, value); return true;
    case QueueUsedHigh: setHalf(q->used, true, value); return true;
    default: return false;
    }
}

pv::Tx_Result VirtioMMIO::busRead(pv::ReadTransaction tx) {
    const pv::Tx_Result ok(pv::Tx_Result::OK), abort(pv::Tx_Result::ABORT);
    const uint32_t width = widthOf(tx);
    const uint64_t offset = tx.getAddress();
    uint8_t data[16] = {};
    // A refused read hands the master zeros, not what its buffer held before.
    const auto refuse = [&] {
        if (width) tx.setData(data, width);
        return abort;
    };
    if (offset < 0x100) {
        uint32_t v = 0;
        if (width != 4 || (offset & 3) || !readRegister(uint32_t(offset), v, false)) return refuse();
        std::memcpy(data, &v, 4);
    } else {
        if (width == 0 || width > 4 || offset - 0x100 + width > device_->configSize()) return refuse();
        device_->readConfig(uint32_t(offset - 0x100), data, width);
    }
    tx.setData(data, width);
    return ok;
}

pv::Tx_Result VirtioMMIO::busWrite(pv::WriteTransaction tx) {
    const pv::Tx_Result ok(pv::Tx_Result::OK), abort(pv::Tx_Result::ABORT);
    const uint32_t width = widthOf(tx);
    const uint64_t offset = tx.getAddress();
    if (width == 0 || width > 4) return abort;
    if (offset < 0x100) {
        if (width != 4 || (offset & 3)) return abort;
        uint32_t v;
        tx.getData(&v, 4);
        return writeRegister(uint32_t(offset), v) ? ok : abort;
    }
    uint8_t data[4] = {};
    tx.getData(data, width);
    if (offset - 0x100 + width > device_->configSize()) return abort;
    device_->writeConfig(uint32_t(offset - 0x100), data, width);
    return ok;
}

uint32_t VirtioMMIO::registerRead(uint32_t address) {
    uint32_t v = 0;
    readRegister(address, v, true);
    return v;
}

void VirtioMMIO::registerWrite(uint32_t address, uint32_t value) { writeRegister(address, value); }

uint64_t VirtioMMIO::fieldValue(uint32_t address) {
    if (address == DeviceFeatures) return device_->deviceFeatures();
    if (address == DriverFeatures) return device_->driverFeatures();
    return registerRead(address);
}

void VirtioMMIO::fieldValueWritten(uint32_t address, uint64_t value) {
    if (address != DriverFeatures) {
        registerWrite(address, uint32_t(value));
        return;
    }
    // A field writes the word that holds it, as a driver selecting that word would; the selector
    // is left as it was.
    const uint64_t old = device_->driverFeatures();
    for (uint32_t word = 0; word < 2; ++word)
        if (uint32_t(old >> (32 * word)) != uint32_t(value >> (32 * word)))
            device_->writeDriverFeatures(uint32_t(value >> (32 * word)), word);
}

} // namespace mfw_virtio
