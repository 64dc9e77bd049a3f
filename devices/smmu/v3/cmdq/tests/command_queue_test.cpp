// The command queue against a recording system: the checks of fetched commands, range operands,
// fetch bounds, CMD_SYNC held by its hazards, command errors, the programming guards and the
// reproducible reset draws.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "pv/drand48.h"
#include "smmuv3/command_queue.h"
#include "smmuv3/print_flags.h"

using namespace smmuv3;

namespace {

// Plays the system side of the queue for the tests. It serves command words from its own array and
// records what the queue asks for in vectors, counters and streams, which the tests compare after
// the queue has run. The activity checks return true, so commentary and warnings are produced and
// their text can be matched.
struct system_t : cmdq_to_system_if {
    // Room for 0x4000 commands of 16 bytes each, far more than the 512 slots that the largest
    // table fetched from here can address.
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x4000 * 16);
    std::ostringstream commentary, warning, error;
    std::vector<uint32_t> reads;  // commands per fetch
    std::vector<uint32_t> executed;
    std::vector<std::pair<uint32_t, uint32_t>> completed;  // (CONS of the CMD_SYNC, error)
    uint32_t work[2] = {0, 0};
    uint32_t acknowledged = 0, gerrors = 0;
    bool fail_reads = false;
    // Each command spans two words, so bit 2n is word 0 and bit 2n+1 is word 1 of command n of
    // that read. Bit 5 is therefore word 1 of command 2.
    uint64_t poison_beats = 0;  // one bit per 8-byte word of the next read
    smmuv3::hazard_container hazards;
    // Declared after hazards on purpose: members are destroyed in reverse order, so the set goes
    // before the container it is attached to.
    smmuv3::hazard_set held;  // stands for a transaction still using an invalidated entry
    bool hold = false;
    system_t() { hazard_set_attach(held, hazards, true); }

    bool commentary_active() override { return true; }
    std::ostream& commentary_stream() override { return commentary; }
    bool warning_active() override { return true; }
    std::ostream& warning_stream() override { return warning; }
    std::ostream& error_stream() override { return error; }
    // Index 0 is the Non-secure queue and 1 the Secure one. The new bits replace the old ones, so
    // the slot holds just the latest request until the rig's run() takes it.
    void request_command_work(bool ns, uint32_t bits) override { work[ns ? 0 : 1] = bits; }
    // Copies length bytes from the table, applying mask to each byte's offset, so an offset past
    // the mask wraps to the start. Returning false is how a test makes the fetch itself fail, as
    // opposed to returning data marked as poisoned.
    bool read_command_memory(bool, uint64_t mask, uint64_t offset, uint8_t* data, uint32_t length,
                             poison_record_t& poison) override {
        // Recorded before the failure check, so a failing fetch is counted too. The length is in
        // bytes, and 16 bytes make one command.
        reads.push_back(length / 16);
        if (fail_reads)
            return false;
        poison.beats = poison_beats;
        // Cleared once handed over, so the poison hits a single read and later fetches return
        // clean data.
        poison_beats = 0;
        for (uint32_t i = 0; i < length; ++i)
            data[i] = memory[(offset + i) & mask];
        return true;
    }
    void acknowledge_cmdqen_clear(bool) override { ++acknowledged; }
    void raise_gerror_cmdq_err(bool, uint32_t) override { ++gerrors; }
    // Notes the opcode and does no invalidation. With hold set, the completion object c also joins
    // the held set, which keeps a following CMD_SYNC from completing until that hazard goes.
    void execute_command(bool, cmd_sync_completion_t* c, const fetched_command_t& f) override {
        executed.push_back(f.command.opcode());
        if (hold)
            hazard_set_add(held, c);
    }
    // Shares the executed list with the ordinary commands, so the list gives one order across both
    // kinds.
    void execute_stall_command(bool, const fetched_command_t& f) override { executed.push_back(f.command.opcode()); }
    std::vector<bool> issued, sevs;  // the world of each CMD_SYNC issued and SEV sent
    void cmd_sync_issue(bool ns, const fetched_command_t&, cmd_sync_completion_t*) override { issued.push_back(ns); }
    void cmdq_sev(bool ns) override { sevs.push_back(ns); }
    // Keeps the index the CMD_SYNC was fetched from, so a test can tell which one completed and
    // not merely that one did.
    void complete_cmd_sync(bool, const fetched_command_t& f, uint32_t e) override {
        completed.push_back({f.fetch_index, e});
    }
    // Writes one command into a table slot, least significant byte first, with w0 in bytes 0 to 7
    // and w1 in bytes 8 to 15. put(1, 0x46) sets byte 16 to 0x46 and clears bytes 17 to 31, so
    // nothing of an earlier command in that slot survives.
    void put(uint32_t slot, uint64_t w0, uint64_t w1 = 0) {
        for (unsigned b = 0; b < 8; ++b) {
            memory[slot * 16 + b] = uint8_t(w0 >> (8 * b));
            memory[slot * 16 + 8 + b] = uint8_t(w1 >> (8 * b));
        }
    }
};

// A Non-secure queue wired to its own recording system, reset with both pointers at 0. The queue
// is declared after the system, so it is destroyed first, while the system it points to still
// exists.
struct queue_rig_t {
    system_t sys;
    cmdq_t q;
    explicit queue_rig_t(unsigned log2size = 4, uint32_t buffered = 64) {
        q.connect(true, &sys);
        cmdq_features_t f;
        // With this limit the StreamIDs 0x100 and 0x1234 used by the check cases are out of range,
        // while 0x1234 truncated to 0x34 is in range.
        f.ns_sid_limit = 0xFF;
        f.ssid_limit = 0xFF;
        q.configure_from_features(f);
        // The size must be known before the reset, because the reset fits the pointers to it.
        q.set_log2size(log2size);
        q.reset(true);
        q.set_max_buffered(buffered);
    }
    // The command fiber: runs the work the queue asked for until it asks for none.
    void run(unsigned limit = 10000) {
        // The limit stops a queue that keeps asking for work from hanging the test.
        for (unsigned i = 0; i < limit && sys.work[0]; ++i) {
            const uint32_t w = sys.work[0];
            // Taken and cleared before the call, because processing may ask for more work through
            // request_command_work. Clearing it afterwards would drop that request and the loop
            // would end early.
            sys.work[0] = 0;
            q.process_some_commands(w);
        }
    }
    // Enables an empty queue at cons, then moves PROD to hand it the commands. CONS has to be
    // written first, since a write to it is refused once CMDQEN is high, and PROD equal to CONS
    // keeps the pointers consistent at the enable. Both values carry the wrap bit above the index:
    // in a 16-entry table, 16 + 4 means slot 4 on the next lap.
    void start(uint32_t cons, uint32_t prod) {
        q.write_cons(cons);
        q.write_prod(cons);
        q.write_cmdqen(true);
        q.write_prod(prod);
        run();
    }
};

command_t cmd(uint64_t w0, uint64_t w1 = 0) {
    command_t c;
    c.words[0] = w0;
    c.words[1] = w1;
    return c;
}

} // namespace

// Whole lines of the command describers under each architecture revision: the range fields
// follow the backported-feature rule, the two address forms their revisions.
TEST(CommandQueue, DescribersPrintEachRevisionsFields) {
    // SSV is bit 11, SubstreamID 7 starts at bit 12 and StreamID 16 at bit 32. In the second word
    // Size 3 fills the low bits and the page number 0x480000 starts at bit 12, so it prints as
    // 0x0000000480000 followed by [000] for the twelve bits left out.
    const uint64_t atc0 = 0x40 | (1u << 11) | (7u << 12) | (16ull << 32), atc1 = 3 | (0x480000ull << 12);
    // CS 1 is at bit 12, MSH 3 at bit 22, MSIAttr 15 at bit 24 and MSIData 0x2A at bit 32. The low
    // two bits of the address word are zero, so the shifted address fields print the same number
    // as the word.
    const uint64_t sync0 = 0x46 | (1u << 12) | (3u << 22) | (15u << 24) | (0x2Aull << 32), sync1 = 0x123456789ABCull;
    // The digit A sits in bits 51 to 48, which tells the two address forms apart: IPA_47_12 drops
    // it and shows 0x000123456, while IPA_51_12 shows 0xa000123456.
    const uint64_t ipa1 = 0x000A000123456000ull;
    const std::string va = "CMD_TLBI_NH_VA:[ num_CMD_TLBI_NH_VA VMID:vmid:0 ASID:asid:0 Leaf:0 Address_63_12:0x0000000000000[000] ";
    // The flags are one bit per revision: 1 for SMMUv3.0, 2 for SMMUv3.1, 4 for SMMUv3.2, and 0
    // for no revision chosen. A range field is hidden under 1, shown under 2 when it is not zero,
    // and shown under 4 whatever its value. So NUM 1 under flag 2 prints alone, without SCALE,
    // RIL_TG and TTL, which are 0.
    const struct {
        const char* what;
        uint64_t w0, w1, flags;
        std::string text;
    } cases[] = {
        {"CMD_ATC_INV", atc0, atc1, 0,
         "CMD_ATC_INV:[ num_CMD_ATC_INV G:0 SSV:1 SubstreamID:7 StreamID:16 Size:3 Address_63_12:0x0000000480000[000] ]"},
        {"range fields of 0 on SMMUv3.1", 0x12, 0, 2, va + "]"},
        {"range fields on SMMUv3.2", 0x12, 0, 4, va + "SCALE:0 NUM:0 RIL_TG:riltg_no_tg_no_range_no_ttl_hint TTL:0 ]"},
        {"a set range field on SMMUv3.1", 0x12 | (1u << 12), 0, 2, va + "NUM:1 ]"},
        {"range fields on SMMUv3.0", 0x12 | (1u << 12), 2u << 10, 1, va + "]"},
        {"CMD_SYNC on SMMUv3.0", sync0, sync1, 1,
         "CMD_SYNC:[ num_CMD_SYNC CS:1 MSH:v3sh_ish MSIAttr:memattr_oWB_iWB MSIData:0x0000002a "
         "MSIAddress_47_2<<2:0x123456789abc ]"},
        {"CMD_SYNC on SMMUv3.1", sync0, sync1, 2,
         "CMD_SYNC:[ num_CMD_SYNC CS:1 MSH:v3sh_ish MSIAttr:memattr_oWB_iWB MSIData:0x0000002a "
         "MSIAddress_51_2<<2:0x0123456789abc ]"},
        {"CMD_SYNC without a revision", sync0, sync1, 0,
         "CMD_SYNC:[ num_CMD_SYNC CS:1 MSH:v3sh_ish MSIAttr:memattr_oWB_iWB MSIData:0x0000002a "
         "MSIAddress_47_2<<2:0x123456789abc MSIAddress_51_2<<2:0x0123456789abc ]"},
        {"CMD_TLBI_S2_IPA on SMMUv3.0", 0x2A | (9ull << 32), ipa1, 1,
         "CMD_TLBI_S2_IPA:[ num_CMD_TLBI_S2_IPA VMID:vmid:9 Leaf:0 IPA_47_12:0x000123456[000] ]"},
        {"CMD_TLBI_S2_IPA on SMMUv3.2", 0x2A | (9ull << 32), ipa1, 4,
         "CMD_TLBI_S2_IPA:[ num_CMD_TLBI_S2_IPA VMID:vmid:9 Leaf:0 IPA_51_12:0xa000123456[000] SCALE:0 NUM:0 "
         "RIL_TG:riltg_no_tg_no_range_no_ttl_hint TTL:0 ]"},
        {"CMD_TLBI_S_S2_IPA", 0x5A | (9ull << 32), ipa1 | 1 | 2, 2,
         "CMD_TLBI_S_S2_IPA:[ num_CMD_TLBI_S_S2_IPA VMID:vmid:9 Leaf:1 IPA_51_12:0xa000123456[000] NS:1 ]"},
    };
    for (const auto& c : cases) {
        // The object lives for one pass of the loop, so each case prints under its own flags.
        print_flags_scope_t scope(c.flags);
        std::ostringstream os;
        print_command(os, cmd(c.w0, c.w1));
        EXPECT_EQ(os.str(), c.text) << c.what;
    }
    // The verbose levels: the property lines of the common fields, and a really silent field's
    // header alone.
    auto groups = [](int n) {
        std::string g;
        for (int i = 0; i < n; ++i) g += "--------_";
        return g;
    };
    // These outputs are long, so each row names a fragment that must appear somewhere in them.
    // Fragments that run from one field into the next also pin the order of the fields. In the
    // property lines the mask 6 is 2 | 4, the SMMUv3.1 and SMMUv3.2 flags.
    const struct {
        uint64_t w0, w1, flags;
        uint32_t verbosity;
        std::string part;
    } verbose[] = {
        {atc0, atc1, 0, 3,
         "    SubstreamID: SubstreamID:7\n        Substream ID\n        (20-bits , [31:12], @lsb:" + groups(4) +
             "11111111_11111111_1111----_-------- @0:" + groups(5) + "----1111_11111111_11111111)\n"
             "        Properties:\n"
             "            as<unsigned>\n\n"},
        {0x12 | (1u << 12), 0, 4, 3,
         "    NUM: NUM:1\n        Range invalidation granule multiplier\n        (5-bits , [16:12], @lsb:" + groups(5) +
             "-------1_1111----_-------- @0:" + groups(7) + "---11111)\n        Properties:\n"
             "            print_non_zero_backported_feature_or_always_print_if_available_version<0x0000000000000002,"
             "0x0000000000000004>\n            as<unsigned>\n\n"},
        {sync0, sync1, 0, 3,
         "    MSIData: MSIData:0x0000002a\n        MSI Data\n"},
        {sync0, sync1, 0, 3,
         "        Properties:\n            Ox\n            as<unsigned>\n\n    MSIAddress_47_2: MSIAddress_47_2<<2:"},
        {sync0, sync1, 0, 3,
         "            OxShifted<2>\n            print_if_current_print_flags<0x0000000000000006>\n\n"
         "    SBZ_SMMUv3_0_a: \n        (4-bits , [115:112], @lsb:"},
        {sync0, sync1, 0, 1, "    MSIAddress_51_2: MSIAddress_51_2<<2:0x0123456789abc\n    SBZ_SMMUv3_0_a: \n"},
    };
    for (const auto& v : verbose) {
        print_flags_scope_t scope(v.flags);
        std::ostringstream os;
        field_print_context ctx;
        ctx.os = &os;
        ctx.verbosity = v.verbosity;
        describe_command(ctx, cmd(v.w0, v.w1));
        EXPECT_NE(os.str().find(v.part), std::string::npos) << os.str();
    }
}

TEST(CommandQueue, PrintersFollowTheTable) {
    EXPECT_EQ(smmu_counter_name(0x11), "num_CMD_TLBI_NH_ASID");
    EXPECT_EQ(smmu_counter_name(0x31), "<unknown>");
    std::ostringstream a, b, c, d;
    print_CMD_CFGI_STE(cmd(0x03 | (5ull << 32), 1), a);
    EXPECT_EQ(a.str(), "CMD_CFGI_STE:[ num_CMD_CFGI_STE SSec:0 StreamID:5 Leaf:1 ]");
    // Bits 39 to 32 are set although this command has no fields there, and the output shows
    // nothing for them: a printer writes the fields its table row has, not whatever bits are set.
    print_CMD_TLBI_EL3_ALL(cmd(0x18 | (0xFFull << 32)), b);
    EXPECT_EQ(b.str(), "CMD_TLBI_EL3_ALL:[ num_CMD_TLBI_EL3_ALL ]");
    // VMID 7 starts at bit 32 and ASID 0x42 at bit 48. The ASID prints in decimal, hence 66.
    print_command(c, cmd(0x11 | (7ull << 32) | (0x42ull << 48)));
    EXPECT_EQ(c.str(), "CMD_TLBI_NH_ASID:[ num_CMD_TLBI_NH_ASID VMID:vmid:7 ASID:asid:66 ]");
    // An opcode without a table row has no fields to describe, so both raw words are printed
    // instead.
    print_command(d, cmd(0x31, 0x1234));
    EXPECT_EQ(d.str(), "[<unknown> 0x0000000000000031 0x0000000000001234]");
    std::ostringstream e;
    // RIL_TG is 2 in bits 11 and 10, just below the address field, so the printed page number
    // 0x12345 is not disturbed by it. With no print flags set, SCALE, NUM and TTL show even though
    // they are 0.
    print_command(e, cmd(0x12, 0x12345000ull | (2ull << 10)));
    EXPECT_NE(e.str().find("Address_63_12:0x0000000012345[000] SCALE:0 NUM:0 RIL_TG:riltg_16KiB TTL:0 ]"),
              std::string::npos)
        << e.str();
    // Asked for more, the printer gives a line per field, then description and layout, then
    // the property lines; cmd_num carries the opcode as its constant.
    struct level_t {
        uint32_t verbosity;
        const char* text;
    } levels[] = {
        {0, "CMD_RESUME:[ num_CMD_RESUME SSec:0 Ac:1 Ab:0 StreamID:3 STAG:stag:9 ]"},
        {1, "CMD_RESUME:[   cmd_num: num_CMD_RESUME\n  SSec: SSec:0\n  Ac: Ac:1\n  Ab: Ab:0\n"
            "  StreamID: StreamID:3\n  STAG: STAG:stag:9\n"},
        {2, "CMD_RESUME:[   cmd_num: num_CMD_RESUME\n      Command number\n"
            "      (8-bits , [7:0], @lsb:--------_--------_--------_--------_--------_--------_--------_11111111"
            " const:--------_--------_--------_--------_--------_--------_--------_01000100)\n"},
        {3, "  STAG: STAG:stag:9\n      Stall Tag\n"
            "      (16-bits , [79:64], @lsb:--------_--------_--------_--------_--------_--------_11111111_11111111"
            " @0:--------_--------_--------_--------_--------_--------_11111111_11111111)\n"
            "      Properties:\n          as<stag_t>\n\n"},
        {3, "  cmd_num: num_CMD_RESUME\n      Command number\n"},
        {3, "      Properties:\n          constant<0x0000000000000044>\n          as<<some-type>>\n"
            "          no_name\n\n  SSec: SSec:0\n      Stream is Secure\n      (1-bit , bit[10], @lsb:"},
    };
    for (const level_t& l : levels) {
        std::ostringstream os;
        field_print_context ctx;
        ctx.os = &os;
        ctx.verbosity = l.verbosity;
        // The prefix replaces the default indent of four spaces. Descriptions sit four columns
        // further in and property values eight, so here they start at columns 6 and 10. Bit
        // numbers run over the whole 128-bit command, which is why STAG in the low half of the
        // second word is [79:64].
        ctx.prefix = "  ";
        describe_command(ctx, cmd(0x44 | (1u << 12) | (3ull << 32), 9));
        // The texts for levels 0 and 1 are the complete output, and those for 2 and 3 are
        // fragments of it.
        if (l.verbosity < 2)
            EXPECT_EQ(os.str(), l.text);
        else
            EXPECT_NE(os.str().find(l.text), std::string::npos) << os.str();
        EXPECT_EQ(os.str().back() == ']', l.verbosity == 0) << "closed at verbosity 0 only";
    }
    // The revision's address forms follow the print flags; with none set both show.
    const struct {
        uint64_t flags;
        const char* text;
    } forms[] = {
        {0, "MSIData:0x00000007 MSIAddress_47_2<<2:0x0000000f0000 MSIAddress_51_2<<2:0x00000000f0000 ]"},
        {1, "MSIData:0x00000007 MSIAddress_47_2<<2:0x0000000f0000 ]"},
        {4, "MSIData:0x00000007 MSIAddress_51_2<<2:0x00000000f0000 ]"},
    };
    for (const auto& f : forms) {
        const print_flags_scope_t scope(f.flags);
        std::ostringstream os;
        print_command(os, cmd(0x46 | (7ull << 32), 0xF0000));
        EXPECT_NE(os.str().find(f.text), std::string::npos) << f.flags << ": " << os.str();
    }
    std::ostringstream properties;
    field_print_context deep;
    deep.os = &properties;
    deep.verbosity = 3;
    describe_command(deep, cmd(0x2A, 0x12345000));
    EXPECT_NE(properties.str().find("IPA_51_12: IPA_51_12:0x0000012345[000]\n"), std::string::npos) << properties.str();
    EXPECT_NE(properties.str().find("OxShifted<12>\n            print_if_current_print_flags<0x0000000000000006>\n"),
              std::string::npos);
    EXPECT_NE(properties.str().find("SBZ_SMMUv3_0_a: \n"), std::string::npos) << "really silent";
    // The Secure stage-2 invalidation shares the SMMUv3.1 IPA field and its description.
    for (const uint64_t op : {0x2Aull, 0x5Aull}) {
        std::ostringstream os;
        field_print_context two;
        two.os = &os;
        two.verbosity = 2;
        describe_command(two, cmd(op, 0x12345000));
        EXPECT_NE(os.str().find("IPA_51_12:0x0000012345[000]\n        SMMUv3.1: Intermediate Physical Address\n"),
                  std::string::npos)
            << os.str();
    }
    EXPECT_STREQ(fetch_state_name(91), "poisoned_data_in_command");
    EXPECT_STREQ(fetch_state_name(2), "<unknown>");
    std::ostringstream ids;
    // The top bit of an id marks the Non-secure world and the rest is the number, so (1 << 63) |
    // 12 prints as ns_cmd_id:12 and a plain 3 as s_cmd_id:3. kNoCmdId has its own text and is not
    // split this way.
    print_cmd_id(ids, (uint64_t(1) << 63) | 12) << " ";
    print_cmd_id(ids, 3) << " ";
    print_cmd_id(ids, kNoCmdId);
    EXPECT_EQ(ids.str(), "ns_cmd_id:12 s_cmd_id:3 cmd_id:invalid");
}

TEST(CommandQueue, EachCommandHasItsDescribers) {
    // Every command's structure printer writes what the queue's messages show for it, and its
    // field describer the fields between "[ " and "]" at the context's verbosity.
    struct describer_case_t {
        const char* name;
        uint8_t opcode;
        std::ostream& (*print)(const uint64_t (&)[2], std::ostream&);
        void (*fields)(const field_describer_t&);
    };
// Expands to one row per command in the printer list, pasting the name into both function names. A
// listed command without either function fails to compile. The opcode starts at 0 and is filled in
// from the command table below.
#define DESCRIBER_CASE(name) {#name, 0, &describe_##name, &describe_##name##_fields},
    std::vector<describer_case_t> cases = {SMMUV3_COMMAND_PRINTERS(DESCRIBER_CASE)};
#undef DESCRIBER_CASE
    for (std::size_t i = 0; i < commands::table().count; ++i)
        for (describer_case_t& c : cases)
            if (std::string(c.name) == commands::table().rows[i].name)
                c.opcode = commands::table().rows[i].opcode;
    for (const describer_case_t& c : cases) {
        // A row still at 0 found no table entry of the same name, so this catches a printer whose
        // command is missing from the table or spelled differently there.
        ASSERT_NE(c.opcode, 0) << c.name;
        // Bits set above the opcode and in the whole second word give many fields a value other
        // than zero, so two printers that disagree about a field's place are likely to differ in
        // text.
        const command_t command = cmd(c.opcode | (0x5Aull << 12) | (uint64_t(0x1234) << 32), 0xA5A5A5A5A5A5A5A5ull);
        std::ostringstream queue_view, own;
        print_command(queue_view, command);
        c.print(command.words, own);
        EXPECT_EQ(own.str(), queue_view.str()) << c.name;
        // rfind with position 0 can match at the very start and nowhere else, so this is a
        // starts-with test.
        EXPECT_EQ(own.str().rfind(std::string(c.name) + ":[ num_" + c.name + " ", 0), 0u) << own.str();
        for (uint32_t verbosity : {0u, 1u, 3u}) {
            std::ostringstream whole, fields;
            field_print_context ctx;
            ctx.os = &whole;
            ctx.verbosity = verbosity;
            describe_command(ctx, command);
            // The context is used again with another stream. Its words are set by hand because the
            // field describer is called directly here, where describe_command was given the
            // command itself.
            ctx.os = &fields;
            ctx.words = command.words;
            c.fields(field_describer_t{&ctx, command.words});
            const std::string head = std::string(c.name) + ":[ ";
            // What is left after the name and the opening bracket is what the field describer must
            // write by itself. The closing bracket is written at verbosity 0 and not at 1 or 3, so
            // it is dropped for that level alone.
            std::string expected = whole.str().substr(head.size());
            if (verbosity == 0)
                expected.pop_back();  // the "]"
            EXPECT_EQ(fields.str(), expected) << c.name << " at verbosity " << verbosity;
        }
    }
    // The words decide cmd_num: an opcode without a name shows "<unknown>" in its place.
    std::ostringstream odd;
    describe_CMD_TLBI_NH_ALL(cmd(0x31).words, odd);
    EXPECT_EQ(odd.str(), "CMD_TLBI_NH_ALL:[ <unknown> VMID:vmid:0 ]");
    // The acceptance of CMD_ATC_INV shows the command as its own printer does.
    std::ostringstream atc;
    describe_CMD_ATC_INV(cmd(0x40 | (1u << 11) | (7u << 12) | (16ull << 32), 0x480000000ull | 3).words, atc);
    EXPECT_EQ(atc.str(), "CMD_ATC_INV:[ num_CMD_ATC_INV G:0 SSV:1 SubstreamID:7 StreamID:16 Size:3 "
                         "Address_63_12:0x0000000480000[000] ]");
}

TEST(CommandQueue, ChecksOfFetchedCommands) {
    // Both accepted and nop make the check return true, and nop also marks the command to be
    // skipped. Rejected makes it return false and leaves the reason in the queue's fetch state.
    enum outcome_t { accepted, nop, rejected };
    // Each row is one command and the features that matter to it. STE_RANGE covers 2^(Range+1)
    // StreamIDs from an aligned base: Range 31 takes 0x1234 down to 0 and is accepted, while Range
    // 3 takes it to 0x1230, beyond 0xFF, and becomes a nop. For NH_VA, RIL_TG 1 with SCALE, NUM
    // and TTL all 0 is reserved and rejected, whereas adding TTL 2 makes it legal and leaves the
    // address 0x1000 to fail on alignment.
    struct case_t {
        const char* what;
        uint64_t w0, w1;
        // Changes the rig's default features for this row, and nullptr keeps them. The lambdas
        // capture nothing, which is what lets them convert to a plain function pointer.
        void (*features)(cmdq_features_t&);
        outcome_t outcome;
        uint32_t reason;
        const char* text;  // in the commentary or the report
        uint64_t rewritten_w0;  // 0: unchanged
    } cases[] = {
        {"opcode 0x00", 0x00, 0, nullptr, rejected, 142, "[<unknown> 0x0000000000000000 0x0000000000000000]", 0},
        {"opcode 0x08", 0x08, 0, nullptr, rejected, 142, "[<unknown> 0x0000000000000008", 0},
        {"opcode 0x31", 0x31, 0, nullptr, rejected, 142, "illegal_command", 0},
        {"opcode 0x61", 0x61, 0, nullptr, rejected, 142, "Fetched a bad command:-", 0},
        {"NSNH_ALL with fields", 0x30 | (0xFFFFull << 32), 0xFF, nullptr, accepted, 0, "", 0},
        {"CFGI_STE SSec on the Non-secure queue", 0x03 | (1u << 10), 0, nullptr, rejected, 130, "", 0},
        {"CFGI_STE out of range", 0x03 | (0x100ull << 32), 0, nullptr, nop, 0,
         "StreamID and/or Range out of range of SIDSIZE", 0},
        {"STE_RANGE Range 31 StreamID 0", 0x04, 31, nullptr, accepted, 0, "", 0},
        {"STE_RANGE Range 31 any StreamID: base 0", 0x04 | (0x1234ull << 32), 31, nullptr, accepted, 0, "", 0},
        {"STE_RANGE Range 3 out of range", 0x04 | (0x1234ull << 32), 3, nullptr, nop, 0,
         "StreamID out of range of SIDSIZE", 0},
        {"STE_RANGE Range 3 truncated", 0x04 | (0x1234ull << 32), 3, [](cmdq_features_t& f) { f.truncate = true; },
         accepted, 0, "truncate the StreamID", 0x04 | (0x34ull << 32)},
        {"PREFETCH never truncated", 0x01 | (0x1234ull << 32), 0, [](cmdq_features_t& f) { f.truncate = true; }, nop,
         0, "", 0},
        {"CFGI_CD without stage 1", 0x05, 0, [](cmdq_features_t& f) { f.s1p = false; }, rejected, 128, "", 0},
        {"NH_ALL VMID without stage 2", 0x10 | (5ull << 32), 0, [](cmdq_features_t& f) { f.s2p = false; }, accepted,
         0, "VMID is RES0 as stage2 not supported", 0},
        {"NH_VA VMID 0x100 without VMID16", 0x12 | (0x100ull << 32), 0, nullptr, nop, 0,
         "VMID out of range for this implementation", 0},
        {"EL2_ASID 0x1FF with E2H", 0x21 | (0x1FFull << 48), 0,
         [](cmdq_features_t& f) { f.hyp = true; f.e2h_ns = true; }, nop, 0, "ASID out of range", 0},
        {"EL2_ASID 0x1FF without E2H", 0x21 | (0x1FFull << 48), 0, [](cmdq_features_t& f) { f.hyp = true; },
         accepted, 0, "", 0},
        {"EL2_ALL without HYP", 0x20, 0, nullptr, rejected, 141, "", 0},
        {"EL3_ALL on the Non-secure queue", 0x18, 0, nullptr, rejected, 131, "", 0},
        {"S_EL2_ALL on the Non-secure queue", 0x50, 0, nullptr, rejected, 131, "", 0},
        {"ATC_INV Size 52", 0x40, 52, [](cmdq_features_t& f) { f.ats = true; }, accepted, 0, "", 0},
        {"ATC_INV Size 53", 0x40, 53, [](cmdq_features_t& f) { f.ats = true; }, rejected, 149, "", 0},
        {"ATC_INV Size 53 allowed", 0x40, 53,
         [](cmdq_features_t& f) { f.ats = true; f.atc_size_parameter = 1; }, nop, 0,
         "CMD_ATC_INV.Size is out of range", 0},
        {"ATC_INV without ATS", 0x40, 0, nullptr, rejected, 132, "", 0},
        {"PRI_RESP Resp 3 without PRI", 0x41, 3u << 12, nullptr, rejected, 133, "", 0},
        {"PRI_RESP Resp 3", 0x41, 3u << 12, [](cmdq_features_t& f) { f.pri = true; }, rejected, 145, "", 0},
        {"CMD_SYNC CS 3", 0x46 | (3u << 12), 0, nullptr, rejected, 146, "", 0},
        {"RESUME with STALL_MODEL 1", 0x44, 0, [](cmdq_features_t& f) { f.stall_model_ns = 1; }, rejected, 134, "",
         0},
        {"NH_VA reserved range", 0x12, 1u << 10, [](cmdq_features_t& f) { f.ril = true; }, rejected, 153,
         "illegal_reserved_hint_parameters", 0},
        {"NH_VA RIL_TG 0 with TTL", 0x12, 2u << 8, [](cmdq_features_t& f) { f.ril = true; }, accepted, 0,
         "RIL_TG == 0 so SCALE, NUM, TTL are RES0", 0},
        {"NH_VA misaligned", 0x12, 0x1000 | (1u << 10) | (2u << 8), [](cmdq_features_t& f) { f.ril = true; }, nop,
         0, "Required address bits are not zero", 0},
        {"NH_VA RIL without the feature", 0x12 | (1u << 12), 0, nullptr, accepted, 0, "RIL not supported", 0},
        {"NH_VA 16 KiB without GRAN16K", 0x12 | (1u << 12), 2u << 10, [](cmdq_features_t& f) { f.ril = true; }, nop,
         0, "Unsupported RIL_TG = 16 KiB", 0},
        {"NH_VA 4 KiB without GRAN4K", 0x12 | (1u << 12), 1u << 10,
         [](cmdq_features_t& f) { f.ril = true; f.gran4k = false; }, nop, 0,
         "Unsupported RIL_TG = 4 KiB\nThe RIL_TG specifies a TG that is not supported", 0},
        {"NH_VA 64 KiB without GRAN64K", 0x12 | (1u << 12), 3u << 10, [](cmdq_features_t& f) { f.ril = true; }, nop,
         0, "Unsupported RIL_TG = 64 KiB\nThe RIL_TG specifies a TG that is not supported", 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each row keeps the text, the features and the fetch state of one case out
        // of the next.
        queue_rig_t r;
        cmdq_features_t f = r.q.features();
        if (c.features)
            c.features(f);
        r.q.configure_from_features(f);
        fetched_command_t e;
        e.command = cmd(c.w0, c.w1);
        e.id = uint64_t(1) << 63;
        // Called directly, without memory or pointers, so the row tests the check alone. The check
        // may edit the command in place and set nop, which is why e is examined afterwards.
        const bool ok = r.q.check_fetched_command(e);
        EXPECT_EQ(ok, c.outcome != rejected);
        if (c.outcome == rejected)
            EXPECT_EQ(r.q.fetch_state(), c.reason);
        else
            EXPECT_EQ(e.nop, c.outcome == nop);
        const std::string text = r.sys.commentary.str() + r.sys.warning.str();
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        if (c.rewritten_w0) {
            EXPECT_EQ(e.command.words[0], c.rewritten_w0);
        }
    }
}

// The command has NUM 3, SCALE 2, RIL_TG 1 and TTL 3. All four must be cleared before the command
// is executed, while the opcode and the address 0x5000 stay. Unlike the check row for RIL without
// the feature, which expects a message, revision 0 expects none.
TEST(CommandQueue, RangeFieldsAreClearedWithoutRangeInvalidation) {
    queue_rig_t r;
    cmdq_features_t f = r.q.features();
    f.minor_revision = 0;
    r.q.configure_from_features(f);
    fetched_command_t e;
    e.command = cmd(0x12 | (3u << 12) | (2u << 20), 0x5000 | (1u << 10) | (3u << 8));
    ASSERT_TRUE(r.q.check_fetched_command(e));
    EXPECT_EQ(e.command.words[0], 0x12u);
    EXPECT_EQ(e.command.words[1], 0x5000u);
    EXPECT_EQ(r.sys.commentary.str(), "") << "silent on SMMUv3.0";
}

TEST(CommandQueue, FetchNeverCrossesTheTableEndOr4KiB) {
    // The first read is the least of the entries waiting, the slots up to the table end, the slots
    // up to the next 4 KiB boundary and the buffer limit. A 16-entry table at slot 14 has 2 slots
    // left although 6 commands wait. A 4 KiB page holds 256 commands, so slot 250 leaves 6.
    struct case_t {
        const char* what;
        unsigned log2size;
        uint32_t buffered, cons, prod, first_read;
    } cases[] = {
        {"2 at the table end", 4, 64, 14, 16 + 4, 2},
        {"6 at the 4 KiB boundary", 9, 64, 250, 300, 6},
        {"buffer limit", 9, 5, 0, 100, 5},
        {"buffer 0", 4, 0, 0, 3, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        queue_rig_t r(c.log2size, c.buffered);
        // Each slot of the largest table gets a valid command, so no read in these cases can meet
        // an illegal one and stop early.
        for (uint32_t s = 0; s < 512; ++s)
            r.sys.put(s, 0x01);  // CMD_PREFETCH_CONFIG
        r.start(c.cons, c.prod);
        if (c.first_read == 0) {
            EXPECT_TRUE(r.sys.reads.empty());
            EXPECT_EQ(r.q.get_cons(), c.cons);
            continue;
        }
        ASSERT_FALSE(r.sys.reads.empty());
        EXPECT_EQ(r.sys.reads[0], c.first_read);
        // The mask keeps the wrap bit as well as the index. For 16 entries it is 0x1F, so PROD 20
        // must come back as CONS 20 and not as 4.
        EXPECT_EQ(r.q.get_cons(), c.prod & r.q.size_mask()) << "every command consumed";
    }
}

// The hazard goes either way: the transaction ends and its set lets go, or a new invalidation
// generation drops every set and the queue replaces the object. Either alone completes the CMD_SYNC.
TEST(CommandQueue, CmdSyncWaitsForItsLastHazard) {
    for (bool new_generation : {false, true}) {
        SCOPED_TRACE(new_generation ? "dropped by a new generation" : "released");
        queue_rig_t r;
        // Has to be set before start(), which already executes the commands and hands out the
        // completion object.
        r.sys.hold = true;
        r.sys.put(0, 0x11 | (1ull << 48));
        r.sys.put(1, 0x10);
        r.sys.put(2, 0x46);
        r.start(0, 3);
        EXPECT_EQ(r.sys.executed.size(), 2u);
        EXPECT_TRUE(r.sys.completed.empty()) << "held by the invalidations' hazard";
        EXPECT_EQ(r.q.get_cons(), 2u) << "CONS reaches the CMD_SYNC but not past it";
        EXPECT_EQ(r.q.issue_state(), cmd_sync_in_bounding_command);
        EXPECT_EQ(r.q.fetch_state(), fetch_states::waiting);
        if (new_generation)
            hazard_container_new_generation(r.sys.hazards);
        else
            hazard_set_release_all(r.sys.held);
        // run() does nothing unless work was requested, and the first run ended with no request
        // left. Letting go of the hazard must therefore make the queue ask again by itself.
        r.run();
        ASSERT_EQ(r.sys.completed.size(), 1u);
        EXPECT_EQ(r.sys.completed[0].first, 2u);
        EXPECT_EQ(r.q.get_cons(), 3u);
        EXPECT_EQ(r.q.issue_state(), working);
    }
}

TEST(CommandQueue, IllegalCommandStopsConsOnItWithCerrorIll) {
    queue_rig_t r;
    r.sys.put(0, 0x10);
    r.sys.put(1, 0x31);
    r.sys.put(2, 0x10);
    // Three commands are queued, but only the first is executed: the one behind the illegal
    // command must not overtake it. CONS stays at 1, so software can find the command to mend.
    r.start(0, 3);
    EXPECT_EQ(r.q.get_cons(), 1u);
    EXPECT_EQ(r.q.get_cerror(), 1u);
    EXPECT_EQ(r.q.fetch_state(), fetch_states::illegal_command);
    EXPECT_EQ(r.q.issue_state(), working) << "exposed, so no longer bounding";
    EXPECT_EQ(r.sys.gerrors, 1u);
    EXPECT_EQ(r.sys.executed.size(), 1u);
    EXPECT_NE(r.sys.warning.str().find("Fetched a bad command:-\n       [<unknown> 0x0000000000000031"),
              std::string::npos);
    // Software mends the command and acknowledges: fetching resumes at it.
    r.sys.put(1, 0x10);
    // Comes after the slot is rewritten, because the acknowledgement lets the queue fetch again
    // from CONS. In the other order it could read the bad command a second time.
    r.q.acknowledge_cerror();
    r.run();
    EXPECT_EQ(r.q.get_cons(), 3u);
    EXPECT_EQ(r.q.get_cerror(), 0u);
    EXPECT_EQ(r.sys.executed.size(), 3u);
}

TEST(CommandQueue, FailedFetchIsCerrorAbt) {
    queue_rig_t r;
    // The read returns false, so no command arrives and CONS stays at 0, with error code 2 where
    // an illegal command gives 1.
    r.sys.fail_reads = true;
    r.start(0, 2);
    EXPECT_EQ(r.q.get_cerror(), 2u);
    EXPECT_EQ(r.q.get_cons(), 0u);
    EXPECT_NE(r.sys.warning.str().find("Attempt to fetch commands failed"), std::string::npos);
}

TEST(CommandQueue, ProgrammingGuards) {
    queue_rig_t r;
    r.q.write_cmdqen(true);
    r.q.write_prod(12);
    // CMDQEN is already high, so the write is reported and dropped, and CONS keeps its 0.
    r.q.write_cons(5);
    EXPECT_NE(r.sys.error.str().find("Write of SMMU_CMDQ_CONS whilst SMMU_s_CR0.CMDQEN is high."), std::string::npos);
    EXPECT_EQ(r.q.get_cons(), 0u);
    r.q.write_cerror(2);
    EXPECT_NE(r.sys.error.str().find("Write of non-secure CERROR field"), std::string::npos);
    // Inconsistent pointers written while disabled are taken; the enable refuses to fetch, and
    // each pass after it says so.
    queue_rig_t s;
    s.q.write_cons(0);
    s.q.write_prod(19);  // 19 entries ahead in a table of 16
    s.q.write_cmdqen(true);
    s.run();
    // Called directly because the queue may have no work requested, in which case run() would not
    // reach it. Each of these two passes must write its own line.
    s.q.process_some_commands(0);
    s.q.process_some_commands(0);
    EXPECT_NE(s.sys.error.str().find(": CMDQEN 0->1 but this occurred but:-\n"), std::string::npos);
    const std::string err = s.sys.error.str();
    const std::string line = "Non-secure CMDQ: Fetch has been disabled due to programmer error.\n";
    const std::size_t first = err.find(line);
    ASSERT_NE(first, std::string::npos);
    // The second search starts after the first match, so the line has to occur at least twice.
    EXPECT_NE(err.find(line, first + line.size()), std::string::npos) << "one line for each of the two passes";
    EXPECT_TRUE(s.sys.reads.empty());
    // A disable drains and is acknowledged.
    queue_rig_t t;
    // Equal pointers enable a queue with nothing to fetch, so the disable has no commands to wait
    // for.
    t.start(0, 0);
    t.q.write_cmdqen(false);
    t.run();
    EXPECT_EQ(t.sys.acknowledged, 1u);
    EXPECT_TRUE(t.q.is_quiesced());
    t.q.acknowledge_cerror();
    EXPECT_NE(t.sys.error.str().find("Attempt to acknowledge a CERROR when none is recorded!"), std::string::npos);
}

TEST(CommandQueue, ResetDrawsContinueTheGenerator) {
    system_t sys;
    cmdq_t q;
    q.connect(true, &sys);
    // With 2^19 entries the pointers keep 20 bits of each draw, index and wrap bit together. The
    // wide mask makes it very unlikely that two resets give the same pair by chance.
    q.set_log2size(19);
    q.reset(false);
    const uint32_t cons1 = q.get_cons(), prod1 = q.get_prod();
    q.reset(false);
    EXPECT_TRUE(q.get_cons() != cons1 || q.get_prod() != prod1) << "the second reset takes the next two draws";
    // The queue's own generator from its seed: two rand48 steps a draw, bit 31 from the second.
    rand48_t g;
    EXPECT_EQ(g.state(), cmdq_t::kRandomSeed);
    // The rand48 step is X' = (0x5DEECE66D * X + 0xB) mod 2^48. It is worked out here by hand so
    // that the generator is compared with the formula and not with itself.
    uint64_t x1 = (0x5DEECE66Dull * cmdq_t::kRandomSeed + 0xB) & ((1ull << 48) - 1);
    uint64_t x2 = (0x5DEECE66Dull * x1 + 0xB) & ((1ull << 48) - 1);
    const uint32_t mask = (2u << 19) - 1;
    const uint32_t first = g.draw32();
    // Shifting a 48-bit state right by 17 leaves 31 bits, which fill bits 30 to 0. Bit 31 is taken
    // from the same position of the second state.
    EXPECT_EQ(first, uint32_t((x1 >> 17) | (x2 & 0x80000000u)));
    EXPECT_EQ(g.state(), x2);
    // CONS takes the first draw and PROD the second. Swapping them in the reset would change the
    // start values for a given seed.
    EXPECT_EQ(cons1, first & mask);
    EXPECT_EQ(prod1, g.draw32() & mask);
    q.reset(true);
    EXPECT_EQ(q.get_cons(), 0u);
    EXPECT_EQ(q.get_prod(), 0u);
    EXPECT_FALSE(q.disable_fetch());
}

// A new queue is a one-entry table with no completion object, its generator at its seed; the
// register file reads PROD back as written while the queue is disabled.
TEST(CommandQueue, ANewQueueIsAsConstructionLeavesIt) {
    std::unique_ptr<cmdq_t> q = new_cmdq();
    // A one-entry table needs no index bits, so the mask is just the wrap bit.
    EXPECT_EQ(q->size_mask(), 1u);
    EXPECT_EQ(q->get_prod(), 0u);
    EXPECT_EQ(q->get_cons(), 0u);
    EXPECT_EQ(q->get_cerror(), 0u);
    EXPECT_EQ(q->fetch_state(), fetch_states::waiting);
    EXPECT_EQ(q->issue_state(), working);
    EXPECT_EQ(q->random_state(), cmdq_t::kRandomSeed);
    EXPECT_EQ(q->buffered(), 0u);
    EXPECT_EQ(q->get_cmd_sync_completion(), nullptr);
    EXPECT_TRUE(q->is_quiesced());
    system_t sys;
    EXPECT_TRUE(sys.error_active()) << "the error channel is always written";
    q->connect(true, &sys);
    q->set_log2size(4);
    q->reset(true);
    q->write_prod(7);
    EXPECT_EQ(q->get_prod(), 7u);
    // The register file's names: the index and wrap of a 16-entry queue kept, the rest masked.
    q->write_producer_index(0x123456u);
    EXPECT_EQ(q->read_producer_index(), 0x16u);
    EXPECT_EQ(q->get_prod(), 0x16u);
    EXPECT_NE(q->get_cmd_sync_completion(), nullptr) << "reset makes the completion object";
}

TEST(CommandQueue, RestoredCerrorIsExposedUntilAcknowledged) {
    queue_rig_t r;
    // CONS and CERROR are written while the queue is disabled, as when saved state is put back.
    // update_state then lets the queue act on them: it raises the global error once, without
    // having fetched anything, and leaves CONS at 4.
    r.q.write_cons(4);
    r.q.write_cerror(2);
    r.q.update_state(false);
    r.run();
    EXPECT_EQ(r.q.get_cerror(), 2u);
    EXPECT_EQ(r.q.get_cons(), 4u);
    EXPECT_EQ(r.sys.gerrors, 1u);
    EXPECT_NE(r.sys.commentary.str().find("A CERROR_ABT was forced to be generated by restoring a fault"),
              std::string::npos);
    r.q.acknowledge_cerror();
    EXPECT_EQ(r.q.get_cerror(), 0u);
    EXPECT_EQ(r.q.fetch_state(), 0u);
}

TEST(CommandQueue, SourcesAreNamedByWorld) {
    for (bool ns : {true, false}) {
        system_t sys;
        cmdq_t q;
        q.connect(ns, &sys);
        mfw::ComponentTrace trace("", "");
        q.register_trace_sources(&trace);
        const std::string w = ns ? "ns_" : "s_";
        const char* const names[] = {"cmdq_state", "cmdq_pointers_state", "cmdq_cmd_sync_error",
                                     "cmdq_cmd_sync_error_delivered", "cmdq_issue"};
        // The five names below and the ArchMsg.Error source make six, so adding a trace source
        // means updating this count as well.
        ASSERT_EQ(trace.getNumOfTraceSources(), 6u);
        for (const char* n : names)
            EXPECT_NE(trace.getTraceSourceByName((w + n).c_str()), nullptr) << w + n;
        EXPECT_NE(trace.getTraceSourceByName(("ArchMsg.Error." + w + "cmdq").c_str()), nullptr);
    }
}

TEST(CommandQueue, PoisonedCommandIsCerrorAbtAtItsIndex) {
    queue_rig_t r;
    for (uint32_t i = 0; i < 4; ++i)
        r.sys.put(i, 0x10);
    // Must be set before start(), whose first read takes it. Commands 0 and 1 come from the same
    // read but lie before the poison, so they are still executed and CONS stops at 2.
    r.sys.poison_beats = 1u << 5;  // word 1 of the third command
    r.start(0, 4);
    EXPECT_EQ(r.q.get_cerror(), 2u);
    EXPECT_EQ(r.q.get_cons(), 2u);
    EXPECT_EQ(r.sys.executed.size(), 2u);
    EXPECT_NE(r.sys.warning.str().find("Fetched poison at CONS: 2, we will produce a CERROR_ABT."), std::string::npos);
}

TEST(CommandQueue, IssueOrderIsTheQueuesOwnDraws) {
    // Each call builds a new rig, so the queue's generator starts from its seed and the two runs
    // see the same draws. The five opcodes all differ, which makes any change of order visible in
    // the executed list.
    auto order = [] {
        queue_rig_t r;
        const uint64_t ops[5] = {0x10, 0x11, 0x30, 0x13, 0x28};
        for (uint32_t i = 0; i < 5; ++i)
            r.sys.put(i, ops[i]);
        // The CMD_SYNC comes last and cannot complete before the commands ahead of it, so its
        // completion shows that all five were issued in whatever order was drawn.
        r.sys.put(5, 0x46);
        r.start(0, 6);
        EXPECT_EQ(r.sys.completed.size(), 1u) << "all five issued before the CMD_SYNC completes";
        EXPECT_EQ(r.q.get_cons(), 6u);
        return r.sys.executed;
    };
    const std::vector<uint32_t> a = order(), b = order();
    EXPECT_EQ(a.size(), 5u);
    EXPECT_EQ(a, b) << "the same draws give the same order";
    // Holds for the present seed and number of draws. Fetch order is one of the 120 possible
    // orders, so a change to how the queue draws could produce it by chance.
    EXPECT_NE(a, (std::vector<uint32_t>{0x10, 0x11, 0x30, 0x13, 0x28})) << "not the fetch order";
}

// The model's names for the queue's services reach the same operations, worlds by security
// index (1 Non-secure, 0 Secure).
TEST(CommandQueueSystem, TheModelsNamesReachTheSameServices) {
    system_t sys;
    // system_t does not define this name, nor the others called below. They come from the
    // interface and end in the functions that system_t overrides, which is why its records can be
    // checked.
    EXPECT_TRUE(sys.warning_wanted());
    sys.cmdq_became_non_full(1);
    sys.cmdq_became_non_full(0);
    EXPECT_EQ(sys.sevs, (std::vector<bool>{true, false}));
    fetched_command_t c;
    sys.issue_cmd_sync(false, c, nullptr);
    EXPECT_EQ(sys.issued, (std::vector<bool>{false}));
}
