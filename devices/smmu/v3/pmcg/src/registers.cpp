// The register pages of the counter groups inside the SMMU's register file: the decode, the
// security guards, the write rules and what a completed write sets off.
#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>

#include "smmu_registers.h"
#include "smmuv3/pmu.h"
#include "smmuv3/print_flags.h"
#include "vqm/printers.h"

namespace smmuv3 {

namespace {

using namespace pmcg;

// A register of a group picked from its page offset.
struct selection_t {
    int row = -1;        // the table row; -1 reserved
    uint32_t n = 0;      // the counter of a counter family
    uint32_t base = 0;   // the register's page offset (counter n's for the families)
    unsigned bits = 32;  // the register's width as the access sees it
    int id_word = -1;    // an identification word other than PMAUTHSTATUS
};

bool mpam_only(int row) { return row == kSMMU_PMCG_GMPAM || row == kSMMU_PMCG_MPAMIDR || row == kSMMU_PMCG_S_MPAMIDR; }
bool secure_only(int row) { return row == kSMMU_PMCG_SCR || row == kSMMU_PMCG_S_MPAMIDR; }

selection_t select(const pmcg_t& p, uint32_t d) {
    selection_t s;
    // The named registers by word offset from 0xC00 (both halves of the 64-bit ones).
    static const std::array<int8_t, 256> named = [] {
        std::array<int8_t, 256> m;
        m.fill(-1);
        const register_table_t& t = table();
        for (std::size_t r = kSMMU_PMCG_SMR + 1; r < t.count; ++r) {
            const register_row_t& row = t.rows[r];
            m[(row.key - 0xC00) / 4] = int8_t(r);
            if (row.width == 64) m[(row.key + 4 - 0xC00) / 4] = int8_t(r);
        }
        return m;
    }();
    if (d >= 0xC00 && d <= 0xFFC) {
        const int r = named[(d - 0xC00) / 4];
        if (r >= 0) {
            const register_row_t& row = table().rows[r];
            s.row = r;
            s.base = row.key;
            s.bits = row.width;
            return s;
        }
    }
    const uint32_t w = p.stride();
    struct family_t {
        int row;
        uint32_t start, step;
    } families[4] = {{kSMMU_PMCG_EVCNTR, 0x000, w}, {kSMMU_PMCG_EVTYPER, 0x400, 4}, {kSMMU_PMCG_SVR, 0x600, w},
                     {kSMMU_PMCG_SMR, 0xA00, 4}};
    for (const family_t& f : families) {
        // Counters N and above are reserved: target software picks n from the offset.
        if (d >= f.start && d < f.start + p.counters * f.step) {
            s.row = f.row;
            s.n = (d - f.start) / f.step;
            s.base = f.start + s.n * f.step;
            s.bits = f.step * 8;
            return s;
        }
    }
    if (d >= 0xFB0 && d <= 0xFFC) {
        s.row = -2;
        s.id_word = int((d - 0xFB0) / 4);
        s.base = d & ~3u;
    }
    return s;
}

// The value a read of the selected register gives, before its lane is picked.
uint64_t read_value(const pmcg_t& p, const selection_t& s) {
    switch (s.row) {
    case -2: return p.id_words[s.id_word];
    case kSMMU_PMCG_EVCNTR: return p.evcntr[s.n].get();
    case kSMMU_PMCG_EVTYPER: return p.evtyper[s.n].get();
    case kSMMU_PMCG_SVR: return p.svr[s.n].get();
    case kSMMU_PMCG_SMR: return p.smr[s.n].get();
    case kSMMU_PMCG_CNTENSET0:
    case kSMMU_PMCG_CNTENCLR0: return p.cnten;
    case kSMMU_PMCG_INTENSET0:
    case kSMMU_PMCG_INTENCLR0: return p.irq.inten;
    case kSMMU_PMCG_OVSSET0:
    case kSMMU_PMCG_OVSCLR0: return p.ovs;
    case kSMMU_PMCG_SCR: return p.scr.get();
    case kSMMU_PMCG_CFGR: return p.cfgr.get();
    case kSMMU_PMCG_CR: return p.cr.get();
    case kSMMU_PMCG_CEID0: return p.ceid0.get();
    case kSMMU_PMCG_CEID1: return p.ceid1.get();
    case kSMMU_PMCG_IRQ_CTRL: return p.irq.irq_ctrl.get();
    case kSMMU_PMCG_IRQ_CTRLACK: return p.irq.irq_ctrlack.get();
    case kSMMU_PMCG_IRQ_CFG0: return p.irq.irq_cfg0.get();
    case kSMMU_PMCG_IRQ_CFG1: return p.irq.irq_cfg1.get();
    case kSMMU_PMCG_IRQ_CFG2: return p.irq.irq_cfg2.get();
    case kSMMU_PMCG_IRQ_STATUS: return p.irq.irq_status.get();
    case kSMMU_PMCG_GMPAM: return p.irq.gmpam.get();
    case kSMMU_PMCG_AIDR: return p.aidr.get();
    case kSMMU_PMCG_MPAMIDR: return p.irq.mpamidr.get();
    case kSMMU_PMCG_S_MPAMIDR: return p.irq.s_mpamidr.get();
    case kSMMU_PMCG_PMAUTHSTATUS: return p.id_words[2];
    default: return 0;
    }
}

bool non_secure_access(const v3_register_access_t& a, bool secure_state) {
    const pv::TransactionAttributes* at = a.transaction->getAttributes();
    return !secure_state || (at && at->isNonSecure());
}

uint64_t covered(const v3_register_access_t& a) {
    const uint32_t b = a.transaction->getBeatBytes();
    if (b == 8 || (b == 4 && a.two_beat_is_64bit && a.transaction->getBeatCount() == 2))
        return ~uint64_t(0);
    return b == 0 ? 0 : b >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * b)) - 1;
}

std::size_t buffer_bytes(const v3_register_access_t& a) {
    return std::size_t(a.transaction->getBeatBytes()) * a.transaction->getBeatCount();
}

void note(v3_register_access_t& a, bool unpredictable, const char* text) {
    a.results |= unpredictable ? results::kUnpredictable : results::kReadOnly;
    get_or_create_ostringstream(a.notes.stream) << (unpredictable ? "\nUnpredictable as: " : "\nIgnored as: ") << text
                                                << "\n";
}

constexpr std::size_t kTraceTextMax = 399;

// The register's value as the group holds it (the bitmaps shared by their SET and CLR views).
uint64_t stored(const pmcg_t& p, const selection_t& s, uint64_t otherwise) {
    const pmcg_irq_t& q = p.irq;
    switch (s.row) {
    case kSMMU_PMCG_EVCNTR: return p.evcntr[s.n].get();
    case kSMMU_PMCG_EVTYPER: return p.evtyper[s.n].get();
    case kSMMU_PMCG_SMR: return p.smr[s.n].get();
    case kSMMU_PMCG_CNTENSET0: case kSMMU_PMCG_CNTENCLR0: return p.cnten;
    case kSMMU_PMCG_INTENSET0: case kSMMU_PMCG_INTENCLR0: return q.inten;
    case kSMMU_PMCG_OVSSET0: case kSMMU_PMCG_OVSCLR0: return p.ovs;
    case kSMMU_PMCG_SCR: return p.scr.get();
    case kSMMU_PMCG_CR: return p.cr.get();
    case kSMMU_PMCG_IRQ_CTRL: return q.irq_ctrl.get();
    case kSMMU_PMCG_IRQ_CFG0: return q.irq_cfg0.get();
    case kSMMU_PMCG_IRQ_CFG1: return q.irq_cfg1.get();
    case kSMMU_PMCG_IRQ_CFG2: return q.irq_cfg2.get();
    case kSMMU_PMCG_GMPAM: return q.gmpam.get();
    default: return otherwise;
    }
}

// The group prefix, the register name with its counter number, and the fields; an
// identification word as its offset in the page and its value.
void print_trace_value(std::ostream& os, const pmcg_t& p, int row, int n, uint64_t value, uint64_t address) {
    os << p.prefix;
    if (row < 0) {
        os << "PMCG_ID_REG@0x" << std::hex << (address & 0xFFC) << std::dec << ":[";
        if (value <= 0xFF) {
            print_hex8_with_width(os, uint8_t(value), 2);
        } else {
            printHex32(os, {uint32_t(value)});
        }
        os << "]";
        return;
    }
    const register_row_t& r = table().rows[row];
    std::ostringstream reg;
    print_register(reg, r, value, current_print_flags());
    const std::string text = reg.str();
    os << r.name;
    if (n >= 0) os << n;
    os << text.substr(std::strlen(r.name));
}

// The write's first report, made before the store: bits it could not change. d and g are the
// written data and written bits after the set/clear modes.
void report_ignored_bits(register_trace_sink_if& sink, uint64_t d, uint64_t g) {
    if (!sink.active(register_trace_t::warning)) return;
    std::ostringstream os;
    os << "Some bits of the value written are ignored:-\n    write value : ";
    print_masked_hex_u64(os, MaskedHex64{d, g});
    os << "\n\n";
    sink.fire(register_trace_t::warning, os.str());
}

// The write's second report, made after the store: a value that did not take, with the fields
// that differ. d and l are the written data and covered bits after the set/clear modes.
void report_prior_value(register_trace_sink_if& sink, const pmcg_t& p, const selection_t& s, int n,
                        uint64_t address, uint64_t d, uint64_t l, uint64_t before, uint64_t after) {
    if (!sink.active(register_trace_t::warning)) return;
    const register_row_t& r = table().rows[s.row];
    const uint64_t flags = current_print_flags();
    const int digits = int(s.bits / 4);
    std::ostringstream os;
    os << "Prior value: ";
    print_hex_with_width(os, before, digits) << ":-\n    ";
    print_register(os, r, before, flags) << "\nattempt to write ";
    print_hex64(os, Hex64{d}) << " with mask ";
    print_hex64(os, Hex64{l}) << "\nand got ";
    print_hex_with_width(os, after, digits) << " difference is (written value -> current value):-\n    ";
    const uint64_t e = before ^ ((before ^ d) & l);
    bool first = true;
    for (uint16_t i = 0; i < r.field_count; ++i) {
        const field_row_t& f = r.fields[i];
        // The reserved and model fields are never named: their bits show through the others.
        if ((f.policies & kPolicyReallySilent) || f.of(e) == f.of(after)) continue;
        if (!first) os << " ";
        first = false;
        print_field_label(os, f) << "[";
        print_field_value(os, f, f.of(e)) << " -> ";
        print_field_value(os, f, f.of(after)) << "]";
    }
    os << "\ncurrent value:-\n    ";
    print_trace_value(os, p, s.row, n, after, address);
    os << "\n";
    sink.fire(register_trace_t::warning, os.str());
}

} // namespace

__attribute__((noinline)) void pmu_t::write_access_line(const pmcg_t& p, const v3_register_access_t& a,
                                                        register_trace_t kind, int row, int n, uint64_t value,
                                                        const char* label) {
    const bool refused = results::refused(a.results);
    // A refusal flagged reserved or unpredictable is also a line of the reserved source, prefixed
    // with its direction; the disallowed source then takes the same text.
    const register_trace_t rs = a.is_read ? register_trace_t::read_reserved : register_trace_t::write_reserved;
    const bool also_reserved =
        refused && (a.results & (results::reserved | results::unpredictable)) && sink_->active(rs);
    const bool own = sink_->active(kind);
    if (!own && !also_reserved) return;
    std::ostringstream os;
    if (also_reserved) os << (a.is_read ? "read: " : "write: ");
    pv::printTransactionSummary(os, *a.transaction);
    os << "->";
    if (label)
        os << label;
    else
        print_trace_value(os, p, row, n, value, a.transaction->getAddress());
    os << "->";
    print_access_results(os, a.results);
    if (refused) {
        print_violations(os, a.results);
        os << a.notes;
    }
    std::string text = os.str();
    if (text.size() > kTraceTextMax) text.resize(kTraceTextMax);
    if (own) sink_->fire(kind, text);
    if (also_reserved) sink_->fire(rs, text);
}

std::ostream& print_bitfield_layout_64bit(std::ostream& os) { return print_field_layout(os, 0, 64, 64); }

bool pmu_t::pmu_access(uint32_t key, v3_register_access_t& a) {
    reserved_taken_ = false;
    // Raw VATOS keys carry no offset: the address does.
    const uint64_t offset = (a.transaction->getAddress() & window_mask_) & ~uint64_t(3);
    if (quick_miss_) {
        // The quick read of this access just passed every group (clearing their idle flags).
        const bool missed = quick_miss_ == offset + 1;
        quick_miss_ = 0;
        if (missed) return next_ && next_->pmu_access(key, a);
    }
    if (a.is_read ? pmcg_dispatch_read(a) : pmcg_dispatch_write(a))
        return true;
    return !reserved_taken_ && next_ && next_->pmu_access(key, a);
}

pmcg_t* pmu_t::find_pmcg_page(uint64_t offset, unsigned& page) {
    for (auto& up : pmcgs_) {
        pmcg_t& p = *up;
        p.irq.idle_after_reset = false;
        if (p.page0_first <= offset && offset <= p.page0_last) {
            page = 0;
            return &p;
        }
        if (p.has_page1() && p.page1_first <= offset && offset <= p.page1_last) {
            page = 1;
            return &p;
        }
    }
    return nullptr;
}

bool pmu_t::pmcg_dispatch_read(v3_register_access_t& a) {
    unsigned page = 0;
    pmcg_t* p = find_pmcg_page((a.transaction->getAddress() & window_mask_) & ~uint64_t(3), page);
    if (!p) return false;
    if (pmcg_read_register(*p, page, a)) return true;
    reserved_taken_ = true;  // reserved in a group's page: no other owner answers it
    return false;
}

bool pmu_t::pmcg_dispatch_write(v3_register_access_t& a) {
    unsigned page = 0;
    pmcg_t* p = find_pmcg_page((a.transaction->getAddress() & window_mask_) & ~uint64_t(3), page);
    if (!p) return false;
    if (pmcg_write_register(*p, page, a)) return true;
    reserved_taken_ = true;
    return false;
}

void pmu_t::build_quick_words(pmcg_t& p) {
    p.quick_stride = p.stride();
    for (unsigned page = 0; page < 2; ++page) {
        std::vector<pmcg_t::quick_word_t>& words = p.quick[page];
        words.assign(page == 1 && !p.has_page1() ? 0 : 0x400, pmcg_t::quick_word_t{});
        const uint64_t first = page == 0 ? p.page0_first : p.page1_first;
        for (std::size_t w = 0; w < words.size(); ++w) {
            const int64_t code = p.pmcg_decode_register_offset(page, first + w * 4);
            if (code < int64_t(kPmcgCodeBase) || code - int64_t(kPmcgCodeBase) != int64_t(w * 4))
                continue;
            const selection_t s = select(p, uint32_t(w * 4));
            pmcg_t::quick_word_t& q = words[w];
            switch (s.row) {
            case -1:
            case kSMMU_PMCG_CAPR:
            case kSMMU_PMCG_GMPAM:
            case kSMMU_PMCG_MPAMIDR:
            case kSMMU_PMCG_S_MPAMIDR:
                continue;  // refused, reserved or with a side effect
            case kSMMU_PMCG_SCR:
            case kSMMU_PMCG_IRQ_CTRL:
            case kSMMU_PMCG_IRQ_CTRLACK:
            case kSMMU_PMCG_IRQ_CFG0:
            case kSMMU_PMCG_IRQ_CFG1:
            case kSMMU_PMCG_IRQ_CFG2:
                q.world = true;
                break;
            default:
                break;
            }
            q.row = int8_t(s.row);
            q.n = uint8_t(s.row == -2 ? s.id_word : int(s.n));
            q.wide = s.bits == 64;
        }
    }
}

// pmu_access and read_decoded for an accepted aligned 4-byte read with nothing to trace or set
// off; anything else is left to them (they clear the idle flags passed here again).
register_hooks_if::quick_read_t pmu_t::quick_unclaimed_read(uint32_t key, pv::ReadTransaction& tx, uint32_t& value) {
    (void)key;  // raw VATOS keys carry no offset: the address does
    const uint64_t offset = (tx.getAddress() & window_mask_) & ~uint64_t(3);
    if ((offset >> 12) < touched_.size() && touched_[offset >> 12])
        return quick_group_read(tx, offset, value);
    // No group's page: the whole way asks the next owner, with the search's flags cleared.
    if (!all_passed_) {
        for (auto& up : pmcgs_) up->irq.idle_after_reset = false;
        all_passed_ = true;
    }
    quick_miss_ = offset + 1;
    reserved_taken_ = false;
    return next_ ? quick_read_t::left : quick_read_t::passed;
}

// Out of line: a miss above then saves no registers.
__attribute__((noinline)) register_hooks_if::quick_read_t pmu_t::quick_group_read(pv::ReadTransaction& tx,
                                                                                 uint64_t offset, uint32_t& value) {
    for (auto& up : pmcgs_) {
        pmcg_t& p = *up;
        p.irq.idle_after_reset = false;
        uint64_t d;
        unsigned page;
        if (p.page0_first <= offset && offset <= p.page0_last) {
            d = offset - p.page0_first;
            page = 0;
        } else if (p.has_page1() && p.page1_first <= offset && offset <= p.page1_last) {
            d = offset - p.page1_first;
            page = 1;
        } else {
            continue;
        }
        if (d >= 0x1000 || p.stride() != p.quick_stride)
            return quick_read_t::left;
        const pmcg_t::quick_word_t q = p.quick[page][d >> 2];
        if (q.row == -1 || (q.world && p.irq.msi))
            return quick_read_t::left;  // world_hook keeps the MSI set-up's provenance
        const pv::TransactionAttributes* at = tx.getAttributes();
        const bool ns = !secure_state_ || (at && at->isNonSecure());
        if (ns && (secure_only(q.row) || (p.secure_impl() && !((p.scr.get() >> 1) & 1))))
            return quick_read_t::left;
        if (read_lines_heard())
            return quick_read_t::left;
        selection_t s;
        s.row = q.row;
        s.n = q.n;
        s.id_word = q.n;
        const uint64_t v = read_value(p, s);
        value = uint32_t(q.wide ? v >> ((offset & 4) * 8) : v);
        reserved_taken_ = false;
        return quick_read_t::served;
    }
    all_passed_ = true;
    quick_miss_ = offset + 1;  // the whole way that follows need not search again
    reserved_taken_ = false;
    return next_ ? quick_read_t::left : quick_read_t::passed;
}

bool pmu_t::ras_window_access(uint32_t key, v3_register_access_t& a) {
    if (reserved_taken_) return false;
    return next_ && next_->ras_window_access(key, a);
}

bool pmu_t::product_access(const char* hook, uint32_t key, v3_register_access_t& a) {
    if (reserved_taken_) {
        reserved_taken_ = false;
        return false;
    }
    return next_ && next_->product_access(hook, key, a);
}

bool pmu_t::pmcg_read_register(pmcg_t& p, unsigned page, v3_register_access_t& a) {
    const int64_t code =
        p.pmcg_decode_register_offset(page, (a.transaction->getAddress() & window_mask_) & ~uint64_t(3));
    if (code == -1) {
        a.results |= 0x40000001u;  // relocated to page 1
        trace_access(p, a, -1, -1, 0, "RELOCATED_REGISTER");
        return true;
    }
    if (code < int64_t(kPmcgCodeBase))
        return false;
    // The decoded offset goes on: a second decode cost the read a tenth of its time.
    read_decoded(p, uint32_t(code - int64_t(kPmcgCodeBase)), a);
    return !(a.results & results::reserved);
}

bool pmu_t::read_decoded(pmcg_t& p, uint32_t d, v3_register_access_t& a) {
    const selection_t s = select(p, d);
    const bool mpam = p.has_gmpam();
    if (s.row == -1 || (mpam_only(s.row) && !mpam)) {
        a.results |= results::kReservedRead;
        return false;
    }
    const bool ns = non_secure_access(a, secure_state_);
    const bool guard = p.secure_impl() && !((p.scr.get() >> 1) & 1);
    if (ns && (secure_only(s.row) || guard))
        a.results |= results::kNonSecure;
    if (s.row == kSMMU_PMCG_CAPR)
        a.results |= 0x48000001u;
    uint64_t v = read_value(p, s);
    if (s.bits == 32) v &= 0xFFFFFFFFu;
    if (results::refused(a.results)) {
        // The line shows the register as it stands; the access reads zeros.
        trace_access(p, a, s.row == -2 ? -1 : s.row, s.row >= 0 && s.row <= kSMMU_PMCG_SMR ? int(s.n) : -1, v);
        return false;
    }
    const unsigned shift = unsigned(a.transaction->getAddress() & (s.bits / 8 - 1)) * 8;
    const uint64_t out = (v >> shift) & covered(a);
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(out >> (8 * i));
    if (a.transaction->data())
        std::memcpy(a.transaction->data(), bytes, std::min<std::size_t>(8, buffer_bytes(a)));
    trace_access(p, a, s.row == -2 ? -1 : s.row, s.row >= 0 && s.row <= kSMMU_PMCG_SMR ? int(s.n) : -1, v);
    call_completion(a, v);
    if (s.row == kSMMU_PMCG_GMPAM)
        p.irq.gmpam_read();
    world_hook(p, s.row, {ns, false, unsigned(covered(a) == ~uint64_t(0) ? 8 : 4), d});
    return true;
}

bool pmu_t::pmcg_write_register(pmcg_t& p, unsigned page, v3_register_access_t& a) {
    const int64_t code =
        p.pmcg_decode_register_offset(page, (a.transaction->getAddress() & window_mask_) & ~uint64_t(3));
    if (code == -1) {
        a.results |= 0x40000002u;  // relocated to page 1
        trace_access(p, a, -1, -1, 0, "RELOCATED_REGISTER");
        return true;
    }
    if (code < int64_t(kPmcgCodeBase))
        return false;
    write_decoded(p, uint32_t(code - int64_t(kPmcgCodeBase)), a);
    return !(a.results & results::reserved);
}

bool pmu_t::write_decoded(pmcg_t& p, uint32_t d, v3_register_access_t& a) {
    const selection_t s = select(p, d);
    const bool mpam = p.has_gmpam();
    if (s.row == -1 || (mpam_only(s.row) && !mpam)) {
        a.results |= results::kReservedWrite;
        return false;
    }
    uint64_t data = 0;
    if (a.transaction->data()) {
        uint8_t bytes[8] = {};
        std::memcpy(bytes, a.transaction->data(), std::min<std::size_t>(8, buffer_bytes(a)));
        for (int i = 7; i >= 0; --i) data = (data << 8) | bytes[i];
    }
    const unsigned shift = unsigned(a.transaction->getAddress() & (s.bits / 8 - 1)) * 8;
    const uint64_t lanes = (covered(a) << shift) & (s.bits == 64 ? ~uint64_t(0) : 0xFFFFFFFFu);
    const uint64_t placed = (data << shift) & lanes;
    auto merged = [&](uint64_t old) { return (old & ~lanes) | placed; };

    const bool ns = non_secure_access(a, secure_state_);
    const bool guard = p.secure_impl() && !((p.scr.get() >> 1) & 1);
    if (ns && (secure_only(s.row) || guard))
        a.results |= results::kNonSecure;
    const bool read_only = s.row == -2 || table().rows[s.row].read_only;
    if (read_only)
        a.results |= results::kReadOnly;
    pmcg_irq_t& q = p.irq;
    const uint32_t cfgr = uint32_t(p.cfgr.get());
    switch (s.row) {
    case kSMMU_PMCG_CAPR:
        if (!((cfgr >> 22) & 1)) note(a, false, "PMCG does not support capturing values (SMMU_PMCG_CFGR.CAPTURE == 0).");
        break;
    case kSMMU_PMCG_IRQ_CTRL:
        if ((q.irq_ctrl.get() & 1) != (q.irq_ctrlack.get() & 1)) note(a, true, "Guarded by SMMU_PMCG_IRQ_CTRLACK.IRQEN");
        break;
    case kSMMU_PMCG_IRQ_CFG0:
    case kSMMU_PMCG_IRQ_CFG1:
    case kSMMU_PMCG_IRQ_CFG2:
        if (!((cfgr >> 21) & 1)) note(a, false, "RES0 if MSIs not supported");
        if ((q.irq_ctrl.get() | q.irq_ctrlack.get()) & 1) note(a, true, "Guarded by SMMU_PMCG_IRQ_CTRL.IRQEN");
        break;
    case kSMMU_PMCG_GMPAM:
        if ((q.gmpam.get() >> 31) & 1) note(a, true, "SMMU_PMCG_GMPAM.Update is 1 indicating an update in progress");
        if (!((data >> 31) & 1))
            note(a, true,
                 "The value to be written to SMMU_PMCG_GMPAM has the Update field as zero, but it must be written as "
                 "one.");
        break;
    default:
        break;
    }
    const int family_n = s.row >= 0 && s.row <= kSMMU_PMCG_SMR ? int(s.n) : -1;
    if (results::refused(a.results)) {
        // The line shows the register as it stands (the bitmaps their pair, CAPR its word 0).
        uint64_t current = read_value(p, s);
        if (s.bits == 32) current &= 0xFFFFFFFFu;
        trace_access(p, a, s.row == -2 ? -1 : s.row, family_n, current);
        return false;
    }

    // The write check: the ignored-bits report, the store (the registers' thunks run), the
    // prior-value report and the line; what the write sets off follows it.
    const uint64_t before = stored(p, s, 0);
    const uint32_t w = p.stride();
    const bool set = s.row == kSMMU_PMCG_CNTENSET0 || s.row == kSMMU_PMCG_INTENSET0 || s.row == kSMMU_PMCG_OVSSET0;
    const bool clr = s.row == kSMMU_PMCG_CNTENCLR0 || s.row == kSMMU_PMCG_INTENCLR0 || s.row == kSMMU_PMCG_OVSCLR0;
    const bool checked = sink_ && !a.skip_write_checks && s.row != kSMMU_PMCG_CAPR;
    // The bitmaps ignore bits of counters they do not have and write only the ones given.
    const uint64_t ignored = set || clr ? ~p.implemented_mask() : 0;
    uint64_t l = lanes, g = lanes & ~ignored, dd = placed;
    if (set || clr) {
        g &= placed;
        l &= placed;
    }
    if (clr) dd = 0;
    if (checked && (ignored & (before ^ dd) & l)) report_ignored_bits(*sink_, dd, g);
    uint64_t now = before;
    switch (s.row) {
    case kSMMU_PMCG_EVCNTR: p.evcntr[s.n].write(merged(before)); now = p.evcntr[s.n].get(); break;
    case kSMMU_PMCG_EVTYPER: p.evtyper[s.n].write(merged(before)); now = p.evtyper[s.n].get(); break;
    case kSMMU_PMCG_SMR: p.smr[s.n].write(merged(before)); now = p.smr[s.n].get(); break;
    case kSMMU_PMCG_CNTENSET0:
    case kSMMU_PMCG_CNTENCLR0:
    case kSMMU_PMCG_INTENSET0:
    case kSMMU_PMCG_INTENCLR0:
    case kSMMU_PMCG_OVSSET0:
    case kSMMU_PMCG_OVSCLR0: {
        // On a copy of the pair's bitmap, stored once the write's line is out.
        const uint64_t ones = merged(0) & p.implemented_mask();
        now = set ? before | ones : before & ~ones;
        break;
    }
    case kSMMU_PMCG_CAPR: now = placed; break;  // a word of its own, dropped after the write
    case kSMMU_PMCG_SCR: p.scr.write(merged(before)); now = p.scr.get(); break;
    case kSMMU_PMCG_CR: p.cr.write(merged(before)); now = p.cr.get(); break;
    case kSMMU_PMCG_IRQ_CTRL: q.irq_ctrl.write(merged(before)); now = q.irq_ctrl.get(); break;
    case kSMMU_PMCG_IRQ_CFG0: q.irq_cfg0.write(merged(before)); now = q.irq_cfg0.get(); break;
    case kSMMU_PMCG_IRQ_CFG1: q.irq_cfg1.write(merged(before)); now = q.irq_cfg1.get(); break;
    case kSMMU_PMCG_IRQ_CFG2: q.irq_cfg2.write(merged(before)); now = q.irq_cfg2.get(); break;
    case kSMMU_PMCG_GMPAM: q.gmpam.write(merged(before)); now = q.gmpam.get(); break;
    default: break;
    }
    if (checked && ((dd ^ now) & l))
        report_prior_value(*sink_, p, s, family_n, a.transaction->getAddress(), dd, l, before, now);
    trace_access(p, a, s.row, family_n, now);
    call_completion(a, now);

    // Of a bitmap's two views only the one written is told; the engine's own changes tell both.
    auto bitmap = [&](uint64_t& bits, uint32_t set_off, const char* set_name, uint32_t clr_off, const char* clr_name) {
        if (set)
            p.pmcg_notify_register_changed(set_off, before, now, set_name);
        else
            p.pmcg_notify_register_changed(clr_off, before, now, clr_name);
        bits = now;
    };
    switch (s.row) {
    case kSMMU_PMCG_EVCNTR:
        p.pmcg_notify_register_changed(s.n * w, before, now, "SMMU_PMCG_EVCNTR", int(s.n));
        update_active_counters(p.index);
        break;
    case kSMMU_PMCG_EVTYPER:
        p.pmcg_refresh_event_kind(s.n);
        p.pmcg_notify_register_changed(0x400 + s.n * 4, before, now, "SMMU_PMCG_EVTYPER", int(s.n));
        update_active_counters(p.index);
        break;
    case kSMMU_PMCG_SMR:
        p.pmcg_notify_register_changed(0xA00 + s.n * 4, before, now, "SMMU_PMCG_SMR", int(s.n));
        update_active_counters(p.index);
        break;
    case kSMMU_PMCG_CNTENSET0:
    case kSMMU_PMCG_CNTENCLR0:
        bitmap(p.cnten, 0xC00, "SMMU_PMCG_CNTENSET0", 0xC20, "SMMU_PMCG_CNTENCLR0");
        update_active_counters(p.index);
        break;
    case kSMMU_PMCG_INTENSET0:
    case kSMMU_PMCG_INTENCLR0:
        bitmap(q.inten, 0xC40, "SMMU_PMCG_INTENSET0", 0xC60, "SMMU_PMCG_INTENCLR0");
        update_active_counters(p.index);
        break;
    case kSMMU_PMCG_OVSSET0:
    case kSMMU_PMCG_OVSCLR0:
        bitmap(p.ovs, 0xCC0, "SMMU_PMCG_OVSSET0", 0xC80, "SMMU_PMCG_OVSCLR0");
        break;
    case kSMMU_PMCG_CAPR:
        if (template_SMMU_PMCG_CAPR_traits::Capture_traits::get(uint32_t(now))) p.capture(0);
        update_active_counters(p.index);
        break;
    case kSMMU_PMCG_SCR:
        world_hook(p, s.row, {ns, true, unsigned(covered(a) == ~uint64_t(0) ? 8 : 4), d});
        update_active_counters(p.index);
        break;
    case kSMMU_PMCG_CR:
        update_active_counters(p.index);
        break;
    default:
        world_hook(p, s.row, {ns, true, unsigned(covered(a) == ~uint64_t(0) ? 8 : 4), d});
        break;
    }
    return true;
}

} // namespace smmuv3
