// The interrupt controller's records: fake GICv3 components carrying the controller's
// source and field names, traced beside a fake core through the plugin manager.
#include <gtest/gtest.h>

#include <string>

#include "traced.h"

namespace {

using namespace RZO::v1;
using namespace stepscribe_test;

// Short names that keep the field tables below readable.
const uint32_t U = FIELD_UNSIGNED, E = FIELD_ENUM, T = FIELD_STRING, B = FIELD_BOOL;

using Access32 = Source<uint32_t, const char*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t>;
using Access64 = Source<uint64_t, const char*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t>;
using Comms = Source<uint8_t, uint8_t, Block>;

// `width` is the size of the value in bytes and has to fit the source's first type: 4 for
// Access32, 8 for Access64. The affinity is fired from A3 down to A0, the order in which the line
// prints it.
void accessFields(mfw::EventSourceBase& s, uint32_t width, const char* value = "VALUE") {
    FakeCore::add(s, {{value, U, width}, {"REG_NAME", T, 0}, {"BANKED", B, 1}, {"A3", U, 1}, {"A2", U, 1},
                      {"A1", U, 1}, {"A0", U, 1}});
}

// DATA_LENGTH and the length inside the Block are separate values, so a test can make them
// disagree.
void commsFields(Comms& s) {
    FakeCore::add(s, {{"COMMAND", E, 1}, {"DATA_LENGTH", U, 1}, {"DATA", U, 0}});
    s.addEnumValue(0, 1, "IRQ_SEND");
    s.addEnumValue(0, 2, "IRQ_RECV");
    s.addEnumValue(0, 0x103, "WIDE"); // a command is one byte: this names command 3
}

// A distributor, redistributor or CPU interface: register accesses and messages.
struct FakeGic : Related {
    // Every fake carries all of these sources whatever its `type`. A source that stays inactive
    // was therefore passed over by the plugin for the kind of its component, not because it was
    // absent.
    Access32 write{"GICv3_Distributor.MemoryMapped_Write", ""}, read{"GICv3_Distributor.MemoryMapped_Read", ""},
        rdWrite{"GICv3_Redistributor.MemoryMapped_Write", ""};
    Access64 write64{"GICv3_Distributor.MemoryMapped_Write64", ""}, read64{"GICv3_MemoryMapped_Read64", ""};
    Source<uint32_t, const char*> updated32{"GICv3_RegUpdated32", ""};
    Source<uint64_t, const char*> updated64{"GICv3_RegUpdated64", ""};
    Source<uint32_t, uint8_t> lpi{"GICv3_LPI_PendingUpdate", ""};
    Source<uint32_t, uint64_t, uint8_t> vlpi{"GICv3_VLPI_PendingUpdate", ""};
    Comms send{"GICv3_CPUInterface_Comms_Send", ""}, receive{"GICv3_CPUInterface_Comms_Receive", ""},
        below{"GICv3_Redistributor_Comms_SendBelow", ""}, fromBelow{"GICv3_Redistributor_Comms_ReceiveBelow", ""};
    // `updatedValue` renames the value field of the three write sources only. Reads and register
    // updates keep VALUE, so a lookup of UPDATED_VALUE can succeed on writes alone.
    explicit FakeGic(const char* type, bool updatedValue = false) : Related(type) {
        accessFields(write, 4, updatedValue ? "UPDATED_VALUE" : "VALUE");
        accessFields(rdWrite, 4, updatedValue ? "UPDATED_VALUE" : "VALUE");
        accessFields(read, 4);
        accessFields(write64, 8, updatedValue ? "UPDATED_VALUE" : "VALUE");
        accessFields(read64, 8);
        FakeCore::add(updated32, {{"VALUE", U, 4}, {"REG_NAME", T, 0}});
        FakeCore::add(updated64, {{"VALUE", U, 8}, {"REG_NAME", T, 0}});
        FakeCore::add(lpi, {{"INTERRUPT_ID", U, 4}, {"SETnCLEAR", B, 1}});
        FakeCore::add(vlpi, {{"INTERRUPT_ID", U, 4}, {"VPTADDR", U, 8}, {"SETnCLEAR", B, 1}});
        for (Comms* c : {&send, &receive, &below, &fromBelow})
            commsFields(*c);
        // The set holds pointers into this object, so a FakeGic has to outlive the trace that uses
        // it. The tests declare the fakes before Traced, and locals are destroyed in reverse
        // order.
        for (mfw::EventSourceBase* s : std::initializer_list<mfw::EventSourceBase*>{
                 &write, &read, &rdWrite, &write64, &read64, &updated32, &updated64, &lpi, &vlpi, &send, &receive,
                 &below, &fromBelow})
            trace.addTraceSource(s);
    }
};

// An ITS with a few of its sources; SYNC lacks its TARGET field.
struct FakeIts : Related {
    Source<uint8_t, uint32_t, uint64_t, uint8_t> mapd{"GICv3_CommandStart_MAPD", ""};
    // DEVICE is 16 bits wide here and 32 bits in MAPI below. The expected lines print each at its
    // own width: device 3 is 0x0003 in one and 0x00000003 in the other.
    Source<uint16_t, uint16_t, uint32_t, uint32_t> vmapi{"GICv3_CommandStart_VMAPI", ""};
    Source<uint32_t, uint32_t, uint16_t> mapi{"GICv3_CommandStart_MAPI", ""};
    Source<uint32_t> sync{"GICv3_CommandStart_SYNC", ""};
    Source<uint32_t, uint32_t, uint8_t> complete{"GICv3_CommandComplete", ""};
    Source<uint32_t, uint64_t, uint64_t, uint64_t, uint64_t, uint8_t, const char*> decode{"GICv3_CommandDecode", ""};
    Source<uint32_t> deviceInvalid{"GICv3_TableWalk_DeviceInvalid", ""};
    Source<uint64_t, uint32_t> ittInvalid{"GICv3_TableWalk_ITTInvalid", ""};
    Source<uint16_t> collectionInvalid{"GICv3_TableWalk_CollectionInvalid", ""};
    Source<uint16_t, uint32_t> mono{"GICv3_MAPCMapMonolithic", ""};
    Source<uint16_t, uint64_t> mapc{"GICv3_MAPCMap", ""};
    Source<uint32_t, uint32_t, uint8_t> start{"GICv3_ITS_TranslationStart", ""}, status{"GICv3_ITS_TranslationStatus", ""};
    explicit FakeIts(const char* type = "GICv3InterruptTranslationService") : Related(type) {
        FakeCore::add(mapd, {{"VALID", B, 1}, {"DEVICE", U, 4}, {"ITT_ADDRESS", U, 8}, {"SIZE", U, 1}});
        FakeCore::add(vmapi, {{"DEVICE", U, 2}, {"VCPU", U, 2}, {"ID", U, 4}, {"PHYSICAL_ID", U, 4}});
        FakeCore::add(mapi, {{"DEVICE", U, 4}, {"ID", U, 4}, {"COLLECTION", U, 2}});
        // OTHER takes the place of TARGET, so looking up TARGET in this source fails. Tests that
        // need a working ITS remove the source before attaching.
        FakeCore::add(sync, {{"OTHER", U, 4}});
        FakeCore::add(complete, {{"COMMAND_TYPE", E, 4}, {"ERROR", E, 4}, {"SUCCESS", B, 1}});
        // The names carry the prefixes CMD_ and ERR_, which the expected lines leave out: CMD_MAPD
        // is printed as MAPD, ERR_DEVICE_OOR as DEVICE_OOR.
        complete.addEnumValue(0, 1, "CMD_MAPD");
        complete.addEnumValue(0, 2, "CMD_INT");
        complete.addEnumValue(1, 0, "ERR_NONE");
        complete.addEnumValue(1, 5, "ERR_DEVICE_OOR");
        FakeCore::add(decode, {{"OFFSET", U, 4}, {"DATA_0", U, 8}, {"DATA_1", U, 8}, {"DATA_2", U, 8}, {"DATA_3", U, 8},
                               {"VALID", B, 1}, {"COMMAND_NAME", T, 0}});
        FakeCore::add(deviceInvalid, {{"DEVICE_ID", U, 4}});
        FakeCore::add(ittInvalid, {{"ITT_ADDRESS", U, 8}, {"ID", U, 4}});
        FakeCore::add(collectionInvalid, {{"ID", U, 2}});
        // PROC_NUM has 4 bytes and ADDRESS in the next source has 8, yet both end up in a TARGET
        // column of 16 digits.
        FakeCore::add(mono, {{"COLLECTION_ID", U, 2}, {"PROC_NUM", U, 4}});
        FakeCore::add(mapc, {{"COLLECTION_ID", U, 2}, {"ADDRESS", U, 8}});
        FakeCore::add(start, {{"DEVICE_ID", U, 4}, {"EVENT_ID", U, 4}, {"START", B, 1}});
        FakeCore::add(status, {{"DEVICE_ID", U, 4}, {"EVENT_ID", U, 4}, {"SUCCESS", B, 1}});
        for (mfw::EventSourceBase* s : std::initializer_list<mfw::EventSourceBase*>{
                 &mapd, &vmapi, &mapi, &sync, &complete, &decode, &deviceInvalid, &ittInvalid, &collectionInvalid,
                 &mono, &mapc, &start, &status})
            trace.addTraceSource(s);
    }
};

// Shared by the messages below. The Block decides how much is used: length 2 prints 0a:ff, length
// 1 only 0a, and length 0 nothing.
const uint8_t kData[2] = {0x0a, 0xff};

} // namespace

TEST(GicRecords, RegisterAccessesPendingUpdatesAndMessages) {
    // One fake of each kind with identical sources, so the checks on what is active show what the
    // component kind changes.
    FakeGic gicd("GICv3Distributor"), gicr("GICv3Redistributor"), cpu("GICv3CPUInterface");
    // Reads and messages are switched on here because the defaults leave them out. 5 is 4 + 1, so
    // bit 2 is clear. Lines begin with the last part of the component path: "top.gicd" prints as
    // gicd.
    Traced t("|trace_gicv3_reads=1||trace_gicv3_comms=5|", 2, {}, true,
             {{"top.gicd", &gicd}, {"top.gicr", &gicr}, {"top.cpuif", &cpu}});
    ASSERT_TRUE(t.registered) << t.err;
    // comms = 5: the CPU interface's and the internal messages, not the redistributor's.
    EXPECT_TRUE(cpu.send.isActive());
    // Fakes `gicd` and `gicr` hold a source of the same name; it counts as an internal message on
    // the distributor and as the redistributor's own on the other, which 5 leaves off.
    EXPECT_TRUE(gicd.below.isActive());
    EXPECT_FALSE(gicr.below.isActive());
    // Pending updates on redistributors only.
    EXPECT_TRUE(gicr.lpi.isActive());
    EXPECT_FALSE(gicd.lpi.isActive());
    // A non-zero BANKED puts rd_A3_A2_A1_A0 before the register name. With BANKED 0 the affinity
    // is dropped, which the nines of the unbanked row would reveal if they were printed.
    expectRows(t, {
        {"banked write", [&](FakeCore&) { gicd.write.fire(1, "N", 1, 0, 0, 1, 3); }, "gicd R rd_0_0_1_3.N 00000001\n"},
        {"unbanked write", [&](FakeCore&) { gicd.write.fire(1, "N", 0, 9, 9, 9, 9); }, "gicd R N 00000001\n"},
        {"affinity 255", [&](FakeCore&) { gicd.write.fire(2, "GICD_X", 1, 255, 0, 0, 0); },
         "gicd R rd_255_0_0_0.GICD_X 00000002\n"},
        {"64-bit write and update", [&](FakeCore&) {
             // A 64-bit access is printed as two halves, high half first, with a colon between
             // them; an updated 64-bit register is one run of 16 digits. The same value is fired
             // at both to show the difference.
             gicd.write64.fire(0x0000000100000002ull, "W", 0, 0, 0, 0, 0);
             gicd.updated64.fire(0x0000000100000002ull, "U");
             gicd.updated32.fire(7, "U32");
         },
         "gicd R W 00000001:00000002\ngicd R U 0000000100000002\ngicd R U32 00000007\n"},
        {"reads", [&](FakeCore&) {
             // Reads are marked RR where writes have R. 0x300000004 splits into a high half of 3
             // and a low half of 4, and the banked prefix works as it does for writes.
             gicd.read.fire(5, "RD", 0, 0, 0, 0, 0);
             gicd.read64.fire(0x300000004ull, "RD64", 1, 1, 2, 3, 4);
         },
         "gicd RR RD 00000005\ngicd RR rd_1_2_3_4.RD64 00000003:00000004\n"},
        {"pending updates", [&](FakeCore&) {
             // Interrupt 8192 is 0x2000. The flag counts as set for any non-zero byte, so the 2
             // fired next gives SETPEND just as a 1 would.
             gicr.lpi.fire(8192, 0);
             gicr.lpi.fire(8193, 2);
             gicr.vlpi.fire(8194, 0x1000, 1);
             gicr.vlpi.fire(8195, 0x2000, 0);
         },
         "gicr CLRPEND 0x00002000\ngicr SETPEND 0x00002001\ngicr VSETPEND 0x00002002 VPT_ADDR 0x0000000000001000\n"
         "gicr VCLRPEND 0x00002003 VPT_ADDR 0x0000000000002000\n"},
        {"messages", [&](FakeCore&) {
             cpu.send.fire(1, 2, Block{2, kData});
             // A DATA_LENGTH of 9 with an empty Block: the line shows the 9 as given and ends in
             // the space after the command name, with no bytes.
             cpu.receive.fire(2, 9, Block{0, kData});
             // 0x1f has no name in the enumeration, so the line falls back to UNKNOWN_COMMAND_ and
             // the value in hex.
             gicd.below.fire(0x1f, 1, Block{1, kData});
             gicd.below.fire(3, 1, Block{1, kData});
         },
         // Command names whole, by the value's low byte; DATA_LENGTH as given, the bytes as stored.
         "cpuif SEND 2 IRQ_SEND 0a:ff\ncpuif RECV 9 IRQ_RECV \ngicd SEND 1 UNKNOWN_COMMAND_0x1f 0a\n"
         "gicd SEND 1 WIDE 0a\n"},
    });
}

TEST(GicRecords, LinesWaitForTheFlushAndFollowTheSwitches) {
    {
        // Each block builds its own fakes and its own trace, since the switches are given when a
        // trace is set up.
        FakeGic gicd("GICv3Distributor");
        Traced t("", 2, {}, true, {{"top.gicd", &gicd}});
        ASSERT_TRUE(t.registered) << t.err;
        EXPECT_FALSE(gicd.read.isActive()); // reads off by default
        EXPECT_FALSE(gicd.below.isActive());
        // Two records between flushes: both at the next flush, in arrival order.
        gicd.write.fire(1, "A", 0, 0, 0, 0, 0);
        gicd.write.fire(2, "B", 0, 0, 0, 0, 0);
        // Nothing has been written yet, which shows that the two records are held back rather than
        // lost.
        EXPECT_EQ(t.take(), "");
        // (the instruction start flushes what came before it)
        EXPECT_EQ(t.block([](FakeCore&) {}), "gicd R A 00000001\ngicd R B 00000002\nIT (0) 00008000 e3a00001 A svc_s : MOV r0,#1\n");
    }
    {
        // Off: no GIC component is traced, whatever the other switches say.
        FakeGic gicd("GICv3Distributor");
        FakeIts its;
        // The ITS and read switches are turned on explicitly, so only trace_gicv3=0 can be what
        // keeps the sources inactive.
        Traced t("|trace_gicv3=0||trace_gicv3_its=1||trace_gicv3_reads=1|", 2, {}, true,
                 {{"top.gicd", &gicd}, {"top.its", &its}});
        ASSERT_TRUE(t.registered) << t.err;
        EXPECT_FALSE(gicd.write.isActive());
        EXPECT_FALSE(gicd.read.isActive());
        EXPECT_FALSE(its.mapd.isActive());
    }
    {
        // A kind name that only starts with a GIC kind is not one; unbuffered lines leave at once;
        // updated-registers prints UPDATED_VALUE on writes.
        FakeGic other("GICv3DistributorX"), gicd("GICv3Distributor", true);
        // The write sources of `gicd` were built with UPDATED_VALUE. The fake core's CP15_WRITE
        // and CP14_WRITE declare VALUE and have no field of that name.
        Traced t("|unbuffered=1||updated-registers=1|", 2, {"CP15_WRITE", "CP14_WRITE"}, false,
                 {{"top.gicd", &gicd}, {"top.other", &other}});
        ASSERT_TRUE(t.registered) << t.err;
        // The kind is compared as a whole: GICv3DistributorX shares the beginning of a known kind,
        // and its sources still stay inactive.
        EXPECT_FALSE(other.write.isActive());
        gicd.write.fire(0x11, "A", 0, 0, 0, 0, 0);
        // Taken straight after the record, with no instruction or other flush in between; with
        // buffering, as in the first block, this would be empty.
        EXPECT_EQ(t.take(), "gicd R A 00000011\n");
    }
}

TEST(GicRecords, ItsSourceWithoutAFieldFailsTheAttach) {
    // Used with its SYNC source in place, which is what makes this attach fail.
    FakeIts its;
    Traced t("|trace_gicv3_its=1|", 2, {}, true, {{"top.its", &its}});
    // SYNC lacks TARGET: that subscription fails, the others go on, and the attach reports it.
    EXPECT_NE(t.err.find("Error: No field TARGET found in GICv3_CommandStart_SYNC trace source\n"), std::string::npos)
        << t.err;
    // A single field that cannot be found is enough to make the whole registration count as
    // failed, although the remaining subscriptions are still made.
    EXPECT_FALSE(t.registered);
    // Only that one: the sources after it were still subscribed.
    EXPECT_EQ(t.err.find("Error: No field", t.err.find("SYNC trace source") + 1), std::string::npos) << t.err;
}

TEST(GicRecords, ItsLines) {
    // Declared before the trace, so that it is still there when the trace is taken down.
    FakeIts its;
    // Without the broken source.
    its.trace.removeTraceSource(&its.sync);
    // The source has to be removed before this line, because the subscriptions are made while the
    // trace is being set up.
    Traced t("|trace_gicv3_its=1|", 2, {}, true, {{"top.its", &its}});
    ASSERT_TRUE(t.registered) << t.err;
    expectRows(t, {
        {"MAPD", [&](FakeCore&) { its.mapd.fire(1, 5, 0x80000, 4); },
         "its EXEC MAPD VALID:1 DEVICE:0x00000005 ITT_ADDRESS:0x0000000000080000 SIZE:0x04\n"},
        {"MAPD not valid", [&](FakeCore&) { its.mapd.fire(0, 5, 0x80000, 4); },
         "its EXEC MAPD VALID:0 DEVICE:0x00000005 ITT_ADDRESS:0x0000000000080000 SIZE:0x04\n"},
        {"VMAPI and MAPI device widths", [&](FakeCore&) {
             // The same device number goes to both commands, so only the declared field width can
             // make the two lines differ.
             its.vmapi.fire(3, 1, 2, 9);
             its.mapi.fire(3, 2, 1);
         },
         "its EXEC VMAPI DEVICE:0x0003 VCPU:0x0001 ID:0x00000002 PHYSICAL_ID:0x00000009\n"
         "its EXEC MAPI DEVICE:0x00000003 ID:0x00000002 COLLECTION:0x0001\n"},
        {"faults", [&](FakeCore&) {
             // Each of these records describes a failed table lookup, so FAULT is part of the line
             // and does not depend on a field.
             its.deviceInvalid.fire(7);
             its.ittInvalid.fire(0x1000, 2);
             its.collectionInvalid.fire(3);
         },
         "its TABLE_RD DEVICE_ID:0x00000007 FAULT\nits TABLE_RD ITT ITT_ADDRESS:0x0000000000001000 ID:0x00000002 FAULT\n"
         "its TABLE_RD COLLECTION ID:0x0003 FAULT\n"},
        {"decode", [&](FakeCore&) {
             // The four data words are printed in the order fired, as 16 digits each. VALID
             // selects the last word of the line: 1 gives SUCCESS, 0 gives ERROR, and the command
             // name is printed either way.
             its.decode.fire(0x40, 1, 2, 3, 4, 1, "MAPD");
             its.decode.fire(0x60, 0, 0, 0, 0xffffffffffffffffull, 0, "BAD");
         },
         "its DECODE 0x00000040 0000000000000001:0000000000000002:0000000000000003:0000000000000004 MAPD SUCCESS\n"
         "its DECODE 0x00000060 0000000000000000:0000000000000000:0000000000000000:ffffffffffffffff BAD ERROR\n"},
        {"collection maps", [&](FakeCore&) {
             // Processor number 3 is widened to 0x0000000000000003, so both kinds of collection
             // map share one line format. The collection ID keeps its 16 bits: 0x12 becomes
             // 0x0012.
             its.mono.fire(2, 3);
             its.mapc.fire(0x12, 0x123456789ull);
         },
         "its TABLE_WR COLLECTION_MAP ID:0x0002 TARGET:0x0000000000000003\n"
         "its TABLE_WR COLLECTION_MAP ID:0x0012 TARGET:0x0000000123456789\n"},
        {"translations", [&](FakeCore&) {
             // The flag of both sources has two outcomes. A start prints START or IGNORED, a
             // status SUCCESS or IGNORED, so an IGNORED line alone does not tell which source it
             // came from.
             its.start.fire(1, 2, 1);
             its.start.fire(1, 2, 0);
             its.status.fire(1, 2, 1);
             its.status.fire(1, 2, 0);
         },
         "its TRANSLATE DeviceID:0x00000001 EventID:0x00000002 START\n"
         "its TRANSLATE DeviceID:0x00000001 EventID:0x00000002 IGNORED\n"
         "its TRANSLATE DeviceID:0x00000001 EventID:0x00000002 SUCCESS\n"
         "its TRANSLATE DeviceID:0x00000001 EventID:0x00000002 IGNORED\n"},
    });
    // A completion writes out at once, with the names less their shared prefixes.
    its.mapd.fire(1, 1, 0, 0);
    // Fired with SUCCESS set, so the line ends there and the error name, ERR_NONE, is not printed.
    its.complete.fire(1, 0, 1);
    // No instruction is run before this. The MAPD line comes out together with the completion, so
    // a completion also flushes what was buffered ahead of it, in order of arrival.
    EXPECT_EQ(t.take(), "its EXEC MAPD VALID:1 DEVICE:0x00000001 ITT_ADDRESS:0x0000000000000000 SIZE:0x00\n"
                        "its EXEC_END MAPD SUCCESS\n");
    // With SUCCESS 0 the error name follows the word ERROR. 2 and 5 are CMD_INT and
    // ERR_DEVICE_OOR, printed without their prefixes.
    its.complete.fire(2, 5, 0);
    // 26 is 0x1a and has no name in either enumeration, so the command and the error each fall
    // back to UNKNOWN_0x1a.
    its.complete.fire(26, 26, 0);
    EXPECT_EQ(t.take(), "its EXEC_END INT ERROR DEVICE_OOR\nits EXEC_END UNKNOWN_0x1a ERROR UNKNOWN_0x1a\n");
}

// The same C-named function that SystemC expects, needed in each test program; it returns at once
// and takes no part in the tests.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
