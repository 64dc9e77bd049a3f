// Global register space 0 register by register: each register's own value write, write report,
// read report and handler serves an access as the bus port does (the same line, data and register
// afterwards), and each field-difference listing lists the fields that differ.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>

#include "register_rig.h"
#include "smmuv2/gr0_registers.h"

namespace smmuv2_test {
namespace {

using SMMU::register_file_t;
using access_t = SMMU::register_access_t;

// Both rigs of a row are built from this one choice, so the port's file and the own file start
// alike and a difference after the access comes from the access itself.
product_choice_t kind8() {
    product_choice_t c;
    c.idr0 = 0xE9207E40;
    return c;
}

// The line after the transaction's summary.
std::string register_part(const std::string& line) {
    // The search takes the first arrow, so a later "->results:[ ... ]" stays in the result:
    // "T->SMMU_X:[ ]->results:[ ]" gives "SMMU_X:[ ]->results:[ ]". A line with no arrow comes
    // back whole inside angle brackets, which keeps it visible in a failed comparison instead of
    // turning it into an empty text.
    const std::size_t at = line.find("->");
    return at == std::string::npos ? "<" + line + ">" : line.substr(at + 2);
}

// Joins the first string of each event, one output line per event. An event without strings
// becomes "<>", so the number of newlines still equals the number of events heard.
std::string lines_of(const vp_testing::TraceListener& l) {
    std::string all;
    for (const auto& e : l.events)
        all += register_part(e.empty() ? std::string() : e[0]) + "\n";
    return all;
}

// Hears allowed and disallowed reads and writes with one listener, so a comparison of two of these
// does not depend on which of the four strings an access is reported on. It hears only what
// happens after its construction, so build it after the registers are seeded and before the
// access.
struct listened_t {
    vp_testing::TraceListener lines;
    explicit listened_t(register_file_t& f) {
        lines.listen(f.accessor.register_read_string);
        lines.listen(f.accessor.register_write_string);
        lines.listen(f.accessor.register_disallowed_read_string);
        lines.listen(f.accessor.register_disallowed_write_string);
    }
};

TEST(SMMUv2Gr0Registers, EachRegistersOwnOperationsServeAsThePortDoes) {
    using operation_t = void (*)(register_file_t& f, access_t& a);
    // Each row is served twice, once through the port and once by calling its operation directly
    // on a second, equal register file. A null state skips the comparison of the register
    // afterwards, and a null line leaves the port's line as the only reference.
    const struct {
        // More than a label: for a read row, the word "report" in this text turns off the data
        // comparison at the end of the loop, so renaming a row can change what it checks.
        const char* what;
        uint64_t offset;
        bool non_secure, is_read, debug;
        unsigned bytes;
        uint64_t value;  // written, or the register's value before a read
        operation_t operation;
        uint64_t (*state)(const register_file_t& f);
        const char* line;  // the register part of the line where it is worth stating
    } rows[] = {
        {"SMMU_CR0's value write", 0x000, true, false, false, 4, 0x00000102,
         [](register_file_t& f, access_t& a) {
             // The result starts as ABORT, so an OK afterwards can only have been stored by the
             // call. The return value is checked separately from this output argument.
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             EXPECT_EQ(SMMU::write_SMMU_CR0_value(result, a, f.SMMU_CR0.cell), pv::Tx_Result::OK);
             EXPECT_EQ(result, pv::Tx_Result::OK);
         },
         [](const register_file_t& f) { return uint64_t(f.SMMU_CR0.value()); }, nullptr},
        {"SMMU_NSCR0's value write, through the alias", 0x400, false, false, false, 4, 0x00000004,
         [](register_file_t& f, access_t& a) {
             // The secure access at 0x400 works on the cell of SMMU_CR0; the alias has no storage
             // of its own in this row, and the state compared is therefore SMMU_CR0's value.
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             SMMU::write_SMMU_NSCR0_value(result, a, f.SMMU_CR0.cell);
         },
         [](const register_file_t& f) { return uint64_t(f.SMMU_CR0.value()); }, nullptr},
        {"SMMU_SGFAR's value write", 0x040, false, false, false, 8, 0x123456789A0ull,
         [](register_file_t& f, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             SMMU::write_SMMU_SGFAR_value(result, a, f.SMMU_SGFAR);
         },
         [](const register_file_t& f) { return f.SMMU_SGFAR.get(); }, nullptr},
        {"SMMU_SCR1's write report, refused to the non-secure world", 0x004, true, false, false, 4, 0x1,
         [](register_file_t& f, access_t& a) {
             // The report is called by itself, with no access check ahead of it, so the row puts
             // the result bits into the record that the port's line has to match. The value handed
             // over is the register's current one, not the 0x1 being written, because the write is
             // refused.
             a.results |= 0xE0000000u;
             SMMU::trace_SMMU_SCR1_write(a, f.SMMU_sCR1.value());
         },
         [](const register_file_t& f) { return uint64_t(f.SMMU_sCR1.value()); }, nullptr},
        {"a reserved word's report", 0x0C8, true, false, false, 4, 0x5,
         [](register_file_t&, access_t& a) {
             a.results |= 0x40000012u;
             SMMU::trace_v2_register_write(a, true);
         },
         nullptr, nullptr},
        {"the product's own register in a word it claims", 0x07C, true, false, false, 4, 0x5,
         [](register_file_t&, access_t& a) {
             // The written word shows up whole in the expected line: 5 prints as All:0x00000005,
             // with an empty results list.
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             EXPECT_EQ(SMMU::write_SMMU_GR0_IMP_DEF_REGISTER(result, a), pv::Tx_Result::OK);
         },
         nullptr, "SMMU_GR0_IMP_DEF_REGISTER:[ All:0x00000005 ]->results:[ ]"},
        {"SMMU_CR0's read report", 0x000, true, true, false, 4, 0x00200001,
         [](register_file_t& f, access_t& a) { SMMU::report_register_read_SMMU_CR0(a, f.SMMU_CR0.value()); }, nullptr,
         nullptr},
        {"SMMU_NSCR0's read, through the alias", 0x400, false, true, false, 4, 0x00000104,
         [](register_file_t& f, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             // The read through the alias is given SMMU_CR0 as the register to show. Its seeded
             // 0x104 has to arrive in the access's buffer, since this row's data is compared with
             // the port's answer.
             SMMU::SMMU_CR0_reg_t* const shown = &f.SMMU_CR0;
             EXPECT_EQ(f.read_SMMU_NSCR0(result, a, shown), pv::Tx_Result::OK);
         },
         nullptr, nullptr},
        {"SMMU_GATS12PW's read by a debugger", 0x138, false, true, true, 8, 0x00000000ABCDE003ull,
         [](register_file_t& f, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             // The seeded 0xABCDE003 splits into 0xABCDE003 >> 12 = 0xABCDE for the address field
             // and 3 in the low bits for CBNDX, which is what the expected line shows. The
             // operation is handed element 7 of SMMU_GATS, the one the loop seeds.
             f.read_SMMU_GATS12PW(result, a, f.SMMU_GATS[7], true);
         },
         nullptr, "SMMU_GATS12PW:[ Address63_12:0x00000000abcde[000] CBNDX:3 ]->results:[ ]"},
        {"SMMU_NSGATS1UR's handler", 0x500, false, false, false, 8, 0x12345007,
         [](register_file_t& f, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             // The handler stores through this pointer, and the state function reads the same
             // element 0 on both files. The written 0x12345007 prints as address field 0x12345 and
             // CBNDX 7, under the register's name with the alias in front.
             uint64_t* const storage = &f.SMMU_GATS[0];
             EXPECT_EQ(SMMU::write_SMMU_NSGATS1UR(result, f, a, storage, false, false, false, true, true),
                       pv::Tx_Result::OK);
         },
         [](const register_file_t& f) { return f.SMMU_GATS[0]; },
         "(as SMMU_NSGATS1UR)SMMU_GATS1UR:[ Address63_12:0x0000000012345[000] CBNDX:7 ]->results:[ ]"},
        {"a reserved word's write, through its holder", 0x00C, true, false, false, 4, 0x5,
         [](register_file_t&, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             uint32_t word = 0;
             // The holder only points at the access and the word, so both must outlive the
             // completing call. Although 5 is written, the reserved word stays 0, and the holder's
             // access pointer is null afterwards.
             SMMU::held_reserved_write_t holder{&a, &word};
             EXPECT_EQ(SMMU::complete_held_reserved_write(result, holder, true), pv::Tx_Result::OK);
             EXPECT_EQ(word, 0u);
             EXPECT_EQ(holder.access, nullptr) << "the holder lets go";
         },
         nullptr, "SMMU_RESERVED:[ ]->results:[ ]"},
        {"SMMU_NSTLBGSTATUS's read trace, the shown register's text under the alias", 0x474, false, true, false, 4,
         0,
         [](register_file_t&, access_t& a) {
             // Stands in for the register's content and has to agree with what a fresh port file
             // reads at 0x474, since the two lines are compared. The call ends in a throw even
             // though the row sets no result bits; the macro catches it here, so the later
             // comparisons of line and data still run.
             const uint32_t shown = 0;
             EXPECT_THROW(SMMU::throw_read_failure_NSTLBGSTATUS(a, shown, true),
                          reason_codes::results_t_tmpl_namespace::results_t_with_accessors);
         },
         nullptr, "(as SMMU_NSTLBGSTATUS)SMMU_TLBGSTATUS:[ GSACTIVE:0 ]->results:[ ]"},
        {"SMMU_SGATSR's write, refused", 0x188, false, false, false, 4, 0x1,
         [](register_file_t& f, access_t& a) {
             // Refusal is not reported as an abort in this row: the function returns OK, and the
             // refusal has to show in the line, which must equal the port's.
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             EXPECT_EQ(f.write_SMMU_SGATSR(result, a), pv::Tx_Result::OK);
         },
         nullptr, nullptr},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.what);
        // The port.
        bus_rig_t port(kind8());
        // Read rows don't say which register they use, so both candidates get the value: the reads
        // at 0x000 and 0x400 show SMMU_CR0, the one at 0x138 shows SMMU_GATS[7], and the one at
        // 0x474 uses neither. Write rows start from the untouched file.
        if (w.is_read) {
            port.file->SMMU_CR0.cell.set_silently(w.value);
            port.file->SMMU_GATS[7] = w.value;
        }
        listened_t heard_port(*port.file);
        const auto answer = w.is_read ? port.read(w.offset, w.bytes, w.non_secure, w.debug)
                                      : port.write(w.offset, w.value, w.bytes, w.non_secure, w.debug);
        ASSERT_TRUE(answer.ok);
        // Exactly one event is required before going on, because two empty texts would also
        // compare equal further down. A failed ASSERT leaves the whole test, so the rows after it
        // don't run.
        ASSERT_EQ(heard_port.lines.events.size(), 1u);
        // The register's own operation on the record the page builds.
        bus_rig_t own(kind8());
        if (w.is_read) {
            own.file->SMMU_CR0.cell.set_silently(w.value);
            own.file->SMMU_GATS[7] = w.value;
        }
        listened_t heard_own(*own.file);
        // For a read the buffer starts as zeros and receives the data. For a write it gets all 8
        // bytes of the value, while the access size in the record says how many of them count.
        uint8_t buf[8] = {};
        if (!w.is_read)
            std::memcpy(buf, &w.value, sizeof buf);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, w.bytes);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, w.non_secure);
        const uint64_t address = own.file->smmu_base() + w.offset;
        // Both transactions are built over the same record and attributes, but only the one
        // matching the row's direction is attached to the access. They are locals of this
        // iteration, as are the record and buffer they point to, so the access must not be kept
        // beyond it.
        pv::ReadTransaction rtx(address, &rec, &at);
        pv::WriteTransaction wtx(address, &rec, &at);
        access_t a;
        // The cast gives the two arms of the conditional a common type; the write transaction's
        // address then converts to the base pointer by itself.
        a.transaction = w.is_read ? static_cast<pv::TransactionBase*>(&rtx) : &wtx;
        a.is_read = w.is_read;
        a.debug = w.debug;
        a.paired_beats = true;
        // Keeps a word-aligned offset within 4 KiB. The offsets in the table already have that
        // form (0x474 & 0xFFC is 0x474), so none of them is changed.
        a.offset = uint32_t(w.offset & 0xFFC);
        // The sink must belong to the same file that heard_own listens to; otherwise the
        // operation's line would not reach the listener and the comparison with the port would
        // fail.
        a.sink = &own.file->register_trace_sink();
        w.operation(*own.file, a);
        EXPECT_EQ(lines_of(heard_own.lines), lines_of(heard_port.lines));
        if (w.line) {
            EXPECT_EQ(lines_of(heard_own.lines), std::string(w.line) + "\n");
        }
        if (w.state) {
            EXPECT_EQ(w.state(*own.file), w.state(*port.file));
        }
        if (w.is_read && std::string(w.what).find("report") == std::string::npos) {  // a report stores no data
            uint64_t data = 0;
            // Only the accessed bytes are copied into a zeroed 64-bit value, so a 4-byte read
            // leaves the upper half zero and can be compared directly with the port's answer.
            std::memcpy(&data, buf, w.bytes);
            EXPECT_EQ(data, answer.value());
        }
    }
}

// A refused write to a reserved word and a refused read of SMMU_NSTLBGSTATUS end in their register's
// refusal line and the access-result word thrown (the page's entry answers it); the held word stays.
TEST(SMMUv2Gr0Registers, RefusedHeldWritesAndAliasReadsThrowAfterTheirLine) {
    // These operations take only the access and not the register file, so the file is reached
    // solely through the access's sink. There is no port run to compare with here; the expected
    // lines are written out in full.
    const struct {
        const char* what;
        uint64_t offset;
        bool is_read;
        void (*operation)(access_t& a);
        const char* line;
    } rows[] = {
        {"a reserved word", 0x00C, false,
         [](access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             uint32_t word = 0;
             SMMU::held_reserved_write_t holder{&a, &word};
             EXPECT_THROW(SMMU::complete_held_reserved_write(result, holder, true),
                          reason_codes::results_t_tmpl_namespace::results_t_with_accessors);
             EXPECT_EQ(word, 0u);
         },
         "SMMU_RESERVED:[ ]->results:[ is_faulting:0x1 is_non_updating:0x1 access_size_violation:1 ]"},
        {"SMMU_NSTLBGSTATUS", 0x474, true,
         [](access_t& a) {
             // The caller supplies the value to show, and it appears in the refusal line as
             // GSACTIVE:1, unlike the 0 used for the same call in the test above.
             const uint32_t shown = 1;
             EXPECT_THROW(SMMU::throw_read_failure_NSTLBGSTATUS(a, shown, true),
                          reason_codes::results_t_tmpl_namespace::results_t_with_accessors);
         },
         "(as SMMU_NSTLBGSTATUS)SMMU_TLBGSTATUS:[ GSACTIVE:1 ]->results:[ is_faulting:0x1 is_non_updating:0x1 "
         "access_size_violation:1 ]"},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.what);
        bus_rig_t own(kind8());
        // Listens only to the disallowed string of the row's direction. A line sent out as an
        // ordinary access would leave this listener empty and fail the comparison below.
        vp_testing::TraceListener refused;
        if (w.is_read)
            refused.listen(own.file->accessor.register_disallowed_read_string);
        else
            refused.listen(own.file->accessor.register_disallowed_write_string);
        // The filler is non-zero so that zeros found after the refused read must have been written
        // by it.
        uint8_t buf[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 2);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, false);
        const uint64_t address = own.file->smmu_base() + w.offset;
        pv::ReadTransaction rtx(address, &rec, &at);
        pv::WriteTransaction wtx(address, &rec, &at);
        access_t a;
        a.transaction = w.is_read ? static_cast<pv::TransactionBase*>(&rtx) : &wtx;
        a.is_read = w.is_read;
        a.offset = uint32_t(w.offset);
        // The result word is set before the call, and the operation prints it: the expected lines
        // list three result fields, where the same calls in the test above end in an empty results
        // list.
        a.results = 0xC4000000u;
        a.sink = &own.file->register_trace_sink();
        w.operation(a);
        // The refusal line carries a trailing reason in parentheses after the register part, so it
        // is added here instead of being repeated in each row.
        EXPECT_EQ(lines_of(refused), std::string(w.line) + " (access-size violation)\n");
        if (w.is_read) {
            // The access is 2 bytes long, so two bytes are checked.
            EXPECT_EQ(buf[0], 0u) << "the refused read reads as zeros";
            EXPECT_EQ(buf[1], 0u);
        }
    }
}

TEST(SMMUv2Gr0Registers, DifferenceListingsNameTheFieldsThatDiffer) {
    using printer_t = void (*)(std::ostream&, uint64_t, uint64_t);
    // Each differing field gets its own bracket with its old and new text. From 0x1000 to 0x2007
    // the address field goes from 1 to 2 and CBNDX from 0 to 7, giving two brackets with the
    // higher field first; equal values print nothing at all.
    const struct {
        const char* what;
        printer_t print;
        uint64_t first, second;
        const char* text;
    } rows[] = {
        {"SMMU_CR0.WACFG from 2 to 3", SMMU::print_SMMU_CR0_differences, 2u << 26, 3u << 26,
         "[WACFG:waracfg_allocate -> WACFG:waracfg_no_allocate]"},
        {"SMMU_CR0.BSU from 1 to 3", SMMU::print_SMMU_CR0_differences, 1u << 14, 3u << 14, "[bsu_ish -> bsu_sys]"},
        {"the same value", SMMU::print_SMMU_SCR0_differences, 0x1234, 0x1234, ""},
        {"SMMU_GATS1UR, the most significant first", SMMU::print_SMMU_GATS1UR_differences, 0x1000, 0x2007,
         "[Address63_12:0x0000000000001[000] -> Address63_12:0x0000000000002[000]][CBNDX:0 -> CBNDX:7]"},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.what);
        std::ostringstream os;
        w.print(os, w.first, w.second);
        EXPECT_EQ(os.str(), w.text);
    }
    // Every register of the page has its own operations, and the dispatch finds them by row.
    for (std::size_t row = 0; row < smmuv3::v2::kRows; ++row) {
        // A row counts as one of this page when bits 30 to 28 of its key are 4 and its name begins
        // with "SMMU_"; rfind with position 0 can match only at the start. The two lookups must be
        // non-null for exactly these rows, so a register added to the table without its operations
        // fails here, as does an operation given to a foreign row.
        const bool page0 = ((smmuv3::v2::table().rows[row].key >> 28) & 7) == 4 &&
                           std::string(smmuv3::v2::table().rows[row].name).rfind("SMMU_", 0) == 0;
        EXPECT_EQ(SMMU::value_write_of(row) != nullptr, page0) << smmuv3::v2::table().rows[row].name;
        EXPECT_EQ(SMMU::write_trace_of(row) != nullptr, page0) << smmuv3::v2::table().rows[row].name;
    }
}

// The configuration registers are objects of their own classes over their value types, whose store
// keeps the valid bits and tells the watchers; the fault registers are status and syndrome copies.
TEST(SMMUv2Gr0Registers, ConfigurationAndFaultRegistersAreObjectsOfTheirClasses) {
    // These checks run at compile time, so a changed type stops the build of the test. decltype
    // names the member's declared type without needing a register file object.
    static_assert(std::is_same<decltype(register_file_t::SMMU_CR0), SMMU::SMMU_CR0_reg_t>::value, "");
    static_assert(std::is_same<decltype(register_file_t::SMMU_sCR0), SMMU::SMMU_SCR0_reg_t>::value, "");
    static_assert(std::is_same<decltype(register_file_t::SMMU_sCR1), SMMU::SMMU_SCR1_reg_t>::value, "");
    using cr0_bits_t = SMMU::SMMU_CR0_base_t_tmpl_namespace::SMMU_CR0_base_t_with_accessors;
    // is_base_of is used where layers may lie between the two types, and is_same where the type
    // must be exact.
    static_assert(std::is_base_of<SMMU::default_wrapper<cr0_bits_t>, SMMU::SMMU_CR0_reg_t::value_type>::value, "");
    static_assert(std::is_base_of<SMMU::SMMU_CR0_base_t_tmpl_namespace::SMMU_CR0_base_t_tmpl<void>, cr0_bits_t>::value,
                  "");
    static_assert(std::is_same<SMMU::SMMU_SCR1_t::bit_field_t,
                               SMMU::SMMU_SCR1_base_t_tmpl_namespace::SMMU_SCR1_base_t_with_accessors>::value,
                  "");
    static_assert(std::is_same<SMMU::SMMU_SCR1_reg_t::value_type, SMMU::SMMU_SCR1_t>::value, "");
    static_assert(std::is_same<decltype(register_file_t::SMMU_SGFSR), SMMU::global_fault_status_reg_t>::value, "");
    static_assert(std::is_same<decltype(register_file_t::SMMU_GFSYNR1), SMMU::global_fault_syndrome_reg_t>::value,
                  "");
    // Each control register is its value type under the cell kinds: watchers, then held bits,
    // then the condition as the primary base.
    static_assert(std::is_base_of<SMMU::runtime_configurable_preserved_with_thunks<SMMU::SMMU_CR0_t>,
                                  SMMU::SMMU_CR0_reg_t>::value, "");
    // SMMU_SCR1 has one layer more than SMMU_CR0: the condition wrapper goes around the preserved
    // cell with its watchers.
    static_assert(std::is_base_of<SMMU::single_condition_wrapper<
                                      SMMU::runtime_configurable_preserved_with_thunks<SMMU::SMMU_SCR1_t>>,
                                  SMMU::SMMU_SCR1_reg_t>::value, "");
    // Pins the nesting order behind the short name: the preserving layer is outside and the change
    // watchers are inside it, directly around the value type.
    static_assert(std::is_same<SMMU::runtime_configurable_preserved_with_thunks<SMMU::SMMU_SCR0_t>,
                               SMMU::runtime_configurable_preserved<SMMU::thunks_on_change<SMMU::SMMU_SCR0_t>>>::value,
                  "");
    bus_rig_t r(kind8());
    // Writing all ones makes any bit outside the valid mask show up if the store keeps it. The
    // checks that follow read the same value by three routes: the object, a non-secure bus read at
    // 0x000, and the bit-field view.
    r.file->SMMU_CR0.set_value(0xFFFFFFFFu);
    EXPECT_EQ(r.file->SMMU_CR0.value() & ~register_file_t::kCR0Valid, 0u) << "the valid bits only";
    EXPECT_EQ(r.read(0x000, 4, true).value(), r.file->SMMU_CR0.value()) << "the bus reads what the store kept";
    EXPECT_EQ(r.file->SMMU_CR0.bit_fields().bits, r.file->SMMU_CR0.value());
    EXPECT_EQ(r.file->SMMU_CR0.bit_fields().field(0, 0), r.file->SMMU_CR0.value() & 1u) << "CLIENTPD";
}

}  // namespace
}  // namespace smmuv2_test
