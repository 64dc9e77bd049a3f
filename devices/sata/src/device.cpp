#include "sata/ahci.h"

#include "mfw/async_signal.h"
#include "mfw/scheduler_access.h"
#include "mfw/v1_scheduler.h"

#include <cstdio>
#include <cstring>
#include <system_error>

namespace ahci_ns {

namespace {

void putString(uint16_t* words, int first, int count, const std::string& text) {
    for (int i = 0; i < count; ++i) {
        const size_t k = size_t(2 * i);
        const uint8_t hi = k < text.size() ? uint8_t(text[k]) : ' ';
        const uint8_t lo = k + 1 < text.size() ? uint8_t(text[k + 1]) : ' ';
        words[first + i] = uint16_t(hi << 8 | lo);
    }
}

std::string hex(uint32_t v, int width = 0) {
    char b[16];
    std::snprintf(b, sizeof b, width ? "%02x" : "%x", v);
    return b;
}

bool isRead(uint32_t c) {
    return c == 0x20 || c == 0x24 || c == 0x25 || c == 0x29 || c == 0xC4 || c == 0xC8;
}
bool isWrite(uint32_t c) {
    return c == 0x30 || c == 0x34 || c == 0x35 || c == 0x39 || c == 0x3D || c == 0xC5 || c == 0xCA || c == 0xCE;
}
bool is28(uint32_t c) { return c == 0x20 || c == 0x30 || c == 0xC4 || c == 0xC5 || c == 0xC8 || c == 0xCA; }

} // namespace

// The port's data-transfer runnable: a thread of the simulation that sleeps on its event; the
// worker wakes it from the host through the asynchronous signal, and it hands the finished
// transfers to the device.
class data_xfer_t : public mfw::v1_scheduler::SchedulerRunnable {
public:
    data_xfer_t(const std::string& parentName, mfw::SimulationContext* context,
                mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler)
        : name_(parentName + ".data_xfer"), scheduler_(scheduler), async_("async", context) {
        event_ = scheduler_->createThreadSignal((parentName + ".sim_io_event").c_str());
        async_.callbackPort().signal.bindFunction([this] { notify_completion(); });
    }
    ~data_xfer_t() override {
        // The kernel thread ends with its thread object, then its event goes.
        thread_.reset();
        delete event_;
    }
    // Starts the thread that delivers to `device`; false when none could be made.
    bool attach_device(sata_device_t& device) {
        device_ = &device;
        if (!event_) return false;
        thread_.reset(scheduler_->createThread(name_.c_str(), this));
        if (!thread_) return false;
        thread_->start();
        return true;
    }
    // Any thread: a finished transfer; then, once its worker is idle again, the wake-up.
    void post(std::unique_ptr<xfer_request_t> r) {
        std::lock_guard<std::mutex> hold(lock_);
        done_.push_front(std::move(r));
    }
    void signal() { async_.signal(); }
    // Simulation thread: the oldest finished transfer, or null.
    std::unique_ptr<xfer_request_t> take() {
        std::lock_guard<std::mutex> hold(lock_);
        if (done_.empty()) return nullptr;
        std::unique_ptr<xfer_request_t> r = std::move(done_.back());
        done_.pop_back();
        return r;
    }
    const char* getName() override { return name_.c_str(); }
    // The stack the scheduler starts the thread with; nothing else is answered.
    bool getThreadProperty(uint32_t property, uint64_t* value) override {
        if (property != mfw::v1_scheduler::TP_STACK_SIZE) return false;
        if (value) *value = 65536;
        return true;
    }
    // A notification finds no waiter before the thread first runs: what is queued then is
    // handed over first.
    void threadProc() override {
        for (;;) {
            if (device_) device_->drainCompletions();
            scheduler_->wait(event_);
        }
    }

private:
    void notify_completion() {
        if (event_) event_->notify();
    }

    std::string name_;
    sata_device_t* device_ = nullptr;
    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    mfw::v1_scheduler::ThreadSignal* event_ = nullptr;
    std::unique_ptr<mfw::v1_scheduler::SchedulerThread> thread_;
    mfw::AsyncSignal async_;
    std::mutex lock_; // the completion queue
    std::deque<std::unique_ptr<xfer_request_t>> done_;
};

sata_worker_thread_t::~sata_worker_thread_t() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void sata_worker_thread_t::init() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void sata_worker_thread_t::queue_transfer(int kind, uint64_t lba, uint32_t count, std::vector<uint8_t> buffer,
                                          uint32_t slot, const cmd_header_t& header) {
    auto r = std::make_unique<xfer_request_t>();
    r->kind = kind;
    r->lba = lba;
    r->count = count;
    r->slot = slot;
    r->header = header;
    r->buffer = std::move(buffer);
    {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_front(std::move(r));
    }
    wake_.notify_one();
}

void sata_worker_thread_t::wait_idle() {
    std::unique_lock<std::mutex> hold(lock_);
    idle_.wait(hold, [this] { return requests_.empty() && !busy_; });
}

bool sata_worker_thread_t::idle() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_.empty() && !busy_;
}

// Host thread: only the store is touched; its own mutex is never held with the runnable's.
void sata_worker_thread_t::run() {
    for (;;) {
        std::unique_ptr<xfer_request_t> r;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [this] { return stop_ || !requests_.empty(); });
            if (stop_) return;
            r = std::move(requests_.back());
            requests_.pop_back();
            busy_ = true;
        }
        if (r->kind == 0) r->ok = store_.read_sectors(r->lba, r->count, r->buffer.data(), &r->messages);
        else r->ok = store_.write_sectors(r->lba, r->count, r->buffer.data(), &r->messages);
        // Handed over before the worker counts as idle, so whoever waits for idle finds it.
        if (runnable_) runnable_->post(std::move(r));
        {
            std::lock_guard<std::mutex> hold(lock_);
            busy_ = false;
        }
        idle_.notify_all();
        if (runnable_) runnable_->signal();
    }
}

sata_device_t::sata_device_t(command_engine_t& engine, int port) : engine_(engine), port_(port) {
    uint16_t* w = identify_.data();
    w[2] = 0xC837;
    putString(w, 10, 10, "QEV-SATA-Model");
    putString(w, 23, 4, "0.1.0");
    putString(w, 27, 20, "qev-sata-model");
    w[47] = 0x0010;
    w[49] = 0x0F00;
    w[50] = 0x4000;
    w[53] = 0x0006;
    w[60] = 0xFFFF;
    w[61] = 0x0FFF;
    w[63] = 0x0007;
    w[64] = 0x0003;
    w[65] = w[66] = w[67] = w[68] = 120;
    w[69] = 0x0048;
    w[76] = 0x0108;
    w[80] = 0x0400;
    w[81] = 0x011B;
    w[83] = 0x4400;
    w[86] = 0x4400;
    w[87] = 0x4000;
    w[88] = 0x4040;
    w[100] = w[101] = w[102] = 0xFFFF;
    w[106] = 0x4040;
    w[117] = 0x0080;
    w[119] = 0x0040;
    w[120] = 0x0040;
    w[222] = 0x1040;
}

sata_device_t::~sata_device_t() {
    // The worker stops before the runnable it wakes; requests still queued or finished but
    // undelivered free their buffers with the queues.
    worker_.reset();
    completion_.reset();
}

void sata_device_t::setModel(const std::string& path) {
    const size_t cut = path.find_last_of("/\\:");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.size() > 40) name.resize(40);
    putString(identify_.data(), 27, 20, name);
}

bool sata_device_t::init(const std::string& path, const std::string& forceMode, bool runAsync) {
    ahci_sata_t& c = engine_.controller();
    // Each port's completion thread looks its scheduler up, whatever run_async says. Without one
    // to hand transfers back, the port says so and its queued transfers run on the simulation thread.
    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler =
        mfw::obtainSchedulerInterface(c.simulationContext(), "data_xfer", "sata.data_xfer_SchedulerIF");
    const bool asyncAvailable = scheduler && c.simulationContext();
    if (!asyncAvailable) {
        std::fputs("NULL simulationContext_/scheduler passed to data_xfer thread\n", stderr);
        std::fflush(stderr);
    }
    uint16_t* w = identify_.data();
    if (forceMode == "PIO") {
        w[49] = 0x0E00;
        w[63] = 0;
        w[64] = 0;
        w[76] = 0x0008;
        w[88] = 0;
    } else if (forceMode == "DMA") {
        w[76] = 0x0008;
    } else if (forceMode != "NCQ") {
        c.error("AHCI/SATA: Unknown mode '" + forceMode +
                "' for 'force_mode' parameter. Ignoring. Possible values are PIO, DMA and NCQ.");
    }
    store_.attach(port_, &c.trace(), [&c](const std::string& text) { c.error(text); });
    if (!store_.open_image(path)) {
        engine_.mark_port_implemented(uint32_t(port_));
        return false;
    }
    engine_.mark_port_attached(uint32_t(port_));
    const uint64_t n = store_.get_sector_count();
    const uint64_t n48 = std::min<uint64_t>(n, (1ull << 48) - 1), n28 = std::min<uint64_t>(n, 0x0FFFFFFF);
    for (int i = 0; i < 4; ++i) w[100 + i] = uint16_t(n48 >> (16 * i));
    w[60] = uint16_t(n28);
    w[61] = uint16_t(n28 >> 16);
    // Words 230 to 233 carry the capacity too, as word 69 bit 3 announces.
    for (int i = 0; i < 4; ++i) w[230 + i] = uint16_t(n48 >> (16 * i));
    setModel(path);
    // Every port with an image has its completion thread (with a scheduler) and its worker; they
    // sleep unless queued commands are handed to them. Every port's runnable has the same names.
    // A scheduler that makes no thread leaves the runnable without one: the queued commands'
    // completions are then never delivered, as the warning says.
    if (asyncAvailable) {
        completion_ = std::make_unique<data_xfer_t>("sata", c.simulationContext(), scheduler);
        if (!completion_->attach_device(*this)) c.warning("Unable to create mfw::Thread in data_xfer_t");
    }
    async_ = runAsync && asyncAvailable && completion_;
    worker_ = std::make_unique<sata_worker_thread_t>(completion_.get(), store_);
    try {
        worker_->init();
    } catch (const std::system_error&) {
        // The host refused a thread: this port's transfers run on the simulation thread.
        c.warning("Unable to create mfw::Thread in data_xfer_t");
        worker_.reset();
        async_ = false;
    }
    return true;
}

uint32_t sata_device_t::parse_command_fis() {
    const uint8_t* f = cfis_;
    lba_ = 0;
    count_ = 0;
    command_ = f[2];
    rawLba_ = uint64_t(f[4]) | uint64_t(f[5]) << 8 | uint64_t(f[6]) << 16 | uint64_t(f[8]) << 24 |
              uint64_t(f[9]) << 32 | uint64_t(f[10]) << 40;
    rawCount_ = uint16_t(f[12] | f[13] << 8);
    rawFeature_ = uint16_t(f[3] | f[11] << 8);
    device_ = f[7];
    if (is28(command_)) {
        lba_ = uint64_t(device_ & 0x0F) << 24 | (rawLba_ & 0xFFFFFF);
        count_ = (rawCount_ & 0xFF) ? (rawCount_ & 0xFF) : 256;
    } else if (isRead(command_) || isWrite(command_)) {
        lba_ = rawLba_;
        count_ = rawCount_ ? rawCount_ : kMaxSectors;
    } else if (command_ == 0x60 || command_ == 0x61) {
        lba_ = rawLba_;
        count_ = rawFeature_ ? rawFeature_ : kMaxSectors;
    }
    AhciTrace& t = engine_.trace();
    if (t.ataCommand.on())
        t.ataCommand.fire(uint8_t(port_), lba_, count_, rawFeature_, rawCount_, device_, opcode_enum_t(command_));
    if ((isRead(command_) || isWrite(command_) || command_ == 0x60 || command_ == 0x61) && !(device_ & 0x40))
        engine_.controller().error("AHCI/SATA: CHS mode is not supported");
    return command_;
}

void sata_device_t::status(uint8_t st, uint8_t err) {
    fis_t f;
    f.bytes[0] = 0x34;
    f.bytes[1] = 0x40;
    f.bytes[2] = st;
    f.bytes[3] = err;
    f.length = 20;
    engine_.deliver_fis(uint32_t(port_), f);
}

void sata_device_t::pioSetup(bool toHost) {
    fis_t f;
    f.bytes[0] = 0x5F;
    f.bytes[1] = toHost ? 0x60 : 0x40;
    f.bytes[2] = 0x08;
    f.bytes[17] = 0x02;
    f.length = 20;
    engine_.deliver_fis(uint32_t(port_), f);
}

void sata_device_t::dmaSetup(bool read) {
    fis_t f;
    f.bytes[0] = 0x41;
    f.bytes[1] = read ? 0x60 : 0x40;
    f.length = 28;
    engine_.deliver_fis(uint32_t(port_), f);
}

// SActive always carries bit 0: completion is reported by PxSACT, which the engine clears.
void sata_device_t::setDeviceBits() {
    fis_t f;
    f.bytes[0] = 0xA1;
    f.bytes[1] = 0x40;
    f.bytes[4] = 0x01;
    f.length = 8;
    engine_.deliver_fis(uint32_t(port_), f);
}

void sata_device_t::unsupported(uint32_t code) {
    engine_.controller().warning(std::string("Unknown or unsupported SATA command ") + commandName(code) + " (" +
                                 hex(code) + ") (fis_feature=" + hex(rawFeature_) + ", fis_count=" + hex(rawCount_) +
                                 ")");
}

void sata_device_t::handle_command_fis(const uint8_t* bytes, uint32_t length, uint32_t slot) {
    std::memcpy(cfis_, bytes, std::min<uint32_t>(length, 32));
    if (cfis_[0] != 0x27) {
        engine_.controller().warning("AHCI/SATA: Ignoring invalid or corrupted CFIS (FIS type not FIS_TYPE_H2D_REG)");
        unsupported(0xFF);
        status(0x01, 0x04);
        engine_.slotDone(uint32_t(port_), slot);
        return;
    }
    const uint32_t c = parse_command_fis();
    if (isRead(c)) {
        read_sectors_sync();
    } else if (isWrite(c)) {
        write_sectors_sync();
    } else if (c == 0x60 || c == 0x61) {
        if (async_) {
            if (c == 0x60) read_sectors_async(slot);
            else write_sectors_async(slot);
            return; // the slot finishes with its completion
        }
        if (c == 0x60) read_sectors_sync();
        else write_sectors_sync();
    } else if (c == 0x90) {
        status(0, 0x01);
    } else if (c == 0xE0) {
        status(0, 0);
    } else if (c == 0xEC) {
        pioSetup(true);
        engine_.transfer_to_target(uint32_t(port_), reinterpret_cast<const uint8_t*>(identify_.data()), 512);
    } else if (c == 0xEF) {
        set_features();
    } else if (c == 0x2F || c == 0xB0 || c == 0xF5) {
        status(0x01, 0x04);
    } else {
        unsupported(c);
        status(0x01, 0x04);
    }
    engine_.slotDone(uint32_t(port_), slot);
}

void sata_device_t::waitWorkerIdle() {
    if (async_ && worker_) worker_->wait_idle();
}

// A refused transfer completes with the abort status FIS, so the target sees the failure.
void sata_device_t::read_sectors_sync() {
    waitWorkerIdle();
    const uint32_t c = command_;
    std::vector<uint8_t> buffer(size_t(count_) * kSectorBytes);
    if (!store_.read_sectors(lba_, count_, buffer.data())) {
        engine_.controller().warning("Backend storage read failed");
        status(0x01, 0x04);
        return;
    }
    const bool moved = engine_.transfer_to_target(uint32_t(port_), buffer.data(), uint32_t(buffer.size()));
    if (c == 0x60) {
        if (moved) setDeviceBits();
        else status(0x01, 0x04);
        return;
    }
    if (c == 0x25 || c == 0xC8) dmaSetup(true);
    else pioSetup(true);
    status(moved ? 0 : 0x01, moved ? 0 : 0x04);
}

void sata_device_t::write_sectors_sync() {
    waitWorkerIdle();
    const uint32_t c = command_;
    std::vector<uint8_t> buffer(size_t(count_) * kSectorBytes);
    if (!engine_.transfer_from_target(uint32_t(port_), buffer.data(), uint32_t(buffer.size()))) {
        status(0x01, 0x04);
        return;
    }
    if (!store_.write_sectors(lba_, count_, buffer.data())) {
        engine_.controller().warning("Backend storage write failed");
        status(0x01, 0x04);
        return;
    }
    if (c == 0x61) {
        setDeviceBits();
        return;
    }
    if (c == 0x35 || c == 0x3D || c == 0xCA) dmaSetup(false);
    else pioSetup(false);
    status(0, 0);
}

void sata_device_t::queueAsync(int kind, uint32_t slot) {
    const uint64_t bytes = uint64_t(count_) * kSectorBytes;
    // One outstanding command per slot, and a bounded number of bytes in flight.
    if ((outstanding_ & (1u << slot)) || engine_.bytesInFlight + bytes > kMaxBytesInFlight) {
        engine_.controller().warning("AHCI/SATA: queued command refused (slot busy or too much data in flight)");
        status(0x01, 0x04);
        return;
    }
    std::vector<uint8_t> buffer(bytes, 0);
    if (kind == 1 && !engine_.transfer_from_target(uint32_t(port_), buffer.data(), uint32_t(bytes))) {
        status(0x01, 0x04);
        return;
    }
    outstanding_ |= 1u << slot;
    engine_.bytesInFlight += bytes;
    worker_->queue_transfer(kind, lba_, count_, std::move(buffer), slot, engine_.header(uint32_t(port_)));
}

// Simulation thread: each completion uses its own command header.
void sata_device_t::drainCompletions() {
    if (!completion_) return;
    while (std::unique_ptr<xfer_request_t> r = completion_->take()) transfer_complete(*r);
}

// One finished transfer, with its own command header; the buffer goes with the request.
void sata_device_t::transfer_complete(xfer_request_t& r) {
    const uint32_t p = uint32_t(port_);
    const cmd_header_t current = engine_.header(p);
    engine_.setHeader(p, r.header);
    bool ok = r.ok;
    if (!r.messages.empty()) engine_.controller().error(r.messages.substr(0, r.messages.size() - 1));
    if (ok) store_.traced(r.kind == 1, r.lba, r.count, r.buffer.data());
    if (!ok) engine_.controller().error(r.kind == 0 ? "Host I/O failed in READ operation"
                                                    : "Host I/O failed in WRITE operation");
    if (ok && r.kind == 0) ok = engine_.transfer_to_target(p, r.buffer.data(), uint32_t(r.buffer.size()));
    // A queued command handed to the worker completes with a status FIS.
    status(ok ? 0 : 0x01, ok ? 0 : 0x04);
    engine_.setHeader(p, current);
    engine_.slotDone(p, r.slot);
    outstanding_ &= ~(1u << r.slot);
    engine_.bytesInFlight -= r.buffer.size();
}

void sata_device_t::set_features() {
    ahci_sata_t& c = engine_.controller();
    bool ok = true;
    uint16_t* w = identify_.data();
    switch (rawFeature_) {
    case 0x03: {
        const uint32_t cls = (rawCount_ >> 3) & 0x1F, mode = rawCount_ & 7;
        if (cls == 0) {
            w[64] = uint16_t((w[64] & 0xFF00) | 3);
        } else if (cls == 1) {
        } else if (cls == 4) {
            // Selected mode: one bit in the high byte; the other selections go.
            w[63] = uint16_t((w[63] & 0xFF) | (1u << (8 + mode)));
            w[88] &= 0xFF;
        } else if (cls == 8) {
            w[88] = uint16_t((w[88] & 0xFF) | (1u << (8 + mode)));
            w[63] &= 0xFF;
        } else {
            c.warning("SET_FEATURES/SET_TRANSFER_MODE: Unknown Transfer Mode: mode=0x" + hex(cls, 2) + ", 0x" + hex(mode, 2));
            ok = false;
        }
        break;
    }
    case 0x02: case 0x66: case 0x82: case 0xCC: ok = false; break;
    default:
        c.warning("Unknown SET_FEATURES sub-command 0x" + hex(rawFeature_ & 0xFF, 2));
        ok = false;
        break;
    }
    status(ok ? 0 : 0x01, ok ? 0 : 0x04);
    AhciTrace& t = engine_.trace();
    if (t.setFeature.on()) t.setFeature.fire(uint8_t(port_), sub_cmd_enum_t(rawFeature_), rawCount_);
}

} // namespace ahci_ns
