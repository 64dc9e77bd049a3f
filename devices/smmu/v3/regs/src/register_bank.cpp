// The one decoder and access interpreter of the SMMUv3 register rows.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <sstream>

#include "smmuv3/register_access.h"
#include "smmuv3/register_tracer.h"
#include "vqm/printers.h"

namespace smmuv3 {

namespace {
void fill(pv::TransactionBase& t, uint8_t byte) {
    if (t.data())
        std::memset(t.data(), byte, uint64_t(t.getBeatBytes()) * t.getBeatCount());
}

std::size_t data_bytes(const pv::TransactionBase& t) { return std::size_t(t.getBeatBytes()) * t.getBeatCount(); }

bool non_secure(const pv::TransactionBase& t) { return t.getAttributes() && t.getAttributes()->isNonSecure(); }
} // namespace

bool v3_register_bank_t::active(register_trace_t t) const {
    if (tracer_) {
        if (!tracer_->heard(t))
            return false;
        return t == register_trace_t::warning ? tracer_->active(t) : true;
    }
    return sink_ && sink_->active(t);
}

v3_register_bank_t::v3_register_bank_t(const register_table_t& table) : table_(&table) {
    storage_.reserve(table.count);
    for (std::size_t i = 0; i < table.count; ++i) {
        storage_.emplace_back(table.rows[i].width);
        keys_.emplace_back(table.rows[i].key, int16_t(i));
        if (table.rows[i].width == 64)
            keys_.emplace_back(table.rows[i].key + 4, int16_t(i));
    }
    std::sort(keys_.begin(), keys_.end());
    for (const auto& [key, row] : keys_) {
        if (key >= kPagedKeys || (key & 3))
            continue;  // found by the search
        const uint32_t page = key >> 12;
        if (page >= page_first_.size())
            page_first_.resize(page + 1, -1);
        if (page_first_[page] < 0) {
            page_first_[page] = int32_t(page_slots_.size());
            page_slots_.resize(page_slots_.size() + 1024);
        }
        key_slot_t& slot = page_slots_[std::size_t(page_first_[page]) + ((key & 0xFFF) >> 2)];
        const register_row_t& r = table.rows[row];
        slot.storage = &storage_[std::size_t(row)];
        slot.row = row;
        slot.lane = uint8_t((key - r.key) * 8);
        if (r.kind == access_kind_t::plain && !r.secure) {
            if (!r.note) {
                slot.quick |= kQuickRead;
                // The lane's 32 bits of the host-order value.
                const unsigned lane_byte = slot.lane / 8u;
                slot.read_bytes = reinterpret_cast<const unsigned char*>(slot.storage->value_address()) +
                                  (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? lane_byte : 4u - lane_byte);
            }
            if (!r.read_only)
                slot.quick |= kQuickWrite;
        }
    }
    // Low pages without rows share one page of empty slots, so a quick path finds a slot for
    // every low offset without testing the page.
    const std::size_t spare = page_slots_.size();
    page_slots_.resize(spare + 1024);
    for (uint32_t page = 0; page < kLowPages; ++page)
        low_pages_[page] = &page_slots_[page < page_first_.size() && page_first_[page] >= 0
                                            ? std::size_t(page_first_[page])
                                            : spare];
    idr0_ = find("SMMU_IDR0");
    idr2_ = find("SMMU_IDR2");
    idr3_ = find("SMMU_IDR3");
    aidr_ = find("SMMU_AIDR");
    s_idr1_ = find("SMMU_S_IDR1");
    s_idr2_ = find("SMMU_S_IDR2");
    cr0_ = find("SMMU_CR0");
    cr0ack_ = find("SMMU_CR0ACK");
    s_cr0_ = find("SMMU_S_CR0");
    s_cr0ack_ = find("SMMU_S_CR0ACK");
    irq_ = find("SMMU_IRQ_CTRL");
    irqack_ = find("SMMU_IRQ_CTRLACK");
    s_irq_ = find("SMMU_S_IRQ_CTRL");
    s_irqack_ = find("SMMU_S_IRQ_CTRLACK");
}

void v3_register_bank_t::set_quick_own_read(std::size_t row, quick_own_read_fn fn, void* context) {
    if (row >= table_->count)
        return;
    const register_row_t& r = table_->rows[row];
    if (r.kind != access_kind_t::own || r.secure || r.note || r.width != 32 || r.key >= kPagedKeys || (r.key & 3))
        return;
    const uint32_t page = r.key >> 12;
    if (page >= page_first_.size() || page_first_[page] < 0)
        return;
    own_context_ = context;
    key_slot_t& slot = page_slots_[std::size_t(page_first_[page]) + ((r.key & 0xFFF) >> 2)];
    slot.own = fn;
    slot.quick = uint8_t(fn ? slot.quick | kQuickOwnRead : slot.quick & ~kQuickOwnRead);
}

int v3_register_bank_t::find(const char* name) const {
    for (std::size_t i = 0; i < table_->count; ++i)
        if (std::strcmp(table_->rows[i].name, name) == 0)
            return int(i);
    return -1;
}

std::vector<std::size_t> v3_register_bank_t::monitored_rows() const {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < table_->count; ++i)
        if (table_->rows[i].monitor >= 0)
            rows.push_back(i);
    std::sort(rows.begin(), rows.end(),
              [&](std::size_t a, std::size_t b) { return table_->rows[a].monitor < table_->rows[b].monitor; });
    return rows;
}

void v3_register_bank_t::connect_register_changed_monitor(register_changed_monitor_if* m) {
    // A later observer is subscribed beside the earlier ones, which stay.
    if (!m)
        return;
    for (std::size_t row : monitored_rows()) {
        monitor_targets_.push_back({m, &table_->rows[row]});
        auto notify = [](void* c, uint64_t, uint64_t value) {
            const auto* t = static_cast<const monitor_target_t*>(c);
            if (t->row->width == 64)
                t->monitor->register_changed_u64(t->row->key, value, t->row->name);
            else
                t->monitor->register_changed_u32(t->row->key, uint32_t(value), t->row->name);
        };
        if (table_->rows[row].width == 64)
            data_changed_thunk_append_u64(storage_[row], &monitor_targets_.back(), notify);
        else
            data_changed_thunk_append_u32(storage_[row], &monitor_targets_.back(), notify);
    }
}

bool v3_register_bank_t::secure_impl() const { return (reg(s_idr1_) >> 31) & 1; }

uint32_t v3_register_bank_t::key_of(uint64_t address) const {
    const uint64_t mask = window_ ? window_ - 1 : ~uint64_t(0);
    const uint64_t off = (address & mask) & ~uint64_t(3);
    if ((reg(idr0_) >> 20) & 1) {
        const uint64_t base = ((reg(idr2_) & 0x3FF) + 2) * 0x10000;
        if (off >= base && off < base + 0x10000)
            return uint32_t(off - base + 0x20000);
        const uint64_t sbase = ((reg(s_idr2_) & 0x3FF) + 2) * 0x10000;
        if (((reg(s_idr1_) >> 29) & 1) && off >= sbase && off < sbase + 0x10000)
            return uint32_t(off - sbase + 0x40000);
    }
    if (off >= 0x20000 && off < 0x30000)
        return ~0u;  // raw VATOS keys reach nothing
    // Without VATOS the raw offsets of the Secure VATOS page belong to the outer hooks (a
    // product's frame); tagged, they can never match a register row.
    if (off >= 0x40000 && off < 0x50000)
        return ((reg(idr0_) >> 20) & 1) ? ~0u : uint32_t(off) | kRawOffsetTag;
    return off > 0xFFFFFFFFu ? ~0u - 1 : uint32_t(off);
}

int v3_register_bank_t::row_of_key(uint32_t key) const {
    const bool second = key & 0x80000000u;
    const uint32_t k = key & 0x7FFFFFFFu;
    if (k & kRawOffsetTag)
        return -1;  // a tagged raw offset is the hooks', never a row's
    int row;
    if (k < kPagedKeys && !(k & 3)) {
        const uint32_t page = k >> 12;
        if (page >= page_first_.size() || page_first_[page] < 0)
            return -1;
        row = page_slots_[std::size_t(page_first_[page]) + ((k & 0xFFF) >> 2)].row;
        if (row < 0)
            return -1;
    } else {
        // Sorted (key, row) pairs: every row's key and the upper half of a 64-bit row.
        auto it = std::lower_bound(keys_.begin(), keys_.end(), k,
                                   [](const std::pair<uint32_t, int16_t>& e, uint32_t v) { return e.first < v; });
        if (it == keys_.end() || it->first != k)
            return -1;
        row = it->second;
    }
    const register_row_t& r = table_->rows[row];
    if (second && (r.width != 32 || r.key != k))  // only 32-bit rows have a second key
        return -1;
    return row;
}

impdef_access_request impdef_access_request_of(v3_register_access_t& a) {
    impdef_access_request request;
    if (a.is_read) {
        request.read_access = &a;
        request.read_transaction = static_cast<pv::ReadTransaction*>(a.transaction);
    } else {
        request.write_access = &a;
        request.write_transaction = static_cast<pv::WriteTransaction*>(a.transaction);
    }
    return request;
}

bool register_hooks_if::unclaimed_access(uint32_t key, v3_register_access_t& a) {
    if (pmu_access(key, a) || ras_window_access(key, a))
        return true;
    impdef_access_request request = impdef_access_request_of(a);
    impdef_access(location_hook_name(key), key, request);
    return request.handled;
}

bool v3_register_bank_t::unclaimed_taken(uint32_t key, v3_register_access_t& a) {
    return hooks_ && hooks_->unclaimed_access(key, a);
}

bool v3_register_bank_t::gated_present(const register_row_t& r) const {
    const unsigned minor = reg(aidr_) & 0xF;
    if (minor == 0)
        return false;
    if (minor >= 2)
        return true;
    return r.gate == gate_t::mpam ? ((reg(idr3_) >> 7) & 1) : ((reg(s_idr1_) >> 29) & 1);
}

// An interrupt enable guards while it is set in the control register or in its acknowledge: a
// change not acknowledged yet still guards.
bool v3_register_bank_t::irq_enabled(int ctl, int ack, unsigned bit) const {
    return (((reg(ctl) | reg(ack)) >> bit) & 1) != 0;
}
bool v3_register_bank_t::gerror_irq_enabled() const { return irq_enabled(irq_, irqack_, 0); }
bool v3_register_bank_t::s_gerror_irq_enabled() const { return irq_enabled(s_irq_, s_irqack_, 0); }
bool v3_register_bank_t::eventq_irq_enabled() const { return irq_enabled(irq_, irqack_, 2); }
bool v3_register_bank_t::s_eventq_irq_enabled() const { return irq_enabled(s_irq_, s_irqack_, 2); }
bool v3_register_bank_t::priq_irq_enabled() const {
    return ((reg(idr0_) >> 13) & 1) && ((reg(idr0_) >> 16) & 1) && irq_enabled(irq_, irqack_, 1);
}

bool v3_register_bank_t::holds(const condition_row_t& c, const pv::TransactionBase& t) const {
    auto en = [&](int ctl, int ack, unsigned bit) { return (((reg(ctl) | reg(ack)) >> bit) & 1) != 0; };
    const uint64_t v = c.reg >= 0 ? field_row_t{"", c.lsb, c.width, 0, 0, 0, 0, nullptr, "", false, false, 0}.of(reg(c.reg)) : 0;
    switch (c.predicate) {
    case predicate_t::zero: return v == 0;
    case predicate_t::set: return v != 0;
    case predicate_t::run: return v != 0;
    case predicate_t::guard_ns:
    case predicate_t::guard_s: {
        const int ctl = c.predicate == predicate_t::guard_ns ? cr0_ : s_cr0_;
        const int ack = c.predicate == predicate_t::guard_ns ? cr0ack_ : s_cr0ack_;
        const bool en0 = reg(ctl) & 1;
        return !en0 || en0 != bool(reg(ack) & 1) || v != 0;
    }
    case predicate_t::smmuen_ns: return en(cr0_, cr0ack_, 0);
    case predicate_t::smmuen_s: return en(s_cr0_, s_cr0ack_, 0);
    case predicate_t::eventqen_ns: return en(cr0_, cr0ack_, 2);
    case predicate_t::eventqen_s: return en(s_cr0_, s_cr0ack_, 2);
    case predicate_t::priqen: return ((reg(idr0_) >> 16) & 1) && en(cr0_, cr0ack_, 1);
    case predicate_t::gerror_irqen_ns: return gerror_irq_enabled();
    case predicate_t::gerror_irqen_s: return s_gerror_irq_enabled();
    case predicate_t::eventq_irqen_ns: return eventq_irq_enabled();
    case predicate_t::eventq_irqen_s: return s_eventq_irq_enabled();
    case predicate_t::priq_irqen: return priq_irq_enabled();
    case predicate_t::smmuen_unacked_ns: return (reg(cr0_) & 1) != (reg(cr0ack_) & 1);
    case predicate_t::ns_denied_s_init: return non_secure(t) && !allow_ns_s_init_;
    }
    return false;
}

std::ostringstream& get_or_create_ostringstream(std::unique_ptr<std::ostringstream>& slot) {
    if (!slot)
        slot = std::make_unique<std::ostringstream>();
    return *slot;
}

void ignored_as(v3_register_access_t& a, const char* text) {
    a.results |= results::kReadOnly;
    get_or_create_ostringstream(a.notes.stream) << "\nIgnored as: " << text << "\n";
}

void unpredictable_as(v3_register_access_t& a, const char* text) {
    a.results |= results::kUnpredictable;
    get_or_create_ostringstream(a.notes.stream) << "\nUnpredictable as: " << text << "\n";
}

// The access rules of the registers, each adding its results bits. The size rule: one 32-bit
// access for a 32-bit register; one or two 4-byte beats or one 8-byte beat for a 64-bit one.
static bool size_ok(const register_row_t& r, const pv::TransactionBase& t) {
    const uint32_t n = t.getBeatCount();
    const bool four = t.getBeatBytes() == 4, eight = t.getBeatBytes() == 8 && n == 1;
    return r.width == 32 ? (four && n == 1) : ((four && (n == 1 || n == 2)) || eight);
}

uint32_t v3_register_bank_t::check_access_rw(const register_row_t& r, const v3_register_access_t& a) const {
    return size_ok(r, *a.transaction) ? 0 : results::kBadSize;
}

// Size rule, then the read-only rule: every write is refused.
uint32_t v3_register_bank_t::check_access_ro32(const register_row_t& r, const v3_register_access_t& a,
                                               bool is_read) const {
    return check_access_rw(r, a) | (is_read ? 0 : results::kReadOnly);
}
uint32_t v3_register_bank_t::check_access_ro64(const register_row_t& r, const v3_register_access_t& a,
                                               bool is_read) const {
    return check_access_rw(r, a) | (is_read ? 0 : results::kReadOnly);
}

// The MPAM registers' rule: the 32-bit size rule alone.
uint32_t v3_register_bank_t::check_access_size32(const register_row_t& r, const v3_register_access_t& a) const {
    return check_access_rw(r, a);
}

// The Secure rule: without a Secure side reserved (and nothing else); else the size rule and a
// Non-secure access's security violation, both when both apply.
uint32_t v3_register_bank_t::check_access_secure_rw32(const register_row_t& r, const v3_register_access_t& a,
                                                      bool is_read) const {
    const pv::TransactionBase& t = *a.transaction;
    if (!secure_impl())
        return is_read ? results::kReservedRead : results::kReservedWrite;
    return (size_ok(r, t) ? 0 : results::kBadSize) | (non_secure(t) ? results::kNonSecure : 0);
}

uint32_t v3_register_bank_t::check_access_secure_rw64(const register_row_t& r, const v3_register_access_t& a,
                                                      bool is_read) const {
    return check_access_secure_rw32(r, a, is_read);  // the row's width picks the size rule
}

// The Secure rule, then (with a Secure side) the read-only rule.
uint32_t v3_register_bank_t::check_access_secure_ro32(const register_row_t& r, const v3_register_access_t& a,
                                                      bool is_read) const {
    if (!secure_impl())
        return is_read ? results::kReservedRead : results::kReservedWrite;
    return check_access_secure_rw32(r, a, is_read) | (is_read ? 0 : results::kReadOnly);
}
uint32_t v3_register_bank_t::check_access_secure_ro64(const register_row_t& r, const v3_register_access_t& a,
                                                      bool is_read) const {
    return check_access_secure_ro32(r, a, is_read);
}

uint32_t v3_register_bank_t::kind_checks(const register_row_t& r, const v3_register_access_t& a, bool is_read) const {
    const bool wide = r.width == 64;
    if (r.secure && r.world_checks) {
        if (r.read_only)
            return wide ? check_access_secure_ro64(r, a, is_read) : check_access_secure_ro32(r, a, is_read);
        return wide ? check_access_secure_rw64(r, a, is_read) : check_access_secure_rw32(r, a, is_read);
    }
    if (r.read_only)
        return wide ? check_access_ro64(r, a, is_read) : check_access_ro32(r, a, is_read);
    return r.gate == gate_t::mpam ? check_access_size32(r, a) : check_access_rw(r, a);
}

// An access that no register serves: its line shows "Reserved" in place of a value and goes where a
// refused access's line goes (the disallowed source, and the reserved one with its "read: " or
// "write: " prefix).
// A reserved offset's lines: "Reserved" in place of a register (a read's data filled first).
void v3_register_bank_t::trace_v3_register_read(v3_register_access_t& a) {
    fill(*a.transaction, (a.results & results::read_as_one) ? 0xFF : 0);
    trace_v3_register_write(a);
}

void v3_register_bank_t::trace_v3_register_write(v3_register_access_t& a) {
    if (!sink_)
        return;
    register_slot_t slot;
    slot.name = "Reserved";
    slot.literal = true;
    trace_refused_access(bank_sink_, a, slot, 0);
}

// An offset no register claims, offered to the PMU counter groups, the RAS window and the
// product's hook in turn; when none takes it, it is reserved and described so. True when taken.
bool v3_register_bank_t::read_impdef_or_reserved(uint32_t key, v3_register_access_t& a) {
    if (unclaimed_taken(key, a))
        return true;
    a.results |= results::kReservedRead;
    trace_v3_register_read(a);
    return false;
}

bool v3_register_bank_t::write_impdef_or_reserved(uint32_t key, v3_register_access_t& a) {
    if (unclaimed_taken(key, a))
        return true;
    a.results |= results::kReservedWrite;
    trace_v3_register_write(a);
    return false;
}

void v3_register_bank_t::set_tracer(v3_register_tracer_t* t) {
    if (tracer_)
        tracer_->stop_sharing(hearing_);
    tracer_ = t;
    sink_ = t;
    hearing_.set_own(~uint32_t(0), false);
    if (t)
        t->share_hearing(hearing_);
}

v3_register_bank_t::~v3_register_bank_t() {
    if (tracer_)
        tracer_->stop_sharing(hearing_);
}

register_member_t v3_register_bank_t::member(std::size_t row) const {
    register_member_t m;
    m.slot.row = &table_->rows[row];
    m.slot.print_flags = print_flags_;
    m.width = table_->rows[row].width;
    m.diff = table_->rows[row].diff;
    m.diff_count = table_->rows[row].diff_count;
    return m;
}

pv::Tx_Result v3_register_bank_t::complete_read(v3_register_access_t& a, std::size_t row) {
    finish_register_read(bank_sink_, a, member(row), storage_[row].get());
    return pv::Tx_Result::OK;
}

pv::Tx_Result v3_register_bank_t::complete_write(v3_register_access_t& a, std::size_t row) {
    finish_register_write(bank_sink_, a, member(row), storage_[row]);
    return pv::Tx_Result::OK;
}

namespace {
// The registers whose writes go through the Update registers' front routine.
constexpr bool takes_write_request(std::size_t row) {
    return row == v3::kSMMU_GMPAM || row == v3::kSMMU_S_GMPAM || row == v3::kSMMU_GBPMPAM ||
           row == v3::kSMMU_S_GBPMPAM || row == v3::kSMMU_MPAMIDR || row == v3::kSMMU_S_MPAMIDR;
}
uint32_t result_code(const v3_register_access_t& a) { return (a.results & results::is_faulting) ? 2u : 1u; }
pv::Tx_Result outcome(uint32_t code) { return code == 2 ? pv::Tx_Result::ABORT : pv::Tx_Result::OK; }
} // namespace

template <std::size_t Row>
void v3_register_bank_t::trace_v3_register_read(v3_register_access_t& a, register_storage_t& r, bool emit) {
    if (a.results & results::read_as_one)
        event_field_set_all_ones(a);
    else
        event_field_set_all_zeros(a);
    if (emit)
        trace_refused_access(bank_sink_, a, member(Row).slot, r.get());
}

template <std::size_t Row>
void v3_register_bank_t::trace_v3_register_read_value(v3_register_access_t& a, register_storage_t& r) {
    trace_register_value(bank_sink_, a, member(Row).slot, r.get());
}

template <std::size_t Row>
uint32_t v3_register_bank_t::read_v3_register(access_handle_t& request, bool emit) {
    v3_register_access_t& a = *request.access;
    if (results::refused(a.results)) {
        trace_v3_register_read<Row>(a, *request.storage, emit);
        throw reason_codes::results_t_tmpl_namespace::results_t_with_accessors{a.results};
    }
    // The value's line is given whatever emit says, before the callback.
    const auto callback = a.callback;
    a.callback = nullptr;
    finish_register_read(bank_sink_, a, member(Row), request.storage->get(), false);
    a.callback = callback;
    trace_v3_register_read_value<Row>(a, *request.storage);
    call_completion(a, request.storage->get());
    request.access = nullptr;
    return result_code(a);
}

template <std::size_t Row>
void v3_register_bank_t::trace_v3_register_write(v3_register_access_t& a, register_storage_t& r, bool emit) {
    if (emit)
        trace_refused_access(bank_sink_, a, member(Row).slot, r.get());
}

template <std::size_t Row>
uint32_t v3_register_bank_t::write_v3_register(v3_register_access_t& a, register_storage_t& r, bool emit) {
    if (results::refused(a.results)) {
        trace_v3_register_write<Row>(a, r, emit);
        return result_code(a);
    }
    finish_register_write(bank_sink_, a, member(Row), r, emit);
    return result_code(a);
}

template <std::size_t Row>
uint32_t v3_register_bank_t::write_v3_register_request(access_handle_t& request, bool emit) {
    v3_register_access_t& a = *request.access;
    if (results::refused(a.results)) {
        trace_v3_register_write<Row>(a, *request.storage, emit);
        throw reason_codes::results_t_tmpl_namespace::results_t_with_accessors{a.results};
    }
    write_v3_register<Row>(a, *request.storage, true);
    request.access = nullptr;
    return result_code(a);
}

#define VP_SMMU_V3_ACCESS_MEMBERS(R)                                                                        \
    template void v3_register_bank_t::trace_v3_register_read<v3::k##R>(v3_register_access_t&,               \
                                                                       register_storage_t&, bool);          \
    template void v3_register_bank_t::trace_v3_register_read_value<v3::k##R>(v3_register_access_t&,         \
                                                                             register_storage_t&);          \
    template uint32_t v3_register_bank_t::read_v3_register<v3::k##R>(access_handle_t&, bool);                \
    template void v3_register_bank_t::trace_v3_register_write<v3::k##R>(v3_register_access_t&,              \
                                                                        register_storage_t&, bool);         \
    template uint32_t v3_register_bank_t::write_v3_register<v3::k##R>(v3_register_access_t&,                \
                                                                      register_storage_t&, bool);           \
    template uint32_t v3_register_bank_t::write_v3_register_request<v3::k##R>(access_handle_t&, bool);       \
    void v3_register_bank_t::trace_##R##_disallowed_read(v3_register_access_t& a, register_storage_t& r) {  \
        trace_v3_register_read<v3::k##R>(a, r);                                                             \
    }                                                                                                       \
    void v3_register_bank_t::trace_##R##_read(v3_register_access_t& a, register_storage_t& r) {             \
        trace_v3_register_read_value<v3::k##R>(a, r);                                                       \
    }                                                                                                       \
    uint32_t v3_register_bank_t::read_##R(access_handle_t& h) { return read_v3_register<v3::k##R>(h); }     \
    void v3_register_bank_t::trace_##R##_disallowed_write(v3_register_access_t& a, register_storage_t& r) { \
        trace_v3_register_write<v3::k##R>(a, r);                                                            \
    }                                                                                                       \
    uint32_t v3_register_bank_t::write_##R(v3_register_access_t& a, register_storage_t& r) {                \
        return write_v3_register<v3::k##R>(a, r);                                                           \
    }                                                                                                       \
    void v3_register_bank_t::trace_disallowed_read_##R(v3_register_access_t& a, register_storage_t& r) {    \
        trace_v3_register_read<v3::k##R>(a, r);                                                             \
    }                                                                                                       \
    void v3_register_bank_t::trace_read_##R(v3_register_access_t& a, register_storage_t& r) {               \
        trace_v3_register_read_value<v3::k##R>(a, r);                                                       \
    }                                                                                                       \
    pv::Tx_Result v3_register_bank_t::complete_read_##R(access_handle_t& h) {                               \
        return outcome(read_v3_register<v3::k##R>(h));                                                      \
    }                                                                                                       \
    void v3_register_bank_t::trace_disallowed_write_##R(v3_register_access_t& a, register_storage_t& r) {   \
        trace_v3_register_write<v3::k##R>(a, r);                                                            \
    }                                                                                                       \
    pv::Tx_Result v3_register_bank_t::complete_write_##R(v3_register_access_t& a, register_storage_t& r) {  \
        if (takes_write_request(v3::k##R)) {                                                                \
            access_handle_t request{&a, &r};                                                                \
            return outcome(write_v3_register_request<v3::k##R>(request));                                   \
        }                                                                                                   \
        return outcome(write_v3_register<v3::k##R>(a, r));                                                  \
    }
VP_SMMU_V3_REGISTERS(VP_SMMU_V3_ACCESS_MEMBERS)
#undef VP_SMMU_V3_ACCESS_MEMBERS

// The decoders' completions by row.
v3_register_bank_t::read_member_t v3_register_bank_t::read_member_of(std::size_t row) {
#define VP_SMMU_V3_READ_MEMBER(R) &v3_register_bank_t::complete_read_##R,
    static const read_member_t members[] = {VP_SMMU_V3_REGISTERS(VP_SMMU_V3_READ_MEMBER)};
#undef VP_SMMU_V3_READ_MEMBER
    static_assert(sizeof(members) / sizeof(members[0]) == v3::kRows, "one read member per register");
    return members[row];
}

v3_register_bank_t::write_member_t v3_register_bank_t::write_member_of(std::size_t row) {
#define VP_SMMU_V3_WRITE_MEMBER(R) &v3_register_bank_t::complete_write_##R,
    static const write_member_t members[] = {VP_SMMU_V3_REGISTERS(VP_SMMU_V3_WRITE_MEMBER)};
#undef VP_SMMU_V3_WRITE_MEMBER
    static_assert(sizeof(members) / sizeof(members[0]) == v3::kRows, "one write member per register");
    return members[row];
}

__attribute__((always_inline)) inline const v3_register_bank_t::key_slot_t*
v3_register_bank_t::quick_slot(const pv::TransactionBase& tx, uint8_t need) const {
    const pv::TransactionRecord& rec = *tx.record();
    if (rec.sizeCode != 2 || rec.beatCount != 1 || !rec.data)
        return nullptr;
    // Aligned and below 0x20000, where an offset is its own key (the VATOS pages lie above); the
    // window never masks the two low bits.
    const uint64_t off = tx.getAddress() & window_mask_;
    if (off & ~uint64_t(0x1FFFC))
        return nullptr;
    const key_slot_t* slot = low_pages_[off >> 12] + ((off & 0xFFF) >> 2);
    return (slot->quick & need) ? slot : nullptr;
}

// What serve_row and complete_read do for such a read: no check refuses it, and the lane's four
// bytes are copied least significant first.
__attribute__((always_inline)) inline void v3_register_bank_t::serve_quick_read(const key_slot_t& slot,
                                                                                 pv::TransactionRecord& rec) {
    uint32_t v;
    std::memcpy(&v, slot.read_bytes, 4);
    store_quick_data(rec.data, v);
    if (rec.beatStatus)
        *rec.beatStatus = pv::Tx_Result::OK;
    rec.completedBeats = 1;
}

bool v3_register_bank_t::quick_write(uint64_t sequence, pv::WriteTransaction& tx) {
    if (tracer_ ? !tracer_->writes_unheard() : sink_ != nullptr)
        return false;
    const key_slot_t* slot = quick_slot(tx, kQuickWrite);
    if (!slot)
        return false;
    const std::size_t row = std::size_t(slot->row);
    const register_row_t& r = table_->rows[row];
    for (uint16_t i = 0; i < r.condition_count; ++i)
        if (holds(r.conditions[i], tx))
            return false;
    register_storage_t& s = storage_[row];
    const unsigned lane = slot->lane;
    const uint64_t all = s.all();
    pv::TransactionRecord& rec = *tx.record();
    uint8_t bytes[4];
    std::memcpy(bytes, rec.data, 4);
    uint64_t raw = 0;
    for (int i = 0; i < 4; ++i)
        raw |= uint64_t(bytes[i]) << (8 * i);
    const uint64_t w = (uint64_t(0xFFFFFFFFu) << lane) & all;
    const uint64_t d = (raw << lane) & all;
    const uint64_t old = s.get();
    // Bits whose change is not yet acknowledged keep their value, as serve_row holds them.
    const uint64_t mk = r.held_ack >= 0 ? w & ~(old ^ reg(r.held_ack)) : w;
    s.write((d & mk) | (old & ~mk));
    // A change thunk may have started a listener: it hears this write as it would the
    // interpreter's.
    if (tracer_ ? !tracer_->writes_unheard() : sink_ != nullptr) {
        v3_register_access_t a;
        a.transaction = &tx;
        a.is_read = false;
        a.debug_origin = sequence >> 63;
        a.offset = r.key + lane / 8;
        a.written = true;
        a.write_mask = mk;
        report_register_write(bank_sink_, a, member(row), old, d, w, s.get());
    }
    if (rec.beatStatus)
        *rec.beatStatus = pv::Tx_Result::OK;
    rec.completedBeats = 1;
    return true;
}

namespace {
// Data to work on at an address its beat size divides: what a register's own checks can judge.
bool placed(const pv::TransactionBase& t) {
    const uint32_t b = t.getBeatBytes();
    return t.data() && b && t.getAddress() % b == 0;
}

bool good_shape(const pv::TransactionBase& t) {
    const uint32_t b = t.getBeatBytes(), n = t.getBeatCount();
    if (!t.data())
        return false;
    if (b == 4 && (n == 1 || n == 2))
        return t.getAddress() % 4 == 0;
    return b == 8 && n == 1 && t.getAddress() % 8 == 0;
}

void fill_responses(pv::TransactionRecord& r, uint32_t beats, uint8_t code) {
    if (r.beatStatus)
        std::memset(r.beatStatus, code, beats);
    r.completedBeats = beats;
}
} // namespace

// The family path of one row: its kind's checks, held bits and conditions, then the completion.
// Results already in the record (an owner's own checks) are kept.
access_status_t v3_register_bank_t::serve_row(std::size_t row, v3_register_access_t& a) {
    const register_row_t* r = &table_->rows[row];
    const pv::TransactionBase& tx = *a.transaction;
    if (a.is_read) {
        // A Secure row without the world tests (SMMU_S_INIT) is read from either world, with or
        // without a Secure side: only its writes take the side and the parameter as conditions.
        a.results |= kind_checks(*r, a, true);
        if (r->note && ((reg(r->note_reg) >> r->note_lsb) & 1)) {
            get_or_create_ostringstream(a.notes.stream) << "\nIgnored as: " << r->note << "\n";
        }
        // An SMMUv3 register's own read member; another table's row through the interpreter.
        if (table_ == &v3::table()) {
            access_handle_t h{&a, &storage_[row]};
            try {
                (this->*read_member_of(row))(h);
            } catch (const reason_codes::results_t_tmpl_namespace::results_t_with_accessors&) {
                // Described by the member; answered below.
            }
        } else {
            complete_read(a, row);
        }
        if (results::refused(a.results))
            fill_read_data(*a.transaction, 0);  // a refused read answers zeros, whatever it read as
    } else {
        a.results |= kind_checks(*r, a, false);
        // The guards are tested on a model without a Secure side too: a Secure register's
        // conditions add their notes to its reserved refusal.
        if (r->held_ack >= 0) {
            // The held bits of 43.103's decoder: their mask, value and reason.
            a.override_mask = reg(int(row)) ^ reg(r->held_ack);
            a.override_value = reg(int(row));
            a.preserved_reason = r->because;
        }
        bool last = false;
        for (uint16_t i = 0; i < r->condition_count; ++i) {
            const condition_row_t& c = r->conditions[i];
            if (c.otherwise && last)
                continue;
            last = holds(c, tx);
            if (last)
                c.kind == 'I' ? ignored_as(a, c.text) : unpredictable_as(a, c.text);
        }
        if (table_ == &v3::table()) {
            try {
                (this->*write_member_of(row))(a, storage_[row]);
            } catch (const reason_codes::results_t_tmpl_namespace::results_t_with_accessors&) {
                // A front routine's refusal, described by it.
            }
        } else
            complete_write(a, row);
    }
    return results::refused(a.results) ? access_status_t::refused : access_status_t::accepted;
}

access_status_t v3_register_bank_t::dispatch_v3_register_read(uint64_t sequence, pv::ReadTransaction& tx, uint32_t& results) {
    v3_register_access_t a;
    a.transaction = &tx;
    a.is_read = true;
    a.debug_origin = sequence >> 63;
    a.sink = sink_ ? &bank_sink_ : nullptr;
    access_status_t st = access_status_t::accepted;
    // A shape the register map refuses still reaches its register, whose own checks and
    // guards answer it (a burst's empty piece among them); only the keys no register claims
    // refuse it here, so their hooks see accepted shapes only.
    const bool good = good_shape(tx);
    if (!placed(tx)) {
        a.results = results::kBadSize;
        fill(tx, 0);
        st = access_status_t::refused;
    } else {
        const uint32_t key = key_of(tx.getAddress());
        a.offset = key;
        const int row = row_of_key(key);
        const register_row_t* r = row >= 0 ? &table_->rows[row] : nullptr;
        if (r && r->kind == access_kind_t::gated && !gated_present(*r)) {
            a.results |= results::kReservedRead;
            trace_v3_register_read(a);
            st = access_status_t::unclaimed;
        } else if (!r && !good) {
            a.results = results::kBadSize;
            fill(tx, 0);
            st = access_status_t::refused;
        } else if (!r) {
            if (!read_impdef_or_reserved(key, a)) {
                st = access_status_t::unclaimed;
            } else if (results::refused(a.results)) {
                fill(tx, 0);  // a hook's refusal reads zeros too
                st = access_status_t::refused;
            }
        } else if (r->kind == access_kind_t::own && hooks_ && hooks_->own_access(std::size_t(row), a, *this)) {
            st = results::refused(a.results) ? access_status_t::refused : access_status_t::accepted;
            if (results::refused(a.results))
                fill(tx, 0);
        } else {
            st = serve_row(std::size_t(row), a);
        }
    }
    results = a.results;
    return st;
}

access_status_t v3_register_bank_t::dispatch_v3_register_write(uint64_t sequence, pv::WriteTransaction& tx, uint32_t& results) {
    v3_register_access_t a;
    a.transaction = &tx;
    a.is_read = false;
    a.debug_origin = sequence >> 63;
    a.sink = sink_ ? &bank_sink_ : nullptr;
    access_status_t st = access_status_t::accepted;
    const bool good = good_shape(tx);
    if (!placed(tx)) {
        a.results = results::kBadSize;
        st = access_status_t::refused;
    } else {
        const uint32_t key = key_of(tx.getAddress());
        a.offset = key;
        const int row = row_of_key(key);
        const register_row_t* r = row >= 0 ? &table_->rows[row] : nullptr;
        if (!r && !good) {
            a.results = results::kBadSize;
            st = access_status_t::refused;
        } else if (r && r->kind == access_kind_t::gated && !gated_present(*r)) {
            a.results |= results::kReservedWrite;
            trace_v3_register_write(a);
            st = access_status_t::unclaimed;
        } else if (!r && !write_impdef_or_reserved(key, a)) {
            st = access_status_t::unclaimed;
        } else if (!r) {
            if (results::refused(a.results))
                st = access_status_t::refused;
        } else if (r->kind == access_kind_t::own && hooks_ && hooks_->own_access(std::size_t(row), a, *this)) {
            st = results::refused(a.results) ? access_status_t::refused : access_status_t::accepted;
        } else {
            st = serve_row(std::size_t(row), a);
        }
    }
    results = a.results;
    return st;
}

// One port transaction: single accesses go to the dispatch once, aligned bursts beat by beat,
// other shapes are refused. Every beat answers OK (EXCLUSIVEABORT for a split exclusive burst).
template <class Tx>
bool v3_register_bank_t::port(uint64_t access_id, Tx& tx, access_status_t& last_status, uint32_t& last_results) {
    constexpr bool is_read = std::is_same<Tx, pv::ReadTransaction>::value;
    pv::TransactionRecord& rec = *tx.record();
    const uint32_t s = tx.getBeatBytes(), b = tx.getBeatCount();
    const bool single = (s == 4 && (b == 1 || b == 2)) || (s == 8 && b == 1);
    const bool burst = (s == 4 && (b == 0 || b >= 3)) || (s == 8 && b != 1);
    const bool aligned = s && tx.getAddress() % s == 0;
    auto dispatch = [&](Tx& t) { return dispatch_register_access(access_id, t, last_results); };
    bool ok = true;
    if (single && aligned && tx.data()) {
        last_status = dispatch(tx);
        ok = last_status != access_status_t::refused;
        fill_responses(rec, b, pv::Tx_Result::OK);
    } else if (burst && aligned && tx.data()) {
        const bool exclusive = tx.getAttributes() && tx.getAttributes()->isExclusive();
        // A range that runs past the top of the address space is empty: it goes to the
        // dispatch once as it came, like a burst without beats, and never wraps to offset 0.
        const uint64_t span = uint64_t(b) * s;
        const bool wraps = span && tx.getAddress() + (span - 1) < tx.getAddress();
        if (wraps) {
            last_status = dispatch(tx);
            ok = last_status != access_status_t::refused;
            rec.completedBeats = b;
        } else if (b > 1 && exclusive) {
            fill_responses(rec, b, pv::Tx_Result::EXCLUSIVEABORT);
            last_status = access_status_t::accepted;
            last_results = 0;
        } else {
            // One beat per piece, each with its own window of the buffer and its response.
            for (uint32_t i = 0; i < (b ? b : 1); ++i) {
                pv::TransactionRecord piece = rec;
                piece.beatCount = b ? 1 : 0;
                piece.completedBeats = 0;
                piece.data = rec.data + uint64_t(i) * s;
                piece.beatStatus = rec.beatStatus ? rec.beatStatus + i : nullptr;
                Tx t(tx.getAddress() + uint64_t(i) * s, &piece, tx.getAttributes());
                last_status = dispatch(t);
                if (last_status == access_status_t::refused)
                    ok = false;
                if (piece.beatStatus && piece.beatCount)  // an empty burst has no response to give
                    *piece.beatStatus = pv::Tx_Result::OK;
            }
            rec.completedBeats = b;
        }
    } else {
        if (is_read)
            fill(tx, 0);
        if (tracer_)
            tracer_->trace_disallowed_access_shape(is_read, tx.getAddress(), b, s);
        last_status = access_status_t::refused;
        last_results = results::kBadSize;
        ok = false;
        fill_responses(rec, b, pv::Tx_Result::OK);
    }
    return ok;
}

bool v3_register_bank_t::register_port_read(uint64_t access_id, pv::ReadTransaction& tx) {
    access_status_t st;
    uint32_t r;
    return read(access_id, tx, &st, &r), port_ok_;
}

bool v3_register_bank_t::register_port_write(uint64_t access_id, pv::WriteTransaction& tx) {
    access_status_t st;
    uint32_t r;
    return write(access_id, tx, &st, &r), port_ok_;
}

// Which way a read goes, and the slot the quick and own ways serve it from.
__attribute__((always_inline)) inline v3_register_bank_t::read_way_t
v3_register_bank_t::read_way(const pv::ReadTransaction& tx, const key_slot_t*& slot, uint32_t& key) const {
    if (__builtin_expect(hearing_.bits() & v3_register_tracer_t::kReadBits, 0))
        return read_way_t::traced;
    const pv::TransactionRecord& rec = *tx.record();
    if (__builtin_expect(rec.sizeCode != 2 || rec.beatCount != 1 || !rec.data, 0))
        return read_way_t::traced;
    // Aligned and below 0x20000, where an offset is its own key (the VATOS pages lie above); the
    // window never masks the two low bits.
    const uint64_t off = tx.getAddress() & window_mask_;
    if (__builtin_expect(off & ~uint64_t(0x1FFFC), 0))
        return read_way_t::unclaimed;
    slot = low_pages_[off >> 12] + ((off & 0xFFF) >> 2);
    if (__builtin_expect(slot->read_bytes != nullptr, 1))
        return read_way_t::quick;
    // An own row's value is the owner's (it refreshes the storage first, as own_access would).
    if (slot->quick & kQuickOwnRead)
        return read_way_t::own;
    // No row holds it: the offset is its key for the hooks.
    key = uint32_t(off);
    return slot->row < 0 ? read_way_t::unclaimed_key : read_way_t::traced;
}

// The bus's form: no status words to fill, so the quick read is the loads, the stores and a return.
// Every other way is a jump with the read's own arguments.
pv::Tx_Result v3_register_bank_t::read(uint64_t sequence, pv::ReadTransaction& tx) {
    const key_slot_t* slot = nullptr;
    uint32_t key = 0;
    switch (read_way(tx, slot, key)) {
    case read_way_t::quick:
        serve_quick_read(*slot, *tx.record());
        port_ok_ = true;
        return pv::Tx_Result::OK;
    case read_way_t::own:
        port_ok_ = true;
        return slot->own(own_context_, sequence, tx, nullptr, nullptr);
    case read_way_t::unclaimed_key:
        return unclaimed_key_read(key, sequence, tx, nullptr, nullptr);
    case read_way_t::unclaimed:
        return unclaimed_read(sequence, tx, nullptr, nullptr);
    default:
        return traced_read(sequence, tx, nullptr, nullptr);
    }
}

pv::Tx_Result v3_register_bank_t::read(uint64_t sequence, pv::ReadTransaction& tx, access_status_t* status,
                                       uint32_t* results_out) {
    const key_slot_t* slot = nullptr;
    uint32_t key = 0;
    switch (read_way(tx, slot, key)) {
    case read_way_t::quick:
        serve_quick_read(*slot, *tx.record());
        port_ok_ = true;
        if (status) *status = access_status_t::accepted;
        if (results_out) *results_out = 0;
        return pv::Tx_Result::OK;
    case read_way_t::own:
        port_ok_ = true;
        return slot->own(own_context_, sequence, tx, status, results_out);
    case read_way_t::unclaimed_key:
        return unclaimed_key_read(key, sequence, tx, status, results_out);
    case read_way_t::unclaimed:
        return unclaimed_read(sequence, tx, status, results_out);
    default:
        return traced_read(sequence, tx, status, results_out);
    }
}

// What traced_read, port and dispatch_v3_register_read do for one unheard aligned 4-byte beat at an offset no
// row claims (the counter groups, error records and product hooks): the hooks' turn without the
// shape checks and the closed raw sources. A row that claims the key goes the whole way. Here the
// offsets at or above 0x20000 (or unaligned), where the key is looked up.
__attribute__((noinline)) pv::Tx_Result v3_register_bank_t::unclaimed_read(uint64_t sequence, pv::ReadTransaction& tx,
                                                                          access_status_t* status,
                                                                          uint32_t* results_out) {
    if (tx.getAddress() % 4)
        return traced_read(sequence, tx, status, results_out);
    const uint32_t key = key_of(tx.getAddress());
    if (row_of_key(key) >= 0)
        return traced_read(sequence, tx, status, results_out);
    return unclaimed_key_read(key, sequence, tx, status, results_out);
}

// The same once the key is known to be no row's.
__attribute__((noinline)) pv::Tx_Result v3_register_bank_t::unclaimed_key_read(uint32_t key, uint64_t sequence,
                                                                              pv::ReadTransaction& tx,
                                                                              access_status_t* status,
                                                                              uint32_t* results_out) {
    uint32_t v;
    if (hooks_ && hooks_->quick_unclaimed_read(key, tx, v) == register_hooks_if::quick_read_t::served) {
        // Unheard on entry, and a quick answer starts no listener: no end to tell.
        store_quick_data(answer_quick_read(tx, status, results_out), v);
        port_ok_ = true;
        return pv::Tx_Result::OK;
    }
    return hooked_read(key, sequence, tx, status, results_out);
}

// The hooks' turn with the record; out of line, so the quick answer above needs no record.
__attribute__((noinline)) pv::Tx_Result v3_register_bank_t::hooked_read(uint32_t key, uint64_t sequence,
                                                                       pv::ReadTransaction& tx,
                                                                       access_status_t* status,
                                                                       uint32_t* results_out) {
    v3_register_access_t a;
    a.transaction = &tx;
    a.is_read = true;
    a.debug_origin = sequence >> 63;
    a.offset = key;
    a.sink = sink_ ? &bank_sink_ : nullptr;
    access_status_t st = access_status_t::accepted;
    if (!read_impdef_or_reserved(key, a)) {
        st = access_status_t::unclaimed;
    } else if (results::refused(a.results)) {
        fill(tx, 0);  // a hook's refusal reads zeros too
        st = access_status_t::refused;
    }
    fill_responses(*tx.record(), 1, pv::Tx_Result::OK);
    port_ok_ = st != access_status_t::refused;
    // A hook may have started a listener: it hears the end as the port would tell it.
    if (tracer_)
        tracer_->raw_register_end_read.fire(sequence, port_ok_, mfw::size_and_pointer<4096>{data_bytes(tx), tx.data()});
    if (status) *status = st;
    if (results_out) *results_out = a.results;
    return pv::Tx_Result::OK;
}

// Out of line: the quick path in the entry then needs no saved registers.
__attribute__((noinline)) pv::Tx_Result v3_register_bank_t::traced_read(uint64_t sequence, pv::ReadTransaction& tx, access_status_t* status,
                                              uint32_t* results_out) {
    if (tracer_)
        tracer_->raw_register_start_read.fire(sequence, tx.getAddress(), non_secure(tx), uint8_t(tx.getBeatCount()),
                                              uint8_t(tx.getBeatBytes()));
    access_status_t st = access_status_t::accepted;
    uint32_t res = 0;
    port_ok_ = port(sequence, tx, st, res);
    if (tracer_)
        tracer_->raw_register_end_read.fire(sequence, port_ok_,
                                            mfw::size_and_pointer<4096>{tx.data() ? data_bytes(tx) : 0, tx.data()});
    if (status) *status = st;
    if (results_out) *results_out = res;
    return pv::Tx_Result::OK;
}

pv::Tx_Result v3_register_bank_t::write(uint64_t sequence, pv::WriteTransaction& tx, access_status_t* status,
                                        uint32_t* results_out) {
    if (!quick_write(sequence, tx))
        return traced_write(sequence, tx, status, results_out);
    port_ok_ = true;
    if (status) *status = access_status_t::accepted;
    if (results_out) *results_out = 0;
    return pv::Tx_Result::OK;
}

// Out of line: the quick path in the entry then needs no saved registers.
__attribute__((noinline)) pv::Tx_Result v3_register_bank_t::traced_write(uint64_t sequence, pv::WriteTransaction& tx, access_status_t* status,
                                               uint32_t* results_out) {
    if (tracer_)
        tracer_->raw_register_start_write.fire(sequence, tx.getAddress(), non_secure(tx), uint8_t(tx.getBeatCount()),
                                               uint8_t(tx.getBeatBytes()),
                                               mfw::size_and_pointer<4096>{tx.data() ? data_bytes(tx) : 0, tx.data()});
    access_status_t st = access_status_t::accepted;
    uint32_t res = 0;
    port_ok_ = port(sequence, tx, st, res);
    if (tracer_)
        tracer_->raw_register_end_write.fire(sequence, port_ok_);
    if (status) *status = st;
    if (results_out) *results_out = res;
    return pv::Tx_Result::OK;
}

} // namespace smmuv3
