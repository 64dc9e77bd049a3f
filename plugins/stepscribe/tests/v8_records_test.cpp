// The 64-bit variant's records: a fake 64-bit core's register, vector, capability and
// generic sources, and fake GICv3 components with the interrupt controller's sources,
// all reached through the plugin manager and the trace interface.
#include <gtest/gtest.h>

#include <string>

#include "traced.h"

namespace {

using namespace RZO::v1;
using namespace stepscribe_test;

// Fires hand-filled records on fake trace sources and compares the exact text the plugin writes
// for them. Core64 prepares the sources with their fields and names; a Traced fixture receives
// pointers to them with an option string, attaches the plugin and hands back the written text.
// Sources are declared before the Traced that uses them, so they are destroyed after it. Some
// tests check instead which sources became active, or the result and messages of an attach. Values
// passed to fire follow the order of the fields, so both have to change together.
const uint32_t U = FIELD_UNSIGNED, E = FIELD_ENUM, T = FIELD_STRING, B = FIELD_BOOL;

// The 64-bit core's own sources, handed to the fixture before the plugin binds.
struct Core64 {
    Source<uint8_t, uint64_t> regs{"CORE_REGS64", ""};
    Source<uint32_t, uint64_t, uint64_t> sysreg{"SYSREG_WRITE64", ""}; // REGNUM VALUE UPDATED_VALUE
    Source<uint8_t, Block> sve{"SVE_REG_WRITE", ""}, tamvor{"TAMVOR_REG_WRITE", ""}, tamvorUpdate{"TAMVOR_REG_UPDATE", ""};
    Source<uint8_t, uint8_t, uint64_t, uint64_t> cap{"CAPABILITY_REG_WRITE", ""};          // ID TAG POINTER ATTR
    Source<uint32_t, uint8_t, uint64_t, uint64_t> capSys{"CAPABILITY_SYSREG_WRITE", ""};   // REGNUM TAG POINTER ATTR
    Source<uint32_t, uint8_t, uint64_t, uint64_t> capUpdate{"CAPABILITY_SYSREG_UPDATE", ""}; // REG ...
    // The first seven values are REG, TAG, BASE, LIMIT, PERM_USER, OBJECT_TYPE and VALUE; the
    // fourteen one-byte values after them are the remaining permission flags.
    Source<uint32_t, uint8_t, uint64_t, uint64_t, uint8_t, uint16_t, uint64_t, uint8_t, uint8_t, uint8_t, uint8_t,
           uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t>
        decoded{"CAPABILITY_REG_WRITE_DECODED", ""};
    // F (4 bytes), G (16 bytes), H (variable), OK (bool), KIND (enum), S (text)
    Source<uint32_t, uint64_t, uint64_t, Block, uint8_t, uint8_t, const char*> reason{"INFO_EXCEPTION_REASON", ""};
    Source<> signal{"SIGNAL", ""};

    Core64() {
        FakeCore::add(regs, {{"ID", E, 1}, {"VALUE", U, 8}});
        regs.addEnumValue(0, 0, "X0");
        // ID is one byte wide, so 255 and 511 (0x1ff) both come down to the key 0xff.
        regs.addEnumValue(0, 255, "A255");
        regs.addEnumValue(0, 511, "B511"); // the same 8-bit key: the later name wins
        // Seventy characters exceed the 63 that a register line shows, so this name has to be cut.
        // The string is static so that its characters outlive the constructor.
        static const std::string kLong(70, 'n');
        regs.addEnumValue(0, 3, kLong.c_str());
        FakeCore::add(sysreg, {{"REGNUM", E, 4}, {"VALUE", U, 8}, {"UPDATED_VALUE", U, 8}});
        sysreg.addEnumValue(0, 0x4000, "SCTLR_EL1");
        // The three wide-register sources share one layout, with size 0 for a value of variable
        // length. Just one id of one source gets a name below, which leaves the other ids to the
        // regid fallback.
        for (auto* s : {&sve, &tamvor, &tamvorUpdate})
            FakeCore::add(*s, {{"ID", E, 1}, {"VALUE", U, 0}});
        sve.addEnumValue(0, 0, "Z0");
        FakeCore::add(cap, {{"ID", E, 1}, {"TAG", U, 1}, {"POINTER", U, 8}, {"ATTR", U, 8}});
        cap.addEnumValue(0, 0, "c0");
        cap.addEnumValue(0, 0x102, "c2");   // named by its low byte
        cap.addEnumValue(0, 0x107, "c7");
        cap.addEnumValue(0, 0x207, "c7b");  // the same low byte: the later name wins
        FakeCore::add(capSys, {{"REGNUM", E, 4}, {"TAG", U, 1}, {"POINTER", U, 8}, {"ATTR", U, 8}});
        capSys.addEnumValue(0, 1, "DDC");
        FakeCore::add(capUpdate, {{"REG", E, 4}, {"TAG", U, 1}, {"POINTER", U, 8}, {"ATTR", U, 8}});
        FakeCore::add(decoded, {{"REG", E, 4}, {"TAG", U, 1}, {"BASE", U, 8}, {"LIMIT", U, 8}, {"PERM_USER", U, 1},
                                {"OBJECT_TYPE", U, 2}, {"VALUE", U, 8}});
        // The order of these names decides which argument of fire sets which flag: PERM_GLOBAL is
        // the first after VALUE and PERM_LOAD the last.
        for (const char* p : {"PERM_GLOBAL", "PERM_EXECUTIVE", "PERM_MUTABLE_LOAD", "PERM_COMPARTMENT_ID",
                              "PERM_BRANCH_SEALED_PAIR", "PERM_SYSTEM", "PERM_UNSEAL", "PERM_SEAL",
                              "PERM_STORELOCALCAP", "PERM_STORECAP", "PERM_LOADCAP", "PERM_EXECUTE", "PERM_STORE",
                              "PERM_LOAD"})
            decoded.addField(p, "", U, 1, 0);
        // G is one 16-byte field, but the source takes it as two 64-bit values with the low half
        // first, so fire has seven arguments for six fields.
        FakeCore::add(reason, {{"F", U, 4}, {"G", U, 16}, {"H", U, 0}, {"OK", B, 1}, {"KIND", E, 1}, {"S", T, 0}});
        // Field indexes count from 0 (F, G, H, OK, KIND), so 4 is KIND.
        reason.addEnumValue(4, 1, "SVC");
    }
    // The pointers lead into this object, so it has to stay in place for as long as the fixture
    // uses them.
    std::vector<mfw::EventSourceBase*> all() {
        return {&regs, &sysreg, &sve, &tamvor, &tamvorUpdate, &cap, &capSys, &capUpdate, &decoded, &reason, &signal};
    }
};

// The lowest byte comes first, while the records print the highest first. The full block therefore
// reads 00112233 and so on up to ccddeeff, and its first four bytes alone read ccddeeff.
const uint8_t kBytes[16] = {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88,
                            0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};

} // namespace

TEST(V8Records, CoreVectorSystemAndCapabilityRegisters) {
    Core64 c64;
    // Decoded capabilities are off unless this option asks for them, and the last row below needs
    // them.
    Traced t("|trace_capability_write_decode=1|", 2, {}, true, {}, c64.all());
    ASSERT_TRUE(t.registered) << t.err;
    // The SVE source wins over the other wide-register sources; the update one is not used.
    EXPECT_TRUE(c64.sve.isActive());
    EXPECT_FALSE(c64.tamvor.isActive());
    EXPECT_FALSE(c64.tamvorUpdate.isActive());
    // System register values print as two 32-bit halves, and UPDATED_VALUE (the 9) stays out
    // because its option is not set. A number without a name is taken apart: 7 << 10 gives the
    // leading c7, the low 5 the second part, 1 << 6 the c1, and no bits are left for the final 0.
    // Capability lines reduce the tag to one digit, so tag 2 prints as 1.
    expectRows(t, {
        {"named register", [&](FakeCore&) { c64.regs.fire(0, 0x0123456789abcdefull); }, "R X0 0123456789ABCDEF\n"},
        {"unnamed register", [&](FakeCore&) { c64.regs.fire(17, 0xa); }, "R regid17 000000000000000A\n"},
        {"key shared by 255 and 511", [&](FakeCore&) { c64.regs.fire(255, 1); }, "R B511 0000000000000001\n"},
        {"name cut at 63", [&](FakeCore&) { c64.regs.fire(3, 0); },
         "R " + std::string(63, 'n') + " 0000000000000000\n"},
        {"named system register", [&](FakeCore&) { c64.sysreg.fire(0x4000, 0x100000002ull, 9); },
         "R SCTLR_EL1 00000001:00000002\n"},
        {"unnamed system register", [&](FakeCore&) { c64.sysreg.fire((7 << 10) | 5 | (1 << 6), 0x200000003ull, 0); },
         "R c7_5_c1_0 00000002:00000003\n"},
        {"16-byte vector", [&](FakeCore&) { c64.sve.fire(0, Block{16, kBytes}); },
         "R Z0 00112233_44556677_8899aabb_ccddeeff\n"},
        {"4 and 5 bytes, empty", [&](FakeCore&) {
             c64.sve.fire(1, Block{4, kBytes});
             // Groups of four bytes are counted from the highest byte, so a remainder ends up
             // last: five bytes give bbccddee_ff. The empty block after it still writes the name
             // and the space.
             c64.sve.fire(2, Block{5, kBytes});
             c64.sve.fire(0, Block{0, kBytes});
         },
         "R regid1 ccddeeff\nR regid2 bbccddee_ff\nR Z0 \n"},
        {"capability", [&](FakeCore&) { c64.cap.fire(0, 1, 0x20, 0x1f); }, "R c0 1|000000000000001f|0000000000000020\n"},
        {"capability named by the low byte of 0x102", [&](FakeCore&) { c64.cap.fire(2, 0, 0, 0); },
         "R c2 0|0000000000000000|0000000000000000\n"},
        {"capability key shared by 0x107 and 0x207", [&](FakeCore&) { c64.cap.fire(7, 0, 0, 0); },
         "R c7b 0|0000000000000000|0000000000000000\n"},
        {"capability tag 2, unnamed", [&](FakeCore&) { c64.cap.fire(9, 2, 0, 0); },
         "R regid9 1|0000000000000000|0000000000000000\n"},
        {"capability system registers", [&](FakeCore&) {
             // The record holds POINTER before ATTR, but the line prints ATTR first: 2 and 3 come
             // out as 3, then 2.
             c64.capSys.fire(1, 0, 2, 3);
             c64.capSys.fire(17, 1, 2, 3);
             c64.capUpdate.fire(4, 0, 5, 6);
         },
         "R DDC 0|0000000000000003|0000000000000002\nR regnum 17 1|0000000000000003|0000000000000002\n"
         "R regnum 4 0|0000000000000006|0000000000000005\n"},
        {"decoded capability", [&](FakeCore&) {
             // Here the tag prints unreduced, as 0x2. The flags print Y for a non-zero value, so
             // the 1 for PERM_STORE and the 5 for PERM_LOAD look alike.
             c64.decoded.fire(5, 2, 0x1000, 0x2000, 0xab, 0x12, 0x77, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5);
         },
         "CDW regnum5 Tag=0x2 Value=0x0000000000000077 Limit=0x0000000000002000 Base=0x0000000000001000 "
         "ObjectType=0x0012 User=0xab Global=Y Executive=N MutableLoad=N CompartmentID=N BranchSealedPair=N System=N "
         "Unseal=N Seal=N StoreLocalCap=N StoreCap=N LoadCap=N Execute=N Store=Y Load=Y\n"},
    });
}

TEST(V8Records, RegisterLinesOfOneStepKeepTheirOrder) {
    Core64 c64;
    Traced t("|trace_capability_write_decode=1|", 2, {}, true, {}, c64.all());
    ASSERT_TRUE(t.registered) << t.err;
    // The sources fire in exactly the reverse of the expected order. The text can match only if
    // the lines of a step are ordered by kind of record and not by arrival.
    EXPECT_EQ(t.records([&](FakeCore& c) {
        c64.decoded.fire(5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        c64.capUpdate.fire(4, 0, 0, 0);
        c64.capSys.fire(1, 0, 0, 0);
        c64.cap.fire(0, 0, 0, 0);
        c64.sve.fire(0, Block{1, kBytes});
        c64.regs.fire(0, 0);
        c.coreRegs.fire(0, 1);
    }),
              "R r0 00000001\nR X0 0000000000000000\nR Z0 ff\nR c0 0|0000000000000000|0000000000000000\n"
              "R DDC 0|0000000000000000|0000000000000000\nR regnum 4 0|0000000000000000|0000000000000000\n"
              "CDW regnum5 Tag=0x0 Value=0x0000000000000000 Limit=0x0000000000000000 Base=0x0000000000000000 "
              "ObjectType=0x0000 User=0x00 Global=N Executive=N MutableLoad=N CompartmentID=N BranchSealedPair=N "
              "System=N Unseal=N Seal=N StoreLocalCap=N StoreCap=N LoadCap=N Execute=N Store=N Load=N\n");
}

TEST(V8Records, SourceChoicesAndSwitches) {
    {
        // Without SVE sources the Tamvor write source is used, and its update source is not.
        Core64 c64;
        // Just these two sources of c64 are offered; its other members exist but are unknown to
        // the core.
        Traced t("", 2, {}, true, {}, {&c64.tamvor, &c64.tamvorUpdate});
        ASSERT_TRUE(t.registered) << t.err;
        EXPECT_TRUE(c64.tamvor.isActive());
        EXPECT_FALSE(c64.tamvorUpdate.isActive());
        EXPECT_EQ(t.err.find("CORE_REGS64"), std::string::npos) << t.err; // absent: attached without it
        // A missing SYSREG_WRITE64 is worth a warning, while the missing CORE_REGS64 above must
        // not be mentioned at all. Neither stops the attach.
        EXPECT_NE(t.err.find("Warning: Could not find SYSREG_WRITE64 source\n"), std::string::npos) << t.err;
    }
    {
        // Only the update source: it is used.
        Core64 c64;
        Traced t("", 2, {}, true, {}, {&c64.tamvorUpdate});
        ASSERT_TRUE(t.registered) << t.err;
        EXPECT_TRUE(c64.tamvorUpdate.isActive());
    }
    {
        // updated-registers reads UPDATED_VALUE; no decoded capabilities unless asked for; no
        // system-register records on a 32-bit profile.
        Core64 c64;
        // (the fake core's 32-bit system-register sources carry no UPDATED_VALUE)
        Traced t("|updated-registers=1|", 2, {"CP15_WRITE", "CP14_WRITE"}, false, {}, c64.all());
        ASSERT_TRUE(t.registered) << t.err;
        EXPECT_FALSE(c64.decoded.isActive());
        // VALUE is 1 and UPDATED_VALUE is 2, so the 2 in the line shows which of the fields was
        // read.
        EXPECT_EQ(t.records([&](FakeCore&) { c64.sysreg.fire(0x4000, 1, 2); }), "R SCTLR_EL1 00000000:00000002\n");
        Core64 other;
        // The same sources are offered with 0 in place of 2 as the profile, so the profile alone
        // decides that the system registers stay inactive.
        Traced t32("", 0, {}, true, {}, other.all());
        EXPECT_FALSE(other.sysreg.isActive());
    }
    {
        // A CORE_REGS64 without its VALUE field fails the attach.
        Source<uint8_t> broken{"CORE_REGS64", ""};
        broken.addField("ID", "", E, 1, 0);
        Traced t("", 2, {}, true, {}, {&broken});
        EXPECT_FALSE(t.registered);
        EXPECT_NE(t.err.find("Error: No field VALUE found in CORE_REGS64 trace source\n"), std::string::npos) << t.err;
    }
}

TEST(V8Records, WideRegisterUpdateSourceFollowsTheWriteSource) {
    // The SVE update source serves a core with a write source; without one, only the Tamvor
    // update source is taken.
    const char* const kNames[] = {"SVE_REG_WRITE", "TAMVOR_REG_WRITE", "SVE_REG_UPDATE", "TAMVOR_REG_UPDATE"};
    // Both lists hold indexes into kNames, so {1, 2} means the Tamvor write source and the SVE
    // update source.
    struct Case {
        const char* what;
        std::vector<int> offered, traced;
    };
    const std::vector<Case> cases = {
        {"no write source, both updates", {2, 3}, {3}},
        {"no write source, SVE update only", {2}, {}},
        {"Tamvor write, SVE update", {1, 2}, {1, 2}},
        {"SVE write, Tamvor update", {0, 3}, {0}},
    };
    for (const Case& c : cases) {
        // Each source is allocated on its own, so the pointers collected in offered stay valid
        // while this vector grows.
        std::vector<std::unique_ptr<Source<uint8_t, Block>>> sources;
        std::vector<mfw::EventSourceBase*> offered;
        for (int i : c.offered) {
            sources.emplace_back(new Source<uint8_t, Block>(kNames[i], ""));
            FakeCore::add(*sources.back(), {{"ID", E, 1}, {"VALUE", U, 0}});
            offered.push_back(sources.back().get());
        }
        Traced t("", 2, {}, true, {}, offered);
        ASSERT_TRUE(t.registered) << c.what << t.err;
        std::vector<int> traced;
        // Sources and c.offered run in parallel, so an active source k is turned back into its
        // kNames index. Comparing the whole list catches an extra subscription as well as a
        // missing one.
        for (std::size_t k = 0; k < sources.size(); ++k)
            if (sources[k]->isActive())
                traced.push_back(c.offered[k]);
        EXPECT_EQ(traced, c.traced) << c.what;
    }
}

TEST(V8Records, WideRegisterIdOfSizeZeroIsZero) {
    Source<Block, Block> wide{"SVE_REG_WRITE", ""};
    // The ID field is declared with size 0 although the record supplies four bytes for it.
    FakeCore::add(wide, {{"ID", U, 0}, {"VALUE", U, 0}});
    Traced t("", 2, {}, true, {}, {&wide});
    ASSERT_TRUE(t.registered) << t.err;
    // Reading these bytes in spite of the declared size would give regid7 or a larger number; the
    // expected regid0 shows that they are ignored.
    const uint8_t id[4] = {7, 1, 0, 0};
    EXPECT_EQ(t.records([&](FakeCore&) { wide.fire(Block{4, id}, Block{1, kBytes}); }), "R regid0 ff\n");
}

TEST(V8Records, InstructionSetsOfSixtyFourBitCores) {
    Traced t("|trace_mmu=0||trace_cache=0|", 2);
    ASSERT_TRUE(t.registered) << t.err;
    // The second argument changes the letter after the opcode: 6 gives C here and 4 gives O below.
    // The opcode is padded to eight digits, so 0x0abc prints as 00000abc. The number in brackets
    // grows from 0 to 1, so the two calls depend on their order.
    EXPECT_EQ(t.block([](FakeCore&) {}, 6, 0x12345678), "IT (0) 00008000 12345678 C svc_s : MOV r0,#1\n");
    EXPECT_EQ(t.block([](FakeCore&) {}, 4, 0x0abc), "IT (1) 00008000 00000abc O svc_s : MOV r0,#1\n");
}

TEST(V8Records, GenericRecordsOfExceptionReasons) {
    Core64 c64;
    Traced t("", 2, {}, true, {}, c64.all());
    ASSERT_TRUE(t.registered) << t.err;
    // F, with 4 bytes, prints as a plain number, while the 16-byte G and the variable H add their
    // byte count, so an empty H reads 0x:0. A boolean other than 0 or 1 and an enumeration value
    // without a name fall back to a question mark and the number, as in ?3 and ?7.
    expectRows(t, {
        {"value forms", [&](FakeCore&) { c64.reason.fire(10, 0x8899aabbccddeeffull, 0x0011223344556677ull, Block{16, kBytes}, 1, 1, "abc"); },
         "INFO_EXCEPTION_REASON: F=0x0000000a G=0x00112233445566778899aabbccddeeff:16 H=0x00112233445566778899aabbccddeeff:16 OK=Y KIND=SVC "
         "S=\"abc\"\n"},
        {"fallbacks, empty text", [&](FakeCore&) { c64.reason.fire(0, 0, 0, Block{0, kBytes}, 3, 7, ""); },
         "INFO_EXCEPTION_REASON: F=0x00000000 G=0x00000000000000000000000000000000:16 H=0x:0 OK=?3 KIND=?7 S=\"\"\n"},
        {"a zero byte inside a text keeps the line feed", [&](FakeCore&) {
             c64.reason.fire(1, 0, 0, Block{1, kBytes}, 0, 1, "ab");
             // SIGNAL has no fields, so its line is just the name. It fires after the reason but
             // is expected before it.
             c64.signal.fire();
         },
         // The source listed last writes first.
         "SIGNAL\nINFO_EXCEPTION_REASON: F=0x00000001 G=0x00000000000000000000000000000000:16 H=0xff:1 OK=N KIND=SVC S=\"ab\"\n"},
    });
    // Switched off: nothing subscribed.
    Core64 off;
    Traced quiet("|trace_exception_reasons=0|", 2, {}, true, {}, off.all());
    EXPECT_FALSE(off.reason.isActive());
    EXPECT_FALSE(off.signal.isActive());
}

TEST(V8Records, GenericEnumerationOfSizeZeroIsValueZero) {
    Source<Block> reason{"INFO_EXCEPTION_REASON", ""};
    FakeCore::add(reason, {{"KIND", E, 0}});
    reason.addEnumValue(0, 0, "NONE");
    // Both 0 and 7 have names, so a decoder that read the record's bytes in spite of size 0 would
    // show SEVEN instead of NONE.
    reason.addEnumValue(0, 7, "SEVEN");
    Traced t("", 2, {}, true, {}, {&reason});
    ASSERT_TRUE(t.registered) << t.err;
    const uint8_t seven[4] = {7, 0, 0, 0};
    EXPECT_EQ(t.records([&](FakeCore&) { reason.fire(Block{4, seven}); }), "INFO_EXCEPTION_REASON: KIND=NONE\n");
}

TEST(V8Records, WindowAndUnbufferedApplyToTheNewRecords) {
    {
        Core64 c64;
        Traced t("|start-instruction-count=2||end-instruction-count=0|", 2, {}, true, {}, c64.all());
        ASSERT_TRUE(t.registered) << t.err;
        t.core->periodic.fire(0);
        std::string all;
        // Each round fires one register in a step of its own. Ids 10 to 13 have no names in
        // Core64, so the number in regid tells which round a line came from.
        for (uint8_t i = 10; i < 14; ++i)
            all += t.records([&](FakeCore&) { c64.regs.fire(i, 0); });
        // Records before instruction 2 are dropped, none after it.
        EXPECT_EQ(all.find("regid10"), std::string::npos) << all;
        // Finding both lines as one piece of text also shows that nothing was written between
        // them, and that an end of 0 does not close the window. Register 11, at the edge, is left
        // unchecked.
        EXPECT_NE(all.find("R regid12 0000000000000000\nR regid13 0000000000000000\n"), std::string::npos) << all;
    }
    {
        Core64 c64;
        Traced t("|unbuffered=1|", 2, {}, true, {}, c64.all());
        ASSERT_TRUE(t.registered) << t.err;
        // Fired directly and not through records, so no instruction follows that could push the
        // line out.
        c64.regs.fire(0, 1);
        EXPECT_EQ(t.take(), "R X0 0000000000000001\n"); // written at once, without an instruction boundary
    }
}

// Defined here as well as in the binding test with the same C name, so the two files cannot be
// linked into one program.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
