// The printed forms of the cache's pending-work records.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "cache/records.h"

namespace {

using namespace cache;
using namespace ACE;

// The clean or dirty half and the unique or shared half are printed for every value, so zero still
// gives two words. The other flags add a word only when set, and 0x1F sets all five bits at once.
TEST(CacheRecords, SnoopResponses) {
    struct Case {
        uint8_t flags;
        const char* text;
    } cases[] = {{0, "PassClean-Unique"},
                 {0x1F, "PassDirty-Shared-DataTransfer-WasUnique-Error"},
                 {RespIsShared | RespDataTransfer, "PassClean-Shared-DataTransfer"}};
    for (const Case& c : cases) {
        std::ostringstream os;
        cache_policies::printSnoopResponse(os, c.flags);
        EXPECT_EQ(os.str(), c.text) << int(c.flags);
    }
}

TEST(CacheRecords, TransfersAndActionsKeepTheStreamsFill) {
    pv::TransactionAttributes a;
    a.attributeWord = 0xFF | (1u << 19);
    // The range 0x4000 to 0x403F is 64 bytes, and size code 3 means 8 bytes a beat, hence 8 beats.
    AceTransfer plain = AceTransfer::make(cache::AddrRange{0x4000, 0x403F}, 3, a, 1, 3, ReadShared);
    EXPECT_EQ(plain.beats, 8u);
    EXPECT_FALSE(plain.attributes.attributeWord & (1u << 19)) << "only maintenance keeps the bit";
    // A size code of -1 stands for a transfer without data: no beats, and a printed width of zero
    // bytes.
    AceTransfer cmo = AceTransfer::make(cache::AddrRange{}, 0xFFFFFFFFu, pv::TransactionAttributes{}, 0, -1, CleanInvalid);
    EXPECT_EQ(cmo.beats, 0u);
    EXPECT_TRUE(cmo.attributes.attributeWord & (1u << 19));
    std::ostringstream os;
    // An unusual fill shows whether a printer that pads its numbers puts the caller's fill back.
    os << std::setfill('*');
    os << cmo;
    const std::string t = os.str();
    // Entry indexes are unsigned: no entry prints as the number it is.
    EXPECT_EQ(t.rfind("ace_transfer: [empty] entry4294967295 ", 0), 0u) << t;
    EXPECT_NE(t.find(" port0 access_width:0Bx0"), std::string::npos) << t;
    EXPECT_EQ(os.fill(), '*');

    UpstreamAction u;
    u.operation = CleanInvalid;
    u.fromPort = 2;
    u.toPorts.set(0).set(1);
    u.response = RespPassDirty;
    std::ostringstream us;
    us << u;
    EXPECT_EQ(us.str(), "[empty] : upstream CleanInvalid from port2 to: 0b00000000_00000000_00000000_00000011 "
                        "crresp:PassDirty-Unique");

    InvalidateAction inv;
    inv.upstreamOperation = MakeInvalid;
    inv.fromPort = 4;
    // Port 40 lies beyond the 32 digits of the binary form, so the text is expected to give its
    // index instead.
    inv.toPorts.set(40);
    inv.transfer = plain;
    std::ostringstream is;
    is << inv;
    // Searching backwards from position 0 can match only at the start, so the transfer's own text
    // is left unchecked here.
    EXPECT_EQ(is.str().rfind("invalidate_action: [empty] : upstream MakeInvalid from port4 to: 40 crresp:PassClean-Unique, "
                             "ace_transfer: ",
                             0),
              0u)
        << is.str();

    Linefill l;
    l.fromPort = 1;
    l.upstreamOperation = ReadShared;
    // Bits 58 and 56 must show up as words after the address, not among its hex digits.
    l.tag = 0x4000 | (1ull << 58) | (1ull << 56);
    std::ostringstream ls;
    ls << l;
    EXPECT_EQ(ls.str().rfind("linefill: from port1 upstream_ace_operation : ReadShared to "
                             "0b00000000_00000000_00000000_00000000 crresp:PassClean-Unique tag_of_transaction( "
                             "s-0000000000004000-ish-iHittable ), ace_transfer: [empty] entry4294967295 ",
                             0),
              0u)
        << ls.str();

    // Both arguments are changed in place: 0x8001FF loses bits 8 and 23, and the low byte with the
    // memory type stays 0xFF.
    uint32_t w = 0x1FF | (1u << 23);
    ace_operation_t op = ReadShared;
    applyOperationMapping((1u << 16) | ReadNoSnoop, op, w);
    EXPECT_EQ(op, ReadNoSnoop);
    EXPECT_EQ(w, 0xFFu);
}

} // namespace
