// Register accesses through the bank's port entries with real pv transactions and a recording
// trace subscriber: shapes, conditions, held bits, reports, thunks, decoder keys, the
// unclaimed chain and the field printer's policies.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <memory>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "smmu_registers.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/drand48.h"
#include "pv/transaction_generator.h"
#include "smmu/conditions.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/register_access.h"

using namespace smmuv3;

namespace {

// Collects what the bank traces so that tests can compare it as text. Being registered as the
// bank's sink also decides the route an access takes: with a listener the bank runs its
// interpreted path, and tests that want the quick path replace this sink with a null pointer.
struct Sink : register_trace_sink_if {
    // Texts are kept per trace source in the order they arrive. The map holds an entry for a
    // source once it has fired or once it has been asked for through Rig::last, so its size counts
    // fired sources only in tests that do not call last.
    std::map<register_trace_t, std::vector<std::string>> lines;
    // Every source answers active, so a text is produced for each event a test might look at,
    // whichever source it belongs to.
    bool active(register_trace_t) const override { return true; }
    void fire(register_trace_t t, const std::string& s) override { lines[t].push_back(s); }
    // Joins the warnings without a separator, so a test that expects exactly one report can
    // compare the whole result with ==. The lookup uses find because the method is const, and so
    // asking for warnings leaves no empty entry in the map.
    std::string warnings() const {
        std::string all;
        auto it = lines.find(register_trace_t::warning);
        if (it != lines.end())
            for (const auto& s : it->second)
                all += s;
        return all;
    }
};

// One bank on the v3 register table together with its listener and the outcome of its latest
// access. The tests build a fresh Rig for nearly every table row, so register state, warnings and
// traces of one row cannot influence the next; where a Rig is shared, the steps depend on their
// order.
struct Rig {
    v3_register_bank_t bank{v3::table()};
    Sink sink;
    // Sixteen bytes hold the largest shape sent through read and write here, three beats of four
    // bytes. A test that asks for more than 16 bytes in one access needs a larger buffer.
    uint8_t buf[16];
    // The bank fills this and status on each access made through read or write, so both describe
    // the latest access only and must be checked before the next one.
    uint32_t results = 0;
    access_status_t status{};
    Rig() { bank.set_trace_sink(&sink); }
    // Puts a value straight into a register's cell, past the port, its guards and the change
    // thunks. That is how tests give read-only identification registers a value and set up enables
    // without a monitor hearing it. The name must be one the table knows.
    void set(const char* name, uint64_t v) { bank.storage(bank.find(name)).set_silently(v); }
    uint64_t get(const char* name) { return bank.storage(bank.find(name)).get(); }
    // Sends one read through the port entry and returns up to eight bytes of its data,
    // zero-extended. The default leaves the NON_SECURE attribute clear, which makes a Secure
    // access; pass ns as true for the other world.
    uint64_t read(uint64_t addr, uint32_t bytes = 4, uint32_t beats = 1, bool ns = false) {
        // The fill is non-zero on purpose: a refused read is expected to return 0, and a bank that
        // left the bytes untouched would show 0xA5A5A5A5 instead.
        std::memset(buf, 0xA5, sizeof buf);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, bytes);
        rec.beatCount = beats;
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, ns);
        pv::ReadTransaction tx(addr, &rec, &at);
        // The bus response is OK for refused and unclaimed reads as well. The verdict on an access
        // is found in status and results, so those are what the tests compare.
        EXPECT_EQ(bank.read(0, tx, &status, &results), pv::Tx_Result::OK);
        uint64_t v = 0;
        // The copy is capped at the eight bytes v can hold: 4x3 beats are 12 bytes and copy 8, a
        // 2-byte read copies 2, and a piece with no beats copies nothing and leaves v at 0.
        std::memcpy(&v, buf, bytes * beats >= 8 ? 8 : bytes * beats);
        return v;
    }
    // Sends one write through the port entry. All eight bytes of value go into the buffer whatever
    // the size, so a 4-byte write takes the low word, two 4-byte beats take low word then high
    // word, and bytes past the eighth are zero.
    void write(uint64_t addr, uint64_t value, uint32_t bytes = 4, uint32_t beats = 1, bool ns = false) {
        std::memset(buf, 0, sizeof buf);
        std::memcpy(buf, &value, 8);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, bytes);
        rec.beatCount = beats;
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, ns);
        pv::WriteTransaction tx(addr, &rec, &at);
        EXPECT_EQ(bank.write(0, tx, &status, &results), pv::Tx_Result::OK);
    }
    // Gives the newest text of one source, or an empty string if it has not fired, which lets a
    // test prove that no line was written. The subscript adds an empty entry for a source that was
    // not in the map.
    std::string last(register_trace_t t) {
        auto& v = sink.lines[t];
        return v.empty() ? std::string() : v.back();
    }
};

// Prints a results word on a stream of its own. With words set the stream is in boolalpha mode
// before the printer runs, which is what separates the flags printed as a bool from the two with
// fixed hexadecimal text.
std::string results_text(uint32_t w, bool words = false) {
    std::ostringstream os;
    if (words)
        os << std::boolalpha;
    print_access_results(os, w);
    return os.str();
}

} // namespace

// is_faulting and is_non_updating show "0x1"; every other set flag shows true as the stream shows
// a bool: 1 by default, the word with boolalpha.
TEST(SmmuRegisterAccess, ResultsWordPrintsTheLeadingFlagsInHex) {
    EXPECT_EQ(results_text(0), "results:[ ]");
    // 0x80000001 has bits 31 and 0 set. The flags come out from the top of the word first, and
    // only the leading one takes the hexadecimal form.
    EXPECT_EQ(results_text(0x80000001u), "results:[ is_faulting:0x1 read_as_zero:1 ]");
    EXPECT_EQ(results_text(0x44000022u),
              "results:[ is_non_updating:0x1 access_size_violation:1 write_ignored:1 read_as_one:1 ]");
    // 0xD0000000 is bits 31, 30 and 28, so both hexadecimal flags appear together, followed by an
    // ordinary one.
    EXPECT_EQ(results_text(0xD0000000u), "results:[ is_faulting:0x1 is_non_updating:0x1 alignment_violation:1 ]");
    EXPECT_EQ(results_text(0x00FFFFC0u), "results:[ ]");  // bits 6 to 23 are never printed
    EXPECT_EQ(results_text(0x80000001u, true), "results:[ is_faulting:0x1 read_as_zero:true ]");
    EXPECT_EQ(results_text(0, true), "results:[ ]");
}

// Runs each access size and beat count against a 64-bit register at 0x80 and a 32-bit one at 0x20.
// Two 4-byte beats count as one 64-bit access: at 0x80 they return the whole value, at 0x20 they
// are refused just like an 8-byte read. Address 0x84 selects the upper half, 0x11223344 of
// 0x1122334455667788.
TEST(SmmuRegisterAccess, AccessShapes) {
    struct Case {
        uint64_t addr;
        uint32_t bytes, beats;
        uint32_t results;
        access_status_t status;
        uint64_t data;
    } cases[] = {
        {0x80, 8, 1, 0, access_status_t::accepted, 0x1122334455667788ull},
        {0x84, 4, 1, 0, access_status_t::accepted, 0x11223344ull},
        {0x80, 4, 2, 0, access_status_t::accepted, 0x1122334455667788ull},  // two beats as 64 bits
        {0x20, 8, 1, 0x44000022, access_status_t::refused, 0},
        {0x20, 4, 2, 0x44000022, access_status_t::refused, 0},
        {0x20, 2, 1, 0x44000022, access_status_t::refused, 0},
        {0x22, 4, 1, 0x44000022, access_status_t::refused, 0},
        {0x20, 4, 3, 0, access_status_t::accepted, 0x5},  // a burst: beat by beat
        {0x20, 4, 1, 0, access_status_t::accepted, 0x5},
    };
    for (const Case& c : cases) {
        Rig r;
        r.set("SMMU_STRTAB_BASE", 0x1122334455667788ull);
        // SMMU_CR0 holds 0x5 and its neighbour at 0x24 stays 0. The three-beat case at 0x20
        // therefore expects 0x5 in its first eight bytes: the first beat gives the value and the
        // second gives zeros.
        r.set("SMMU_CR0", 0x5);
        const uint64_t v = r.read(c.addr, c.bytes, c.beats);
        EXPECT_EQ(r.results, c.results) << std::hex << c.addr << " " << c.bytes << "x" << c.beats;
        EXPECT_EQ(r.status, c.status) << std::hex << c.addr;
        const uint32_t n = c.bytes * c.beats;
        // Compares only the bytes the access covers. Eight bytes or more take the value whole,
        // because a shift by 64 is undefined in C++; for n = 4 the mask is 0xFFFFFFFF.
        EXPECT_EQ(n >= 8 ? v : v & ((uint64_t(1) << (8 * n)) - 1), c.data) << std::hex << c.addr;
    }
}

// Each row sets up registers, writes 1 to one address and expects a results word and the end of
// the trace line. Rows where two independent conditions hold expect both marks together:
// 0x48000002 for ignored and 0x4000000A for unpredictable combine to 0x4800000A, with both notes
// in the line.
TEST(SmmuRegisterAccess, OneRowPerCondition) {
    struct Case {
        const char* name;
        // The registers to prepare, put in their cells directly, so that preparing a guard does
        // not itself run into one. Registers left out keep the value of a new bank.
        std::vector<std::pair<const char*, uint64_t>> state;
        uint64_t addr;
        bool ns;
        uint32_t results;
        // The expected end of the disallowed-write line. An empty text matches any line, so rows
        // with "" check the results word and the stored value but say nothing about notes.
        const char* notes;
    } cases[] = {
        {"CR2 while enabled", {{"SMMU_CR0", 1}, {"SMMU_CR0ACK", 1}}, 0x2C, false, 0x4000000A,
         "\nUnpredictable as: Guarded by SMMU_CR0.SMMUEN\n"},
        {"CR2 while unacked", {{"SMMU_CR0ACK", 1}}, 0x2C, false, 0x4000000A,
         "\nUnpredictable as: Guarded by SMMU_CR0.SMMUEN\n"},
        {"STRTAB_BASE preset", {{"SMMU_IDR1", 1u << 30}, {"SMMU_CR0", 1}}, 0x80, false, 0x48000002,
         "\nIgnored as: SMMU_IDR1.TABLES_PRESET == 1\n"},
        {"PRIQ_BASE without PRI, unacked", {{"SMMU_CR0", 1}}, 0xC0, false, 0x4800000A,
         "\nIgnored as: RES0 if PRIQ not supported\n\nUnpredictable as: SMMUEN is unacked so effective PRIQEN is "
         "unknown.\n"},
        {"PRIQ_IRQ_CFG1 without PRI or MSI", {}, 0xD8, false, 0x48000002,
         "\nIgnored as: RES0 if PRIQ not supported\n\nIgnored as: RES0 if MSIs not supported\n"},
        {"GATOS_CTRL with SMMUEN 0", {{"SMMU_IDR0", 1u << 15}}, 0x100, false, 0x4000000A,
         "\nUnpredictable as: Guarded by SMMUEN == 1 and RUN == 0\n"},
        {"GATOS_CTRL enabled and acked", {{"SMMU_IDR0", 1u << 15}, {"SMMU_CR0", 1}, {"SMMU_CR0ACK", 1}}, 0x100, false,
         0, ""},
        {"S_INIT from Non-secure", {{"SMMU_S_IDR1", 1u << 31}}, 0x803C, true, 0x48000002,
         "\nIgnored as: Non-secure access denied by parameter allow_non_secure_access_to_SMMU_S_INIT\n"},
        {"S_INIT without a Secure side", {}, 0x803C, false, 0x48000002,
         "\nIgnored as: SMMU_S_INIT doesn't exist as there is no secure side.\n"},
        {"S_CR0 from Non-secure", {{"SMMU_S_IDR1", 1u << 31}}, 0x8020, true, 0x60000000, ""},
        {"S_CR0 without a Secure side", {}, 0x8020, false, 0x40000012, ""},
        {"IDR0 is read-only", {}, 0x0, false, 0x48000002, ""},
        {"GBPA during Update", {{"SMMU_GBPA", 1u << 31}}, 0x44, false, 0x4000000A,
         "\nUnpredictable as: SMMU_GBPA.Update == 1\n"},
        // Independent tests of one register: both lines, the ignore first.
        {"GATOS_CTRL without ATOS, SMMUEN 0", {}, 0x100, false, 0x4800000A,
         "\nIgnored as: ATOS not supported\n\nUnpredictable as: Guarded by SMMUEN == 1 and RUN == 0\n"},
        {"STRTAB_BASE with SMMUEN cleared, not yet acknowledged", {{"SMMU_CR0ACK", 1}}, 0x84, false, 0x4000000A,
         "\nUnpredictable as: Guarded by SMMU_CR0.SMMUEN\n"},
        {"S_GBPA from Non-secure", {{"SMMU_S_IDR1", 1u << 31}}, 0x8044, true, 0x60000000, ""},
        {"S_GBPA without a Secure side", {}, 0x8044, true, 0x40000012, ""},
        {"S_VATOS_SEL without Secure VATOS", {{"SMMU_AIDR", 2}, {"SMMU_IDR0", 1u << 20}, {"SMMU_S_IDR1", 1u << 31}},
         0x8180, false, 0x48000002, "\nIgnored as: Secure VATOS not supported\n"},
        {"VATOS_SEL without VATOS", {}, 0x180, false, 0x48000002, "\nIgnored as: VATOS not supported\n"},
        {"VATOS_SEL while VATOS runs", {{"SMMU_IDR0", 1u << 20}, {"SMMU_VATOS_CTRL", 1}}, 0x180, false, 0x4000000A,
         "\nUnpredictable as: Guarded by RUN == 0\n"},
        {"PRIQ_PROD while PRIQEN is unacknowledged", {{"SMMU_IDR0", 1u << 16}, {"SMMU_CR0ACK", 2}}, 0x100C8, false,
         0x4000000A, "\nUnpredictable as: Guarded by SMMU_CR0.PRIQEN\n"},
    };
    for (const Case& c : cases) {
        Rig r;
        for (const auto& s : c.state)
            r.set(s.first, s.second);
        // The row is found from the address through the same key the decoder uses, so 0x84 leads
        // to the row of the 64-bit register at 0x80. A negative row means the address belongs to
        // no register, and the assertion stops before it is used as an index.
        const int row = r.bank.row_of_key(r.bank.key_of(c.addr));
        ASSERT_GE(row, 0) << c.name;
        const uint64_t before = r.bank.storage(row).get();
        r.write(c.addr, 0x1, 4, 1, c.ns);
        EXPECT_EQ(r.results, c.results) << c.name;
        // A non-zero results word and a refused status go together in this table. The single row
        // with results 0 is the GATOS_CTRL write with SMMUEN set and acknowledged, which must be
        // accepted.
        EXPECT_EQ(r.status, c.results ? access_status_t::refused : access_status_t::accepted) << c.name;
        if (c.results) {
            // Refusal has to leave the cell as it was. The value is compared with the one read
            // before the write, because some rows start with a non-zero register, such as
            // SMMU_GBPA with bit 31 set.
            EXPECT_EQ(r.bank.storage(row).get(), before) << c.name;
            const std::string line = r.last(register_trace_t::disallowed_write_string);
            // The assertion on the length comes first because the next statement subtracts the
            // note's length from the line's; on unsigned sizes a short line would wrap round. Only
            // the tail is compared, since the register's text stands before it.
            ASSERT_GE(line.size(), std::strlen(c.notes)) << c.name;
            EXPECT_EQ(line.substr(line.size() - std::strlen(c.notes)), c.notes) << c.name << "\n" << line;
        }
    }
    Rig r;
    // An 8-byte write to the read-only 32-bit register at 0 breaks two rules at once: 0x44000022
    // for the size joined with 0x48000002 for the read-only register gives 0x4C000022.
    r.write(0x0, 1, 8);
    EXPECT_EQ(r.results, 0x4C000022u);
    // An 8-byte write to a 32-bit register (aligned, so the port passes it) is refused for its
    // size; its guard still adds its line.
    r.set("SMMU_CR0", 1);
    r.write(0x88, 1, 8);
    // 0x44000022 for the size and 0x4000000A for the guard join to 0x4400002A. A size refusal that
    // returned early would lose the 0x8 bit and the guard's line.
    EXPECT_EQ(r.results, 0x4400002Au);
    const std::string line = r.last(register_trace_t::disallowed_write_string);
    const std::string guard = "\nUnpredictable as: Guarded by SMMU_CR0.SMMUEN\n";
    ASSERT_GE(line.size(), guard.size());
    EXPECT_EQ(line.substr(line.size() - guard.size()), guard) << line;
}

// The empty piece of a burst is the one refused shape the port hands on: the register's size
// check refuses it and its guards still add their bits and lines, as for an accepted shape. A
// 16-bit write never gets past the port.
TEST(SmmuRegisterAccess, ARefusedShapeStillMeetsTheRegistersGuards) {
    // The guard state and the shape vary together. A row with RUN at 1 adds 0x4000000A, one
    // without ATOS adds 0x48000002, and the empty piece brings 0x44000022, so the empty piece with
    // both conditions expects 0x4C00002A. The accepted shape in the same state expects 0x4800000A,
    // the same word without the size part.
    struct Case {
        const char* name;
        uint32_t idr0, run;  // SMMU_IDR0, SMMU_S_GATOS_CTRL
        uint32_t bytes, beats;
        uint32_t results;
        const char* notes;  // the end of the disallowed-write line; null: no line
    } cases[] = {
        {"empty piece, RUN 1", 1u << 15, 1, 4, 0, 0x4400002A, "\nUnpredictable as: Guarded by RUN == 0\n"},
        {"empty piece, no ATOS and RUN 1", 0, 1, 4, 0, 0x4C00002A,
         "\nIgnored as: ATOS not supported\n\nUnpredictable as: Guarded by RUN == 0\n"},
        {"empty 64-bit piece, idle", 1u << 15, 0, 8, 0, 0x44000022, "(access-size violation)"},
        {"accepted shape, no ATOS and RUN 1", 0, 1, 8, 1, 0x4800000A,
         "\nIgnored as: ATOS not supported\n\nUnpredictable as: Guarded by RUN == 0\n"},
        {"16-bit write, refused by the port", 1u << 15, 1, 2, 1, 0x44000022, nullptr},
    };
    for (const Case& c : cases) {
        Rig r;
        // Bit 31 gives the bank a Secure side. Without it the Secure registers tested above answer
        // 0x40000012 instead, and the guards under test here would not show.
        r.set("SMMU_S_IDR1", 1u << 31);
        r.set("SMMU_IDR0", c.idr0);
        r.set("SMMU_S_GATOS_CTRL", c.run);
        // A known non-zero value makes two checks possible: the cell must still hold it after the
        // write, and the trace line must print it, 0x1234 being the 4660 in its STREAMID field.
        r.set("SMMU_S_GATOS_SID", 0x1234);
        r.write(0x8108, 0x0010000300000007ull, c.bytes, c.beats);
        EXPECT_EQ(r.results, c.results) << c.name;
        EXPECT_EQ(r.status, access_status_t::refused) << c.name;
        EXPECT_EQ(r.get("SMMU_S_GATOS_SID"), 0x1234u) << c.name;
        const std::string line = r.last(register_trace_t::disallowed_write_string);
        if (!c.notes) {
            // A write the port refuses itself produces no disallowed-write line at all, so an
            // empty string is the whole expectation. The refusal is visible only in results and
            // status, which were checked before this point.
            EXPECT_EQ(line, "") << c.name;
            continue;
        }
        ASSERT_GE(line.size(), std::strlen(c.notes)) << c.name;
        EXPECT_EQ(line.substr(line.size() - std::strlen(c.notes)), c.notes) << c.name << "\n" << line;
        // The text between the two arrows shows the register still at its stored value, not at the
        // value offered: STREAMID is 4660 although the data had 7 there.
        EXPECT_NE(line.find("->SMMU_S_GATOS_SID:[ SSEC:0 SSID_VALID:0 SUBSTREAMID:0 STREAMID:sid:4660 ]->"),
                  std::string::npos)
            << c.name << "\n" << line;
    }
    // A read's empty piece is refused by the register's own check, with its trace line.
    Rig r;
    r.set("SMMU_S_IDR1", 1u << 31);
    // Four-byte beats with a count of 0. The refusal word is the same 0x44000022 as for a write,
    // and the line must name the register, which proves that the register was reached and not only
    // the port.
    r.read(0x8108, 4, 0);
    EXPECT_EQ(r.results, 0x44000022u);
    EXPECT_NE(r.last(register_trace_t::disallowed_read_string).find("->SMMU_S_GATOS_SID:[ "), std::string::npos);
}

// SMMU_IRQ_CTRL is 4 while its acknowledge register is 0, so bit 2 differs and is held. Writing 0
// therefore leaves 4. Holding a bit is no refusal: the status stays accepted and the only sign of
// it is the warning with its reason.
TEST(SmmuRegisterAccess, HeldBitsKeepTheirValueWithTheReason) {
    Rig r;
    r.set("SMMU_IRQ_CTRL", 4);
    r.write(0x50, 0);
    EXPECT_EQ(r.get("SMMU_IRQ_CTRL"), 4u);
    EXPECT_EQ(r.status, access_status_t::accepted);
    const std::string w = r.sink.warnings();
    EXPECT_NE(w.find("Some bits of the value written are ignored:-\n    write value : "), std::string::npos) << w;
    EXPECT_NE(w.find("because:-\n    Preserved due to un-ACKed changes\n"), std::string::npos) << w;
}

// A write nobody hears takes the quick path; its held bits must come out as the interpreted
// path's, which runs while a subscriber listens.
TEST(SmmuRegisterAccess, HeldBitsAreTheSameHeardOrUnheard) {
    // The held bits are those where the register and its acknowledge differ, and each new value is
    // the written one with the held bits taken from the old. For register 4, acknowledge 0 and
    // written 1 the held mask is 4, giving (1 without 4) plus 4 = 5. For CR0 0, acknowledge 1 and
    // written 5 bit 0 is held at 0, giving 4.
    struct Case {
        const char* name;
        const char* reg;
        const char* ack;
        uint64_t addr, value, ack_value, written, expect;
    } cases[] = {
        {"IRQ_CTRL: an un-ACKed bit kept", "SMMU_IRQ_CTRL", "SMMU_IRQ_CTRLACK", 0x50, 4, 0, 1, 5},
        {"IRQ_CTRL: acknowledged, all written", "SMMU_IRQ_CTRL", "SMMU_IRQ_CTRLACK", 0x50, 4, 4, 1, 1},
        {"CR0: SMMUEN kept until acknowledged", "SMMU_CR0", "SMMU_CR0ACK", 0x20, 1, 0, 0x4, 0x5},
        {"CR0: a set in the acknowledge alone kept clear", "SMMU_CR0", "SMMU_CR0ACK", 0x20, 0, 1, 0x5, 0x4},
        {"CR0: acknowledged, cleared", "SMMU_CR0", "SMMU_CR0ACK", 0x20, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // The two banks differ in nothing but the listener. Both get the same registers and the
        // same write, so any difference afterwards comes from the route the write took.
        Rig heard, unheard;
        unheard.bank.set_trace_sink(nullptr);
        for (Rig* r : {&heard, &unheard}) {
            r->set(c.reg, c.value);
            r->set(c.ack, c.ack_value);
            r->write(c.addr, c.written);
        }
        // Each bank is compared with the expected number and not just with the other one, so an
        // error common to both routes does not pass.
        EXPECT_EQ(heard.get(c.reg), c.expect) << c.name;
        EXPECT_EQ(unheard.get(c.reg), c.expect) << c.name;
        EXPECT_EQ(unheard.status, heard.status) << c.name;
        EXPECT_EQ(unheard.results, heard.results) << c.name;
        EXPECT_EQ(unheard.get(c.ack), c.ack_value) << c.name << ": the bank alone never acknowledges";
    }
}

// The prior and current values in the register's width; the written data and its lanes in 64 bits.
TEST(SmmuRegisterAccess, MismatchReportHasTheRegistersWidth) {
    // Nothing here refuses the write: SMMUEN is clear, so SMMU_CR2 is not guarded. The report
    // arises afterwards, when the stored value is compared with the written one.
    Rig r;
    r.bank.storage(r.bank.find("SMMU_CR2")).set_preserved(0x4);  // PTM does not stick
    r.write(0x2C, 0x4);
    // The whole warning text is compared, so this also proves that one write gives one report.
    // Written 4 against current 0 differs in bit 2 alone, hence PTM as the only entry of the list;
    // the mask 0xffffffff is the four byte lanes of a 32-bit write.
    EXPECT_EQ(r.sink.warnings(),
              "Prior value: 0x00000000:-\n    SMMU_CR2:[ PTM:0 RECINVSID:0 E2H:0 ]\n"
              "attempt to write 0x0000000000000004 with mask 0x00000000ffffffff\n"
              "and got 0x00000000 difference is (written value -> current value):-\n    PTM:[1 -> 0]\n"
              "current value:-\n    SMMU_CR2:[ PTM:0 RECINVSID:0 E2H:0 ]\n");
}

// Each register is frozen at 0, so every bit written as 1 differs, and the report lists the fields
// those bits belong to as written value, then current value. For 0x10210 that is bit 16 as the
// two-level format, 0x200 as SPLIT 8 and 0x10 as LOG2SIZE 16. Bits outside the listed fields leave
// the list shorter or empty.
TEST(SmmuRegisterAccess, ChangeListsNameFieldsInOrder) {
    struct Case {
        const char* reg;
        uint64_t addr, written;
        const char* list;
        uint32_t bytes;
    } cases[] = {
        {"SMMU_GBPA", 0x44, 0x80080000, "Update:[1 -> 0] [instcfg_data -> instcfg_use_trans]", 4},
        {"SMMU_GBPA", 0x44, 0x3000, "[v3shcfg_ish -> v3shcfg_nsh]", 4},
        {"SMMU_GBPA", 0x44, 0xF00, "ALLOCCFG:[15 -> 0]", 4},
        {"SMMU_GBPA", 0x44, 0x40000000, "", 4},  // only bits outside every field differ
        // Each bypass register lists its own fields: NSCFG leads the Secure one, the Non-secure
        // one has no NSCFG, so its bits 15:14 differ outside every field.
        {"SMMU_S_GBPA", 0x8044, 0x8000, "[nscfg_secure -> nscfg_use_trans]", 4},
        {"SMMU_S_GBPA", 0x8044, 0x8000C000, "[nscfg_non_secure -> nscfg_use_trans] Update:[1 -> 0]", 4},
        {"SMMU_GBPA", 0x44, 0x8000C000, "Update:[1 -> 0]", 4},
        {"SMMU_GBPA", 0x44, 0xC000, "", 4},
        // Without print flags both address forms show.
        {"SMMU_STRTAB_BASE", 0x80, 0x40,
         "ADDR_47_6<<6:[0x000000000040 -> 0x000000000000] ADDR_51_6<<6:[0x0000000000040 -> 0x0000000000000]", 8},
        {"SMMU_STRTAB_BASE_CFG", 0x88, 0x10210, "[strtabfmt_two_level -> strtabfmt_linear] SPLIT:[8 -> 0] LOG2SIZE:[16 -> 0]",
         4},
        {"SMMU_GERROR_IRQ_CFG0", 0x68, 0x4,
         "MSIAddress_47_2<<2:[0x000000000004 -> 0x000000000000] MSIAddress_51_2<<2:[0x0000000000004 -> 0x0000000000000]",
         8},
        {"SMMU_GERROR_IRQ_CFG0", 0x68, uint64_t(1) << 48, "MSIAddress_51_2<<2:[0x1000000000000 -> 0x0000000000000]", 8},
        {"SMMU_GERROR_IRQ_CFG0", 0x68, 0x3, "", 8},  // bits no address form shows
        {"SMMU_GATOS_SID", 0x108, (uint64_t(1) << 52) | 7, "SSID_VALID:[1 -> 0] STREAMID:[sid:7 -> sid:0]", 8},
        {"SMMU_GATOS_SID", 0x108, uint64_t(1) << 53, "", 8},  // the model's own bit is never listed
        {"SMMU_GATOS_ADDR", 0x110, (uint64_t(1) << 12) | (2u << 10) | (1u << 6),
         "ADDR_63_12:[0x0000000000001[000] -> 0x0000000000000[000]] TYPE:[atostype_ipa_pa -> atostype_reserved] "
         "HTTUI:[1 -> 0]",
         8},
        {"SMMU_VATOS_SEL", 0x180, 300 | (0x1234u << 16), "VMID:[300 -> 0]", 4},
    };
    for (const Case& c : cases) {
        Rig r;
        r.set("SMMU_S_IDR1", 1u << 31);                              // a Secure side
        r.set("SMMU_IDR0", (1u << 20) | (1u << 15) | (1u << 13));  // VATOS, ATOS, MSI: no write is refused
        // Marking all 64 bits as preserved holds the cell at its current value 0. This makes any
        // non-zero write come out different and so forces a report.
        r.bank.storage(r.bank.find(c.reg)).set_preserved(~uint64_t(0));
        r.write(c.addr, c.written, c.bytes);
        const std::string w = r.sink.warnings();
        // The list stands between this heading and the line for the current value. Both ends are
        // searched for, so the comparison sees an empty string when no field is listed, and the
        // surrounding report may mention the register without disturbing the test.
        const std::string head = "difference is (written value -> current value):-\n    ";
        const std::size_t at = w.find(head);
        ASSERT_NE(at, std::string::npos) << w;
        const std::size_t end = w.find("\ncurrent value:-", at);
        EXPECT_EQ(w.substr(at + head.size(), end - at - head.size()), c.list) << c.reg;
    }
    // Written Update alone, holding ABORT alone: Update comes first.
    Rig r;
    // Bit 20 is held at 1 and bit 31 is written as 1 and held at 0, so the two values differ in
    // both directions. The report must show Update falling and ABORT rising, in that order.
    r.set("SMMU_GBPA", 0x00100000);
    r.bank.storage(r.bank.find("SMMU_GBPA")).set_preserved(~uint64_t(0));
    r.write(0x44, 0x80000000);
    const std::string w = r.sink.warnings();
    EXPECT_NE(w.find("difference is (written value -> current value):-\n    Update:[1 -> 0] ABORT:[0 -> 1]\n"),
              std::string::npos)
        << w;
}

namespace {
// The context handed to the recording callback: where to log and under which name. Objects of this
// type must stay at their address for as long as a thunk points to them.
struct Walk {
    std::vector<std::string>* log;
    const char* name;
    // When set, the callback adds one more thunk to this cell on its first call. Left null, the
    // callback only logs.
    register_storage_t* storage = nullptr;
};
// The thunk callback shared by several tests. It turns its context back into a Walk and logs name,
// old value and new value in decimal, so the log shows who was called, in which order and with
// what.
void record(void* c, uint64_t o, uint64_t n) {
    auto* w = static_cast<Walk*>(c);
    std::ostringstream os;
    os << w->name << ":" << o << "->" << n;
    w->log->push_back(os.str());
    // Static because the cell keeps a pointer to it after this call has returned. There is a
    // single such object, so only one test may have a thunk on it at a time.
    static Walk late;
    if (w->storage) {  // adds a thunk during the walk: it waits for the next change
        late = Walk{w->log, "late"};
        // The new thunk matches any changed bit, so the walk that is running reaches it as well:
        // the first write of the walk test expects "late" last in its log.
        w->storage->add_thunk({~uint64_t(0), false, &late, record});
        // Cleared so that the addition happens once; otherwise each further call of this thunk
        // would add another copy.
        w->storage = nullptr;
    }
}
} // namespace

// Shows which thunks a write calls and in what order. A thunk is called when its mask meets the
// bits that changed, or when its always flag is set. Writing 0x101 over 1 changes 0x100 only, so
// "low" stays quiet while "high", "always" and "late" are heard.
TEST(SmmuRegisterAccess, ThunkWalkInOrderByMaskAndAlways) {
    std::vector<std::string> log;
    register_storage_t s(32);
    Walk low{&log, "low", &s}, high{&log, "high"}, always{&log, "always"};
    s.add_thunk({0x1, false, &low, record});
    s.add_thunk({0x100, false, &high, record});
    s.add_thunk({0, true, &always, record});
    s.write(1);
    // The thunk added by "low" meets the change and is visited in the same walk.
    EXPECT_EQ(log, (std::vector<std::string>{"low:0->1", "always:0->1", "late:0->1"}));
    log.clear();
    // Even the thunk marked always is silent here: in a cell that flag ignores which bits changed,
    // but some bit must have changed.
    s.write(1);  // no change, no thunk
    EXPECT_TRUE(log.empty());
    s.write(0x101);
    EXPECT_EQ(log, (std::vector<std::string>{"high:1->257", "always:1->257", "late:1->257"}));
    // Bit 8 is 1 at this moment and is preserved at that value, so the following write of 0 leaves
    // 0x100.
    s.set_preserved(0x100);
    log.clear();
    s.write(0);
    EXPECT_EQ(s.get(), 0x100u);
}

// The 32-bit walk on a list of its own: from the first thunk asked for, every one whose mask meets
// a bit that differs between the packed old (31:0) and new (63:32) values, or that always fires
// or hears every write, in list order; one added by a callee is visited too. It answers the
// list's length as the walk left it.
TEST(SmmuRegisterAccess, NotifyDataChangedThunksU32WalksTheListAsItGrows) {
    std::vector<std::string> log;
    std::vector<data_changed_thunk_t> list;
    // Context for a thunk that grows the list it is being called from. It needs the list itself
    // and the Walk that the added thunk will report to.
    struct adder_t {
        std::vector<data_changed_thunk_t>* list;
        Walk* late;
    };
    Walk low{&log, "low"}, high{&log, "high"}, always{&log, "always"}, every{&log, "every"}, late{&log, "late"};
    adder_t adder{&list, &late};
    list.push_back({0x1, false, &low, record});
    list.push_back({0x10000, false, &high, record});
    list.push_back({0, true, &always, record});
    // The push may move the vector's elements to new memory while the walk is inside this
    // callback. The walk therefore has to fetch its thunks by index and read the size again after
    // each call.
    list.push_back({0x2, false, &adder, [](void* c, uint64_t, uint64_t) {
                        auto* a = static_cast<adder_t*>(c);
                        a->list->push_back({0x2, false, a->late, record});
                    }});
    data_changed_thunk_t e{0, false, &every, record};
    // This flag makes the thunk hear a write that changed nothing. It is set by name after
    // construction, with both the mask and the always flag left empty, so that it alone explains
    // why the thunk is called.
    e.every_write = true;
    list.push_back(e);
    const struct {
        const char* what;
        uint32_t old_value, new_value;
        std::size_t first;
        std::vector<std::string> heard;
        std::size_t length;
    } cases[] = {
        {"bit 0", 0, 1, 0, {"low:0->1", "always:0->1", "every:0->1"}, 5},
        {"bit 1: the adder's, then the one it added", 1, 3, 0, {"always:1->3", "every:1->3", "late:1->3"}, 6},
        {"bit 16", 0, 0x10000, 0, {"high:0->65536", "always:0->65536", "every:0->65536"}, 6},
        {"nothing changed", 5, 5, 0, {"always:5->5", "every:5->5"}, 6},
        {"from the third thunk", 0, 1, 2, {"always:0->1", "every:0->1"}, 6},
    };
    // The rows share one list and must stay in this order. The second row makes the adder push its
    // thunk, so the length goes from 5 to 6 there and remains 6 for the rest, since no later row
    // changes bit 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        // The new value goes in the upper half: a change from 1 to 3 is packed as
        // 0x0000000300000001. With the halves swapped the same bits would differ, so only the
        // logged values would reveal it.
        const uint64_t packed = (uint64_t(c.new_value) << 32) | c.old_value;
        // The last argument is the index of the first thunk to consider. Starting at 2 skips "low"
        // even though bit 0 changed, and the answer is still the length of the whole list.
        EXPECT_EQ(notify_data_changed_thunks_u32(list, packed, c.first), c.length);
        EXPECT_EQ(log, c.heard);
    }
}

// Both invokers reach the callee on the target plus its adjustment: a 32-bit change packed (new in
// bits 63:32, old in 31:0), a 64-bit one as old and new; the cells call theirs with what changed.
TEST(SmmuRegisterAccess, InvokersUnpackTheChangeForTheAdjustedTarget) {
    std::vector<std::string> log;
    Walk pair[2] = {{&log, "first"}, {&log, "second"}};
    // The byte distance from the first Walk to the second. An invoker adds it to the target
    // pointer, so a call aimed at the first element must log as "second"; an adjustment that was
    // dropped would log "first".
    const std::ptrdiff_t next = reinterpret_cast<char*>(&pair[1]) - reinterpret_cast<char*>(&pair[0]);
    invoke_member_u32(&pair[0], record, 0, (uint64_t(7) << 32) | 5);
    // The upper half is 0xFFFFFFFF and the lower half 1, so the old value is 1 and the new one
    // 4294967295. The full upper half also shows that no sign extension happens during the
    // unpacking.
    invoke_member_u32(&pair[0], record, next, 0xFFFFFFFF00000001ull);
    invoke_member_u64(&pair[0], record, next, 0x123456789ull, 0xFEDCBA987ull);
    EXPECT_EQ(log, (std::vector<std::string>{"first:5->7", "second:1->4294967295", "second:4886718345->68414056839"}));
    const struct {
        uint8_t width;
        uint64_t value;
        const char* heard;
    } cases[] = {{32, 0xFFFFFFFFu, "second:0->4294967295"}, {64, 0x100000000ull, "second:0->4294967296"}};
    for (const auto& c : cases) {
        log.clear();
        // The second row needs the 64-bit cell: its value 0x100000000 has only bit 32 set and
        // would vanish in any step that passes 32 bits.
        register_storage_t s(c.width);
        data_changed_thunk_t t{~uint64_t(0), false, &pair[0], record};
        t.adjustment = next;
        s.add_thunk(t);
        s.write(c.value);
        EXPECT_EQ(log, (std::vector<std::string>{c.heard})) << int(c.width);
    }
}

// Cells without an always thunk: a change that meets one thunk alone calls it without the walk,
// and every other change walks. Both give the walk's calls in its order, also when the call
// adds or drops thunks.
TEST(SmmuRegisterAccess, ThunksCalledInWalkOrderWithoutAnAlwaysThunk) {
    // Every row starts with an empty cell at 0, installs its masks in order and performs its
    // writes, and the log must list the calls as an ordered walk would make them. For mask 0x4 and
    // writes 4, 6, 2, 0 the changed bits are 4, 2, 4, 2, so the thunk is heard on the first and
    // third write only.
    struct Case {
        const char* what;
        std::vector<uint64_t> masks;  // thunks "t0", "t1", ... in order
        // Indexes into the masks; -1 means that no thunk adds or drops. Thunks change the list
        // from inside their own call, which is the hard case when a lone match is called without a
        // walk.
        int adder, remover;           // the thunk that adds "late" (all bits), that drops "t0"
        std::vector<uint64_t> writes;
        std::vector<std::string> log;
    } cases[] = {
        {"one thunk", {0x4}, -1, -1, {0x4, 0x6, 0x2, 0x0}, {"t0:0->4", "t0:6->2"}},
        {"disjoint thunks", {0x4, 0x20, 0x8}, -1, -1, {0x4, 0x24, 0x2C, 0x0, 0x1},
         {"t0:0->4", "t1:4->36", "t2:36->44", "t0:44->0", "t1:44->0", "t2:44->0"}},
        {"a field of several bits", {0xF0, 0x3}, -1, -1, {0x10, 0x30, 0x32, 0x31}, {"t0:0->16", "t0:16->48", "t1:48->50", "t1:50->49"}},
        {"shared bits", {0x6, 0x4, 0x2}, -1, -1, {0x2, 0x4, 0x8},
         {"t0:0->2", "t2:0->2", "t0:2->4", "t1:2->4", "t2:2->4", "t0:4->8", "t1:4->8"}},
        {"the called thunk adds one", {0x4, 0x20}, 0, -1, {0x4, 0x24}, {"t0:0->4", "late:0->4", "t1:4->36", "late:4->36"}},
        {"a later thunk adds one", {0x4, 0x20}, 1, -1, {0x20, 0x24},
         {"t1:0->32", "late:0->32", "t0:32->36", "late:32->36"}},
        {"the called thunk drops one before it", {0x1, 0x4, 0x20}, -1, 1, {0x4, 0x1, 0x24},
         {"t1:0->4", "t1:4->1", "t1:1->36", "t2:1->36"}},
        {"a cell's only thunk adds one", {0x4}, 0, -1, {0x4, 0x6, 0x2},
         {"t0:0->4", "late:0->4", "late:4->6", "t0:6->2", "late:6->2"}},
        {"dropped down to one thunk", {0x1, 0x4}, -1, 1, {0x4, 0x5, 0x1}, {"t1:0->4", "t1:5->1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        register_storage_t s(32);
        // The context of one numbered thunk. The flags adds and drops are used up by the first
        // call, so each thunk changes the list at most once per row.
        struct Named {
            std::vector<std::string>* log;
            std::string name;
            register_storage_t* cell;
            bool adds = false, drops = false;
            void* dropped = nullptr;
        };
        // Static for two reasons: the callback below has no captures, which lets it convert to a
        // plain function pointer, and so it can reach only static objects; and the added thunk
        // keeps a pointer to this object after the callback returns.
        static Named late;
        // Sized once before any thunk is added. The cell stores pointers to these elements, so the
        // vector must not grow afterwards.
        std::vector<Named> named(c.masks.size());
        auto call = [](void* p, uint64_t o, uint64_t n) {
            auto* w = static_cast<Named*>(p);
            w->log->push_back(w->name + ":" + std::to_string(o) + "->" + std::to_string(n));
            if (w->adds) {
                w->adds = false;
                late = Named{w->log, "late", w->cell};
                // The mask is the low 32 bits, all that this cell has, so the added thunk hears
                // every later change. It must also hear the change being handled, after the thunks
                // that were there before it.
                w->cell->add_thunk({~uint64_t(0) >> 32, false, &late,
                                    +[](void* q, uint64_t o2, uint64_t n2) {
                                        auto* l = static_cast<Named*>(q);
                                        l->log->push_back(l->name + ":" + std::to_string(o2) + "->" + std::to_string(n2));
                                    }});
            }
            if (w->drops) {
                w->drops = false;
                // Drops thunks by their context pointer, here that of t0. In the row where t1 does
                // this, t0 sits before the running thunk, so the entries behind it shift down; the
                // later writes show that t1 and t2 are still called once each.
                w->cell->remove_thunks(w->dropped);
            }
        };
        // The contexts are completed before the next loop hands their addresses to the cell.
        for (std::size_t i = 0; i < c.masks.size(); ++i) {
            named[i] = Named{&log, "t" + std::to_string(i), &s};
            named[i].adds = int(i) == c.adder;
            named[i].drops = int(i) == c.remover;
            named[i].dropped = &named[0];
        }
        for (std::size_t i = 0; i < c.masks.size(); ++i) s.add_thunk({c.masks[i], false, &named[i], call});
        for (uint64_t v : c.writes) s.write(v);
        EXPECT_EQ(log, c.log) << c.what;
        // Calling, adding and dropping thunks must not disturb the value: the cell ends at the
        // last value written.
        EXPECT_EQ(s.get(), c.writes.back()) << c.what;
    }
}

TEST(SmmuRegisterAccess, FixedFieldsAndRandomFields) {
    register_storage_t s(32);
    int walks = 0;
    // Counts the walks: with the always flag any change calls this thunk, so an unchanged counter
    // proves that no walk took place.
    s.add_thunk({0, true, &walks, [](void* c, uint64_t, uint64_t) { ++*static_cast<int*>(c); }});
    s.fix_bits_to_zero(0x1C0);  // bits already 0: preserved, no walk
    EXPECT_EQ(walks, 0);
    // Bits 8:6 are fixed at 0, so 0x1FF is stored as 0x1FF without 0x1C0, which is 0x3F.
    s.write(0x1FF);
    EXPECT_EQ(s.get(), 0x3Fu);
    s.fix_bit2(true, false);  // a writable bit 2 keeps its value
    EXPECT_EQ(s.get(), 0x3Fu);
    // The first argument says whether the bit is writable. Now it is not, so bit 2 is forced to
    // the given value at once, without a write: 0x3F becomes 0x3B.
    s.fix_bit2(false, false);
    EXPECT_EQ(s.get(), 0x3Bu);
    s.write(0xFFFFFFFF);
    EXPECT_EQ(s.get() & 0x1C4, 0u);
    s.set_preserved(0xFF0000);
    // The first argument marks the writable bits within 23:16 and the second holds the value for
    // the others. Writable 0x0F leaves 0xF0 fixed, and of 0xA0 the upper digit is taken. The
    // earlier preservation of bits 19:16 is lifted by the same call.
    s.fix_bits_23_16(0x0F, 0xA0);  // bits 23:20 fixed to 0xA, 19:16 writable again
    EXPECT_EQ(s.preserved() & 0xFF0000, 0xF00000u);
    EXPECT_EQ((s.get() >> 20) & 0xF, 0xAu);
    // Writing 0 clears every bit that is not fixed, so what is left, 0xA00000, is exactly the
    // fixed digit.
    s.write(0);
    EXPECT_EQ(s.get(), 0xA00000u);
    // Random fields: reproducible from the seed; with enable false zero, the state advancing alike.
    uint64_t a = 0x1234ABCD330Eull, b = a;
    register_storage_t cr1(32), zero(32);
    randomise_cr1_fields({&a, true}, cr1);
    randomise_cr1_fields({&b, false}, zero);
    // Both calls must consume the same number of random draws. If the disabled one skipped them,
    // turning a register's randomisation off would alter the values of all registers drawn later
    // from the same state.
    EXPECT_EQ(a, b);
    EXPECT_EQ(zero.get(), 0u);
    EXPECT_EQ(cr1.get() & ~0xFFFu, 0u);
    uint64_t c = 0x1234ABCD330Eull;
    register_storage_t again(32);
    randomise_cr1_fields({&c, true}, again);
    EXPECT_EQ(again.get(), cr1.get());
    uint64_t d = 0x1234ABCD330Eull;
    // The declarations are evaluated from left to right, so the first draw is hi. The next check
    // depends on that order: a 64-bit random value has the first draw in its upper half.
    const uint32_t hi = pv::drand48Draw(d), lo = pv::drand48Draw(d);
    uint64_t e = 0x1234ABCD330Eull;
    EXPECT_EQ(random_u64(e), uint64_t(hi) << 32 | lo);
    register_storage_t par(64);
    randomise_par_fields({&e, false}, par);
    EXPECT_EQ(par.get(), 0u);
}

TEST(SmmuRegisterAccess, DecoderKeys) {
    Rig r;
    r.set("SMMU_CR0", 0x3);
    // At this window size address 0x80000020 is answered by SMMU_CR0, while the same bit added to
    // the 64-bit register's offset 0x80 is unclaimed and reports 0x40000011.
    r.bank.set_window_size(0);
    EXPECT_EQ(r.read(0x80000020), 0x3u);  // second key of a 32-bit register
    r.read(0x80000080);                   // 64-bit registers have none
    EXPECT_EQ(r.status, access_status_t::unclaimed);
    EXPECT_EQ(r.results, 0x40000011u);
    r.bank.set_window_size(0x100000);
    r.set("SMMU_IDR0", 1u << 20);
    r.set("SMMU_IDR2", 1);
    r.set("SMMU_VATOS_PAR", 0x1234);
    // With SMMU_IDR2 at 1 the VATOS registers answer at 0x30000 upwards. The table lists
    // SMMU_VATOS_PAR at 0x20a18, and that address is unclaimed while the page is moved, so the
    // register must not answer in both places.
    EXPECT_EQ(r.read(0x30A18), 0x1234u);
    r.read(0x20A18);
    EXPECT_EQ(r.status, access_status_t::unclaimed);
    EXPECT_EQ(location_hook_name(r.bank.key_of(0x30E00)), std::string("access_vatos_imp_def"));
    // Without the VATOS bit in SMMU_IDR0 the page disappears, whatever SMMU_IDR2 still says. The
    // address that just gave 0x1234 is now unclaimed.
    r.set("SMMU_IDR0", 0);
    r.read(0x30A18);
    EXPECT_EQ(r.status, access_status_t::unclaimed);
    // MPAM registers by revision: absent on 3.0, by IDR3.MPAM on 3.1, always from 3.2.
    r.set("SMMU_GMPAM", 0x77);
    // Pairs of revision and SMMU_IDR3 value with the expected presence. The first row sets the
    // SMMU_IDR3 bit on the oldest revision and the last one clears it on the newest, to show that
    // the bit counts only in between.
    struct { uint64_t aidr, idr3; bool present; } gates[] = {{0x30, 0x80, false}, {0x31, 0, false}, {0x31, 0x80, true},
                                                            {0x32, 0, true}};
    for (const auto& g : gates) {
        r.set("SMMU_AIDR", g.aidr);
        r.set("SMMU_IDR3", g.idr3);
        const uint64_t v = r.read(0x138);
        EXPECT_EQ(r.status, g.present ? access_status_t::accepted : access_status_t::unclaimed) << g.aidr;
        // The read buffer was filled with 0xA5 beforehand, so the 0 expected from an absent
        // register shows that the bank wrote zeros for the unclaimed read.
        EXPECT_EQ(v & 0xFFFFFFFF, g.present ? 0x77u : 0u);
    }
    r.set("SMMU_GATOS_CTRL", 1);
    r.set("SMMU_GATOS_PAR", 0x55);
    EXPECT_EQ(r.read(0x118, 8), 0x55u);
    EXPECT_EQ(r.last(register_trace_t::read_string).find("Ignored"), std::string::npos);
}

namespace {
// Stands in for the owners of areas outside the register table. Each hook logs that it was asked
// and claims one key only, so the log gives both the order of the questions and the point where
// they stop.
struct StandIns : register_hooks_if {
    std::vector<std::string> offered;
    std::string note(const char* who, uint32_t key) {
        std::ostringstream os;
        os << who << ":" << std::hex << key;
        return os.str();
    }
    bool pmu_access(uint32_t key, v3_register_access_t&) override {
        offered.push_back(note("pmu", key));
        return key == 0x2000;  // a counter group
    }
    bool ras_window_access(uint32_t key, v3_register_access_t&) override {
        offered.push_back(note("ras", key));
        return key == 0xE80;
    }
    bool product_access(const char* hook, uint32_t key, v3_register_access_t& a) override {
        offered.push_back(note(hook, key));
        if (key != 0xFD0)
            return false;
        // Only a read has data to give back, so the cast to a read transaction is made under this
        // test. A write to the same key is claimed without touching its transaction.
        if (a.is_read)
            static_cast<pv::ReadTransaction*>(a.transaction)->setData32(0x0D);
        return true;
    }
};
} // namespace

// An address without a register is offered to the counter groups, then to the RAS window, then to
// the product hook named for its area, and the first one to claim it ends the chain. If nobody
// does, the read gives 0 and the access is unclaimed: 0x40000011 for a read, 0x40000012 for a
// write.
TEST(SmmuRegisterAccess, UnclaimedChain) {
    Rig r;
    StandIns hooks;
    r.bank.set_hooks(&hooks);
    EXPECT_EQ(r.read(0xFD0) & 0xFF, 0x0Du);  // the product's identification hook
    EXPECT_EQ(r.status, access_status_t::accepted);
    r.read(0x2000);  // taken by the counter groups, before the others are asked
    EXPECT_EQ(r.status, access_status_t::accepted);
    r.write(0xE80, 1);  // taken by the RAS window
    EXPECT_EQ(r.status, access_status_t::accepted);
    EXPECT_EQ(r.read(0xE00), 0u);
    EXPECT_EQ(r.status, access_status_t::unclaimed);
    EXPECT_EQ(dispatch_word(r.status), 1u);
    EXPECT_EQ(r.results, 0x40000011u);
    EXPECT_EQ(r.last(register_trace_t::read_reserved).rfind("read: ", 0), 0u);
    r.write(0x8E04, 5);
    EXPECT_EQ(r.results, 0x40000012u);
    // Each access adds one entry per hook that was asked. Key 2000 has a single entry because the
    // counter groups took it, e80 has two, and the keys that reached the product hook have three.
    EXPECT_EQ(hooks.offered,
              (std::vector<std::string>{"pmu:fd0", "ras:fd0", "access_identification_registers:fd0", "pmu:2000",
                                        "pmu:e80", "ras:e80", "pmu:e00", "ras:e00", "access_page0_imp_def:e00",
                                        "pmu:8e04", "ras:8e04", "access_secure_imp_def:8e04"}));
    // The keys lie at the edges of the areas. 0xEFF still belongs to the page 0 hook while 0xF00
    // falls to the hook for other locations, and 0xFD0 and 0xFFC bracket the identification
    // registers.
    struct { uint32_t key; const char* hook; } areas[] = {
        {0xE00, "access_page0_imp_def"}, {0xEFF, "access_page0_imp_def"}, {0xFD0, "access_identification_registers"},
        {0xFFC, "access_identification_registers"}, {0x1000, "access_page0_extension"},
        {0x3FFC, "access_page0_extension"}, {0x8E00, "access_secure_imp_def"}, {0x9000, "access_secure_extension"},
        {0xBFFC, "access_secure_extension"}, {0x20E00, "access_vatos_imp_def"}, {0x4000, "access_other_location"},
        {0xF00, "access_other_location"}};
    for (const auto& a : areas)
        EXPECT_STREQ(location_hook_name(a.key), a.hook) << std::hex << a.key;
}

// A field's own flag mask is tested against the print flags, and flags of 0 print it: mask 1 with
// flags 2 has no common bit and is hidden. A backported field with mask 4 and backport 2 is
// printed outright for flags 4, for flags 2 only when its value is non-zero, and not for flags 1.
TEST(SmmuRegisterAccess, PoliciesAgainstPrintFlags) {
    struct Case {
        uint32_t policies;
        uint64_t flags_mask, backport;
        uint64_t value, print_flags;
        bool printed;
    } cases[] = {
        {kPolicyReallySilent, 0, 0, 1, 0, false},
        {kPolicyNonZero, 0, 0, 0, 0, false},
        {kPolicyNonZero, 0, 0, 1, 0, true},
        {kPolicyIfFlags, 1, 0, 0, 0, true},   // no revision: printed
        {kPolicyIfFlags, 1, 0, 0, 2, false},  // 48-bit field on SMMUv3.1
        {kPolicyIfFlags, 6, 0, 0, 2, true},
        {kPolicyNonZeroAndFlags, 6, 0, 0, 2, false},
        {kPolicyBackported, 4, 2, 0, 2, false},
        {kPolicyBackported, 4, 2, 1, 2, true},
        {kPolicyBackported, 4, 2, 0, 4, true},
        {kPolicyBackported, 4, 2, 1, 1, false},
        {kPolicyBackported, 4, 2, 0, 0, true},
    };
    for (const Case& c : cases) {
        const field_row_t f{"F", 0, 8, c.policies, 0, c.flags_mask, c.backport, nullptr, "", false, false, 0};
        EXPECT_EQ(field_printed(f, c.value, c.print_flags), c.printed) << c.policies << " " << c.print_flags;
    }
    // Prints label and value and then a plain 17. If the printers left the stream in hexadecimal,
    // or a fill or width behind, the 17 would come out as 11 or padded.
    auto text = [](const field_row_t& f, uint64_t v) {
        std::ostringstream os;
        print_field_label(os, f);
        print_field_value(os, f, v);
        os << " " << 17;  // the stream's format is restored
        return os.str();
    };
    EXPECT_EQ(text({"AMAIR0", 0, 32, kPolicyOx, 0, 0, 0, nullptr, "", false, false, 0}, 0x44), "AMAIR0:0x00000044 17");
    // A 46-bit field shifted by 6 covers 52 bits, which takes 13 digits, and the value 1 appears
    // as 0x40. This shift does not fall on a digit boundary, so the label carries <<6.
    EXPECT_EQ(text({"S1ContextPtr_51_6", 0, 46, kPolicyOxShifted, 6, 0, 0, nullptr, "", false, false, 0}, 1),
              "S1ContextPtr_51_6<<6:0x0000000000040 17");
    // A shift of 12 is three whole digits, so they are shown as [000] behind the ten digits of the
    // 40-bit field and the label has no shift sign.
    EXPECT_EQ(text({"VMSPtr_51_12", 0, 40, kPolicyOxShifted, 12, 0, 0, nullptr, "", false, false, 0}, 0),
              "VMSPtr_51_12:0x0000000000[000] 17");
    EXPECT_EQ(text({"MemAttr", 0, 4, kPolicyAs, 0, 0, 0, &enumerations::memattr, "", false, false, 0}, 15),
              "MemAttr:memattr_oWB_iWB 17");
    EXPECT_EQ(text({"EVENTQ_IRQEN", 0, 1, kPolicyAbbrevAtStart, 0, 0, 0, nullptr, "", false, false, 0}, 1),
              "EVENTQ:1 17");
    // The three hexadecimal printers: a value wider than its count prints whole, and the stream's
    // base, fill and width come back (the next plain number prints in decimal, unpadded).
    const struct {
        std::function<void(std::ostream&)> print;
        const char* text;
    } hex_rows[] = {
        {[](std::ostream& o) { print_hex_with_width(o, 0x12345, 2); }, "0x12345 10"},
        {[](std::ostream& o) { print_hex_with_width(o, 0, 4); }, "0x0000 10"},
        {[](std::ostream& o) { print_hex8_with_width(o, 0xA, 2); }, "0x0a 10"},
        {[](std::ostream& o) { print_hex8_with_width(o, 0xAB, 1); }, "0xab 10"},
        {[](std::ostream& o) { print_hex64_smmu(o, 0x1F); }, "0x000000000000001f 10"},
        {[](std::ostream& o) { print_hex64_smmu(o, ~uint64_t(0)); }, "0xffffffffffffffff 10"},
    };
    for (const auto& r : hex_rows) {
        std::ostringstream os;
        // An unusual fill character exposes a printer that pads with the stream's fill instead of
        // zeros, and also one that fails to put the caller's fill back.
        os.fill('*');
        r.print(os);
        os << ' ' << 10;
        EXPECT_EQ(os.str(), r.text);
        EXPECT_EQ(os.fill(), '*') << r.text;
    }
    // A width the caller left pending is for its next output: it neither pads "0x" nor is lost.
    std::ostringstream pending;
    // A width applies to the next output only, so the printer has to set it aside before writing
    // "0x" and restore it at the end. Here it then pads the 7 to four places.
    pending << std::setw(4);
    print_hex_with_width(pending, 0xA, 2) << 7;
    EXPECT_EQ(pending.str(), "0x0a   7");
    std::ostringstream idr1;
    print_register(idr1, v3::table().rows[v3::kSMMU_IDR1], (19u << 21) | (19u << 16) | (19u << 11) | (20u << 6) | 16);
    EXPECT_EQ(idr1.str(), "SMMU_IDR1:[ TABLES_PRESET:0 QUEUES_PRESET:0 REL:0 ATTR_TYPES_OVR:0 ATTR_PERMS_OVR:0 "
                          "CMDQS:19 EVENTQS:19 PRIQS:19 SSIDSIZE:20 SIDSIZE:16 ]");
}

// The read and write dispatches take one access as the port hands it on: the register at its
// offset, refused or accepted, with the access's id.
TEST(SmmuRegisterAccess, ReadAndWriteDispatchServeOneAccess) {
    // The steps share this bank: the first one stores 0x5, the second reads it back, and the third
    // tries a read-only register and must leave 0x5 alone.
    Rig r;
    const struct {
        const char* what;
        uint64_t addr;
        bool write;
        uint32_t value;
        access_status_t status;
        uint64_t agbpa;
    } steps[] = {
        {"write SMMU_AGBPA", 0x48, true, 0x5, access_status_t::accepted, 0x5},
        {"read SMMU_AGBPA", 0x48, false, 0, access_status_t::accepted, 0x5},
        {"write SMMU_IRQ_CTRLACK (read-only)", 0x54, true, 0x1, access_status_t::refused, 0x5},
    };
    for (const auto& st : steps) {
        // For the read step the buffer starts at zero, so the 0x5 found there afterwards can only
        // have come from the register.
        uint8_t data[4];
        std::memcpy(data, &st.value, 4);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = data;
        pv::TransactionAttributes at;
        uint32_t results = 0;
        // These entries return the status instead of writing it through a pointer, and the results
        // word is passed by reference; 7 is the access's id.
        access_status_t status;
        if (st.write) {
            pv::WriteTransaction tx(st.addr, &rec, &at);
            status = r.bank.register_write_dispatch(7, tx, results);
        } else {
            pv::ReadTransaction tx(st.addr, &rec, &at);
            status = r.bank.register_read_dispatch(7, tx, results);
            uint32_t v;
            std::memcpy(&v, data, 4);
            EXPECT_EQ(v, st.agbpa) << st.what;
        }
        EXPECT_EQ(status, st.status) << st.what;
        EXPECT_EQ(r.get("SMMU_AGBPA"), st.agbpa) << st.what;
    }
}

TEST(SmmuRegisterAccess, PortSplitsBurstsAndAnswersEveryBeatOk) {
    Rig r;
    uint8_t data[16];
    uint8_t responses[4];
    // Sends the four prepared words, or the first ones of them, from a given address and returns
    // the port's own verdict. The per-beat responses are cleared first, so each call shows what it
    // wrote there.
    auto port_write = [&](uint64_t addr, uint32_t beats, bool exclusive) {
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.beatCount = beats;
        rec.data = data;
        rec.beatStatus = responses;
        std::memset(responses, 0, sizeof responses);
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::EXCLUSIVE, exclusive);
        pv::WriteTransaction tx(addr, &rec, &at);
        const bool ok = r.bank.register_port_write(1, tx);
        // Holds for bursts that are performed, refused in part or turned down as exclusive: the
        // port reports every beat as completed, and the verdict must be taken from the return
        // value and the responses.
        EXPECT_EQ(rec.completedBeats, beats);
        return ok;
    };
    // From 0x48 the words land at 0x48, 0x4c, 0x50 and 0x54. SMMU_AGBPA should thus receive 1 and
    // SMMU_IRQ_CTRL 3, while 4 is offered to the read-only SMMU_IRQ_CTRLACK.
    const uint32_t words[4] = {0x1, 0x2, 0x3, 0x4};
    std::memcpy(data, words, 16);
    // SMMU_AGBPA, its neighbour 0x4c (unclaimed), SMMU_IRQ_CTRL, SMMU_IRQ_CTRLACK (read-only).
    EXPECT_TRUE(port_write(0x48, 4, true));  // answered, not performed
    for (uint8_t v : responses)
        EXPECT_EQ(v, pv::Tx_Result::EXCLUSIVEABORT);
    EXPECT_EQ(r.get("SMMU_AGBPA"), 0u);  // an exclusive burst is not performed
    // One refused beat makes the whole call return false, yet every beat's response is OK and the
    // writable registers of the same burst are changed.
    EXPECT_FALSE(port_write(0x48, 4, false));  // the read-only beat refuses; the others go on
    for (uint8_t v : responses)
        EXPECT_EQ(v, pv::Tx_Result::OK);
    EXPECT_EQ(r.get("SMMU_AGBPA"), 1u);
    EXPECT_EQ(r.get("SMMU_IRQ_CTRL"), 3u);
    EXPECT_EQ(r.get("SMMU_IRQ_CTRLACK"), 0u);
    EXPECT_TRUE(port_write(0x48, 1, false));
    EXPECT_TRUE(port_write(0x48, 1, true));  // a single exclusive access is performed
    // A misaligned 32-bit read: zeros, OK responses, not ok.
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, 4);
    rec.data = data;
    rec.beatStatus = responses;
    pv::TransactionAttributes at;
    pv::ReadTransaction tx(0x22, &rec, &at);
    // Filled with ones so that the zero expected in the data must have been written by the port.
    std::memset(data, 0xFF, sizeof data);
    EXPECT_FALSE(r.bank.register_port_read(2, tx));
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(responses[0], pv::Tx_Result::OK);
    // A burst without beats is dispatched once and answers no beat: its response array is left
    // as it came, in either direction and beat size.
    for (uint32_t size : {4u, 8u})
        for (bool write : {false, true}) {
            pv::TransactionRecord empty;
            pv::setTransactionAccessSize(empty, size);
            empty.beatCount = 0;
            empty.data = data;
            // The fill shows whether a response was written: a burst without beats owns no entry
            // in this array, and the first byte must still be 0x55 after the call.
            std::memset(responses, 0x55, sizeof responses);
            empty.beatStatus = responses;
            if (write) {
                pv::WriteTransaction w(0x20, &empty, &at);
                EXPECT_FALSE(r.bank.register_port_write(3, w));
            } else {
                pv::ReadTransaction rd(0x20, &empty, &at);
                EXPECT_FALSE(r.bank.register_port_read(3, rd));
            }
            EXPECT_EQ(empty.completedBeats, 0u);
            EXPECT_EQ(responses[0], 0x55) << size << (write ? " write" : " read");
        }
}

namespace {
// Keeps each report as one line with offset, value, name and the width of the entry that was
// called. The width in the text is what tells a 64-bit register's report from one sent through the
// 32-bit entry.
struct Monitor : register_changed_monitor_if {
    std::vector<std::string> reports;
    void register_changed_u32(uint32_t offset, uint32_t value, const char* name) override {
        std::ostringstream os;
        os << std::hex << offset << " " << value << " " << name << " 32";
        reports.push_back(os.str());
    }
    void register_changed_u64(uint32_t offset, uint64_t value, const char* name) override {
        std::ostringstream os;
        os << std::hex << offset << " " << value << " " << name << " 64";
        reports.push_back(os.str());
    }
};
} // namespace

TEST(SmmuRegisterAccess, SixtySixMonitorReportsInOrder) {
    const char* expected =
        "138 SMMU_GMPAM 32|8138 SMMU_S_GMPAM 32|13c SMMU_GBPMPAM 32|813c SMMU_S_GBPMPAM 32|20 SMMU_CR0 32|"
        "24 SMMU_CR0ACK 32|8020 SMMU_S_CR0 32|8024 SMMU_S_CR0ACK 32|28 SMMU_CR1 32|8028 SMMU_S_CR1 32|"
        "2c SMMU_CR2 32|802c SMMU_S_CR2 32|803c SMMU_S_INIT 32|44 SMMU_GBPA 32|8044 SMMU_S_GBPA 32|"
        "48 SMMU_AGBPA 32|8048 SMMU_S_AGBPA 32|80 SMMU_STRTAB_BASE 64|8080 SMMU_S_STRTAB_BASE 64|"
        "88 SMMU_STRTAB_BASE_CFG 32|8088 SMMU_S_STRTAB_BASE_CFG 32|90 SMMU_CMDQ_BASE 64|8090 SMMU_S_CMDQ_BASE 64|"
        "40 SMMU_STATUSR 32|a0 SMMU_EVENTQ_BASE 64|80a0 SMMU_S_EVENTQ_BASE 64|b0 SMMU_EVENTQ_IRQ_CFG0 64|"
        "80b0 SMMU_S_EVENTQ_IRQ_CFG0 64|b8 SMMU_EVENTQ_IRQ_CFG1 32|80b8 SMMU_S_EVENTQ_IRQ_CFG1 32|"
        "bc SMMU_EVENTQ_IRQ_CFG2 32|80bc SMMU_S_EVENTQ_IRQ_CFG2 32|68 SMMU_GERROR_IRQ_CFG0 64|"
        "8068 SMMU_S_GERROR_IRQ_CFG0 64|70 SMMU_GERROR_IRQ_CFG1 32|8070 SMMU_S_GERROR_IRQ_CFG1 32|"
        "74 SMMU_GERROR_IRQ_CFG2 32|8074 SMMU_S_GERROR_IRQ_CFG2 32|c0 SMMU_PRIQ_BASE 64|d0 SMMU_PRIQ_IRQ_CFG0 64|"
        "d8 SMMU_PRIQ_IRQ_CFG1 32|dc SMMU_PRIQ_IRQ_CFG2 32|100cc SMMU_PRIQ_CONS 32|100c8 SMMU_PRIQ_PROD 32|"
        "8050 SMMU_S_IRQ_CTRL 32|50 SMMU_IRQ_CTRL 32|8054 SMMU_S_IRQ_CTRLACK 32|54 SMMU_IRQ_CTRLACK 32|"
        "100 SMMU_GATOS_CTRL 32|8100 SMMU_S_GATOS_CTRL 32|20a00 SMMU_VATOS_CTRL 32|40a00 SMMU_S_VATOS_CTRL 32|"
        "108 SMMU_GATOS_SID 64|8108 SMMU_S_GATOS_SID 64|20a08 SMMU_VATOS_SID 64|40a08 SMMU_S_VATOS_SID 64|"
        "110 SMMU_GATOS_ADDR 64|8110 SMMU_S_GATOS_ADDR 64|20a10 SMMU_VATOS_ADDR 64|40a10 SMMU_S_VATOS_ADDR 64|"
        "118 SMMU_GATOS_PAR 64|8118 SMMU_S_GATOS_PAR 64|20a18 SMMU_VATOS_PAR 64|40a18 SMMU_S_VATOS_PAR 64|"
        "180 SMMU_VATOS_SEL 32|8180 SMMU_S_VATOS_SEL 32|";
    Rig r;
    Monitor m;
    // This write leaves SMMU_CR2 at 1. The expectation near the end of the test relies on it: the
    // walk flips the register to 0, and writing 0 then changes nothing.
    r.write(0x2C, 1);  // no monitor yet: nothing reported
    r.bank.connect_register_changed_monitor(&m);
    EXPECT_TRUE(m.reports.empty());
    const std::vector<std::size_t> rows = r.bank.monitored_rows();
    ASSERT_EQ(rows.size(), 66u);
    std::string got;
    for (std::size_t row : rows) {
        // Flips bit 0 in the cell itself, not through the port, so read-only and guarded registers
        // change too. Every value changes, which makes exactly one report per register the right
        // expectation.
        r.bank.storage(row).write(r.bank.storage(row).get() ^ 1);
        ASSERT_EQ(m.reports.size(), 1u) << v3::table().rows[row].name;
        // The text is taken apart again so that the value can be left out; the long expected
        // string lists offset, name and width only.
        std::istringstream is(m.reports[0]);
        std::string off, value, name, width;
        is >> off >> value >> name >> width;
        got += off + " " + name + " " + width + "|";
        m.reports.clear();
    }
    EXPECT_EQ(got, expected);
    r.set("SMMU_CR0", 0);  // the walk enabled the SMMU; the writes below are not guarded
    r.set("SMMU_CR0ACK", 0);
    r.write(0x2C, 0);  // CR2 was 1 and flipped to 0 above: unchanged now, no report
    EXPECT_TRUE(m.reports.empty());
    // The report carries the complete new register value, 6, and not only the bits that differ.
    r.write(0x2C, 6);  // through the port: the whole new value
    EXPECT_EQ(m.reports, (std::vector<std::string>{"2c 6 SMMU_CR2 32"}));
    m.reports.clear();
    r.write(0x80, 0x123456789ABCDEF0ull, 8);
    EXPECT_EQ(m.reports, (std::vector<std::string>{"80 123456789abcdef0 SMMU_STRTAB_BASE 64"}));
}

namespace {
// An own-kind hook that serves SMMU_CR1 through the interpreter with write-one modes.
struct WriteOne : register_hooks_if {
    // These select the mode for the write that follows: write one to clear, write one to set, and
    // whether the check of the stored value is skipped.
    bool clear = false, set = false, quiet = false;
    bool own_access(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank) override {
        // Returning false hands reads back to the bank, which serves them in its usual way. Only
        // writes are taken over, and for those returning true means that the hook has completed
        // the access.
        if (a.is_read)
            return false;
        a.write_one_to_clear = clear;
        a.write_one_to_set = set;
        a.skip_write_checks = quiet;
        // The modes have to be in the record before this call, because completing the write is
        // what applies them to the register's cell.
        bank.complete_write(a, row);
        return true;
    }
};
} // namespace

// Clearing removes the written ones: 0xF0 with 0x30 written gives 0xC0. Setting adds them: 0xF0
// with 0x0F gives 0xFF. Writing 0 in clear mode changes nothing, and with both modes on the
// register keeps its value.
TEST(SmmuRegisterAccess, WriteOneModes) {
    struct Case {
        bool clear, set;
        uint32_t before, written, after;
    } cases[] = {
        {false, false, 0xF0, 0x0F, 0x0F},
        {true, false, 0xF0, 0x30, 0xC0},
        {true, false, 0xF0, 0x00, 0xF0},
        {false, true, 0xF0, 0x0F, 0xFF},
        {true, true, 0xF0, 0xFF, 0xF0},  // both: nothing is written
    };
    for (const Case& c : cases) {
        Rig r;
        WriteOne hook;
        hook.clear = c.clear;
        hook.set = c.set;
        r.bank.set_hooks(&hook);
        r.set("SMMU_CR1", c.before);
        r.write(0x28, c.written);
        EXPECT_EQ(r.get("SMMU_CR1"), c.after) << c.clear << c.set << std::hex << c.written;
        // In these modes the stored value rightly differs from the written one, 0xC0 against 0x30
        // for example, and that must not be reported as a mismatch.
        EXPECT_TRUE(r.sink.warnings().empty()) << r.sink.warnings();
    }
    Rig r;
    WriteOne hook;
    r.bank.set_hooks(&hook);
    // Bit 0 is held at 0, so an ordinary write of 1 does not stick and is reported. The second
    // bank repeats the same write with the check skipped and must stay silent.
    r.bank.storage(r.bank.find("SMMU_CR1")).set_preserved(0x1);
    r.write(0x28, 0x1);
    EXPECT_NE(r.sink.warnings().find("Prior value: 0x00000000"), std::string::npos);
    Rig q;
    WriteOne quiet;
    quiet.quiet = true;
    q.bank.set_hooks(&quiet);
    q.bank.storage(q.bank.find("SMMU_CR1")).set_preserved(0x1);
    q.write(0x28, 0x1);
    EXPECT_TRUE(q.sink.warnings().empty());
}

namespace {
// An own-kind hook for the pointer registers: each read puts the queue's value in the storage.
struct Pointers : register_hooks_if {
    // The value both read routes deliver. It is unlike the cell's starting value of 0, so a read
    // that consulted neither route would be noticed.
    uint32_t value = 0x123456;
    int own_reads = 0, quick_reads = 0;
    bool own_access(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank) override {
        if (!a.is_read)
            return false;
        ++own_reads;
        // The cell is refreshed before the row is served, because serving reads the cell; in the
        // opposite order the reader would get the value from the previous access.
        bank.storage(row).set_silently(value);
        bank.serve_row(row, a);
        return true;
    }
    v3_register_bank_t* bank = nullptr;
    std::size_t row = 0;  // the row given the quick read
    // The quick route is a plain function with a context pointer, so it finds the bank and the row
    // through the Pointers object. It fills the outcome and obtains the data buffer first, then
    // refreshes the cell and stores the low 32 bits, doing by hand what serving the row does on
    // the other route.
    static pv::Tx_Result quick(void* context, uint64_t, pv::ReadTransaction& tx, access_status_t* status,
                               uint32_t* results_out) {
        auto* p = static_cast<Pointers*>(context);
        ++p->quick_reads;
        uint8_t* data = v3_register_bank_t::answer_quick_read(tx, status, results_out);
        register_storage_t& s = p->bank->storage(p->row);
        s.set_silently(p->value);
        v3_register_bank_t::store_quick_data(data, uint32_t(s.get()));
        return pv::Tx_Result::OK;
    }
};
} // namespace

// Only an unheard aligned 4-byte read of a row given a quick read takes it; a heard read, a row
// without one and a Secure row (never given one) go the owner's whole way with the same answer,
// and a read of a shape the row refuses reaches neither.
TEST(SmmuRegisterAccess, QuickOwnReadsOnlyWhereTheOwnersStepsAreAll) {
    // The route a read is expected to take: the quick function, the hook's full own_access, or
    // none of them because the row refuses the shape.
    enum way_t { quick, own, refused };
    const struct {
        uint64_t addr;
        const char* given;  // the row given the quick read
        bool heard, ns;
        uint32_t bytes;
        way_t way;
    } cases[] = {
        {0x9C, "SMMU_CMDQ_CONS", false, true, 4, quick},
        {0x9C, "SMMU_CMDQ_CONS", false, false, 4, quick},  // a Secure access of a Non-secure row
        {0x9C, "SMMU_CMDQ_CONS", true, true, 4, own},
        {0x9C, "SMMU_CMDQ_PROD", false, true, 4, own},
        {0x9C, "SMMU_CMDQ_CONS", false, true, 2, refused},
        {0x809C, "SMMU_S_CMDQ_CONS", false, false, 4, own},
    };
    for (const auto& c : cases) {
        Rig r;
        Pointers p;
        p.bank = &r.bank;
        p.row = std::size_t(r.bank.find(c.given));
        r.set("SMMU_S_IDR1", 1u << 31);
        r.bank.set_hooks(&p);
        r.bank.set_quick_own_read(p.row, &Pointers::quick, &p);
        if (!c.heard)
            r.bank.set_trace_sink(nullptr);
        const uint64_t v = r.read(c.addr, c.bytes, 1, c.ns);
        const std::string what = std::string(c.given) + " " + std::to_string(c.addr) + " " + std::to_string(c.bytes);
        // Both counters are checked in every case, so a read that took two routes, or reached one
        // before being refused, fails although its data might be right.
        EXPECT_EQ(p.quick_reads, c.way == quick ? 1 : 0) << what;
        EXPECT_EQ(p.own_reads, c.way == own ? 1 : 0) << what;
        EXPECT_EQ(v & 0xFFFFFFFF, c.way == refused ? 0u : 0x123456u) << what;
        EXPECT_EQ(r.status, c.way == refused ? access_status_t::refused : access_status_t::accepted) << what;
        // A refused read has a results word of its own, so the zero is asserted only for reads
        // that were served; for the others status and zero data are checked above.
        if (c.way != refused) {
            EXPECT_EQ(r.results, 0u) << what;
        }
    }
}

// SMMU_S_INIT is read from either world, with or without a Secure side and whatever the parameter;
// only the size rule refuses a read. Its writes take the side and the parameter as conditions.
TEST(SmmuRegisterAccess, SInitReadsTakeTheSizeRuleAlone) {
    // The first three columns go through both worlds with and without a Secure side and with the
    // parameter on and off, and none of them alters a 4-byte read. The 8-byte rows are refused
    // with 0x44000022.
    struct Case {
        bool secure_side, ns, allowed;
        uint32_t bytes;
        uint32_t results;
        uint64_t data;
    } cases[] = {
        {false, false, false, 4, 0, 1},          {false, true, false, 4, 0, 1}, {false, true, true, 4, 0, 1},
        {true, true, false, 4, 0, 1},            {true, true, true, 4, 0, 1},   {true, false, false, 4, 0, 1},
        {false, true, false, 8, 0x44000022, 0}, {true, false, false, 8, 0x44000022, 0},
    };
    for (const Case& c : cases) {
        Rig r;
        r.set("SMMU_S_IDR1", c.secure_side ? 1u << 31 : 0);
        r.set("SMMU_S_INIT", 1);
        r.bank.set_allow_non_secure_access_to_SMMU_S_INIT(c.allowed);
        EXPECT_EQ(r.read(0x803C, c.bytes, 1, c.ns) & 0xFFFFFFFF, c.data);
        EXPECT_EQ(r.results, c.results) << c.secure_side << c.ns << c.allowed << c.bytes;
        EXPECT_EQ(r.status, c.results ? access_status_t::refused : access_status_t::accepted);
    }
    Rig r;  // with the parameter, a Non-secure write reaches the register
    r.set("SMMU_S_IDR1", 1u << 31);
    r.bank.set_allow_non_secure_access_to_SMMU_S_INIT(true);
    // This first write is accepted and sets INV_ALL. Nothing in the bank clears it again, so the
    // same write a second time meets the guard and answers 0x4000000A.
    r.write(0x803C, 1, 4, 1, true);
    EXPECT_EQ(r.results, 0u);
    EXPECT_EQ(r.get("SMMU_S_INIT"), 1u);
    r.write(0x803C, 1, 4, 1, true);  // INV_ALL still set
    EXPECT_EQ(r.results, 0x4000000Au);
}

// A PAR register read while its operation runs answers the stored value with its line unchanged;
// a refused one's line ends with the note that the value is UNKNOWN.
TEST(SmmuRegisterAccess, AParReadWhileItsOperationRunsIsNoted) {
    // The two rows differ in whether the access is refused for another reason. The Non-secure read
    // of the running Non-secure operation is served; the one aimed at the Secure register is
    // refused with 0x60000000, and only its line carries the note.
    struct Case {
        const char* what;
        const char* ctrl;
        uint64_t addr;
        bool ns;
        uint32_t bytes, results;
        const char* note;
    } cases[] = {
        {"GATOS_PAR while GATOS runs", "SMMU_GATOS_CTRL", 0x118, true, 8, 0, nullptr},
        {"S_GATOS_PAR from Non-secure while S_GATOS runs", "SMMU_S_GATOS_CTRL", 0x8118, true, 8, 0x60000000,
         "\nIgnored as: ATOS running so PAR is UNKNOWN\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.bank.set_print_flags(1);  // SMMUv3.0's address forms: the line keeps its note within the source's room
        r.set("SMMU_IDR0", 1u << 15);  // ATOS
        r.set("SMMU_S_IDR1", 1u << 31);
        r.set(c.ctrl, 1);  // RUN
        // Derives the result register from the control register by replacing its last four
        // letters: SMMU_GATOS_CTRL becomes SMMU_GATOS_PAR. Both names must follow this pattern in
        // any row added here.
        const std::string par = std::string(c.ctrl).replace(std::string(c.ctrl).find("CTRL"), 4, "PAR");
        r.set(par.c_str(), 0x1234);
        const uint64_t v = r.read(c.addr, c.bytes, 1, c.ns);
        EXPECT_EQ(r.results, c.results);
        if (!c.note) {
            EXPECT_EQ(v, 0x1234u);
            EXPECT_EQ(r.last(register_trace_t::read_string).find("Ignored"), std::string::npos);
            continue;
        }
        // The access's own bytes; an 8-byte one is the whole value (a shift by 64 is undefined).
        const uint64_t mask = c.bytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * c.bytes)) - 1;
        // The stored 0x1234 must not leak into a refused read; the data has to be zero over the
        // bytes accessed.
        EXPECT_EQ(v & mask, 0u);
        const std::string line = r.last(register_trace_t::disallowed_read_string);
        ASSERT_GE(line.size(), std::strlen(c.note)) << line;
        EXPECT_EQ(line.substr(line.size() - std::strlen(c.note)), c.note) << line;
    }
}

// The same value is printed under different flags, and the field list follows the flags. With 1
// only PPS and HAD remain, with 2 a set RIL appears as well, and with 4 the whole list is shown.
// Flags of 0 print the later fields too, as VAX in SMMU_IDR5 shows.
TEST(SmmuRegisterAccess, IdentificationFieldListsFollowTheRevision) {
    auto text = [](v3::row r, uint64_t v, uint64_t flags) {
        std::ostringstream os;
        print_register(os, v3::table().rows[r], v, flags);
        return os.str();
    };
    const uint64_t idr3 = (1u << 13) | (1u << 10) | (1u << 5);  // dDDccBBaa, RIL, PPS
    EXPECT_EQ(text(v3::kSMMU_IDR3, idr3, 0x1), "SMMU_IDR3:[ PPS:1 HAD:0 ]");
    EXPECT_EQ(text(v3::kSMMU_IDR3, idr3, 0x2), "SMMU_IDR3:[ RIL:1 PPS:1 HAD:0 PBHA:0 XNX:0 ]");
    EXPECT_EQ(text(v3::kSMMU_IDR3, idr3, 0x4),
              "SMMU_IDR3:[ dDDccBBaa:1 BBML:bbml_l0_no_support RIL:1 STT:0 FWB:0 MPAM:0 PPS:1 HAD:0 PBHA:0 XNX:0 ]");
    EXPECT_EQ(text(v3::kSMMU_IDR5, (3u << 16) | (1u << 4) | 5, 0x1),
              "SMMU_IDR5:[ STALL_MAX:3 GRAN64K:0 GRAN16K:0 GRAN4K:1 oas_48bits ]");
    EXPECT_EQ(text(v3::kSMMU_IDR5, 7, 0), "SMMU_IDR5:[ STALL_MAX:0 VAX:0 GRAN64K:0 GRAN16K:0 GRAN4K:0 <unknown> ]");
    EXPECT_EQ(text(v3::kSMMU_S_IDR1, (1u << 31) | 16, 0x1), "SMMU_S_IDR1:[ SECURE_IMPL:1 S_SIDSIZE:16 ]");
}

// PMG_MAX takes two hexadecimal digits and PARTID_MAX four, from bits 23:16 and 15:0: 0x0100FF
// gives 0x01 and 0x00ff. The SMMU_S_IDR0 row sets many bits outside its two fields to show that
// they add nothing to the text.
TEST(SmmuRegisterAccess, ValuePrintersOfTheSecureAndMpamRegisters) {
    struct Case {
        v3::row r;
        uint64_t value;
        const char* text;
    } cases[] = {
        {v3::kSMMU_S_MPAMIDR, 0x0100FF, "SMMU_S_MPAMIDR:[ PMG_MAX:0x01 PARTID_MAX:0x00ff ]"},
        {v3::kSMMU_MPAMIDR, 0x05FFFF, "SMMU_MPAMIDR:[ PMG_MAX:0x05 PARTID_MAX:0xffff ]"},
        {v3::kSMMU_STRTAB_BASE_CFG, (1u << 16) | (8u << 6) | 16, "SMMU_STRTAB_BASE_CFG:[ strtabfmt_two_level SPLIT:8 LOG2SIZE:16 ]"},
        {v3::kSMMU_S_STRTAB_BASE_CFG, 3u << 16, "SMMU_S_STRTAB_BASE_CFG:[ strtabfmt_reserved_3 SPLIT:0 LOG2SIZE:0 ]"},
        {v3::kSMMU_S_IDR0, (0xFCFFDFFF & ~(3u << 24)) | (1u << 13),
         "SMMU_S_IDR0:[ STALL_MODEL:stallmodel_stall_and_terminate MSI:1 ]"},
        {v3::kSMMU_S_CR0ACK, 0xD, "SMMU_S_CR0ACK:[ NSSTALLD:0 VMW:0 SIF:0 CMDQEN:1 EVENTQEN:1 SMMUEN:1 ]"},
        {v3::kSMMU_S_CR0ACK, 7u << 6, "SMMU_S_CR0ACK:[ NSSTALLD:0 VMW:7 SIF:0 CMDQEN:0 EVENTQEN:0 SMMUEN:0 ]"},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        print_register(os, v3::table().rows[c.r], c.value);
        EXPECT_EQ(os.str(), c.text);
    }
}

// SMMU_IDR0 decodes its multi-bit fields by value name alone, shows NS1ATS only when set and
// VMID16 after COHACC.
TEST(SmmuRegisterAccess, Idr0Describer) {
    // The last row sets one field at a time within the word: bits 28:27 are 1, bits 25:24 are 1,
    // bits 22:21 are 2, bit 18 is set, bits 7:6 are 1 and bits 3:2 are 2. A field read from a
    // wrong position would change one of the names in its text.
    struct Case {
        uint64_t value;
        const char* text;
    } cases[] = {
        {0, "SMMU_IDR0:[ stlevel_linear TERM_MODEL:0 stallmodel_stall_and_terminate ttendian_mixed VATOS:0 CD2L:0 VMW:0 "
            "PRI:0 ATOS:0 SEV:0 MSI:0 ASID16:0 ATS:0 Hyp:0 DORMHINT:0 httu_none BTM:0 COHACC:0 VMID16:0 TTF:0 S1P:0 "
            "S2P:0 ]"},
        {0x800, "SMMU_IDR0:[ stlevel_linear TERM_MODEL:0 stallmodel_stall_and_terminate ttendian_mixed VATOS:0 CD2L:0 "
                "VMW:0 PRI:0 ATOS:0 SEV:0 MSI:0 ASID16:0 NS1ATS:1 ATS:0 Hyp:0 DORMHINT:0 httu_none BTM:0 COHACC:0 "
                "VMID16:0 TTF:0 S1P:0 S2P:0 ]"},
        {0xFFFFFFFF, "SMMU_IDR0:[ stlevel_reserved3 TERM_MODEL:1 stallmodel_reserved ttendian_be VATOS:1 CD2L:1 VMW:1 "
                     "PRI:1 ATOS:1 SEV:1 MSI:1 ASID16:1 NS1ATS:1 ATS:1 Hyp:1 DORMHINT:1 httu_reserved BTM:1 COHACC:1 "
                     "VMID16:1 TTF:3 S1P:1 S2P:1 ]"},
        {(1u << 27) | (1u << 24) | (2u << 21) | (1u << 18) | (1u << 6) | (2u << 2),
         "SMMU_IDR0:[ stlevel_two_level TERM_MODEL:0 stallmodel_terminate_only ttendian_le VATOS:0 CD2L:0 VMW:0 PRI:0 "
         "ATOS:0 SEV:0 MSI:0 ASID16:0 ATS:0 Hyp:0 DORMHINT:0 httu_af_only BTM:0 COHACC:0 VMID16:1 TTF:2 S1P:0 S2P:0 ]"},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        print_register(os, v3::table().rows[v3::kSMMU_IDR0], c.value);
        EXPECT_EQ(os.str(), c.text) << std::hex << c.value;
    }
}

// Decimal values, bit numbers, widths and shifts stay decimal in a stream the caller left in
// hexadecimal, at every verbosity, and the stream keeps its base and fill.
TEST(SmmuRegisterAccess, DescribersKeepTheCallersStreamFormat) {
    // The value 0xDF used below splits into Span = 31 from bits 4:0 and a pointer field of 3 from
    // bit 6 upwards, which prints shifted back as 0xc0.
    const register_row_t& l1ste = descriptors::table().rows[descriptors::kL1STE];
    const struct {
        uint32_t verbosity;
        const char* part;
    } cases[] = {
        {0, "L1STE:[ Span:31 L2Ptr_51_6<<6:0x00000000000c0 ]"},
        {1, "    Span: Span:31\n"},
        {2, "        (42-bits , [47:6], @lsb:"},
        {3, "            print_if_current_print_flags<0x0000000000000006>\n\n    SBZ_SMMUv3_0_a: \n        (4-bits , [51:48], @lsb:"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        os << std::hex << std::setfill('*');
        field_print_context ctx;
        ctx.os = &os;
        ctx.flags = 2;
        ctx.verbosity = c.verbosity;
        // The 47:6 form of the pointer belongs to flags 1, so the case looking for its layout line
        // has to switch from the 2 used by the others.
        if (c.verbosity == 2) ctx.flags = 1;
        if (c.verbosity == 0) {
            // print_descriptor takes no context, so its print flags come from the thread. The
            // scope object supplies them for this call and ends with the block.
            const print_flags_scope_t v3_1(2);
            print_descriptor(os, l1ste, 0xDF);
        } else {
            describe_register(ctx, l1ste, 0xDF);
        }
        // Proves that the caller's settings survived: 255 must still print as hexadecimal ff,
        // padded to four places with the caller's asterisk.
        os << std::setw(4) << 255;
        const std::string t = os.str();
        EXPECT_NE(t.find(c.part), std::string::npos) << c.verbosity << ": " << t;
        EXPECT_EQ(t.substr(t.size() - 4), "**ff") << c.verbosity;
    }
}

// Stream table entry and context descriptor fields print their compact forms, found by name in
// the structure blocks and read from the eight words.
TEST(SmmuRegisterAccess, StructureFieldPrinters) {
    // Each text ends with a space, because a printed field is one part of a longer line. Values
    // without a name print as <unknown> after the field's label instead of being dropped.
    struct Case {
        const register_table_t* block;
        const char* field;
        uint64_t value;
        const char* text;
    } cases[] = {
        {&ste_fields::table(), "SHCFG", 3, "SHCFG:v3shcfg_ish "},
        {&ste_fields::table(), "PRIVCFG", 2, "privcfg_user "},
        {&ste_fields::table(), "S2T0SZ_vexa64", 24, "S2T0SZ_vexa64:24 "},
        {&ste_fields::table(), "Config", 7, "steconfig_st1trans_st2trans "},
        {&ste_fields::table(), "MemAttr", 15, "memattr_oWB_iWB "},
        {&ste_fields::table(), "STRW", 1, "strw_el3 "},
        {&ste_fields::table(), "S2TG", 1, "S2TG:tg_64KiB "},
        {&ste_fields::table(), "S2PS", 7, "S2PS:<unknown> "},
        {&ste_fields::table(), "S2ENDI", 2, "S2ENDI:<unknown> "},
        {&ste_fields::table(), "S1DSS", 2, "stes1dss_use_ssid0 "},
        {&ste_fields::table(), "S1CDMax", 31, "S1CDMax:31 "},
        {&cd_fields::table(), "MAIR0", 0x44, "MAIR0:0x00000044 "},
        {&cd_fields::table(), "MAIR1", 0xFFFFFFFF, "MAIR1:0xffffffff "},
        {&cd_fields::table(), "IPS", 7, "IPS:<unknown> "},
        {&cd_fields::table(), "ENDI", 1, "ENDI:endi_be "},
        {&cd_fields::table(), "IR1", 1, "IR1:i_o_rgn_rawaWB "},
        {&cd_fields::table(), "SH1", 1, "SH1:v3sh_reserved_1 "},
    };
    for (const Case& c : cases) {
        const structure_field_t f = find_structure_field(*c.block, c.field);
        // A name that is not in the block yields a null field, so this must hold before the
        // pointer is dereferenced. The check after the loop relies on the same answer for TG0,
        // which the stream table entry does not have.
        ASSERT_NE(f.field, nullptr) << c.field;
        std::ostringstream os;
        print_structure_field(os, *f.field, c.value);
        EXPECT_EQ(os.str(), c.text) << c.field;
    }
    EXPECT_EQ(find_structure_field(ste_fields::table(), "TG0").field, nullptr);

    // Fields read from the words: the 64-bit-state field takes the full width, its 32-bit twin
    // only the low bits; a field in a later word is found at its bit position.
    uint64_t cd[8] = {0x3F | (uint64_t(5) << 32), 0, 0, uint64_t(0x44) << 32, 0, 0, 0, 0};
    // Word 0 holds 0x3F in its low bits, so the six-bit field reads 63 and the three-bit one at
    // the same place reads 7. IPS is the 5 at bit 32, and MAIR1 is the upper half of word 3, whose
    // lower half, MAIR0, is 0.
    struct Read {
        const char* field;
        uint64_t value;
    } reads[] = {{"T0SZ_vexa64", 63}, {"T0SZ_vexa32", 7}, {"IPS", 5}, {"MAIR1", 0x44}, {"MAIR0", 0}};
    for (const Read& r : reads)
        EXPECT_EQ(structure_field_value(find_structure_field(cd_fields::table(), r.field), cd), r.value) << r.field;
    uint64_t ste[8] = {0, uint64_t(3) << 44, uint64_t(0x3F) << 32, 0, 0, 0, 0, 0};
    EXPECT_EQ(structure_field_value(find_structure_field(ste_fields::table(), "SHCFG"), ste), 3u);
    // The 0x3F placed at bit 32 of word 2 is read by a four-bit field here, which gives 15.
    EXPECT_EQ(structure_field_value(find_structure_field(ste_fields::table(), "S2T0SZ_vexa32"), ste), 15u);
}

// The identification and configuration printers under each revision: fields of later revisions
// drop out of an earlier one's lines, a backported one shows on SMMUv3.1 only when set.
TEST(SmmuRegisterAccess, IdentificationPrintersFollowTheRevision) {
    // The same register value appears under several flags where the list depends on them. SEL2 in
    // SMMU_S_IDR1 shows its 0 under flags 4 and is left out under 2. For VMID only the low 16 bits
    // count, so 0x12345 prints 0x2345 = 9029.
    const struct {
        v3::row r;
        uint64_t value, flags;
        const char* text;
    } cases[] = {
        {v3::kSMMU_IDR1, 0, 4,
         "SMMU_IDR1:[ TABLES_PRESET:0 QUEUES_PRESET:0 REL:0 ATTR_TYPES_OVR:0 ATTR_PERMS_OVR:0 CMDQS:0 EVENTQS:0 "
         "PRIQS:0 SSIDSIZE:0 SIDSIZE:0 ]"},
        {v3::kSMMU_IDR1, 0xFFFFFFFF, 1,
         "SMMU_IDR1:[ TABLES_PRESET:1 QUEUES_PRESET:1 REL:1 ATTR_TYPES_OVR:1 ATTR_PERMS_OVR:1 CMDQS:31 EVENTQS:31 "
         "PRIQS:31 SSIDSIZE:31 SIDSIZE:63 ]"},
        {v3::kSMMU_VATOS_SEL, 0x12345, 2, "SMMU_VATOS_SEL:[ VMID:9029 ]"},
        {v3::kSMMU_S_VATOS_SEL, 5, 2, "SMMU_S_VATOS_SEL:[ VMID:5 ]"},
        {v3::kSMMU_S_IDR1, 0xA0000010, 4, "SMMU_S_IDR1:[ SECURE_IMPL:1 SEL2:1 S_SIDSIZE:16 ]"},
        {v3::kSMMU_S_IDR1, 0xA0000010, 1, "SMMU_S_IDR1:[ SECURE_IMPL:1 S_SIDSIZE:16 ]"},
        {v3::kSMMU_S_IDR1, 0x80000010, 2, "SMMU_S_IDR1:[ SECURE_IMPL:1 S_SIDSIZE:16 ]"},
        {v3::kSMMU_S_IDR1, 0x80000010, 4, "SMMU_S_IDR1:[ SECURE_IMPL:1 SEL2:0 S_SIDSIZE:16 ]"},
        {v3::kSMMU_IDR5, 0x00040075, 4, "SMMU_IDR5:[ STALL_MAX:4 VAX:0 GRAN64K:1 GRAN16K:1 GRAN4K:1 oas_48bits ]"},
        {v3::kSMMU_IDR5, 0x00040077, 1, "SMMU_IDR5:[ STALL_MAX:4 GRAN64K:1 GRAN16K:1 GRAN4K:1 <unknown> ]"},
        {v3::kSMMU_IDR3, 0x1000, 4,
         "SMMU_IDR3:[ dDDccBBaa:0 BBML:bbml_l2_always_works RIL:0 STT:0 FWB:0 MPAM:0 PPS:0 HAD:0 PBHA:0 XNX:0 ]"},
        {v3::kSMMU_IDR3, 0x1000, 2, "SMMU_IDR3:[ BBML:bbml_l2_always_works PPS:0 HAD:0 PBHA:0 XNX:0 ]"},
        {v3::kSMMU_IDR3, 0x1000, 1, "SMMU_IDR3:[ PPS:0 HAD:0 ]"},
        {v3::kSMMU_S_MPAMIDR, 0x100FF, 2, "SMMU_S_MPAMIDR:[ PMG_MAX:0x01 PARTID_MAX:0x00ff ]"},
        {v3::kSMMU_STRTAB_BASE_CFG, 0x10210, 2, "SMMU_STRTAB_BASE_CFG:[ strtabfmt_two_level SPLIT:8 LOG2SIZE:16 ]"},
        {v3::kSMMU_S_IDR0, 1u << 13, 4, "SMMU_S_IDR0:[ STALL_MODEL:stallmodel_stall_and_terminate MSI:1 ]"},
        {v3::kSMMU_S_CR0ACK, 0xFFFFFFFF, 4, "SMMU_S_CR0ACK:[ NSSTALLD:1 VMW:7 SIF:1 CMDQEN:1 EVENTQEN:1 SMMUEN:1 ]"},
        {v3::kSMMU_CR1, 0xD75, 2,
         "SMMU_CR1:[ TABLE_SH:v3sh_ish TABLE_OC:tablequeue_wb TABLE_IC:tablequeue_wb QUEUE_SH:v3sh_ish "
         "QUEUE_OC:tablequeue_wb QUEUE_IC:tablequeue_wb ]"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        print_register(os, v3::table().rows[c.r], c.value, c.flags);
        EXPECT_EQ(os.str(), c.text);
    }
}

// The interrupt-enable registers print PRIQ first (the Secure ones have none), and the control
// fields carry their help texts.
TEST(SmmuRegisterAccess, InterruptEnableAndControlFields) {
    // The order of the text is not the order of the bits: with value 2 it is PRIQ_IRQEN, printed
    // first, that shows 1, so it sits at bit 1. The Secure register printed with 7 has that bit
    // set and does not mention it.
    struct Case {
        v3::row r;
        uint64_t value;
        const char* text;
    } prints[] = {
        {v3::kSMMU_IRQ_CTRL, 5, "SMMU_IRQ_CTRL:[ PRIQ_IRQEN:0 EVENTQ_IRQEN:1 GERROR_IRQEN:1 ]"},
        {v3::kSMMU_IRQ_CTRLACK, 2, "SMMU_IRQ_CTRLACK:[ PRIQ_IRQEN:1 EVENTQ_IRQEN:0 GERROR_IRQEN:0 ]"},
        {v3::kSMMU_S_IRQ_CTRL, 7, "SMMU_S_IRQ_CTRL:[ EVENTQ_IRQEN:1 GERROR_IRQEN:1 ]"},
        {v3::kSMMU_S_IRQ_CTRLACK, 4, "SMMU_S_IRQ_CTRLACK:[ EVENTQ_IRQEN:1 GERROR_IRQEN:0 ]"},
        {v3::kSMMU_S_INIT, 1, "SMMU_S_INIT:[ INV_ALL:1 ]"},
    };
    for (const Case& c : prints) {
        std::ostringstream os;
        print_register(os, v3::table().rows[c.r], c.value);
        EXPECT_EQ(os.str(), c.text);
    }
    struct Help {
        v3::row r;
        const char* field;
        const char* help;
    } helps[] = {
        {v3::kSMMU_S_GATOS_CTRL, "RUN", "Run/running ATOS operation"},
        {v3::kSMMU_VATOS_CTRL, "RUN", "Run/running ATOS operation"},
        {v3::kSMMU_S_VATOS_CTRL, "RUN", "Run/running ATOS operation"},
        {v3::kSMMU_S_INIT, "INV_ALL", "Invalidate all cache and TLB contents"},
        {v3::kSMMU_IRQ_CTRL, "PRIQ_IRQEN", "PRIQ interrupt enable on the PRIQ becoming non-empty"},
        {v3::kSMMU_IRQ_CTRLACK, "EVENTQ_IRQEN", "EVENTQ interrupt enable on the event queue becoming non-empty"},
        {v3::kSMMU_S_IRQ_CTRL, "GERROR_IRQEN", "GERROR interrupt enable on a GERROR being activated"},
        {v3::kSMMU_S_IRQ_CTRLACK, "EVENTQ_IRQEN", "EVENTQ interrupt enable on the event queue becoming non-empty"},
    };
    for (const Help& h : helps) {
        const register_row_t& row = v3::table().rows[h.r];
        const field_row_t* found = nullptr;
        for (uint16_t i = 0; i < row.field_count; ++i)
            if (std::string(row.fields[i].name) == h.field)
                found = &row.fields[i];
        // The search leaves the pointer null when no field has the name, and the help text is read
        // through it in the next statement, so the test must stop here and say which field was
        // asked for.
        ASSERT_NE(found, nullptr) << row.name << "." << h.field;
        EXPECT_STREQ(found->help, h.help) << row.name;
    }
}

// The describer's verbose levels: a header line per field, then its description and layout, then
// its properties; really silent fields show only their header.
TEST(SmmuRegisterAccess, DescriberVerbosity) {
    // The first 63 places of a 64-bit layout pattern, bit 63 on the left, so one more character
    // completes it for a field that occupies bit 0.
    const std::string dashes7 = "--------_--------_--------_--------_--------_--------_--------_-------";
    const struct {
        uint32_t verbosity;
        uint64_t flags;
        const char* text;
    } cases[] = {
        {0, 2, "L1CD:[ V:1 L2Ptr_51_12:0x0000080000[000] ]"},
        {1, 2, "L1CD:[     V: V:1\n    L2Ptr_51_12: L2Ptr_51_12:0x0000080000[000]\n    SBZ_SMMUv3_0: \n"},
    };
    const uint64_t d = 0x80000001;
    for (const auto& c : cases) {
        std::ostringstream os;
        field_print_context ctx;
        ctx.os = &os;
        ctx.flags = c.flags;
        ctx.verbosity = c.verbosity;
        describe_register(ctx, descriptors::table().rows[descriptors::kL1CD], d);
        EXPECT_EQ(os.str(), c.text) << c.verbosity;
    }
    const register_row_t& row = descriptors::table().rows[descriptors::kL1CD];
    std::ostringstream os;
    field_print_context ctx;
    ctx.os = &os;
    ctx.flags = 2;
    ctx.verbosity = 3;
    // V is a single bit at position 0, so its pattern in place and its pattern shifted down to bit
    // 0 are identical. It has no properties to name, yet the heading and the closing blank line
    // are printed.
    describe_field(ctx, row.fields[0], 1, 0);
    EXPECT_EQ(os.str(), "    V: V:1\n        Valid\n        (1-bit , bit[0], @lsb:" + dashes7 + "1 @0:" + dashes7 +
                            "1)\n        Properties:\n\n");
    std::ostringstream ptr;
    ctx.os = &ptr;
    describe_field(ctx, row.fields[2], 0x80000, 12);
    EXPECT_NE(ptr.str().find("        (40-bits , [51:12], @lsb:--------_----1111_11111111_11111111_11111111_11111111_1111----_-------- @0:"),
              std::string::npos)
        << ptr.str();
    EXPECT_NE(ptr.str().find("            OxShifted<12>\n            print_if_current_print_flags<0x0000000000000006>\n\n"),
              std::string::npos)
        << ptr.str();
    std::ostringstream v3_0;
    ctx.os = &v3_0;
    ctx.flags = 1;
    describe_field(ctx, row.fields[2], 0x80000, 12);
    // The field's mask is 6, as its property line says, and 6 and 1 have no bit in common, so the
    // describer writes nothing at all, not even the header line.
    EXPECT_TRUE(v3_0.str().empty()) << "the SMMUv3.1 form is not shown for SMMUv3.0";
    // A context without flags of its own takes the revision the thread prints for.
    ctx.flags = 0;
    for (const uint64_t revision : {uint64_t(1), uint64_t(2), uint64_t(0)}) {
        print_flags_scope_t scope(revision);
        std::ostringstream own;
        ctx.os = &own;
        describe_field(ctx, row.fields[2], 0x80000, 12);
        // Mask 6 meets revision 2 and not revision 1, and a revision of 0 prints the field. Only
        // the middle of the three outcomes would change if the context's zero flags were taken
        // literally, so the loop covers each of them.
        EXPECT_EQ(own.str().empty(), revision == 1) << revision;
    }
    // A structure's fields carry their absolute bit numbers: the CD's TTB0 lies in word 1.
    const uint64_t cd[8] = {0, 0x10000};
    std::ostringstream whole;
    ctx.os = &whole;
    ctx.verbosity = 2;
    // TTB0 starts at bit 4 of word 1, which is bit 64 + 4 = 68 of the structure and ends at 64 +
    // 47 = 111. The word 0x10000 shifted down by 4 is 0x1000, printed with the four dropped bits
    // as [0].
    describe_structure(ctx, "CD", cd_fields::table(), cd, 8);
    EXPECT_NE(whole.str().find("    TTB0_47_4: TTB0_47_4:0x00000001000[0]\n        Translation Table Base for TT0\n"
                               "        (44-bits , [111:68], @lsb:"),
              std::string::npos)
        << whole.str();
    // The CD's property blocks: decimal fields name as<unsigned>, after Ox or really_silent.
    auto groups = [](int n) {
        std::string g;
        for (int i = 0; i < n; ++i) g += "--------_";
        return g;
    };
    const std::string ones32 = "11111111_11111111_11111111_11111111";
    // T0SZ is 24 in word 0, and MAIR0 is the low half of word 3, bit 3 x 64 = 192 onwards, which
    // is where the expected range [223:192] comes from.
    const uint64_t cd3[8] = {24, 0, 0, 0x44};
    std::ostringstream props;
    ctx.os = &props;
    // With flags 4 both the newer fields and the verbose property blocks are shown. The parts
    // searched for contain their neighbours' headings, so they also fix which field follows.
    ctx.flags = 4;
    ctx.verbosity = 3;
    describe_structure(ctx, "CD", cd_fields::table(), cd3, 8);
    for (const std::string& part : std::vector<std::string>{
             "    T0SZ_vexa64: T0SZ_vexa64:24\n        Vexa64: Encoded VA region size covered by TT0\n        "
             "(6-bits , [5:0], @lsb:" + groups(7) + "--111111 @0:" + groups(7) + "--111111)\n        Properties:\n"
             "            as<unsigned>\n\n    T0SZ_vexa32: ",
             "    MAIR0: MAIR0:0x00000044\n        Memory Attribute Indirection Register 0\n        "
             "(32-bits , [223:192], @lsb:" + groups(4) + ones32 + " @0:" + groups(4) + ones32 + ")\n"
             "        Properties:\n            Ox\n            as<unsigned>\n\n",
             "    model_PARTID: \n        (16-bits , [367:352], @lsb:",
             "        Properties:\n            really_silent\n            as<unsigned>\n\n    PMG: ",
             "    EPD0: EPD0:0\n        TT0 table walk disable\n        (1-bit , bit[14], @lsb:",
         })
        EXPECT_NE(props.str().find(part), std::string::npos) << part << "\n---\n" << props.str();
}


// The identification registers described field by field: one line at verbosity 0 (fields taken
// without sign), and above it each field's description and its layout note, whose patterns are
// as wide as the 32-bit register.
TEST(SmmuRegisterAccess, IdentificationRegistersAreDescribedFieldByField) {
    const auto described = [](std::size_t row, uint64_t value, uint32_t verbosity) {
        std::ostringstream os;
        field_print_context ctx;
        ctx.os = &os;
        ctx.verbosity = verbosity;
        describe_register(ctx, v3::table().rows[row], value);
        return os.str();
    };
    // The word splits as 0xFFF, 0x5, 0xA and 0x43B, that is 4095, 5, 10 and 1083. The top field
    // has all of its 12 bits set, so a signed reading would show up here as -1.
    EXPECT_EQ(described(v3::kSMMU_IIDR, 0xFFF5A43B, 0),
              "SMMU_IIDR:[ ProductID:4095 Variant:5 Revision:10 Implementer:1083 ]");
    EXPECT_EQ(described(v3::kSMMU_AIDR, 0x32, 0), "SMMU_AIDR:[ ArchMajorRev:3 ArchMinorRev:2 ]");
    std::ostringstream line;
    print_register(line, v3::table().rows[v3::kSMMU_AIDR], 0x32);
    EXPECT_EQ(line.str(), "SMMU_AIDR:[ ArchMajorRev:3 ArchMinorRev:2 ]");
    EXPECT_EQ(described(v3::kSMMU_IIDR, 0xFFF5A43B, 2),
              "SMMU_IIDR:[     ProductID: ProductID:4095\n"
              "        IMPDEF value identifying the SMMU part\n"
              "        (12-bits , [31:20], @lsb:11111111_1111----_--------_-------- @0:--------_--------_----1111_11111111)\n"
              "    Variant: Variant:5\n"
              "        IMPDEF value used to distinguish product variants\n"
              "        (4-bits , [19:16], @lsb:--------_----1111_--------_-------- @0:--------_--------_--------_----1111)\n"
              "    Revision: Revision:10\n"
              "        IMPDEF value used to distinguish minor revisions of the product\n"
              "        (4-bits , [15:12], @lsb:--------_--------_1111----_-------- @0:--------_--------_--------_----1111)\n"
              "    Implementer: Implementer:1083\n"
              "        The JEP106 code of the company that implemented the SMMU\n"
              "        (12-bits , [11:0], @lsb:--------_--------_----1111_11111111 @0:--------_--------_----1111_11111111)\n");
    // Level 3 differs from level 2 by the properties block. These fields have none, so only the
    // heading and a blank line follow each layout. Above level 0 the text is not closed with a
    // bracket.
    EXPECT_EQ(described(v3::kSMMU_AIDR, 0x32, 3),
              "SMMU_AIDR:[     ArchMajorRev: ArchMajorRev:3\n"
              "        Major architecture version number\n"
              "        (4-bits , [7:4], @lsb:--------_--------_--------_1111---- @0:--------_--------_--------_----1111)\n"
              "        Properties:\n\n"
              "    ArchMinorRev: ArchMinorRev:2\n"
              "        Minor architecture version number\n"
              "        (4-bits , [3:0], @lsb:--------_--------_--------_----1111 @0:--------_--------_--------_----1111)\n"
              "        Properties:\n\n");
}

// With nobody listening the bank serves plain accesses without building the access record; a
// bank whose sink hears everything takes the interpreter for the same accesses. Both must
// answer and store alike, whatever the conditions and write rules of each row say.
TEST(SmmuRegisterAccess, UnheardAccessesMatchTheInterpretersResults) {
    // Both banks live through the whole test, so enables, acknowledges and running bits left by
    // one write act as guards for the next. That reaches combinations of conditions that no table
    // of cases lists.
    Rig heard, quiet;
    quiet.bank.set_trace_sink(nullptr);
    const register_table_t& t = v3::table();
    std::vector<uint32_t> keys;
    for (std::size_t i = 0; i < t.count; ++i) {
        keys.push_back(t.rows[i].key);
        // A 64-bit register is also reached through its upper word, four bytes further on, and a
        // 4-byte write there must replace that half alone.
        if (t.rows[i].width == 64)
            keys.push_back(t.rows[i].key + 4);
    }
    // A fixed seed makes every run perform the same accesses, so a failure can be repeated.
    uint64_t seed = 1;
    for (int round = 0; round < 3; ++round)
        for (uint32_t key : keys) {
            // A linear congruential step that relies on unsigned wrap-around. The value is taken
            // from the upper half because the low bits of such a generator repeat after short
            // periods.
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const uint32_t v = uint32_t(seed >> 32);
            for (bool ns : {false, true}) {
                // The write is compared before the reads, since each access replaces the status
                // and results of the one before it in both banks.
                heard.write(key, v, 4, 1, ns);
                quiet.write(key, v, 4, 1, ns);
                EXPECT_EQ(heard.status, quiet.status) << std::hex << key;
                EXPECT_EQ(heard.results, quiet.results) << std::hex << key;
                EXPECT_EQ(heard.read(key, 4, 1, ns), quiet.read(key, 4, 1, ns)) << std::hex << key;
                EXPECT_EQ(heard.status, quiet.status) << std::hex << key;
                EXPECT_EQ(heard.results, quiet.results) << std::hex << key;
            }
            // Every register is compared, not just the one written, to catch a write that spilled
            // into a neighbour. The assertion stops at the first difference, because from then on
            // the banks would no longer be in the same state and later messages would mislead.
            for (std::size_t i = 0; i < t.count; ++i)
                ASSERT_EQ(heard.bank.storage(i).get(), quiet.bank.storage(i).get())
                    << t.rows[i].name << " after a write at " << std::hex << key;
        }
}

namespace {
// Counts the revokes a cell hands over; lets the group be handed again.
struct CountingOwner : SMMU::deferred_revoke_if {
    int deferred = 0;
    void defer(SMMU::condition_t::ConditionRemapDecisionGroup* g) override {
        ++deferred;
        // Clearing the pending mark lets the same group be handed over again. Without it a second
        // revoke would find the group already pending, and the counter could not tell one revoke
        // from several.
        g->deferral_pending = false;
    }
};
struct TestCondition : SMMU::condition_t {
    std::ostream& print(std::ostream& os) const override { return os << "test-condition"; }
};
// A cell whose condition hands its revokes to a counting owner.
struct ConditionedCell {
    // The cell, the condition and the counter of its revokes in one object. Attaching the
    // condition to the cell is left to the test, because the mask varies, and some tests want a
    // cell without it.
    register_storage_t s{32};
    TestCondition condition;
    CountingOwner owner;
    ConditionedCell() { condition.group()->deferral_owner = &owner; }
    // Members are destroyed in reverse order, so the owner goes before the condition. The group
    // must let go of its pointer first, or it would refer to a dead object while the condition is
    // torn down.
    ~ConditionedCell() { condition.group()->deferral_owner = nullptr; }
};
// The inputs are the cell's setup and one write; the results are the stored value, the calls of a
// thunk that watches every bit and the revokes handed to the owner.
struct CellCase {
    uint64_t valid, fixed_mask, fixed_value, condition_mask, before, written, stored;
    int thunk_calls, revokes;
};
} // namespace

// The SMMUv2 form of a cell: valid bits, a preserved value of its own, the condition after the
// thunks; the SMMUv3 form (the tests above) keeps its preserved bits at their current value.
TEST(SmmuRegisterAccess, CellWithValidBitsPreservedValueAndCondition) {
    // The stored value is the written one cut to the valid bits, with the fixed bits replaced by
    // their own value: 0x31 with 0x30 fixed at 0 is stored as 0x01. The condition is revoked when
    // a changed bit lies in its mask, so 0x08000000 under mask 0xF7FFFFFF calls the thunk and
    // revokes nothing.
    const CellCase cases[] = {
        // valid      fixed   value cond        before written      stored      thunks revokes
        {0x0FFFFDFF, 0, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0x0FFFFDFF, 1, 1},
        {0x3FFFF5FF, 0, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0x3FFFF5FF, 1, 1},
        {0x1FFFFFFF, 0, 0, 0xF7FFFFFF, 0, 0x08000000, 0x08000000, 1, 0},  // SPMEN: no condition step
        {0x1FFFFFFF, 0, 0, 0xF7FFFFFF, 0, 0x000000FF, 0x000000FF, 1, 1},
        {0x0FFFFDFF, 0x30, 0, 0xFFFFFFFF, 0, 0x31, 0x01, 1, 1},             // a 0x30 watcher stays quiet
        {0x0FFFFDFF, 0x30, 0x10, 0xFFFFFFFF, 0x10, 0x20, 0x10, 0, 0},       // fixed bits win, no change
        {0x0FFFFDFF, 0x1, 0x1, 0xFFFFFFFF, 0x1, 0, 0x1, 0, 0},
        {0xFFFFFFFF, 0, 0, 0, 0, 0x5, 0x5, 1, 0},                           // no condition mask
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.written);
        ConditionedCell cell;
        register_storage_t& s = cell.s;
        s.set_valid(c.valid);
        s.set_condition(&cell.condition, c.condition_mask);
        s.configure(c.fixed_mask, c.fixed_value);
        // The starting value is set silently and before the thunks are added, so the counters
        // contain only what the tested write causes.
        s.set_silently(c.before);
        int calls = 0, watched_calls = 0;
        s.add_thunk({~uint64_t(0), false, &calls, [](void* p, uint64_t, uint64_t) { ++*static_cast<int*>(p); }});
        s.add_thunk({0x20, false, &watched_calls, [](void* p, uint64_t, uint64_t) { ++*static_cast<int*>(p); }});
        s.write(c.written);
        EXPECT_EQ(s.get(), c.stored);
        EXPECT_EQ(calls, c.thunk_calls);
        // The watcher follows bit 5 of the stored values, not of the written one. Written 0x31 has
        // the bit set, but it is fixed at 0, nothing changes there, and the watcher must stay at
        // zero.
        EXPECT_EQ(watched_calls, int(((c.before ^ c.stored) & 0x20) != 0));
        EXPECT_EQ(cell.owner.deferred, c.revokes);
    }
}

// A write by the owner of the cell's only thunk, of a value stored as given, is not heard by
// that thunk; any other thunk, a fixed bit that changes the value or a condition makes it a write.
TEST(SmmuRegisterAccess, AWriteByTheOwnerOfTheOnlyThunkGoesUnheard) {
    struct Case {
        const char* what;
        bool other_thunk, fixed_bit, condition, by_other;
        int own_calls, other_calls, revokes;
    };
    const Case cases[] = {
        {"its only thunk", false, false, false, false, 0, 0, 0},
        {"another thunk too", true, false, false, false, 1, 1, 0},
        {"a fixed bit changes the value", false, true, false, false, 1, 0, 0},
        {"a condition on the cell", false, false, true, false, 1, 0, 1},
        {"written by someone else", false, false, false, true, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConditionedCell cell;
        register_storage_t& s = cell.s;
        if (c.condition)
            s.set_condition(&cell.condition, ~uint64_t(0));
        if (c.fixed_bit)
            s.configure(0x100, 0);
        // The addresses of these counters serve as identities too. Each is the context of a thunk,
        // and write_by is given one to say who is writing; stranger is registered nowhere and
        // stands for any other writer.
        int own = 0, other = 0, stranger = 0;
        const auto count = [](void* p, uint64_t, uint64_t) { ++*static_cast<int*>(p); };
        s.add_thunk({~uint64_t(0), false, &own, count});
        if (c.other_thunk)
            s.add_thunk({~uint64_t(0), false, &other, count});
        // The written 0x105 includes bit 8, the one that the fixed-bit case holds at 0. There 0x5
        // is stored instead, so the writer does not know the result and its thunk has to be
        // called.
        s.write_by(c.by_other ? static_cast<void*>(&stranger) : static_cast<void*>(&own), 0x105);
        EXPECT_EQ(s.get(), c.fixed_bit ? 0x5u : 0x105u);
        EXPECT_EQ(own, c.own_calls);
        EXPECT_EQ(other, c.other_calls);
        EXPECT_EQ(cell.owner.deferred, c.revokes);
    }
}

TEST(SmmuRegisterAccess, CellConfigurationStoreWalksThunksWithoutConditionStep) {
    register_storage_t s(32);
    TestCondition condition;
    CountingOwner owner;
    condition.group()->deferral_owner = &owner;
    s.set_condition(&condition, 0xFFFFFFFF);
    s.set_valid(0x0FFFFDFF);
    // An ordinary write with the condition attached, made before any thunk exists. It brings the
    // counter to 1, the level the later check compares with.
    s.write(0xF0);
    EXPECT_EQ(owner.deferred, 1);
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    s.add_thunk({0xC0, false,
                 &seen,
                 [](void* p, uint64_t o, uint64_t n) {
                     static_cast<std::vector<std::pair<uint64_t, uint64_t>>*>(p)->push_back({o, n});
                 }});
    // Fixing bits 7:6 at 0 changes the stored 0xF0 to 0x30. The thunk must be told of it, but the
    // counter stays at 1, since a configuration step does not revoke the condition.
    s.configure(0xC0, 0);  // TRANSIENTCFG fixed at 0
    EXPECT_EQ(s.get(), 0x30u);
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint64_t>>{{0xF0, 0x30}}));
    EXPECT_EQ(owner.deferred, 1);
    s.fix_bits(0x1, 1);  // adds a bit, keeps the earlier ones
    EXPECT_EQ(s.preserved(), 0xC1u);
    EXPECT_EQ(s.preserved_value(), 0x1u);
    EXPECT_EQ(s.get(), 0x31u);
    s.write(0xFFFFFFFF);
    // From the valid bits 0x0FFFFDFF the fixed 0xC0 drops out and bit 0 stays at its fixed 1,
    // giving 0x0FFFFD3F. Once bit 7 is freed, the same write gives 0x0FFFFDBF.
    EXPECT_EQ(s.get(), 0x0FFFFD3Fu);
    s.free_bits(0x80);
    s.write(0xFFFFFFFF);
    EXPECT_EQ(s.get(), 0x0FFFFDBFu);
    // A v3-style fix on a v2 cell keeps the own preserved value in step.
    s.fix_bits_to_zero(0x2);
    s.write(0xFFFFFFFF);
    // Bit 1 is newly fixed at 0 and bit 0 is still fixed at 1, so the low two bits read 1 after
    // writing all ones. A preserved value out of step with its mask would show in this pair.
    EXPECT_EQ(s.get() & 0x3, 0x1u);
    // The owner is declared after the condition and therefore destroyed before it, so the pointer
    // has to be removed while both are alive.
    condition.group()->deferral_owner = nullptr;
}

TEST(SmmuRegisterAccess, CellTextEndsWithItsConditionMask) {
    register_storage_t s(32);
    // The mask alone is under test, so no condition is given; the text mentions the mask even with
    // a null condition.
    s.set_condition(nullptr, 0xF7FFFFFF);
    s.set_silently(0x12);
    std::ostringstream os;
    // The caller's mode applies to the part printed by the callback, where 0x12 appears as 12. The
    // mask that follows must be lowercase with eight digits all the same.
    os << std::hex << std::uppercase;
    print_cell(os, s, [](std::ostream& o, uint64_t v) { o << "REG:[ v:" << v << " ]"; });
    EXPECT_EQ(os.str(), "REG:[ v:12 ] with condition mask 0xf7ffffff");
    os.str("");
    os << 255;  // the stream keeps its own mode
    EXPECT_EQ(os.str(), "FF");
    std::ostringstream row;
    register_storage_t idr(32);
    idr.set_condition(nullptr, 0x4);
    print_cell(row, v3::table().rows[0], idr);
    EXPECT_NE(row.str().find("] with condition mask 0x00000004"), std::string::npos) << row.str();
    // A caller's base prefix and left adjustment do not reach the mask.
    std::ostringstream odd;
    odd << std::showbase << std::left;
    print_cell(odd, s, [](std::ostream& o, uint64_t) { o << "REG:[ ]"; });
    EXPECT_EQ(odd.str(), "REG:[ ] with condition mask 0xf7ffffff");
}

// Behind a bus slave a burst reaches the bank one beat at a time, the record's data moved past
// the beats done and its beat count kept: every fill and store stays inside the master's buffer.
TEST(SmmuRegisterAccess, LongBurstsThroughABusSlaveStayInsideTheirBuffer) {
    v3_register_bank_t bank{v3::table()};
    Sink sink;
    bank.set_trace_sink(&sink);
    std::unique_ptr<pv::BusMaster> master(new pv::BusMaster("top.master", nullptr));
    std::unique_ptr<pv::BusSlave> slave(pv::BusSlave::create("top.smmu", nullptr, ~uint64_t(0), 4));
    master->pvbus_m.connectTo(slave->pvbus_s);
    // Opens the whole address range for reads and writes in device mode, so that the master's
    // bursts arrive at the functions bound below.
    slave->control->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    pv::Device& device = slave->device;
    device.read.bindFunction([&](pv::ReadTransaction t) { return bank.read(0, t); });
    device.write.bindFunction([&](pv::WriteTransaction t) { return bank.write(0, t); });
    pv::TransactionGenerator* gen = master->control.createTransactionGenerator();
    constexpr uint8_t kCanary = 0x5C;
    const struct {
        uint64_t address;
        // The beat size as a power of two: 2 means four bytes and 3 means eight, so code 3 with 64
        // beats moves 512 bytes.
        int32_t size_code;
        uint32_t beats;
    } shapes[] = {{0x0, 2, 64}, {0x0, 3, 64}, {0x20, 3, 16}, {0x1000, 2, 3}, {0x4, 2, 64}};
    for (const auto& s : shapes) {
        const std::size_t n = (std::size_t(1) << s.size_code) * s.beats;
        // The 64 extra bytes behind the burst's n hold a known pattern. A fill that used the full
        // beat count from an already advanced data pointer would run into them.
        std::vector<uint8_t> buffer(n + 64, kCanary);
        std::vector<uint8_t> statuses(s.beats, 0);
        gen->readBurst(s.address, buffer.data(), s.size_code, s.beats, false, statuses.data());
        // Writes back the data that the read has just left in the buffer. A write must only take
        // bytes from the buffer, so the tail is counted once after both directions.
        gen->writeBurst(s.address, buffer.data(), s.size_code, s.beats, false, statuses.data());
        EXPECT_EQ(std::count(buffer.begin() + std::ptrdiff_t(n), buffer.end(), kCanary), 64)
            << std::hex << s.address << " " << s.size_code << "x" << std::dec << s.beats;
    }
}

// A burst that runs past the top of the address space is one empty range: the port hands it to
// the register code once as it came, so it never wraps round to the registers at offset 0.
TEST(SmmuRegisterAccess, BurstsWrappingPastTheTopReachNoLowRegister) {
    Rig r;
    // Values that the buffer's fill cannot produce by chance, placed in two identification
    // registers. Finding either one in the data of a read would prove that the burst had wrapped
    // round to them.
    r.set("SMMU_IDR0", 0x09000203);
    r.set("SMMU_IDR1", 0x01080010);
    // From 0xFFFFFFFFFFFFFFF8 two 4-byte beats fit below the top of the address space, so a third
    // one would wrap to offset 0. With 16 beats the wrapped part would run on past SMMU_CR0 at
    // 0x20.
    const struct {
        uint64_t address;
        uint32_t size, beats;
        bool exclusive;
    } shapes[] = {{0xFFFFFFFFFFFFFFF8ull, 4, 4, false}, {0xFFFFFFFFFFFFFFF8ull, 4, 16, false},
                  {0xFFFFFFFFFFFFFFF0ull, 8, 8, false}, {0xFFFFFFFFFFFFFFFCull, 4, 3, false},
                  {0xFFFFFFFFFFFFFFF8ull, 4, 16, true}};
    for (const auto& s : shapes) {
        std::ostringstream what;
        what << std::hex << s.address << " " << std::dec << s.size << "x" << s.beats << (s.exclusive ? " excl" : "");
        const std::size_t n = std::size_t(s.size) * s.beats;
        std::vector<uint8_t> buffer(n, 0xEE), responses(s.beats, 0x55);
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::EXCLUSIVE, s.exclusive);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, s.size);
        rec.beatCount = s.beats;
        rec.data = buffer.data();
        rec.beatStatus = responses.data();
        pv::ReadTransaction rd(s.address, &rec, &at);
        EXPECT_EQ(r.bank.read(0, rd), pv::Tx_Result::OK) << what.str();
        EXPECT_EQ(rec.completedBeats, s.beats) << what.str();
        for (std::size_t i = 0; i + 4 <= n; i += 4) {
            uint32_t w;
            std::memcpy(&w, &buffer[i], 4);
            // Every aligned word is searched and not only the beats past the top, so the test does
            // not depend on where in the buffer a wrapped beat would have put its data.
            EXPECT_NE(w, 0x09000203u) << what.str() << " word " << i / 4;
            EXPECT_NE(w, 0x01080010u) << what.str() << " word " << i / 4;
        }
        // An empty range is no burst to split, so an exclusive one is not answered as one.
        for (uint8_t v : responses)
            EXPECT_NE(v, pv::Tx_Result::EXCLUSIVEABORT) << what.str();
        // All ones would set whatever enable bits the write reached, which the zero checks on
        // SMMU_CR0 and SMMU_IRQ_CTRL would show.
        std::fill(buffer.begin(), buffer.end(), 0xFF);
        // The record is used again for the write, so the count from the read has to go; otherwise
        // the check after the write could pass on the old number.
        rec.completedBeats = 0;
        pv::WriteTransaction wr(s.address, &rec, &at);
        EXPECT_EQ(r.bank.write(0, wr), pv::Tx_Result::OK) << what.str();
        EXPECT_EQ(rec.completedBeats, s.beats) << what.str();
        EXPECT_EQ(r.get("SMMU_CR0"), 0u) << what.str();
        EXPECT_EQ(r.get("SMMU_IRQ_CTRL"), 0u) << what.str();
    }
}

// The completions of both register families call an access's completion callback once an
// accepted read or write is done, after its line, with its three words and the register's value;
// a refused access calls nothing.
TEST(SmmuRegisterAccess, CompletionsCallTheAccessesCallbackAfterTheirLine) {
    // Static because the callback below is a lambda without captures and can reach only objects
    // with static storage. The same holds for the pointer to the sink.
    static std::vector<std::string> heard;
    static Sink* seen = nullptr;
    Sink sink;
    seen = &sink;
    register_member_t m;
    m.slot.name = "R";
    const struct {
        bool write;
        uint32_t results;
        uint64_t data;  // written, or the value read
        bool called;
    } cases[] = {
        {false, 0, 0x1234, true},
        {true, 0, 0xABCD, true},
        {false, 0x40000001u, 0x1234, false},
        {true, 0x40000002u, 0xABCD, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.write ? "write " : "read ") + std::to_string(c.results));
        heard.clear();
        // Emptied for each case because the callback reports how many sources have fired; lines
        // from an earlier case would be counted too.
        sink.lines.clear();
        register_storage_t s{32};
        uint8_t buf[8] = {};
        std::memcpy(buf, &c.data, 8);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        v3_register_access_t a;
        a.is_read = !c.write;
        a.results = c.results;
        // Logs the three argument words, the value and the number of sources that have fired by
        // then. A count of 1 proves that the access's own line came before the callback.
        a.on_access = [](const uint64_t(&args)[3], uint64_t& value) {
            std::ostringstream os;
            os << args[0] << "," << args[1] << "," << args[2] << ":" << std::hex << value << " after "
               << seen->lines.size() << " sources";
            heard.push_back(os.str());
        };
        a.callback_args[0] = 1;
        a.callback_args[1] = 2;
        a.callback_args[2] = 3;
        if (c.write) {
            pv::WriteTransaction tx(0x10, &rec, &at);
            a.transaction = &tx;
            // The write takes its data from the transaction and puts it in the cell, which starts
            // at 0, so the value the callback sees must have passed through the store.
            finish_register_write(sink, a, m, s);
        } else {
            pv::ReadTransaction tx(0x10, &rec, &at);
            a.transaction = &tx;
            // The read is handed the register's value directly, as its owner has already obtained
            // it.
            finish_register_read(sink, a, m, c.data);
        }
        std::ostringstream want;
        want << "1,2,3:" << std::hex << c.data << " after 1 sources";
        EXPECT_EQ(heard, c.called ? std::vector<std::string>{want.str()} : std::vector<std::string>{});
    }
    // The sink is local to this test, so the static pointer must not outlive it.
    seen = nullptr;
}

// A completion's status is the record's as its callback leaves it: a callback that faults an
// accepted read or write gets ABORT from either. An SMMUv2 write's callback gets the register's
// storage itself, so what it leaves there is the register's value.
TEST(SmmuRegisterAccess, CompletionsAnswerWithTheResultsTheCallbackLeaves) {
    // The callback needs the access record itself to change its results, and it notes the address
    // of the value it was given; having no captures, it finds both through these static pointers.
    static v3_register_access_t* record = nullptr;
    static const uint64_t* given = nullptr;
    Sink sink;
    for (const bool write : {true, false}) {
        for (const bool v2 : {false, true}) {
            SCOPED_TRACE(std::string(write ? "write" : "read") + (v2 ? ", v2" : ""));
            register_member_t m;
            m.slot.name = "R";
            m.v2 = v2;
            register_storage_t s{32};
            uint8_t buf[8] = {0x34, 0x12};
            pv::TransactionRecord rec;
            pv::setTransactionAccessSize(rec, 4);
            rec.data = buf;
            pv::TransactionAttributes at;
            v3_register_access_t a;
            a.is_read = !write;
            record = &a;
            given = nullptr;
            // Does three things the completion has to respect: it notes where the value lives,
            // marks the access as faulting and overwrites the value. The record enters with
            // results of 0, so the access counts as accepted until this runs.
            a.on_access = [](const uint64_t(&)[3], uint64_t& value) {
                given = &value;
                record->results |= results::is_faulting;
                value = 0x5678;
            };
            pv::Tx_Result status;
            if (write) {
                pv::WriteTransaction tx(0x10, &rec, &at);
                a.transaction = &tx;
                status = finish_register_write(sink, a, m, s);
            } else {
                pv::ReadTransaction tx(0x10, &rec, &at);
                a.transaction = &tx;
                status = finish_register_read(sink, a, m, 0x1234);
            }
            // Expected in all four combinations: the bus status has to be worked out after the
            // callback has returned, or the fault added there would be lost.
            EXPECT_EQ(status, pv::Tx_Result::ABORT);
            // Only this combination promises that the reference is the cell's own storage, so only
            // here must the 0x5678 written through it be found in the register afterwards.
            if (write && v2) {
                EXPECT_EQ(given, s.value_address());
                EXPECT_EQ(s.get(), 0x5678u);
            }
        }
    }
    // The record it points to lived inside the loop and is gone by now.
    record = nullptr;
}
