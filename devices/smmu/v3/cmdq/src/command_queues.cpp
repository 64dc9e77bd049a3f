/*
 * Connects the SMMUv3 model's register file to its command, event and PRI queues, its interrupt
 * generators and the ATC invalidation and stall managers, and carries out the commands the queues
 * fetch. Register writes arrive through thunks or control calls and leave bits in small work
 * words, which either run_pending_work drains pass by pass or a host callback takes over. A
 * fetched command goes through execute_command to the TLB, the configuration caches or the ATC,
 * and leaves its completion object in hazard sets so that a later CMD_SYNC waits for what it
 * affected. DVM invalidations share the same TLB operations. Construction binds registers, attach
 * publishes the object to the model, configure decodes the ID registers, and the destructor undoes
 * the connections.
 */
#include "smmuv3/command_queues.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>

#include "smmu/page_table_identifier.h"
#include "smmuv3/access_tags.h"
#include "vqm/printers.h"
#include "smmuv3/tlb_invalidation.h"
#include "smmuv3/tlb_ranges.h"
#include "smmuv3/translation_path.h"

namespace smmuv3 {

namespace {

using namespace SMMU::ptid;

// Takes width bits of w starting at bit lo: bits(0x1234, 4, 8) is 0x23. The width must stay below
// 64, because shifting a 64-bit one by 64 is undefined.
inline uint64_t bits(uint64_t w, unsigned lo, unsigned width) { return (w >> lo) & ((uint64_t(1) << width) - 1); }
inline bool bit(uint64_t w, unsigned b) { return (w >> b) & 1; }

// A stream that swallows everything, for a model without host streams.
struct null_stream_t : std::ostream {
    // A stream without a buffer starts with badbit set, so each insertion fails quietly and
    // nothing is written.
    null_stream_t() : std::ostream(nullptr) {}
};
// One function-local instance, built at first use, is shared by the warning and the error stream.
null_stream_t& null_stream() {
    static null_stream_t s;
    return s;
}

// Non-secure EL2 kinds end here, EL3 starts the Secure world.
constexpr uint64_t kNsVmidFirst = 0x0000002000000004ull, kSecureEl2 = 0x800000000000000Aull,
                   kSVmidFirst = 0x800000200000000Dull, kLast = ~uint64_t(0);

// The first tag of kind `k` for VMID v + 1, or `top` when v is the last VMID.
uint64_t next_vmid_tag(kind_t k, uint32_t v, uint64_t top) {
    // Without the test, VMID 0xFFFF would wrap to VMID 0 in the 16-bit cast and the upper bound
    // would fall below the lower one. The caller's top therefore ends the range for the last VMID.
    return v >= 0xFFFF ? top : make(k, 0, uint16_t(v + 1));
}

} // namespace

// Binds what must react to register writes and gives the event queues, MSI generators and PRI
// queue the words in which they leave work. The model reaches the object as stall manager, hazard
// source or reset participant only after attach.
command_queues_t::command_queues_t(smmuv3_arch_model_t& model) : model_(model), atc_(model.hazards()) {
    model_.registers().set_command_queue_connections(this);
    connect_command_queues(this);
    atc_.set_traces(this);
    for (unsigned i = 0; i < 2; ++i) {
        // Index 0 is the Non-secure world and index 1 the Secure one in eq_, guard_, event_work_,
        // pending_ and q_. Lookups by position elsewhere depend on this order.
        const bool ns = i == 0;
        eventq_irq_[i].g = &msis_.generator(ns ? ns_eventq : s_eventq);
        eq_[i].connect(&model_.registers().gerror(ns), &eventq_irq_[i], this);
        eq_[i].set_work_word(&event_work_[i]);
        hazard_set_init(guard_[i].held);
        hazard_set_attach(guard_[i].held, model_.hazards(), false);
    }
    model_.registers().set_gerror_interrupt_generators(&msis_.generator(s_gerror), &msis_.generator(ns_gerror));
    msis_.set_interrupt_generator(&proxy_);
    msis_.set_world_interfaces(&model_.registers().gerror(false), &model_.registers().gerror(true));
    msis_.set_signal_words(msi_work_);
    bind_interrupt_registers();
    pq_.connect_gerror(&model_.registers().gerror(true));
    pq_.set_work_word(&priq_work_);
    connect_priq_registers();
}

namespace {
// The registers whose changes the PRI queue watches, with what it takes from them.
struct priq_watch_t {
    std::size_t row;
};
// What each takes is in sync_priq_registers.
constexpr priq_watch_t kPriqWatches[] = {
    {v3::kSMMU_CR0}, {v3::kSMMU_CR0ACK}, {v3::kSMMU_PRIQ_BASE}, {v3::kSMMU_PRIQ_CONS}, {v3::kSMMU_PRIQ_PROD},
    {v3::kSMMU_PRIQ_IRQ_CFG2},
};
// Position of PRIQ_PROD in kPriqWatches, and so of its entry in priq_bindings_. set_priq_prod uses
// that entry's address to identify itself as the writer.
constexpr unsigned kPriqProdWatch = 4;
static_assert(kPriqWatches[kPriqProdWatch].row == v3::kSMMU_PRIQ_PROD, "PRIQ_PROD's binding");
} // namespace

void command_queues_t::connect_priq_registers() {
    v3_register_bank_t& bank = model_.registers().bank();
    bind_priq_registers(pq_, bank.storage(v3::kSMMU_CR0), bank.storage(v3::kSMMU_CR0ACK),
                        bank.storage(v3::kSMMU_PRIQ_BASE), bank.storage(v3::kSMMU_PRIQ_CONS),
                        bank.storage(v3::kSMMU_PRIQ_PROD), bank.storage(v3::kSMMU_PRIQ_IRQ_CFG2));
}

// The storages must come in the order of kPriqWatches, since a binding carries only its position
// and priq_register_changed decodes by position. The assertion below checks the count, not the
// order.
void command_queues_t::bind_priq_registers(priq_t& priq, register_storage_t& cr0, register_storage_t& cr0ack,
                                           register_storage_t& priq_base, register_storage_t& priq_cons,
                                           register_storage_t& priq_prod, register_storage_t& priq_irq_cfg2) {
    register_storage_t* const watched[] = {&cr0, &cr0ack, &priq_base, &priq_cons, &priq_prod, &priq_irq_cfg2};
    static_assert(std::size(kPriqWatches) == std::size(watched), "one binding per watched register");
    for (unsigned i = 0; i < std::size(watched); ++i) {
        // The address of this element becomes the thunk's context, the writer identity in
        // set_priq_prod and the key by which the destructor removes the thunk. The array must
        // therefore stay where it is while the thunks are installed.
        priq_bindings_[i] = priq_binding_t{&priq, i};
        data_changed_thunk_t t;
        t.mask = ~uint64_t(0);
        t.always = false;
        t.context = &priq_bindings_[i];
        // A lambda without captures converts to a plain function pointer, so the queue and the
        // register's position have to travel through the context pointer.
        t.fn = [](void* ctx, uint64_t, uint64_t value) {
            const priq_binding_t& b = *static_cast<const priq_binding_t*>(ctx);
            priq_register_changed(*b.priq, b.which, value);
        };
        watched[i]->add_thunk(t);
    }
    // Bound, the queue starts from what the registers hold, as their thunks would pass it.
    for (unsigned i = 0; i < std::size(watched); ++i)
        priq_register_changed(priq, i, watched[i]->get());
}

// The queue's own PROD: its binding would only be told what the queue holds.
void command_queues_t::set_priq_prod(uint32_t value) {
    model_.registers().bank().storage(v3::kSMMU_PRIQ_PROD).write_by(&priq_bindings_[kPriqProdWatch], value);
}

// Splits a raw register value into the fields the PRI queue wants. A CR0 of 0x3 becomes
// cr0_written(true, true), and a PROD of 0x80000005 becomes prod_written(true, 5), with bit 31
// passed apart from the 20-bit index.
void command_queues_t::priq_register_changed(priq_t& priq, unsigned which, uint64_t v) {
    // In kPriqWatches' order.
    switch (which) {
    case 0: priq.cr0_written(bit(v, 1), bit(v, 0)); break;
    case 1: priq.smmuen_ack_written(bit(v, 0)); break;
    case 2: priq.log2size_written(uint32_t(bits(v, 0, 5))); break;
    case 3: priq.cons_written(bit(v, 31), uint32_t(bits(v, 0, 20))); break;
    case 4: priq.prod_written(bit(v, 31), uint32_t(bits(v, 0, 20))); break;
    default: priq.irq_cfg2_written(uint32_t(v)); break;
    }
}

// Replays the current register values through the same decoder the thunks use. Configuring or
// resetting the queue object is not a register change, so without this it would not learn what the
// registers already hold.
void command_queues_t::sync_priq_registers() {
    const v3_register_file_t& r = model_.registers();
    for (unsigned i = 0; i < std::size(kPriqWatches); ++i)
        priq_register_changed(pq_, i, r.get(kPriqWatches[i].row));
}

// The bit of IRQ_CTRL and IRQ_CTRLACK each interrupt kind enables.
const unsigned command_queues_t::kIrqCtrlBit[interrupt_kinds] = {2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The acknowledgement copies IRQEN into the same bit of IRQ_CTRLACK, through the storage's write.
void command_queues_t::acknowledge_irq_enable(register_storage_t& ack, unsigned bit, bool enabled) {
    // Reads the word, changes one bit and writes it back, because several interrupt kinds share an
    // acknowledgement register. With 0b001 held, enabling bit 2 gives 0b101, and disabling it
    // again returns to 0b001.
    ack.write(enabled ? (ack.get() | (uint64_t(1) << bit)) : (ack.get() & ~(uint64_t(1) << bit)));
}

// Hands the generator its enable bit and then has it report its configuration. The generator's
// acknowledgement callback, set in bind_interrupt_registers, is what updates IRQ_CTRLACK.
void command_queues_t::on_IRQ_CTRL_enable_changed(void* binding, uint64_t, uint64_t new_value) {
    const auto* b = static_cast<const irq_binding_t*>(binding);
    msi_generator_collection_t::msi_generator_t& g = b->self->msis_.generator(b->kind);
    g.set_irqen((new_value >> kIrqCtrlBit[b->kind]) & 1);
    g.report_config();
}

// Passes one of the three IRQ_CFG registers to the generator of its kind, chosen by the binding's
// what: 0 for the address, 1 for the data and 2 for the attributes. In the last, bits 5:4 and 3:0
// are split, so 0x35 becomes set_msi_attributes(3, 5).
void command_queues_t::on_IRQ_CFG_changed(void* binding, uint64_t, uint64_t new_value) {
    const auto* b = static_cast<const irq_binding_t*>(binding);
    msi_generator_collection_t::msi_generator_t& g = b->self->msis_.generator(b->kind);
    switch (b->what) {
    case 0: g.set_msi_address(new_value); break;
    case 1: g.set_msi_data(uint32_t(new_value)); break;
    default: g.set_msi_attributes(uint32_t(new_value >> 4) & 3, uint32_t(new_value) & 15); break;
    }
    g.report_config();
}

// Builds four bindings for each of five interrupt kinds: three configuration registers and the
// shared enable register. It also gives each generator a callback that writes the matching
// acknowledgement bit.
void command_queues_t::bind_interrupt_registers() {
    using namespace v3;
    struct row_t {
        uint32_t kind;
        std::size_t cfg0, cfg1, cfg2, ctrl, ack;
        unsigned bit;
    };
    // The last column must agree with kIrqCtrlBit for the same kind. This one selects the bit
    // acknowledged in IRQ_CTRLACK, the table selects the bit read from IRQ_CTRL, and a mismatch
    // would acknowledge the wrong interrupt.
    const row_t rows[] = {
        {ns_eventq, kSMMU_EVENTQ_IRQ_CFG0, kSMMU_EVENTQ_IRQ_CFG1, kSMMU_EVENTQ_IRQ_CFG2, kSMMU_IRQ_CTRL, kSMMU_IRQ_CTRLACK, 2},
        {s_eventq, kSMMU_S_EVENTQ_IRQ_CFG0, kSMMU_S_EVENTQ_IRQ_CFG1, kSMMU_S_EVENTQ_IRQ_CFG2, kSMMU_S_IRQ_CTRL,
         kSMMU_S_IRQ_CTRLACK, 2},
        {ns_gerror, kSMMU_GERROR_IRQ_CFG0, kSMMU_GERROR_IRQ_CFG1, kSMMU_GERROR_IRQ_CFG2, kSMMU_IRQ_CTRL, kSMMU_IRQ_CTRLACK, 0},
        {s_gerror, kSMMU_S_GERROR_IRQ_CFG0, kSMMU_S_GERROR_IRQ_CFG1, kSMMU_S_GERROR_IRQ_CFG2, kSMMU_S_IRQ_CTRL,
         kSMMU_S_IRQ_CTRLACK, 0},
        {priq, kSMMU_PRIQ_IRQ_CFG0, kSMMU_PRIQ_IRQ_CFG1, kSMMU_PRIQ_IRQ_CFG2, kSMMU_IRQ_CTRL, kSMMU_IRQ_CTRLACK, 1},
    };
    irq_bindings_.reserve(std::size(rows) * 4);
    for (const row_t& r : rows) {
        const std::size_t regs[4] = {r.cfg0, r.cfg1, r.cfg2, r.ctrl};
        for (unsigned what = 0; what < 4; ++what)
            irq_bindings_.push_back(irq_binding_t{this, r.kind, what, regs[what]});
        // The callback below keeps this pointer after the function returns, so the storage has to
        // remain at the same place in the register bank for as long as the generator can call it.
        register_storage_t* ack = &model_.registers().bank().storage(r.ack);
        const unsigned bit = r.bit;
        msis_.generator(r.kind).irqen_ack_callback() = [ack, bit](bool v) { acknowledge_irq_enable(*ack, bit, v); };
    }
    // Thunks are added only in a second loop, once the vector has its final size. Each thunk
    // stores the address of its element, which a growing vector could move.
    for (irq_binding_t& b : irq_bindings_) {
        data_changed_thunk_t t;
        // The Non-secure IRQ_CTRL is shared by the event queue, GERROR and the PRI queue, so each
        // of its bindings is narrowed to its own enable bit. The configuration registers belong to
        // one kind and are watched whole.
        t.mask = b.what == 3 ? (uint64_t(1) << kIrqCtrlBit[b.kind]) : ~uint64_t(0);
        t.always = false;
        // Every IRQ_CFG write reaches its generator, a rewrite of the same value too: it
        // rebuilds the attributes with the current hints and reports the configuration again.
        t.every_write = b.what != 3;
        t.context = &b;
        t.fn = b.what == 3 ? &command_queues_t::on_IRQ_CTRL_enable_changed : &command_queues_t::on_IRQ_CFG_changed;
        model_.registers().bank().storage(b.row).add_thunk(t);
    }
}

// Reconnects one world's event queue to the caller's interrupt target in place of the eventq_irq_
// object given at construction, keeping the same GERROR and the same sink.
void command_queues_t::set_event_interrupt(bool non_secure, queue_interrupt_if* irq) {
    events(non_secure).connect(&model_.registers().gerror(non_secure), irq, this);
}

void command_queues_t::post_event(bool non_secure, const uint64_t (&record)[4], uint64_t trans_id) {
    // The translation path's events always mark a sync point.
    events(non_secure).post_record(record, trans_id, true);
}

// Writes an event record with the memory attributes of that world's event queue and returns the
// model's result unchanged, so the queue learns whether the write failed.
bool command_queues_t::write_queue_entry(bool non_secure, uint64_t byte_mask, uint64_t offset, const uint64_t* record,
                                         uint32_t bytes, uint64_t, bool) {
    const pv::TransactionAttributes& a = model_.control().queue_attributes(
        non_secure ? control_registers_t::eventq_ns : control_registers_t::eventq_s);
    return model_.write_event_queue_entry(non_secure, byte_mask, offset, record, bytes, a);
}

// Lets go of the CMD_SYNCs that cmd_sync_issue added to this world's event queue set. Mind the
// index: event_queue_hazards uses 1 for Non-secure, the reverse of the arrays in this class.
void command_queues_t::event_queue_synchronised(bool non_secure) {
    hazard_set_release_all(model_.event_queue_hazards(non_secure ? 1 : 0));
}

// Reports an ATC invalidation that was not carried out, with the reason passed on as it came.
// Arguments are gathered only when a listener is active.
void command_queues_t::atc_nop(const atc_invalidation_t& inv, uint32_t why) {
    atc_inv_nop_trace_t& t = model_.atc_inv_nop_trace();
    if (t.isActive())
        t.fire(inv.id, inv.cons, inv.stream_id, inv.substream_id, inv.address, inv.log2_span, inv.global, why);
}

void command_queues_t::atc_sent(const atc_invalidation_t& inv, const atc_counts_t& n) {
    atc_inv_trace_t& t = model_.atc_inv_trace();
    if (t.isActive())
        t.fire(inv.id, inv.cons, inv.stream_id, inv.substream_id, inv.address, inv.log2_span, inv.global,
               n.s_in_flight, n.ns_in_flight, n.s_waiting, n.ns_waiting);
}

void command_queues_t::atc_completed(cmd_id_t id, uint32_t response, const atc_counts_t& n) {
    // The host may declare any completion a timeout; the trace and the error then say so.
    if (atc_completion_hook_if* hook = model_.atc_completion_hook())
        if (hook->atc_completion_timed_out(id, response))
            response = 2;
    // The trace comes after the hook, so it shows the response as the host left it and not the one
    // that arrived.
    atc_inv_completed_trace_t& t = model_.atc_inv_completed_trace();
    if (t.isActive())
        t.fire(id, response, n.s_in_flight, n.ns_in_flight, n.s_waiting, n.ns_waiting);
    // A timeout fails the next CMD_SYNC of the command's queue; it is set before the CMD_SYNC
    // waiting for this invalidation is released.
    if (response == 2)
        queue((id >> 63) != 0).set_cmd_sync_error(3);
}

// Lets a caller ask whether anyone listens before it builds the text that atc_strange takes as a
// string.
bool command_queues_t::atc_strange_active() { return model_.atc_inv_strange_trace().isActive(); }

void command_queues_t::atc_strange(cmd_id_t id, const std::string& why) {
    atc_inv_strange_trace_t& t = model_.atc_inv_strange_trace();
    if (t.isActive()) t.fire(id, why.c_str());
}

// Takes down the callbacks first and then the pointers other objects hold to this one, since
// model_ is only a reference and outlives the queues. Clearing the work hosts also points the work
// words back to members of this object.
command_queues_t::~command_queues_t() {
    host_ = nullptr;
    set_event_work_host(nullptr);
    set_msi_work_host(nullptr);
    set_priq_work_host(nullptr);
    invalidated_ = nullptr;
    atc_.clear();
    // Cleared only if the register file still names this object, so a connection that meanwhile
    // belongs to another one is left in place. The two similar tests below follow the same rule.
    if (&model_.registers().queues() == this)
        model_.registers().set_queue_pointers(nullptr);
    if (model_.registers().command_queue_connections() == this)
        model_.registers().set_command_queue_connections(nullptr);
    model_.control().set_queue_controls(nullptr);
    model_.set_stall_manager(nullptr);
    model_.set_invalidation_hazard_source(nullptr);
    model_.set_reset_participant(nullptr);
    model_.set_pcie_response_targets(nullptr);
    if (model_.interrupt_outputs() == this)
        model_.set_interrupt_outputs(nullptr);
    for (eventq_t& e : eq_) {
        model_.registers().gerror(e.non_secure()).set_eventq_abt_err_handler(nullptr);
    }
    model_.registers().set_gerror_interrupt_generators(nullptr, nullptr);
    // Thunks are found by their context pointer. They must go before irq_bindings_ is destroyed,
    // or the next write to one of these registers would call back with a dangling address.
    for (irq_binding_t& b : irq_bindings_)
        model_.registers().bank().storage(b.row).remove_thunks(&b);
    for (unsigned i = 0; i < std::size(kPriqWatches); ++i)
        model_.registers().bank().storage(kPriqWatches[i].row).remove_thunks(&priq_bindings_[i]);
    pq_.connect_gerror(nullptr);
    // CMD_SYNCs still held behind an unfinished interrupt are let go here, while the guards and
    // their sets exist.
    for (cmd_sync_msi_guard_t& g : guard_)
        hazard_set_release_all(g.held);
}

// Makes the model and the register file use this object for queue control, stalls, invalidation
// hazards, reset, PCIe responses and interrupt outputs. It is apart from the constructor, so an
// object can be complete before calls reach it. The destructor reverses these links.
void command_queues_t::attach() {
    model_.registers().set_queue_pointers(this);
    model_.control().set_queue_controls(this);
    model_.set_stall_manager(&stalls_);
    model_.set_invalidation_hazard_source(this);
    model_.set_reset_participant(this);
    model_.set_pcie_response_targets(this);
    model_.set_interrupt_outputs(this);
    // A host that bound before the queues existed still has its event hook told.
    if (event_observer_if* hook = model_.eventq_hook()) {
        events(true).set_event_observer(hook);
        events(false).set_event_observer(hook);
    }
}

// Decodes the ID registers once into a feature set for the command queues, then derives the limits
// of the ATC, MSI, PRI and stall parts from the same values. It may run again, as msis_configured_
// shows. Values copied here do not follow a later change of the ID registers until the next call.
void command_queues_t::configure() {
    const smmu_ids_t& f = model_.features();
    cmdq_features_t s;
    const uint32_t idr0 = f.SMMU_IDR0, idr1 = f.SMMU_IDR1, idr3 = f.SMMU_IDR3, idr5 = f.SMMU_IDR5;
    s.s2p = bit(idr0, 0);
    s.s1p = bit(idr0, 1);
    s.hyp = bit(idr0, 9);
    s.ats = bit(idr0, 10);
    s.asid16 = bit(idr0, 12);
    s.pri = bit(idr0, 16);
    s.vmid16 = bit(idr0, 18);
    s.stall_model_ns = bits(idr0, 24, 2);
    s.stall_model_s = bits(f.SMMU_S_IDR0, 24, 2);
    s.sel2 = bit(f.SMMU_S_IDR1, 29);
    s.sams = bit(f.SMMU_S_IDR3, 6);
    s.ril = bit(idr3, 10);
    s.gran4k = bit(idr5, 4);
    s.gran16k = bit(idr5, 5);
    s.gran64k = bit(idr5, 6);
    const bool mpam = bit(idr3, 7);
    // Each world needs MPAM, a nonzero low half of its own MPAMIDR and a further condition: Secure
    // EL2 for the Secure world, both translation stages for the Non-secure one.
    s.vms_s = mpam && s.sel2 && (f.SMMU_S_MPAMIDR & 0xFFFF) != 0;
    s.vms_ns = mpam && s.s1p && s.s2p && (f.SMMU_MPAMIDR & 0xFFFF) != 0;
    // These limits are the highest valid number, not a count: a StreamID size of 16 gives 0xFFFF,
    // and a SubstreamID size of 0 gives 0. Comparisons against them must therefore be inclusive.
    s.ns_sid_limit = (uint64_t(1) << bits(idr1, 0, 6)) - 1;
    s.s_sid_limit = (uint64_t(1) << bits(f.SMMU_S_IDR1, 0, 6)) - 1;
    s.ssid_limit = (uint64_t(1) << bits(idr1, 6, 5)) - 1;
    s.oas = model_.registers().oas_bits();
    s.atc_size_parameter = f.out_of_range_CMD_ATC_INV_Size;
    s.minor_revision = f.SMMU_AIDR & 0xF;
    s.truncate = f.imp_def_truncate_out_of_range_streamids_on_invalidate_commands;
    // MSI addresses are kept under the input-address mask (48 bits with the large-grain flag);
    // a model with no table format has no input size and masks nothing.
    const uint64_t input_mask = model_.ipa_address_mask();
    // The hints come with the first configuration, before the limits connect the generators, so
    // configuring reports nothing; every later one only moves the limits.
    if (!msis_configured_)
        msis_.set_msi_hints(f.msi_ra_wa_tr);
    msis_configured_ = true;
    // An input mask of 0 means there is no table format. It is replaced by all ones, because used
    // as a mask it would turn each MSI address into 0.
    msis_.set_address_limits(model_.fetch_address_mask(), input_mask ? input_mask : ~uint64_t(0));
    // Here counts are passed, not the inclusive limits above: a StreamID size of 16 gives 65536.
    atc_.configure(uint64_t(1) << bits(idr1, 0, 6), uint64_t(1) << bits(idr1, 6, 5));
    atc_.set_random_state(model_.atc_invalidate_seed());
    priq_t::features_t pf;
    // Without PRI support the size is forced to 0, whatever the IDR1 field holds.
    pf.priqs = s.pri ? uint32_t(bits(idr1, 11, 5)) : 0;
    pf.ssidsize = uint32_t(bits(idr1, 6, 5));
    pf.sidsize = uint32_t(bits(idr1, 0, 6));
    pf.instance_name = model_.features().kind_name;
    // The queue is given the address of the Non-secure SMMUEN state and not its value at this
    // moment.
    pq_.configure(pf, this, &model_.control().smmuen(true));
    // Cleared before the registers are replayed, so old requests disappear while any the replay
    // itself raises are kept.
    priq_work_ = 0;
    sync_priq_registers();
    stalls_.set_stall_max(uint32_t(bits(idr5, 16, 16)));
    // The smallest supported granule is chosen, tested from 4K upwards: with only 16K and 64K
    // supported the result is 0x4000. With none of the three it is 0.
    atc_.set_stu(s.gran4k ? 0x1000 : s.gran16k ? 0x4000 : s.gran64k ? 0x10000 : 0);
    const uint32_t limit = f.cmdq_max_number_of_commands_to_buffer;
    // E2H stays 0 until the queue's next CR0 write copies it from SMMU_(S_)CR2.
    for (auto& p : q_) {
        cmdq_t& q = *p;
        q.configure_from_features(s);
        q.set_max_buffered(limit);
    }
}

// Runs both halves with nothing between them. The second half reads the ID and base registers, so
// when registers are reset as well, that has to happen after the first half and before the second.
void command_queues_t::reset() {
    reset_before_registers();
    reset_after_caches();
}

// Empties the PRI queue while the registers still hold their old values. Its view of them is
// restored by sync_priq_registers in the second half.
void command_queues_t::reset_before_registers() {
    pq_.reset();
    priq_work_ = 0;
}

// Resets the command queues, stalls, MSI generators, CMD_SYNC guards and event queues, then sets
// their sizes from the registers. The register file must already hold its values after reset.
void command_queues_t::reset_after_caches() {
    const bool zero = model_.features().imp_def_reset_unknown_fields_to_zero;
    const uint32_t cmdqs = uint32_t(bits(model_.registers().get(v3::kSMMU_IDR1), 21, 5));
    for (auto& p : q_) {
        cmdq_t& q = *p;
        q.reset(zero);
        const uint64_t base = model_.registers().get(q.non_secure() ? v3::kSMMU_CMDQ_BASE : v3::kSMMU_S_CMDQ_BASE);
        // The low five bits of the base register request a size, which is capped at what IDR1
        // allows: a request of 31 with a maximum of 8 gives 8. The same rule is applied to the
        // event queues below.
        q.set_log2size(std::min(uint32_t(base & 0x1F), cmdqs));
    }
    // Cleared after the queues were reset, so bits that resetting or resizing them may have stored
    // here go together with the older requests.
    pending_[0] = pending_[1] = 0;
    stalls_.reset();
    msis_.reset();
    msi_work_[0] = msi_work_[1] = 0;
    for (cmd_sync_msi_guard_t& g : guard_) {
        g.in_flight = false;
        // The new epoch tells a send that was under way during the reset that this guard is no
        // longer its own. See release_t in sig_irq.
        ++g.epoch;
        hazard_set_release_all(g.held);
    }
    for (auto& marks : cmd_sync_outstanding_)
        marks[0] = marks[1] = false;
    // The PRI queue was emptied in the first half and is now brought in line with the registers as
    // they stand after reset.
    sync_priq_registers();
    const uint32_t eventqs = uint32_t(bits(model_.registers().get(v3::kSMMU_IDR1), 16, 5));
    for (eventq_t& e : eq_) {
        // The maximum is set before the reset and before the size, so the queue knows its bound by
        // the time the size arrives.
        e.set_max_log2size(eventqs);
        e.reset(zero);
        const uint64_t base =
            model_.registers().get(e.non_secure() ? v3::kSMMU_EVENTQ_BASE : v3::kSMMU_S_EVENTQ_BASE);
        e.set_log2size(std::min(uint32_t(base & 0x1F), eventqs));
    }
}

// Publishes the four groups at once in a fixed order. Callers that need to place other sources
// between the groups use publish_sources for one step at a time.
void command_queues_t::register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink) {
    for (trace_publication_if::step_t step : {trace_publication_if::queues, trace_publication_if::stalls,
                                              trace_publication_if::msi_generators, trace_publication_if::priq_and_pmu})
        publish_sources(step, trace, sink);
}

void command_queues_t::publish_sources(trace_publication_if::step_t step, mfw::ComponentTrace* trace,
                                       trace_source_sink_if* sink) {
    switch (step) {
    case trace_publication_if::queues:
        // As the register file owns them: each world's command queue, then its event queue.
        for (bool ns : {true, false}) {
            queue(ns).register_trace_sources(trace, sink);
            events(ns).register_trace_sources(trace, sink);
        }
        break;
    case trace_publication_if::stalls: stalls_.register_trace_sources(trace, sink); break;
    case trace_publication_if::msi_generators: msis_.register_trace_sources(trace, sink); break;
    case trace_publication_if::priq_and_pmu: pq_.register_trace_sources(trace, sink); break;
    }
}

// On a cache line, like the interrupt generators' pass: the time of a pass followed unrelated
// layout changes.
__attribute__((aligned(64))) uint64_t command_queues_t::run_pending_work() {
    // A nested call returns 0 at once. Work raised inside a pass is not lost, because the outer
    // loop tests the words again after each pass.
    if (running_)
        return 0;
    running_ = true;
    // The count is also the result: 0 means nothing was waiting, and 2^26 means the loop ended at
    // its cap.
    uint64_t passes = 0;
    // Every pass moves a queue on; the cap only catches a queue that never settles.
    for (; has_pending_work() && passes < (uint64_t(1) << 26); ++passes) {
        // Each kind's words are tested together first: most passes have one kind of work.
        if (pending_[0] | pending_[1])
            for (unsigned i : {1u, 0u}) {
                const uint32_t w = pending_[i];
                // The word is copied and cleared before the queue runs, so bits requested during
                // processing stay for the next pass. The other kinds of work below follow the same
                // order.
                pending_[i] = 0;
                // In service failure mode the bits taken above are dropped and not put back.
                // Otherwise the loop would find the same work again on each pass until the cap.
                if (!w || model_.stopped_by_service_failure_mode(kSfmStopping, i == 0 ? "ns" : "s", " command queue"))
                    continue;
                model_.run_operation([&] { q_[i]->process_some_commands(w); });
            }
        // One event step per queue and pass: PROD moves by one record at a time.
        if (event_work_[0] | event_work_[1])
            for (unsigned i : {1u, 0u}) {
                if (const uint32_t w = event_work_[i]) {
                    event_work_[i] = 0;
                    process_event_queue(i == 0, w);
                }
            }
        // One PRI queue step per pass: one request taken, or PRIQEN acknowledged.
        if (const uint32_t w = priq_work_) {
            priq_work_ = 0;
            if (!model_.stopped_by_service_failure_mode("Service Failure Mode: stopping PRIQ"))
                model_.run_operation([&] { pq_.process(w); });
        }
        if (msi_work_[0] | msi_work_[1])
            for (unsigned world : {0u, 1u})
                if (const uint32_t w = msi_work_[world]) {
                    // The index runs the other way from event_work_: there word 0 is processed
                    // with true as the first argument, here it is word 1.
                    msi_work_[world] = 0;
                    process_msis(world == 1, w);
                }
    }
    running_ = false;
    return passes;
}

// With a host installed the bits go to it at once and nothing is stored, so run_pending_work has
// no command work of its own. The host is expected to come back through process_command_queue.
void command_queues_t::request_command_work(bool non_secure, uint32_t bits_) {
    if (host_) {
        host_(non_secure, bits_);
        return;
    }
    // The word is replaced, not merged, so the caller passes its complete set of bits. A request
    // of 0 withdraws an earlier one that has not been taken yet.
    pending_[non_secure ? 0 : 1] = bits_;
}

// Follows the rule of request_command_work for the event queues: the host takes the bits, or the
// stored word is replaced.
void command_queues_t::request_queue_work(bool non_secure, uint32_t bits) {
    if (event_host_) {
        event_host_(non_secure, bits);
        return;
    }
    event_work_[non_secure ? 0 : 1] = bits;
}

void command_queues_t::set_event_work_host(std::function<void(bool non_secure, uint32_t bits)> host) {
    event_host_ = std::move(host);
    // Without a host the queues store their requests in event_work_ for run_pending_work.
    for (unsigned i = 0; i < 2; ++i)
        eq_[i].set_work_word(event_host_ ? nullptr : &event_work_[i]);
}

void command_queues_t::set_priq_work_host(std::function<void(uint32_t bits)> host) {
    priq_host_ = std::move(host);
    // Without a host the PRI queue merges its bits into priq_work_ for run_pending_work.
    pq_.set_work_word(priq_host_ ? nullptr : &priq_work_);
}

void command_queues_t::set_msi_work_host(std::function<void(bool non_secure, uint32_t bits)> host) {
    msi_host_ = std::move(host);
    // Without a host the words wait in msi_work_ for run_pending_work.
    if (msi_host_)
        msis_.set_signal_mechanism(&msi_signal_);
    else
        msis_.set_signal_words(msi_work_);
}

// Entry for a host that schedules command work itself. It does one round for one queue under the
// same stop test as run_pending_work, and bits of 0 do nothing.
void command_queues_t::process_command_queue(bool non_secure, uint32_t bits) {
    if (!bits || model_.stopped_by_service_failure_mode(kSfmStopping, non_secure ? "ns" : "s", " command queue"))
        return;
    model_.run_operation([&] { queue(non_secure).process_some_commands(bits); });
}

void command_queues_t::cmdq_write_prod(bool ns, uint32_t v) { queue(ns).write_producer_index(v); }
void command_queues_t::cmdq_write_cons(bool ns, uint32_t v) { queue(ns).write_cons(v); }

void command_queues_t::cmdq_control(bool non_secure, bool e2h, bool s_e2h, bool enable) {
    // Only the queue whose CR0 was written takes the E2H values; the other keeps those of
    // its own last CR0 write.
    cmdq_t& q = queue(non_secure);
    // Both E2H values are stored before the enable is written, so a queue that this write switches
    // on already works with the new ones.
    q.features().e2h_ns = e2h;
    q.features().e2h_s = s_e2h;
    q.write_cmdqen(enable);
}

void command_queues_t::connect_command_queues(cmdq_to_system_if* system) {
    model_.registers().connect_command_queues(system);
}

void command_queues_t::cmdq_cerror_acknowledged(bool non_secure) { queue(non_secure).acknowledge_cerror(); }

bool command_queues_t::warning_active() { return model_.warning_wanted(); }
// Falls back to the swallowing stream when the model has no host streams, so callers can insert
// text without testing for one. error_stream does the same.
std::ostream& command_queues_t::warning_stream() {
    return model_.streams() ? model_.streams()->warning_stream() : static_cast<std::ostream&>(null_stream());
}
std::ostream& command_queues_t::error_stream() {
    return model_.streams() ? model_.streams()->error_stream() : static_cast<std::ostream&>(null_stream());
}

// Reads one command with the attributes of the queue's world. Poison found on the way is only
// recorded for the caller, who reports it later through expose_poisoned_command. The record is
// filled in whether or not the read succeeded.
bool command_queues_t::read_command_memory(bool non_secure, uint64_t table_byte_mask, uint64_t offset, uint8_t* data,
                                           uint32_t length, poison_record_t& poison) {
    poison_annotations_t p;
    const pv::TransactionAttributes& a = model_.control().queue_attributes(
        non_secure ? control_registers_t::cmdq_ns : control_registers_t::cmdq_s);
    const bool ok = model_.read_command_queue_entry(non_secure, table_byte_mask, offset, data, length, a, p);
    // The model marks an absent group or record with 0xFFFFFFFF, while the queue's record uses -1.
    // A group of 3 stays 3.
    poison.group = p.group == 0xFFFFFFFFu ? -1 : int32_t(p.group);
    poison.record = p.record == 0xFFFFFFFFu ? -1 : int32_t(p.record);
    poison.beats = p.beats;
    return ok;
}

// Turns -1 back into 0xFFFFFFFF, the reverse of read_command_memory, and runs the RAS check under
// the command's id, which the read did not have.
void command_queues_t::expose_poisoned_command(cmd_id_t id, uint64_t table_byte_mask, uint64_t offset,
                                               const poison_record_t& poison) {
    poison_annotations_t p;
    p.group = poison.group < 0 ? 0xFFFFFFFFu : uint32_t(poison.group);
    p.record = poison.record < 0 ? 0xFFFFFFFFu : uint32_t(poison.record);
    p.beats = poison.beats;
    model_.ras_check_command_read(id, table_byte_mask, offset, p);
}

void command_queues_t::raise_gerror_cmdq_err(bool non_secure, uint32_t) {
    model_.registers().gerror(non_secure).raise_CMDQ_ERR(0);
}

// With SEV support the request goes through the MSI collection, otherwise straight to the proxy
// with 1 as its argument. A CMD_SYNC that signals by event takes neither path: complete_cmd_sync
// pulses the proxy with 0.
void command_queues_t::cmdq_sev(bool) {
    // Without SEV support the proxy only traces the loss.
    if (bit(model_.registers().get(v3::kSMMU_IDR0), 14))
        msis_.request_sev();
    else
        proxy_.pulse_sev_out(1);
}

// Writes one commentary line for a command. The test comes first because formatting is wasted when
// nobody reads it, and std::dec guards the CONS index against a base left by the id printer.
void command_queues_t::executing_line(const fetched_command_t& c, const char* verb) {
    if (!model_.commentary_wanted())
        return;
    std::ostream& os = model_.commentary();
    os << verb;
    print_cmd_id(os, c.id) << " cons:" << std::dec << c.fetch_index << " ";
    print_command(os, c.command) << std::endl;
}

// Despite its name, it invalidates what lies in the half-open tag range from lo up to but not
// including hi, at any address. The TLB expects an inclusive upper key, hence hi - 1. The early
// return covers empty ranges and also keeps a hi of 0 from wrapping round to the largest tag.
void command_queues_t::find_first_overlapping_tlb_node(thing_being_inv_hazarded_if* hazard, uint64_t seq, uint64_t lo, uint64_t hi) {
    if (hi <= lo)
        return;
    model_.tlb().invalidate_range(SMMU::tlb_entry_key_t{0, lo}, SMMU::tlb_entry_key_t{kLast, hi - 1}, hazard, seq);
}

// What every TLB invalidation reads of its command and of the model's registers.
struct command_queues_t::tlbi_command_operands_t {
    uint64_t seq = 0;  // the TLB's invalidation generation after this command's increment
    thing_being_inv_hazarded_if* hazard = nullptr;
    SMMU::tlb_invalidation_request_t ctx;
    bool ns = true, sel2 = false;
    // The mask marks the low VMID bits to ignore and must be an unbroken run of ones from bit 0,
    // because for_each_vmid walks from the base to base plus mask.
    uint32_t vmid = 0, asid = 0, mask = 0;
    uint64_t va = 0, ipa = 0;
    // Stays 0 without range invalidation, and the address operations then receive no range fields.
    SMMU::tlbi_range_operand_t range = 0;
    bool ipa_space_ns = false;  // CMD_TLBI_S_S2_IPA: the IPA space of the entries it removes
};

// Gathers what a TLB operation needs, so the operations themselves read no registers. Calling it
// takes a new invalidation number, so it must run once per command and only for one that really
// invalidates.
command_queues_t::tlbi_command_operands_t command_queues_t::make_tlb_invalidation_request(
    bool ns, thing_being_inv_hazarded_if* hazard, const command_t& c) {
    tlbi_command_operands_t q;
    // One number per command, however many VMIDs and ranges it covers and whatever it removes.
    q.seq = model_.tlb().next_invalidation();
    q.hazard = hazard;
    q.ns = ns;
    const uint64_t w0 = c.words[0], w1 = c.words[1];
    q.vmid = uint32_t(bits(w0, 32, 16));
    q.asid = uint32_t(bits(w0, 48, 16));
    const v3_register_file_t& r = model_.registers();
    q.sel2 = bit(r.get(v3::kSMMU_S_IDR1), 29);
    // The wildcard setting is read from the CR0 of the issuing world, at the time the command
    // runs.
    q.mask = SMMU::vmid_wildcard_mask(bit(r.get(v3::kSMMU_IDR0), 17),
                                      uint32_t(bits(r.get(ns ? v3::kSMMU_CR0 : v3::kSMMU_S_CR0), 6, 3)), ns, q.sel2);
    q.ctx.hazard = hazard;
    q.ctx.tlb = &model_.tlb();
    q.ctx.vmid_wildcard_mask = q.mask;
    q.ctx.non_secure = ns;
    // Read from CR2 as it is now. The command queues keep their own copies from their last CR0
    // write, so the two can differ after a CR2 write.
    q.ctx.e2h_non_secure = bit(r.get(v3::kSMMU_CR2), 0);
    q.ctx.e2h_secure = bit(r.get(v3::kSMMU_S_CR2), 0);
    q.ctx.sel2 = q.sel2;
    // The range operand only with range invalidation.
    if (bit(r.get(v3::kSMMU_IDR3), 10))
        q.range = ril_fields::make(uint32_t(bits(w1, 10, 2)), uint32_t(bits(w0, 12, 5)), uint32_t(bits(w0, 20, 5)),
                                   uint32_t(bits(w1, 8, 2)))
                      .as_word();
    q.va = w1 & ~uint64_t(0xFFF);
    // Bit 55 is copied over the top byte, so a tag in that byte does not matter.
    // 0x0080000000001000 becomes 0xFF80000000001000, and 0xAB00000000002000 becomes 0x2000.
    q.va = bit(q.va, 55) ? (q.va | 0xFF00000000000000ull) : (q.va & 0x00FFFFFFFFFFFFFFull);
    // Keeps bits 51:12. Unlike the virtual address, an intermediate address is not sign-extended.
    q.ipa = w1 & 0x000FFFFFFFFFF000ull;
    q.ipa_space_ns = bit(w1, 1);
    return q;
}

namespace {
// Each VMID the command's VMID stands for under the wildcard mask; the Secure world without
// SEL2 knows only VMID 0 unless the command always names one.
template <class F>
void for_each_vmid(const command_queues_t::tlbi_command_operands_t& q, bool command_vmid_always, F&& each) {
    // The ignored bits are cleared to find the first VMID: VMID 0x13 with mask 0x3 gives base
    // 0x10, and the loop visits 0x10 to 0x13. With a mask of 0 it visits just one VMID.
    const uint32_t base = (command_vmid_always || q.ns || q.sel2) ? (q.vmid & ~q.mask) : 0;
    // The counter is 32 bits wide, so the test against 0xFFFF ends the loop where a 16-bit counter
    // would wrap and run on.
    for (uint32_t v = base; v <= base + q.mask && v <= 0xFFFF; ++v)
        each(v);
}
} // namespace

template <class F>
void command_queues_t::for_each_tlb_index(F&& each) {
    // The address operations work on one map at a time, so both are visited. Tag range operations
    // go through the TLB object instead and need no such loop.
    for (uint32_t m = 0; m < 2; ++m)
        each(model_.tlb().map(m).map);
}

// For each VMID, removes the tags from its global one up to the next VMID's mmu_off tag. Tags
// sorted before the global one remain, which is the difference from execute_tlbi_s12_vmall, whose
// range starts at mmu_off.
void command_queues_t::execute_tlbi_nh_all(tlbi_command_operands_t& q) {
    for_each_vmid(q, false, [&](uint32_t v) {
        find_first_overlapping_tlb_node(q.hazard, q.seq, make(q.ns ? ns_global : s_global, 0, uint16_t(v)),
                        next_vmid_tag(q.ns ? ns_mmu_off : s_mmu_off, v, q.ns ? kEl3 : kLast));
    });
}

void command_queues_t::execute_tlbi_nh_asid(tlbi_command_operands_t& q) {
    for_each_vmid(q, false, [&](uint32_t v) {
        const kind_t k = q.ns ? ns_asid : s_asid;
        // The range covers one ASID: for ASID 5 it ends at the tag of ASID 6. ASID 0xFFFF has no
        // successor, and its cast would wrap to 0 and make the range empty, so the next VMID's
        // first tag ends it.
        const uint64_t hi = q.asid < 0xFFFF ? make(k, uint16_t(q.asid + 1), uint16_t(v))
                                            : next_vmid_tag(q.ns ? ns_mmu_off : s_mmu_off, v, q.ns ? kEl3 : kLast);
        find_first_overlapping_tlb_node(q.hazard, q.seq, make(k, uint16_t(q.asid), uint16_t(v)), hi);
    });
}

// There is no loop over VMIDs here. The helper gets the command's own VMID, with the wildcard mask
// and the TLB in the context.
void command_queues_t::execute_tlbi_nh_va(tlbi_command_operands_t& q) {
    SMMU::invalidate_stage1_by_va(uint16_t(q.vmid), uint16_t(q.asid), q.va, q.range, q.ctx);
}

// Takes an address under any ASID, so it starts from each VMID's global tag and lets the group
// helper go through the related tags in both maps.
void command_queues_t::execute_tlbi_nh_vaa(tlbi_command_operands_t& q) {
    for_each_vmid(q, false, [&](uint32_t v) {
        for_each_tlb_index([&](const SMMU::tlb_map_t& map) {
            SMMU::invalidate_tag_group_by_address(map, q.va, make(q.ns ? ns_global : s_global, 0, uint16_t(v)), q.range,
                                           q.ctx);
        });
    });
}

void command_queues_t::execute_tlbi_el3_all(tlbi_command_operands_t& q) {
    // All of EL3 shares one tag, so the half-open range holds just that one.
    find_first_overlapping_tlb_node(q.hazard, q.seq, kEl3, kEl3 + 1);
}

void command_queues_t::execute_tlbi_el3_va(tlbi_command_operands_t& q) {
    for_each_tlb_index(
        [&](const SMMU::tlb_map_t& map) { SMMU::invalidate_tag_by_address(map, q.va, kEl3, q.range, q.ctx); });
}

// Covers the tags below the first Non-secure VMID tag. Tag 0 is left out.
void command_queues_t::execute_tlbi_el2_all(tlbi_command_operands_t& q) {
    find_first_overlapping_tlb_node(q.hazard, q.seq, 1, kNsVmidFirst);
}

void command_queues_t::execute_tlbi_s_el2_all(tlbi_command_operands_t& q) {
    find_first_overlapping_tlb_node(q.hazard, q.seq, kSecureEl2, kSVmidFirst);
}

// Removes one ASID of an EL2 world. The kinds with an ASID come last among that world's EL2 tags,
// so for ASID 0xFFFF the range may run up to the world's first VMID tag.
void command_queues_t::el2_asid(tlbi_command_operands_t& q, bool s) {
    const kind_t k = s ? s_hyp_asid : hyp_asid;
    find_first_overlapping_tlb_node(q.hazard, q.seq, make(k, uint16_t(q.asid)),
                    q.asid < 0xFFFF ? make(k, uint16_t(q.asid + 1)) : (s ? kSVmidFirst : kNsVmidFirst));
}

void command_queues_t::execute_tlbi_el2_asid(tlbi_command_operands_t& q) { el2_asid(q, false); }
void command_queues_t::execute_tlbi_s_el2_asid(tlbi_command_operands_t& q) { el2_asid(q, true); }

void command_queues_t::el2_va(tlbi_command_operands_t& q, bool s) {
    for_each_tlb_index([&](const SMMU::tlb_map_t& map) {
        // Entries carry an ASID under EL2 only while E2H is set for that world, so this tag is
        // tried only then. The two tags without an ASID are tried in either case.
        if (s ? q.ctx.e2h_secure : q.ctx.e2h_non_secure)
            SMMU::invalidate_tag_by_address(map, q.va, make(s ? s_hyp_asid : hyp_asid, uint16_t(q.asid)), q.range,
                                            q.ctx);
        SMMU::invalidate_tag_by_address(map, q.va, make(s ? s_hyp : hyp), q.range, q.ctx);
        SMMU::invalidate_tag_by_address(map, q.va, make(s ? s_hyp_aset1 : hyp_aset1), q.range, q.ctx);
    });
}

void command_queues_t::execute_tlbi_el2_va(tlbi_command_operands_t& q) { el2_va(q, false); }
void command_queues_t::execute_tlbi_s_el2_va(tlbi_command_operands_t& q) { el2_va(q, true); }

// Needs neither an ASID nor a loop over the maps: the helper finds the TLB and the E2H settings in
// the context and starts from the plain EL2 tag.
void command_queues_t::execute_tlbi_el2_vaa(tlbi_command_operands_t& q) {
    SMMU::invalidate_el2_by_address_all_asids(q.ctx, q.va, q.range, make(hyp));
}

void command_queues_t::execute_tlbi_s_el2_vaa(tlbi_command_operands_t& q) {
    SMMU::invalidate_el2_by_address_all_asids(q.ctx, q.va, q.range, make(s_hyp));
}

// Uses Non-secure tags whichever queue sent the command. Passing true keeps for_each_vmid from
// falling back to VMID 0 when a Secure queue without Secure EL2 names a Non-secure VMID.
void command_queues_t::execute_tlbi_s12_vmall(tlbi_command_operands_t& q) {
    for_each_vmid(q, true, [&](uint32_t v) {
        find_first_overlapping_tlb_node(q.hazard, q.seq, make(ns_mmu_off, 0, uint16_t(v)), next_vmid_tag(ns_mmu_off, v, kEl3));
    });
}

// The Secure counterpart also honours the command's VMID without Secure EL2. For the last VMID the
// range ends at kLast, as no later kind of tag follows.
void command_queues_t::execute_tlbi_s_s12_vmall(tlbi_command_operands_t& q) {
    for_each_vmid(q, true, [&](uint32_t v) {
        find_first_overlapping_tlb_node(q.hazard, q.seq, make(s_mmu_off, 0, uint16_t(v)), next_vmid_tag(s_mmu_off, v, kLast));
    });
}

// Removes entries by intermediate address under the given stage 2 kind, for each VMID the command
// covers and in both maps.
void command_queues_t::s2_ipa(tlbi_command_operands_t& q, uint32_t kind) {
    const kind_t k = kind_t(kind);
    for_each_vmid(q, true, [&](uint32_t v) {
        for_each_tlb_index([&](const SMMU::tlb_map_t& map) {
            SMMU::invalidate_tag_by_address(map, q.ipa, make(k, 0, uint16_t(v)), q.range, q.ctx);
        });
    });
}

void command_queues_t::execute_tlbi_s2_ipa(tlbi_command_operands_t& q) { s2_ipa(q, stage2_only); }

// Secure stage 2 has two intermediate address spaces with separate tags, and the command's bit 1
// of word 1 says which one is meant. The other space's entries stay.
void command_queues_t::execute_tlbi_s_s2_ipa(tlbi_command_operands_t& q) {
    s2_ipa(q, q.ipa_space_ns ? s_ns_stage2_only : s_s_stage2_only);
}

// Spans the Non-secure VMID tags in one range, so no VMID loop or wildcard mask is involved. EL2
// tags lie below it and EL3 above.
void command_queues_t::execute_tlbi_nsnh_all(tlbi_command_operands_t& q) {
    find_first_overlapping_tlb_node(q.hazard, q.seq, kNsVmidFirst, kEl3);
}

// Spans the Secure VMID tags, leaving the Secure EL2 tags just below them alone.
void command_queues_t::execute_tlbi_snh_all(tlbi_command_operands_t& q) {
    find_first_overlapping_tlb_node(q.hazard, q.seq, kSVmidFirst, kLast);
}

// Maps an opcode to its TLB operation and runs it. The result says whether the opcode was a TLB
// invalidation at all, which execute_command uses to decide whether there is anything to wait for.
bool command_queues_t::invalidate_tlb(bool ns, thing_being_inv_hazarded_if* hazard, const command_t& c) {
    tlb_operation_t run = nullptr;
    switch (c.opcode()) {
    case 0x10: run = &command_queues_t::execute_tlbi_nh_all; break;
    case 0x11: run = &command_queues_t::execute_tlbi_nh_asid; break;
    case 0x12: run = &command_queues_t::execute_tlbi_nh_va; break;
    case 0x13: run = &command_queues_t::execute_tlbi_nh_vaa; break;
    case 0x18: run = &command_queues_t::execute_tlbi_el3_all; break;
    case 0x1A: run = &command_queues_t::execute_tlbi_el3_va; break;
    case 0x20: run = &command_queues_t::execute_tlbi_el2_all; break;
    case 0x21: run = &command_queues_t::execute_tlbi_el2_asid; break;
    case 0x22: run = &command_queues_t::execute_tlbi_el2_va; break;
    case 0x23: run = &command_queues_t::execute_tlbi_el2_vaa; break;
    case 0x28: run = &command_queues_t::execute_tlbi_s12_vmall; break;
    case 0x2A: run = &command_queues_t::execute_tlbi_s2_ipa; break;
    case 0x30: run = &command_queues_t::execute_tlbi_nsnh_all; break;
    case 0x50: run = &command_queues_t::execute_tlbi_s_el2_all; break;
    case 0x51: run = &command_queues_t::execute_tlbi_s_el2_asid; break;
    case 0x52: run = &command_queues_t::execute_tlbi_s_el2_va; break;
    case 0x53: run = &command_queues_t::execute_tlbi_s_el2_vaa; break;
    case 0x58: run = &command_queues_t::execute_tlbi_s_s12_vmall; break;
    case 0x5A: run = &command_queues_t::execute_tlbi_s_s2_ipa; break;
    case 0x60: run = &command_queues_t::execute_tlbi_snh_all; break;
    // Leaves before the operands are made, so an opcode that is no TLB invalidation does not use
    // up an invalidation number.
    default: return false;
    }
    tlbi_command_operands_t q = make_tlb_invalidation_request(ns, hazard, c);
    (this->*run)(q);
    return true;
}

// What the four CMD_CFGI commands share: the StreamIDs they name, in the stream's world (the
// queue's, named by the command id's top bit, or on the Secure queue the command's SSec), and
// the keys of the caches.
struct command_queues_t::cfgi_keys_t {
    // The top key bit is set for a Non-secure stream. That holds for any command of the Non-secure
    // queue, and for one of the Secure queue when its SSec bit is clear.
    cfgi_keys_t(cmd_id_t id, uint64_t w0, uint64_t w1)
        : world(uint64_t((id >> 63) || !bit(w0, 10)) << 63), leaf(bit(w1, 0)), first(w0 >> 32), last(first) {}
    // SubstreamIDs fill the low 20 bits, so 0x100000 puts the stream's own key just above them.
    // For Non-secure stream 5 the substreams run from 0x8000000005000000 to 0x80000000050FFFFF and
    // the stream key is 0x8000000005100000.
    uint64_t stream(uint64_t sid) const { return world | (sid << 24) | 0x100000; }
    uint64_t substream(uint64_t sid, uint64_t ssid) const { return world | (sid << 24) | ssid; }
    uint64_t world;
    bool leaf;
    // Both ends are inclusive StreamIDs. They start out equal, and only cmd_cfgi_ste_range widens
    // them.
    uint64_t first, last;
};

// Shared by the single and the range form. The hazard is added to the model's sets only after the
// caches have been cleared, so what it waits for is work that may have used the old entries.
uint32_t command_queues_t::invalidate_stes(const cfgi_keys_t& k, thing_being_inv_hazarded_if* hazard,
                                           bool whole_l1) {
    // A level-1 descriptor spans at most 1024 StreamIDs: its whole aligned block goes.
    if (whole_l1)
        invalidate_cache_range(model_.l1ste_cache(), hazard, k.stream(k.first & ~uint64_t(0x3FF)),
                               k.stream(k.last | 0x3FF));
    // Context descriptors are reached through the stream table entry, so those of each substream
    // of these streams, at both levels, are dropped with it.
    invalidate_cache_range(model_.ste_cache(), hazard, k.stream(k.first), k.stream(k.last));
    invalidate_cache_range(model_.l1cd_cache(), hazard, k.substream(k.first, 0), k.substream(k.last, 0xFFFFF));
    invalidate_cache_range(model_.cd_cache(), hazard, k.substream(k.first, 0), k.substream(k.last, 0xFFFFF));
    return hazard_sets_add_to_all(model_.hazards(), hazard);
}

// With the leaf bit set only the stream table entry itself goes, and a cached level 1 descriptor
// is kept.
uint32_t command_queues_t::cmd_cfgi_ste(thing_being_inv_hazarded_if* hazard, cmd_id_t id, uint64_t w0, uint64_t w1) {
    const cfgi_keys_t k(id, w0, w1);
    return invalidate_stes(k, hazard, !k.leaf);
}

uint32_t command_queues_t::cmd_cfgi_ste_range(thing_being_inv_hazarded_if* hazard, cmd_id_t id, uint64_t w0,
                                              uint64_t w1) {
    cfgi_keys_t k(id, w0, w1);
    // The five-bit field gives a block of 2^(field + 1) streams, aligned down. StreamID 0x13 with
    // field 2 has a span of 8 and covers 0x10 to 0x17, while field 31 covers the entire 32-bit
    // space.
    const uint64_t span = uint64_t(1) << (bits(w1, 0, 5) + 1);
    k.first &= ~(span - 1);
    k.last = std::min<uint64_t>(k.first + span - 1, 0xFFFFFFFFull);
    return invalidate_stes(k, hazard, true);
}

uint32_t command_queues_t::cmd_cfgi_cd(thing_being_inv_hazarded_if* hazard, cmd_id_t id, uint64_t w0, uint64_t w1) {
    const cfgi_keys_t k(id, w0, w1);
    const uint64_t ssid = bits(w0, 12, 20);
    // A level 1 context descriptor is dropped with its aligned block of 1024 substreams:
    // SubstreamID 0x405 clears 0x400 to 0x7FF. The level 2 entry below is matched exactly.
    if (!k.leaf)
        invalidate_cache_range(model_.l1cd_cache(), hazard, k.substream(k.first, ssid & ~uint64_t(0x3FF)),
                               k.substream(k.first, ssid | 0x3FF));
    invalidate_cache_range(model_.cd_cache(), hazard, k.substream(k.first, ssid), k.substream(k.first, ssid));
    return hazard_sets_add_to_all(model_.hazards(), hazard);
}

// Drops the context descriptors of one stream for each possible SubstreamID and leaves its stream
// table entry cached.
uint32_t command_queues_t::cmd_cfgi_cd_all(thing_being_inv_hazarded_if* hazard, cmd_id_t id, uint64_t w0,
                                           uint64_t w1) {
    const cfgi_keys_t k(id, w0, w1);
    invalidate_cache_range(model_.l1cd_cache(), hazard, k.substream(k.first, 0), k.substream(k.first, 0xFFFFF));
    invalidate_cache_range(model_.cd_cache(), hazard, k.substream(k.first, 0), k.substream(k.first, 0xFFFFF));
    return hazard_sets_add_to_all(model_.hazards(), hazard);
}

// Runs one fetched command. The completion object belongs to the CMD_SYNC that will follow, and
// the branches put it in the hazard sets that have to drain before that CMD_SYNC may complete.
// CMD_SYNC, stall and resume commands have their own entry points below.
void command_queues_t::execute_command(bool ns, cmd_sync_completion_t* completion, const fetched_command_t& c) {
    const uint32_t op = c.command.opcode();
    // Counted before the opcode is looked at, so ignored prefetches and unknown opcodes show up
    // too.
    ++executed_[op];
    if (op == 0x01) {
        ignore_prefetch_config(c);
        return;
    }
    if (op == 0x02) {
        ignore_prefetch_addr(c);
        return;
    }
    executing_line(c, "Executing ");
    if (op >= 0x03 && op <= 0x06) {
        // The command id names the queue's world: the Secure queue's ids have bit 63 clear.
        const cmd_id_t id = (c.id & ~(uint64_t(1) << 63)) | (ns ? uint64_t(1) << 63 : 0);
        const uint64_t w0 = c.command.words[0], w1 = c.command.words[1];
        if (op == 0x03)
            cmd_cfgi_ste(completion, id, w0, w1);
        else if (op == 0x04)
            cmd_cfgi_ste_range(completion, id, w0, w1);
        else if (op == 0x05)
            cmd_cfgi_cd(completion, id, w0, w1);
        else
            cmd_cfgi_cd_all(completion, id, w0, w1);
        // Told only after the caches have been cleared, so a listener that looks again no longer
        // finds the old configuration. The configuration commands have already registered the
        // completion inside their helpers.
        if (invalidated_)
            invalidated_();
        return;
    } else if (op == 0x07) {
        model_.cmd_cfgi_vms_pidm();
        return;
    } else if (op == 0x40) {
        execute_atc_inv(completion, c);
        return;
    } else if (op == 0x41) {
        cmd_pri_resp(c);
        // The CMD_SYNC after it completes once the response has left.
        if (completion && model_.outstanding_pri_responses() != 0)
            hazard_set_add(model_.pri_response_hazards(), completion);
        return;
    } else if (!invalidate_tlb(ns, completion, c.command)) {
        // Reached for opcodes that are no TLB invalidation: nothing was removed, so no hazard is
        // added and the listener is not called.
        return;
    }
    // The TLB entries are gone by now. Adding the completion to the model's sets makes the next
    // CMD_SYNC wait for transactions that may still be using translations read earlier.
    hazard_sets_add_to_all(model_.hazards(), completion);
    if (invalidated_)
        invalidated_();
}

// Accepts the same opcodes as invalidate_tlb and ignores others. A new TLB operation has to be
// added to both switches.
void command_queues_t::execute_dvm_invalidation(bool ns, const command_t& c) {
    switch (c.opcode()) {
    case 0x10: execute_dvm_tlbi_nh_all(ns, c); break;
    case 0x11: execute_dvm_tlbi_nh_asid(ns, c); break;
    case 0x12: execute_dvm_tlbi_nh_va(ns, c); break;
    case 0x13: execute_dvm_tlbi_nh_vaa(ns, c); break;
    case 0x18: execute_dvm_tlbi_el3_all(ns, c); break;
    case 0x1A: execute_dvm_tlbi_el3_va(ns, c); break;
    case 0x20: execute_dvm_tlbi_el2_all(ns, c); break;
    case 0x21: execute_dvm_tlbi_el2_asid(ns, c); break;
    case 0x22: execute_dvm_tlbi_el2_va(ns, c); break;
    case 0x23: execute_dvm_tlbi_el2_vaa(ns, c); break;
    case 0x28: execute_dvm_tlbi_s12_vmall(ns, c); break;
    case 0x2A: execute_dvm_tlbi_s2_ipa(ns, c); break;
    case 0x30: execute_dvm_tlbi_nsnh_all(ns, c); break;
    case 0x50: execute_dvm_tlbi_s_el2_all(ns, c); break;
    case 0x51: execute_dvm_tlbi_s_el2_asid(ns, c); break;
    case 0x52: execute_dvm_tlbi_s_el2_va(ns, c); break;
    case 0x53: execute_dvm_tlbi_s_el2_vaa(ns, c); break;
    case 0x58: execute_dvm_tlbi_s_s12_vmall(ns, c); break;
    case 0x5A: execute_dvm_tlbi_s_s2_ipa(ns, c); break;
    case 0x60: execute_dvm_tlbi_snh_all(ns, c); break;
    default: break;
    }
}

void command_queues_t::execute_dvm_tlbi_nh_all(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_nh_all);
}
void command_queues_t::execute_dvm_tlbi_nh_asid(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_nh_asid);
}
void command_queues_t::execute_dvm_tlbi_nh_va(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_nh_va);
}
void command_queues_t::execute_dvm_tlbi_nh_vaa(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_nh_vaa);
}
void command_queues_t::execute_dvm_tlbi_el3_all(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_el3_all);
}
void command_queues_t::execute_dvm_tlbi_el3_va(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_el3_va);
}
void command_queues_t::execute_dvm_tlbi_el2_all(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_el2_all);
}
void command_queues_t::execute_dvm_tlbi_el2_asid(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_el2_asid);
}
void command_queues_t::execute_dvm_tlbi_el2_va(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_el2_va);
}
void command_queues_t::execute_dvm_tlbi_el2_vaa(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_el2_vaa);
}
void command_queues_t::execute_dvm_tlbi_s12_vmall(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_s12_vmall);
}
void command_queues_t::execute_dvm_tlbi_s2_ipa(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_s2_ipa);
}
void command_queues_t::execute_dvm_tlbi_nsnh_all(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_nsnh_all);
}
void command_queues_t::execute_dvm_tlbi_s_el2_all(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_s_el2_all);
}
void command_queues_t::execute_dvm_tlbi_s_el2_asid(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_s_el2_asid);
}
void command_queues_t::execute_dvm_tlbi_s_el2_va(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_s_el2_va);
}
void command_queues_t::execute_dvm_tlbi_s_el2_vaa(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_s_el2_vaa);
}
void command_queues_t::execute_dvm_tlbi_s_s12_vmall(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_s_s12_vmall);
}
void command_queues_t::execute_dvm_tlbi_s_s2_ipa(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_s_s2_ipa);
}
void command_queues_t::execute_dvm_tlbi_snh_all(bool ns, const command_t& c) {
    dvm_invalidation(ns, c, &command_queues_t::execute_tlbi_snh_all);
}

// Runs a broadcast invalidation with the same operations as the command queue, but tracks it with
// the model's DVM hazard object, as no CMD_SYNC completion belongs to it.
void command_queues_t::dvm_invalidation(bool ns, const command_t& c, tlb_operation_t run) {
    if (model_.commentary_wanted()) {
        std::ostream& os = model_.commentary();
        os << (ns ? "Executing DVM equivalent to non-secure " : "Executing DVM equivalent to secure ");
        print_command(os, c) << std::endl;
    }
    dvm_thing_being_hazarded_t& dvm = model_.dvm_hazards();
    // An object already current is used again, so invalidations arriving while it is current share
    // one hazard. A new one is acquired only when there is none.
    thing_being_inv_hazarded_if* hazard = dvm.current() ? dvm.current() : dvm.acquire();
    model_.run_operation([&] {
        tlbi_command_operands_t q = make_tlb_invalidation_request(ns, hazard, c);
        (this->*run)(q);
    });
    if (invalidated_)
        invalidated_();
}

// A prefetch is only a hint, so leaving it out does not change any translation. The command is
// still counted and shown in the commentary.
void command_queues_t::ignore_prefetch_config(const fetched_command_t& c) { executing_line(c, "Ignoring "); }
void command_queues_t::ignore_prefetch_addr(const fetched_command_t& c) { executing_line(c, "Ignoring "); }

void command_queues_t::execute_atc_inv(cmd_sync_completion_t* completion, const fetched_command_t& c) {
    // ATS is the Non-secure world's: gated by SMMU_CR0.SMMUEN from either queue.
    const bool smmuen = bit(model_.registers().get(v3::kSMMU_CR0), 0);
    // Only hands the command over. Its outcome comes back through atc_nop, atc_sent and
    // atc_completed, and the last of these may come much later.
    atc_.accept_CMD_ATC_INV(smmuen, completion, c.id, c.fetch_index, c.command);
}

// Any opcode other than 0x45 is run as a resume, so callers must pass only the two stall commands.
void command_queues_t::execute_stall_command(bool ns, const fetched_command_t& c) {
    if (c.command.opcode() == 0x45)
        execute_stall_term(ns, c);
    else
        execute_resume(ns, c);
}

void command_queues_t::execute_stall_term(bool ns, const fetched_command_t& c) {
    executing_line(c, "Executing ");
    const uint64_t w0 = c.command.words[0];
    // A Secure queue names a Non-secure stream with SSec clear.
    stalls_.cmd_stall_term(ns || !bit(w0, 10), uint32_t(w0 >> 32));
}

void command_queues_t::execute_resume(bool ns, const fetched_command_t& c) {
    executing_line(c, "Executing ");
    const uint64_t w0 = c.command.words[0];
    const bool stream_ns = ns || !bit(w0, 10);
    const uint32_t sid = uint32_t(w0 >> 32);
    // Bit 12 is tested first, so a retry wins even when bit 13 is set as well. With both clear the
    // stalled transaction is terminated silently.
    const stall_manager_t::stall_result_t r = bit(w0, 12)   ? stall_manager_t::retry
                                              : bit(w0, 13) ? stall_manager_t::terminate_abort
                                                            : stall_manager_t::terminate_silently;
    // The low 16 bits of the second word carry the tag that picks out one stalled transaction of
    // the stream.
    stalls_.cmd_resume(stream_ns, sid, uint16_t(c.command.words[1]), r);
}

// Runs when a CMD_SYNC is taken from the queue. It adds the completion to whatever that CMD_SYNC
// still has to wait for, and the issued trace at the end tells whether it is held back. A null
// completion is traced and marked but waits for nothing.
void command_queues_t::cmd_sync_issue(bool ns, const fetched_command_t& c, cmd_sync_completion_t* completion) {
    auto& issuing = static_cast<cmd_sync_issuing_trace_t&>(model_.cmd_sync_source(0, ns));
    if (issuing.isActive())
        issuing.fire(c.fetch_index);
    if (observer_)
        observer_->cmd_sync_issuing(c.id, c.fetch_index, c.command);
    // If an earlier CMD_SYNC of this world is still sending its interrupt, this one waits behind
    // it, so completion interrupts of a queue do not overtake each other.
    cmd_sync_msi_guard_t& g = guard_[ns ? 0 : 1];
    if (g.in_flight && completion)
        hazard_set_add(g.held, completion);
    cmd_sync_outstanding_[ns ? 0 : 1][0] = cmd_sync_outstanding_[ns ? 0 : 1][1] = true;
    // Page-group responses still on their way to the endpoint are part of what came before.
    if (ns && completion && model_.outstanding_pri_responses() != 0)
        hazard_set_add(model_.pri_response_hazards(), completion);
    // The CMD_SYNC waits for the records posted before it: the Non-secure event queue's, and
    // for a Secure CMD_SYNC the Secure queue's too.
    for (bool q_ns : {true, false}) {
        // A Non-secure CMD_SYNC skips the Secure event queue, so it does not depend on Secure
        // activity.
        if (!q_ns && ns)
            continue;
        if (completion)
            hazard_set_add(model_.event_queue_hazards(q_ns ? 1 : 0), completion);
        // The queue is told only after the completion has joined the set, so a release made in
        // answer to this call will find it there.
        events(q_ns).cmd_sync_arrived();
    }
    auto& issued = static_cast<cmd_sync_issued_trace_t&>(model_.cmd_sync_source(1, ns));
    if (issued.isActive())
        issued.fire(c.fetch_index, completion && completion->is_hazarded());
}

// Finishes a CMD_SYNC and gives the signal its CS field asks for: 0 none, 1 an interrupt through
// sig_irq, 2 an event. With an error there is a trace but no signal, so software is not told of a
// completion that failed.
void command_queues_t::complete_cmd_sync(bool ns, const fetched_command_t& c, uint32_t error) {
    if (observer_) {
        observer_->cmd_sync_completing(c.id, c.fetch_index, c.command, error);
        observer_->cmd_sync_completing_in(ns, c.fetch_index, c.command);
    }
    // Cleared ahead of any signal, so code that reacts to the interrupt or event no longer sees
    // this CMD_SYNC as outstanding.
    cmd_sync_outstanding_[ns ? 0 : 1][0] = cmd_sync_outstanding_[ns ? 0 : 1][1] = false;
    if (error) {
        auto& s = static_cast<cmd_sync_completed_with_error_trace_t&>(model_.cmd_sync_source(3, ns));
        if (s.isActive())
            s.fire(c.fetch_index, error);
        return;
    }
    const uint64_t w0 = c.command.words[0];
    const uint32_t cs = uint32_t(bits(w0, 12, 2));
    // A CS of 3 gives neither a signal nor a completion trace.
    if (cs == 3)
        return;
    if (cs == 0) {
        auto& s = static_cast<cmd_sync_issuing_trace_t&>(model_.cmd_sync_source(2, ns));
        if (s.isActive())
            s.fire(c.fetch_index);
        return;
    }
    if (cs == 2) {
        auto& start = static_cast<cmd_sync_issuing_trace_t&>(model_.cmd_sync_source(6, ns));
        if (start.isActive())
            start.fire(c.fetch_index);
        proxy_.pulse_sev_out(0);
        auto& done = static_cast<cmd_sync_issuing_trace_t&>(model_.cmd_sync_source(7, ns));
        if (done.isActive())
            done.fire(c.fetch_index);
        return;
    }
    sig_irq(ns, c);
}

// Sends the completion interrupt of a CMD_SYNC as an MSI or a wire, holding later CMD_SYNCs of the
// same world until the send returns. A failed MSI is reported in GERROR.
void command_queues_t::sig_irq(bool ns, const fetched_command_t& c) {
    const uint64_t w0 = c.command.words[0], w1 = c.command.words[1];
    const uint32_t kind = ns ? ns_cmd_sync : s_cmd_sync;
    const bool capable = bit(model_.registers().get(ns ? v3::kSMMU_IDR0 : v3::kSMMU_S_IDR0), 13);
    // Keeps bits 51:2, so the address is always a multiple of four: 0x80100043 becomes 0x80100040.
    const uint64_t address = w1 & 0x000FFFFFFFFFFFFCull;
    const uint32_t data = uint32_t(w0 >> 32);
    // An address of 0 asks for the wired interrupt, even in a world that supports MSIs.
    const bool msi = capable && address != 0;
    // The attributes come from the command itself, not from an IRQ_CFG register. The wired case
    // passes default ones.
    const pv::TransactionAttributes attributes =
        msi ? make_msi_attributes(uint32_t(bits(w0, 24, 4)), uint32_t(bits(w0, 22, 2)), ns) : pv::TransactionAttributes();
    // Asked once, so the opening and closing commentary lines are either both written or both left
    // out, even if the setting changes during the send.
    const bool talk = model_.commentary_wanted();
    // The command's one-line form; only the MSI's first lines name its id and CONS as well.
    auto description = [&](std::ostream& os) -> std::ostream& { return print_command(os << "    ", c.command); };
    if (talk) {
        std::ostream& os = model_.commentary();
        if (msi) {
            print_interrupt_kind(os << "SIG_IRQ: Producing an MSI (", kind) << ") for:-\n";
            print_cmd_id(description(os) << " ", c.id) << " cons:" << std::dec << c.fetch_index;
            os << "\nTo:-\n    pa   : ";
            print_hex64(os, Hex64{address}) << "\n    attr : " << attributes << "\n    data : " << std::dec << data
                                           << std::endl;
        } else {
            print_interrupt_kind(os << "SIG_IRQ: Producing an interrupt (", kind) << ") for:-\n";
            description(os) << std::endl;
        }
    }
    auto& start = static_cast<cmd_sync_starting_irq_trace_t&>(model_.cmd_sync_source(4, ns));
    // The record names the MSI address only when an MSI goes out; a wired interrupt shows 0.
    if (start.isActive())
        start.fire(c.fetch_index, msi ? address : 0, data);
    bool ok;
    {
        // The CMD_SYNCs held behind this one may complete once the send is over, however it
        // ends (unless a reset took them already).
        struct release_t {
            cmd_sync_msi_guard_t& g;
            // Remembers the guard's epoch at the start of the send, to be compared when the send
            // ends.
            const uint64_t epoch;
            ~release_t() {
                // A reset during the send has already released the held set and raised the epoch.
                // The guard may by then belong to a newer CMD_SYNC, whose in_flight flag and
                // waiters must not be touched.
                if (g.epoch == epoch) {
                    g.in_flight = false;
                    hazard_set_release_all(g.held);
                }
            }
        } release{guard_[ns ? 0 : 1], guard_[ns ? 0 : 1].epoch};
        // Set before the send, so a CMD_SYNC issued while raise is still running finds it and
        // waits.
        release.g.in_flight = true;
        // Support was checked above: a world without MSIs gets its wire with no warning.
        ok = proxy_.raise(kind, msi, address, attributes, data);
    }
    // The inner scope has closed, so the held CMD_SYNCs have already been let go when this trace
    // fires.
    auto& done = static_cast<cmd_sync_issuing_trace_t&>(model_.cmd_sync_source(5, ns));
    if (done.isActive())
        done.fire(c.fetch_index);
    if (ok) {
        if (talk)
            description(model_.commentary() << "SIG_IRQ: Completed OK:-\n") << std::endl;
        return;
    }
    if (talk)
        description(model_.commentary() << "SIG_IRQ: Completed with ERROR:-\n")
            << "\nTrying to generate a GERROR.MSI_CMDQ_ABT_ERR" << std::endl;
    // Reported in the GERROR of the world whose queue held the CMD_SYNC, with the interrupt kind
    // to tell which abort it was. The CMD_SYNC itself is not failed.
    model_.registers().gerror(ns).report_msi_abort(kind);
}

} // namespace smmuv3

namespace smmuv3 {

// Changes only the bits named in mask: a word of 0b0101 with mask 0b0110 and bits 0b0010 becomes
// 0b0011. This differs from the command and event words, which are replaced whole.
void command_queues_t::signal_priq_work(uint32_t bits, uint32_t mask) {
    priq_work_ = (priq_work_ & ~mask) | (bits & mask);
    if (priq_host_) {
        const uint32_t w = priq_work_;
        // Cleared before the host is called, so a request made from inside the callback starts
        // from an empty word and is not wiped out afterwards.
        priq_work_ = 0;
        priq_host_(w);
    }
}

// Entry for a host that schedules the PRI queue itself, with the same stop test as
// run_pending_work.
void command_queues_t::process_pri_queue(uint32_t bits) {
    if (!bits || model_.stopped_by_service_failure_mode("Service Failure Mode: stopping PRIQ"))
        return;
    model_.run_operation([&] { pq_.process(bits); });
}

// Takes a page request from the device side. The transaction id is drawn first and then follows
// the request through the queue.
void command_queues_t::pri_request_arrived(bool non_secure, uint32_t stream_id, uint32_t substream_id,
                                           const pv::PRIRequest& request) {
    const uint64_t id = model_.next_trans_id();
    model_.run_operation(
        [&] { pq_.receive_ppr(id, priq_t::make_stream_tag(non_secure, stream_id, substream_id), request); });
}

// The Non-secure PRI queue attributes are used in each case, as there is no Secure PRI queue here.
// The result tells the queue whether the write succeeded.
bool command_queues_t::write_priq_entry(uint64_t, uint64_t byte_mask, uint64_t offset, const uint64_t (&entry)[2],
                                        uint32_t bytes, bool) {
    const pv::TransactionAttributes& a = model_.control().queue_attributes(control_registers_t::priq_ns);
    return model_.write_pri_queue_entry(byte_mask, offset, entry, bytes, a);
}

// Finds out whether an automatic response must carry the PASID. When IDR3 bit 5 is set the answer
// is yes for any stream and no lookup takes place, otherwise the stream table entry decides. A
// failed lookup returns found as false, with details for a message.
ppar_lookup_t command_queues_t::lookup_ppar(uint64_t, const ppr_entry_t& entry) {
    ppar_lookup_t r;
    if (bit(model_.registers().get(v3::kSMMU_IDR3), 5)) {
        r.found = r.ppar = true;
        return r;
    }
    // The probe is a translation of its own kind that stops at the stream-table entry: it sees
    // the STE the SMMU holds (software's change in memory counts only once it has invalidated the
    // cached copy), fills the caches as any translation does and is told on the transaction
    // sources.
    translation_request_t q;
    q.non_secure = true;
    q.stream_id = entry.stream_id;
    // A missing SubstreamID is given as -1, which keeps it apart from SubstreamID 0.
    q.substream_id = entry.ssv ? int64_t(entry.substream_id) : -1;
    q.address = entry.page_address & ~uint64_t(0xFFF);
    q.bytes = 1;
    q.access = entry.w ? access_kind::write : access_kind::read;
    q.attributes = 0xFFu | uint32_t(pv::TransactionAttributes::NON_SECURE);
    // The execute and privilege bits are used only for a request that has a SubstreamID.
    if (entry.ssv)
        q.attributes |= (entry.x ? uint32_t(pv::TransactionAttributes::INSTRUCTION) : 0) |
                        (entry.priv ? uint32_t(pv::TransactionAttributes::PRIVILEGED) : 0);
    q.kind = 9;  // kind_ste_ppar_probe
    q.flow = 2;
    const translation_result_t t = translate_transaction_group(model_, q);
    // The lookup counts as done even if no stream table entry is present. The answer is then found
    // with ppar false, not a fault.
    if (t.status == 0 && uint32_t(t.state) <= 15) {
        r.found = true;
        r.ppar = t.outcome.ste_present && t.outcome.ppar;
        return r;
    }
    r.source_name = model_.identity();
    r.fault = t.event.type() ? event_name(t.event.type()) : "";
    // Copies as many bytes as the destination holds, so the event's words must be at least that
    // long.
    std::memcpy(r.result, t.event.w, sizeof r.result);
    return r;
}

// Sends a response the PRI queue produced itself. A host filter is handed the fields before the
// response is recorded and passed to the PCIe target.
void command_queues_t::send_auto_response(uint64_t trans_id, const priq_auto_response_t& response, uint32_t) {
    pri_response_t out;
    out.id = trans_id;
    out.stream_id = response.stream_id;
    out.substream_id = response.pasid;
    out.prg_index = response.prg_index;
    out.code = response.code;
    if (pri_response_filter_if* f = model_.pri_response_filter())
        f->filter_pri_response(trans_id, out.stream_id, out.substream_id, out.prg_index, out.code);
    out.automatic = true;
    out.source_name = response.source_name;
    for (unsigned i = 0; i < 5; ++i)
        out.annotation[i] = response.annotation[i];
    // Recorded before the target is called, so a target that acknowledges at once finds the
    // response already outstanding. cmd_pri_resp keeps the same order.
    model_.pri_response_sent();
    if (pri_target_)
        pri_target_->priq_response(out);
}

// Carries out a page response written by software. It is checked against SMMUEN and the ID sizes,
// and then either traced as ignored or converted and sent to the PCIe target.
void command_queues_t::cmd_pri_resp(const fetched_command_t& c) {
    const uint64_t w0 = c.command.words[0], w1 = c.command.words[1];
    const uint32_t sid = uint32_t(w0 >> 32), ssid = uint32_t(bits(w0, 12, 20));
    const bool ssv = bit(w0, 11);
    const uint32_t prg = uint32_t(bits(w1, 0, 9)), resp = uint32_t(bits(w1, 12, 2));
    const uint64_t idr1 = model_.registers().get(v3::kSMMU_IDR1);
    // These are counts, so an ID equal to one of them is already out of range: with a size of 8,
    // StreamID 255 passes and 256 is rejected.
    const uint64_t sids = uint64_t(1) << bits(idr1, 0, 6), ssids = uint64_t(1) << bits(idr1, 6, 5);
    // All ones stands for no SubstreamID, both in the traces and in the response itself.
    const uint32_t shown_ssid = ssv ? ssid : 0xFFFFFFFFu;
    // Only the first failing check is reported, in the order SMMUEN, StreamID, SubstreamID. A
    // negative value means the command is accepted.
    int why = -1;
    if (!bit(model_.registers().get(v3::kSMMU_CR0), 0))
        why = 0;
    else if (sid >= sids)
        why = 1;
    else if (ssv && ssid >= ssids)
        why = 2;
    if (why >= 0) {
        priq_resp_generator_t::pri_resp_nop_trace_t& t = model_.pri_resp_nop_trace();
        if (t.isActive())
            t.fire(c.id, c.fetch_index, sid, shown_ssid, prg, uint8_t(resp), uint8_t(why));
        return;
    }
    // Converts the command's two-bit field to the code that is sent: 0 becomes 15, 1 stays 1 and 2
    // becomes 0. A field of 3 is treated as 0. The trace for ignored commands shows the raw field,
    // the one for sent responses the converted code.
    static const uint32_t kCode[3] = {15, 1, 0};
    pri_response_t out;
    out.id = c.id;
    out.stream_id = sid;
    out.substream_id = shown_ssid;
    out.prg_index = prg;
    out.code = kCode[resp < 3 ? resp : 0];
    priq_resp_generator_t::pri_resp_trace_t& t = model_.pri_resp_trace();
    if (t.isActive())
        t.fire(c.id, c.fetch_index, sid, shown_ssid, prg, uint8_t(out.code));
    model_.pri_response_sent();
    if (pri_target_)
        pri_target_->priq_response(out);
}

} // namespace smmuv3
