// Each register's own printers: print_R writes its name and the field list of its storage,
// print_R_fields the field list of a value, as the register file's dump shows them.
#include <gtest/gtest.h>

#include "bank_access.h"

#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>
#include <sstream>
#include <string>

#include "smmu_registers.h"
#include "smmuv3/register_file.h"
#include "smmuv3/register_members.h"

using namespace smmuv3;

namespace {

// The dump check below counts how many registers it finds, so the file is built from ids that come
// from the rig's everyOptionalRegister().
smmu_ids_t features() { return smmuv3::v3::port_rig::everyOptionalRegister(); }

// Writes one 32-bit value through the bank's port and requires it to be accepted. The record only
// points at the local buffer, so buffer, record and transaction all have to live until write
// returns. The ASSERT leaves just this helper: the calling test is marked failed but carries on.
void write32(v3_register_file_t& rf, uint64_t addr, uint32_t v) {
    uint8_t buf[4];
    std::memcpy(buf, &v, 4);
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, 4);
    rec.data = buf;
    pv::TransactionAttributes at;
    pv::WriteTransaction tx(addr, &rec, &at);
    access_status_t st;
    rf.bank().write(0, tx, &st);
    ASSERT_EQ(st, access_status_t::accepted) << std::hex << addr;
}

using printer_t = std::ostream& (*)(const register_storage_t&, std::ostream&);
using fields_printer_t = void (*)(std::ostream&, uint64_t);
using value_visitor_t = void (*)(const field_print_context&, uint64_t);
// One row of the printer table: a register's name, its row number in the bank and its three
// printing functions. The row number indexes both the bank's storage and its table rows, so one
// entry reaches the cell and its description.
struct member_t {
    const char* name;
    std::size_t row;
    printer_t print;
    fields_printer_t print_fields;
    value_visitor_t describe_fields;  // the field visitor given (context, value)
};
// The register list macro is expanded with VP_MEMBER_CASE, so a register added to that list gets
// its entry here without an edit. #R gives the printed name, ##R builds the constant and function
// names, and the cast picks the visitor overload that takes a context and a value.
const member_t kMembers[] = {
#define VP_MEMBER_CASE(R) \
    {#R, v3::k##R, &print_##R, &print_##R##_fields, static_cast<value_visitor_t>(&describe_##R##_fields)},
    VP_SMMU_V3_REGISTERS(VP_MEMBER_CASE)
#undef VP_MEMBER_CASE
};

} // namespace

// Written through the register port, each register prints as the dump's line for it; a value
// given to print_R_fields prints as the register holding it would.
TEST(SmmuRegisterMembers, EachRegisterPrintsAsTheDumpShowsIt) {
    // The order matters: configure has to succeed before the registers are used, and the writes
    // come after reset so that the dump shows the written values.
    v3_register_file_t rf(features());
    ASSERT_TRUE(rf.configure());
    rf.reset();
    // 0x10008 is bit 16 plus 8 in the low bits. This register and SMMU_CR1 are written before
    // SMMU_CR0, because setting SMMUEN there puts the stream table configuration into use.
    write32(rf, 0x88, 0x10008);  // SMMU_STRTAB_BASE_CFG: two-level, SIDSIZE 8
    write32(rf, 0x28, 0x555);    // SMMU_CR1
    write32(rf, 0x20, 0x19);     // SMMU_CR0: ATSCHK, CMDQEN, SMMUEN
    std::ostringstream dump;
    rf.print_registers(dump);
    // The leading newline guarantees a character before each name, so reading all[at - 1] below
    // cannot run off the front of the string.
    const std::string all = "\n" + dump.str() + "\n";
    std::size_t seen = 0;
    for (const member_t& m : kMembers) {
        const register_storage_t& cell = rf.bank().storage(m.row);
        std::ostringstream whole, fields;
        m.print(cell, whole);
        // The field list ends in a blank and has no brackets. The expected whole line is therefore
        // name, ":[ ", list, "]", as in "SMMU_AIDR:[ ArchMajorRev:3 ArchMinorRev:2 ]".
        m.print_fields(fields, cell.get());
        EXPECT_EQ(whole.str(), std::string(m.name) + ":[ " + fields.str() + "]") << m.name;
        // Its field visitor: the compact list at level 0, the described fields above it.
        for (const uint32_t level : {0u, 1u, 3u}) {
            // One printer serves all three outputs of a level: only its target stream is switched,
            // so the verbosity is the same for the visitor, for describe_register and for the
            // value overload.
            std::ostringstream visited, described;
            field_print_context printer;
            printer.os = &visited;
            printer.verbosity = level;
            fields_describer_of(m.row)(printer, cell);
            printer.os = &described;
            describe_register(printer, rf.bank().table().rows[m.row], cell.get());
            const std::string head = std::string(m.name) + ":[ ";
            // describe_register adds the name and opening bracket that the visitor leaves out. The
            // closing bracket is expected at level 0 only; at levels 1 and 3 the text ends where
            // the visitor's text ends.
            EXPECT_EQ(head + visited.str() + (level ? "" : "]"), described.str()) << m.name << " level " << level;
            // print_fields knows no verbosity and gives the compact list, so it can be compared
            // with the visitor at level 0 alone.
            if (level == 0) {
                EXPECT_EQ(visited.str(), fields.str()) << m.name;
            }
            // Given the value instead of the storage, the visitor writes the same.
            std::ostringstream by_value;
            printer.os = &by_value;
            m.describe_fields(printer, cell.get());
            EXPECT_EQ(by_value.str(), visited.str()) << m.name << " level " << level;
        }
        // The pointer registers print what their queue holds; the rest as stored.
        const register_row_t& r = rf.bank().table().rows[m.row];
        // The continue skips only the comparison with the dump; the printers of these four kinds
        // of register have already been checked above.
        if (r.hook == hook_t::cmdq_prod || r.hook == hook_t::cmdq_cons || r.hook == hook_t::eventq_prod ||
            r.hook == hook_t::eventq_cons)
            continue;
        // The ":[ " is part of the search, so SMMU_CR0 does not stop at SMMU_CR0ACK. A register
        // that the dump does not show is passed over, and the count after the loop limits how
        // often that may happen.
        const std::size_t at = all.find(std::string(m.name) + ":[ ");
        if (at == std::string::npos) continue;
        ++seen;
        // A tab or blank must stand before the name, which rules out a hit on the tail of a longer
        // name.
        const char before = all[at - 1];
        EXPECT_TRUE(before == '\t' || before == ' ') << m.name;
        // Compares exactly as many characters as the register's own line has, so whatever follows
        // it in the dump plays no part.
        EXPECT_EQ(all.compare(at, whole.str().size(), whole.str()), 0)
            << m.name << ": " << whole.str() << "\n" << all.substr(at, whole.str().size());
    }
    // At least 81 registers must have been found. Without this bound, a dump in which no name was
    // found would pass the loop with nothing compared.
    EXPECT_GT(seen, 80u);
    // Literal texts, so that the printers are also held to known output and not just to each
    // other. 0x19 is bits 4, 3 and 0, giving ATSCHK, CMDQEN and SMMUEN; 0x1C0 is bits 8 to 6,
    // giving VMW 7; 0x32 splits into the nibbles 3 and 2.
    const struct {
        fields_printer_t print_fields;
        uint64_t value;
        const char* text;
    } cases[] = {
        {&print_SMMU_CR0_fields, 0x19, "VMW:0 ATSCHK:1 CMDQEN:1 EVENTQEN:0 PRIQEN:0 SMMUEN:1 "},
        {&print_SMMU_CR0ACK_fields, 0x1C0, "VMW:7 ATSCHK:0 CMDQEN:0 EVENTQEN:0 PRIQEN:0 SMMUEN:0 "},
        {&print_SMMU_AIDR_fields, 0x32, "ArchMajorRev:3 ArchMinorRev:2 "},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        c.print_fields(os, c.value);
        EXPECT_EQ(os.str(), c.text);
    }
    std::ostringstream cr0;
    // The cell still holds the 0x19 written through the port at the start, so this also shows that
    // the write reached the storage.
    print_SMMU_CR0(rf.bank().storage(v3::kSMMU_CR0), cr0);
    EXPECT_EQ(cr0.str(), "SMMU_CR0:[ VMW:0 ATSCHK:1 CMDQEN:1 EVENTQEN:0 PRIQEN:0 SMMUEN:1 ]");
    // A field visitor given a plain value: the reason word's fields in their print order (not
    // the bit order), shown for SMMUv3.2 and hidden for SMMUv3.0 and SMMUv3.1.
    const struct {
        // The flags select which fields the visitor shows. 0xFC sets bits 2 to 7, which turns on
        // all six fields with flags 4, while flags 1 and 2 give an empty text for the same value.
        // 0x28 has bits 3 and 5 set, so exactly two fields print as 1.
        value_visitor_t visit;
        uint64_t value, flags;
        const char* text;
    } visits[] = {
        {&describe_SMMU_GERROR_REASON_fields, 0xFC, 4,
         "MSI_GERROR_RPF:1 MSI_EVENTQ_RPF:1 MSI_CMDQ_RPF:1 EVENTQ_RPF:1 MSI_PRIQ_RPF:1 PRIQ_RPF:1 "},
        {&describe_SMMU_GERROR_REASON_fields, 0x28, 4,
         "MSI_GERROR_RPF:0 MSI_EVENTQ_RPF:1 MSI_CMDQ_RPF:0 EVENTQ_RPF:0 MSI_PRIQ_RPF:0 PRIQ_RPF:1 "},
        {&describe_SMMU_S_GERROR_REASON_fields, 0xFC, 4,
         "MSI_GERROR_RPF:1 MSI_EVENTQ_RPF:1 MSI_CMDQ_RPF:1 EVENTQ_RPF:1 "},
        {&describe_SMMU_GERROR_REASON_fields, 0xFC, 1, ""},
        {&describe_SMMU_GERROR_REASON_fields, 0xFC, 2, ""},
    };
    for (const auto& v : visits) {
        std::ostringstream os;
        // A new context for each case, so flags set for one case cannot carry over into the next.
        field_print_context printer;
        printer.os = &os;
        printer.flags = v.flags;
        v.visit(printer, v.value);
        EXPECT_EQ(os.str(), v.text) << std::hex << v.value << " flags " << v.flags;
    }
    // Their value printers take the reason word itself.
    std::ostringstream reason, secure_reason;
    // These two take the 64-bit or narrower value directly where print_SMMU_CR0 takes a storage
    // cell. The secure word prints four fields, without the two PRIQ ones.
    print_SMMU_GERROR_REASON(0x28, reason);
    print_SMMU_S_GERROR_REASON(0x24, secure_reason);
    EXPECT_EQ(reason.str(), "SMMU_GERROR_REASON:[ MSI_GERROR_RPF:0 MSI_EVENTQ_RPF:1 MSI_CMDQ_RPF:0 EVENTQ_RPF:0 "
                            "MSI_PRIQ_RPF:0 PRIQ_RPF:1 ]");
    EXPECT_EQ(secure_reason.str(),
              "SMMU_S_GERROR_REASON:[ MSI_GERROR_RPF:0 MSI_EVENTQ_RPF:1 MSI_CMDQ_RPF:0 EVENTQ_RPF:1 ]");
}

namespace {

// Records the bank's lines with the source each was fired on, in firing order. Comparing two of
// these vectors therefore checks sources, texts and order at once.
struct lines_t : register_trace_sink_if {
    std::vector<std::pair<register_trace_t, std::string>> lines;
    // Answering true for every source means that no line is held back because its source is
    // switched off.
    bool active(register_trace_t) const override { return true; }
    void fire(register_trace_t t, const std::string& s) override { lines.emplace_back(t, s); }
};

// One 4-byte access at `addr` through the bank's port, or through `member` on a record built as
// the dispatcher builds it, with the port's results; the lines either path gave.
struct access_rig_t {
    // A bare bank over the v3 table, with no register file around it. The bank is given the
    // address of this rig's own sink, so a rig must stay where it was built.
    v3_register_bank_t bank{v3::table()};
    lines_t sink;
    // The transactions point into this member and not into a local buffer, so data() can still
    // read the result after port or direct has returned.
    uint8_t buf[8] = {};
    access_rig_t() { bank.set_trace_sink(&sink); }
    // Sends the access down the bank's normal path and returns the results word the bank worked
    // out, which the tests then hand to direct. A read also starts with `data` in the buffer, so a
    // read that fills nothing leaves that value visible.
    template <class Tx>
    uint32_t port(uint64_t addr, uint32_t data) {
        std::memcpy(buf, &data, 4);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        Tx tx(addr, &rec, &at);
        uint32_t results = 0;
        if constexpr (std::is_same<Tx, pv::ReadTransaction>::value)
            bank.read(0, tx, nullptr, &results);
        else
            bank.write(0, tx, nullptr, &results);
        return results;
    }
    // Builds the access record by hand and calls `member` on it. The results word is taken as
    // given and not worked out here, so a test can present any verdict, such as a faulting access.
    // What comes back is the member's own status.
    template <class Tx, class Member>
    uint32_t direct(uint64_t addr, uint32_t data, uint32_t results, Member member) {
        std::memcpy(buf, &data, 4);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        Tx tx(addr, &rec, &at);
        // Fields not set here keep their defaults. The lambda passed as `member` gets the record
        // by reference and can add masks, reasons or a callback before it calls the bank.
        v3_register_access_t a;
        // The record points at a transaction local to this call, so neither the record nor a
        // handle on it may be used after direct returns. Tests that look at a handle do so inside
        // the lambda.
        a.transaction = &tx;
        a.is_read = std::is_same<Tx, pv::ReadTransaction>::value;
        a.offset = uint32_t(addr);
        a.results = results;
        return member(a);
    }
    uint32_t data() const {
        uint32_t v;
        std::memcpy(&v, buf, 4);
        return v;
    }
};

// A register's read member through its handle: a served read clears the handle's access.
uint32_t serve_read(v3_register_bank_t& b, v3_register_access_t& a, uint32_t (v3_register_bank_t::*read)(access_handle_t&),
                    std::size_t row) {
    // The handle ties the access record to the storage of one row. The member clears h.access when
    // it has served the read, which is how a caller tells a served read from a refused one.
    access_handle_t h{&a, &b.storage(row)};
    const uint32_t status = (b.*read)(h);
    EXPECT_EQ(h.access, nullptr) << "a served read clears its handle";
    return status;
}

} // namespace

// Each register's read and write members serve and describe an access as the port's path does:
// the same lines on the same sources, the same data, status 1 accepted and 2 faulting.
TEST(SmmuRegisterMembers, AccessMembersServeAndDescribeAsThePortDoes) {
    using rx = pv::ReadTransaction;
    using wx = pv::WriteTransaction;
    struct case_t {
        const char* what;
        bool read;
        uint64_t addr;
        uint32_t data;
        std::function<uint32_t(v3_register_bank_t&, v3_register_access_t&)> member;
        // The status expected from `member`. Trace members are wrapped to return 1, and
        // completions are mapped from Tx_Result: OK becomes 1, anything else 2.
        uint32_t status;
    };
    // The results word comes from the port, so these cases include refused writes without naming a
    // reason. A refused write need not fault: write_SMMU_IDR1 on its read-only register still
    // answers 1, and only the line it leaves tells of the refusal.
    const case_t cases[] = {
        {"read SMMU_IDR0", true, 0x0, 0,
         [](v3_register_bank_t& b, v3_register_access_t& a) { return serve_read(b, a, &v3_register_bank_t::read_SMMU_IDR0, v3::kSMMU_IDR0); }, 1},
        {"read SMMU_CR2", true, 0x2C, 0,
         [](v3_register_bank_t& b, v3_register_access_t& a) { return serve_read(b, a, &v3_register_bank_t::read_SMMU_CR2, v3::kSMMU_CR2); }, 1},
        {"write SMMU_CR2", false, 0x2C, 0x5,
         [](v3_register_bank_t& b, v3_register_access_t& a) { return b.write_SMMU_CR2(a, b.storage(v3::kSMMU_CR2)); }, 1},
        {"write SMMU_CR1", false, 0x28, 0x555,
         [](v3_register_bank_t& b, v3_register_access_t& a) { return b.write_SMMU_CR1(a, b.storage(v3::kSMMU_CR1)); }, 1},
        {"traced read SMMU_STATUSR", true, 0x40, 0,
         [](v3_register_bank_t& b, v3_register_access_t& a) {
             b.trace_SMMU_STATUSR_read(a, b.storage(v3::kSMMU_STATUSR));
             return 1u;
         },
         1},
        {"refused write SMMU_CR0ACK", false, 0x24, 0x1,
         [](v3_register_bank_t& b, v3_register_access_t& a) {
             b.trace_SMMU_CR0ACK_disallowed_write(a, b.storage(v3::kSMMU_CR0ACK));
             return 1u;
         },
         1},
        {"refused write SMMU_IDR1", false, 0x4, 0x1,
         [](v3_register_bank_t& b, v3_register_access_t& a) { return b.write_SMMU_IDR1(a, b.storage(v3::kSMMU_IDR1)); }, 1},
        // The family's own members, instantiated over the register's row.
        {"read_v3_register SMMU_CR2", true, 0x2C, 0,
         [](v3_register_bank_t& b, v3_register_access_t& a) {
             access_handle_t request{&a, &b.storage(v3::kSMMU_CR2)};
             const uint32_t status = b.read_v3_register<v3::kSMMU_CR2>(request);
             EXPECT_EQ(request.access, nullptr) << "a served read clears its request";
             return status;
         },
         1},
        {"write_v3_register SMMU_CR1", false, 0x28, 0x555,
         [](v3_register_bank_t& b, v3_register_access_t& a) {
             return b.write_v3_register<v3::kSMMU_CR1>(a, b.storage(v3::kSMMU_CR1));
         },
         1},
        {"trace_v3_register_read_value SMMU_STATUSR", true, 0x40, 0,
         [](v3_register_bank_t& b, v3_register_access_t& a) {
             b.trace_v3_register_read_value<v3::kSMMU_STATUSR>(a, b.storage(v3::kSMMU_STATUSR));
             return 1u;
         },
         1},
        {"trace_v3_register_write SMMU_CR0ACK", false, 0x24, 0x1,
         [](v3_register_bank_t& b, v3_register_access_t& a) {
             b.trace_v3_register_write<v3::kSMMU_CR0ACK>(a, b.storage(v3::kSMMU_CR0ACK));
             return 1u;
         },
         1},
        // The completions the decoders call, under their registers' names.
        {"complete_read_SMMU_EVENTQ_BASE", true, 0xA4, 0,
         [](v3_register_bank_t& b, v3_register_access_t& a) {
             // 0xA4 is the upper half of the 64-bit register at 0xA0. Both halves use the same
             // storage row, and the offset in the record tells which one is meant.
             access_handle_t h{&a, &b.storage(v3::kSMMU_EVENTQ_BASE)};
             return b.complete_read_SMMU_EVENTQ_BASE(h) == pv::Tx_Result::OK ? 1u : 2u;
         },
         1},
        {"complete_write_SMMU_EVENTQ_BASE", false, 0xA0, 0x1234,
         [](v3_register_bank_t& b, v3_register_access_t& a) {
             return b.complete_write_SMMU_EVENTQ_BASE(a, b.storage(v3::kSMMU_EVENTQ_BASE)) == pv::Tx_Result::OK ? 1u
                                                                                                               : 2u;
         },
         1},
        {"complete_write_SMMU_S_STRTAB_BASE", false, 0x8080, 0x1234,
         [](v3_register_bank_t& b, v3_register_access_t& a) {
             return b.complete_write_SMMU_S_STRTAB_BASE(a, b.storage(v3::kSMMU_S_STRTAB_BASE)) == pv::Tx_Result::OK
                        ? 1u
                        : 2u;
         },
         1},
        {"trace_disallowed_write_SMMU_CR0ACK", false, 0x24, 0x1,
         [](v3_register_bank_t& b, v3_register_access_t& a) {
             b.trace_disallowed_write_SMMU_CR0ACK(a, b.storage(v3::kSMMU_CR0ACK));
             return 1u;
         },
         1},
        {"trace_read_SMMU_STATUSR", true, 0x40, 0,
         [](v3_register_bank_t& b, v3_register_access_t& a) {
             b.trace_read_SMMU_STATUSR(a, b.storage(v3::kSMMU_STATUSR));
             return 1u;
         },
         1},
    };
    for (const case_t& c : cases) {
        // Two new rigs for each case, one for each path, so that values and lines left by one case
        // or path cannot affect another.
        access_rig_t via_port, direct;
        // Both banks get the same non-zero SMMU_IDR0. The read buffer starts at 0, so with a
        // register of 0 a read that filled nothing would look the same as a right one.
        via_port.bank.storage(v3::kSMMU_IDR0).set_silently(0x0F0F0F0F);
        direct.bank.storage(v3::kSMMU_IDR0).set_silently(0x0F0F0F0F);
        // The port has to run first, because its results word is an input of the direct call.
        const uint32_t results =
            c.read ? via_port.port<rx>(c.addr, c.data) : via_port.port<wx>(c.addr, c.data);
        const auto member = [&](v3_register_access_t& a) { return c.member(direct.bank, a); };
        const uint32_t status = c.read ? direct.direct<rx>(c.addr, c.data, results, member)
                                       : direct.direct<wx>(c.addr, c.data, results, member);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(direct.sink.lines, via_port.sink.lines) << c.what;
        // Two empty lists would compare equal, so at least one line is required.
        EXPECT_FALSE(direct.sink.lines.empty()) << c.what;
        // The data is compared for accepted reads only. The local variable does not hide the
        // namespace in results::refused, because a name before :: is looked up among namespaces
        // and types only.
        if (c.read && !results::refused(results)) {
            EXPECT_EQ(direct.data(), via_port.data()) << c.what;
        }
        // Every row is compared, not just the one accessed, so a member that changes some other
        // register is caught too.
        for (std::size_t row = 0; row < v3::kRows; ++row)
            EXPECT_EQ(direct.bank.storage(row).get(), via_port.bank.storage(row).get()) << c.what << " row " << row;
    }
}

// A faulting access's write member answers 2 and leaves the register as it was; its read member
// fills the data as refused, describes the read and throws the results to its dispatcher.
TEST(SmmuRegisterMembers, AFaultingAccessAnswersStatusTwo) {
    using word_t = reason_codes::results_t_tmpl_namespace::results_t_tmpl<void>;
    // Compile-time checks on the types. The refusal derives from the results word, so the object
    // caught below carries the word itself and can give it back through results().
    static_assert(std::is_same_v<decltype(v3_register_access_t::results), word_t> &&
                      std::is_base_of_v<mfw::BitField<word_t, unsigned int>, word_t> &&
                      std::is_base_of_v<word_t, reason_codes::results_t_tmpl_namespace::results_t_with_accessors>,
                  "the record's results word and the refusal that carries it");
    const uint32_t faulting = results::is_faulting | results::is_non_updating;
    // The word starts at zero and supports the bit operators directly. Setting and then clearing
    // read_as_zero must leave is_faulting as it was.
    word_t marks;
    marks |= results::is_faulting;
    marks |= results::read_as_zero;
    marks &= ~results::read_as_zero;
    EXPECT_EQ(uint32_t(marks), results::is_faulting);
    access_rig_t rig;
    // 0x2 differs both from the 0x5 written next and from 0, so the check afterwards can tell an
    // untouched register from a written or cleared one.
    rig.bank.storage(v3::kSMMU_CR2).set_silently(0x2);
    EXPECT_EQ(rig.direct<pv::WriteTransaction>(0x2C, 0x5, faulting,
                                               [&](v3_register_access_t& a) {
                                                   return rig.bank.write_SMMU_CR2(a, rig.bank.storage(v3::kSMMU_CR2));
                                               }),
              2u);
    EXPECT_EQ(rig.bank.storage(v3::kSMMU_CR2).get(), 0x2u);
    // Drops the lines of the write, so that lines[0] below belongs to the read.
    rig.sink.lines.clear();
    uint32_t thrown = 0;
    bool handle_kept = false;
    // The buffer starts at 0x5. Finding 0 there afterwards proves that the refused read overwrote
    // it and did not just leave it alone.
    rig.direct<pv::ReadTransaction>(0x2C, 0x5, faulting, [&](v3_register_access_t& a) {
        access_handle_t h{&a, &rig.bank.storage(v3::kSMMU_CR2)};
        try {
            rig.bank.read_SMMU_CR2(h);
        } catch (const reason_codes::results_t_tmpl_namespace::results_t_with_accessors& refused) {
            thrown = refused.results();
        }
        // Compared inside the lambda because the record exists only while direct is running.
        handle_kept = h.access == &a;
        return 2u;
    });
    EXPECT_EQ(thrown, faulting);
    EXPECT_TRUE(handle_kept) << "a refused read leaves its handle as it was";
    EXPECT_EQ(rig.data(), 0u);
    ASSERT_FALSE(rig.sink.lines.empty());
    EXPECT_EQ(rig.sink.lines[0].first, register_trace_t::disallowed_read_string);
}

// Without emit the family describes nothing and reports nothing, but still serves: a write
// changes the register, an accepted read still gives its line, a refused read still fills its
// data and throws.
TEST(SmmuRegisterMembers, WithoutEmitTheFamilyServesSilently) {
    const uint32_t faulting = results::is_faulting | results::is_non_updating;
    access_rig_t rig;
    rig.bank.storage(v3::kSMMU_CR2).set_silently(0x2);
    EXPECT_EQ(rig.direct<pv::WriteTransaction>(0x2C, 0x5, 0,
                                               [&](v3_register_access_t& a) {
                                                   // With 0x2 stored and 0x5 written, bit 0 is ignored
                                                   // and stays 0, bit 1 is cleared and bit 2 is set,
                                                   // which gives 0x4.
                                                   a.ignored_mask = 0x1;  // would warn with emit
                                                   return rig.bank.write_v3_register<v3::kSMMU_CR2>(
                                                       a, rig.bank.storage(v3::kSMMU_CR2), false);
                                               }),
              1u);
    EXPECT_EQ(rig.bank.storage(v3::kSMMU_CR2).get(), 0x4u);
    // Indexing lines[0] is no problem on an empty list: the streamed message is evaluated only
    // when the expectation fails, and then there is a line.
    EXPECT_TRUE(rig.sink.lines.empty()) << rig.sink.lines[0].second;

    // The second argument, false, turns emit off. The buffer starts at 0, so the 0x4 read back
    // comes from the register.
    rig.direct<pv::ReadTransaction>(0x2C, 0, 0, [&](v3_register_access_t& a) {
        access_handle_t h{&a, &rig.bank.storage(v3::kSMMU_CR2)};
        return rig.bank.read_v3_register<v3::kSMMU_CR2>(h, false);
    });
    EXPECT_EQ(rig.data(), 0x4u);
    ASSERT_EQ(rig.sink.lines.size(), 1u);
    EXPECT_EQ(rig.sink.lines[0].first, register_trace_t::read_string);
    rig.sink.lines.clear();

    // A read's callback comes after its line, with its arguments and the register's value.
    static std::vector<std::string> order;
    // The callback lambda captures nothing, so it reaches the sink and the order list through
    // statics. They outlive the test, hence the clear and the new assignment before use.
    static lines_t* heard;
    order.clear();
    heard = &rig.sink;
    rig.direct<pv::ReadTransaction>(0x2C, 0, 0, [&](v3_register_access_t& a) {
        a.callback_args[0] = 7;
        a.callback = [](const uint64_t (&args)[3], uint64_t& value) {
            // Notes the number of lines at the moment of the call. A count of 1 shows that the
            // read's line was already out; a callback run too early would report 0.
            order.push_back("callback " + std::to_string(args[0]) + " " + std::to_string(value) + " after " +
                            std::to_string(heard->lines.size()) + " line");
        };
        access_handle_t h{&a, &rig.bank.storage(v3::kSMMU_CR2)};
        return rig.bank.read_v3_register<v3::kSMMU_CR2>(h);
    });
    EXPECT_EQ(order, (std::vector<std::string>{"callback 7 4 after 1 line"}));
    rig.sink.lines.clear();

    uint32_t thrown = 0;
    // With read_as_one the refused read fills the data with ones, so the starting 0x5 becomes
    // 0xFFFFFFFF. The exception carries the whole results word, including that bit.
    rig.direct<pv::ReadTransaction>(0x2C, 0x5, faulting | results::read_as_one, [&](v3_register_access_t& a) {
        access_handle_t h{&a, &rig.bank.storage(v3::kSMMU_CR2)};
        try {
            rig.bank.read_v3_register<v3::kSMMU_CR2>(h, false);
        } catch (const reason_codes::results_t_tmpl_namespace::results_t_with_accessors& refused) {
            thrown = refused.results();
        }
        return 2u;
    });
    EXPECT_EQ(thrown, faulting | results::read_as_one);
    EXPECT_EQ(rig.data(), 0xFFFFFFFFu);
    EXPECT_TRUE(rig.sink.lines.empty());
    // A faulting write answers 2 by return value even without emit, whereas the refused read above
    // throws. The register keeps its 0x4.
    EXPECT_EQ(rig.direct<pv::WriteTransaction>(0x2C, 0x1, faulting,
                                               [&](v3_register_access_t& a) {
                                                   return rig.bank.write_v3_register<v3::kSMMU_CR2>(
                                                       a, rig.bank.storage(v3::kSMMU_CR2), false);
                                               }),
              2u);
    EXPECT_EQ(rig.bank.storage(v3::kSMMU_CR2).get(), 0x4u);
    EXPECT_TRUE(rig.sink.lines.empty());
}

// The Update registers' front routine: a refused write is described and its results thrown, the
// request kept; an accepted one is served with its line whatever emit says, and the request's
// access cleared.
TEST(SmmuRegisterMembers, WriteRequestThrowsARefusalAndServesTheRest) {
    access_rig_t rig;
    uint32_t thrown = 0;
    bool kept = false;
    // The results word alone makes this a refusal: the accepted call further down uses the same
    // address and data with a results word of 0.
    rig.direct<pv::WriteTransaction>(0x138, 0x12, results::kReadOnly, [&](v3_register_access_t& a) {
        access_handle_t request{&a, &rig.bank.storage(v3::kSMMU_GMPAM)};
        try {
            rig.bank.write_v3_register_request<v3::kSMMU_GMPAM>(request);
        } catch (const reason_codes::results_t_tmpl_namespace::results_t_with_accessors& refused) {
            thrown = refused.results();
        }
        kept = request.access == &a;
        return 1u;
    });
    EXPECT_EQ(thrown, results::kReadOnly);
    EXPECT_TRUE(kept);
    EXPECT_EQ(rig.bank.storage(v3::kSMMU_GMPAM).get(), 0u);
    ASSERT_FALSE(rig.sink.lines.empty());
    EXPECT_EQ(rig.sink.lines[0].first, register_trace_t::disallowed_write_string);
    EXPECT_NE(rig.sink.lines[0].second.find("SMMU_GMPAM:[ "), std::string::npos) << rig.sink.lines[0].second;
    rig.sink.lines.clear();

    bool cleared = false;
    EXPECT_EQ(rig.direct<pv::WriteTransaction>(0x138, 0x12, 0,
                                               [&](v3_register_access_t& a) {
                                                   access_handle_t request{&a, &rig.bank.storage(v3::kSMMU_GMPAM)};
                                                   const uint32_t code =
                                                       rig.bank.write_v3_register_request<v3::kSMMU_GMPAM>(request,
                                                                                                          false);
                                                   cleared = request.access == nullptr;
                                                   return code;
                                               }),
              1u);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(rig.bank.storage(v3::kSMMU_GMPAM).get(), 0x12u);
    ASSERT_EQ(rig.sink.lines.size(), 1u);
    EXPECT_EQ(rig.sink.lines[0].first, register_trace_t::write_string);
    // 0x12 lands in SO_PARTID and leaves Update and SO_PMG at 0, so the line shows the value just
    // written.
    EXPECT_NE(rig.sink.lines[0].second.find("SMMU_GMPAM:[ Update:0 SO_PMG:0x00 SO_PARTID:0x0012 ]"),
              std::string::npos)
        << rig.sink.lines[0].second;
}

// A refused read's member fills the data as the results say (all ones for read_as_one) and
// describes the read on the disallowed source.
TEST(SmmuRegisterMembers, ARefusedReadsMemberFillsItsDataAndDescribesIt) {
    // The same refusal with and without read_as_one. The loop variable shares its name with the
    // namespace, but results:: in the body still finds the namespace.
    for (const uint32_t results : {results::kReservedRead, results::kReservedRead | results::read_as_one}) {
        access_rig_t rig;
        // The starting pattern 0x12345678 differs from both possible fills, so either expected
        // value proves that the member wrote the buffer.
        rig.direct<pv::ReadTransaction>(0x8000, 0x12345678, results, [&](v3_register_access_t& a) {
            rig.bank.trace_SMMU_S_IDR0_disallowed_read(a, rig.bank.storage(v3::kSMMU_S_IDR0));
            return 0u;
        });
        EXPECT_EQ(rig.data(), (results & results::read_as_one) ? 0xFFFFFFFFu : 0u);
        ASSERT_FALSE(rig.sink.lines.empty());
        EXPECT_EQ(rig.sink.lines[0].first, register_trace_t::disallowed_read_string);
        EXPECT_NE(rig.sink.lines[0].second.find("SMMU_S_IDR0"), std::string::npos) << rig.sink.lines[0].second;
    }
}

// The two change lists of their own: items in the register's field order, one blank between
// them, an unnamed field without its name, nothing when no field differs.
TEST(SmmuRegisterMembers, ChangeListsOfGerrornAndGbpa) {
    using change_t = void (*)(std::ostream&, uint64_t, uint64_t);
    // Only fields that differ are listed, highest bits first. 0x148 differs from 0 in bits 8, 6
    // and 3 and gives three items; equal values give an empty text. Numeric fields print as
    // numbers, such as 15 for 0xF00, and enumerated ones by name, such as ish and nsh for 0x3000
    // against 0.
    const struct {
        change_t print;
        // The written value comes first and is printed on the left of the arrow: written 0x100
        // over current 0 reads "1 -> 0".
        uint64_t written, current;
        const char* text;
    } cases[] = {
        {&print_change_SMMU_GERRORN, 0x100, 0x000, "SFM_ERR:[1 -> 0]"},
        {&print_change_SMMU_GERRORN, 0x1FD, 0x1FD, ""},
        {&print_change_SMMU_GERRORN, 0x148, 0x000, "SFM_ERR:[1 -> 0] MSI_PRIQ_ABT_ERR:[1 -> 0] PRIQ_ABT_ERR:[1 -> 0]"},
        {&print_change_SMMU_GBPA, 0x80080000, 0x00000000, "Update:[1 -> 0] [instcfg_data -> instcfg_use_trans]"},
        {&print_change_SMMU_GBPA, 0x3000, 0x0000, "[v3shcfg_ish -> v3shcfg_nsh]"},
        {&print_change_SMMU_GBPA, 0xF00, 0x000, "ALLOCCFG:[15 -> 0]"},
        {&print_change_SMMU_GBPA, 0x1000, 0x1000, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        c.print(os, c.written, c.current);
        EXPECT_EQ(os.str(), c.text) << std::hex << c.written << " " << c.current;
    }
}

// The record's ignored bits: a read shows override_value under override_mask whatever is stored; a
// write keeps them, warns with the ignored_reason, and silent_mask bits stay without a warning.
TEST(SmmuRegisterMembers, IgnoredAndSilentBitsOfTheRecord) {
    access_rig_t rig;
    rig.bank.storage(v3::kSMMU_CR2).set_silently(0x0);
    rig.direct<pv::ReadTransaction>(0x2C, 0, 0, [&](v3_register_access_t& a) {
        // Only bits under the mask are replaced. The register holds 0, so the read gives 0x1A5 &
        // 0xFF = 0xA5, and bit 8 of the override value is dropped.
        a.override_mask = 0xFF;
        a.override_value = 0x1A5;
        return serve_read(rig.bank, a, &v3_register_bank_t::read_SMMU_CR2, v3::kSMMU_CR2);
    });
    EXPECT_EQ(rig.data(), 0xA5u);
    rig.sink.lines.clear();
    rig.direct<pv::WriteTransaction>(0x2C, 0x7, 0, [&](v3_register_access_t& a) {
        // 0x7 is written over 0. Bit 0 is held at its override value 0, bit 2 is kept silently at
        // its stored 0, and only bit 1 gets through, so the register ends at 0x2.
        a.override_mask = 0x1;
        a.override_value = 0x0;
        a.silent_mask = 0x4;
        a.ignored_reason = "Preserved due to un-ACKed changes";
        return rig.bank.write_SMMU_CR2(a, rig.bank.storage(v3::kSMMU_CR2));
    });
    EXPECT_EQ(rig.bank.storage(v3::kSMMU_CR2).get(), 0x2u);
    // Gathers only the lines fired on the warning source; the write's other lines are left out of
    // the text searched.
    std::string warnings;
    for (const auto& l : rig.sink.lines)
        if (l.first == register_trace_t::warning) warnings += l.second;
    EXPECT_NE(warnings.find("Some bits of the value written are ignored:-\n"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("because:-\n    Preserved due to un-ACKed changes"), std::string::npos) << warnings;
    // The reason under its other name is the same text: the warning gives it after "because:-".
    rig.sink.lines.clear();
    rig.direct<pv::WriteTransaction>(0x2C, 0x0, 0, [&](v3_register_access_t& a) {
        // Writing 0 would clear bit 1, but it is ignored and takes the 1 from ignored_value, so
        // the register stays at 0x2. The record is a new one, so the masks of the previous write
        // no longer apply.
        a.ignored_mask = 0x2;
        a.ignored_value = 0x2;
        a.preserved_reason = "Preserved due to un-ACKed changes in SMMU_CR0";
        EXPECT_STREQ(a.ignored_reason, a.preserved_reason);
        return rig.bank.write_SMMU_CR2(a, rig.bank.storage(v3::kSMMU_CR2));
    });
    EXPECT_EQ(rig.bank.storage(v3::kSMMU_CR2).get(), 0x2u);
    warnings.clear();
    for (const auto& l : rig.sink.lines)
        if (l.first == register_trace_t::warning) warnings += l.second;
    // The reason ends in "in SMMU_CR0", which the first warning did not have, so this match can
    // only come from the second write.
    EXPECT_NE(warnings.find("because:-\n    Preserved due to un-ACKed changes in SMMU_CR0"), std::string::npos)
        << warnings;
}
