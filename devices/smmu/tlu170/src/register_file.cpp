#include "tlu170/register_file.h"

#include <cstring>

#include "pv/transaction.h"

namespace TLU170 {

namespace results = smmuv3::results;

namespace {

constexpr uint32_t kNsUarch = 1u << 0, kNsRas = 1u << 1;
constexpr uint32_t kSecureOnly = 0;  // a permission no Non-secure access passes
constexpr const char* kSmmuenNote = "\nIgnored as: An SMMUEN is high\n";

// PIDR4..PIDR7, PIDR0..PIDR3, CIDR0..CIDR3 of a TBU from 0xFD0; the two revision words are
// filled in at the access.
constexpr uint32_t kTbuIdentification[12] = {0x06, 0, 0, 0, 0xA8, 0xC5, 0, 0, 0x0D, 0xF0, 0x05, 0xB1};

bool is_identification(uint32_t x) { return x >= 0xFD0 && x <= 0xFFC; }
bool is_errgen(uint32_t x) { return x == 0x8EC0 || x == 0x8EC4; }

} // namespace

unsigned register_file_t::ports() const {
    const unsigned n = owner_ ? owner_->port_count() : 1;
    return n > kMaxPorts ? kMaxPorts : n;
}

void register_file_t::reset(register_file_owner_if& owner, bool sec_override) {
    owner_ = &owner;
    tcu_ctrl_ = 0;
    tcu_qos_ = 0;
    tcu_cfg_ = kTcuCfg;
    for (unsigned n = 0; n < kMaxPorts; ++n) {
        node_ctrl_[n] = 0;
        node_status_[n] = n < ports() ? node_status(n) : 0;
    }
    tcu_errgen_ = 0;
    tcu_scr_ = sec_override ? 0xB : 0;
    for (unsigned n = 0; n < ports(); ++n) reset_tbu(n, sec_override);
}

void register_file_t::reset_tbu(unsigned n, bool sec_override) {
    if (n >= kMaxPorts) return;
    tbu_ctrl_[n] = 0;
    tbu_scr_[n] = (tbu_scr_[n] & ~3u) | (sec_override ? 3u : 0u);
    tbu_errgen_[n] = 0;
}

namespace {

struct debug_row_t {
    const char* name;  // "TBU" in a TBU register's name is followed by the TBU's number
    const char* text;
    uint32_t offset;
    uint32_t bytes;
    uint32_t access;  // 1 read-write, 0 read-only
};
const debug_row_t kTcuRows[] = {
    {"TCU_CTRL", "template_TCU_CTRL", 0x8E00, 4, 1},   {"TCU_QOS", "template_TCU_QOS", 0x8E04, 4, 1},
    {"TCU_CFG", "template_TCU_CFG", 0x8E08, 4, 0},     {"TCU_STATUS", "template_TCU_STATUS", 0x8E10, 4, 0},
    {"TCU_SCR", "template_TCU_SCR", 0x8E18, 4, 1},
};
const debug_row_t kTcuRecords[] = {
    {"TCU_ERRFR", "template_TCU_ERRFR", 0x8E80, 8, 0},
    {"TCU_ERRCTLR", "template_TCU_ERRCTLR", 0x8E88, 8, 1},
    {"TCU_ERRSTATUS", "template_TCU_ERRSTATUS", 0x8E90, 8, 1},
    {"TCU_ERRGEN", "template_TLU170_TCU_ERRGEN", 0x8EC0, 8, 1},
};
const debug_row_t kTbuRows[] = {
    {"TBU_CTRL", "template_TBU_CTRL", 0x8E00, 4, 1},
    {"TBU_SCR", "template_TBU_SCR", 0x8E18, 4, 1},
    {"TBU_ERRFR", "template_TBU_ERRFR", 0x8E80, 8, 0},
    {"TBU_ERRCTLR", "template_TBU_ERRCTLR", 0x8E88, 8, 1},
    {"TBU_ERRSTATUS", "template_TBU_ERRSTATUS", 0x8E90, 8, 1},
    {"TBU_ERRGEN", "template_TLU170_TBU_ERRGEN", 0x8EC0, 8, 1},
};

void announce(SMMU::debug_register_visitor_if& v, const std::string& name, const char* text, uint32_t address,
              uint32_t bytes, uint32_t access) {
    v.begin_register(name, ::TraceEnumDescription(text), (bytes << 27) | address, access, bytes);
    v.end_register();
}

} // namespace

void register_file_t::describe_registers(SMMU::debug_register_visitor_if& v) const {
    v.begin_group("TCU Registers", "Translation Control Unit Registers");
    for (const debug_row_t& r : kTcuRows) announce(v, r.name, r.text, r.offset, r.bytes, r.access);
    for (unsigned n = 0; n < ports(); ++n) {
        announce(v, "TCU_NODE_CTRL" + std::to_string(n), "template_TCU_NODE_CTRLn", 0x9000 + 4 * n, 4, 1);
        announce(v, "TCU_NODE_STATUS" + std::to_string(n), "template_TCU_NODE_STATUSn", 0x9400 + 4 * n, 4, 0);
    }
    for (const debug_row_t& r : kTcuRecords) announce(v, r.name, r.text, r.offset, r.bytes, r.access);
    v.end_group();
    for (unsigned n = 0; n < ports(); ++n) {
        v.begin_group("TBU" + std::to_string(n) + " Registers", "Translation Bus Unit Registers");
        for (const debug_row_t& r : kTbuRows) {
            std::string name = r.name;
            name.insert(3, std::to_string(n));
            announce(v, name, r.text, kTbuFrames + n * kTbuFrameSize + r.offset, r.bytes, r.access);
        }
        v.end_group();
    }
}

bool register_file_t::non_secure_ras_permitted(unsigned node) const {
    if (node == 0) return (tcu_scr_ & kNsRas) != 0;
    return node - 1 < kMaxPorts && (tbu_scr_[node - 1] & kNsRas) != 0;
}

uint32_t register_file_t::node_status(unsigned n) {
    // Bit 1: the node is a root complex's ATS connection; bit 0: it is connected (out of reset).
    const bool in_reset = owner_ && owner_->is_tbu_in_reset(n);
    const bool rc = owner_ && owner_->is_pcie_rc_port(n);
    return (rc ? 2u : 0u) | (in_reset ? 0u : 1u);
}

void register_file_t::word(product_access_t& a, uint32_t& storage, uint32_t mask, uint32_t permission, bool size_check,
                           bool smmuen_guard) {
    if (size_check && (a.beat_bytes != 4 || a.beats != 1)) a.results |= results::kBadSize;
    if (!permission && a.non_secure) a.results |= results::kNonSecure;
    if (a.is_read) {
        a.data = results::refused(a.results) ? 0 : storage;
        return;
    }
    if (mask == 0) {
        a.results |= results::kReadOnly;
    } else if (smmuen_guard && !results::refused(a.results) && owner_ && owner_->is_any_smmuen_high()) {
        a.results |= results::kReadOnly;
        a.note = kSmmuenNote;
    }
    if (!results::refused(a.results)) storage = (storage & ~mask) | (uint32_t(a.data) & mask);
}

void register_file_t::wide(product_access_t& a, uint64_t& storage, uint64_t mask, uint32_t permission) {
    if (!permission && a.non_secure) a.results |= results::kNonSecure;
    const unsigned shift = 8 * (a.offset & 7);
    const bool whole = a.beat_bytes == 8 || a.beats == 2;
    if (a.is_read) {
        const uint64_t v = storage >> shift;
        a.data = results::refused(a.results) ? 0 : whole ? v : uint32_t(v);
        return;
    }
    if (results::refused(a.results)) return;
    const uint64_t written = whole ? a.data : (a.data & 0xFFFFFFFFu) << shift;
    const uint64_t m = whole ? mask : mask & (uint64_t(0xFFFFFFFFu) << shift);
    storage = (storage & ~m) | (written & m);
}

bool register_file_t::tcu_access(product_access_t& a) {
    const uint32_t o = a.offset & ~3u;
    const uint32_t uarch = tcu_scr_ & kNsUarch;
    switch (o) {
    case 0x8E00: word(a, tcu_ctrl_, 0xFFFFFFFFu, uarch, true, true); return true;
    case 0x8E04: word(a, tcu_qos_, 0x0FFFFFFFu, uarch, true, true); return true;
    case 0x8E08: word(a, tcu_cfg_, 0, uarch, true, false); return true;
    case 0x8E10: word(a, tcu_status_, 0, uarch, true, false); return true;
    case 0x8E18: word(a, tcu_scr_, 0xB, kSecureOnly, true, false); return true;
    case 0x8EC0:
    case 0x8EC4: wide(a, tcu_errgen_, 0xF, tcu_scr_ & kNsRas); return true;
    default: break;
    }
    if (o >= 0x9000 && o < 0x9000 + 4 * ports()) {
        word(a, node_ctrl_[(o - 0x9000) / 4], 0x13, uarch, true, true);
        return true;
    }
    if (o >= 0x9400 && o < 0x9400 + 4 * ports()) {
        const unsigned n = (o - 0x9400) / 4;
        node_status_[n] = node_status(n);
        word(a, node_status_[n], 0, uarch, true, false);
        return true;
    }
    return false;
}

bool register_file_t::is_tbu_register(uint32_t offset) const {
    if (offset < kTbuFrames) return false;
    const uint32_t n = (offset - kTbuFrames) / kTbuFrameSize, x = offset & (kTbuFrameSize - 1) & ~3u;
    return n < ports() && (is_identification(x) || x == 0x8E00 || x == 0x8E18 || is_errgen(x));
}

bool register_file_t::tbu_access(unsigned n, uint32_t x, product_access_t& a) {
    if (is_identification(x)) {
        if (!a.is_read) {
            a.results |= results::kReadOnly;
            return true;
        }
        uint32_t v = kTbuIdentification[(x - 0xFD0) / 4];
        if (x == 0xFE8) v = (revision_ << 4) | 0xA;
        if (x == 0xFEC) v = patch_ << 4;
        a.data = v;
        return true;
    }
    switch (x) {
    case 0x8E00: word(a, tbu_ctrl_[n], 0x1D, tbu_scr_[n] & kNsUarch, false, false); return true;
    case 0x8E18: word(a, tbu_scr_[n], 0x3, kSecureOnly, false, false); return true;
    case 0x8EC0:
    case 0x8EC4: wide(a, tbu_errgen_[n], 0x3, tbu_scr_[n] & kNsRas); return true;
    default: return false;
    }
}

bool register_file_t::access(product_access_t& a) {
    const uint32_t o = a.offset;
    if (o < 0x20000) return tcu_access(a);
    if (!is_tbu_register(o)) return false;
    return tbu_access((o - kTbuFrames) / kTbuFrameSize, o & (kTbuFrameSize - 1) & ~3u, a);
}

bool register_file_t::product_access(const char* hook, uint32_t key, smmuv3::v3_register_access_t& a) {
    (void)hook;
    if (!a.transaction) return false;
    pv::TransactionBase& tx = *a.transaction;
    product_access_t p;
    p.offset = key & ~smmuv3::kRawOffsetTag;
    p.is_read = a.is_read;
    const pv::TransactionAttributes* at = tx.getAttributes();
    p.non_secure = at && at->isNonSecure();
    p.beat_bytes = tx.getBeatBytes();
    p.beats = tx.getBeatCount();
    if (!p.is_read) {
        const std::size_t n = std::size_t(p.beat_bytes) * p.beats;
        uint8_t bytes[8] = {};
        std::memcpy(bytes, tx.data(), n < 8 ? n : 8);
        for (unsigned i = 0; i < 8; ++i) p.data |= uint64_t(bytes[i]) << (8 * i);
    }
    if (!access(p)) return false;
    a.results |= p.results;
    if (p.note) a.notes += p.note;
    if (p.is_read) {
        auto& rt = static_cast<pv::ReadTransaction&>(tx);
        std::memset(tx.data(), 0, std::size_t(p.beat_bytes) * p.beats);
        if (p.beat_bytes == 8 || p.beats == 2)
            std::memcpy(tx.data(), &p.data, 8);
        else
            rt.setData32(uint32_t(p.data));
    }
    return true;
}

bool register_file_t::ras_window_access(uint32_t key, smmuv3::v3_register_access_t& a) {
    if (!ras_ || !a.transaction) return false;
    const uint32_t offset = key & ~smmuv3::kRawOffsetTag;
    const uint32_t group = ras_->find_module_by_address(offset);
    if (group == ras::RAS_set_of_modules_t::kNoModule) return false;
    pv::TransactionBase& tx = *a.transaction;
    const std::size_t bytes = std::size_t(tx.getBeatBytes()) * tx.getBeatCount();
    const pv::TransactionAttributes* at = tx.getAttributes();
    if (at && at->isNonSecure() && !non_secure_ras_permitted(group)) {
        a.results |= results::kNonSecure;
        if (a.is_read) std::memset(tx.data(), 0, bytes);
        return true;
    }
    ras::RAS_module_if& m = ras_->module(group);
    const uint64_t at_offset = offset - ras_->base(group);
    if (a.is_read)
        m.read_registers(at_offset, tx.data(), bytes);
    else
        m.write_registers(at_offset, tx.data(), bytes);
    return true;
}

} // namespace TLU170
