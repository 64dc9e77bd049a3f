// PCIe service records: completion entries, attribute rewriting and the log texts.
#include "pv/pcie_service.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

using namespace pv;

namespace {

// Renders a record through its own operator<< on a fresh stream with default formatting, so any
// hex digits or padding in the expected texts come from the operator and not from the caller.
template <class T>
std::string text(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

TEST(PCIeService, CompletionEntriesMustBeAlignedPowersOfTwo) {
    TransactionAttributes wb;
    wb.attributeWord = 0xFF | (1u << 8);
    // An entry needs a power-of-two size and a start that is a multiple of that size.
    // 0x1000-0x3FFF is 0x3000 bytes, not a power of two; 0x1000-0x2FFF is 0x2000 bytes but starts
    // at 0x1000; 0x1800-0x27FF is 0x1000 bytes off its boundary; the last case ends before it
    // starts.
    struct Case {
        uint64_t first, last;
        bool ok;
    } cases[] = {{0x1000, 0x1FFF, true}, {0x1000, 0x3FFF, false}, {0x1000, 0x2FFF, false},
                 {0x1800, 0x27FF, false}, {0x2000, 0x1FFF, false}};
    for (const Case& k : cases) {
        ATSTranslationRequest r(0x1000, 1, false);
        // An abort is set first because addEntry must leave status at 0 even when it refuses the
        // entry.
        r.setCompleterAbort();
        EXPECT_EQ(r.addEntry(7, k.first, k.last, wb, false, false, 0), k.ok) << std::hex << k.first;
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.entryCount, k.ok ? 1u : 0u);
    }
    // The first entry fixes the size for the whole request. 0x4000-0x5FFF would be valid alone, so
    // only its different size refuses it. The loop then takes 0x3000 to 0x9000: entries need not
    // be contiguous, and the refused one used up no place.
    ATSTranslationRequest r(0, 8, false);
    ASSERT_TRUE(r.addEntry(4, 0x1000, 0x1FFF, wb, false, false, 0));
    EXPECT_FALSE(r.addEntry(4, 0x4000, 0x5FFF, wb, false, false, 0)); // another size
    for (int i = 1; i < 8; ++i) EXPECT_TRUE(r.addEntry(4, 0x1000u * (i + 2), 0x1000u * (i + 2) + 0xFFF, wb, 0, 0, 0));
    EXPECT_FALSE(r.addEntry(4, 0x20000, 0x20FFF, wb, false, false, 0)); // a ninth
    EXPECT_EQ(r.entryCount, 8u);
    // The size is last - first + 1, which wraps to 0 for the full 64-bit range, so a
    // translationSize of 0 here stands for 2^64 bytes.
    ATSTranslationRequest whole(0, 1, false);
    EXPECT_TRUE(whole.addUntranslatedEntry(true, true, 0, ~uint64_t(0), 0));
    EXPECT_EQ(whole.translationSize, 0u);
    EXPECT_EQ(whole.entries[0].permissions, 0x18u);
    // U and N travel with the rights; the bits above them are the record's own.
    ATSTranslationRequest un(0x1000, 1, false);
    // 0xE6 is 1110 0110 and 0x66 is 0110 0110: bit 7 of the caller's value is dropped and the
    // lower bits are kept.
    ASSERT_TRUE(un.addEntry(0xE6, 0x1000, 0x1FFF, wb, false, false, 0));
    EXPECT_EQ(un.entries[0].permissions, 0x66u);
}

TEST(PCIeService, TranslatedAttributesFollowTheAccess) {
    ATSTranslationEntry e;
    e.attributes = 0xF7 | (2u << 8); // inner raWB, outer rawaWB
    e.permissions = 1u << 31;
    TransactionAttributes a;
    EXPECT_EQ(makeATSTranslatedAttributes(e, a, true), 1u);
    EXPECT_EQ(a.innerType(), 0xBu);
    EXPECT_EQ(a.outerType(), 0xFu);
    EXPECT_EQ(a.mmuFlow(), 1u);
    // The same `a` is passed again, so the call must overwrite the earlier result: inner goes from
    // 0xB to 0x7 and outer from 0xF to 0x7. The return value gains bit 8.
    e.permissions = 3u << 30;
    EXPECT_EQ(makeATSTranslatedAttributes(e, a, false), 0x101u);
    EXPECT_EQ(a.innerType(), 0x7u);
    EXPECT_EQ(a.outerType(), 0x7u);
}

TEST(PCIeService, TranslationRequestTexts) {
    ATSTranslationRequest failed(0x12345000, 1, true, true, true);
    failed.setUnsupportedRequest();
    EXPECT_EQ(text(failed), "0000000012345000-NW-P-X-[0/1]-UnsupportedRequest");
    ATSTranslationRequest r(0x12345000, 1, false);
    TransactionAttributes a;
    a.attributeWord = 0x6F | (1u << 8) | TransactionAttributes::OUTER_TRANSIENT;
    ASSERT_TRUE(r.addEntry(0xE, 0x80000000, 0x80000FFF, a, true, false, 0x5A));
    r.servicerId = "top.smmu:SMMUv3_0_WRX";
    std::ostringstream os;
    // The operator prints in several formats, so the stream is set to hex beforehand to check that
    // the caller's base is still in place afterwards.
    os << std::hex;
    os << r;
    EXPECT_EQ(os.str(), "0000000012345000-top.smmu:SMMUv3_0_WRX-size:0000000000001000-[0/1]-0000000080000000"
                        "-inaWB-oraWTtr-ish[rw-G]-INEXPRESSIBLE:0x5a");
    EXPECT_EQ(os.flags() & std::ios_base::basefield, std::ios_base::hex);
    ATSTranslationRequest none(0, 1, false);
    TransactionAttributes dev;
    dev.attributeWord = 0x11 | TransactionAttributes::DEV_REORDER;
    none.addEntry(0, 0x0, 0xFFF, dev, false, false, 0);
    EXPECT_EQ(text(none), "0000000000000000-size:0000000000001000-[0/1]-0000000000000000-inGRE-onGRE-nsh[---]");
    // Reordering and gathering describe device memory only when the outer memory type is device
    // with early acknowledge; otherwise a device nibble is plain nGnRE.
    const std::pair<uint32_t, const char*> devices[] = {
        {0x11 | TransactionAttributes::DEV_REORDER | TransactionAttributes::DEV_GATHER, "-iGRE-oGRE-"},
        {0x11 | TransactionAttributes::DEV_REORDER, "-inGRE-onGRE-"},
        {0x31 | TransactionAttributes::DEV_REORDER | TransactionAttributes::DEV_GATHER, "-inGnRE-oNC-"},
        {0x01 | TransactionAttributes::DEV_REORDER, "-inGnRE-onGnRnE-"},
    };
    // The low nibble is the inner type and the high nibble the outer: 0x31 is device inside and
    // oNC outside, so both flags are ignored. The dashes around each expected text make it match
    // whole fields, so "-iGRE-" cannot match "-inGRE-".
    for (const auto& d : devices) {
        ATSTranslationRequest one(0, 1, false);
        TransactionAttributes types;
        types.attributeWord = d.first;
        one.addEntry(0, 0x0, 0xFFF, types, false, false, 0);
        EXPECT_NE(text(one).find(d.second), std::string::npos) << text(one);
    }
    // The six reserved memory-type values are named by their number.
    const std::pair<uint32_t, const char*> reserved[] = {{0x54, "-ireserved-4-oreserved-5-"},
                                                         {0x98, "-ireserved-8-oreserved-9-"},
                                                         {0xDC, "-ireserved-12-oreserved-13-"}};
    for (const auto& r : reserved) {
        ATSTranslationRequest one(0, 1, false);
        TransactionAttributes types;
        types.attributeWord = r.first;
        one.addEntry(0, 0x0, 0xFFF, types, false, false, 0);
        EXPECT_NE(text(one).find(r.second), std::string::npos) << text(one);
    }
}

TEST(PCIeService, PageRequestAndResponseTexts) {
    // The index prints in decimal and the address as 16 hex digits. The third flag is false and
    // adds no letter, which leaves four letters for five flags.
    EXPECT_EQ(text(PRIRequest(0x4000, 12, true, true, false, true, true)),
              "PRIRequest:[0x0000000000004000-index:12-LRPX]");
    PRIResponse plain(7, success);
    EXPECT_EQ(text(plain), "PRIResp:[index:7-success]");
    EXPECT_EQ(text(PRIResponseCode(3)), "UNKNOWN");
    PRIResponse mmu(1, 9, response_failure);
    mmu.servicerId = "top.smmu:SMMUv3_0_WRX";
    mmu.servicerPayload[0] = 0x42;
    EXPECT_EQ(text(mmu), "PRIResp:[index:9-response_failure-TA:top.smmu-trans_id:0000000000000042]");
    // While only the first payload word is set, it prints alone. A non-zero second word brings out
    // all five, zeros included.
    mmu.servicerPayload[1] = 0x10;
    EXPECT_EQ(text(mmu), "PRIResp:[index:9-response_failure-TA:top.smmu-trans_id:0000000000000042-"
                         "0000000000000010-0000000000000000-0000000000000000-0000000000000000]]");
    PRIResponse autoResp(2, invalid_request);
    // The ending of servicerId chooses how the payload is read: here 5 comes back as trans_id,
    // followed by named flags instead of raw words. The name printed stops at the colon.
    autoResp.servicerId = "top.smmu:SMMUv3_0_WRX_PRI_auto_resp";
    setPRIAutoResponsePayload(autoResp, 5, true, false, true, false, false, true, false, true);
    EXPECT_EQ(text(autoResp), "PRIResp:[index:2-invalid_request-TA:top.smmu-trans_id:0000000000000005"
                              "-smmuenack0-priqen:0-priqenack:1-full-secure_sid]");
    PRIResponse other(2, success);
    other.servicerId = "dev";
    EXPECT_EQ(text(other), "PRIResp:[index:2-success-TA:dev]");
    // Built without and with PASID.
    const PRIResponse built = initPRGResponse(7, success);
    EXPECT_EQ(text(built), "PRIResp:[index:7-success]");
    // All ones marks a response without a PASID.
    EXPECT_EQ(built.substreamId, 0xFFFFFFFFu);
    const PRIResponse pasid = initPRGResponseWithPASID(3, 9, response_failure);
    EXPECT_EQ(pasid.substreamId, 3u);
    EXPECT_EQ(pasid.index, 9u);
    EXPECT_EQ(pasid.responseCode, response_failure);
}

TEST(PCIeService, InvalidationTexts) {
    ATCInvalidate inv;
    inv.address = 0x123456789ABCD000ull;
    inv.rangeSizeLog2 = 12;
    EXPECT_EQ(text(inv), "ATC_INV:[123456789abcd---]");
    // The low 14 bits are covered by the range: three whole hex digits print as dashes, and the
    // digit D (1101) keeps its upper two bits as [11--].
    inv.rangeSizeLog2 = 14;
    inv.substreamId = 0x2A;
    inv.flags = 1;
    EXPECT_EQ(text(inv), "ATC_INV:[123456789abc[11--]---, substreamid:0x0000002a, global]");
    // With 64 bits covered, all 16 digits become dashes. flags is still 1, yet "global" is gone,
    // because it prints only along with a substream id.
    inv.rangeSizeLog2 = 64;
    inv.substreamId = 0xFFFFFFFFu;
    EXPECT_EQ(text(inv), "ATC_INV:[----------------]");
}

} // namespace
