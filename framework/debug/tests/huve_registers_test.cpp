/*
 * Drives mfw::HUVEBase from the debugger's side, registers first and then memory. A test describes
 * a register, binds it to a variable or to hook functions, adds it, and accesses it in 16-byte
 * slices by register number, which is the order of adding from 0 and not the registerId that hooks
 * receive. Memory takes a similar path: a space, a block in it, functions set on the returned
 * block, then accesses by address. Storage and captured variables are held by address, so they
 * must outlive the accesses. Status and done count are separate answers, and several tests pin an
 * OK with a short count.
 */
#include "mfw/huve_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace vrtapi;
using mfw::HUVEBase;
using mfw::HUVERegisterDescriptor;
using mfw::HUVERegisterHooks;

namespace {

// regNumber is the position in the order of adding, and slice picks 128 bits of the value: slice 1
// begins at bit 128. The attribute keeps its default, which a read accepts.
HUVEReg_t req(uint32_t regNumber, uint16_t slice = 0) {
    HUVEReg_t r;
    r.regNumber = regNumber;
    r.offset128 = slice;
    return r;
}

// Walks from byte 7 down to byte 0, so bytes 44 33 22 11 followed by zeros give 0x11223344. Bytes
// 8 to 15 are left out, and tests of wide values check those on their own.
uint64_t low64(const HUVEReg_t& r) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | r.bytes[i];
    return v;
}

// The inverse of low64: bits 8i to 8i+7 go to byte i, and bytes 8 to 15 keep what the record held.
void setLow64(HUVEReg_t& r, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        r.bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

// id becomes the registerId, the value handed to hooks and named by a part's compoundId; it does
// not choose the register number. The attribute is left at its default, which a later test expects
// to be read-write.
HUVERegisterDescriptor reg(const char* name, const char* groups, int32_t id, uint32_t bits,
                           uint32_t display = HUVE_REGTYPE_HEX) {
    HUVERegisterDescriptor d;
    d.name = name;
    d.groups = groups;
    d.registerId = id;
    d.bitsWide = bits;
    d.display = display;
    d.description = name;
    return d;
}

// With just a storage pointer, AddRegister picks default access functions from the width and
// display. The pointer carries no type, so the variable must suit them: a uint32_t for 32 bits, a
// uint8_t for 1 bit, a std::string for a string register.
HUVERegisterHooks storageHooks(void* storage) {
    HUVERegisterHooks h;
    h.storage = storage;
    return h;
}

// Reads and writes one register through the interface; status and count out.
struct RegIO {
    HUVEBase& h;
    // Both results belong to the most recent read or write and are overwritten by the next, so
    // they are checked before another access is made.
    HUVEReturn_t status = 0;
    uint32_t count = 0;
    HUVEReg_t read(uint32_t n, uint16_t slice = 0) {
        HUVEReg_t r = req(n, slice);
        status = h.HUVERegRead(1, &r, &count, 0);
        return r;
    }
    HUVEReturn_t write(uint32_t n, uint64_t v, uint16_t slice = 0) {
        HUVEReg_t r = req(n, slice);
        setLow64(r, v);
        return status = h.HUVERegWrite(1, &r, &count, 0);
    }
};

TEST(HUVERegisters, StorageRegistersByWidthReadAndWriteLittleEndian) {
    HUVEBase h("top.dev", nullptr);
    uint32_t r32 = 0x11223344;
    uint8_t flag = 7;
    uint16_t r16 = 0xBEEF;
    uint64_t r64 = 0x0102030405060708ull;
    ASSERT_EQ(1, h.AddRegister(reg("R32", "core", 1, 32), storageHooks(&r32)));
    ASSERT_EQ(1, h.AddRegister(reg("FLAG", "core", 2, 1), storageHooks(&flag)));
    ASSERT_EQ(1, h.AddRegister(reg("R16", "core", 3, 16), storageHooks(&r16)));
    ASSERT_EQ(1, h.AddRegister(reg("R64", "core", 4, 64), storageHooks(&r64)));
    RegIO io{h};
    HUVEReg_t v = io.read(0);
    EXPECT_EQ(HUVE_STATUS_OK, io.status);
    EXPECT_EQ(1u, io.count);
    EXPECT_EQ(0x44, v.bytes[0]);
    EXPECT_EQ(0x11223344u, low64(v));
    EXPECT_EQ(1u, low64(io.read(1))); // any non-zero byte reads as 1
    EXPECT_EQ(0xBEEFu, low64(io.read(2)));
    EXPECT_EQ(r64, low64(io.read(3)));

    EXPECT_EQ(HUVE_STATUS_OK, io.write(0, 0xCAFEF00D));
    EXPECT_EQ(0xCAFEF00Du, r32);
    // 0x80 has bit 0 clear and still stores 1: a 1-bit register treats the value as zero or
    // non-zero instead of taking its lowest bit.
    EXPECT_EQ(HUVE_STATUS_OK, io.write(1, 0x80));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(HUVE_STATUS_OK, io.write(3, 0xFFEEDDCCBBAA9988ull));
    EXPECT_EQ(0xFFEEDDCCBBAA9988ull, r64);
}

TEST(HUVERegisters, UnassignableDefaultsAreReportedAndRegisterStillAdded) {
    HUVEBase h("top.dev", nullptr);
    uint32_t storage = 0xFFFFFFFF;
    // The messages come while a register is added, not when it is used, so the capture spans both
    // calls. The entry numbers 0 and 1 in them are the register numbers.
    testing::internal::CaptureStderr();
    HUVERegisterDescriptor d = reg("SHIFTED", "g", 1, 32);
    d.lsbOffset = 4;
    EXPECT_EQ(1, h.AddRegister(d, storageHooks(&storage)));
    EXPECT_EQ(1, h.AddRegister(reg("ODD", "g", 2, 12), storageHooks(&storage)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Cannot assign default register access read function for register table "
                                          "entry 0, LSB offset 4\n"));
    EXPECT_NE(std::string::npos, err.find("Cannot assign default register access write function for register table "
                                          "entry 0, LSB offset 4\n"));
    EXPECT_NE(std::string::npos, err.find("read function for register table entry 1, bitwidth 12\n"));
    EXPECT_NE(std::string::npos, err.find("write function for register table entry 1, bitwidth 12\n"));
    RegIO io{h};
    EXPECT_EQ(0u, low64(io.read(0)));
    EXPECT_EQ(HUVE_STATUS_OK, io.status);
    // Storage is all ones and the write sends zeros, so a write that got through would show. The
    // caller is told OK although the value goes nowhere.
    EXPECT_EQ(HUVE_STATUS_OK, io.write(0, 0));
    EXPECT_EQ(0xFFFFFFFFu, storage); // dropped
}

TEST(HUVERegisters, RegisterWithoutHooksReportsNotImplemented) {
    HUVEBase h("top.dev", nullptr);
    // This overload takes no hooks, so an access ends in the virtual RegisterRead or
    // RegisterWrite; the base versions print the message, and the read gives zero.
    ASSERT_EQ(1, h.AddRegister("NOHOOK", "g", 5, 32, HUVE_REGTYPE_HEX, "", HUVE_REG_READ_WRITE));
    RegIO io{h};
    testing::internal::CaptureStdout();
    HUVEReg_t v = io.read(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("HUVEBase::RegisterRead not implemented for component 'top.dev'\n", out);
    EXPECT_EQ(HUVE_STATUS_OK, io.status) << "the hook's result is not looked at";
    EXPECT_EQ(1u, io.count);
    EXPECT_EQ(0u, low64(v));

    HUVEBase anon;
    ASSERT_EQ(1, anon.AddRegister("NOHOOK", "g", 5, 32, HUVE_REGTYPE_HEX, "", HUVE_REG_READ_WRITE));
    RegIO io2{anon};
    testing::internal::CaptureStdout();
    io2.write(0, 1);
    EXPECT_EQ("HUVEBase::RegisterRead not implemented for component '<Unknown>'\n"
              "HUVEBase::RegisterWrite not implemented for component '<Unknown>'\n",
              testing::internal::GetCapturedStdout())
        << "a write reads the current value first";
    EXPECT_EQ(HUVE_STATUS_OK, io2.status);
    EXPECT_EQ(1u, io2.count);
}

// A derived debug class serving registers declared without hooks.
class Served : public HUVEBase {
public:
    using HUVEBase::HUVEBase;
    // Bits above the register's 32 are the hook's own, kept across a write.
    mfw::AccessFuncResult RegisterRead(int32_t id, uint64_t* w, bool sideEffects) override {
        // Counts the reads made for a write's merge as well as those a debugger asks for, so the
        // test sets it back to 0 before counting.
        ++reads;
        readSideEffects = sideEffects;
        // Id 10 gives 0x100A and id 11 gives 0x100B in the low half, so a value tells which
        // register produced it. The 0xAB above marks bits that the 32-bit register does not cover.
        w[0] = (uint64_t{0xAB} << 32) | (0x1000u + static_cast<uint32_t>(id));
        return readResult;
    }
    // The word arrives already merged, bits above the register's 32 included, so last shows what
    // HUVEBase put together and not just what the caller sent.
    mfw::AccessFuncResult RegisterWrite(int32_t id, const uint64_t* w, bool) override {
        lastId = id;
        last = w[0];
        return result;
    }
    int32_t lastId = -1;
    uint64_t last = 0;
    int reads = 0;
    bool readSideEffects = false;
    mfw::AccessFuncResult result = 0;
    mfw::AccessFuncResult readResult = 0;
};

TEST(HUVERegisters, HookResultsAreNotLookedAt) {
    Served h("top.dev", nullptr);
    h.AddRegister("A", "g", 10, 32, HUVE_REGTYPE_HEX, "", HUVE_REG_READ_WRITE);
    h.AddRegister("B", "g", 11, 32, HUVE_REGTYPE_HEX, "", HUVE_REG_READ_WRITE);
    HUVEReg_t r[3] = {req(0), req(1), req(0)};
    uint32_t n = 99;
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegRead(3, r, &n, 0));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(0x100Bu, low64(r[1]));

    // A write merges the new bits into the value read as in reading, bit 0 included.
    setLow64(r[0], 0x55);
    h.reads = 0;
    // The last argument asks for side effects, yet the read done for the merge must be made
    // without them.
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegWrite(1, r, &n, 1));
    EXPECT_EQ(1, h.reads);
    EXPECT_FALSE(h.readSideEffects) << "the merge's read takes nothing from the register";
    EXPECT_EQ(10, h.lastId);
    // The read gave 0xAB0000100A; its low 32 bits are replaced by 0x55 and the rest stays. Without
    // the merge the hook would get a bare 0x55.
    EXPECT_EQ(0xAB00000055u, h.last);

    // Failing hooks: a read answers what the hook left, a write counts as done, and no result
    // is mapped (so none is reported as unknown).
    for (mfw::AccessFuncResult failure : {7, 42}) {
        // Both hooks now fail for both registers, so a loop that stopped at the first failure
        // would show as a count below 2.
        h.readResult = failure;
        h.result = failure;
        HUVEReg_t q[2] = {req(1), req(0)};
        testing::internal::CaptureStderr();
        EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegRead(2, q, &n, 0)) << failure;
        EXPECT_EQ(2u, n) << failure;
        EXPECT_EQ(0x100Bu, low64(q[0])) << failure;
        EXPECT_EQ(0x100Au, low64(q[1])) << failure;
        EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegWrite(2, q, &n, 0)) << failure;
        EXPECT_EQ(2u, n) << failure;
        // The second request names register 0, whose id is 10, so a 10 here means the write went
        // on past the failure of the first request.
        EXPECT_EQ(10, h.lastId) << failure;
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << failure;
    }
    h.readResult = 0;
    h.result = 0;

    // An unknown register ends the request with OK, and the count tells what was done.
    HUVEReg_t u[3] = {req(0), req(1), req(9)};
    // The status alone does not tell that register 9 was not served; the caller has to compare the
    // count, 2, with the 3 it asked for.
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegRead(3, u, &n, 0));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(0x100Bu, low64(u[1]));
    h.result = 0;
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegWrite(3, u, &n, 0));
    EXPECT_EQ(2u, n);
    // With the unknown register in front nothing is done, not even the valid request behind it,
    // and the answer is still OK.
    HUVEReg_t first[2] = {req(7), req(0)};
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegRead(2, first, &n, 0));
    EXPECT_EQ(0u, n);
}

// Records the refresh reasons a debugger is told.
class Refreshes : public HUVECallbackObj {
public:
    // The callbacks from here to lookupSymbol give fixed answers and record nothing; refresh is
    // the one the test observes.
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, const char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t, uint32_t) override {}
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 1; }
    void refresh(uint32_t r) override { reasons.push_back(r); }
    std::vector<uint32_t> reasons;
};

// A debugger is told to refresh its registers after a write that did every request, and not after
// one that stopped part-way, with an error or at an unknown register, whatever it wrote before.
TEST(HUVERegisters, OnlyAWriteThatDidEverythingAsksForARefresh) {
    Served h("top.dev", nullptr);
    h.AddRegister("A", "g", 10, 32, HUVE_REGTYPE_HEX, "", HUVE_REG_READ_WRITE);
    h.AddRegister("B", "g", 11, 32, HUVE_REGTYPE_HEX, "", HUVE_REG_READ_WRITE);
    h.AddRegister("RO", "g", 12, 32, HUVE_REGTYPE_HEX, "", HUVE_REG_READ_ONLY);
    Refreshes dbg;
    // One byte per callback kind, all set to 1, so the refresh callback is among the enabled ones.
    std::vector<uint8_t> enabled(HUVE_CB_Count, 1);
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEXfaceAddCallback(&dbg, enabled.data()));
    // numbers lists the registers to write, hook is what RegisterWrite answers, and the last three
    // are the expected status, count and refresh reasons. In the read-only case register 0 is
    // written, 2 is refused and 1 is not reached, so the count is 1 and no refresh is sent
    // although register 0 changed.
    struct Case {
        const char* what;
        std::vector<uint32_t> numbers;
        mfw::AccessFuncResult hook;
        HUVEReturn_t status;
        uint32_t written;
        std::vector<uint32_t> refreshes;
    } cases[] = {
        {"all written", {0, 1}, 0, HUVE_STATUS_OK, 2, {HUVE_REFRESH_REGISTERS}},
        {"nothing asked", {}, 0, HUVE_STATUS_OK, 0, {}},
        {"read-only second", {0, 2, 1}, 0, HUVE_STATUS_PermissionDenied, 1, {}},
        {"hook fails, not looked at", {0, 1}, HUVE_STATUS_TargetBusy, HUVE_STATUS_OK, 2, {HUVE_REFRESH_REGISTERS}},
        {"unknown register third", {0, 1, 9}, 0, HUVE_STATUS_OK, 2, {}},
    };
    for (const Case& c : cases) {
        HUVEReg_t r[3] = {};
        for (size_t k = 0; k < c.numbers.size(); ++k)
            r[k] = req(c.numbers[k]);
        dbg.reasons.clear();
        h.result = c.hook;
        uint32_t n = 99;
        EXPECT_EQ(c.status, h.HUVERegWrite(static_cast<uint32_t>(c.numbers.size()), r, &n, 0)) << c.what;
        EXPECT_EQ(c.written, n) << c.what;
        EXPECT_EQ(c.refreshes, dbg.reasons) << c.what;
    }
}

TEST(HUVERegisters, ArgumentChecks) {
    HUVEBase h("top.dev", nullptr);
    uint32_t s = 0;
    h.AddRegister(reg("R", "g", 1, 32), storageHooks(&s));
    HUVEReg_t r = req(0);
    uint32_t n = 5;
    // The last argument is a flag of 0 or 1, so 2 is refused, here for a read and below for a
    // write.
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVERegRead(1, &r, &n, 2));
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVERegRead(1, nullptr, &n, 0));
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVERegRead(1, &r, nullptr, 0));
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVERegWrite(1, &r, &n, 2));
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegRead(0, &r, &n, 0));
    EXPECT_EQ(0u, n);
}

TEST(HUVERegisters, RequestAttributesRefuseReadsDeclaredAttributesRefuseWrites) {
    HUVEBase h("top.dev", nullptr);
    uint32_t a = 1, b = 2, c = 3;
    HUVERegisterDescriptor wo = reg("WO", "g", 1, 32);
    wo.attribute = HUVE_REG_WRITE_ONLY;
    HUVERegisterDescriptor ro = reg("RO", "g", 2, 32);
    ro.attribute = HUVE_REG_READ_ONLY_RESTRICTED;
    // Added in the order RW, RO, WO, which makes their numbers 0, 1 and 2 although the ids are 0,
    // 2 and 1.
    h.AddRegister(reg("RW", "g", 0, 32), storageHooks(&a));
    h.AddRegister(ro, storageHooks(&b));
    h.AddRegister(wo, storageHooks(&c));

    // What a register is declared to allow asks nothing of a read: the write-only one is read
    // from its storage.
    HUVEReg_t r[3] = {req(0), req(1), req(2)};
    uint32_t n = 0;
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegRead(3, r, &n, 0));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(1u, low64(r[0]));
    EXPECT_EQ(2u, low64(r[1]));
    EXPECT_EQ(3u, low64(r[2]));

    // A request marked write-only is refused whatever the register is, even an unknown one.
    struct Case {
        uint32_t attribute;
        uint32_t third;
    } cases[] = {{HUVE_REG_WRITE_ONLY, 0}, {HUVE_REG_WRITE_ONLY_RESTRICTED, 1}, {HUVE_REG_WRITE_ONLY, 99}};
    for (const Case& c : cases) {
        HUVEReg_t q[3] = {req(0), req(1), req(c.third)};
        // Set on the request, not on the register. Number 99 in the third case exists nowhere and
        // the answer is still PermissionDenied, so the attribute is checked before the number is
        // looked up; the other order would give OK.
        q[2].attribute = c.attribute;
        n = 7;
        EXPECT_EQ(HUVE_STATUS_PermissionDenied, h.HUVERegRead(3, q, &n, 0)) << c.third;
        EXPECT_EQ(2u, n) << c.third;
    }
    // The other attributes ask nothing of a read.
    for (uint32_t a : {HUVE_REG_READ_ONLY, HUVE_REG_READ_WRITE_RESTRICTED, HUVE_REG_READ_ONLY_RESTRICTED}) {
        // Inside this loop a is the attribute and hides the register variable a, which still holds
        // 1.
        HUVEReg_t q = req(0);
        q.attribute = a;
        EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegRead(1, &q, &n, 0)) << a;
        EXPECT_EQ(1u, low64(q));
    }

    // The read-write and the write-only register come first and are stored; the read-only one is
    // last, so the refusal leaves a count of 2 and b unchanged.
    HUVEReg_t w[3] = {req(0), req(2), req(1)};
    setLow64(w[0], 10);
    setLow64(w[1], 30);
    EXPECT_EQ(HUVE_STATUS_PermissionDenied, h.HUVERegWrite(3, w, &n, 0));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(10u, a);
    EXPECT_EQ(30u, c);
    EXPECT_EQ(2u, b);
}

// A device that answers accesses against a register's kind itself gets them through the register's
// hooks; a request marked write-only, a text register and a field keep the interface's refusal.
TEST(HUVERegisters, ADeviceThatAnswersAccessKindsGetsThemThroughItsHooks) {
    HUVEBase h("top.dev", nullptr);
    // Without this call the write to RO below would be refused, as in the test before. With it the
    // declared kind is left to the hooks, and the default storage access accepts.
    h.setDeviceAnswersAccessKinds(true);
    uint32_t ro = 2, wo = 3, field = 0;
    std::string text = "abc";
    HUVERegisterDescriptor d = reg("RO", "g", 1, 32);
    d.attribute = HUVE_REG_READ_ONLY;
    h.AddRegister(d, storageHooks(&ro));
    d = reg("WO", "g", 2, 32);
    d.attribute = HUVE_REG_WRITE_ONLY_RESTRICTED;
    h.AddRegister(d, storageHooks(&wo));
    d = reg("TEXT", "g", 3, 0, HUVE_REGTYPE_STRING);
    d.attribute = HUVE_REG_READ_ONLY;
    h.AddRegister(d, storageHooks(&text));
    d = reg("RO_LOW", "g", 4, 16);
    d.attribute = HUVE_REG_READ_ONLY;
    // compoundId names the registerId of a register added earlier, here RO with id 1 and number 0.
    // That makes this one a field, which keeps the refusal.
    d.compoundId = 1;
    h.AddRegister(d, storageHooks(&field));

    HUVEReg_t w = req(0);
    setLow64(w, 10);
    uint32_t n = 0;
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegWrite(1, &w, &n, 1));
    EXPECT_EQ(1u, n);
    EXPECT_EQ(10u, ro);
    HUVEReg_t r = req(1);
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegRead(1, &r, &n, 1));
    EXPECT_EQ(3u, low64(r));

    r = req(1);
    r.attribute = HUVE_REG_WRITE_ONLY;
    EXPECT_EQ(HUVE_STATUS_PermissionDenied, h.HUVERegRead(1, &r, &n, 1));
    for (uint32_t number : {2u, 3u}) {
        w = req(number);
        // A non-zero byte, so a write that got through would change text or field.
        w.bytes[0] = 'x';
        EXPECT_EQ(HUVE_STATUS_PermissionDenied, h.HUVERegWrite(1, &w, &n, 1)) << number;
        EXPECT_EQ(0u, n) << number;
    }
    EXPECT_EQ("abc", text);
    EXPECT_EQ(0u, field);
    EXPECT_EQ(10u, ro);
}

// A 200-bit register with its value kept as words, at an lsbOffset of 8.
struct Wide {
    // Four 64-bit words make 256 bits, enough for the 200 bits of the register moved up by 8,
    // which end at value bit 207.
    std::vector<uint64_t> words = std::vector<uint64_t>(4, 0);
};

TEST(HUVERegisters, WideRegisterSlicesAndOutOfRangeSlices) {
    HUVEBase h("top.dev", nullptr);
    Wide wide;
    // No storage is set: the functions capture wide by reference and move the whole value, offset
    // bits included. Cutting out slices and applying lsbOffset is left to HUVEBase.
    HUVERegisterHooks hooks;
    hooks.intRead = [&](int32_t, uint64_t* w, bool) {
        for (size_t i = 0; i < wide.words.size(); ++i)
            w[i] = wide.words[i];
        return mfw::AccessFuncResult(0);
    };
    hooks.intWrite = [&](int32_t, const uint64_t* w, bool) {
        for (size_t i = 0; i < wide.words.size(); ++i)
            wide.words[i] = w[i];
        return mfw::AccessFuncResult(0);
    };
    HUVERegisterDescriptor d = reg("WIDE", "g", 1, 200);
    d.lsbOffset = 8;
    ASSERT_EQ(1, h.AddRegister(d, hooks));
    // Register bit k sits at value bit k + 8.
    wide.words = {0x1122334455667700ull, 0x8899AABBCCDDEEFFull, 0xF0E0D0C0B0A09080ull, 0xABCDull};
    RegIO io{h};
    HUVEReg_t s0 = io.read(0, 0);
    EXPECT_EQ(HUVE_STATUS_OK, io.status);
    // Slice 0 starts at value bit 8: word 0 without its lowest byte gives 0x11223344556677, and
    // the lowest byte of word 1, 0xFF, fills the top.
    EXPECT_EQ(0xFF11223344556677ull, low64(s0));
    HUVEReg_t s1 = io.read(0, 1);
    // bits 128..199: 72 bits
    EXPECT_EQ(0xCDF0E0D0C0B0A090ull, low64(s1));
    EXPECT_EQ(0xAB, s1.bytes[8]); // bits 192..199
    for (int i = 9; i < 16; ++i)
        EXPECT_EQ(0, s1.bytes[i]);

    // A slice beyond the register reads as zeros and refuses writes.
    HUVEReg_t s9 = io.read(0, 9);
    EXPECT_EQ(HUVE_STATUS_OK, io.status);
    for (uint8_t b : s9.bytes)
        EXPECT_EQ(0, b);
    std::vector<uint64_t> before = wide.words;
    // Slice 2 would start at bit 256, past the 200 bits. A read there gives zeros with OK, but a
    // write has nowhere to put its data and is refused.
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, io.write(0, ~0ull, 2));
    EXPECT_EQ(0u, io.count);
    EXPECT_EQ(before, wide.words);

    // Writing slice 1 replaces only bits 128..199 and keeps the rest.
    HUVEReg_t w = req(0, 1);
    // Sets 128 bits although the register has just 72 left in this slice; the surplus must not
    // reach the value.
    std::memset(w.bytes, 0xFF, sizeof w.bytes);
    uint32_t n = 0;
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegWrite(1, &w, &n, 0));
    EXPECT_EQ(before[0], wide.words[0]);
    EXPECT_EQ(before[1], wide.words[1]);
    // Register bits 128 to 199 are value bits 136 to 207: bits 8 to 63 of word 2 and 0 to 15 of
    // word 3. So the low byte 0x80 stays and 0xABCD becomes 0xFFFF.
    EXPECT_EQ(0xFFFFFFFFFFFFFF80ull, wide.words[2]); // bits below the slice kept
    EXPECT_EQ(0xFFFFull, wide.words[3]); // bits 192..207 of the value: 200 + 8
}

// Reads keep their value words from one read to the next: a batch must answer as single reads
// do, and a read made from inside a register's hook must not overwrite its caller's words.
TEST(HUVERegisters, BatchesAndReadsFromInsideAHookAnswerAsSingleReads) {
    HUVEBase h("top.dev", nullptr);
    std::vector<uint64_t> wide = {0x1122334455667700ull, 0x8899AABBCCDDEEFFull, 0xF0E0D0C0B0A09080ull, 0xABCDull};
    HUVERegisterHooks wideHooks;
    wideHooks.intRead = [&](int32_t, uint64_t* w, bool) {
        // Writes four words, so the buffer passed to the hook must have room for the full value of
        // 208 bits, not just for the slice asked for.
        std::copy(wide.begin(), wide.end(), w);
        return mfw::AccessFuncResult(0);
    };
    HUVERegisterDescriptor d = reg("WIDE", "g", 1, 200);
    d.lsbOffset = 8;
    ASSERT_EQ(1, h.AddRegister(d, wideHooks));
    uint64_t narrow = 0x0102030405060708ull;
    // A 16-bit register on 64-bit storage: on a little-endian host it reads the lowest two bytes,
    // 0x0708.
    ASSERT_EQ(1, h.AddRegister(reg("NARROW", "g", 2, 16), storageHooks(&narrow)));
    // NESTED sets its word, then folds in the low word of WIDE's slice 1, read through the
    // interface from its hook.
    HUVERegisterHooks nestedHooks;
    nestedHooks.intRead = [&](int32_t, uint64_t* w, bool) {
        // The order matters: the constant is in w before the inner read runs. If that read used
        // the same buffer, the constant would be gone and the XOR would give another value.
        w[0] = 0x5A5A5A5A5A5A5A5Aull;
        RegIO inner{h};
        w[0] ^= low64(inner.read(0, 1));
        return mfw::AccessFuncResult(inner.status);
    };
    ASSERT_EQ(1, h.AddRegister(reg("NESTED", "g", 3, 64), nestedHooks));

    RegIO io{h};
    // Taken in list order: WIDE slice 1, NARROW, WIDE slice 0, NESTED. Alternating wide and narrow
    // reads would expose words left over from the read before.
    const HUVEReg_t singles[] = {io.read(0, 1), io.read(1), io.read(0, 0), io.read(2)};
    EXPECT_EQ(0x0708u, low64(singles[1]));
    EXPECT_EQ(0x5A5A5A5A5A5A5A5Aull ^ 0xCDF0E0D0C0B0A090ull, low64(singles[3]));
    HUVEReg_t batch[] = {req(0, 1), req(1), req(0, 0), req(2), req(1)};
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVERegRead(5, batch, &n, 0));
    EXPECT_EQ(5u, n);
    // The fifth request repeats NARROW, so it is compared with singles[1], while the first four
    // match by index.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(0, std::memcmp(batch[i].bytes, singles[i < 4 ? i : 1].bytes, 16)) << "request " << i;
}

TEST(HUVERegisters, StringRegisterInSlices) {
    HUVEBase h("top.dev", nullptr);
    std::string value = "abcdefghijklmnopqrst"; // 20 characters
    ASSERT_EQ(1, h.AddRegister(reg("NAME", "g", 1, 0, HUVE_REGTYPE_STRING), storageHooks(&value)));
    RegIO io{h};
    HUVEReg_t s0 = io.read(0, 0);
    EXPECT_EQ(0, std::memcmp(s0.bytes, "abcdefghijklmnop", 16));
    // Slice 1 holds characters 16 to 19 and then zeros. Slice 2 would begin at character 32, past
    // the end, so it is zeros throughout.
    HUVEReg_t s1 = io.read(0, 1);
    EXPECT_EQ(0, std::memcmp(s1.bytes, "qrst", 4));
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(0, s1.bytes[i]);
    HUVEReg_t s2 = io.read(0, 2);
    for (uint8_t b : s2.bytes)
        EXPECT_EQ(0, b);

    HUVEReg_t w[2] = {req(0, 0), req(0, 1)};
    // Sixteen characters and no zero byte, so the end of the text is still open after this slice.
    std::memcpy(w[0].bytes, "0123456789ABCDEF", 16);
    std::memcpy(w[1].bytes, "WXYZ", 4);
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVERegWrite(1, &w[0], &n, 0));
    EXPECT_EQ("abcdefghijklmnopqrst", value); // incomplete: nothing stored yet
    // WXYZ is followed by zero bytes, which end the text: now the 16 characters held back and
    // these 4 are stored together. The slices come in separate calls, so HUVEBase has to keep the
    // first one in between.
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVERegWrite(1, &w[1], &n, 0));
    EXPECT_EQ("0123456789ABCDEFWXYZ", value);
}

TEST(HUVERegisters, StringRegisterThroughRawPieces) {
    HUVEBase h("top.dev", nullptr);
    std::string stored = "a long register value of 40 characters!";
    std::vector<std::string> pieces;
    HUVERegisterHooks hooks;
    hooks.storage = &stored;
    // Piece k (byte 15) holds characters 15k..15k+14.
    hooks.rawRead = [](void* s, uint8_t* b, bool) {
        const std::string& v = *static_cast<std::string*>(s);
        // On entry byte 15 tells which piece is wanted. Past the end of the text the copy length
        // is 0 and the piece stays empty.
        size_t k = b[15];
        size_t from = k * 15;
        size_t n = from < v.size() ? std::min<size_t>(15, v.size() - from) : 0;
        std::memset(b, 0, 16);
        std::memcpy(b, v.data() + from, n);
        // memset cleared the piece number along with the text, so it is put back.
        b[15] = static_cast<uint8_t>(k);
        return mfw::AccessFuncResult(0);
    };
    hooks.rawWrite = [&](void*, const uint8_t* b, bool) {
        // strnlen stops at 15 so that the piece number in the last byte is not taken for text.
        pieces.push_back(std::string(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), 15)) +
                         "#" + std::to_string(b[15]));
        return mfw::AccessFuncResult(0);
    };
    ASSERT_EQ(1, h.AddRegister(reg("LONG", "g", 1, 0, HUVE_REGTYPE_STRING), hooks));
    RegIO io{h};
    HUVEReg_t s2 = io.read(0, 0);
    EXPECT_EQ(HUVE_STATUS_OK, io.status);
    // A slice takes 16 characters and a piece gives 15, so this slice needs piece 0 and the first
    // character of piece 1.
    EXPECT_EQ(0, std::memcmp(s2.bytes, stored.data(), 16));
    HUVEReg_t s3 = io.read(0, 2);
    // Slice 2 begins at character 32; the eight bytes compared are the last seven characters and
    // the zero after them.
    EXPECT_EQ(0, std::memcmp(s3.bytes, stored.data() + 32, 8));

    // A value of more than 15 characters goes out in numbered 14-character pieces.
    pieces.clear();
    HUVEReg_t w[2] = {req(0, 0), req(0, 1)};
    std::memcpy(w[0].bytes, "ABCDEFGHIJKLMNOP", 16);
    std::memcpy(w[1].bytes, "QRST", 4);
    uint32_t n = 0;
    h.HUVERegWrite(2, w, &n, 0);
    // The 20 characters split as 14 and 6. Pieces written hold 14 characters, while pieces read
    // hold 15.
    EXPECT_EQ((std::vector<std::string>{"ABCDEFGHIJKLMN#0", "OPQRST#1"}), pieces);
}

// A text register's raw hooks are heard as its text hooks are: a device that reports its
// refusals answers the first failing call's result, every other one OK with what the hook left;
// the hook is called the same way in both.
TEST(HUVERegisters, RawTextHooksResultsAreHeardFromAReportingDevice) {
    struct Case {
        bool reported;
        bool pieces; // a value of more than 15 characters
        // Counts calls of the raw hook from 0, separately for reads and writes.
        int failingCall; // -1: none
        mfw::AccessFuncResult hook;
        HUVEReturn_t expected;
    };
    const Case cases[] = {
        {false, false, -1, 0, HUVE_STATUS_OK},
        {false, false, 0, HUVE_STATUS_GeneralError, HUVE_STATUS_OK},
        {false, true, 1, HUVE_STATUS_GeneralError, HUVE_STATUS_OK},
        {true, false, -1, 0, HUVE_STATUS_OK},
        {true, false, 0, HUVE_STATUS_GeneralError, HUVE_STATUS_GeneralError},
        {true, false, 0, HUVE_STATUS_PermissionDenied, HUVE_STATUS_PermissionDenied},
        {true, true, -1, 0, HUVE_STATUS_OK},
        {true, true, 1, HUVE_STATUS_PermissionDenied, HUVE_STATUS_PermissionDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reported " << c.reported << ", pieces " << c.pieces << ", call "
                                        << c.failingCall << ", hook " << c.hook);
        HUVEBase h("top.dev", nullptr);
        h.setHookFailuresReported(c.reported);
        // Thirty characters fill two pieces of 15 exactly, so it takes a third, empty piece to
        // find the end; the shorter text ends within the first read.
        std::string stored = c.pieces ? "a value of thirty characters.." : "short";
        int reads = 0, writes = 0;
        std::vector<std::string> written;
        HUVERegisterHooks hooks;
        hooks.storage = &stored;
        hooks.rawRead = [&](void* s, uint8_t* b, bool) {
            const std::string& v = *static_cast<std::string*>(s);
            size_t k = b[15];
            size_t from = k * 15;
            size_t n = from < v.size() ? std::min<size_t>(15, v.size() - from) : 0;
            std::memset(b, 0, 16);
            std::memcpy(b, v.data() + from, n);
            b[15] = static_cast<uint8_t>(k);
            // The increment numbers this call and counts it for the check below. The bytes are
            // filled in before a failure is returned, because a device that does not report
            // failures still answers with them.
            return mfw::AccessFuncResult(reads++ == c.failingCall ? c.hook : 0);
        };
        hooks.rawWrite = [&](void*, const uint8_t* b, bool) {
            written.push_back(std::string(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), 15)));
            return mfw::AccessFuncResult(writes++ == c.failingCall ? c.hook : 0);
        };
        ASSERT_EQ(1, h.AddRegister(reg("TEXT", "g", 1, 0, HUVE_REGTYPE_STRING), hooks));

        HUVEReg_t r = req(0);
        uint32_t n = 99;
        EXPECT_EQ(c.expected, h.HUVERegRead(1, &r, &n, 0));
        EXPECT_EQ(c.expected == HUVE_STATUS_OK ? 1u : 0u, n);
        if (c.expected == HUVE_STATUS_OK) {
            EXPECT_EQ(0, std::memcmp(r.bytes, stored.data(), std::min<size_t>(16, stored.size())));
        }
        EXPECT_EQ(c.pieces ? 4 : 1, reads) << "the first read, then pieces 0 to 2, the last one empty";

        HUVEReg_t w[2] = {req(0, 0), req(0, 1)};
        std::memcpy(w[0].bytes, "ABCDEFGHIJKLMNOP", 16);
        std::memcpy(w[1].bytes, "QRST", 4);
        const uint32_t count = c.pieces ? 2 : 1;
        // The text ends at the zero after xy; the letters from D on stay in the record behind it
        // and must not be stored.
        if (!c.pieces) std::memcpy(w[0].bytes, "xy\0", 3);
        n = 99;
        EXPECT_EQ(c.expected, h.HUVERegWrite(count, w, &n, 0));
        // With two slices the first is held back and counts as done; the pieces go out with the
        // second, so a failure there leaves a count of 1. With one slice it leaves 0.
        EXPECT_EQ(c.expected == HUVE_STATUS_OK ? count : count - 1, n);
        EXPECT_EQ(c.pieces ? (std::vector<std::string>{"ABCDEFGHIJKLMN", "OPQRST"}) : std::vector<std::string>{"xy"},
                  written)
            << "every piece goes out";
    }
}

TEST(HUVERegisters, GroupsFromCommaListWithBlanksAndEmptyPieces) {
    HUVEBase h("top.dev", nullptr);
    uint32_t s = 0;
    // Blanks around names are dropped and the blank piece makes no group, which leaves core and
    // debug. Groups are numbered as they first appear, so core is 0 and debug is 1.
    h.AddRegister(reg("A", " core , ,debug", 1, 32), storageHooks(&s));
    h.AddRegister(reg("B", "debug", 2, 32), storageHooks(&s));
    HUVERegGroup_t g[4];
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVERegGetGroups(0, 4, &n, g));
    ASSERT_EQ(2u, n);
    EXPECT_STREQ("core", g[0].name);
    EXPECT_EQ(0u, g[0].groupID);
    EXPECT_EQ(1u, g[0].numRegsInGroup);
    EXPECT_STREQ("debug", g[1].name);
    EXPECT_EQ(2u, g[1].numRegsInGroup);
    // A start equal to the number of groups is past the end: OK with a count of 0, not an error.
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegGetGroups(2, 4, &n, g));
    EXPECT_EQ(0u, n);

    HUVERegInfo_t info[8];
    // Asks for up to 1000 records although info holds 8, so the memberships registered above must
    // stay within 8. Registers are listed group by group, and one in two groups appears twice.
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVERegGetMap(HUVE_REG_ALLGROUPS, 0, 1000, &n, info));
    ASSERT_EQ(3u, n); // A in core, A and B in debug
    EXPECT_STREQ("A", info[0].name);
    EXPECT_STREQ("A", info[1].name);
    EXPECT_STREQ("B", info[2].name);
    // The start counts entries of the combined list, not registers: entry 1 is A again, under
    // debug, hence register number 0.
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegGetMap(HUVE_REG_ALLGROUPS, 1, 1, &n, info));
    ASSERT_EQ(1u, n);
    EXPECT_EQ(0u, info[0].regNumber);
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegGetMap(1, 1, 5, &n, info));
    ASSERT_EQ(1u, n);
    EXPECT_STREQ("B", info[0].name);
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegGetMap(7, 0, 5, &n, info));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVERegGetMap(0, 0, 5, nullptr, info));
}

// The record a debugger reads carries every described field, its texts cut to the record's
// fields and its own copies of them (the descriptor's texts may go once the register is added).
TEST(HUVERegisters, TheRecordCarriesTheDescribedFieldsAndCopiesOfItsTexts) {
    HUVEBase h("top.dev", nullptr);
    static const char* symbols[] = {"OFF", "ON"};
    const std::string longName(HUVE_TEXT_SIZE + 20, 'N');
    uint64_t s = 0;
    {
        std::string name = "FLT", description = "a float", format = "%.3f";
        HUVERegisterDescriptor d = reg("", "g", 1, 32, HUVE_REGTYPE_FLOAT);
        d.name = name.c_str();
        d.description = description.c_str();
        d.fpFormat = format.c_str();
        d.attribute = HUVE_REG_READ_ONLY;
        d.hasSideEffects = 1;
        d.lsbOffset = 3;
        d.dwarfIndex = 17;
        d.pipeStage = 1;
        h.AddRegister(d, storageHooks(&s));
        // Overwrites the texts in place at the same length, so a record that had kept the pointers
        // would now show x.
        name.assign(name.size(), 'x');
        description.assign(description.size(), 'x');
        format.assign(format.size(), 'x');
    }
    HUVERegisterDescriptor sym = reg("SYM", "g", 2, 1, HUVE_REGTYPE_SYMBOL);
    sym.numSymbols = 2;
    sym.symbols = symbols;
    sym.description = nullptr;
    h.AddRegister(sym, storageHooks(&s));
    HUVERegisterDescriptor wide = reg("", "g", 3, 32);
    wide.name = longName.c_str();
    wide.description = longName.c_str();
    h.AddRegister(wide, storageHooks(&s));

    HUVERegInfo_t info[3];
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVERegGetMap(0, 0, 3, &n, info));
    ASSERT_EQ(3u, n);
    EXPECT_STREQ("FLT", info[0].name);
    EXPECT_STREQ("a float", info[0].description);
    EXPECT_STREQ("%.3f", info[0].fpFormat);
    EXPECT_EQ(0u, info[0].regNumber);
    EXPECT_EQ(32u, info[0].bitsWide);
    EXPECT_EQ(1u, info[0].hasSideEffects);
    EXPECT_EQ(HUVE_REGTYPE_FLOAT, info[0].display);
    EXPECT_EQ(3u, info[0].lsbOffset);
    EXPECT_EQ(17, info[0].dwarfIndex);
    EXPECT_EQ(1u, info[0].isPipeStageField);
    EXPECT_EQ(HUVE_REG_READ_ONLY, info[0].attribute);
    EXPECT_EQ(HUVE_REGTYPE_Simple, info[0].details.type);
    EXPECT_EQ(0u, info[0].symbols.numSymbols);

    EXPECT_STREQ("SYM", info[1].name);
    EXPECT_STREQ("", info[1].description);
    EXPECT_STREQ("", info[1].fpFormat) << "only a float register has a format";
    EXPECT_EQ(2u, info[1].symbols.numSymbols);
    // Compares pointers: the symbol table is not copied, unlike the texts, so it has to live as
    // long as the records are used. Here it is static.
    EXPECT_EQ(symbols, info[1].symbols.symbols);
    EXPECT_EQ(-1, info[1].dwarfIndex);
    EXPECT_EQ(HUVE_REG_READ_WRITE, info[1].attribute);

    const std::string cut(HUVE_TEXT_SIZE - 1, 'N');
    EXPECT_EQ(cut, info[2].name);
    EXPECT_EQ(cut, info[2].description);
    EXPECT_EQ(2, h.registerNumber(cut, "g")) << "the register is found under its cut name";
    EXPECT_EQ(-1, h.registerNumber(longName, "g"));
}

TEST(HUVERegisters, CompoundRegisters) {
    HUVEBase h("top.dev", nullptr);
    HUVERegisterDescriptor part = reg("LO", "ignored", 21, 32);
    part.compoundId = 20;
    testing::internal::CaptureStdout();
    // compoundId 20 is looked up while adding, so a part that comes before its compound register
    // is turned away with a result of 0.
    EXPECT_EQ(0, h.AddRegister(part));
    EXPECT_EQ("HUVEBase::construct, component 'top.dev':  Component register 'LO' references no existing compound "
              "register with registerId 20. The register is not added.\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(0u, h.registerCount());

    uint64_t whole = 0;
    uint32_t lo = 0;
    h.AddRegister(reg("PAIR", "cpu", 20, 64), storageHooks(&whole));
    EXPECT_EQ(1, h.AddRegister(part, storageHooks(&lo)));
    HUVERegInfo_t info[4];
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVERegGetMap(0, 0, 4, &n, info));
    ASSERT_EQ(2u, n); // the part takes the compound register's groups
    EXPECT_EQ(HUVE_REGTYPE_Compound, info[0].details.type);
    EXPECT_EQ(1u, info[0].details.count);
    EXPECT_EQ(HUVE_REGTYPE_Simple, info[1].details.type);
    uint32_t comps[4] = {};
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVERegGetCompound(0, 0, 4, &n, comps));
    ASSERT_EQ(1u, n);
    // The component is given as register number 1, not as its id 21.
    EXPECT_EQ(1u, comps[0]);
    // A simple register and an unknown number both give OK with no components, so this answer does
    // not tell them apart.
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegGetCompound(1, 0, 4, &n, comps));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVERegGetCompound(50, 0, 4, &n, comps));
    EXPECT_EQ(0u, n);
}

TEST(HUVERegisters, ProgramCounterThroughFeatures) {
    struct PC : HUVEBase {
        using HUVEBase::HUVEBase;
        // Takes the register number, not the registerId; in this test both are 1.
        void setPC(uint32_t n) { features.nPCRegNum = n; }
    } h("top.cpu", nullptr);
    EXPECT_EQ(0u, h.HUVEGetPC()); // no PC register
    uint64_t pc = 0x80001000;
    uint32_t other = 5;
    // X takes number 0, so a lookup that ignored nPCRegNum and used the first register would give
    // 5.
    h.AddRegister(reg("X", "g", 0, 32), storageHooks(&other));
    h.AddRegister(reg("PC", "g", 1, 64, HUVE_REGTYPE_PC), storageHooks(&pc));
    h.setPC(1);
    EXPECT_EQ(0x80001000u, h.HUVEGetPC());
    bool isVirtual = false;
    EXPECT_EQ(0x80001000u, h.HUVEGetPC(&isVirtual));
    EXPECT_TRUE(isVirtual);
}

TEST(HUVERegisters, TablesAreBuiltEvenAfterAnEarlyQuery) {
    HUVEBase h("top.dev", nullptr);
    h.AddMemorySpace("mem", "", 0, 8, 0xFFFF, 1);
    HUVETargetFeatures_t f;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEXfaceGetFeatures(&f)); // a debugger asks before initialization
    EXPECT_EQ(1u, f.nrMemSpaces);

    uint32_t storage = 9, pcSpace = 0;
    // PC_MEMSPACE is recognised by its name while the tables are built; it is entry 1, the number
    // expected below.
    HUVERegisterDescriptor regs[2] = {reg("R", "g", 1, 32), reg("PC_MEMSPACE", "g", 2, 32)};
    regs[0].hasHooks = 1;
    regs[1].hasHooks = 1;
    // Runs parallel to regs: the 9 read below from register 0 comes through hooks[0].
    HUVERegisterHooks hooks[2] = {storageHooks(&storage), storageHooks(&pcSpace)};
    vrtapi::HUVEParameterInfo_t p(0, "size", "", 0, 100, 5, "");
    mfw::ParameterAccessEntry e;
    e.id = 0;
    e.getInt = [](uint32_t, int64_t* v) { *v = 5; return mfw::AccessFuncResult(0); };
    h.constructTables(regs, 2, hooks, 2, &e, 1, &p, 1);
    EXPECT_EQ(2u, h.registerCount());
    EXPECT_EQ(1, h.pcMemSpaceRegister());
    RegIO io{h};
    EXPECT_EQ(9u, low64(io.read(0)));
    HUVEParameterInfo_t out[2];
    uint32_t n = 0;
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEGetParameters(0, 2, &n, out));
    EXPECT_EQ(1u, n);

    // A second call must not add the registers again, which would make the count 4.
    h.constructTables(regs, 2, hooks, 2, &e, 1, &p, 1); // once only
    EXPECT_EQ(2u, h.registerCount());
    EXPECT_EQ(1, h.pcMemSpaceRegister()) << "the register is still there";
}

// ---- memory -----------------------------------------------------------------------

struct Ram {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64, 0);
};

// Adds a block of 64 one-byte units, 0x100 to 0x13F. The Ram is passed as user data and comes back
// to both functions in info, so it must outlive the accesses. The space has to be added before,
// since the returned pointer is used at once and an unknown space gives null.
mfw::HUVEMemBlock* addRam(HUVEBase& h, Ram& ram, uint32_t spaceId, std::vector<uint32_t> multiples,
                          uint32_t rw = HUVE_MEM_ReadWrite) {
    // Slots not filled stay 0 and name no size. There are 32 of them, so multiples may hold at
    // most 32 values.
    uint32_t m[32] = {};
    for (size_t i = 0; i < multiples.size(); ++i)
        m[i] = multiples[i];
    mfw::HUVEMemBlock* b = h.addMemoryBlock(spaceId, "ram", "test ram", 0, 0x100, ram.bytes.size(), 1, rw, m, &ram);
    // Gets one value per unit, not per access: a 4-byte access arrives as n = 4 with one byte in
    // each uint64_t. off counts from the start of the block, and at() throws if an access leaves
    // it.
    b->multiWrite = [](uint32_t, uint32_t, uint64_t off, uint32_t n, const uint64_t* v, bool,
                       const mfw::HUVEMemAccessInfo& info) {
        auto* r = static_cast<Ram*>(info.userData);
        for (uint32_t i = 0; i < n; ++i)
            r->bytes.at(off + i) = static_cast<uint8_t>(v[i]);
        return mfw::AccessFuncResult(0);
    };
    b->multiRead = [](uint32_t, uint32_t, uint64_t off, uint32_t n, uint64_t* v, bool,
                      const mfw::HUVEMemAccessInfo& info) {
        auto* r = static_cast<Ram*>(info.userData);
        for (uint32_t i = 0; i < n; ++i)
            v[i] = r->bytes.at(off + i);
        return mfw::AccessFuncResult(0);
    };
    return b;
}

// The tests that use this declare spaces with an id equal to their position, so one number serves
// as both. The listing test shows that the two can differ.
HUVEOverlayAddr_t at(uint32_t space, uint64_t addr) {
    HUVEOverlayAddr_t a;
    a.location.spaceId = space;
    a.location.addr = addr;
    return a;
}

// All 32 access multiples count, also those after a 0 in the list.
TEST(HUVEMemory, EveryListedAccessMultipleCountsAlsoAfterAZero) {
    HUVEBase h("top.dev", nullptr);
    h.AddMemorySpace("bus", "", 0, 8, 0xFFFF, 1);
    // 4 stands behind a 0 and 8 in the last of the 32 slots, so a scan that stopped at the first 0
    // would refuse both.
    uint32_t sizes[32] = {1, 0, 4};
    sizes[31] = 8;
    Ram ram;
    mfw::HUVEMemBlock* b = h.addMemoryBlock(0, "m", "", 0, 0, ram.bytes.size(), 0, HUVE_MEM_ReadWrite, sizes, &ram);
    ASSERT_NE(nullptr, b);
    // The unit form gets the bytes of one access together, 4 or 8 here. off works as a byte index
    // because a unit of this space is one byte.
    b->unitWrite = [](void* user, uint64_t off, uint64_t, const uint8_t* d, uint32_t bytes, bool) {
        std::memcpy(&static_cast<Ram*>(user)->bytes.at(off), d, bytes);
        return mfw::AccessFuncResult(0);
    };
    b->unitRead = [](void* user, uint64_t off, uint64_t, uint8_t* d, uint32_t bytes, bool) {
        std::memcpy(d, &static_cast<Ram*>(user)->bytes.at(off), bytes);
        return mfw::AccessFuncResult(0);
    };
    HUVEMemBlockInfo_t listed[1];
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEMemGetBlocks(0, 0, 1, &n, listed));
    ASSERT_EQ(1u, n);
    EXPECT_EQ(0, std::memcmp(sizes, listed[0].supportedMultiplesOfMAU, sizeof sizes));

    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (uint32_t size : {4u, 8u}) {
        EXPECT_EQ(HUVE_STATUS_OK, h.HUVEMemWrite(at(0, 8), 1, size, data, &n, 0)) << size;
        EXPECT_EQ(1u, n);
        uint8_t back[8] = {};
        EXPECT_EQ(HUVE_STATUS_OK, h.HUVEMemRead(at(0, 8), 1, size, back, &n, 0)) << size;
        EXPECT_EQ(0, std::memcmp(back, data, size)) << size;
    }
    // 2 is not listed, although 1 and 4 are: a size must match an entry and is not made up from
    // smaller ones.
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, h.HUVEMemRead(at(0, 8), 1, 2, ram.bytes.data(), &n, 0));
}

TEST(HUVEMemory, SpacesAndBlocksAreListed) {
    HUVEBase h("top.dev", nullptr);
    // Blocks are attached by the declared id 7, but listings name the space by its position, 0.
    h.AddMemorySpace("bus", "system bus", 7, 8, 0xFFFFFFFF, 1, 0, 0, 0, 0);
    testing::internal::CaptureStderr();
    // The second space with id 7 is reported and dropped; the list below still holds one space,
    // named bus.
    h.AddMemorySpace("dup", "", 7, 16, 0, 0);
    EXPECT_EQ("HUVEBase::AddMemorySpace(): a memory space with id 7 already exists\n",
              testing::internal::GetCapturedStderr());
    const uint32_t none[32] = {};
    EXPECT_EQ(nullptr, h.addMemoryBlock(99, "x", "", 0, 0, 1, 0, 0, none, nullptr));
    Ram ram;
    addRam(h, ram, 7, {1, 2, 4});

    HUVEMemSpaceInfo_t s[3];
    // The listing does not fill in this field, so the 77 must still be there afterwards.
    s[0].dwarfMemSpaceId = 77;
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEMemGetSpaces(0, 3, &n, s));
    ASSERT_EQ(1u, n);
    EXPECT_STREQ("bus", s[0].memSpaceName);
    EXPECT_EQ(0u, s[0].memSpaceId); // the position, not the declared id
    EXPECT_EQ(1u, s[0].nrMemBlocks);
    EXPECT_EQ(77u, s[0].dwarfMemSpaceId);
    HUVEMemBlockInfo_t b[2];
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEMemGetBlocks(0, 0, 2, &n, b));
    ASSERT_EQ(1u, n);
    EXPECT_EQ(0x100u, b[0].startAddr);
    // The end address is inclusive: 0x100 + 64 - 1.
    EXPECT_EQ(0x13Fu, b[0].endAddr);
    EXPECT_EQ(4u, b[0].supportedMultiplesOfMAU[2]);
    // A start past the last block gives OK with a count of 0, and so does the unknown space 3
    // below.
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEMemGetBlocks(0, 1, 2, &n, b));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEMemGetBlocks(3, 0, 2, &n, b));
    EXPECT_EQ(0u, n);
    HUVETargetFeatures_t f;
    h.HUVEXfaceGetFeatures(&f);
    EXPECT_EQ(1u, f.nrMemSpaces);
}

TEST(HUVEMemory, AccessChecksAndStatusCodes) {
    HUVEBase h("top.dev", nullptr);
    h.AddMemorySpace("bus", "", 0, 8, 0xFFFF, 1);
    h.AddMemorySpace("rom", "", 1, 8, 0xFFFF, 0);
    Ram ram, rom;
    addRam(h, ram, 0, {1, 2, 4, 8});
    // Read-only with 4 as its one size, so the last case, size 2, shows which check comes first:
    // the write gets ArgNotSupported and not PermissionDenied.
    addRam(h, rom, 1, {4}, HUVE_MEM_ReadOnly);
    uint8_t data[32] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t n = 0;
    // An unlisted size, a missing block and a missing space give ArgNotSupported, while size 0 and
    // a side effects value of 2 are IllegalArgument. Zero units is accepted.
    struct Case {
        uint32_t space;
        uint64_t addr;
        uint32_t units, unitSize;
        uint8_t sideEffects;
        HUVEReturn_t write, read;
    } cases[] = {
        {0, 0x100, 1, 4, 0, HUVE_STATUS_OK, HUVE_STATUS_OK},
        {0, 0x100, 1, 3, 0, HUVE_STATUS_ArgNotSupported, HUVE_STATUS_ArgNotSupported}, // 3 not listed
        {0, 0x100, 1, 0, 0, HUVE_STATUS_IllegalArgument, HUVE_STATUS_IllegalArgument},
        {0, 0x100, 1, 4, 2, HUVE_STATUS_IllegalArgument, HUVE_STATUS_IllegalArgument},
        {0, 0x100, 0, 4, 0, HUVE_STATUS_OK, HUVE_STATUS_OK},
        {0, 0x20, 1, 4, 0, HUVE_STATUS_ArgNotSupported, HUVE_STATUS_ArgNotSupported}, // no block
        {5, 0x100, 1, 4, 0, HUVE_STATUS_ArgNotSupported, HUVE_STATUS_ArgNotSupported}, // no space
        {1, 0x100, 1, 4, 0, HUVE_STATUS_PermissionDenied, HUVE_STATUS_OK},
        {1, 0x100, 1, 2, 0, HUVE_STATUS_ArgNotSupported, HUVE_STATUS_ArgNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << c.space << " addr " << c.addr << " size " << c.unitSize);
        // The write comes first and the read then fills the same array, so later cases may write
        // what was read before; just the statuses matter here.
        EXPECT_EQ(c.write, h.HUVEMemWrite(at(c.space, c.addr), c.units, c.unitSize, data, &n, c.sideEffects));
        EXPECT_EQ(c.read, h.HUVEMemRead(at(c.space, c.addr), c.units, c.unitSize, data, &n, c.sideEffects));
    }
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVEMemRead(at(0, 0x100), 1, 4, nullptr, &n, 0));
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVEMemWrite(at(0, 0x100), 1, 4, data, nullptr, 0));
}

TEST(HUVEMemory, AccessesStayInsideTheBlock) {
    HUVEBase h("top.dev", nullptr);
    h.AddMemorySpace("bus", "", 0, 8, 0xFFFF, 1);
    Ram ram;
    addRam(h, ram, 0, {4});
    uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint32_t n = 0;
    const uint64_t end = 0x100 + ram.bytes.size();
    // 4 units of 4 bytes, 8 bytes before the end: 2 fit.
    EXPECT_EQ(HUVE_STATUS_GeneralError, h.HUVEMemWrite(at(0, end - 8), 4, 4, data, &n, 0));
    // The two units that fit are written even though the status is an error, so the count tells
    // how much memory has changed.
    EXPECT_EQ(2u, n);
    EXPECT_EQ(8, ram.bytes[ram.bytes.size() - 1]);
    uint8_t back[16] = {};
    // The same overrun answers OK for a read; the short count is the sign that 8 of the 16 bytes
    // were not delivered.
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEMemRead(at(0, end - 8), 4, 4, back, &n, 0));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(0, std::memcmp(back, data, 8));

    // An access whose first byte is inside but whose last is not is not made.
    EXPECT_EQ(HUVE_STATUS_GeneralError, h.HUVEMemWrite(at(0, end - 2), 1, 4, data, &n, 0));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEMemRead(at(0, end - 2), 1, 4, back, &n, 0));
    EXPECT_EQ(0u, n);
}

TEST(HUVEMemory, UnitHooksWideMausAndHookFailures) {
    HUVEBase h("top.dev", nullptr);
    // A unit here is 4 bytes, so addresses, block length and hook offsets count cells. The
    // multiples 1 and 2 permit accesses of 4 and 8 bytes.
    h.AddMemorySpace("words", "", 0, 32, 0xFFFF, 0); // 4-byte MAU
    uint32_t m[32] = {1, 2};
    std::vector<uint32_t> cells(16, 0);
    mfw::HUVEMemBlock* b = h.addMemoryBlock(0, "cells", "", 0, 0, cells.size(), 0, HUVE_MEM_ReadWrite, m, &cells);
    b->multiWrite = [&](uint32_t space, uint32_t block, uint64_t off, uint32_t count, const uint64_t* v, bool,
                        const mfw::HUVEMemAccessInfo& info) {
        EXPECT_EQ(0u, space);
        EXPECT_EQ(0u, block);
        EXPECT_EQ(4u, info.bytesPerUnit);
        for (uint32_t i = 0; i < count; ++i)
            cells.at(off + i) = static_cast<uint32_t>(v[i]);
        // The cells are stored first and busy is reported for offsets from 10 on, so a failed
        // access can leave changed cells while the count says 0.
        return mfw::AccessFuncResult(off >= 10 ? HUVE_STATUS_TargetBusy : HUVE_STATUS_OK);
    };
    uint32_t data[4] = {0xA, 0xB, 0xC, 0xD};
    uint32_t n = 0;
    // Two accesses of 8 bytes from address 2 cover four cells, 2 to 5.
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEMemWrite(at(0, 2), 2, 8, reinterpret_cast<uint8_t*>(data), &n, 0));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(0xAu, cells[2]);
    EXPECT_EQ(0xDu, cells[5]);
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, h.HUVEMemWrite(at(0, 2), 1, 2, reinterpret_cast<uint8_t*>(data), &n, 0));
    EXPECT_EQ(HUVE_STATUS_TargetBusy, h.HUVEMemWrite(at(0, 10), 1, 4, reinterpret_cast<uint8_t*>(data), &n, 0));
    EXPECT_EQ(0u, n);

    // Without multi hooks the unit hooks are used; with neither, GeneralError.
    uint8_t raw[8] = {};
    b->multiRead = nullptr;
    // Neither read function is set at this point, so there is nothing to call.
    EXPECT_EQ(HUVE_STATUS_GeneralError, h.HUVEMemRead(at(0, 0), 1, 4, raw, &n, 0));
    b->unitRead = [](void* user, uint64_t off, uint64_t, uint8_t* d, uint32_t bytes, bool) {
        // off counts cells, so address 4 picks cells[4], which holds the 0xC written above.
        std::memcpy(d, &static_cast<std::vector<uint32_t>*>(user)->at(off), bytes);
        return mfw::AccessFuncResult(0);
    };
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEMemRead(at(0, 4), 1, 4, raw, &n, 0));
    EXPECT_EQ(1u, n);
    uint32_t v;
    std::memcpy(&v, raw, 4);
    EXPECT_EQ(0xCu, v);
}

// A unit hook's failure reaches the debugger as the hook answered it; a multi-unit hook's goes
// through the status mapping.
TEST(HUVEMemory, UnitHookResultsAreAnsweredAsTheyAre) {
    HUVEBase h("top.dev", nullptr);
    h.AddMemorySpace("bus", "", 0, 8, 0xFFFF, 1);
    const uint32_t sizes[32] = {1, 4};
    mfw::HUVEMemBlock* b = h.addMemoryBlock(0, "m", "", 0, 0, 64, 0, HUVE_MEM_ReadWrite, sizes, nullptr);
    mfw::AccessFuncResult answer = 0;
    // Captures answer by reference, so the loop below changes what both functions return.
    b->unitWrite = [&](void*, uint64_t, uint64_t, const uint8_t*, uint32_t, bool) { return answer; };
    b->unitRead = [&](void*, uint64_t, uint64_t, uint8_t*, uint32_t, bool) { return answer; };
    uint8_t data[8] = {};
    uint32_t n = 0;
    for (mfw::AccessFuncResult a : {mfw::AccessFuncResult(HUVE_STATUS_TargetBusy), mfw::AccessFuncResult(42),
                                    mfw::AccessFuncResult(0x80000001u)}) {
        answer = a;
        testing::internal::CaptureStderr();
        // 42 and 0x80000001 come back as they are, with nothing on stderr. Two units are asked for
        // and the count is 0.
        EXPECT_EQ(a, h.HUVEMemWrite(at(0, 4), 2, 4, data, &n, 0));
        EXPECT_EQ(0u, n);
        EXPECT_EQ(a, h.HUVEMemRead(at(0, 4), 2, 4, data, &n, 0));
        EXPECT_EQ(0u, n);
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << a;
    }

    // unitWrite is still set, but the multi-unit function takes precedence once it exists.
    b->multiWrite = [](uint32_t, uint32_t, uint64_t, uint32_t, const uint64_t*, bool, const mfw::HUVEMemAccessInfo&) {
        return mfw::AccessFuncResult(42);
    };
    testing::internal::CaptureStderr();
    // 42 is no known status, so the mapping turns it into GeneralError and prints a message, where
    // the unit path above returned 42 itself.
    EXPECT_EQ(HUVE_STATUS_GeneralError, h.HUVEMemWrite(at(0, 4), 1, 4, data, &n, 0));
    EXPECT_EQ("HUVEBase::AccessFuncResultToHuveStatus(): unknown AccessFuncResult value '42'\n",
              testing::internal::GetCapturedStderr());
}

TEST(HUVEMemory, AddressTranslation) {
    HUVEBase h("top.dev", nullptr);
    h.AddMemorySpace("va", "", 0, 8, 0xFFFF, 1);
    const uint32_t onlySingle[32] = {};
    mfw::HUVEMemBlock* b = h.addMemoryBlock(0, "all", "", 0, 0, 0x1000, 0, HUVE_MEM_ReadWrite, onlySingle, nullptr);
    HUVEOverlayAddr_t none = h.HUVEVirtualToPhysical(at(0, 0x10));
    EXPECT_EQ(0xFFFFFFFFu, none.location.spaceId);
    EXPECT_EQ(~0ull, none.location.addr);
    b->translate = [](uint64_t a, uint32_t, uint64_t* out, uint32_t, uint32_t*) {
        *out = a + 0x8000;
        return mfw::AccessFuncResult(0);
    };
    HUVEOverlayAddr_t pa = h.HUVEVirtualToPhysical(at(0, 0x10));
    EXPECT_EQ(0u, pa.location.spaceId);
    // 0x10 plus 0x8000, as the function computes it; the space reported is still 0.
    EXPECT_EQ(0x8010u, pa.location.addr);
    // 0x2000 lies beyond the block of 0x1000 units, so there is no block whose function could be
    // asked.
    EXPECT_EQ(0xFFFFFFFFu, h.HUVEVirtualToPhysical(at(0, 0x2000)).location.spaceId);
    // The reverse direction does not use translate: it reports no space even for an address inside
    // the block, and its address is 0 where the failed forward lookup gave all ones.
    HUVEOverlayAddr_t va = h.HUVEPhysicalToVirtual(at(0, 0x10));
    EXPECT_EQ(0xFFFFFFFFu, va.location.spaceId);
    EXPECT_EQ(0u, va.location.addr);
}

} // namespace
