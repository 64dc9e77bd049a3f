// DVM messages: bus words, texts and validity.
#include "pv/dvm_message.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace DVM;

namespace {

// Takes the base class by reference, so one helper serves each message kind; the expected texts
// below differ by kind for the same call. The result doubles as the failure note in the validity
// tests.
std::string text(const Message& m) {
    std::ostringstream os;
    os << m;
    return os.str();
}

TEST(DVMMessage, KindBitsChooseTheClass) {
    struct Case {
        uint64_t first;
        int kind; // -1: none
    } cases[] = {{0x0000, 0}, {0x1000, 1}, {0x2000, 2}, {0x3000, 3}, {0xC000, 4}, {0x5000, -1}, {0x6000, 6}, {0x7000, -1}};
    // The kind sits in bits 12 to 14 of the first word: 0xC000 >> 12 is 0b1100, whose low three
    // bits give 4, with bit 15 set besides. 5 and 7 name no class and must yield null.
    for (const Case& k : cases) {
        // The caller owns what makeMessage returns, hence the unique_ptr.
        std::unique_ptr<Message> m{makeMessage(k.first, 0)};
        if (k.kind < 0) {
            EXPECT_EQ(m, nullptr) << std::hex << k.first;
        } else {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->kind, uint32_t(k.kind));
            EXPECT_EQ(m->domain, 0u);
        }
    }
}

TEST(DVMMessage, TLBInvalidateRoundTripsEveryAddressBit) {
    TLBInvalidate t;
    t.exceptionLevel = 2;
    t.security = 3;
    t.vmidValid = t.asidValid = true;
    t.vmid = 0x5A;
    t.asid = 0xBEEF;
    t.addressPresent = true;
    // Bits 4 to 56 are set, 53 in all. The second word takes 45 of them (its bits 3 to 47) and the
    // first word the other 8 (its bits 40 to 47).
    t.address = 0x01FFFFFFFFFFFFF0ull;
    t.leaf = true;
    uint64_t second = 0;
    uint64_t first = t.encode(second);
    EXPECT_EQ(second, 0x0000FFFFFFFFFFF8ull);
    EXPECT_EQ((first >> 40) & 0xFF, 0xFFu);
    EXPECT_EQ(first & 1, 1u);
    std::unique_ptr<Message> m{makeMessage(first, second)};
    // The downcast is unchecked and rests on the kind bits of first being 0. d only borrows; m
    // keeps ownership.
    auto* d = static_cast<TLBInvalidate*>(m.get());
    EXPECT_EQ(d->address, t.address);
    EXPECT_EQ(d->asid, 0xBEEFu);
    EXPECT_EQ(d->vmid, 0x5Au);
    EXPECT_TRUE(d->leaf);
    uint64_t second2 = 0;
    // Encoding the decoded message again compares both whole words, so it also covers fields not
    // checked one by one above.
    EXPECT_EQ(d->encode(second2), first);
    EXPECT_EQ(second2, second);
    EXPECT_EQ(text(*d), "tlbinv-guest-ns-vmid:90-asid:48879-va:0x01fffffffffffff0-leaf-inner");
    // Single address bits land where the layout says.
    for (unsigned bit = 4; bit <= 56; ++bit) {
        // The all-ones address looks the same if two bits change places; a lone bit does not.
        TLBInvalidate one;
        one.exceptionLevel = 3;
        one.security = 3;
        one.addressPresent = true;
        one.address = uint64_t(1) << bit;
        uint64_t s = 0, f = one.encode(s);
        TLBInvalidate back;
        back.decode(f, s);
        EXPECT_EQ(back.address, one.address) << bit;
    }
}

TEST(DVMMessage, ExceptionLevelFields) {
    std::unique_ptr<Message> tlb{makeMessage(0x0400 | 0x0200, 0)}; // field 0b01, security s
    EXPECT_EQ(text(*tlb), "tlbinv-monitor-s-inner");
    uint64_t s = 0;
    EXPECT_EQ((tlb->encode(s) >> 10) & 3, 1u);
    // Same level field 0b01 as above, but this kind prints it as reserved and flags an error,
    // where the TLB kind prints monitor.
    std::unique_ptr<Message> vic{makeMessage(0x3000 | 0x0400 | 0x0300, 0)};
    EXPECT_EQ(text(*vic), "ERROR-virticinv-reserved-ns");
}

TEST(DVMMessage, TextsOfTheOtherKinds) {
    Sync sync;
    EXPECT_EQ(text(sync), "sync");
    sync.domain = 1;
    EXPECT_EQ(text(sync), "sync-outer");
    sync.domain = 5;
    EXPECT_EQ(text(sync), "sync-<unknown>");
    Hint hint;
    // Starts nonzero to prove that encode writes the second word even when it has nothing to put
    // there.
    uint64_t s = 1;
    EXPECT_EQ(hint.encode(s), 0x6000u);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(sync.encode(s), 0xC000u);
    BranchPredictorInvalidate bp;
    EXPECT_EQ(bp.encode(s), 0x1000u);
    bp.addressPresent = true;
    // The low four bits are dropped on encode, 0x1234567F giving 0x12345670, and on decode as
    // well.
    bp.virtualAddress = 0x1234567F;
    EXPECT_EQ(bp.encode(s), 0x1001u);
    EXPECT_EQ(s, 0x12345670u);
    std::unique_ptr<Message> bpBack{makeMessage(0x1001, 0x1234567F)};
    EXPECT_EQ(text(*bpBack), "bpinv-va:0x0000000012345670");
    PhysicalInstructionCacheInvalidate pic;
    pic.security = 2;
    pic.physicalAddressPresent = true;
    pic.physicalAddress = 0x8000;
    pic.virtualIndexPresent = true;
    pic.virtualIndex = 0x0FFFF000;
    uint64_t f = pic.encode(s);
    // Kind 2 gives 0x2000, security 2 << 8 gives 0x200, 0x61 holds the presence flags, and the
    // index 0x0FFFF000 >> 12 = 0xFFFF lands in bits 16 to 31.
    EXPECT_EQ(f, 0x2000u | 0x200u | 0x61u | (0xFFFFull << 16));
    EXPECT_EQ(text(pic), "phyicinv-s-pa:0x0000000000008000-vaindex:0x000000000ffff000");
    // The virtual index is still marked present, yet without a physical address the message is
    // invalid and neither value is printed.
    pic.physicalAddressPresent = false;
    EXPECT_EQ(text(pic), "ERROR-phyicinv-s");
    std::ostringstream names;
    printErrorResponse(names, ok);
    printErrorResponse(names << ",", error);
    printErrorResponse(names << ",", 1);
    printKind(names << ",", 10000);
    EXPECT_EQ(names.str(), "ok,error,<unknown>,simulator");
}

TEST(DVMMessage, TLBValidityRules) {
    // At level 2 with security 2, stage2Only is refused with extension 0 and accepted with 1. With
    // security 3, an asid without a vmid is refused, and so is an address alone, though all flags
    // clear is accepted.
    struct Case {
        uint32_t el, sec;
        bool vmid, asid, s1, s2, addr;
        uint64_t ext;
        bool valid;
    } cases[] = {
        {3, 3, false, false, false, false, true, 0, true},   {3, 2, true, false, false, false, false, 0, false},
        {4, 2, false, false, false, false, false, 0, true},  {4, 3, false, false, false, false, false, 0, false},
        {2, 2, false, false, false, true, false, 0, false},  {2, 2, false, false, false, true, false, 1, true},
        {2, 2, false, false, false, false, false, 1ull << 63, false}, {2, 3, true, true, true, false, true, 0, true},
        {2, 3, false, true, false, false, false, 0, false},  {2, 3, false, false, false, false, false, 0, true},
        {2, 3, false, false, false, false, true, 0, false},  {2, 3, true, false, false, false, false, 1ull << 63, false},
        {0, 0, false, false, false, false, false, 0, false}, {1, 3, false, false, false, false, false, 0, false},
    };
    for (const Case& k : cases) {
        TLBInvalidate t;
        t.exceptionLevel = k.el;
        t.security = k.sec;
        t.vmidValid = k.vmid;
        t.asidValid = k.asid;
        t.stage1Only = k.s1;
        t.stage2Only = k.s2;
        t.addressPresent = k.addr;
        t.extension = k.ext;
        EXPECT_EQ(t.isValid(), k.valid) << text(t);
        // Searching back from position 0 can match only at the very start, so the ERROR- prefix
        // must appear exactly when isValid is false.
        EXPECT_EQ(text(t).rfind("ERROR-", 0) == 0, !k.valid);
    }
}

TEST(DVMMessage, VirtualICacheValidityRules) {
    // Level 0 with security 0 is valid here but not for a TLB invalidate. At level 2 with security
    // 2 a vmid turns a valid asid and address pair invalid; with security 3 a vmid alone passes,
    // but adding an asid without an address fails.
    struct Case {
        uint32_t el, sec;
        bool vmid, asid, addr, valid;
    } cases[] = {{0, 0, false, false, false, true}, {0, 2, false, false, false, false}, {2, 2, false, true, true, true},
                 {2, 2, true, true, true, false},   {2, 3, true, false, false, true},   {2, 3, true, true, false, false},
                 {3, 3, false, false, true, true},  {3, 2, false, false, true, false},  {4, 0, true, true, true, true},
                 {4, 1, false, false, false, false}, {1, 3, false, false, false, false}};
    for (const Case& k : cases) {
        VirtualInstructionCacheInvalidate v;
        v.exceptionLevel = k.el;
        v.security = k.sec;
        v.vmidValid = k.vmid;
        v.asidValid = k.asid;
        v.addressPresent = k.addr;
        EXPECT_EQ(v.isValid(), k.valid) << text(v);
    }
}

} // namespace
