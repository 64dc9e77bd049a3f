#include "virtio/modern_mmio.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "pv/bus_master.h"
#include "pv/bus_slave.h"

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

// Which transport has a register: 0 both, 1 legacy only, 2 modern only.
struct RegisterRow {
    gen::ShellRegister shell;
    int only;
};

const RegisterRow kRows[] = {
    {{"MagicValue", MagicValue, 32, "Magic value", 1}, 0},
    {{"Version", Version, 32, "Device version", 1}, 0},
    {{"DeviceID", DeviceID, 32, "Subsystem device ID", 1}, 0},
    {{"VendorID", VendorID, 32, "Subsystem vendor ID", 1}, 0},
    {{"DeviceFeatures", DeviceFeatures, 32, "Host device features flags", 1}, 0},
    {{"DeviceFeaturesSel", DeviceFeaturesSel, 32, "Host device features word select", 0}, 0},
    {{"DriverFeatures", DriverFeatures, 32, "Guest driver features flags", 0}, 0},
    {{"DriverFeaturesSel", DriverFeaturesSel, 32, "Guest driver features word select", 0}, 0},
    {{"GuestPageSize", GuestPageSize, 32, "Guest page size", 0}, 1},
    {{"QueueSel", QueueSel, 32, "VirtQueue index select", 0}, 0},
    {{"QueueNumMax", QueueNumMax, 32, "VirtQueue maximum size", 1}, 0},
    {{"QueueNum", QueueNum, 32, "VirtQueue size", 0}, 0},
    {{"QueueAlign", QueueAlign, 32, "Alignment of VirtQueue used-ring", 0}, 1},
    {{"QueuePFN", QueuePFN, 32, "Guest physical page number of VirtQueue", 0}, 1},
    {{"QueueReady", QueueReady, 32, "VirtQueue ready bit", 0}, 2},
    {{"QueueNotify", QueueNotify, 32, "Notify queue N# of incoming work", 0}, 0},
    {{"InterruptStatus", InterruptStatus, 32, "Interrupt status", 1}, 0},
    {{"InterruptACK", InterruptACK, 32, "Interrupt acknowledge", 0}, 0},
    {{"Status", Status, 32, "Device status", 0}, 0},
    {{"QueueDescLow", QueueDescLow, 32, "VirtQueue descriptor table low 32-bit physical address", 0}, 2},
    {{"QueueDescHigh", QueueDescHigh, 32, "VirtQueue descriptor table high 32-bit physical address", 0}, 2},
    {{"QueueAvailLow", QueueAvailLow, 32, "VirtQueue available ring low 32-bit physical address", 0}, 2},
    {{"QueueAvailHigh", QueueAvailHigh, 32, "VirtQueue available ring high 32-bit physical address", 0}, 2},
    {{"QueueUsedLow", QueueUsedLow, 32, "VirtQueue used ring low 32-bit physical address", 0}, 2},
    {{"QueueUsedHigh", QueueUsedHigh, 32, "VirtQueue used ring high 32-bit physical address", 0}, 2},
    {{"ConfigGeneration", ConfigGeneration, 32, "Configuration atomicity value", 1}, 2},
};

bool onTransport(uint32_t offset, bool legacy) {
    for (const RegisterRow& r : kRows)
        if (r.shell.offset == offset) return r.only == 0 || r.only == (legacy ? 1 : 2);
    return false;
}

std::vector<gen::ShellRegister> registersOf(bool legacy) {
    std::vector<gen::ShellRegister> rows;
    for (const RegisterRow& r : kRows)
        if (r.only == 0 || r.only == (legacy ? 1 : 2)) rows.push_back(r.shell);
    return rows;
}

gen::ShellProperties propertiesOf(const char* type) {
    gen::ShellProperties p;
    p.componentName = type;
    return p;
}

uint32_t widthOf(const pv::TransactionBase& tx) {
    const uint64_t w = uint64_t(tx.getBeatBytes()) * tx.getBeatCount();
    return w && (w & (w - 1)) == 0 && w <= 16 ? uint32_t(w) : 0;
}

bool powerOfTwo(uint32_t v) { return (v & (v - 1)) == 0; }

void setHalf(uint64_t& field, bool high, uint32_t value) {
    field = high ? (field & 0xFFFFFFFFull) | (uint64_t(value) << 32) : (field & ~0xFFFFFFFFull) | value;
}

} // namespace

bool legacyTransportRequested(const mfw::Params& params) {
    auto it = params.find("transport");
    if (it == params.end()) return false;
    std::string t = it->second;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return t == "legacy";
}

VirtioMMIO::VirtioMMIO(const char* type, const char* name, mfw::SimulationContext* context, const mfw::Params& params,
                       const DeviceMaker& makeDevice)
    : gen::ComponentShell(type, name, context, params, propertiesOf(type), registersOf(legacyTransportRequested(params))),
      legacy_(legacyTransportRequested(params)), enabled_(boolParameter("enabled")),
      targetEndian_(boolParameter("target_endian")) {
    master_ = static_cast<pv::BusMaster*>(
        adoptChild("dma_master", new pv::BusMaster(childInstanceName("dma_master"), context)));
    masterControl_.connectTo(master_->control);
    generator_ = masterControl_.createRandomContextTransactionGenerator();
    device_ = makeDevice(*this, generator_, params);
    window_ = (device_->configSize() + 0x4FFu) & 0xFFFFFC00u;
    slave_ = static_cast<pv::BusSlave*>(
        adoptChild("bus_slave", pv::BusSlave::create(childInstanceName("bus_slave"), context, window_, 2)));
    finishControl();

    devicePort_.read.bindFunction([this](pv::ReadTransaction tx) { return busRead(tx); });
    devicePort_.write.bindFunction([this](pv::WriteTransaction tx) { return busWrite(tx); });
    devicePort_.debugRead.bindFunction([](pv::ReadTransaction) { return pv::Tx_Result(pv::Tx_Result::ABORT); });
    devicePort_.debugWrite.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::ABORT); });

    publishPort("pvbus", &pvbus_);
    publishPort("virtio_m", &master_->pvbus_m);
    publishPort("intr", &intr_);
    pvbus_.connectTo(slave_->pvbus_s);
    slave_->device.connectTo(devicePort_);
    slave_->setAccess(0, window_, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    reapplyParameters();
}

VirtioMMIO::~VirtioMMIO() = default;

void VirtioMMIO::initCode() {
    device_->init();
    forwardInit();
}

void VirtioMMIO::resetCode(int level) {
    // Only the transport registers; the device keeps its state until the driver resets it.
    resetRegisters();
    forwardReset(level);
}

void VirtioMMIO::terminateCode() {
    device_->terminateDevice();
    forwardTerminate();
}

void VirtioMMIO::resetRegisters() {
    for (QueueRegisters& q : queueRegisters_) q = QueueRegisters{};
    queueSel_ = deviceFeaturesSel_ = driverFeaturesSel_ = lastNotify_ = lastAck_ = 0;
    queueSelValid_ = false;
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

VirtioMMIO::QueueRegisters* VirtioMMIO::selected() {
    return queueSelValid_ && queueSel_ < queueRegisters_.size() ? &queueRegisters_[queueSel_] : nullptr;
}

bool VirtioMMIO::readRegister(uint32_t offset, uint32_t& value, bool debug) {
    if (!onTransport(offset, legacy_)) return false;
    const QueueRegisters* q = selected();
    const VirtioDevice& d = *device_;
    switch (offset) {
    case MagicValue: value = 0x74726976; return true;
    case Version: value = legacy_ ? 1 : 2; return true;
    case DeviceID: value = d.deviceClass().deviceId; return true;
    case VendorID: value = kVendorId; return true;
    case DeviceFeatures: value = uint32_t(deviceFeaturesSel_ ? d.deviceFeatures() >> 32 : d.deviceFeatures()); return true;
    case QueueNumMax:
        value = !q ? 0 : legacy_ && q->desc ? 0 : device_->queue(queueSel_)->limit();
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
    case DeviceFeaturesSel: value = deviceFeaturesSel_; return true;
    case DriverFeatures: value = uint32_t(driverFeaturesSel_ ? d.driverFeatures() >> 32 : d.driverFeatures()); return true;
    case DriverFeaturesSel: value = driverFeaturesSel_; return true;
    case GuestPageSize: value = pageShift_ < 32 ? 1u << pageShift_ : 0; return true;
    case QueueSel: value = queueSel_; return true;
    case QueueNum: value = q ? q->num : 0; return true;
    case QueueAlign: value = q ? q->alignOrReady : 0; return true;
    case QueueNotify: value = lastNotify_; return true;
    case InterruptACK: value = lastAck_; return true;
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
    if (!onTransport(offset, legacy_)) return false;
    QueueRegisters* q = selected();
    VirtioDevice& d = *device_;
    switch (offset) {
    case DeviceFeaturesSel:
        if (value <= 1) deviceFeaturesSel_ = value;
        return true;
    case DriverFeatures: d.writeDriverFeatures(value, driverFeaturesSel_); return true;
    case DriverFeaturesSel:
        if (value <= 1) driverFeaturesSel_ = value;
        return true;
    case GuestPageSize:
        // 0 counts as a power of two and gives a shift of 32.
        if (powerOfTwo(value)) pageShift_ = value == 0 ? 32 : uint32_t(__builtin_ctz(value));
        return true;
    case QueueSel:
        queueSel_ = value;
        if (d.queue(value)) {
            if (queueRegisters_.size() <= value) queueRegisters_.resize(size_t(value) + 1);
            queueSelValid_ = enabled_;
        } else {
            queueSelValid_ = false;
        }
        return true;
    case QueueNotify:
        if (value < d.queues().size() && d.queue(value)) d.notify(value);
        lastNotify_ = value;
        return true;
    case InterruptACK:
        d.acknowledgeInterrupt(value);
        lastAck_ = value;
        return true;
    case Status:
        if ((value & 0xFF) == 0) resetRegisters();
        d.writeStatus(uint8_t(value));
        return true;
    case QueueNum: case QueueAlign: case QueuePFN: case QueueReady: case QueueDescLow: case QueueDescHigh:
    case QueueAvailLow: case QueueAvailHigh: case QueueUsedLow: case QueueUsedHigh: break;
    default: return false;
    }
    if (!q) return true;
    switch (offset) {
    case QueueNum: {
        const uint32_t limit = d.queue(queueSel_)->limit();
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
        if (value) d.setupQueueLegacy(queueSel_, q->desc, q->alignOrReady, q->num);
        else d.resetQueue(queueSel_);
        return true;
    case QueueReady:
        q->alignOrReady = value;
        if (value & 1) d.setupQueue(queueSel_, q->desc, q->avail, q->used, q->num);
        else d.resetQueue(queueSel_);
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
    uint8_t data[4] = {};
    if (offset < 0x100) {
        uint32_t v = 0;
        if (width != 4 || (offset & 3) || !readRegister(uint32_t(offset), v, false)) return abort;
        std::memcpy(data, &v, 4);
    } else {
        if (width == 0 || width > 4 || offset - 0x100 + width > device_->configSize()) return abort;
        device_->readConfig(uint32_t(offset - 0x100), data, width);
    }
    tx.setData(data, width);
    return ok;
}

pv::Tx_Result VirtioMMIO::busWrite(pv::WriteTransaction tx) {
    const pv::Tx_Result ok(pv::Tx_Result::OK), abort(pv::Tx_Result::ABORT);
    const uint32_t width = widthOf(tx);
    const uint64_t offset = tx.getAddress();
    uint8_t data[4] = {};
    if (width == 0 || width > 4) return abort;
    tx.getData(data, width);
    if (offset < 0x100) {
        uint32_t v = 0;
        std::memcpy(&v, data, 4);
        if (width != 4 || (offset & 3) || !writeRegister(uint32_t(offset), v)) return abort;
        return ok;
    }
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

} // namespace mfw_virtio
