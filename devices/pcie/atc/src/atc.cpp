/*
 * Translates a device's accesses with cached ATS translations, asking the translation agent when
 * the cache has no answer. A request enters through remap or remap_with_fault_report; translate
 * then repeats attempt until it yields an outcome, and attempt goes from the PASID checks to the
 * entry store, to ats_request, and on a permission fault to pri_fallback. Invalidates and page
 * request responses come the other way, through read. Both directions meet in the list of
 * in-flight requests, whose kill states tell a sleeping fiber that its reply is stale, and in the
 * counters of the page request handler. Revokes are queued while entries are being worked on and
 * run by drain, so the paths that sleep drain around the sleep.
 */
#include "atc/atc.h"

#include <iomanip>
#include <sstream>

#include "atc_traces.h"
#include "mfw/component.h"
#include "pv/ats_message.h"
#include "pv/bus_ports.h"
#include "pv/stream_identity.h"
#include "smmu/assert.h"
#include "smmu/printers.h"
#include "vqm/environment.h"
#include "vqm/printers.h"

namespace {

// The same value an entry key uses for no PASID. As the largest 32-bit number it sorts last, so a
// PASID range of 0 to kNoPasid takes in untagged entries while 0 to 0xFFFFF leaves them out.
constexpr uint32_t kNoPasid = 0xFFFFFFFFu;
constexpr uint64_t kAll = ~uint64_t(0);
// Debug translations are numbered from bit 63 up, out of a counter of their own, so a debugger
// looking at memory does not shift the ids of ordinary traffic in a trace.
constexpr uint64_t kDebugIds = uint64_t(1) << 63;
// A translation whose page the agent keeps answering "success" for without granting it stops
// asking after this many page request rounds.
constexpr uint32_t kMaxPriRounds = 16;

using TA = pv::TransactionAttributes;

template <class S>
bool observed(S& s) {
    return s.isActive();
}

std::ostream& hex16(std::ostream& os, uint64_t v) { return ::print_hex64(os, ::Hex64{v}); }

// Thrown by ats_request once the reply is back and caught in attempt. The reset one ends the
// translation with a Reset fault; the other two make it start over.
struct reset_killed_exception {};
struct ats_killed_exception {};
struct enable_changed_exception {};

// One ATS Translation Request waiting for its reply.
struct atc_in_flight_ats_t {
    uint64_t page = 0;
    uint64_t trans_id = 0;
    uint32_t pasid = kNoPasid;
    // An invalidation or an enable change writes this only over 0, so the first of them decides
    // how the request ends. A reset overwrites whatever is there.
    uint32_t kill_state = 0;  // 1 reset, 2 invalidated, 3 an enable changed, 4 examined
};

// These numbers go out as fields of the control_write trace, as woken_action_t's do in the
// woken-response trace, so reordering the enumerators changes what a recorded trace says.
enum control_t : uint32_t { ats_enable = 0, ats_stu, pasid_enable, pasid_execute, pasid_privileged };
enum comment_t : uint32_t { no_comment = 0, ats_not_supported, ats_enabled_and_so_cant_change_pasid_controls,
                            pasid_execution_permission_is_not_supported, pasid_privileged_mode_is_not_supported };
enum woken_action_t : uint32_t { signal_reset = 0, retry_ats, retry_pri, fault_killed, fault_invalid_request };

} // namespace

const char* atc_fault_name(uint32_t f) {
    // Indexed by the fault code, so the order must follow the codes' values. The table has sixteen
    // names: code 15 gives the last one and 16 gives "ERROR".
    static const char* const names[] = {"ok",
                                        "Reset",
                                        "NoTranslationAgent",
                                        "ATS_UnsupportedRequest",
                                        "ATS_CompleterAbort",
                                        "ATS_PrivilegedModeBroken",
                                        "PermissionFault",
                                        "PASID_used_when_not_supported",
                                        "PASID_used_when_not_enabled",
                                        "Execute_Permission_Requested_when_not_supported",
                                        "Execute_Permission_Requested_when_not_enabled",
                                        "Privileged_Mode_Requested_when_not_supported",
                                        "Privileged_Mode_Requested_when_not_enabled",
                                        "No_PASID_but_Execute_Permission_or_Privileged_Mode",
                                        "PASID_larger_than_max_pasid_width",
                                        "PRI_Reset_or_Response_Failure_killed_transaction"};
    return f < sizeof(names) / sizeof(names[0]) ? names[f] : "ERROR";
}

std::ostream& operator<<(std::ostream& os, const atc_result_t& r) {
    if (r.channel)
        os << "channel-";
    hex16(os << atc_fault_name(r.fault) << "-size:", r.size);
    // The mask 0x36 is the read and write bits of both privilege levels. Without one of them
    // granted there was no usable entry to describe, so permissions and entry id are left out;
    // execute permission alone does not count.
    if ((r.fault == atc_ok || r.fault == atc_PermissionFault) && (r.allowed & r.known & 0x36)) {
        os << "-nugrwxrwx:";
        for (int b = 8; b >= 0; --b) {
            // Here '-' means unknown and '0' denied, unlike atc_permission_text, which writes '?'
            // and '-'. With known 0x1C7 and allowed 0x6 the text is "0_00---110": N, U and G known
            // and clear, the privileged bits unknown, user read and write granted.
            os << (!((r.known >> b) & 1) ? '-' : ((r.allowed >> b) & 1) ? '1' : '0');
            if (b == 8)
                os << '_';
        }
        hex16(os << "-atc_entry_id:", r.atc_entry_id);
    }
    if (r.made_ats_trans)
        os << "-made-ats-trans";
    return os;
}

namespace {

// What a traced reusable outcome remembers of the translation that made it.
struct atc_transaction_record_t {
    // Allocated in translate, carried in the reserved word of the outcome's context, and freed by
    // contextReleased. It holds a copy of the result, so pass can report it without touching the
    // cache entry.
    atc_result_t result;
    uint64_t trans_id;
    uint64_t atc_entry_id;
    // The access that caused the translation was already reported by translate. The first access
    // through the outcome only clears this flag; later ones are reported in pass.
    bool first_pass = true;
};

// Holds the deferred revokes and the hazard container, so that both outlive the rest of the cache.
class first_base_class_of_atc_t : public smmuv3::first_base_with_deferred_revoke_and_hazard_container_t {};

class atc_t : public first_base_class_of_atc_t,
              public pcie::pcie_atc_if,
              public pv::pvbusslave_t::device_if,
              public pv::RemapTransactionIntermediary {
public:
    atc_t(const pv::AdaptorOwner& owner, mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler,
          mfw::SimulationContext* context, uint32_t seed);
    ~atc_t() override;

    // Capabilities.
    void set_ats_supported(bool v) override { ats_supported_ = v; }
    void set_global_invalidate_supported(bool v) override { global_invalidate_supported_ = v; }
    void set_pasid_supported(bool v) override { pasid_supported_ = v; }
    void set_max_pasid_width(uint32_t v) override { max_pasid_width_ = v; }
    void set_privileged_mode_supported(bool v) override { privileged_supported_ = v; }
    void set_execute_permission_supported(bool v) override { execute_supported_ = v; }
    void set_prg_response_pasid_required(bool v) override { pri_.set_prg_response_pasid_required(v); }
    void set_pri_capacity(uint32_t v) override { pri_.set_capacity(v); }
    void set_atc_size(uint32_t v) override {
        atc_size_ = v;
        tlb_.set_atc_size(v);
    }
    void set_client_device_pri_if(pcie_client_device_pri_if* p) override { pri_.set_client(p); }
    bool get_ats_supported() const override { return ats_supported_; }
    bool get_pasid_supported() const override { return pasid_supported_; }
    bool get_global_invalidate_supported() const override { return global_invalidate_supported_; }
    bool get_privileged_mode_supported() const override { return privileged_supported_; }
    bool get_execute_permission_supported() const override { return execute_supported_; }
    uint32_t get_max_pasid_width() const override { return max_pasid_width_; }
    uint32_t get_pri_capacity() const override { return pri_.capacity(); }
    bool get_prg_response_pasid_required() const override { return pri_.prg_response_pasid_required(); }
    uint32_t get_atc_size() const override { return atc_size_; }
    pcie_client_device_pri_if* get_client_device_pri_if() const override { return pri_.client(); }
    // One less than the handler's own count, so a count of 1 there reads as 0 here.
    uint64_t get_reset_count() const override { return pri_.reset_count() - 1; }

    // Controls.
    void write_ats_enable(bool v) override;
    void write_ats_stu(uint32_t v) override;
    // Passes true for "supported" because write_pasid_control has already returned when PASIDs are
    // not supported, so this control needs no refusal of its own on that ground.
    void write_pasid_enable(bool v) override {
        write_pasid_control(v, pasid_enable_, "Enable", pasid_enable, true, no_comment);
    }
    void write_execute_permission_enable(bool v) override {
        write_pasid_control(v, execute_enable_, "Execute Permission Enable", pasid_execute, execute_supported_,
                            pasid_execution_permission_is_not_supported);
    }
    void write_privileged_mode_enable(bool v) override {
        write_pasid_control(v, privileged_enable_, "Privileged Mode Enable", pasid_privileged,
                            privileged_supported_, pasid_privileged_mode_is_not_supported);
    }
    void read_pri_stopped(bool& stopped) override { stopped = pri_.is_stopped(); }
    void write_pri_enable(bool v) override { pri_.set_enabled(v); }
    void pri_reset() override;
    void write_pri_response_failure(bool v) override { pri_.set_response_failure(v); }
    void write_pri_allocation(uint32_t v) override { pri_.set_allocation(v); }
    uint32_t get_pri_allocation() const override { return pri_.allocation(); }
    void set_alter_PRI_header_if(pcieatc_impl::alter_PRI_header_if* h) override { pri_.set_pri_header(h); }

    void register_trace_sources(mfw::ComponentTrace& trace) override;
    void connect_ats_master(mfw::Port& port) override { ats_.connectTo(port); }
    pv::Bus& get_id_routed_slave_port() override { return id_routed_; }
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93& get_identify_port() override { return identify_; }
    void set_keep_no_entries(bool v) override { keep_no_entries_ = v; }
    bool get_keep_no_entries() const override { return keep_no_entries_; }
    void reset() override;
    // The bus slave's own remap (by port) stays as it is; this one is the cache's.
    using pv::pvbusslave_t::device_if::remap;
    atc_result_t remap(pv::RemapRequest& request) override;
    void atc_invalidate(pv::ATCInvalidate& m) override;
    void stop_pasid(uint32_t pasid) override;
    std::ostream& print(std::ostream& os) override;
    void set_fault_report_if(atc_fault_report_if* f) override { fault_report_ = f; }
    void set_observer_if(atc_observer_if* o) override { observer_ = o; }
    void set_trace_all_transactions(bool v) override {
        if (v == trace_all_)
            return;
        // Whether accesses go through pass is settled when an outcome is handed out. Outcomes
        // given under the old setting are therefore revoked, so that the next access translates
        // again and picks up the new one.
        trace_all_ = v;
        group_.revokeAll();
    }
    // Every access through a traced outcome.
    pv::Tx_Result interceptRead(uint64_t address, pv::TransactionRecord& tx,
                             pv::RemapContextTransactionGenerator* ctx) override {
        return pass(address, tx, ctx, true);
    }
    pv::Tx_Result interceptWrite(uint64_t address, pv::TransactionRecord& tx,
                              pv::RemapContextTransactionGenerator* ctx) override {
        return pass(address, tx, ctx, false);
    }
    void contextReleased(pv::RemapContextTransactionGenerator* ctx) override {
        // A zero word means the outcome was not traced and owns nothing. The word is cleared
        // before the record is deleted, so a repeated call finds nothing to free.
        if (auto* rec = reinterpret_cast<atc_transaction_record_t*>(ctx->reserved)) {
            ctx->reserved = 0;
            delete rec;
            --tracked_;
        }
    }
    uint32_t remap_with_fault_report(pv::RemapRequest& request) override;

    // Messages routed to the device.
    pv::Tx_Result read(uint32_t, pv::ReadTransaction t) override;
    // Messages arrive as reads carrying a service record, so writes and debug accesses on this
    // port have no meaning and abort.
    pv::Tx_Result write(uint32_t, pv::WriteTransaction) override { return pv::Tx_Result(pv::Tx_Result::ABORT); }
    pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction) override { return pv::Tx_Result(pv::Tx_Result::ABORT); }
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction) override {
        return pv::Tx_Result(pv::Tx_Result::ABORT);
    }
    uint32_t remapPage(uint32_t, TA*, uint64_t, bool) override { return ~0u; }

private:
    // What stays the same over all attempts of one translation. The id in particular is kept
    // across retries, so the trace lines of the attempts can be joined; `retry` tells them apart.
    struct translation_t {
        uint64_t id = 0;
        uint32_t streamid = 0;
        bool streamid_valid = true;
        uint32_t pasid = kNoPasid;
        uint32_t retry = 0;
        uint64_t page = 0;
        bool is_read = true;
        // Taken before translate drops the instruction bit of a write, so traces show what the
        // requester sent while the checks in attempt use the cleaned attributes.
        uint32_t flags = 0;  // the request's own attribute word
        // The attributes before any entry was applied to them. They are put back before each retry
        // and before page requests, because attempt overwrites the request's own with the entry's.
        TA saved;
    };

    atc_result_t translate(pv::RemapRequest& r);
    void attempt(pv::RemapRequest& r, translation_t& t, SMMU::conditions_t& conditions, atc_result_t& out,
                 bool& retry, uint32_t& pri_rounds);
    // Sends one ATS Translation Request for `e` and fills (fresh) or merges into it.
    atc_result_t ats_request(translation_t& t, const TA& access, atc_entry_t& e, uint64_t ats_id);
    bool pri_fallback(translation_t& t, const atc_page_request_t& request, atc_result_t& out);
    // -1: no way to send; 0: nobody served it; 1: served.
    int send_service(pv::ats_message& m, const TA& access, uint64_t address);
    // The trace of the outcome, then the observer's last hook; `output` is where the access goes.
    void final_report(uint64_t id, uint32_t pasid, uint64_t page, bool is_read, uint32_t flags, const atc_result_t& out,
                      uint64_t output, const TA& attributes, uint32_t retry);
    // Signals from the last collected condition to the first, and only after the handler's call
    // has returned. The list is emptied, so it can be filled again without waking anybody twice.
    void signal_all(pcieatc_impl::to_signal_t& list) {
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            pool_->signal(*it);
        list.clear();
    }
    // Runs the revokes queued on this object. It is called before and after a service request or a
    // sleep, so that queued work does not wait for as long as the fiber does.
    void drain() { process_deferred_revokes(); }
    void control_trace(uint32_t which, uint32_t written, uint32_t after, uint32_t comment) {
        control_write_.fire(which, written, after, comment);
    }
    void write_pasid_control(bool v, bool& current, const char* name, uint32_t field, bool supported,
                             uint32_t unsupported_comment);
    bool commenting() { return tlb_.commentary().active(); }
    std::ostream& commentary() { return tlb_.commentary().stream(); }

    pv::pvbusmaster_t ats_;
    pv::pvbusslave_t id_routed_;
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 identify_;
    // Declared before tlb_ and pri_, which are built with its raw pointer: construction follows
    // declaration order, and destruction the reverse, so the pool outlives both.
    std::unique_ptr<SMMU::wait_and_signal_if> pool_;
    bool ats_supported_ = false, pasid_supported_ = false, global_invalidate_supported_ = false,
         privileged_supported_ = false, execute_supported_ = false, keep_no_entries_ = false;
    uint32_t max_pasid_width_ = 0;
    atc_fault_report_if* fault_report_ = nullptr;
    atc_observer_if* observer_ = nullptr;
    bool trace_all_ = false;
    uint64_t tracked_ = 0;
    pv::Tx_Result pass(uint64_t address, pv::TransactionRecord& tx, pv::RemapContextTransactionGenerator* ctx,
                       bool is_read);
    bool ats_enable_ = false, pasid_enable_ = false, execute_enable_ = false, privileged_enable_ = false;
    uint64_t stu_ = 0;
    // One counter numbers ordinary translations, ATS requests and invalidations alike, so an id in
    // a trace belongs to just one of them.
    uint64_t next_id_ = 0, next_debug_id_ = kDebugIds;
    uint32_t atc_size_ = 0;
    // A condition on the outcomes handed out. Revoking the group makes earlier outcomes void at
    // once, which is how a change of an enable reaches accesses that would otherwise not come back
    // to translate.
    pv::RemapDecisionGroup group_;
    atc_tlb_t tlb_;
    // Points at records on the stacks of running ats_request calls. Each call takes its own record
    // out when it leaves, also by exception; nothing here may be kept past that.
    std::vector<atc_in_flight_ats_t*> in_flight_;
    // Declared before pri_, which receives its address as the first policy and uses it until a
    // device installs its own.
    default_pcie_client_device_pri_t default_client_;
    pcieatc_impl::pri_handler_t pri_;
    atc_stream_t debug_{atc_rows::debug}, info_{atc_rows::info}, warning_{atc_rows::warning},
        error_{atc_rows::error};
    // A class per source, declared in registration order.
#define PCIEATC_TRACE(NAME, ...)                                                                \
    struct NAME##_trace_t : atc_trace_t<__VA_ARGS__> {                                          \
        explicit NAME##_trace_t(const SMMU::trace_source_row_t& row) : atc_trace_t<__VA_ARGS__>(row) {} \
    };
    PCIEATC_TRACE(initial_remap_request, uint64_t, uint32_t, uint64_t, bool, bool, bool, bool, uint32_t)
    PCIEATC_TRACE(final_remap_request, uint64_t, uint32_t, uint64_t, bool, bool, bool, bool, uint32_t, uint64_t, uint32_t, uint32_t, uint32_t)
    PCIEATC_TRACE(same_as, uint64_t, uint64_t, uint64_t)
    PCIEATC_TRACE(control_write, uint32_t, uint32_t, uint32_t, uint32_t)
    PCIEATC_TRACE(atc_entry, uint64_t, uint64_t, uint32_t, uint64_t, uint64_t, uint64_t, uint64_t, bool, bool, bool, bool, trace_fixed_length_string<22>)
    PCIEATC_TRACE(atc_entry_none_formed, uint64_t, uint32_t, uint64_t, uint32_t)
    PCIEATC_TRACE(atc_invalidate, uint64_t, uint32_t, uint64_t, uint64_t, bool)
    PCIEATC_TRACE(atc_invalidate_kills_in_flight_ats, uint64_t, uint32_t, uint64_t, uint64_t, bool, uint64_t)
    PCIEATC_TRACE(atc_pri_waiting, uint64_t, bool, uint32_t, uint32_t, uint32_t)
    PCIEATC_TRACE(atc_pri_reset_received_whilst_outputting_PRG, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, bool)
    PCIEATC_TRACE(atc_pri_woken_response, uint64_t, uint32_t, uint32_t, uint32_t)
#undef PCIEATC_TRACE
    initial_remap_request_trace_t initial_remap_request_{atc_rows::initial_remap_request};
    final_remap_request_trace_t final_remap_request_{atc_rows::final_remap_request};
    same_as_trace_t same_as_{atc_rows::same_as};
    control_write_trace_t control_write_{atc_rows::control_write};
    atc_entry_trace_t atc_entry_{atc_rows::atc_entry};
    atc_entry_none_formed_trace_t atc_entry_none_formed_{atc_rows::atc_entry_none_formed};
    atc_invalidate_trace_t atc_invalidate_{atc_rows::atc_invalidate};
    atc_invalidate_kills_in_flight_ats_trace_t atc_invalidate_kills_{atc_rows::atc_invalidate_kills_in_flight_ats};
    atc_pri_waiting_trace_t atc_pri_waiting_{atc_rows::atc_pri_waiting};
    atc_pri_reset_received_whilst_outputting_PRG_trace_t atc_pri_reset_whilst_outputting_{atc_rows::atc_pri_reset_received_whilst_outputting_PRG};
    atc_pri_woken_response_trace_t atc_pri_woken_response_{atc_rows::atc_pri_woken_response};
    atc_thing_being_hazarded_trace_t hazard_trace_;
    // Named in hazard listings only; nothing waits for it.
    class stop_pasid_thing_being_hazarded_t : public atc_unwatched_hazard_t {
    public:
        std::ostream& print(std::ostream& os) const override { return atc_print_stop_pasid(os); }
    };
    stop_pasid_thing_being_hazarded_t stop_pasid_hazard_;
};

atc_t::atc_t(const pv::AdaptorOwner& owner, mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler,
             mfw::SimulationContext* context, uint32_t seed)
    : pool_(SMMU::wait_and_signal_new(scheduler, seed)), tlb_(&hazards(), pool_.get()),
      pri_(pool_.get(), &default_client_) {
    ats_.initialiseWithoutLogger(0, "ats", owner, nullptr);
    pv::slave_config_t options;
    options.setFlag4();
    id_routed_.initialise(context, 0, "pvbus_id_routed_s", kAll, this, owner, false, options);
    id_routed_.control.setAccess(0, kAll, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    // A size of 0 leaves the store without a fixed limit until set_atc_size is called.
    tlb_.set_atc_size(0);
    tlb_.set_pool_size(atc_tlb_t::kCacheSparePoolLimit);
}

atc_t::~atc_t() {
    // Revokes already queued are run first, while the entries they refer to are still there. The
    // flush can queue more, and those need the second drain before the members are destroyed.
    drain();
    smmuv3::hazard_container_new_generation(hazards());
    tlb_.flush();
    drain();
}

void atc_t::register_trace_sources(mfw::ComponentTrace& trace) {
    std::string ignored;
    auto add = [&](auto& s) {
        s.defineFields();
        trace.addTraceSource(&s);
    };
    // The debug source is registered only when the environment variable is set; its value does not
    // matter and goes into a throwaway string.
    if (VQMEnvironmentVariables::get_env_optional("KELVANE_ATC_DEBUG", ignored))
        add(debug_);
    add(info_);
    add(warning_);
    add(error_);
    add(initial_remap_request_);
    add(final_remap_request_);
    add(same_as_);
    add(control_write_);
    add(atc_entry_);
    add(atc_entry_none_formed_);
    add(atc_invalidate_);
    add(atc_invalidate_kills_);
    add(atc_pri_waiting_);
    add(atc_pri_reset_whilst_outputting_);
    add(atc_pri_woken_response_);
    // One call defines the fields of both hazard sources, so they are added directly and not
    // through the lambda, which would define fields per source.
    hazard_trace_.define_fields();
    trace.addTraceSource(&hazard_trace_.inv_wait);
    trace.addTraceSource(&hazard_trace_.inv_woke);
    tlb_.register_trace_sources(trace);
    pri_.register_trace_sources(trace);
}

// ---- controls ----

void atc_t::write_ats_enable(bool v) {
    // Writing the current value does nothing, not even a trace, and without ATS support the enable
    // cannot be turned on. In-flight requests are therefore disturbed only by a real change.
    if (v == ats_enable_ || !ats_supported_)
        return;
    ats_enable_ = v;
    // With ATS off an access passes with its address unchanged, with ATS on it is translated, so
    // outcomes from before the change would send later accesses to the wrong address.
    group_.revokeAll();
    control_trace(ats_enable, v, v, no_comment);
    if (v) {
        // Turning ATS on starts with no usable entry left from an earlier enable. Turning it off
        // leaves the entries in place, since attempt passes accesses through before it looks at
        // the store.
        tlb_.new_generation();
        tlb_.invalidate_range(0, kNoPasid, 0, kAll, &tlb_.inv_all_hazard());
        // The write does not wait for transactions still using old entries. It asks whether the
        // shared hazard object is still held by an entry and, if so, only warns.
        if (tlb_.inv_all_hazard().is_hazarded() && warning_.active())
            warning_.stream() << "ATS was enabled and this invalidated all remaining ATC entries.\n"
                              << "However, some transactions are still in flight using these ATC\n"
                              << "entries.\n"
                              << "This may indicate a failure in the programmer's logic.\n"
                              << "It is possible that the programmer intended that either:-\n"
                              << "    * the transaction stream not be running, or\n"
                              << "    * an ATC Invalidate and sync be used to remove all the\n"
                              << "      ATC entries before re-enabling." << std::endl;
    }
    // The reply of a marked request is discarded by ats_request and the translation starts over,
    // this time under the new setting: after a disable it ends as an identity mapping.
    for (atc_in_flight_ats_t* f : in_flight_)
        if (f->kill_state == 0)
            f->kill_state = 3;
    if (!in_flight_.empty() && warning_.active())
        warning_.stream() << "An ATS enable was changed whilst there was in flight ATS requests\n"
                          << "the result is probably highly unpredictable." << std::endl;
    drain();
}

void atc_t::write_ats_stu(uint32_t v) {
    // The page size as a power of two from 4 KB: 0 gives 4096 bytes and 51 gives 2^63. A larger
    // value would shift past 64 bits, so it is kept as 0; 52 and 60 therefore count as the same
    // setting, and going from one to the other is not traced.
    const uint64_t stu = v < 52 ? uint64_t(1) << (v + 12) : 0;
    if (stu == stu_)
        return;
    stu_ = stu;
    control_trace(ats_stu, v, v, no_comment);
}

// The common path of the three PASID enables; `current` is the flag to change. A refused write
// keeps the flag and traces both numbers: writing 1 over 0 while ATS is on shows 1 written, 0
// after, and the reason.
void atc_t::write_pasid_control(bool v, bool& current, const char* name, uint32_t field, bool supported,
                                uint32_t unsupported_comment) {
    if (v == current || !pasid_supported_)
        return;
    // PASID controls are frozen while ATS is enabled, so the checks attempt makes on them cannot
    // change under an enabled cache. Software has to turn ATS off, change them and turn it on
    // again.
    if (ats_enable_) {
        if (error_.active())
            error_.stream() << "Attempt to change:-\n"
                            << "    PASID Control Register." << name << "\n"
                            << "when ATS is enabled.\n"
                            << "The result is UNDEFINED by PCIe and the model will ignore the write." << std::endl;
        control_trace(field, v, current, ats_enabled_and_so_cant_change_pasid_controls);
        return;
    }
    if (supported) {
        current = v;
        group_.revokeAll();
        control_trace(field, v, v, no_comment);
        drain();
        return;
    }
    if (error_.active())
        error_.stream() << "Attempt to use:-\n"
                        << "    PASID Control Register." << name << "\n"
                        << "when the feature is not supported.\n"
                        << "The result is UNDEFINED by PCIe and the model will ignore the write." << std::endl;
    control_trace(field, v, current, unsupported_comment);
}

void atc_t::pri_reset() {
    pcieatc_impl::to_signal_t list;
    // The handler only collects the conditions to wake. A woken requester compares the reset and
    // abort counts with those it saw before sleeping, so the handler must have finished its update
    // before signal_all runs.
    pri_.reset(reset_by_pri_reset, list);
    signal_all(list);
}

// Empties the store and stops page requests and ATS requests under way. Capabilities, enables and
// the page size setting are not touched.
void atc_t::reset() {
    smmuv3::hazard_container_new_generation(hazards());
    tlb_.flush();
    pcieatc_impl::to_signal_t list;
    pri_.reset(reset_by_signal, list);
    signal_all(list);
    // Written over any earlier state, so a request that an invalidate had marked for a retry now
    // ends with a Reset fault instead.
    for (atc_in_flight_ats_t* f : in_flight_)
        f->kill_state = 1;
}

void atc_t::stop_pasid(uint32_t pasid) {
    // Returns without waiting for users of the entries: the device has promised that there are
    // none, and the hazard object merely names the cause in listings.
    tlb_.invalidate_range(pasid, pasid, 0, kAll, &stop_pasid_hazard_);
    uint32_t n = 0;
    for (atc_in_flight_ats_t* f : in_flight_) {
        // Requests ended by a reset, or whose reply was already examined, are no longer
        // outstanding. One killed earlier by an invalidate or an enable change still counts,
        // because its transaction will retry with this PASID.
        if (f->pasid != pasid || f->kill_state == 1 || f->kill_state == 4)
            continue;
        if (f->kill_state == 0)
            f->kill_state = 2;
        ++n;
    }
    if (n != 0 && error_.active())
        error_.stream() << "PCIe device using ATC promised it had stopped using a PASID/SubstreamID when it\n"
                        << "still had " << n << " transactions outstanding." << std::endl;
}

// Answers a message by setting `response`: 0 for success, 1 for Unsupported Request. On success it
// may sleep, as it returns only when no transaction uses an entry it hit. The refusals return
// before a hazard object is taken, so they have nothing to give back.
void atc_t::atc_invalidate(pv::ATCInvalidate& m) {
    m.response2 = 0;
    uint32_t p = m.substreamId;
    bool g = (m.flags & 1) != 0;
    if (pasid_supported_ && p != kNoPasid) {
        // The width test comes first because shifting a 32-bit value by 32 or more is undefined.
        // With a width of 8, PASID 0x100 leaves 1 after the shift and is refused, while 0xFF
        // leaves 0 and passes.
        if (max_pasid_width_ < 32 && (p >> max_pasid_width_) != 0) {
            if (warning_.active())
                warning_.stream() << "ATC Invalidate received:-\n    " << m << "\n"
                                  << "However, this is outside of PASID width supported (" << max_pasid_width_
                                  << " bits).\n"
                                  << "PCIe allows us to return an Unsupported Request to this ATC Invalidate"
                                  << "and so we shall." << std::endl;
            m.response = 1;
            return;
        }
        // A PASID within the width but with PASIDs disabled is not an error: the invalidate
        // succeeds without touching the store.
        if (!pasid_enable_) {
            if (warning_.active())
                warning_.stream() << "ATC Invalidate received:-\n    " << m << "\n"
                                  << "However, PASIDs are not enabled on this EndPoint and so this request\n"
                                  << "does nothing (as there can be no PASID-tagged ATC entries as it they\n"
                                  << "were invalidated when PASIDs were disabled)." << std::endl;
            m.response = 0;
            return;
        }
    }
    if (!pasid_supported_ && p != kNoPasid) {
        if (error_.active())
            error_.stream() << "ATC Invalidate received:-\n    " << m << "\n"
                            << "However, this ATC does not support the PASID prefix.\n"
                            << "Not sure what PCIe requires of us here but this is almost certainly\n"
                            << "a programmer's error.\n"
                            << "The model will return Unsupported Request to this ATC Invalidate." << std::endl;
        m.response = 1;
        return;
    }
    m.response = 0;
    // The range is given as a power of two: address 0x4000 with size log2 14 gives mask 0x3FFF and
    // covers 0x4000 to 0x7FFF. From 64 up the shift would be undefined, so the mask is set to the
    // whole address space.
    const uint64_t mask = m.rangeSizeLog2 <= 63 ? (uint64_t(1) << m.rangeSizeLog2) - 1 : kAll;
    const uint64_t low = m.address, high = m.address | mask;
    const uint64_t id = next_id_++;
    // By now an invalidate with a PASID has either been answered or found PASIDs enabled, so an
    // untagged one carries no PASID at all. The global bit means something only beside a PASID and
    // is dropped here.
    const bool tagged = pasid_supported_ && pasid_enable_ && p != kNoPasid;
    if (!tagged) {
        p = kNoPasid;
        g = false;
    }
    atc_invalidate_.fire(id, p, m.address, mask, g);
    atc_thing_being_hazarded_t* h = tlb_.take_hazard();
    // Marks a request so that its reply is thrown away. With `again` set, a request that was
    // already killed is traced once more against this invalidate but keeps its first kill state.
    auto kill = [&](atc_in_flight_ats_t& f, bool again) {
        if (f.kill_state == 0)
            f.kill_state = 2;
        else if (!again)
            return;
        atc_invalidate_kills_.fire(id, p, m.address, mask, g, f.trans_id);
    };
    auto in_range = [&](const atc_in_flight_ats_t& f) { return f.page >= low && f.page <= high; };
    if (!tagged) {
        // An invalidate without a PASID reaches the entries of every PASID as well as the untagged
        // ones, and in-flight requests of any PASID in the address range.
        tlb_.invalidate_range(0, kNoPasid, low, high, h);
        for (atc_in_flight_ats_t* f : in_flight_)
            if (in_range(*f) && f->kill_state == 0)
                kill(*f, false);
    } else {
        if (g && !global_invalidate_supported_) {
            if (warning_.active())
                warning_.stream() << "Received an ATC Invalidate:-\n    " << m << "\n"
                                  << "which has the Global Invalidate bit set, however, this EndPoint\n"
                                  << "does not support Global Invalidate and so this bit will be ignored\n"
                                  << "potentially leaving unexpected ATC entries." << std::endl;
        }
        if (g && global_invalidate_supported_) {
            // The limit is the largest 20-bit PASID, so a global invalidate spares entries without
            // a PASID. The in-flight requests are filtered by the same limit to match.
            tlb_.invalidate_range(0, 0xFFFFF, low, high, h);
            for (atc_in_flight_ats_t* f : in_flight_)
                if (f->pasid <= 0xFFFFF && in_range(*f) && f->kill_state == 0)
                    kill(*f, false);
        } else {
            // Also the path of a global invalidate on a device that does not support it: only the
            // PASID named in the message is invalidated.
            tlb_.invalidate_range(p, p, low, high, h);
            // State 1 is left out because a reset already ends that request, and state 4 because
            // its reply has already been examined and can no longer be stopped here.
            for (atc_in_flight_ats_t* f : in_flight_)
                if (f->pasid == p && in_range(*f) && (f->kill_state == 0 || f->kill_state == 2 || f->kill_state == 3))
                    kill(*f, true);
        }
    }
    // The invalidation may have queued revokes on this object. They are run before the fiber
    // sleeps, so that the wait does not hang on work still sitting in this cache's own queue.
    drain();
    // Waits for users of entries only. Killed in-flight requests are not waited for: their replies
    // will be discarded whenever they come.
    h->wait_until_unused(id, hazard_trace_);
    // The object goes back only now, because until the wait ends entries may still refer to it and
    // a second invalidate, running in another fiber, must not be given the same one.
    tlb_.give_back_hazard(h);
}

std::ostream& atc_t::print(std::ostream& os) {
    os << "Supports: ";
    if (ats_supported_)
        os << "ATS(enable=" << ats_enable_ << ") ";
    if (pasid_supported_)
        os << "PASID(width=" << max_pasid_width_ << ",enable=" << pasid_enable_ << ") ";
    if (global_invalidate_supported_)
        os << "GlobalInvalidate ";
    if (privileged_supported_)
        os << "PrivilegedMode ";
    if (execute_supported_)
        os << "ExecutePermission ";
    os << "\nSTU: " << stu_ << "B\n";
    pri_.print_outstanding(os << "Active waiting PRGs:") << "\n";
    os << "PRI state:";
    if (pri_.prg_response_pasid_required())
        os << " PRGResponsePASIDRequired";
    os << " Capacity:" << pri_.capacity();
    if (pri_.enabled())
        os << " Enabled Allocation:" << pri_.allocation();
    if (pri_.response_failure())
        os << " ResponseFailure";
    if (pri_.waiters())
        os << " " << pri_.waiters() << "-waiting-for-a-free-PRG";
    os << "\n";
    return tlb_.print_entries(os);
}

// ---- messages ----

pv::Tx_Result atc_t::read(uint32_t, pv::ReadTransaction t) {
    const pv::Tx_Result done(pv::Tx_Result::WONTPREFETCH);
    if (!t.getAttributes() || t.getAttributes()->serviceKind() != pv::ServicePCIe)
        return done;
    pv::ats_message* m = static_cast<pv::ats_message*>(t.record()->serviceRecord());
    if (!m || !m->payload)
        return done;
    switch (m->kind) {
    case pv::ats_message::atc_invalidate:
        // Set before the work starts, which may sleep: the message counts as served from here on,
        // whatever response the payload ends up with.
        m->consumed = true;
        atc_invalidate(*static_cast<pv::ATCInvalidate*>(m->payload));
        drain();
        break;
    case pv::ats_message::prg_response: {
        m->consumed = true;
        pcieatc_impl::to_signal_t list;
        pri_.handle_response(*static_cast<pv::PRIResponse*>(m->payload), list);
        signal_all(list);
        drain();
        break;
    }
    // These two kinds go from a device to an agent, so one arriving here means the system is wired
    // wrongly.
    case pv::ats_message::ats_translation:
    case pv::ats_message::page_request:
        smmu_assert_failed("devices/pcie/atc", __LINE__, 0, "a device received a request meant for an agent");
    default: break;
    }
    return done;
}

// ---- translation ----

int atc_t::send_service(pv::ats_message& m, const TA& access, uint64_t address) {
    pv::RandomContextTransactionGenerator* g = ats_.generator();
    if (!g)
        return -1;
    // Works on a copy, so the caller's attributes do not pick up the routing bit and the service
    // kind. The reply is written into the payload behind `m` during the call, and the payload must
    // therefore live until it returns.
    TA a = access;
    a.attributeWord |= TA::NON_ADDRESS_ROUTED;
    a.setServiceKind(pv::ServicePCIe);
    if (!g->sendServiceRequest(sizeof m, &m, &a, address, nullptr))
        return -1;
    return m.consumed ? 1 : 0;
}

// The entry for callers that want only a translation: an outcome without a channel is turned into
// an abort. The decision rests on `channel` and not on the fault code.
atc_result_t atc_t::remap(pv::RemapRequest& r) {
    atc_result_t out = translate(r);
    if (!out.channel)
        r.setResult(pv::Tx_Result(pv::Tx_Result::ABORT));
    return out;
}

// Returns 0 when the access may go on. On a fault it returns the reporter's answer, or all ones
// when no reporter is installed.
uint32_t atc_t::remap_with_fault_report(pv::RemapRequest& r) {
    const atc_result_t out = translate(r);
    if (out.fault != atc_ok) {
        // The reporter hears of the fault before the commentary says it stopped here.
        const uint32_t answer = fault_report_ ? fault_report_->fault_report(r, out) : ~0u;
        if (commenting())
            commentary() << "There was a fault " << out << " so not forwarding downstream..." << std::endl;
        return answer;
    }
    if (commenting())
        commentary() << "No fault so forwarding downstream as a translated access..." << std::endl;
    // Only while ATS is enabled does a non-debug access leave translated.
    if (ats_enable_) {
        const TA& a = *r.attributes;
        const bool translated = a.mmuFlow() == pv::ATSTranslatedAccess;
        if (!((a.isDebug() && !translated) || (!a.isDebug() && translated)))
            smmu_assert_failed("devices/pcie/atc", __LINE__, 0,
                               "(a.isDebug() && ! a.isTranslatedAccess()) || ( ! a.isDebug() && a.isTranslatedAccess() )");
    }
    return 0;
}

// Runs one translation from identification to report. Each turn of the loop gets a fresh set of
// conditions; only the set of the last turn can end up on the request.
atc_result_t atc_t::translate(pv::RemapRequest& r) {
    TA& a = *r.attributes;
    translation_t t;
    t.flags = r.incoming.attributeWord;
    t.is_read = r.isRead;
    // Translation works on 4 KB pages: address 0x12345 gives page 0x12000, and the low twelve bits
    // are put back for the report.
    t.page = r.address & ~uint64_t(0xFFF);
    // A write is never an instruction fetch; the request keeps its own word for the traces.
    if ((t.flags & TA::INSTRUCTION) && !r.isRead)
        a.attributeWord &= ~TA::INSTRUCTION;
    t.saved = a;
    t.id = (t.flags & TA::DEBUG) ? next_debug_id_++ : next_id_++;
    // With nothing connected to the identify port the stream and PASID are read from the request's
    // extra word. Otherwise the connected component decides, and an answer above 0xFFFFF, such as
    // 0x100000, counts as no PASID.
    if (identify_.identify.isUnbound()) {
        // Bit 63, Secure to a system MMU, marks a stream id that is not valid to the cache.
        const pv::StreamIdentity id = pv::identify(a.extraWord);
        t.streamid = id.streamId;
        t.streamid_valid = id.nonSecure;
        t.pasid = id.substreamId;
    } else {
        unsigned int sid = 0, ssid = kNoPasid;
        bool valid = false;
        identify_.identify(0, &a, &valid, &sid, &ssid);
        t.streamid = sid;
        t.streamid_valid = valid;
        t.pasid = ssid > 0xFFFFF ? kNoPasid : ssid;
    }

    if (observer_)
        observer_->translation_started(t.id, t.streamid_valid, t.is_read, t.saved, t.page);
    atc_result_t out;
    uint32_t pri_rounds = 0;
    for (;;) {
        SMMU::conditions_t conditions;
        // Revokes that come out of these conditions are queued on this object, to be run by drain,
        // and do not cut into the attempt that is still using the entry.
        conditions.deferral_owner = this;
        bool retry = false;
        attempt(r, t, conditions, out, retry, pri_rounds);
        if (!retry) {
            // With a channel the conditions move to the request, so revoking the cache entry also
            // revokes the outcome. Without one nothing will be reused, and the entry is let go at
            // once so that it does not hold up an invalidate.
            if (out.channel)
                conditions.attach_to_request(r);
            else
                conditions.clear();
            break;
        }
        // The attempt may have applied an entry's attributes to the request. They are undone here,
        // or the next round would check and translate an already translated access.
        a = t.saved;
        ++t.retry;
        conditions.clear();
    }
    // Writes to the enables are ignored unless ATS or PASIDs are supported, so only then can such
    // a write change the outcome.
    if (out.channel && (ats_supported_ || pasid_supported_))
        r.addCondition(&group_);
    final_report(t.id, t.pasid, t.page, t.is_read, t.flags, out, r.outgoingPage | (r.address & 0xFFF), a, t.retry);
    if (trace_all_ && out.channel) {
        auto* rec = new atc_transaction_record_t{out, t.id, out.atc_entry_id};
        // Accesses that later reuse the outcome ask the agent nothing, so the copy they are
        // reported with must not claim an ATS request. The request's reserved word now owns the
        // record.
        rec->result.made_ats_trans = false;
        r.intermediary = this;
        r.reserved = reinterpret_cast<uint64_t>(rec);
        ++tracked_;
        if (commenting())
            commentary() << "All transactions through the ATC are being traced." << std::endl;
    }
    drain();
    return out;
}

// Called for each access through a traced outcome. From the second one on it writes the trace a
// separate translation would have made, under a new id, with same_as pointing to the translation
// that did the work. The access itself always goes downstream unchanged.
pv::Tx_Result atc_t::pass(uint64_t address, pv::TransactionRecord& tx, pv::RemapContextTransactionGenerator* ctx,
                          bool is_read) {
    auto* rec = reinterpret_cast<atc_transaction_record_t*>(ctx->reserved);
    if (rec && rec->first_pass) {
        rec->first_pass = false;
    } else if (rec) {
        const TA& in = ctx->incoming;
        const bool debug = in.isDebug();
        const uint64_t id = debug ? next_debug_id_++ : next_id_++;
        uint32_t pasid = pv::identify(in.extraWord).substreamId;
        // Identified afresh, as translate does it, because the access that reuses the outcome
        // brings attributes of its own.
        if (!identify_.identify.isUnbound()) {
            unsigned int sid = 0, ssid = kNoPasid;
            bool valid = false;
            identify_.identify(0, &in, &valid, &sid, &ssid);
            pasid = ssid > 0xFFFFF ? kNoPasid : ssid;
        }
        // `address` is already the outgoing one: the channel maps the request's page.
        const uint64_t page = ctx->address & ~uint64_t(0xFFF);
        const atc_result_t& out = rec->result;
        if (observer_)
            observer_->translation_started(id, pasid != kNoPasid, is_read, in, page);
        initial_remap_request_.fire(id, pasid, page, is_read, debug, in.isInstruction(), in.isPrivileged(), 0);
        same_as_.fire(id, rec->trans_id, rec->atc_entry_id);
        final_report(id, pasid, page, is_read, in.attributeWord, out, address, ctx->downstream, 0);
    }
    return ctx->accessDownstream(address, tx, false);
}

// One try at the translation. It returns with the result in `out`, or with `retry` set when
// something changed while the fiber slept and the whole try has to be made again. pri_rounds is
// the caller's, so it keeps counting over the retries.
void atc_t::attempt(pv::RemapRequest& r, translation_t& t, SMMU::conditions_t& conditions, atc_result_t& out,
                    bool& retry, uint32_t& pri_rounds) {
    TA& a = *r.attributes;
    const bool instruction = (a.attributeWord & TA::INSTRUCTION) != 0;
    const bool privileged = (a.attributeWord & TA::PRIVILEGED) != 0;
    const bool debug = (t.flags & TA::DEBUG) != 0;
    initial_remap_request_.fire(t.id, t.pasid, t.page, t.is_read, debug, (t.flags & TA::INSTRUCTION) != 0,
                                (t.flags & TA::PRIVILEGED) != 0, t.retry);
    const bool comment = commenting();
    if (comment) {
        hex16(commentary() << "Request to map ", t.page) << " " << t.saved << " for ";
        if (t.pasid == kNoPasid)
            commentary() << "ssid:none" << std::endl;
        else
            commentary() << "ssid:" << std::dec << t.pasid << std::endl;
    }
    auto fault = [&](uint32_t f, const char* why) {
        if (comment)
            commentary() << why << std::endl;
        out.set_fault(f);
    };
    // The PASID rules are checked before the pass-through cases, so a debug access, or one made
    // while ATS is off, can still fault on them.
    if (t.pasid == kNoPasid) {
        if (instruction || privileged)
            return fault(atc_No_PASID_but_Execute_Permission_or_Privileged_Mode,
                         "No PASID/SubstreamID, but Instruction and/or Privileged was ask for which is not supported\n"
                         "without a PASID/SubstreamID.");
    } else {
        if (!pasid_supported_)
            return fault(atc_PASID_used_when_not_supported, "However, PASIDs are not supported so returning a fault.");
        if (!pasid_enable_)
            return fault(atc_PASID_used_when_not_enabled, "However, PASIDs are not enabled so returning a fault.");
        if (instruction && !execute_supported_)
            return fault(atc_Execute_Permission_Requested_when_not_supported,
                         "However, Instruction was asked for but Execution Permission is not supported.");
        if (instruction && !execute_enable_)
            return fault(atc_Execute_Permission_Requested_when_not_enabled,
                         "However, Instruction was asked for but execute permission was not enabled.");
        if (privileged && !privileged_supported_)
            return fault(atc_Privileged_Mode_Requested_when_not_supported,
                         "However, Privileged Mode was asked for but not supported.");
        if (privileged && !privileged_enable_)
            return fault(atc_Privileged_Mode_Requested_when_not_enabled,
                         "However, Privileged Mode was asked for but not enabled.");
        // Width 32 accepts any PASID; testing for it first also avoids an undefined shift by 32.
        if (max_pasid_width_ < 32 && (t.pasid >> max_pasid_width_) != 0) {
            if (comment)
                commentary() << "However, the PASID was larger than the maximum PASID width (" << std::dec
                             << max_pasid_width_ << ")." << std::endl;
            out.set_fault(atc_PASID_larger_than_max_pasid_width);
            return;
        }
    }
    auto pass_through = [&](const char* why) {
        if (comment)
            commentary() << why << std::endl;
        // The address goes on as it came, even after an earlier attempt translated it.
        r.outgoingPage = r.address & ~uint64_t(0xFFF);
        // Clears whatever an earlier attempt left in the result, such as permissions and an entry
        // id.
        out = atc_result_t();
    };
    if (!ats_supported_)
        return pass_through("ATS is does not support ATS (!) so returning identify mapped transaction.");
    // A debug access neither reads nor fills the store, so debugging does not change which
    // translations are cached.
    if (debug)
        return pass_through("As a debug access then we send it down as an UntranslatedAccess...");
    if (!ats_enable_)
        return pass_through("ATS is not enabled so returning an identity mapped transaction.");

    try {
        bool made = false;
        atc_entry_t* e = tlb_.lookup(t.pasid, t.page);
        if (e) {
            if (comment)
                commentary() << "Found existing ATC entry " << *e << std::endl;
            // The attempt rests on the entry before anything below can put the fiber to sleep, so
            // an invalidate that arrives during a refill sees the entry as used and waits.
            conditions.add(*e);
        } else {
            if (comment)
                commentary() << "Didn't find an existing ATC entry so trying to fill..." << std::endl;
            // The new entry stays outside the index while the agent is asked. Other fibers cannot
            // find it half filled, and if the request fails or is killed it simply goes back.
            e = tlb_.take_entry();
            const uint64_t ats_id = next_id_++;
            atc_result_t filled;
            try {
                filled = ats_request(t, a, *e, ats_id);
            } catch (...) {
                tlb_.return_entry(e); // a fill killed in flight leaves its entry unused
                throw;
            }
            if (filled.fault != atc_ok) {
                atc_entry_none_formed_.fire(t.id, t.pasid, t.page, filled.fault);
                tlb_.return_entry(e);
                if (comment)
                    commentary() << "Fill of ATC entry failed, fault response " << filled << std::endl;
                out = filled;
                e = nullptr;
            } else {
                conditions.add(*e);
                tlb_.insert(e);
                // With this setting the entry serves the translation that fetched it and nothing
                // later. The attempt goes on using it through the condition added above.
                if (keep_no_entries_)
                    tlb_.make_zombie(*e);
                // The text before the arrow is nine question marks, because nothing was known of a
                // new entry. There is nothing to disagree with yet, so the three conflict flags
                // are false.
                atc_entry_.fire(ats_id, e->id(), e->substreamid, e->input_address_begin, e->input_address_end_incl,
                                e->output_address_begin, e->output_address_end_incl, false, false, false, true,
                                (atc_permission_text(0, 0) + "->" + e->permission_text()).c_str());
                made = true;
            }
        }
        if (e) {
            const uint32_t shift = privileged ? 3 : 0;
            // One bit, in the layout of the permission masks: a user write needs 2, a privileged
            // read 4 << 3 = 0x20. An instruction fetch needs execute only, not read.
            const uint32_t required = (instruction ? 1u : t.is_read ? 4u : 2u) << shift;
            if (comment) {
                commentary() << "Required permission rwxrwx bitmap is : 0b";
                for (int b = 5; b >= 0; --b)
                    commentary() << ((required >> b) & 1);
                commentary() << std::endl;
            }
            bool usable = true;
            // Unknown is not the same as denied. An entry filled by a read may not know about
            // writing, so the first write through it asks the agent again and merges the answer.
            if (!(e->known & required)) {
                if (comment)
                    commentary() << "Found ATC entry, but permission not known so trying to fill those permission..."
                                 << std::endl;
                const atc_result_t refill = ats_request(t, a, *e, next_id_++);
                if (refill.fault != atc_ok) {
                    if (comment)
                        commentary() << "Failure trying to fill out permissions." << std::endl;
                    out = refill;
                    out.made_ats_trans = true;
                    out.channel = false;
                    usable = false;
                } else {
                    made = true;
                }
            }
            if (usable) {
                // Keeps the page's offset within the range: input from 0x10000, output from
                // 0x80000 and page 0x13000 give 0x83000. Unsigned wrap makes this work when the
                // output lies below the input.
                r.outgoingPage = t.page + e->output_address_begin - e->input_address_begin;
                e->apply_attributes(a, t.is_read);
                // Read again after a possible refill, which may have added the bit.
                const bool known = (e->known & required) != 0;
                // The test for an empty range keeps it at 0. A range over the whole 64-bit space
                // also comes out as 0, because the sum wraps.
                out.size = e->input_empty() ? 0 : e->input_address_end_incl - e->input_address_begin + 1;
                out.allowed = e->allowed;
                out.known = e->known;
                out.atc_entry_id = e->id();
                out.made_ats_trans = made;
                if (known && (e->allowed & required)) {
                    if (comment)
                        hex16(hex16(commentary() << "Successfully mapped ", t.page) << "->", r.outgoingPage)
                            << " " << t.saved << " -> " << a << std::endl;
                    out.fault = atc_ok;
                    out.channel = true;
                } else {
                    if (comment)
                        commentary() << (known ? "Permission bit known but not allowed."
                                               : "Permission bit still not known, so must be permission denied (RW==0).")
                                     << std::endl;
                    out.fault = atc_PermissionFault;
                    // A denial the entry knows keeps its conditions on the request, like a grant,
                    // and lasts until the entry is revoked. If the bit is still unknown after
                    // asking, the entry is let go and the next access asks again.
                    out.channel = known;
                }
            }
        }
        const bool pri_usable = pri_.capacity() != 0 && pri_.allocation() != 0 && pri_.enabled();
        if (out.fault == atc_PermissionFault && pri_usable) {
            // Without this bound an agent that answers success but never grants the page would
            // keep the access going round forever. Sixteen rounds are made; the next permission
            // fault stands.
            if (pri_rounds >= kMaxPriRounds) {
                if (error_.active())
                    hex16(error_.stream() << "Transaction ", t.id)
                        << " made " << kMaxPriRounds
                        << " page requests and the page is still not accessible, so faulting." << std::endl;
                out.channel = false;
                return;
            }
            ++pri_rounds;
            a = t.saved;
            out.channel = false;
            // The entry must be let go before the fiber sleeps for a page response. An agent may
            // send an invalidate for the old translation first, and that invalidate waits until no
            // transaction uses the entry, so holding on could leave the two waiting for each
            // other.
            conditions.clear();
            atc_page_request_t req;
            req.id = t.id;
            req.streamid = t.streamid;
            req.substreamid = t.pasid;
            req.address = t.page;
            req.is_read = t.is_read;
            // A far atomic arrives as a read but also writes memory, so the page has to be
            // requested writable.
            req.write = !t.is_read || a.serviceKind() == pv::ServiceFarAtomic;
            // Execute and privileged have no meaning without a PASID, so the request keeps them
            // false.
            if (t.pasid != kNoPasid) {
                req.instruction = instruction;
                req.privileged = privileged;
            }
            try {
                // A false return leaves the permission fault, or whatever pri_fallback put in its
                // place, as the result. True means the agent may have mapped the page, so the
                // translation is made again.
                retry = pri_fallback(t, req, out);
            } catch (const pcieatc_impl::reset_exception&) {
                out.set_fault(atc_Reset);
            }
        }
    } catch (const reset_killed_exception&) {
        out.set_fault(atc_Reset);
    } catch (const ats_killed_exception&) {
        if (comment)
            commentary() << "ATS request was killed whilst in-flight and so going to restart." << std::endl;
        // The reply belonged to a translation that has since been invalidated. Starting over asks
        // for the current one, and the requester does not notice.
        retry = true;
    } catch (const enable_changed_exception&) {
        if (comment)
            commentary() << "ATS request was in-flight when an Enable was changed so not using\nthe result"
                         << std::endl;
        retry = true;
    }
}

// Asks the agent about one page. An entry with no permissions counts as fresh and is filled;
// otherwise the reply is merged into it. The call can sleep, so it throws if the request was
// killed meanwhile, before any of the reply reaches the entry.
atc_result_t atc_t::ats_request(translation_t& t, const TA& access, atc_entry_t& e, uint64_t ats_id) {
    atc_in_flight_ats_t flight;
    flight.page = t.page;
    flight.trans_id = ats_id;
    flight.pasid = t.pasid;
    // Linked before sending, because an invalidate, a reset or an enable change can come in while
    // the agent is still answering and must find the request here.
    in_flight_.push_back(&flight);
    struct unlink_t {
        std::vector<atc_in_flight_ats_t*>& list;
        atc_in_flight_ats_t* f;
        // A destructor does this so that the stack record leaves the list on the exception paths
        // too; otherwise the list would keep a dangling pointer.
        ~unlink_t() {
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list[i] == f) {
                    list.erase(list.begin() + long(i));
                    break;
                }
        }
    } unlink{in_flight_, &flight};

    const bool privileged = (access.attributeWord & TA::PRIVILEGED) != 0;
    const bool has_pasid = t.pasid != kNoPasid;
    pv::ATSTranslationRequest req(t.page, 1, t.is_read, has_pasid && execute_supported_,
                                  has_pasid && privileged && privileged_supported_);
    pv::ats_message m(pv::ats_message::ats_translation, &req);
    if (observer_)
        observer_->ats_request(ats_id, req, false);
    drain();
    const int n = send_service(m, access, t.page);
    drain();
    if (observer_)
        observer_->ats_request(ats_id, req, true);
    const uint32_t kill = flight.kill_state;
    // From here the reply is used or dropped, so a later invalidate no longer marks this request.
    // The old state was read first, since this store overwrites it.
    flight.kill_state = 4;
    if (kill == 2)
        throw ats_killed_exception();
    if (kill == 3)
        throw enable_changed_exception();
    if (kill == 1)
        throw reset_killed_exception();

    atc_result_t out;
    auto failed = [&](uint32_t f) {
        out.set_fault(f, true, ats_id);
        return out;
    };
    if (n < 0)
        smmu_assert_failed("devices/pcie/atc", __LINE__, 0, "0 == \"Cannot send service requests\"");
    // The message came back unconsumed: nobody on the bus acts as a translation agent. The access
    // faults, and ATS stays enabled.
    if (n == 0) {
        if (error_.active())
            error_.stream() << "ATC was enabled but no Translation Agent (SMMU) was found!\n"
                            << "This means that ATS Control Register was Enabled when the system\n"
                            << "does not support ATS.\n"
                            << "This transaction will be faulted." << std::endl;
        return failed(atc_NoTranslationAgent);
    }
    if (req.status == pv::ATSTranslationRequest::UnsupportedRequest) {
        if (error_.active())
            error_.stream() << "ATC was enabled but the Translation Agent (SMMU) returned\n"
                            << "Unsupported Request so disabling ATC.\n"
                            << "This transaction will be faulted." << std::endl;
        return failed(atc_ATS_UnsupportedRequest);
    }
    if (req.status == pv::ATSTranslationRequest::CompleterAbort) {
        if (error_.active())
            error_.stream() << "ATC was enabled but the Translation Agent (SMMU) returned\n"
                            << "Complete Abort.\n"
                            << "This transaction will be faulted." << std::endl;
        return failed(atc_ATS_CompleterAbort);
    }
    // Only the first entry answers the one translation asked for. No entry: nothing granted.
    const bool has_entry = req.entryCount != 0;
    const pv::ATSTranslationEntry entry = has_entry ? req.entries[0] : pv::ATSTranslationEntry();
    // As read below, bits 0 to 2 are execute, write and read, bit 3 global, bit 4 privileged, bit
    // 5 U and bit 6 N. Without an entry the word is 0 and grants nothing.
    const uint32_t perms = has_entry ? entry.permissions : 0;
    const bool reply_priv = (perms >> 4) & 1;
    // U: the range is for untranslated accesses only; N: translated accesses are non-snooped.
    const bool reply_u = (perms >> 5) & 1, reply_n = (perms >> 6) & 1;
    if (has_pasid && reply_priv != privileged) {
        if (error_.active())
            error_.stream() << "ATC requested a Privileged Mode / User Mode permissions but SMMU returned\n"
                            << "a successful result but with the opposite permissions.\n"
                            << "This transaction will be faulted." << std::endl;
        return failed(atc_ATS_PrivilegedModeBroken);
    }
    const uint32_t shift = privileged ? 3 : 0;
    // Read or write must be granted for the reply to count as a translation; execute alone is
    // treated as no access.
    const bool rw = (perms & 6) != 0;
    uint16_t allowed = 0, known = 0;
    if (rw) {
        // Moves the reply's three rwx bits to the level that asked: permissions 6 give 0x6 for a
        // user and 0x30 for a privileged access. The other level's bits stay clear and, through
        // the mask below, unknown.
        allowed = uint16_t(((perms & 7) << shift) | ((has_pasid && (perms & 8)) ? atc_perm::G : 0) |
                           (reply_u ? atc_perm::U : 0) | (reply_n ? atc_perm::N : 0));
        // A read answered without write permission leaves write unknown, not denied, since write
        // access was not what was asked about. A user read granted read only gives allowed 0x4 and
        // known 0x1C5; a later write needs bit 0x2, finds it unknown and triggers a refill.
        known = uint16_t(((t.is_read && !(perms & 2)) ? (5u << shift) : (7u << shift)) | atc_perm::nug);
    }
    // Size 0 with an entry is the whole address space.
    const unsigned __int128 size = has_entry ? (req.translationSize ? req.translationSize : (unsigned __int128)1 << 64) : 0;
    // Begin above end marks an empty range. The output keeps it when the reply's range would run
    // past the top of the address space.
    uint64_t in_b = 1, in_e = 0, out_b = 1, out_e = 0;
    if (size) {
        const uint64_t s1 = uint64_t(size - 1);
        // Rounds the page down to the start of its block, which relies on the size being a power
        // of two: page 0x12345000 with size 0x10000 gives 0x12340000 to 0x1234FFFF.
        in_b = t.page & ~s1;
        in_e = in_b + s1;
        if ((unsigned __int128)entry.translatedAddress + s1 <= ~uint64_t(0)) {
            out_b = entry.translatedAddress;
            out_e = out_b + s1;
        }
    }
    TA translated;
    const uint32_t bytes = pv::makeATSTranslatedAttributes(entry, translated, true);
    const uint32_t attr_word = (translated.attributeWord & 0xFE9FEBFFu) | 0x200000u;
    const uint8_t inner = uint8_t(bytes & 1), outer = uint8_t((bytes >> 8) & 1);

    // A filled entry has at least one read or write bit set, so zero means this one was just taken
    // from the store.
    if (e.allowed == 0) {
        // Nothing is written to the entry, which the caller returns. The result says that read and
        // write are known and denied at this level, and its permission fault is what lets attempt
        // go on to a page request.
        if (!rw) {
            out.set_fault(atc_PermissionFault, true);
            out.size = in_b > in_e ? 0 : in_e - in_b + 1;
            out.known = 6u << shift;
            return out;
        }
        e.substreamid = t.pasid;
        e.input_address_begin = in_b;
        e.input_address_end_incl = in_e;
        e.output_address_begin = out_b;
        e.output_address_end_incl = out_e;
        e.attributes = attr_word;
        e.inner = inner;
        e.outer = outer;
        e.allowed = allowed;
        e.known = known;
        out = atc_result_t();
        return out;  // the caller inserts it and reports it
    }
    // Taken before the merge, for the warning and for the trace of the change.
    const std::string before = e.permission_text();
    // Two replies can contradict each other only on bits both of them know. Entry known 0x1C7 and
    // allowed 0x6 against reply known 0x1C5 and allowed 0x4 differ in write alone, which the reply
    // does not know, so there is no conflict.
    const uint16_t both = known & e.known;
    const bool nug_conflict = ((allowed ^ e.allowed) & both & atc_perm::nug) != 0;
    const bool rwx_conflict = ((allowed ^ e.allowed) & both & 0x3F) != 0;
    bool ranges_differ = false;
    // The entry is left as it was. The bit that caused the refill stays unknown, and attempt turns
    // that into a permission fault that is not kept.
    if (!rw) {
        if ((e.known & (7u << shift)) && warning_.active())
            warning_.stream() << "ATC requested an update to:-\n    " << e << "\nand got an ATS response:-\n    " << req
                              << "\nThis changed to a RWX=--- and therefore expected to be part of a\n"
                              << "break-before-make sequence.\n"
                              << "The current ATC entry will persist with its current permissions, in the\n"
                              << "expectation that an ATC Invalidate will come along to remove it." << std::endl;
    } else {
        ranges_differ = in_b != e.input_address_begin || in_e != e.input_address_end_incl ||
                        out_b != e.output_address_begin || out_e != e.output_address_end_incl;
        const bool attrs_differ = attr_word != e.attributes || inner != e.inner || outer != e.outer;
        if ((nug_conflict || ranges_differ || attrs_differ) && warning_.active()) {
            std::ostream& w = warning_.stream();
            w << "ATC requested an update to:-\n    " << e << "\nand got an ATS response:-\n    " << req << "\n";
            if (nug_conflict)
                w << "There is an inconsistency in the N, U and G flags that were known\nbefore and in the reply:-\n"
                  << "        before  : " << before << "\n        reply   : " << atc_permission_text(known, allowed)
                  << "\n";
            if (ranges_differ) {
                SMMU::saved_stream_format_t keep(w);
                w << std::hex << "There is an inconsistency between the mapping of the ranges\n"
                  << "that this entry covers:-\n        existing : [" << e.input_address_begin << ", "
                  << e.input_address_end_incl << "] -> [" << e.output_address_begin << ", "
                  << e.output_address_end_incl << "]\n        reply    : [" << in_b << ", " << in_e << "] -> ["
                  << out_b << ", " << out_e << "]\n";
            }
            if (attrs_differ) {
                // A throwaway entry outside any cache, made only to print the reply's attributes
                // in the same form as the old ones.
                atc_entry_t reply(nullptr);
                reply.attributes = attr_word;
                reply.inner = inner;
                reply.outer = outer;
                w << "There is an inconsistency between the attributes:-\n        before   : ";
                e.print_attributes(w) << "\n        reply    : ";
                reply.print_attributes(w) << "\n";
            }
            w << "The model will ignore the inconsistency and continue, only\n"
              << "merging in the new permissions but not replacing any of the\n"
              << "existing attributes." << std::endl;
        }
        // Bits already known keep their old value; the reply only adds new ones. Allowed 0x4 and
        // known 0x1C5, merged with a reply of 0x6 and 0x1C7, gives 0x4 | 0x2 = 0x6 and known
        // 0x1C7. It has to be computed before `known` is widened, or no bit would count as new.
        const uint16_t merged = uint16_t((e.allowed & e.known) | (allowed & known & ~e.known));
        e.known = uint16_t(e.known | known);
        e.allowed = merged;
    }
    atc_entry_.fire(ats_id, e.id(), e.substreamid, e.input_address_begin, e.input_address_end_incl,
                    e.output_address_begin, e.output_address_end_incl, nug_conflict, rwx_conflict, ranges_differ, rw,
                    (before + "->" + e.permission_text()).c_str());
    out = atc_result_t();
    return out;
}

// Turns a permission fault into a page request group and waits for the response. Returns true when
// the translation should be tried again and false when `out` holds the final fault; throws
// reset_exception if a signal reset came in between. It loops only while waiting for a free index
// or credit.
bool atc_t::pri_fallback(translation_t& t, const atc_page_request_t& request, atc_result_t& out) {
    for (;;) {
        pcieatc_impl::to_signal_t list;
        pcieatc_impl::prg_attempt_t a = pri_.try_to_form_prg(request, list);
        signal_all(list);
        // The policy chose to fault. `out` still holds the permission fault from attempt.
        if (a.fault)
            return false;
        const uint32_t expected = pri_.prg_response_pasid_required() ? request.substreamid : kNoPasid;
        const uint32_t index = a.prg_index < 0 ? kNoPasid : uint32_t(a.prg_index);
        const uint32_t members = uint32_t(a.members.size());
        bool sleep = true;
        // A negative index means no index or credit was free. Nothing is sent then, and the fiber
        // goes straight to sleep until some are returned.
        if (a.prg_index >= 0) {
            pcieatc_impl::committing_prg_t sending;
            sending.pasid = expected;
            sending.attempt = &a;
            // Lets the handler reach this group while its requests are still going out, since a
            // response or a reset can arrive in the middle of the loop.
            pri_.link_committing(sending);
            bool complete = members != 0;
            for (uint32_t i = 0; i < members; ++i) {
                const prg_member_t& mb = a.members[i];
                const bool last = i + 1 == members;
                if (last)
                    sending.last_member_sent = true;
                // Execute and privileged are sent only when responses carry a PASID.
                const bool with_pasid = pri_.prg_response_pasid_required();
                pv::PRIRequest pr(mb.page_address, index, last, (mb.rwx & 4) != 0, (mb.rwx & 2) != 0,
                                  with_pasid && (mb.rwx & 1), with_pasid && mb.priv);
                pv::ats_message m(pv::ats_message::page_request, &pr);
                if (observer_)
                    observer_->page_request(t.id, expected != kNoPasid, index, pr, i, members, false);
                drain();
                const int n = send_service(m, t.saved, mb.page_address);
                drain();
                // A changed count means that a reset or a Response Failure hit during the send, so
                // the remaining requests are not sent. The code after the loop sorts out which of
                // them it was.
                if (pri_.reset_count() != a.reset_count || pri_.abort_count() != a.abort_count) {
                    atc_pri_reset_whilst_outputting_.fire(t.id, expected, index, members, i,
                                                          pri_.reset_count() != a.reset_count);
                    complete = false;
                    break;
                }
                if (observer_)
                    observer_->page_request(t.id, expected != kNoPasid, index, pr, i, members, true);
                if (n < 0)
                    smmu_assert_failed("devices/pcie/atc", __LINE__, 0, "0 == \"Cannot send service requests\"");
                if (n == 0) {
                    if (error_.active())
                        error_.stream() << "PRI was enabled but no Translation Agent (SMMU) was found that\n"
                                        << "supports PRI!\n"
                                        << "This means that Page Request Control Register was Enabled when the system\n"
                                        << "does not support PRI.\n"
                                        << "We will artificially generate a Response Failure." << std::endl;
                    pcieatc_impl::to_signal_t rf_list;
                    // Passed to the handler as if an agent had sent it, so this group and the
                    // handler's state go through the same steps as for a real Response Failure.
                    pri_.handle_response(pv::PRIResponse(kNoPasid, 0, pv::response_failure), rf_list);
                    signal_all(rf_list);
                    complete = false;
                    break;
                }
            }
            pri_.unlink_committing(sending);
            // Nobody would signal the condition in either case: the response is already in, or the
            // group was cut short. The observer still gets its begin and end pair, so its waits
            // stay balanced.
            if (sending.response_arrived_early || !complete) {
                sleep = false;
                if (observer_) {
                    observer_->prg_wait(t.id, expected != kNoPasid, index, true);
                    observer_->prg_wait(t.id, expected != kNoPasid, index, false);
                }
            }
            // A group cut off before its last request gets no response: give it back now.
            if (!complete && !sending.response_arrived_early && pri_.reset_count() == a.reset_count &&
                pri_.discard_count() == a.discard_count) {
                pcieatc_impl::to_signal_t back;
                // Returns the index and credits, which no response will bring back, and wakes
                // requesters waiting for them. After a signal reset or a discard this is skipped,
                // since the handler has then dropped its groups itself.
                pri_.abandon_prg(expected, index, back);
                signal_all(back);
                out.set_fault(atc_PRI_Reset_or_Response_Failure_killed_transaction);
                atc_pri_woken_response_.fire(t.id, expected, index, fault_killed);
                return false;
            }
        }
        if (sleep) {
            atc_pri_waiting_.fire(t.id, true, expected, index, members);
            // Queued revokes run before the sleep, which can last as long as the agent takes to
            // bring in the page.
            drain();
            if (observer_)
                observer_->prg_wait(t.id, expected != kNoPasid, index, true);
            pool_->wait(a.wait_condition);
            if (observer_)
                observer_->prg_wait(t.id, expected != kNoPasid, index, false);
            drain();
            atc_pri_waiting_.fire(t.id, false, expected, index, members);
        }
        uint32_t action;
        bool result = false;
        // The reset is checked first, as it outranks everything else that may have happened during
        // the sleep, and it is the one case that leaves by exception.
        if (pri_.reset_count() != a.reset_count) {
            atc_pri_woken_response_.fire(t.id, expected, index, signal_reset);
            throw pcieatc_impl::reset_exception();
        }
        if (pri_.abort_count() != a.abort_count) {
            pri_.traces().pri_outstanding_prg_request_killed_by_PRI_Reset_or_Response_Failure.fire(a.trans_id);
            out.set_fault(atc_PRI_Reset_or_Response_Failure_killed_transaction);
            action = fault_killed;
        } else if (a.prg_index < 0) {
            if (pri_.enabled()) {
                action = retry_pri;
            } else {
                action = retry_ats;
                result = true;
            }
        } else {
            // The failure code stands unless the cell can be read. After a discard the cell is the
            // handler's again and may belong to another group, so it is neither read nor given
            // back.
            uint32_t code = pv::response_failure;
            if (pri_.discard_count() == a.discard_count && a.response_cell) {
                code = *a.response_cell;
                pri_.give_back_response_cell(a.response_cell);
            }
            if (code == pv::success) {
                action = retry_ats;
                result = true;
            } else if (code == pv::invalid_request) {
                action = fault_invalid_request;
            } else {
                out.set_fault(atc_PRI_Reset_or_Response_Failure_killed_transaction);
                action = fault_killed;
            }
        }
        atc_pri_woken_response_.fire(t.id, expected, index, action);
        if (action != retry_pri)
            return result;
    }
}

// Ends the report of a translation, for translate and for pass. An address that means nothing is
// written as all ones, so it cannot be taken for a real output.
void atc_t::final_report(uint64_t id, uint32_t pasid, uint64_t page, bool is_read, uint32_t flags,
                         const atc_result_t& out, uint64_t output, const TA& attributes, uint32_t retry) {
    if (observed(final_remap_request_)) {
        const bool ok = out.fault == atc_ok;
        final_remap_request_.fire(id, pasid, page, is_read, (flags & TA::DEBUG) != 0, (flags & TA::INSTRUCTION) != 0,
                                  (flags & TA::PRIVILEGED) != 0, out.fault, ok ? output : kAll,
                                  ok ? attributes.innerType() : 0, ok ? attributes.outerType() : 0, retry);
    }
    if (observer_) {
        // The observer gets the address in one more case than the trace: a permission fault whose
        // entry grants some read or write, such as a write to a read-only page, still has a known
        // output.
        const bool decided = (out.fault == atc_ok || out.fault == atc_PermissionFault) && (out.allowed & out.known & 0x36);
        observer_->translation_finished(id, decided ? output : kAll, attributes, out);
    }
}

} // namespace

namespace pcie {
// The caller owns the cache and must keep the scheduler and the context alive for as long as it
// exists.
std::unique_ptr<pcie_atc_if> new_pcie_atc(pv::AdaptorOwner owner,
                                          mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                                          mfw::SimulationContext* context, uint32_t seed) {
    return std::unique_ptr<pcie_atc_if>(new atc_t(owner, scheduler, context, seed));
}
} // namespace pcie
