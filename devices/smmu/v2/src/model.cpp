#include "smmuv2/model.h"

#include "syndromes.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "smmu/page_table_identifier.h"
#include "smmu/random.h"
#include "smmu/wait_and_signal.h"
#include "smmuv2/printers.h"
#include "smmuv2/state_dump.h"
#include "smmuv2/trace_enumerations.h"
#include "vqm/environment.h"

namespace SMMU {

namespace {

constexpr uint32_t kCmoBit = 1u << 19;
constexpr uint32_t kDebugBit = 1u << 18;
constexpr uint32_t kExclusiveBit = 1u << 17, kTransientBits = 3u << 15;

// An exclusive access cannot stay exclusive once it is shareable and allocates.
void clean_up_attributes(uint32_t& word, bool transient_hints) {
    const uint32_t shareability = (word >> 8) & 3u;
    if ((shareability == 1 || shareability == 2) && (word & 0xCCu) && (word & kExclusiveBit))
        word &= ~kExclusiveBit;
    if (!transient_hints)
        word &= ~kTransientBits;
}
constexpr const char* kWrapperIsBad = "This implies that something the SMMU wrapper is doing is bad\n";

// SMMU_sGFSR bits.
constexpr uint32_t kICF = 1u << 0, kUSF = 1u << 1, kSMCF = 1u << 2, kUCBF = 1u << 3;

// The sign bit of a 64-bit stage-1 input address, by SMMU_CBn_TCR2.SEP.
constexpr unsigned kSignBit[8] = {31, 35, 39, 41, 43, 47, 48, 48};

uint64_t bits_below(unsigned n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

// The attributes a stage's entry gives, completed by the bank's registers; the entry stays as filed.
stage_attributes_t stage_attributes_of(context_bank_t& bank, const walk_result_t& result) {
    access_permissions_t permissions = result.permissions;
    packed_memory_attributes_t m = result.attributes;
    if (!m.baked())
        bank.fully_bake(permissions, m);
    stage_attributes_t a;
    a.inner = m.inner();
    a.outer = m.outer();
    a.shareability = uint8_t(m.shareability());
    a.non_secure = m.non_secure();
    a.allocation_hints = uint8_t((m.w1 >> 12) & 0xF);
    return a;
}

// The entry's attributes, resolved through the bank's registers, made the access's: stage 1
// replaces the types, stage 2 only strengthens them. False for a type the entry cannot give.
bool merge_entry_attributes(context_bank_t& bank, bool stage2, const walk_result_t& result, uint32_t& word,
                            bool is_read) {
    access_permissions_t permissions = result.permissions;
    packed_memory_attributes_t m = result.attributes;
    if (!m.baked())
        bank.fully_bake(permissions, m);
    memory_attributes_t v;
    v.inner = m.inner();
    v.outer = m.outer();
    if (v.inner == memory_type::FAULT || v.outer == memory_type::FAULT)
        return false;
    v.shareability = is_device(v.inner) ? ACE::OuterShareable : m.shareability();
    v.non_secure = m.non_secure();
    v.hints = uint8_t(((m.w1 >> 12) & 0xF) | ((m.w1 & (1u << 23)) ? memory_attributes_t::kForceByFwb : 0));
    v.permission = 0;
    if (stage2)
        merge_memory_attributes_into_bus_attributes(v, word, is_read);
    else
        combine_memory_attribute_flags(v, word, is_read);
    return true;
}

// Shared by every model of the process; all of them run on the simulation thread.
SMMU::trans_id_counters_t& process_trans_ids() {
    static SMMU::trans_id_counters_t counters = [] {
        SMMU::trans_id_counters_t c;
        SMMU::init_trans_id_counters(c);
        return c;
    }();
    return counters;
}

}  // namespace

const SMMU::trans_id_counters_t& smmu_t::trans_id_counters() { return process_trans_ids(); }

smmu_t::smmu_t() {
    if (VQMEnvironmentVariables::is_env_present("SELF_TEST"))
        page_table_identifier_self_test();
    streams_.set_allocator(&trace_allocator);
    set_context_banks(&banks_);
    // The bank pages serve the model's own banks; their maintenance goes on its TLB's queues.
    set_bank_registers(&banks_, &tlb_);
    set_tlb(&tlb_link_);
    set_invalidation_queues(&tlb_.queues());
    tlb_.set_streams(&streams_);
    tlb_.set_committed_listener(this);
    set_trace_silencer(this);
}

// The model answers from its reentrancy state alone, whatever the access.
bool smmu_t::silence_read_trace(uint32_t, uint8_t, uint64_t, uint32_t) {
    return nested_access_ || (in_control() && in_control()->kind() == kReset);
}

bool smmu_t::silence_write_trace(uint32_t, uint8_t, uint64_t, uint32_t) {
    return in_control() && in_control()->kind() == kReset;
}

smmu_t::~smmu_t() {
    // A teardown is a last reset: it is marked, the register file returns to its reset state and
    // every fiber still inside the model is aborted when it resumes. Its listeners hear it, as
    // they hear any reset; the pins are left out, as their target may already be gone. Nothing
    // here may throw.
    pins_.set_target(nullptr);
    try {
        run_reset(false);
    } catch (...) {
    }
    current_ = nullptr;
}

MemoryAttributeImpDefPageWalkAttributes& smmu_t::set_imp_def(imp_def_if* implementation, uint32_t seed) {
    // The register file's generator is seeded from the seed's first draw.
    uint64_t first = rand48_seed_state(seed);
    configure(implementation, random32(first), this);
    tlb_.set_seed(rand48_seed_state(draw()));
    // The product sizes the TLB (0: no slots, thinned at random) and chooses its policy.
    tlb_.set_pool_slots(implementation->tlb_entry_count());
    tlb_.set_percent_tlbstatus_commits(implementation->tlb_random_percentage());
    tlb_.set_options(implementation->tlb_policy());
    memory_attribute_hooks_ = &implementation->memory_attribute_hooks();
    return *memory_attribute_hooks_;
}

void smmu_t::tlb_invalidate_command_committed(tlb_invalidation_command_queues_t&, uint32_t queue_number, uint64_t) {
    attach_ptw(queue_number);
}

void smmu_t::set_wait_and_signal(wait_and_signal_if* pool) { bind_wait_and_signal(pool); }

void smmu_t::connect_outputs(walk_port_if* walk_port, smmu_output_pin_wiggle_if* pins) {
    walk_port_ = walk_port;
    pin_target_ = pins;
    pins_.set_target(pins);
    const uint32_t count = architecture_version() == 7 ? (SMMU_IDR0 >> 16) & 0xFF : numcb();
    interrupt_pins.set_pin_wiggle(count, &pins_);
}

void smmu_t::reset() { run_reset(true); }

void smmu_t::run_reset(bool drive_pins) {
    {
        fiber_gains_control guard(*this, kReset);
        row_trace_sources_t* s = rows();
        if (s)
            s->reset_sequence.fire(true);
        if (drive_pins) {
            if (!pin_target_)
                throw std::runtime_error("The SMMU should have been given a pin wiggle before calling reset\n");
            interrupt_pins.set_non_secure_context_bank_count(uint8_t(non_secure_bank_count()));
            interrupt_pins.drive_initial_pin_states();
        }
        // The register file's own listeners run nested, as they do inside any other entry.
        raise_nesting();
        waiting = true;  // the DVM queue's waiter, which the TLB's reset takes
        try {
            register_file_t::reset(nullptr);
        } catch (...) {
            lower_nesting();
            throw;
        }
        lower_nesting();
        if (s)
            s->reset_sequence.fire(false);
    }
    end_of_reset();
}

smmu_if* create_smmu() {
    // The printers' own check comes first: a build whose texts went wrong ends here.
    smmu_model_self_test();
    return new smmu_t;
}

silence_register_trace_if* smmu_t::register_trace_sources(mfw::ComponentTrace& trace, uint8_t stream_mapping_flags) {
    if (!other_sources_)
        other_sources_ = std::make_unique<row_trace_sources_t>();
    replay_trace_sources = other_sources_.get();
    source_slots_t slots = other_sources_->slots();
    // Each part's own source takes the place of its row.
    for_each_trace_source([&](auto& source) {
        const trace_source_row_t* row = &source.row();
        for (std::size_t i = 0; i < kTraceSourceCount; ++i)
            if (k_registration_order[i].row == row)
                slots[i] = slot_of(source);
    });
    SMMU::register_trace_sources(trace, slots, &trace_allocator, stream_mapping_flags);
    set_trace_silencer(this);
    return this;
}

// ---- register accesses ----

template <class Tx>
pv::Tx_Result smmu_t::guarded_access(Tx& tx, bool debug) {
    pv::Tx_Result r;
    // An access made from inside the model (a listener's) runs under the guard it is nested in.
    if (nesting_depth() > 0) {
        const bool outer = nested_access_;
        nested_access_ = true;
        try {
            entry(r, tx, debug);
        } catch (...) {
            nested_access_ = outer;
            throw;
        }
        nested_access_ = outer;
        return r;
    }
    fiber_gains_control guard(*this, debug ? kDebugRegisterAccess : kRegisterAccess);
    entry(r, tx, debug);
    return r;
}

void smmu_t::entry(pv::Tx_Result& r, pv::ReadTransaction& tx, bool debug) {
    if (debug)
        register_file_t::debug_read(r, tx);
    else
        bus_read(r, tx);
}

void smmu_t::entry(pv::Tx_Result& r, pv::WriteTransaction& tx, bool debug) {
    if (debug)
        register_file_t::debug_write(r, tx);
    else
        bus_write(r, tx);
}

pv::Tx_Result smmu_t::register_read(pv::ReadTransaction& tx) { return guarded_access(tx, false); }
pv::Tx_Result smmu_t::register_write(pv::WriteTransaction& tx) { return guarded_access(tx, false); }
pv::Tx_Result smmu_t::register_read_debug(pv::ReadTransaction& tx) { return guarded_access(tx, true); }
pv::Tx_Result smmu_t::register_write_debug(pv::WriteTransaction& tx) { return guarded_access(tx, true); }

bool smmu_t::debug_read(uint32_t id, uint64_t* value) {
    pv::TransactionRecord record;
    pv::setTransactionAccessSize(record, register_id_access_size(id));
    record.data = reinterpret_cast<uint8_t*>(value);
    pv::TransactionAttributes a;
    a.attributeWord = kDebugBit | (register_id_is_non_secure(id) ? uint32_t(pv::TransactionAttributes::NON_SECURE) : 0u);
    pv::ReadTransaction tx(register_id_address(id), &record, &a);
    return register_read_debug(tx) == pv::Tx_Result::OK;
}

bool smmu_t::debug_write(uint32_t id, uint64_t* value) {
    pv::TransactionRecord record;
    pv::setTransactionAccessSize(record, register_id_access_size(id));
    record.data = reinterpret_cast<uint8_t*>(value);
    pv::TransactionAttributes a;
    a.attributeWord = kDebugBit | (register_id_is_non_secure(id) ? uint32_t(pv::TransactionAttributes::NON_SECURE) : 0u);
    pv::WriteTransaction tx(register_id_address(id), &record, &a);
    return register_write_debug(tx) == pv::Tx_Result::OK;
}

// ---- the owner side ----

void smmu_t::non_secure_context_bank_count_changed(uint64_t packed) {
    interrupt_pins.set_non_secure_context_bank_count(uint8_t(packed >> 32));
}

void smmu_t::global_fault_interrupt_changed(bool non_secure, bool level) {
    interrupt_pins.set_global_interrupt(non_secure, level);
}

void smmu_t::global_configuration_fault_interrupt_changed(bool non_secure, bool level) {
    interrupt_pins.set_global_configuration_interrupt(non_secure, level);
}

void smmu_t::record_global_fault(transaction_t& t) {
    global_fault(t, kICF, ts_invalid_context_fault, 0, false);
}

void smmu_t::raise_interrupt(uint16_t driver, uint32_t line, bool asserted) {
    interrupt_pins.context_bank_interrupt_request(driver, line, asserted);
}

uint16_t smmu_t::own_context_bank() const { return current_ ? current_->context_id : kNoContextBank; }

void smmu_t::mark_faulted(bool stage2) {
    if (!current_)
        return;
    current_->faulted = true;
    current_->fault_at_stage2 = stage2;
}

// A fault recorded in another bank than the transaction's own is its stage 2's.
void smmu_t::mark_stalled(bool other_bank) {
    if (current_)
        current_->mark_stalled_head_of_line(other_bank);
}

void smmu_t::mark_held_behind_stall(bool other_bank) {
    if (current_)
        current_->mark_stalled_behind(other_bank);
}

// ---- DVM TLB invalidation ----

uint32_t smmu_t::dvm_tlb_invalidate(const DVM::TLBInvalidate& m) {
    // Only a TLB invalidation is ours to act on; anything else is answered at once.
    if (m.kind != DVM::TLBInvalidateKind)
        return 0;
    const uint32_t prot = m.exceptionLevel, world = m.security;
    const bool ns = prot == 3 || (prot == 2 && world == 3);
    const uint32_t ptm_word = ns ? SMMU_CR0.value() : SMMU_sCR0.value();
    const bool ptm = (ptm_word >> 12) & 1u;
    const bool vmidpne = (SMMU_CR0.value() >> 11) & 1u;
    const uint64_t resets = reset_count();
    {
        fiber_gains_control guard(*this, kTlbMaintenance);
        if (row_trace_sources_t* s = rows()) {
            const bool own_vmid = prot == 2 && world == 3 && m.vmidValid;
            // 1 ignored by PTM, 2 by VMIDPNE.
            const uint8_t ignored = ptm ? 1 : own_vmid && vmidpne ? 2 : 0;
            s->dvm_tlbinvalidate_received.fire(uint8_t(prot), uint8_t(world), m.vmidValid, uint16_t(m.vmid),
                                               m.asidValid, uint16_t(m.asid), m.addressPresent, m.address,
                                               m.stage2Only, m.stage1Only, m.leaf, ignored);
        }
        if (ptm)
            return 0;
        // Each command carries only the fields it names; the others stay 0.
        tlb_invalidate_command_t c;
        bool command = true;
        const auto by_address = [&](uint32_t kind) {
            c.command = int32_t(kind);
            c.address = m.address;
            c.last_level = m.leaf;
        };
        // An ASID's entries, at the address when the message names one.
        const auto by_asid = [&]() {
            if (m.addressPresent)
                by_address(tlbi_va);
            else
                c.command = tlbi_asid;
            c.asid = uint16_t(m.asid);
        };
        if (prot == 2 && world == 2) {
            if (m.asidValid) {
                by_asid();
                c.ns = ns;
            } else if (m.addressPresent) {
                by_address(tlbi_vaa);
                c.ns = ns;
            } else if (!m.stage2Only) {
                c.command = stlbi_all;
            } else {
                command = false;
            }
        } else if (prot == 2 && world == 3) {
            if (!m.vmidValid) {
                c.command = tlbi_allnsnh;
            } else if (vmidpne) {
                command = false;
            } else {
                c.vmid = uint16_t(m.vmid);
                c.ns = true;
                if (m.asidValid) {
                    by_asid();
                } else if (m.addressPresent) {
                    by_address(m.stage2Only ? tlbi_ipas2 : tlbi_vaa);
                } else {
                    c.command = m.stage1Only ? tlbi_vmids1 : tlbi_vmid;
                }
            }
        } else if (prot == 2 && world < 2) {
            return 2;
        } else if (prot == 2) {
            command = false;
        } else if (prot == 3) {
            if (m.addressPresent)
                by_address(tlbi_vah);
            else
                c.command = tlbi_allh;
        } else if (prot == 4) {
            if (m.addressPresent)
                by_address(stlbi_vam);
            else
                c.command = stlbi_allm;
        } else {
            return 2;
        }
        if (command)
            tlb_.queue_dvm_command(c);
        tlb_.run_dvm_queue();
    }
    // The walks that were in flight when the command ran hold the queue until they end.
    wait_and_signal_if* pool = bound_pool();
    while (tlb_.next_dvm_wait()) {
        if (!pool || !dvm_complete()) {
            // Nobody could wake a waiter: answered at once.
            if (!warned_dvm_without_pool_ && streams_.warning_stream_active())
                streams_.warning_stream() << "DVM TLB invalidation answered without waiting: no wait/signal pool\n"
                                          << std::flush;
            warned_dvm_without_pool_ = true;
            break;
        }
        pool->wait(dvm_complete());
        if (reset_count() != resets)
            return 0;
    }
    if (row_trace_sources_t* s = rows())
        s->dvm_tlbinvalidate_complete.fire();
    return 0;
}

// ---- translation ----

void smmu_t::wrapper_fault(const char* what, uint64_t value, const std::string& limit) {
    std::ostringstream text;
    text << "SMMU was given " << what << ":" << value << " but the ID codes of the SMMU claim a maximum of " << limit
         << "\n"
         << kWrapperIsBad;
    throw std::runtime_error(text.str());
}

void smmu_t::invalidate_all_tlb() {
    fiber_gains_control guard(*this, kTlbMaintenance);
    for (uint8_t command : {uint8_t(stlbi_all), uint8_t(tlbi_allnsnh), uint8_t(tlbi_allh)}) {
        tlb_invalidate_command_t c;
        c.command = command;
        tlb_.queue_dvm_command(c);
    }
    tlb_.sync_dvm();
}

std::ostream& smmu_t::print_state(std::ostream& os, uint32_t flags) {
    const plain_stream_format_t plain(os);
    print_global_state(os, *this, flags);
    print_context_banks(os, flags);
    if (!(flags & 4))
        interrupt_pins.print(os);
    if (!(flags & 1))
        tlb_.print_status(os);
    return os;
}

void smmu_t::set_random_seed(uint32_t seed) {
    set_random_replays(seed);
    // The eleventh draw of a copy seeds the register file's decisions; the replay generator
    // itself is not advanced.
    uint64_t copy = rand48_seed_state(seed);
    uint32_t v = 0;
    for (int i = 0; i < 11; ++i)
        v = random32(copy);
    set_random_decisions(rand48_seed_state(v), seed ? 90 : 0);
}

void smmu_t::set_cttw(bool coherent) {
    fiber_gains_control guard(*this, kRegisterAccess);
    set_coherent_table_walk(coherent);
}

void smmu_t::set_pagesize_64KiB(bool large) {
    if (nesting_depth() > 0) {
        set_page_size(large);
        return;
    }
    fiber_gains_control guard(*this, kPageSize);
    set_page_size(large);
}

uint32_t smmu_t::complete_request(uint32_t kind, pv::RemapRequest& request, pv::Tx_Result& code) {
    if (kind == uint32_t(transaction_kind::addressed) || kind == uint32_t(transaction_kind::fixed)) {
        request.doNotCache = true;
        if (request.zeroBeats) {
            code = pv::Tx_Result::WONTPREFETCH;
        } else if (pv::TransactionBase* t = request.isRead
                                                ? static_cast<pv::TransactionBase*>(request.getReadRequest())
                                                : static_cast<pv::TransactionBase*>(request.getWriteRequest())) {
            // A read the model ends itself never hands back what the master's buffer held.
            pv::TransactionRecord& rec = *t->record();
            const uint32_t beats = rec.beatCount;
            if (request.isRead && rec.data && rec.sizeCode != -1 && beats)
                std::memset(rec.data, 0, std::size_t(beats) << rec.sizeCode);
            if (rec.beatStatus)
                std::memset(rec.beatStatus, int(code.value()), beats);
            rec.completedBeats = beats;
        }
        request.setResult(code);
    }
    return code == pv::Tx_Result::OK ? kFaultAnsweredOk : kAborted;
}

uint32_t smmu_t::abort_on_reset(uint32_t kind, pv::RemapRequest& request) {
    if (streams_.debug_stream_active())
        streams_.debug_stream() << "Detected reset whilst an active transaction in the SMMU -- aborting it." << std::endl;
    pv::Tx_Result code = pv::Tx_Result::ABORT;
    return complete_request(kind, request, code);
}

uint32_t smmu_t::remap_transaction(pv::RemapRequest& request, uint32_t tbu, uint32_t stream_id, uint32_t ssd,
                                   uint32_t* result_flags) {
    if (architecture_version() == 8 && (request.incoming.attributeWord & kCmoBit))
        return kCmoNotTranslated;
    fiber_gains_control guard(*this, kTransaction);
    const uint32_t kind = (request.incoming.userFlags & special_mask_) == special_value_ ? kFixed : kAddressed;
    // A prefetch probe may be translated, but only as a debugger's look, never as the access.
    const bool probe_as_debug =
        request.zeroBeats && debug_access_mode_ == 1 && !(request.incoming.attributeWord & kDebugBit);
    if (!probe_as_debug)
        return handle_transaction(request, tbu, stream_id, ssd, result_flags, kind);
    request.incoming.attributeWord |= kDebugBit;
    if (request.attributes)
        request.attributes->attributeWord |= kDebugBit;
    // A debugger's translation never serves the accesses that follow, even when the wrapper's
    // input is refused by an exception.
    struct debug_bit_off_t {
        pv::RemapRequest& request;
        ~debug_bit_off_t() {
            request.doNotCache = true;
            for (pv::TransactionAttributes* a : {&request.incoming, &request.downstream, request.attributes})
                if (a)
                    a->attributeWord &= ~kDebugBit;
        }
    } debug_bit_off{request};
    return handle_transaction(request, tbu, stream_id, ssd, result_flags, kind);
}

namespace {

// What the request of an entry that is not a bus access leaves when it goes: each decision its
// conditions began, last first, ended without a channel, the caller given a hold on its group.
void end_pending_decisions(pv::RemapRequest& request, smmu_t::completion_token_t* holds) {
    while (!request.conditions.empty()) {
        const pv::RemapRequest::Condition c = request.conditions.back();
        request.conditions.pop_back();
        auto* g = static_cast<condition_t::ConditionRemapDecisionGroup*>(c.group);
        if (holds)
            holds->push_back(g->hold());
        g->recordDecision(static_cast<pv::Channel<pv::AccessRead>*>(nullptr), c.token);
    }
}

// A fresh one-beat access of size code 0 for a request's view, over a data word of the request.
void set_up_own_access(pv::TransactionRecord& access, ACE::ace_operation_t operation, uint8_t* data) {
    access = pv::TransactionRecord{};
    access.aceOperation = operation;
    access.data = data;
    access.beatCount = 1;
    access.sizeCode = 0;
    access.beatStatus = nullptr;
    access.completedBeats = 0;
}

void fill_own_request(pv::RemapRequest& request, uint64_t address, bool is_read, const pv::TransactionAttributes& a) {
    request.address = address;
    request.isRead = is_read;
    request.incoming = a;
    request.downstream = a;
    request.outgoingPage = address & ~uint64_t(0xFFF);
}

}  // namespace

void smmu_t::release_condition_holds(const completion_token_t& token) {
    for (condition_t::ConditionRemapDecisionGroup* g : token)
        g->release_hold();
}

smmu_t::translation_answer_t smmu_t::ask_for_translation(uint32_t tbu, pv::TransactionAttributes* attributes,
                                                          uint64_t* address, bool fixed,
                                                          ACE::ace_operation_t& operation, uint32_t stream_id,
                                                          uint32_t ssd, uint32_t* result_flags,
                                                          completion_token_t* token) {
    fiber_gains_control guard(*this, kTransaction);
    const uint32_t op = operation;
    bool is_read = true;
    uint32_t word = attributes->attributeWord;
    if (op <= ACE::ReadUnique || op == ACE::DebugRead) {
        word &= ~kCmoBit;
    } else if (op <= ACE::MakeInvalid) {
        word |= kCmoBit;
    } else if (op == ACE::CleanUnique || op == ACE::MakeUnique || (op >= ACE::Default && op <= ACE::NoOperation)) {
        // Only a wrapper that connects the wrong kind of port can hand these in.
        throw std::runtime_error(op <= ACE::MakeUnique ? "Saw CleanUnique or MakeUnique -- but ACE-Lite port"
                                                       : "Saw illegal operation on ACE-Lite port");
    } else {
        is_read = false;
        if (op <= ACE::DebugWrite)
            word &= ~kCmoBit;
    }
    attributes->attributeWord = word;
    // The request of a port's access that the bus did not send: the entry answers for it, so its
    // completion does nothing; its view is the access as a one-beat transfer of either side.
    class myRemapRequest final : public pv::RemapRequest {
    public:
        myRemapRequest(uint64_t input, bool read, pv::TransactionAttributes* caller, ACE::ace_operation_t operation,
                       completion_token_t* holds)
            : caller_(caller), copy_(*caller), operation_(operation), input_(input), is_read_(read), holds_(holds) {
            fill_own_request(*this, input, read, *caller);
        }
        ~myRemapRequest() override { end_pending_decisions(*this, holds_); }
        void setResult(pv::Tx_Result) override {}

    protected:
        pv::TransactionBase* getTransaction() override {
            copy_ = *caller_;
            set_up_own_access(access_, operation_, data_);
            pv::TransactionBase* side = is_read_ ? static_cast<pv::TransactionBase*>(&read_) : &write_;
            *side = pv::TransactionBase(input_, &access_, &copy_);
            return side;
        }

    private:
        pv::TransactionAttributes* caller_;
        pv::TransactionAttributes copy_;
        ACE::ace_operation_t operation_;
        pv::TransactionRecord access_;
        uint8_t data_[8] = {};
        pv::ReadTransaction read_{0, nullptr, nullptr};
        pv::WriteTransaction write_{0, nullptr, nullptr};
        uint64_t input_;
        bool is_read_;
        completion_token_t* holds_;
    } request(*address, is_read, attributes, operation, token);
    const uint32_t result =
        handle_transaction(request, tbu, stream_id, ssd, result_flags, fixed ? kFixed : kAddressed, &operation);
    if (result == kFaultAnsweredOk)
        return {result, 1};
    if (result == kAborted)
        return {result, 2};
    *address = (request.outgoingPage & ~uint64_t(0xFFF)) | (*address & 0xFFF);
    attributes->attributeWord = request.downstream.attributeWord;
    const uint32_t mapped = attributes->attributeWord;
    if (!(mapped & kCmoBit)) {
        const bool shareable = ((mapped >> 8) & 3u) == 1 || ((mapped >> 8) & 3u) == 2;
        if ((mapped & 0xF) <= 1 || (mapped & 0xEE) == 0x22)
            operation = is_read ? ACE::ReadNoSnoop : ACE::WriteNoSnoop;
        else if (op > ACE::DebugWrite)
            return {result, 1};  // past the last operation: nothing of its own to become
        else if (op <= ACE::ReadUnique)
            operation = shareable ? ACE::ReadOnce : ACE::ReadNoSnoop;
        else if (op == ACE::CleanUnique || op == ACE::MakeUnique || op == ACE::Evict)
            operation = ACE::NoOperation;
        else if (op >= ACE::WriteNoSnoop && op <= ACE::WriteClean)
            operation = shareable ? ACE::PseudoWriteOnce : ACE::WriteNoSnoop;
    }
    return {result, 1};
}

uint64_t smmu_t::inject_barrier(uint32_t tbu, ACE::adomain_t domain, uint32_t stream_id, uint32_t ssd,
                                uint32_t* result_flags) {
    pv::TransactionAttributes a;
    a.attributeWord = ((uint32_t(domain) & 3u) << 8) | pv::TransactionAttributes::NON_SECURE;
    a.masterId = 0xFFFFFFFF;
    a.userFlags = 0;
    // A barrier: always a read of address 0, holding nothing for anyone.
    class myRemapRequest final : public pv::RemapRequest {
    public:
        explicit myRemapRequest(pv::TransactionAttributes& caller) : caller_(&caller), copy_(caller) {
            fill_own_request(*this, 0, true, caller);
        }
        ~myRemapRequest() override { end_pending_decisions(*this, nullptr); }
        void setResult(pv::Tx_Result) override {}

    protected:
        pv::TransactionBase* getTransaction() override {
            copy_ = *caller_;
            set_up_own_access(access_, ACE::Default, data_);
            read_ = pv::ReadTransaction(0, &access_, &copy_);
            return &read_;
        }

    private:
        pv::TransactionAttributes* caller_;
        pv::TransactionAttributes copy_;
        pv::TransactionRecord access_;
        uint8_t data_[8] = {};
        pv::ReadTransaction read_{0, nullptr, nullptr};
    } request(a);
    uint32_t result;
    {
        fiber_gains_control guard(*this, kTransaction);
        result = handle_transaction(request, tbu, stream_id, ssd, result_flags, kBarrier);
    }
    const uint64_t mapped_domain = (request.downstream.attributeWord >> 8) & 3u;
    return (mapped_domain << 32) | (result == kFaultAnsweredOk || result == kAborted ? 1u : 0u);
}

uint32_t smmu_t::handle_transaction(pv::RemapRequest& request, uint32_t tbu, uint32_t stream_id, uint32_t ssd,
                                    uint32_t* result_flags, uint32_t kind, ACE::ace_operation_t* operation) {
    fiber_gains_control& guard = *in_control();
    const pv::TransactionAttributes& in = request.incoming;
    // The stream id and the SSD are the wrapper's choice, so a bad one is the wrapper's fault.
    const uint32_t numsidb = (SMMU_IDR0 >> 9) & 0xF;
    const uint32_t max_stream = (1u << numsidb) - 1;
    if (stream_id > max_stream)
        wrapper_fault("a stream_id", stream_id,
                      "stream_id:" + (max_stream == 0xFFFF ? std::string("invalid") : std::to_string(max_stream)));
    bool non_secure = true;
    // The SMMU_SSDRn word the security state came from: the route rests on it.
    v2_SMMU_SSDR_reg_t::ssdr_t* ssd_word = nullptr;
    if ((SMMU_IDR0 >> 31) & 1u) {
        const unsigned n = ssd_index_bits();
        if (n > 0) {
            const uint32_t max_ssd = (1u << n) - 1;
            if (ssd > max_ssd)
                wrapper_fault("an ssd_index", ssd, std::to_string(max_ssd));
            const uint32_t w = (ssd / 32) % 2048, word = ssdr.read_word(w);
            if (!stream_observers_.empty())
                tell_stream_observers(w, word);
            non_secure = (word >> (ssd % 32)) & 1u;
            ssd_word = &ssdr.entry((ssd & 0xFFFFu) / 32);
        } else if (ssd == kSsdSecure || ssd == kSsdNonSecure) {
            non_secure = ssd == kSsdNonSecure;
        } else {
            std::ostringstream text;
            text << "SMMU was given an ssd_index_or_ssd_state:" << ssd << "\n"
                 << " but the ID codes of the SMMU claim a that there is no SSD index table\n"
                 << "and so we expect that this parameter be either SSD_SECURE (" << uint32_t(kSsdSecure) << ")\n"
                 << "or SSD_NON_SECURE (" << uint32_t(kSsdNonSecure) << ").\n"
                 << kWrapperIsBad;
            throw std::runtime_error(text.str());
        }
    }
    if (request.zeroBeats && debug_access_mode_ == 0) {
        request.doNotCache = true;
        request.setResult(pv::Tx_Result::WONTPREFETCH);
        return kAborted;
    }
    const bool debug = in.attributeWord & kDebugBit;
    const uint64_t trans_id = SMMU::allocate_trans_id(process_trans_ids(), debug);
    uint32_t replay_number = 0;
    notify_transaction_observers([&](transaction_observer_if& o) { o.transaction_started(trans_id); });
    for (;;) {
        // Every attempt rewrites its own copy of the request's attributes, so a replay starts
        // from what the request said; the request takes them once the access passes.
        pv::TransactionAttributes mapped = in;
        transaction_t t;
        t.trans_id = trans_id;
        t.replay_number = replay_number;
        t.type_of_transaction = uint8_t(kind);
        t.input_address = request.address;
        t.input_range.first = request.address & ~uint64_t(0xFFF);
        t.input_range.last = t.input_range.first + 0xFFF;
        t.original_attributes = in;
        t.mapped_attributes = &mapped;
        t.is_read = request.isRead;
        t.result_flags = t.is_read ? 1u << 23 : 0;
        t.stream_id = uint16_t(stream_id);
        t.ssd_index = uint16_t(ssd);
        t.ssd_ns = non_secure;
        t.debug = debug;
        t.exclusive = in.isExclusive();
        t.privileged = in.isPrivileged();
        t.instruction = in.isInstruction();
        t.revoke_notifiee = in_control();
        t.cmo_permission_record.initialise(trans_id);
        t.ace_operation = operation;
        t.deferral_owner = this;
        t.model = this;
        t.model_sink = this;
        // The condition list keeps its capacity from one transaction to the next.
        t.swap_storage(spare_groups_);
        current_ = &t;
        try {
            translate(t, tbu);
        } catch (const unwind_exception& e) {
            current_ = nullptr;
            t.clear();
            if (e.code == unwind_exception::kResetAbort)
                return abort_on_reset(kind, request);
            guard.store().deliver();
            clear_replay_request();
            guard.rewind_replay_reads();
            if (row_trace_sources_t* s = rows())
                s->internals_replay_transaction.fire(trans_id, replay_number);
            ++replays_;
            ++replay_number;
            notify_transaction_observers([&](transaction_observer_if& o) { o.transaction_replayed(trans_id); });
            continue;
        }
        current_ = nullptr;
        notify_transaction_observers([&](transaction_observer_if& o) { o.translation_attempted(trans_id); });
        if (ssd_word)
            t.add(*ssd_word);
        // Bits 31:24 hold the state the flow handed the product's post-processing.
        if (result_flags)
            *result_flags = t.result_flags;
        // Cache maintenance is decided once the attempt is over, on the state it ended in.
        if (t.original_attributes.attributeWord & kCmoBit)
            apply_cmo_permission_model(&request, t, true);
        if (t.state < 64) {
            set_entry_mark();
            if (streams_.debug_stream_active())
                t.print(streams_.debug_stream()) << std::endl;
            if (t.unpredictable() && streams_.warning_stream_active())
                t.print(streams_.warning_stream() << "Unpredictable: ") << std::endl;
            if (kind == kBarrier) {
                request.downstream.attributeWord = t.mapped_attributes->attributeWord;
                t.clear();
                return 0;
            }
            request.outgoingPage = t.output_address & ~uint64_t(0xFFF) & output_address_mask();
            // Downstream aborts of the route come back through the world's intermediary.
            if (!debug && transaction_flag_a()) {
                request.intermediary = &intermediary(t.ssd_ns);
                request.reserved = 0;
            }
            request.downstream.attributeWord = t.mapped_attributes->attributeWord;
            if (request.attributes)
                request.attributes->attributeWord = t.mapped_attributes->attributeWord;
            request.conditions.reserve(request.conditions.size() + t.size());
            t.attach_to_request(request);
            t.swap_storage(spare_groups_);
            request.doNotCache = request.doNotCache || t.do_not_cache;
            set_entry_mark();
            return 0;
        }
        // A fault recorded in the stage-2 bank stalls there.
        const uint16_t stalled_bank = t.fault_bank_index();
        if (t.state >= 128 && (t.stall_kind == 1 || t.stall_kind == 2) && !debug && stalled_bank < numcb()) {
            context_bank_t& bank = banks_.bank(stalled_bank);
            t.clear();
            int32_t outcome = 0;
            const uint32_t context_id = stalled_bank;
            notify_transaction_observers([&](transaction_observer_if& o) { o.transaction_stall(trans_id, context_id, true); });
            if (row_trace_sources_t* s = rows())
                s->start_stall_transaction.fire(trans_id, context_id & 0xFFu, t.stall_kind == 1, uint8_t(t.state));
            try {
                wait_for_resume(t, bank, outcome);
            } catch (const unwind_exception&) {
                notify_transaction_observers(
                    [&](transaction_observer_if& o) { o.transaction_stall(trans_id, context_id, false); });
                return abort_on_reset(kind, request);
            }
            notify_transaction_observers([&](transaction_observer_if& o) { o.transaction_stall(trans_id, context_id, false); });
            if (row_trace_sources_t* s = rows())
                s->end_stall_transaction.fire(trans_id, context_id, uint8_t(outcome));
            if (outcome == 1) {
                if (streams_.debug_stream_active()) {
                    std::ostream& os = streams_.debug_stream() << "Transaction ";
                    if (trans_id >> 63)
                        os << "trans_id_dbg:" << (trans_id & ~(uint64_t(1) << 63));
                    else
                        os << "trans_id:" << trans_id;
                    os << " terminated after being stalled" << std::endl;
                }
                const bool cfre = (bank.sctlr.get() >> 5) & 1u;
                pv::Tx_Result code = cfre ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
                return complete_request(kind, request, code);
            }
            replay_number = 0;
            guard.forget_replay_reads();
            continue;
        }
        return finish(request, t);
    }
}

void smmu_t::wait_for_resume(transaction_t& t, context_bank_t& bank, int32_t& outcome) {
    wait_and_signal_if* pool = last_pool();
    // Only the head of the line hears how software ended the stall; one held behind it replays
    // once the stall ends, however it ended.
    const bool head_of_line = t.stall_kind == 1;
    pool_signal_t* signal = bank.stalled.wait_for_resume(outcome, head_of_line);
    struct behind_t {
        resume_register_t* stall;
        ~behind_t() {
            if (stall)
                stall->stop_waiting_behind();
        }
    } behind{head_of_line ? nullptr : &bank.stalled};
    // Without a pool nobody could resume it: it ends as if terminated.
    if (!pool || !signal) {
        outcome = 1;
        return;
    }
    release_record_t record;
    release_control(record, kStalled);
    do {
        pool->wait(signal);
        if (last_reset_generation() > record.generation)
            break;
    } while (head_of_line && outcome == 0);
    drain_deferred_revokes();
    regain_control(record);
}

uint32_t smmu_t::finish(pv::RemapRequest& request, transaction_t& t) {
    pv::Tx_Result response = pv::Tx_Result::OK;
    bool abort = false;
    if (t.state < 128) {
        abort = ((t.ssd_ns ? SMMU_CR0.value() : SMMU_sCR0.value()) >> 1) & 1u;  // GFRE
    } else if (t.debug && (t.stall_kind == 1 || t.stall_kind == 2)) {
        // A debug transaction never stalls: the fault that would hold it is an abort.
        abort = true;
    } else if (t.fault_bank_index() < numcb()) {
        // The bank that recorded the fault: a nested transaction's stage-2 bank for its stage 2.
        const context_bank_t& bank = banks_.bank(t.fault_bank_index());
        abort = (bank.sctlr.get() >> 5) & 1u;  // CFRE
    } else {
        abort = true;
    }
    if (abort)
        response = pv::Tx_Result::ABORT;
    else if (t.exclusive)
        response = pv::Tx_Result::EXCLUSIVEABORT;
    set_entry_mark();
    if (streams_.debug_stream_active())
        t.print(streams_.debug_stream()) << std::endl;
    t.clear();
    const uint64_t id = t.trans_id;
    const bool is_read = t.is_read;
    const uint32_t state = t.state, flags = t.result_flags;
    notify_transaction_observers(
        [&](transaction_observer_if& o) { o.transaction_faulted_with_flags(id, is_read, state, flags); });
    const uint32_t r = complete_request(t.type_of_transaction, request, response);
    return response == pv::Tx_Result::EXCLUSIVEABORT ? kAborted : r;
}

void smmu_t::report_stage_attributes(const transaction_t& t, bool stage2, const stage_attributes_t& a) {
    if (other_sources_)
        other_sources_->extended_attributes_for_stage.fire(t.trans_id, uint8_t(stage2 ? 2 : 1), a.inner, a.outer,
                                                           a.shareability, a.non_secure,
                                                           uint8_t(a.allocation_hints & 3),
                                                           uint8_t((a.allocation_hints >> 2) & 3));
    const unsigned stage = stage2 ? 2 : 1;
    notify_transaction_observers(
        [&](transaction_observer_if& o) { o.stage_attributes_reported(t.trans_id, stage, a); });
}

void smmu_t::set_output(transaction_t& t, const address_range_t& output) {
    t.output_range.first = output.first;
    t.output_range.last = output.last;
    t.output_address = output.address;
}

void smmu_t::bypass(transaction_t& t, uint32_t state) {
    note_cmo_bypass(t);
    t.state = state;
    t.output_address = t.input_address & output_address_mask();
}

void smmu_t::global_fault(transaction_t& t, uint32_t gfsr_bit, uint32_t state, uint32_t extra_syndrome,
                          bool faulting_record, bool secure_recorder) {
    t.faulted = true;
    record_global_fault(gfsr_bit, t, extra_syndrome, secure_recorder);
    t.state = state;
    if (faulting_record)
        fire_faulting_transaction(t);
}

void smmu_t::record_global_fault(uint32_t code, transaction_t& t, uint32_t extra, bool secure_recorder) {
    if (t.debug)
        return;
    // SMMU_sGFSYNR1 takes the SSD index and the stream id as SMMU_CBFRSYNRAn does.
    add_global_fault(t.ssd_ns && !secure_recorder, code & 0x800001FFu, t.gfsynr0_syndrome(extra), t.cbfrsynra_value(),
                     t.input_address);
}

// ---- fixed transactions ----

uint32_t smmu_t::fixed_transaction_policy() const {
    const attribute_policy_t* p = implementation()->attribute_override_record();
    return p ? p->fixed_transaction_policy : 0;
}

namespace {

struct fixed_memory_t {
    bool device, nc, shareable, exclusive, allocate;
    explicit fixed_memory_t(uint32_t a)
        : device((a & 0xF) <= 1), nc((a & 0xEE) == 0x22), shareable(((a >> 8) & 3u) == 1 || ((a >> 8) & 3u) == 2),
          exclusive(a & kExclusiveBit), allocate(a & 0xCCu) {}
};
constexpr uint32_t kHint1 = 1u << 20, kHint0 = 1u << 21;

bool override_shareable(const attribute_override_t& o) {
    return o.shcfg == 1 || o.shcfg == 2 || o.shcfg == 4 || o.shcfg == 5;
}

}  // namespace

bool smmu_t::fixed_transaction_unsupported(transaction_t& t) {
    const fixed_memory_t m(t.mapped_attributes->attributeWord);
    if (m.device)
        return false;
    const bool hint0 = t.result_flags & kHint0, hint1 = t.result_flags & kHint1;
    bool u;
    if (m.nc)
        u = hint0 || (m.exclusive && m.allocate && m.shareable);
    else if (m.exclusive && m.allocate)
        u = m.shareable;
    else
        u = m.shareable && !hint1;
    switch (fixed_transaction_policy()) {
    case 0: return u;
    case 1: t.fixed_transaction_unsupported = u; return false;
    default: return false;
    }
}

bool smmu_t::fixed_bypass_unsupported(transaction_t& t, const attribute_override_t& o) {
    const uint32_t p = fixed_transaction_policy();
    if (p > 1)
        return true;
    const fixed_memory_t m(t.mapped_attributes->attributeWord);
    if (m.device)
        return false;
    if (m.nc) {
        if (p == 1)
            return false;
        return o.mtcfg != 1 && override_shareable(o);
    }
    const bool u = override_shareable(o) || m.shareable;
    if (p == 0)
        return u;
    if (u)
        t.fixed_transaction_unsupported = true;
    return false;
}

void smmu_t::set_unsupported_transaction_state(transaction_t& t, uint32_t state) {
    if (state >= 2 && state <= 6)
        t.state = state + 75;
    else if (state >= 9 && state <= 16)
        t.state = state + 133;
    else
        t.state = t.ssd_ns ? ts_bypassed_by_cr0_clientpd_but_unsupported_transaction
                               : ts_bypassed_by_scr0_clientpd_but_unsupported_transaction;
    if (t.model_sink)
        t.model_sink->report_unsupported_transaction(t);
}

void smmu_t::set_end_state(transaction_t& t, uint32_t state) {
    if (t.type_of_transaction == kFixed && fixed_transaction_unsupported(t))
        set_unsupported_transaction_state(t, state);
    else
        t.state = state;
}

bool smmu_t::valid_bank_index(const transaction_t& t, unsigned index) const {
    const unsigned non_secure_banks = non_secure_bank_count();
    // Whatever software wrote, an index names one of the implemented banks.
    if (index >= numcb() || index >= kContextBankCount)
        return false;
    if (t.ssd_ns || !ses())
        return index < non_secure_banks;
    return index >= non_secure_banks;
}

void smmu_t::translate(transaction_t& t, uint32_t tbu) {
    t.tbu = tbu;
    fire_initial_transaction(t);
    const bool cmo = t.original_attributes.attributeWord & kCmoBit;
    if (cmo && architecture_version() == 8)
        t.mapped_attributes->attributeWord = (t.mapped_attributes->attributeWord | 0xFFu) & ~kTransientBits;
    run_translation_flow(t);
    // Cache maintenance leaves with the memory types it came with, whatever the stages made, and
    // with its transient hints too where the memory-attribute rules keep them.
    if (cmo) {
        uint32_t kept = 0xFFu;
        if (MemoryAttributeImpDef* rules = memory_attributes())
            kept |= rules->cmo_keeps_transient_hints() ? kTransientBits : 0;
        t.mapped_attributes->attributeWord = (t.mapped_attributes->attributeWord & ~kept) | (t.original_attributes.attributeWord & kept);
    }
    clean_up_attributes(t.mapped_attributes->attributeWord, transient_hints());
    // The Secure instruction fetch check, then the product's last word.
    postprocess(t);
    fire_implementation_postprocess(t);
    fire_transaction_end(smmu_final_transaction, t);
}

void smmu_t::fault_unidentified_stream(transaction_t& t) {
    // Where the product lets SMMU_sCR1.GEFRO redirect them, a Non-secure transaction's
    // unidentified-stream faults with GFRE set go to the Secure registers.
    const bool redirected =
        t.ssd_ns && transaction_flag_b() && ((SMMU_CR0.value() >> 1) & 1u) && ((SMMU_sCR1.value() >> 25) & 1u);
    if (redirected)
        depend_on_scr1(t);
    global_fault(t, kUSF, ts_unidentified_stream_fault, 0, true, redirected);
}

void smmu_t::run_translation_flow(transaction_t& t) {
    t.input_address &= upstream_address_mask();
    t.input_range.first &= upstream_address_mask();
    t.input_range.last &= upstream_address_mask();
    condition_t& cr0 = t.ssd_ns ? static_cast<condition_t&>(SMMU_CR0) : SMMU_sCR0;
    const smmuv3::register_storage_t& cr0_cell = t.ssd_ns ? SMMU_CR0.cell : SMMU_sCR0.cell;
    t.add(cr0);
    if (cr0_cell.get() & 1u)
        return t.ssd_ns ? bypass_using_cr0(t, ts_bypassed_by_cr0_clientpd)
                        : bypass_using_scr0(t, ts_bypassed_by_scr0_clientpd);
    smt_match_t m;
    m.trans_id = t.trans_id;
    m.stream_id = t.stream_id;
    m.non_secure = t.ssd_ns;
    m.conditions = &t;
    stream_mapping_table.match(m);
    t.match_count = m.match_count;
    t.matched_entry = m.matched_entry;
    if (m.match_count == 0) {
        if (!((cr0_cell.get() >> 10) & 1u))  // USFCFG
            return bypass_using_xcr0(t, ts_bypassed_by_unmatched_stream);
        return fault_unidentified_stream(t);
    }
    if (m.match_count > 1) {
        if (!((SMMU_IDR1 >> 15) & 1u))  // SMCD
            t.result_flags |= 1u << 11;  // unsafe_smr_multi_match
        row_trace_sources_t* s = rows();
        // Actions: fault, bypass by SMMU_xCR0, or go on with the entry the match chose.
        const auto warn = [&](uint8_t action) {
            if (s)
                s->warning_multiple_match_transaction.fire(t.trans_id, action);
        };
        if ((cr0_cell.get() >> 21) & 1u) {  // SMCFCFG
            warn(0);
            return global_fault(t, kSMCF, ts_multiple_stream_match_fault);
        }
        if (implementation()->multiple_match_uses_bypass(t.ssd_ns)) {
            warn(1);
            return bypass_using_xcr0(t, ts_bypassed_by_multi_match_stream);
        }
        warn(2);
    }
    const uint32_t s2cr = stream_mapping_table.entry(unsigned(m.matched_entry)).s2cr.value;
    switch ((s2cr >> 16) & 3u) {
    case 2:
        return global_fault(t, kICF, ts_invalid_context_fault);
    case 3:
        return global_fault(t, kICF, ts_invalid_context_fault_invalid_s2crtype_field,
                            architecture_version() == 8 ? 1u : 0u);
    case 1:
        if (t.type_of_transaction == kBarrier) {
            upgrade_barrier_shareability(t, (s2cr >> 24) & 3u);  // BSU
            return bypass(t, ts_bypassed_by_s2crn);
        }
        if (!apply_s2cr_override(t, s2cr, true))
            return global_fault(t, kICF, ts_bypassed_by_s2crn_but_reserved_encoding_faults);
        bypass(t, ts_bypassed_by_s2crn);
        if (t.type_of_transaction == kFixed && fixed_bypass_unsupported(t, s2cr_override(t, s2cr, true)))
            set_unsupported_transaction_state(t, ts_bypassed_by_s2crn);
        return;
    default:
        // A translating S2CR's override only marks its reserved encodings: the bank decides.
        if (t.type_of_transaction != kBarrier)
            apply_s2cr_override(t, s2cr, false);
        return translate_by_bank(t, s2cr & 0xFF);
    }
}

attribute_override_t smmu_t::s2cr_override(const transaction_t& t, uint32_t s2cr, bool bypass) const {
    attribute_override_t o(implementation()->attribute_override_record());
    // A Non-secure transaction stays Non-secure whatever NSCFG says. A bypassing S2CR has no
    // INSTCFG or PRIVCFG (its bits 25:24 are the barriers' BSU): the transaction's own stay.
    const uint32_t nscfg = t.ssd_ns ? 3u : (s2cr >> 18) & 3u;
    o.set_up(nscfg, bypass ? 0 : (s2cr >> 26) & 3u, bypass ? 0 : (s2cr >> 24) & 3u, (s2cr >> 11) & 1u,
             (s2cr >> 20) & 3u, (s2cr >> 22) & 3u, (s2cr >> 8) & 3u, (s2cr >> 28) & 3u, (s2cr >> 12) & 0xFu);
    return o;
}

bool smmu_t::apply_s2cr_override(transaction_t& t, uint32_t s2cr, bool bypass) {
    const attribute_override_t& o = t.attribute_overrides = s2cr_override(t, s2cr, bypass);
    if (o.flags & attribute_override_t::reserved_seen)
        t.result_flags |= 1u << 4;  // bad_S2CRn
    uint32_t report = 0;
    return o.apply(t.mapped_attributes->attributeWord, t.is_read, report) != 0;
}

void smmu_t::translate_by_bank(transaction_t& t, unsigned index) {
    if (!valid_bank_index(t, index))
        return global_fault(t, kUCBF, ts_unimplemented_context_bank_fault);
    context_bank_t& bank = banks_.bank(index);
    if (!bank.exists())
        return global_fault(t, kUCBF, ts_unimplemented_context_bank_fault);
    tell_context_observers(bank);
    t.attach_context_bank(uint16_t(index), bank);
    const uint32_t type = bank.type();
    if (!check_context_bank_configuration(t, bank))
        return;
    // A hypervisor's or the monitor's own stage 1 acts privileged.
    if (architecture_version() == 8 && (bank.is_hypervisor_context() || bank.is_el3_context()))
        t.mapped_attributes->attributeWord |= pv::TransactionAttributes::PRIVILEGED;
    fire_post_s2crn_attributes(t);
    // A fault software has not cleared holds back every later access of the bank, and of a
    // nested bank's stage-2 bank (which the configuration check found valid).
    if (!passes_outstanding_fault(t, bank, false))
        return;
    if (type == 3) {
        context_bank_t& stage2 = banks_.bank(unsigned(bank.cbar.get() >> 8) & 0xFF);
        if (t.type_of_transaction != kBarrier)
            t.add(stage2.condition);
        if (!passes_outstanding_fault(t, stage2, true))
            return;
    }
    if (t.type_of_transaction == kBarrier)
        return barrier_through_bank(t, bank);
    if (type == 3)
        return translate_nested(t, bank);
    const bool stage2_only = type == 0;
    comment_walk(bank, nullptr);
    const bool mmu_on = bank.sctlr.get() & 1u;
    const address_range_t input{t.input_range.first, t.input_range.last, t.input_address};
    address_range_t output;
    if (stage2_only ? process_stage2_context(bank, t, output, input) : process_stage1_context(bank, t, output, input))
        return;
    if (!stage2_only && !stage2_bypass_attributes(t, bank))
        return;
    // With the MMU off the range check passed the address on as it is.
    set_output(t, output);
    if (!mmu_on)
        return set_end_state(t, stage2_only ? ts_bypassed_by_sctlr_stage2_only_ok
                                            : ts_bypassed_by_sctlr_stage1_stage2bypass_ok);
    set_end_state(t, stage2_only ? ts_completed_stage2_only_ok : ts_completed_stage1_stage2bypass_ok);
}

transaction_t* smmu_t::process_stage1_context(context_bank_t& bank, transaction_t& t, address_range_t& output,
                                              const address_range_t& input) {
    return process_stage_context(bank, t, 1, output, input);
}

transaction_t* smmu_t::process_stage2_context(context_bank_t& bank, transaction_t& t, address_range_t& output,
                                              const address_range_t& input) {
    return process_stage_context(bank, t, 2, output, input);
}

transaction_t* smmu_t::process_stage_context(context_bank_t& bank, transaction_t& t, int stage,
                                             address_range_t& output, const address_range_t& input) {
    if (bank.sctlr.get() & 1u)
        return translate_stage(t, bank, stage, input, output) ? nullptr : &t;
    address_range_t range = input;
    if (!address_in_range(t, bank, stage, false, range) || !mmu_off_attributes(t, bank, stage))
        return &t;
    // The MMU off passes the clamped range on.
    output = range;
    return nullptr;
}

void smmu_t::barrier_through_bank(transaction_t& t, context_bank_t& bank) {
    const uint32_t type = bank.type();
    const context_bank_t* stage2 = type == 3 ? bank.stage2_bank() : &bank;
    if (!stage2 || (type == 3 && !valid_bank_index(t, unsigned(bank.cbar.get() >> 8) & 0xFF)))
        return global_fault(t, kUCBF, ts_unimplemented_context_bank_fault, 1);
    // A barrier walks nothing: only its shareability is upgraded.
    const uint32_t bsu = type == 1 ? uint32_t(bank.cbar.get() >> 18) & 3u : uint32_t(stage2->sctlr.get() >> 14) & 3u;
    upgrade_barrier_shareability(t, bsu);
    t.state = type == 0 ? ts_completed_stage2_only_ok
              : type == 1 ? ts_completed_stage1_stage2bypass_ok
                          : ts_completed_stage1_stage2nested_ok;
}

bool smmu_t::address_in_range(transaction_t& t, context_bank_t& bank, int stage, bool mmu_on,
                              address_range_t& range) {
    const bool va64 = bank.cba2r.get() & 1u;
    const uint64_t oas = output_address_mask(), ias = bits_below(input_address_size());
    const uint64_t v32 = 0xFFFFFFFFull, v40 = 0xFFFFFFFFFFull;
    uint64_t& address = range.address;
    const uint64_t checked = address;
    // The reason of a failed check (why_invalid): bit 6 an input check, a translation fault;
    // clear an output check, an address size fault; bit 7 the address is an IPA.
    uint32_t why = 0;
    // The stage's limit, to which the range's end is clamped; none for the contexts not checked.
    bool clamped = true;
    uint64_t limit = 0;
    if (stage == 1 && mmu_on) {
        const bool unchecked = bank.is_hypervisor_context() || (bank.is_el3_context() && bank.type() == 1);
        if (!va64) {
            limit = v32;
            why = address > v32 ? 64 : 0;  // v7_va_more_than_32_bits
        } else if (unchecked) {
            clamped = false;
        } else {
            const unsigned sign = kSignBit[(bank.ttbcr2.get() >> 15) & 7u];
            const uint64_t top = address >> sign;
            why = top > 1 ? 65 : 0;  // v8_va_has_bits_higher_than_sep_set
            limit = (uint64_t(1) << sign) - 1;
            if (top == 1) {
                // Sign-extended, as the upper range's tables see it; the range moves with it.
                const uint64_t extension = ~uint64_t(0) << sign, before = address;
                address |= extension;
                range.first |= extension;
                const uint64_t span = range.last - before;
                range.last = span > ~uint64_t(0) - address ? ~uint64_t(0) : address + span;
                clamped = false;
            }
        }
    } else if (stage == 1) {
        limit = va64 ? oas : v32;
        why = address <= limit ? 0 : va64 ? 10 : 64;  // v8_va_mmu_off_more_than_oas
    } else if (mmu_on) {
        limit = va64 ? ias : v40;
        why = address <= limit ? 0 : va64 ? 195 : 194;  // v8_ipa_more_than_ias_bits, v7_ipa_...
    } else {
        limit = va64 ? oas : v40;
        why = address <= limit ? 0 : va64 ? 140 : 139;  // v8_ipa_mmu_off_more_than_oas, v7_...
    }
    if (!why) {
        // Only the address is checked: a range reaching past the limit is cut there.
        if (clamped && (range.last < range.first || std::min(range.last, limit) < range.first)) {
            range.first = 1;
            range.last = 0;
        } else if (clamped) {
            range.last = std::min(range.last, limit);
        }
        if (!mmu_on && (t.original_attributes.attributeWord & kCmoBit))
            note_cmo_stage_fault(t, bank, stage, address);
        return true;
    }
    t.walk_level = 0;
    t.record_invalid_address_range(checked, why);
    fire_faulting_transaction(t);
    return false;
}

bool smmu_t::translate_stage(transaction_t& t, context_bank_t& bank, int stage, address_range_t range,
                             address_range_t& output) {
    if (!address_in_range(t, bank, stage, true, range))
        return false;
    const uint64_t address = range.address;
    walk_result_t result;
    const bool at_stage2 = stage == 2;
    const uint32_t walk_failed =
        at_stage2 ? ts_page_walk_failed_for_st2_translation : ts_page_walk_failed_for_st1_translation;
    // The stage's own record for a fault found after its walk: the level the entry came from.
    const auto stage_record = [&](uint32_t level) {
        table_walk_t r;
        r.stage = stage;
        r.level = level;
        r.input_address = address;
        r.non_secure = t.ssd_ns;
        return r;
    };
    t.walk_reported = false;
    t.walk_level = 0;
    const page_table_id_t tag = bank.translation_regime_key(uint32_t(stage));
    if (tlb_entry_t* e = tlb_.lookup(t.trans_id, tag, address)) {
        t.add(*e);
        result = e->result;
        (at_stage2 ? t.tlb_entry_index_st2 : t.tlb_entry_index_st1) = e->id();
    } else if (at_stage2 ? fill_tlb_stage2(bank, t, result, address) : fill_tlb_stage1(bank, t, result, address)) {
        // Each walk fault records itself; one the walker did not report is a translation fault.
        if (t.state == walk_failed && !t.walk_reported)
            t.record_translation_fault(stage_record(t.walk_level), t.walk_level);
        return false;
    }
    t.walk_level = result.level;
    (stage == 1 ? t.st1_level : t.st2_level) = result.level;
    if (architecture_version() == 7) {
        // The earlier products' hints from the entry's memory type and shareability fields.
        const uint32_t m = (result.attributes.w0 >> 16) & 0xFu, sh = (result.attributes.w0 >> 27) & 3u;
        const bool hint1 = (m & 0xBu) == 8 || m == 5;
        const bool hint0 = (sh == 2 && m == 4) || (sh != 2 && !hint1);
        t.result_flags = (t.result_flags & ~(3u << 20)) | (hint1 ? 1u << 20 : 0) | (hint0 ? 1u << 21 : 0);
    }
    if (t.original_attributes.attributeWord & kCmoBit) {
        if (!note_cmo_stage_permissions(t, bank, stage, result, address))
            return false;
    } else if (!result.permissions.allows(t.original_attributes.attributeWord, !t.is_read)) {
        t.record_permission_fault(at_stage2, result.level);
        return false;
    }
    if (!merge_entry_attributes(bank, at_stage2, result, t.mapped_attributes->attributeWord, t.is_read)) {
        t.state = walk_failed;
        t.record_translation_fault(stage_record(result.level), result.level);
        return false;
    }
    // The part of the range the entry covers, translated.
    output.address = result.output_lo + (address - result.usable_lo);
    const uint64_t first = std::max(range.first, result.usable_lo), last = std::min(range.last, result.usable_hi);
    if (range.empty() || first > last) {
        output.first = 1;
        output.last = 0;
    } else {
        output.first = result.output_lo + (first - result.usable_lo);
        output.last = result.output_lo + (last - result.usable_lo);
    }
    // Nobody to tell: nothing is worked out.
    if (!transaction_observers_.empty() ||
        (other_sources_ && other_sources_->extended_attributes_for_stage.mayBeHeard()))
        report_stage_attributes(t, bank.type() == 0, stage_attributes_of(bank, result));
    return true;
}

void smmu_t::translate_nested(transaction_t& t, context_bank_t& bank) {
    const unsigned index2 = unsigned(bank.cbar.get() >> 8) & 0xFF;
    const context_bank_t* s2 = bank.stage2_bank();
    // The stage-2 bank follows the same index rule as the bank itself.
    if (!s2 || !valid_bank_index(t, index2))
        return global_fault(t, kUCBF, ts_unimplemented_context_bank_fault, 1);
    context_bank_t& stage2 = banks_.bank(index2);
    comment_walk(bank, &stage2);
    const bool m1 = bank.sctlr.get() & 1u, m2 = stage2.sctlr.get() & 1u;
    const address_range_t input{t.input_range.first, t.input_range.last, t.input_address};
    if (process_stage1_context(bank, t, t.intermediate_range, input))
        return;
    address_range_t output;
    if (process_stage2_context(stage2, t, output, t.intermediate_range))
        return;
    set_output(t, output);
    set_end_state(t, m1 && m2 ? ts_completed_stage1_stage2nested_ok
                     : m1     ? ts_bypassed_by_sctlr2_stage1_stage2nested_ok
                     : m2     ? ts_bypassed_by_sctlr1_stage1_stage2nested_ok
                              : ts_bypassed_by_sctlr12_stage1_stage2nested_ok);
}

transaction_t* smmu_t::fill_tlb_stage1(context_bank_t& bank, transaction_t& t, walk_result_t& entry_out,
                                       uint64_t address) {
    return fill_tlb(bank, t, 1, entry_out, address);
}

transaction_t* smmu_t::fill_tlb_stage2(context_bank_t& stage2_bank, transaction_t& t, walk_result_t& entry_out,
                                       uint64_t address) {
    return fill_tlb(stage2_bank, t, 2, entry_out, address);
}

int smmu_t::page_table_memory_accessor_indirection_t::read(table_walk_t& walk, uint32_t attributes,
                                                           int32_t (&detail)[2], uint8_t* value, uint32_t size,
                                                           uint64_t pa) {
    detail[0] = detail[1] = 0;
    attributes = (attributes & ~kDebugBit) | (debug ? kDebugBit : 0u);
    return accessor->read(walk, attributes, detail, value, size, pa);
}

transaction_t* smmu_t::fill_tlb(context_bank_t& bank, transaction_t& t, int stage, walk_result_t& result,
                                uint64_t address) {
    uint64_t& served_by = stage == 2 ? t.tlb_entry_index_st2 : t.tlb_entry_index_st1;
    // The fill's entry: handed back on every way out (a fault, a replay, a reset) unless filed.
    struct spare_t {
        tlb_t& tlb;
        tlb_entry_t* entry;
        ~spare_t() {
            if (entry)
                tlb.release_entry(entry);
        }
    } spare{tlb_, tlb_.take_entry()};
    // A stage-1 walk's own reads whose stage 2 does not translate them: a reserved encoding
    // of their stand-in that faults ends the transaction before anything is read.
    if (stage == 1 && !walk_read_attributes_usable(t, bank))
        return &t;
    table_walk_t walk;
    walk_log_t log;
    // A stage-2 walk reads the registers through the transaction's own bank (a nested bank's views
    // lead to its stage-2 bank) and is never short-descriptor, whatever that bank's type says.
    const bool own_known = stage == 2 && t.context_id < numcb() && t.context_id < kContextBankCount;
    const walk_interfaces_t itf = (own_known ? banks_.bank(t.context_id) : bank).walk_interfaces();
    const uint32_t regime = stage == 2              ? table_walk_t::el1
                            : bank.is_el3_context() ? table_walk_t::el3
                            : bank.is_hypervisor_context() ? table_walk_t::el2
                                                           : table_walk_t::el1;
    const bool walk_non_secure = stage == 2 || t.ssd_ns;
    const uint32_t format = stage == 2 ? ((bank.cba2r.get() & 1u) ? 2u : 1u) : bank.descriptor_format();
    ++walks_;
    const walk_tag_scope_t walk_tag(*this, stage == 2 ? ptw_replay_trace_t::kStage2Walk : ptw_replay_trace_t::kStage1Walk);
    page_table_memory_accessor_indirection_t memory(*this, bank, t.debug);
    int ok = 0;
    switch (format) {
    case 2:
        ok = walk.walk_64bit_format_table(t, log, result, stage, regime, walk_non_secure, address, itf, memory);
        break;
    case 1:
        ok = walk.walk_32bit_long_descriptor_table(t, log, result, stage, regime, walk_non_secure, address, itf,
                                                   memory);
        break;
    default:
        ok = walk.walk_32bit_short_descriptor_table(t, log, result, t.ssd_ns, address, itf, memory);
        break;
    }
    if (ok != 1) {
        t.state = stage == 2 ? ts_page_walk_failed_for_st2_translation : ts_page_walk_failed_for_st1_translation;
        return &t;
    }
    tlb_entry_t* e = spare.entry;
    if (!e)
        return nullptr;
    spare.entry = nullptr;  // the TLB's from here, filed or not
    e->result = result;
    e->level = result.level;
    fiber_gains_control* g = in_control();
    // Only a stage-1 entry can belong to its bank's private ASID namespace.
    const bool asid_private = stage == 1 && asid_private_namespace() && ((bank.sctlr.get() >> 12) & 1u);
    served_by = tlb_.insert(t.trans_id, e, bank.bank_index(), asid_private);
    if (served_by == kTlbNoIndex)
        return nullptr;
    // Invalidations committed while the walk read its tables hit what it found.
    if (g && !g->queue_attachments().empty()) {
        tlb_.inherit_hazards_and_invalidate(*e, g->queue_attachments());
        // This access may still use it; no later one may.
        t.do_not_cache = true;
        return nullptr;
    }
    t.add(*e);
    return nullptr;
}

}  // namespace SMMU
