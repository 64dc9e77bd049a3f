/*
 * Turns register writes into bus traffic carried out by a few cooperative fibers. A write passes
 * through access and serve_write to frame_written, which checks the pair and queues it. A fiber
 * then picks a queued pair, takes one unit off its cursor and issues the bursts; when the last
 * unit returns, complete writes the status and sends the interrupt. The register images are shared
 * by all of this and hold still during a run, because serve_write drops writes to a running pair.
 * A reset only bumps generation_, so code must call check_generation after a bus wait before
 * touching the pair.
 */
#include "smmuv3testengine/test_engine.h"

#include <algorithm>
#include <stdexcept>

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/drand48.h"
#include "pv/transaction_generator.h"

namespace SMMUv3TestEngine {

// One cooperative worker: it parks on its waitable while the work queue is empty.
// A work fiber; while idle it is linked in the engine's idle list, which it leaves when deleted.
struct fiber_t : SMMU::wait_and_signal_if::run_from_scheduler_if,
                 qzs::list_mixin<fiber_t, inactive_fibers_tag, false>,
                 SMMU::non_copyable_non_assignable {
    explicit fiber_t(Component_t* e) : engine(e) {}
    void run_from_scheduler(void*) override { run(); }
    // The fiber's body: returns only when the fiber retires.
    void run() { engine->run_fiber(this); }
    Component_t* engine;
    SMMU::pool_signal_t* waitable = nullptr;
    // Set by wake_or_spawn when the fiber has not reached its first park yet; run_fiber then goes
    // straight to the queue.
    bool start_without_parking = false;
    // Holds one unit's data across the waits of its bursts. The largest unit is a 4 KiB page, and
    // each fiber has its own buffer, so units in flight do not overwrite each other.
    uint8_t buffer[4096];
};

namespace {

void connect(mfw::Port& a, mfw::Port& b) {
    if (!a.connectTo(b)) throw std::logic_error("SMMUv3TestEngine: a port could not be connected");
}

enum direction : unsigned { dir_read, dir_write, dir_msi };

} // namespace

Component_t::Component_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("SMMUv3TestEngine", name, context, params, gen::ShellProperties{}), frames_(kFrames) {
    // Its debug view shows trace sources only, no registers.
    omitExtendedFeaturesRegister();
    // Must be known before the debug view is created at the end of construction, since
    // createDebugObject passes it on.
    getStringParameterByName(params, "kind_name", kind_name_);
    const uint32_t seed = uint32_t(uintParameter("seed"));
    max_ = uint32_t(intParameter("max_number_of_inflight_transactions"));
    bandwidth_ = uintParameter("bandwidth_per_transaction_in_bytes_per_tick");
    const std::string& transform = stringParameter("output_attribute_transform");
    if (transform.empty() || transform == "default") {
        attribute_transform_kind_ = 0;
    } else if (transform == "pcie") {
        attribute_transform_kind_ = 1;
    } else {
        // An unknown value does not stop construction: the kind stays 0 and resetCode reports this
        // text at each reset.
        parameter_errors_ << "Parameter 'output_attribute_transform' has value:-\n"
                          << "    " << transform << "\n"
                          << "but the only valid values are:-\n"
                          << "    * <empty> or \"default\"\n"
                          << "    * \"pcie\"\n";
    }
    for (unsigned i = 0; i < kMasterPorts; ++i) {
        const std::string child = "pvbus_m_" + std::to_string(i);
        masters_[i] = static_cast<pv::BusMaster*>(
            adoptChild(child, new pv::BusMaster(childInstanceName(child), context)));
    }
    register_slave_ = static_cast<pv::BusSlave*>(adoptChild(
        "register_file", pv::BusSlave::create(childInstanceName("register_file"), context, kWindowSize,
                                              pv::accessWidthCode(8))));
    finishControl();

    register_device_.read.bindFunction([this](pv::ReadTransaction t) { return read(t); });
    register_device_.debugRead.bindFunction([this](pv::ReadTransaction t) { return read(t); });
    register_device_.write.bindFunction([this](pv::WriteTransaction t) { return write(t); });
    register_device_.debugWrite.bindFunction([this](pv::WriteTransaction t) { return write(t); });
    reset_in.setValue.bindFunction([this](mfw::Signal::State s) { resetSignal(s); });
    client_s.identify.bindFunction([this](const pv::RemapRequest& r, unsigned* ssid) {
        const pv::TransactionAttributes& a = r.attributes ? *r.attributes : r.incoming;
        identify_stream(attribute_transform_kind_, a.extraWord, nullptr, nullptr, ssid);
    });
    identify.identify.bindFunction([this](unsigned, const pv::TransactionAttributes* a, bool* ns, unsigned* sid,
                                          unsigned* ssid) {
        // Missing attributes are decoded as the word 0, which kind 0 reads as secure with StreamID
        // 0 and SubstreamID 0, and kind 1 as non-secure with StreamID 0 and no SubstreamID.
        identify_stream(attribute_transform_kind_, a ? a->extraWord : 0, ns, sid, ssid);
    });

    publishSlavePort("clk_in", &clk_in);
    publishSlavePort("reset_in", &reset_in);
    for (unsigned i = 0; i < kMasterPorts; ++i) publishMasterPortArrayElement("pvbus_m", &pvbus_m[i], i);
    publishSlavePort("client_s", &client_s);
    publishSlavePort("identify", &identify);
    publishSlavePort("pvbus_control_s", &pvbus_control_s);
    for (unsigned i = 0; i < kMasterPorts; ++i) connect(masters_[i]->pvbus_m, pvbus_m[i]);
    connect(pvbus_control_s, register_slave_->pvbus_s);
    connect(register_slave_->device, register_device_);

    // Without a scheduler (a context with none) the engine takes commands but runs no work.
    ensureSchedulerInterface();
    if (getSchedulerInterface()) pool_ = SMMU::wait_and_signal_new(getSchedulerInterface(), seed ^ 0x1E775759u);
    // Kept in each record because bus builds the attributes from the record alone; reset_images
    // leaves it in place.
    for (frame_record_t& r : frames_) r.attribute_transform_kind = attribute_transform_kind_;
    // The rand48 seeding layout: 32 seed bits above the fixed low half 0x330E. This state only
    // picks queue entries; the order of units within a pair comes from the pair's own state.
    dispatcher_state_ = (uint64_t(seed ^ 0x3499E0E7u) << 16) | 0x330E;
    reapplyParameters();
    // The debug view and its trace sources exist from construction on.
    createDebugObjectNow();
    if (mfw::HUVEBase* huve = debugObject()) sources_.registerTraceSources(huve->componentTrace());
}

Component_t::~Component_t() {
    // Fibers parked in the pool are never resumed again; their records go with the engine.
    for (fiber_t* f : fibers_) delete f;
    fibers_.clear();
    for (unsigned i = 0; i < kMasterPorts; ++i)
        for (std::vector<generator_slot_t>& slots : generators_[i]) {
            for (generator_slot_t& s : slots) delete s.g;
            slots.clear();
        }
    pool_.reset();
}

std::unique_ptr<mfw::HUVEBase> Component_t::createDebugObject() {
    return std::make_unique<HUVE_t>(this, getName(), simulationContext, kind_name_);
}

void Component_t::initCode() { forwardInit(); }

void Component_t::resetCode(int level) {
    forwardReset(level);
    engine_reset();
    if (!parameter_errors_.str().empty()) message(getHierarchicalName() + ": " + parameter_errors_.str(), -1);
}

void Component_t::resetSignal(mfw::Signal::State s) {
    if (s == mfw::Signal::Set) engine_reset();
}

// Drops queued work and returns both images of each pair to their reset values. Only idle fibers
// stay counted: with 3 idle and 7 waiting on the bus, live_ falls to 3, and check_generation
// counts the seven again or retires them as they wake. Cursors and byte counts stay stale, since
// start_checks sets them at the next start.
void Component_t::engine_reset() {
    ++generation_;
    // Busy fibers notice the new generation and rejoin while there is room.
    live_ = uint32_t(idle_.size());
    // Without this a pair that was waiting would still look queued, and queue_frame would ignore
    // its next start.
    for (frame_record_t* r : queue_) r->queued = false;
    queue_.clear();
    delete_queued_fibers();
    for (frame_record_t& r : frames_) r.reset_images();
}

// ---- the register window ------------------------------------------------------------------

namespace {

struct where_t {
    uint32_t set_pair, frame_in_set, offset;
    bool priv;
    unsigned frame;
};

// Address 0x30084 gives offset 4, frame 1 in its set, the privileged side (bit 16) and set pair 1,
// so it is downstream_port_index of pair 1 * 512 + 1 = 513. Bits above the 1 MiB window are
// ignored, which keeps the frame number below 4096.
where_t decode(uint64_t a) {
    where_t w;
    w.offset = uint32_t(a & 0x7F);
    w.frame_in_set = uint32_t((a >> 7) & 0x1FF);
    w.priv = (a >> 16) & 1;
    w.set_pair = uint32_t((a & (kWindowSize - 1)) >> 17);
    w.frame = w.set_pair * 512 + w.frame_in_set;
    return w;
}

} // namespace

pv::Tx_Result Component_t::read(pv::ReadTransaction tx) { return access(tx, true); }
pv::Tx_Result Component_t::write(pv::WriteTransaction tx) { return access(tx, false); }

template <class Tx> pv::Tx_Result Component_t::access(Tx& tx, bool is_read) {
    pv::TransactionRecord& rec = *tx.record();
    const pv::TransactionAttributes* attrs = tx.getAttributes();
    const bool ns = attrs && attrs->isNonSecure();
    const bool exclusive = attrs && attrs->isExclusive();
    const uint64_t address = tx.getAddress();
    const uint32_t beat = rec.beatBytes(), beats = rec.beatCount;
    const uint64_t n = uint64_t(beat) * beats;
    uint8_t* data = rec.data;
    auto finish = [&](pv::Tx_Result r) {
        if (rec.beatStatus) std::memset(rec.beatStatus, r.value(), beats);
        rec.completedBeats = beats;
        return r;
    };
    auto serve = [&](uint64_t a, uint8_t* d, uint32_t k) {
        if (is_read)
            serve_read(a, d, k, ns);
        else
            serve_write(a, d, k, ns);
    };
    // An empty transfer, or one whose end wraps past the top of the address space, moves no bytes
    // but still goes through the addressed pair's checks and traces.
    if (beats == 0 || beat == 0 || address + n - 1 < address) {
        serve(address, data, 0);
        return finish(pv::Tx_Result::OK);
    }
    const uint64_t last = address + n - 1;
    if ((address >> 7) == (last >> 7)) {
        serve(address, data, uint32_t(n));
        return finish(pv::Tx_Result::OK);
    }
    // An exclusive access that spans two frames is aborted before any register is touched, rather
    // than split.
    if (exclusive) {
        if (rec.beatStatus) std::memset(rec.beatStatus, pv::Tx_Result(pv::Tx_Result::EXCLUSIVEABORT).value(), beats);
        rec.completedBeats = beats;
        return pv::Tx_Result::EXCLUSIVEABORT;
    }
    // Each piece is decoded and checked on its own, so a transfer over two pairs may be refused in
    // one and take effect in the other. Sixteen bytes at 0x78 in 8-byte beats become 8 bytes at
    // 0x78 and 8 at 0x80.
    for (uint64_t a = address; a <= last;) {
        const uint64_t window_end = a | 0x7F;
        const uint64_t piece_end = std::min(window_end, last);
        const uint32_t bytes = uint32_t(piece_end - a + 1);
        // A piece moves whole beats only.
        const uint32_t moved = (bytes / beat) * beat;
        serve(a, data + (a - address), moved);
        // After a transfer that ends at the very last address, `a` would wrap to 0 and the loop
        // would start over.
        if (piece_end == ~uint64_t(0)) break;
        a = piece_end + 1;
    }
    return finish(pv::Tx_Result::OK);
}

void Component_t::fireAccessTrace(bool is_read, uint64_t a, bool ns, const uint8_t* data, uint32_t count) {
    using access_trace_t = frames_with_work_if::read_access_trace_t::base_t;
    // Both sources have the same fire signature and therefore the same base class, which lets one
    // path serve reads and writes.
    access_trace_t& source = is_read ? static_cast<access_trace_t&>(sources_.read_access)
                                     : static_cast<access_trace_t&>(sources_.write_access);
    if (!source.isActive()) return;
    const where_t w = decode(a);
    source.fire(a, w.set_pair, w.frame_in_set, w.priv, ns, uint8_t(w.offset), bytes_t{count, data});
}

void Component_t::serve_read(uint64_t a, uint8_t* d, uint32_t k, bool ns) {
    const where_t w = decode(a);
    frame_record_t& r = frames_[w.frame];
    // Zeroing first makes a refused read return zeros instead of old buffer contents, while the
    // bus result is still OK. Reads are served during a run too, so software can poll `cmd` and
    // the unit counters.
    if (k) std::memset(d, 0, k);
    if (ns && !r.ssd_ns()) {
        if (sources_.access_denied_due_to_security.isActive())
            sources_.access_denied_due_to_security.fire(a, w.set_pair, w.frame_in_set, w.priv, true, false, true);
        return;
    }
    const uint32_t c = std::min(kFrameBytes - w.offset, k);
    const uint8_t* image = w.priv ? r.priv_frame : r.user_frame;
    if (c) std::memcpy(d, image + w.offset, c);
    fireAccessTrace(true, a, ns, d, c);
}

void Component_t::serve_write(uint64_t a, const uint8_t* d, uint32_t k, bool ns) {
    const where_t w = decode(a);
    frame_record_t& r = frames_[w.frame];
    const uint32_t before = r.cmd();
    // Comes before the security test and covers both frames of the pair. Units read stride,
    // attributes, streams and port from the images as they go, so a write let through here would
    // change a run halfway.
    if (frame_record_t::is_running(before)) {
        if (sources_.write_denied_as_running.isActive())
            sources_.write_denied_as_running.fire(a, w.set_pair, w.frame_in_set, w.priv, before);
        return;
    }
    if (ns && !r.ssd_ns()) {
        if (sources_.access_denied_due_to_security.isActive())
            sources_.access_denied_due_to_security.fire(a, w.set_pair, w.frame_in_set, w.priv, true, false, false);
        return;
    }
    const uint32_t c = std::min(kFrameBytes - w.offset, k);
    fireAccessTrace(false, a, ns, d, c);
    uint8_t* image = w.priv ? r.priv_frame : r.user_frame;
    if (c) std::memcpy(image + w.offset, d, c);
    // Reached only by a write that has just cleared PCTRL bit 0, because the test above lets a
    // non-secure write through only while that bit is set.
    if (ns && !r.ssd_ns()) {
        // A non-secure write never makes a pair secure.
        r.priv_frame[privileged::PCTRL] |= 1;
        if (sources_.write_to_PCTRL_SSD_NS_ignored.isActive())
            sources_.write_to_PCTRL_SSD_NS_ignored.fire(a, w.set_pair, w.frame_in_set);
    }
    frame_written(r, before, a);
}

void Component_t::frame_written(frame_record_t& r, uint32_t before, uint64_t address) {
    const uint32_t cmd = r.cmd();
    // `before` is not a running value here, since serve_write returned early on those, so a start
    // means that `cmd` went from a resting value to 2..0xFFFFFFFD. The write is already in the
    // image: one write within the frame may carry parameters and command together, but with
    // separate writes the command must come last.
    if (!frame_record_t::is_running(cmd) || cmd == before) return;
    uint8_t why = 0xFF;
    uint64_t why_data = 0;
    if (!start_checks(r, pcie_mode(), why, why_data)) {
        if (why != 0xFF && sources_.frame_misconfigured.isActive()) {
            const where_t w = decode(address);
            sources_.frame_misconfigured.fire(w.set_pair, w.frame_in_set, w.priv, cmd, why, why_data);
        }
        // 0xFFFFFFFE lies outside the running range, so the pair accepts writes again. Neither a
        // completion trace nor an MSI follows.
        r.put(r.user_frame, user::cmd, cmd_misconfigured);
        return;
    }
    r.error_seen = 0;
    // A rerun with the same seed and range takes its units in the same order. The unit counters,
    // status_flags and udata are not cleared, so a sum64 run adds to whatever udata[1] holds.
    r.frame_rand48_state = (uint64_t(r.u32(user::seed)) << 16) | 0x330E;
    const uint32_t frame = frame_number(r);
    const uint64_t stride = r.u64(user::stride), begin = r.u64(user::begin), end = r.u64(user::end_incl);
    const uint32_t attributes = r.u32(user::attributes), seed = r.u32(user::seed);
    const uint64_t msiaddress = r.u64(user::msiaddress);
    const uint32_t msidata = r.u32(user::msidata), msiattr = r.u32(user::msiattr);
    const uint32_t sid = r.p32(privileged::streamid), ssid = r.p32(privileged::substreamid);
    if (cmd == cmd_memcpy && sources_.work_memcpy.isActive())
        sources_.work_memcpy.fire(frame, stride, begin, end, r.udata(0), attributes, seed, msiaddress, msidata,
                                  msiattr, sid, ssid);
    else if (cmd == cmd_rand48 && sources_.work_rand48.isActive())
        sources_.work_rand48.fire(frame, stride, begin, end, attributes, seed, msiaddress, msidata, msiattr, sid,
                                  ssid);
    else if (cmd == cmd_sum64 && sources_.work_sum64.isActive())
        sources_.work_sum64.fire(frame, stride, begin, end, attributes, seed, r.udata(1), msiaddress, msidata,
                                 msiattr, sid, ssid);
    queue_frame(r);
}

// ---- the work engine ----------------------------------------------------------------------

void frames_with_work_t::queue_frame(frame_record_t& r) { engine_.queue_frame(r); }
void frames_with_work_t::wake_or_spawn() { engine_.wake_or_spawn(); }
uint32_t frames_with_work_t::frame_number(const frame_record_t& r) { return engine_.frame_number(r); }
bool frames_with_work_t::pcie_mode() { return engine_.pcie_mode(); }

void Component_t::queue_frame(frame_record_t& r) {
    // A record waits in the queue at most once, so a pair never runs more units at a time than
    // its limit allows and a finished run leaves no entry behind.
    if (r.queued) return;
    r.queued = true;
    queue_.push_back(&r);
    wake_or_spawn();
}

// When no fiber is idle and the maximum is live, nothing is woken: the entry stays in the queue
// until a busy fiber comes back round its loop.
void Component_t::wake_or_spawn() {
    for (;;) {
        if (!idle_.empty()) {
            // The fiber parked last is woken first.
            fiber_t* f = idle_.back();
            // Off the list before it is signalled, so that another call made before this fiber
            // runs picks a different one.
            f->unlink_from_list();
            pool_->signal(f->waitable);
            return;
        }
        if (live_ >= max_ || !pool_) return;
        ++live_;
        mfw::v1_scheduler::FrequencySource* clock = clk_in.getClock.isUnbound() ? nullptr : clk_in.getClock();
        fiber_t* f = new fiber_t(this);
        fibers_.push_back(f);
        const std::size_t idle_before = idle_.size();
        pool_->start_fiber(f, nullptr, nullptr, clock);
        // A grown idle list means that start_fiber already ran the body up to its park, so the
        // loop goes round and wakes it. Otherwise the body has yet to test start_without_parking,
        // and setting it avoids a park while work is waiting.
        if (idle_.size() != idle_before) continue;
        f->start_without_parking = true;
        return;
    }
}

void Component_t::park(fiber_t* f) {
    // Listed before the wait, because wake_or_spawn finds parked fibers only through idle_.
    idle_.push_back(f);
    pool_->wait(f->waitable);
}

// A retiring fiber cannot free its own record while its body is still executing, so it leaves
// itself in to_delete_ for another fiber or a reset. Erasing it from fibers_ keeps the destructor
// from deleting it a second time.
void Component_t::delete_queued_fibers() {
    while (!to_delete_.empty()) {
        fiber_t* f = to_delete_.back();
        to_delete_.pop_back();
        fibers_.erase(std::remove(fibers_.begin(), fibers_.end(), f), fibers_.end());
        delete f;
    }
}

void Component_t::run_fiber(fiber_t* f) {
    // Retired fibers hand their waitables back, and a new one is made only when none is left over.
    if (!free_waitables_.empty()) {
        f->waitable = free_waitables_.back();
        free_waitables_.pop_back();
    } else {
        f->waitable = pool_->new_waitable("SMMUv3TestEngine");
    }
    if (!f->start_without_parking) park(f);
    for (;;) {
        delete_queued_fibers();
        if (queue_.empty()) {
            park(f);
            continue;
        }
        const uint32_t n = uint32_t(queue_.size());
        // Picks a random entry, not the oldest, and fills the gap with the last one, so queue
        // order carries no meaning. With three entries a draw of 7 picks index 1.
        const uint32_t i = draw32(dispatcher_state_) % n;
        frame_record_t* r = queue_[i];
        queue_[i] = queue_.back();
        queue_.pop_back();
        r->queued = false;
        if (!r->running()) continue;
        try {
            const uint32_t z = run_unit(f, *r);
            // Throttles by unit size, skipping waits under 100 ticks: at 100 bytes per tick a
            // 4096-byte page gives 40 and does not wait, at 10 bytes per tick it waits 409.
            const uint64_t t = z / bandwidth_;
            if (t >= 100) pool_->wait_cycles(uint32_t(t), f);
        } catch (const reset_exception&) {
            continue;
        } catch (const shutdown_exception&) {
            // Earlier retirees are freed first and this fiber joins the list only afterwards, so
            // it does not delete itself.
            delete_queued_fibers();
            free_waitables_.push_back(f->waitable);
            f->waitable = nullptr;
            to_delete_.push_back(f);
            return;
        }
    }
}

// Must follow a call that can wait on the bus, before the pair is used again: after a reset its
// registers may belong to a new run, and the old unit must not count into them. Either exception
// unwinds past the rest of run_unit, so units_returned and bytes_in_flight are left alone.
void Component_t::check_generation(uint64_t gen) {
    if (gen == generation_) return;
    if (live_ < max_) {
        // Rejoins the live fibers, so they never number more than the maximum.
        ++live_;
        throw reset_exception();
    }
    throw shutdown_exception();
}

bool Component_t::bus(frame_record_t& r, unsigned direction, uint16_t halfword, uint64_t address, void* data,
                      uint32_t bytes, int32_t size_code) {
    // start_checks refuses ports above 63, so the mask changes nothing for a pair that was
    // started.
    const unsigned port = r.p32(privileged::downstream_port_index) & (kMasterPorts - 1);
    std::vector<generator_slot_t>& slots = generators_[port][direction];
    std::size_t i = 0;
    while (i < slots.size() && slots[i].busy) ++i;
    // No free slot means that every generator of this port and direction is inside a burst; the
    // new one stays in the list for later bursts.
    if (i == slots.size()) {
        pv::TransactionGenerator* fresh = masters_[port]->control.createTransactionGenerator();
        if (!fresh) return false;
        slots.push_back(generator_slot_t{fresh, false});
    }
    // By index: other fibers may add slots while this burst waits.
    struct release_t {
        std::vector<generator_slot_t>& slots;
        std::size_t i;
        ~release_t() { slots[i].busy = false; }
    } release{slots, i};
    slots[i].busy = true;
    pv::TransactionGenerator* g = slots[i].g;
    g->setTransactionAttributes(build_attributes(r.attribute_transform_kind, halfword, r.ssd_ns(),
                                                 r.p32(privileged::streamid), r.p32(privileged::substreamid)));
    // The size code is the base-2 logarithm of the beat size: a 4096-byte page with code 0 is 4096
    // beats of one byte, and a 4-byte MSI with code 2 is a single beat.
    const uint32_t beats = bytes >> size_code;
    if (direction == dir_read) return g->readBurst(address, data, size_code, beats, false, nullptr);
    return g->writeBurst(address, data, size_code, beats, false, nullptr);
}

uint32_t Component_t::run_unit(fiber_t* f, frame_record_t& r) {
    // Captured before anything can wait, so that a reset during the unit shows up as a difference.
    const uint64_t gen = generation_;
    const work_unit_t u = next_work_unit(r);
    r.bytes_in_flight += u.size;
    r.increment(user::units_launched);
    const uint64_t limit = std::max<uint64_t>(1, r.get<uint16_t>(r.user_frame, user::inflight_limit));
    bool requeued = false;
    // Queueing before the burst lets another fiber start the next unit while this one waits. The
    // last unit may overshoot the limit: with 5000 and 4 KiB pages, 4096 < 5000 allows a second
    // unit and 8192 stops a third. A limit of 0 counts as 1, which runs one unit at a time.
    if (r.bytes_in_flight < limit && !r.cursor_empty() && !r.error_seen) {
        queue_frame(r);
        requeued = true;
    }
    bool ok = false, with_address = true;
    switch (r.cmd()) {
    case cmd_memcpy: ok = memcpy_unit(f, r, u, gen); break;
    case cmd_rand48: ok = rand48_unit(f, r, u, gen); break;
    case cmd_sum64: ok = sum64_unit(f, r, u, gen); break;
    default: with_address = false; break;
    }
    if (!ok) {
        // If several units fail, the address of the one that returned last remains in udata[2].
        if (with_address) r.set_udata(2, u.address);
        r.error_seen = 1;
    }
    r.increment(user::units_returned);
    r.bytes_in_flight -= u.size;
    // Units may return in a different order from their launch, so the one that brings the byte
    // count to zero completes the run. After an error the rest of the range is abandoned.
    if (r.bytes_in_flight == 0 && (r.cursor_empty() || r.error_seen)) {
        complete(r, r.error_seen ? cmd_error : cmd_stopped);
        // `cmd` no longer shows a running value and complete may have waited for the MSI, so the
        // pair may already be in a new run and must not be touched any more.
        return u.size;
    }
    // A unit that queued the pair earlier leaves the next launch to the unit started from that
    // entry. The latest launched unit therefore keeps the pair going; without this a pair that had
    // reached its limit would stall.
    if (!requeued && r.bytes_in_flight < limit && !r.cursor_empty() && !r.error_seen) queue_frame(r);
    return u.size;
}

bool Component_t::memcpy_unit(fiber_t* f, frame_record_t& r, const work_unit_t& u, uint64_t gen) {
    const uint32_t attributes = r.u32(user::attributes);
    const int32_t size_code = r.u64(user::stride) == 1 ? 0 : 3;
    const uint32_t frame = frame_number(r);
    // The destination keeps the unit's distance from `begin`: with begin 0x1000 and udata[0] =
    // 0x9800, the unit at 0x2000 goes to 0xA800.
    uint64_t d = u.address + r.udata(0) - r.u64(user::begin);
    if (sources_.work_unit_memcpy_started.isActive())
        sources_.work_unit_memcpy_started.fire(frame, u.size, u.address, d, attributes);
    bool ok = bus(r, dir_read, uint16_t(attributes), u.address, f->buffer, u.size, size_code);
    check_generation(gen);
    uint32_t position = 0, remaining = u.size;
    while (ok && remaining) {
        // The source unit stays within one page but its destination may not, so writes are cut at
        // 4 KiB boundaries. A page going to 0xA800 is written as 0x800 bytes there and 0x800 at
        // 0xB000.
        const uint32_t piece = uint32_t(std::min<uint64_t>(remaining, (d | 0xFFF) - d + 1));
        ok = bus(r, dir_write, uint16_t(attributes >> 16), d, f->buffer + position, piece, size_code);
        check_generation(gen);
        if (!ok) break;
        d += piece;
        position += piece;
        remaining -= piece;
    }
    if (sources_.work_unit_memcpy_finished.isActive())
        sources_.work_unit_memcpy_finished.fire(frame, u.size, u.address, d, attributes, ok);
    return ok;
}

bool Component_t::rand48_unit(fiber_t* f, frame_record_t& r, const work_unit_t& u, uint64_t gen) {
    const uint32_t attributes = r.u32(user::attributes);
    // The data depends only on the unit's address and the pair's seed, so it is the same whatever
    // the order of units or the fiber. Address 0x100002000 with seed 1 gives 0x2000 ^ 1 ^ 1 =
    // 0x2000.
    const uint32_t unit_seed = uint32_t(u.address) ^ uint32_t(u.address >> 32) ^ r.u32(user::seed);
    uint64_t g = (uint64_t(unit_seed) << 16) | 0x330E;
    for (uint32_t i = 0; i < u.size; ++i) f->buffer[i] = uint8_t(draw32(g));
    const uint32_t frame = frame_number(r);
    if (sources_.work_unit_rand48_started.isActive())
        sources_.work_unit_rand48_started.fire(frame, u.size, u.address, attributes, unit_seed);
    const int32_t size_code = r.u64(user::stride) == 1 ? 0 : 3;
    const bool ok = bus(r, dir_write, uint16_t(attributes >> 16), u.address, f->buffer, u.size, size_code);
    check_generation(gen);
    if (sources_.work_unit_rand48_finished.isActive())
        sources_.work_unit_rand48_finished.fire(frame, u.size, u.address, attributes, unit_seed, ok);
    return ok;
}

bool Component_t::sum64_unit(fiber_t* f, frame_record_t& r, const work_unit_t& u, uint64_t gen) {
    const uint32_t attributes = r.u32(user::attributes);
    const uint32_t frame = frame_number(r);
    if (sources_.work_unit_sum64_started.isActive())
        sources_.work_unit_sum64_started.fire(frame, u.size, u.address, attributes);
    const int32_t size_code = r.u64(user::stride) == 1 ? 0 : 3;
    const bool ok = bus(r, dir_read, uint16_t(attributes), u.address, f->buffer, u.size, size_code);
    check_generation(gen);
    if (ok) {
        // The sum is read only after the burst, because other units of the pair may have added to
        // it during the wait. Nothing waits between this read and set_udata, so no addition is
        // lost.
        uint64_t sum = r.udata(1);
        // start_checks requires begin to be a multiple of 8 and the end to finish in 7, so no tail
        // bytes are left over.
        for (uint32_t i = 0; i + 8 <= u.size; i += 8) {
            uint64_t w;
            std::memcpy(&w, f->buffer + i, 8);
            sum += w;
        }
        r.set_udata(1, sum);
    }
    if (sources_.work_unit_sum64_finished.isActive())
        sources_.work_unit_sum64_finished.fire(frame, u.size, u.address, attributes, ok, r.udata(1));
    return ok;
}

void Component_t::complete(frame_record_t& r, uint32_t status) {
    // The status is in place before the interrupt goes out, so a handler that reads `cmd` finds
    // the run ended. Software may reprogram the pair from here on, which is why the MSI values are
    // copied before anything waits.
    r.put(r.user_frame, user::cmd, status);
    // Happens when a unit queued the pair before its burst and then failed as the last one in
    // flight.
    if (r.queued) {
        queue_.erase(std::remove(queue_.begin(), queue_.end(), &r), queue_.end());
        r.queued = false;
    }
    const uint32_t frame = frame_number(r);
    const uint64_t msiaddress = r.u64(user::msiaddress);
    const uint32_t msidata = r.u32(user::msidata), msiattr = r.u32(user::msiattr);
    const uint32_t sid = r.p32(privileged::streamid), ssid = r.p32(privileged::substreamid);
    auto aborted = [&](uint32_t result) {
        if (sources_.msi_aborted.isActive())
            sources_.msi_aborted.fire(frame, sid, ssid, msidata, msiaddress, msiattr, result);
        r.user_frame[user::status_flags] |= user::msi_abort_seen;
    };
    if (msiaddress != 0) {
        const uint64_t gen = generation_;
        if (!pcie_mode()) {
            if (sources_.msi_generated.isActive())
                sources_.msi_generated.fire(frame, sid, ssid, msidata, msiaddress, msiattr);
            uint32_t value = msidata;
            const bool ok = bus(r, dir_msi, uint16_t(msiattr), msiaddress, &value, 4, 2);
            check_generation(gen);
            if (!ok) aborted(0xFFFFFFFFu);
        } else {
            // In this mode start_checks allows only 0 or 1 in msiaddress, so a non-zero value
            // simply asks for the vector numbered msidata. A result other than 1 is handled as an
            // abort and reported in the trace.
            const int result = client_s.generate_MSI_X(msidata);
            check_generation(gen);
            if (result != 1) aborted(uint32_t(result));
        }
    }
    // Fires after an aborted MSI as well, but not if a reset came during the wait, since
    // check_generation has thrown by then.
    if (sources_.work_completed.isActive()) sources_.work_completed.fire(frame);
}

} // namespace SMMUv3TestEngine

// ---- factory ------------------------------------------------------------------------------

namespace SMMUv3TestEngine {

// The engine's factory: reference counted, its one entry the type's own record under the empty
// instance name.
class Factory : public mfw::QZSComponentFactory {
public:
    // The type's record, built from its description on first use.
    struct ThisTargetInfo {
        // Throws if the type has no description, so a Factory cannot be constructed without one.
        static const mfw::SubcomponentInfo& record() {
            const mfw::SubcomponentInfo* own = gen::ownRecord("SMMUv3TestEngine");
            if (!own) throw std::logic_error("SMMUv3TestEngine has no description");
            return *own;
        }
    };
    Factory() { addSubcomponent(ThisTargetInfo::record(), ""); }
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        return new Component_t(name.c_str(), context, params);
    }
};

} // namespace SMMUv3TestEngine

namespace {

// Built during static initialisation. The function is passed by address, and each call of it makes
// a new Factory.
gen::ComponentFactoryRegistration registration("SMMUv3TestEngine", &makeSMMUv3TestEngineFactory, gen::kModelRank);

} // namespace

mfw::ComponentFactory* makeSMMUv3TestEngineFactory() { return new SMMUv3TestEngine::Factory(); }
