// The SMMUv3 test engine: a bus master that target software drives through 4096 frame pairs in
// a 1 MiB register window. Writing a work command into a pair's `cmd` copies, fills with rand48
// data or sums a range of memory in work units (one 4 KiB page or one 8-byte element each) on one
// of 64 master ports, every transaction tagged with the pair's StreamID and SubstreamID so that
// a system MMU in front of the engine translates it. Completion writes 1 (or 0xFFFFFFFF after a
// failed unit) into `cmd` and sends an MSI write, or an MSI-X vector behind a PCIe endpoint.
//
// Trust: whoever can write a pair's privileged frame (bit 16 of the window offset) chooses the
// pair's port, StreamID, SubstreamID and security; the engine does not check the privileged
// attribute of that write. A non-secure write can never make a pair secure.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gen/builtin_protocols.h"
#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/huve_component.h"
#include "gen/signal_protocols.h"
#include "pcie/client_port.h"
#include "pv/drand48.h"
#include "pv/huve_trace_stub.h"
#include "pv/transaction_attributes.h"
#include "smmu/intrusive_list.h"
#include "smmu/trace_classes.h"
#include "smmu/wait_and_signal.h"

namespace mfw {
class ComponentTrace;
} // namespace mfw
namespace pv {
class BusMaster;
class BusSlave;
class TransactionGenerator;
} // namespace pv

namespace SMMUv3TestEngine {

constexpr uint64_t kWindowSize = 0x100000;
constexpr unsigned kFrames = 4096;
constexpr unsigned kMasterPorts = 64;
constexpr unsigned kFrameBytes = 128;

enum : uint32_t {
    cmd_idle = 0,
    cmd_stopped = 1,
    cmd_memcpy = 2,
    cmd_rand48 = 3,
    cmd_sum64 = 4,
    cmd_misconfigured = 0xFFFFFFFEu,
    cmd_error = 0xFFFFFFFFu
};

// Reasons of "frame_misconfigured_trace".
enum why_t : uint8_t {
    why_src_attributes = 0,
    why_dest_attributes = 1,
    why_msi_attributes = 2,
    why_port_index = 4,
    why_substreamid = 5,
    why_sum64_begin = 6,
    why_pcie_msiaddress = 7,
    why_pcie_msidata = 8,
    why_range_stride_0 = 9,
    why_range_too_huge = 10,
    why_range_stride = 11,
    why_range_begin_gt_end = 12,
    why_sum64_end = 20
};

// Register offsets within a frame.
namespace user {
enum : unsigned {
    cmd = 0x00, status_flags = 0x04, inflight_limit = 0x06, units_launched = 0x08, units_returned = 0x0C,
    msiaddress = 0x10, msidata = 0x18, msiattr = 0x1C, attributes = 0x20, seed = 0x24, begin = 0x28,
    end_incl = 0x30, stride = 0x38, udata = 0x40
};
// Bit 0 of `status_flags`: an MSI of the pair aborted.
constexpr uint8_t msi_abort_seen = 1;
}
namespace privileged {
enum : unsigned { PCTRL = 0x00, downstream_port_index = 0x04, streamid = 0x08, substreamid = 0x0C };
}

// One frame pair: both register images (little-endian plain storage) and the engine's own state.
struct frame_record_t {
    uint8_t user_frame[kFrameBytes];
    uint8_t priv_frame[kFrameBytes];
    uint32_t attribute_transform_kind = 0;
    uint64_t bytes_in_flight = 0;
    uint64_t cursor_begin = 1, cursor_end_incl = 0;
    uint64_t frame_rand48_state = 0x1234ABCD330Eull;
    uint8_t error_seen = 0;
    bool queued = false;  // in the work queue (at most once)

    frame_record_t() { reset_images(); }
    void reset_images() {
        std::memset(user_frame, 0, sizeof user_frame);
        std::memset(priv_frame, 0, sizeof priv_frame);
        user_frame[user::cmd] = 1;
        priv_frame[privileged::PCTRL] = 1;
    }
    template <class T> T get(const uint8_t* image, unsigned offset) const {
        T v;
        std::memcpy(&v, image + offset, sizeof v);
        return v;
    }
    template <class T> void put(uint8_t* image, unsigned offset, T v) { std::memcpy(image + offset, &v, sizeof v); }
    uint32_t u32(unsigned o) const { return get<uint32_t>(user_frame, o); }
    uint64_t u64(unsigned o) const { return get<uint64_t>(user_frame, o); }
    uint32_t p32(unsigned o) const { return get<uint32_t>(priv_frame, o); }
    uint32_t cmd() const { return u32(user::cmd); }
    uint64_t udata(unsigned i) const { return u64(user::udata + 8 * i); }
    void set_udata(unsigned i, uint64_t v) { put(user_frame, user::udata + 8 * i, v); }
    bool ssd_ns() const { return (priv_frame[privileged::PCTRL] & 1) != 0; }
    bool running() const { return is_running(cmd()); }
    bool cursor_empty() const { return cursor_end_incl == cursor_begin - 1; }
    void increment(unsigned o) { put(user_frame, o, u32(o) + 1); }
    static bool is_running(uint32_t c) { return c >= 2 && c <= 0xFFFFFFFDu; }
};

// Pure pieces of the engine, exposed for tests.
// The engine's pseudo-random draw: one 32-bit value of rand48, two steps of the state.
inline uint32_t draw32(uint64_t& state) { return pv::drand48Draw(state); }
// Range normalisation in place: 0 success, else 1 stride 0, 2 too huge, 3 stride not 1 or a
// multiple of 8, 4 begin after end.
unsigned normalise_range(uint64_t& begin, uint64_t& end_incl, uint64_t stride);
struct work_unit_t {
    uint64_t address;
    uint32_t size;
};
// Takes the next unit off the record's cursor, from the front or back as its `seed` says.
work_unit_t next_work_unit(frame_record_t& r);
// The attributes of a transaction the engine issues for one attribute halfword and stream.
pv::TransactionAttributes build_attributes(uint32_t kind, uint16_t halfword, bool ssd_ns, uint32_t streamid,
                                           uint32_t substreamid);
// The inverse of build_attributes's stream packing.
void identify_stream(uint32_t kind, uint64_t extended_id, bool* non_secure, uint32_t* streamid,
                     uint32_t* substreamid);
// The start checks of a written frame: true to start; else the reason (none for a silent
// failure, `why` left at 0xFF) and the value reported. Prepares the cursor on the way.
bool start_checks(frame_record_t& r, bool pcie_mode, uint8_t& why, uint64_t& why_data);

// The 18 sources in their registration order.
enum source_index : unsigned {
    src_read_access, src_write_access, src_write_to_PCTRL_SSD_NS_ignored, src_access_denied_due_to_security,
    src_write_denied_as_running, src_frame_misconfigured, src_work_memcpy, src_work_unit_memcpy_started,
    src_work_unit_memcpy_finished, src_work_rand48, src_work_unit_rand48_started, src_work_unit_rand48_finished,
    src_work_sum64, src_work_unit_sum64_started, src_work_unit_sum64_finished, src_msi_generated, src_msi_aborted,
    src_work_completed, src_count
};

using bytes_t = mfw::size_and_pointer<128ul>;
// The engine's sources, X(source, fire signature), in the order they are built.
#define SMMUV3_TEST_ENGINE_SOURCES(X)                                                                          \
    X(read_access, void(uint64_t, uint32_t, uint32_t, bool, bool, uint8_t, bytes_t))                          \
    X(write_access, void(uint64_t, uint32_t, uint32_t, bool, bool, uint8_t, bytes_t))                         \
    X(access_denied_due_to_security, void(uint64_t, uint32_t, uint32_t, bool, bool, bool, bool))              \
    X(write_denied_as_running, void(uint64_t, uint32_t, uint32_t, bool, uint32_t))                            \
    X(write_to_PCTRL_SSD_NS_ignored, void(uint64_t, uint32_t, uint32_t))                                      \
    X(frame_misconfigured, void(uint32_t, uint32_t, bool, uint32_t, uint8_t, uint64_t))                       \
    X(work_memcpy, void(uint32_t, uint64_t, uint64_t, uint64_t, uint64_t, uint32_t, uint32_t, uint64_t,       \
                        uint32_t, uint32_t, uint32_t, uint32_t))                                               \
    X(work_unit_memcpy_started, void(uint32_t, uint32_t, uint64_t, uint64_t, uint32_t))                       \
    X(work_unit_memcpy_finished, void(uint32_t, uint32_t, uint64_t, uint64_t, uint32_t, bool))                \
    X(work_rand48, void(uint32_t, uint64_t, uint64_t, uint64_t, uint32_t, uint32_t, uint64_t, uint32_t,       \
                        uint32_t, uint32_t, uint32_t))                                                         \
    X(work_unit_rand48_started, void(uint32_t, uint32_t, uint64_t, uint32_t, uint32_t))                       \
    X(work_unit_rand48_finished, void(uint32_t, uint32_t, uint64_t, uint32_t, uint32_t, bool))                \
    X(work_sum64, void(uint32_t, uint64_t, uint64_t, uint64_t, uint32_t, uint32_t, uint64_t, uint64_t,        \
                       uint32_t, uint32_t, uint32_t, uint32_t))                                                \
    X(work_unit_sum64_started, void(uint32_t, uint32_t, uint64_t, uint32_t))                                  \
    X(work_unit_sum64_finished, void(uint32_t, uint32_t, uint64_t, uint32_t, bool, uint64_t))                 \
    X(msi_generated, void(uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t))                        \
    X(msi_aborted, void(uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t, uint32_t))               \
    X(work_completed, void(uint32_t))

// What the dispatcher holds of its own: the register window and one source of each class, every
// source a class of its own. The members are built in their own order and destroyed in reverse;
// `all` keeps the order in which they are registered with the trace interface.
struct frames_with_work_if {
    static constexpr uint64_t kWindowSize = 0x100000;
#define SMMUV3_TEST_ENGINE_CLASS(name, signature)                \
    struct name##_trace_t final : SMMU::table_trace_t<signature> { \
        using base_t = SMMU::table_trace_t<signature>;             \
        using base_t::base_t;                                      \
    };
    SMMUV3_TEST_ENGINE_SOURCES(SMMUV3_TEST_ENGINE_CLASS)
#undef SMMUV3_TEST_ENGINE_CLASS

    frames_with_work_if();
    virtual ~frames_with_work_if() = default;
    // Queues a frame pair for work, and names a frame record's pair: the dispatcher's. The bare
    // base has no frames, and its check fails.
    virtual void queue_frame(frame_record_t& r);
    virtual uint32_t frame_number(const frame_record_t& r);
    // Whether MSI-X vectors go to a PCIe client.
    virtual bool pcie_mode() { return false; }
#define SMMUV3_TEST_ENGINE_MEMBER(name, signature) name##_trace_t name;
    SMMUV3_TEST_ENGINE_SOURCES(SMMUV3_TEST_ENGINE_MEMBER)
#undef SMMUV3_TEST_ENGINE_MEMBER
    struct entry_t {
        mfw::EventSourceBase* source;
        void (*define)(void*);
        void* self;
    };
    template <class T> static entry_t entry(T& t) {
        return {&t, [](void* p) { static_cast<T*>(p)->defineFields(); }, &t};
    }
    // In registration order.
    entry_t all[src_count];
    // Fills each source's name, description and fields and adds it to the trace interface, in
    // registration order; called once, at the end of the engine's construction.
    void registerTraceSources(mfw::ComponentTrace& trace);
};

class Component_t;

// The engine's dispatcher: its sources, and the work of its engine's frames.
struct frames_with_work_t final : frames_with_work_if {
    explicit frames_with_work_t(Component_t& engine) : engine_(engine) {}
    void queue_frame(frame_record_t& r) override;
    // Wakes an idle fiber for the queue, or starts one while there are fewer than the maximum.
    void wake_or_spawn();
    uint32_t frame_number(const frame_record_t& r) override;
    bool pcie_mode() override;

private:
    Component_t& engine_;
};

// The engine's debug interface: its trace sources only, named after the engine kind. The
// component shell keeps it in its own debug map, so the stub is given no owner to register with.
class HUVE_t : public qzs::HUVETraceStub {
public:
    HUVE_t(Component_t* component, const std::string& instance_name, mfw::SimulationContext* context,
           const std::string& kind_name)
        : qzs::HUVETraceStub(context, kind_name, instance_name, nullptr), component_(component) {}
    ~HUVE_t() override = default;
    Component_t* component() const { return component_; }

private:
    Component_t* component_;
};
struct fiber_t;
// The kind of list the idle fibers are linked in.
struct inactive_fibers_tag {};
// The "identify" port: answers a transaction's security, StreamID and SubstreamID.
using Identify_port_t = Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93;

class Component_t : public gen::ComponentShell {
public:
    Component_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component_t() override;

    // The register window (both frames of every pair).
    pv::Tx_Result read(pv::ReadTransaction tx);
    pv::Tx_Result write(pv::WriteTransaction tx);
    // "reset_in": Set resets the engine, Clear does nothing.
    void resetSignal(mfw::Signal::State s);

    void initCode() override;
    void resetCode(int level) override;
    // The debug interface names its target by "kind_name" (not described; default the type).
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    const std::string& kindName() const { return kind_name_; }

    bool pcie_mode() { return !client_s.generate_MSI_X.isUnbound(); }
    uint32_t attributeTransformKind() const { return attribute_transform_kind_; }
    // The complaint about output_attribute_transform (empty when it was valid).
    std::string parameterErrors() const { return parameter_errors_.str(); }
    frame_record_t& frame(unsigned n) { return frames_.at(n); }
    uint32_t frame_number(const frame_record_t& r) const { return uint32_t(&r - frames_.data()); }
    frames_with_work_if& sources() { return sources_; }
    uint64_t dispatcherState() const { return dispatcher_state_; }
    uint32_t liveFibers() const { return live_; }
    uint32_t idleFibers() const { return uint32_t(idle_.size()); }
    std::size_t fiberCount() const { return fibers_.size(); }
    std::size_t queuedFrames() const { return queue_.size(); }

    // Published ports.
    Quorvel_Top_NMS::Signal_93 reset_in;
    Quorvel_Top_NMS::PVBus_93 pvbus_control_s;
    Quorvel_Top_NMS::ClockSignal_93 clk_in;
    Quorvel_Top_NMS::PVBus_93 pvbus_m[kMasterPorts];
    mfw::PCIDevice2Client_port_t client_s;
    Identify_port_t identify;

private:
    friend struct fiber_t;
    friend struct frames_with_work_t;
    struct reset_exception {};
    struct shutdown_exception {};

    template <class Tx> pv::Tx_Result access(Tx& tx, bool is_read);
    void serve_read(uint64_t address, uint8_t* data, uint32_t k, bool ns);
    void serve_write(uint64_t address, const uint8_t* data, uint32_t k, bool ns);
    // "read_access" or "write_access" for one piece, with the bytes read or to be written.
    void fireAccessTrace(bool is_read, uint64_t address, bool ns, const uint8_t* data, uint32_t count);
    void frame_written(frame_record_t& r, uint32_t before, uint64_t address);
    void engine_reset();

    // The work engine.
    void queue_frame(frame_record_t& r);
    void wake_or_spawn();
    void run_fiber(fiber_t* f);
    void park(fiber_t* f);
    void delete_queued_fibers();
    uint32_t run_unit(fiber_t* f, frame_record_t& r);
    bool memcpy_unit(fiber_t* f, frame_record_t& r, const work_unit_t& u, uint64_t gen);
    bool rand48_unit(fiber_t* f, frame_record_t& r, const work_unit_t& u, uint64_t gen);
    bool sum64_unit(fiber_t* f, frame_record_t& r, const work_unit_t& u, uint64_t gen);
    void complete(frame_record_t& r, uint32_t status);
    void check_generation(uint64_t gen);
    bool bus(frame_record_t& r, unsigned direction, uint16_t halfword, uint64_t address, void* data, uint32_t bytes,
             int32_t size_code);

    frames_with_work_t sources_{*this};
    std::vector<frame_record_t> frames_;
    std::ostringstream parameter_errors_;
    std::string kind_name_ = "SMMUv3TestEngine";
    uint32_t attribute_transform_kind_ = 0;

    std::unique_ptr<SMMU::wait_and_signal_if> pool_;
    uint64_t generation_ = 0;
    uint64_t bandwidth_ = 100;
    std::vector<frame_record_t*> queue_;
    qzs::intrusive_list_t<fiber_t, inactive_fibers_tag, false> idle_;
    uint32_t live_ = 0, max_ = 10;
    std::vector<SMMU::pool_signal_t*> free_waitables_;
    std::vector<fiber_t*> to_delete_;
    std::vector<fiber_t*> fibers_;  // every fiber not yet deleted, for the destructor
    uint64_t dispatcher_state_ = 0x1234ABCD330Eull;

    pv::BusSlave* register_slave_ = nullptr;
    Quorvel_Top_NMS::PVDevice_93 register_device_;
    pv::BusMaster* masters_[kMasterPorts] = {};
    // Per port: reads, writes and MSIs, each keeping its own route. A burst held up in the
    // system (a stalled translation) keeps its generator busy; other fibers take spare ones.
    struct generator_slot_t {
        pv::TransactionGenerator* g = nullptr;
        bool busy = false;
    };
    std::vector<generator_slot_t> generators_[kMasterPorts][3];
};

} // namespace SMMUv3TestEngine

// A fresh factory of the test engine; the caller releases it.
mfw::ComponentFactory* makeSMMUv3TestEngineFactory();
