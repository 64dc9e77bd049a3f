// Records on the wire: the golden byte strings, round trips of every record at every version,
// and the refusal of every truncated record.
#include "wire_samples.h"

#include <gtest/gtest.h>

#ifndef VP_HUVE_GOLDEN
// Used only when the build has not already defined the macro. It is a relative name, and both
// tests that read the golden file take it from here.
#define VP_HUVE_GOLDEN "golden_wire.txt"
#endif

using namespace vrtapi;
using namespace wiretest;

namespace {

// Splits a version into its high and low 16 bits and prints both in hex, so 0x20001 gives "2.1"
// and 0x5FFFF gives "5.ffff". The longest result, "ffff.ffff", takes 10 bytes with its NUL, which
// fits the buffer.
std::string versionText(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x.%x", v >> 16, v & 0xFFFF);
    return b;
}

TEST(HuveGolden, EveryCaseEncodesToItsBytes) {
    const auto cases = readGolden(VP_HUVE_GOLDEN);
    // Has to come before the loop: a golden file that yields no cases would otherwise let the test
    // pass without comparing anything.
    ASSERT_GE(cases.size(), 28u);
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name + " at " + versionText(c.version));
        EXPECT_EQ(hex(encodeGolden(c.name, c.version)), hex(c.bytes));
    }
}

TEST(HuveGolden, EdgeCaseSizes) {
    struct Size {
        const char* name;
        uint32_t version;
        size_t bytes;
    };
    // Sizes are picked on both sides of layout changes. A bpt grows by 16 bytes between 2.0 and
    // 5.0 and by 4 between 6.0 and 7.0; a reg gains one byte at 3.0 and has six more by 6.0.
    const Size sizes[] = {{"bpt", 0x20000, 272}, {"bpt", 0x50000, 288}, {"bpt", 0x60000, 1090},
                          {"bpt", 0x70000, 1094}, {"reg", 0x20000, 20},  {"reg", 0x30000, 21},
                          {"reg", 0x60000, 27},   {"name70", 0x20000, 64}, {"addcallback_flags", 0x20000, 14},
                          {"addcallback_flags", 0x20001, 16}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::string(s.name) + " at " + versionText(s.version));
        EXPECT_EQ(encodeGolden(s.name, s.version).size(), s.bytes);
    }
}

TEST(HuveGolden, DecodedCasesGiveTheirValues) {
    for (const GoldenCase& c : readGolden(VP_HUVE_GOLDEN)) {
        HUVEMarshaller m;
        m.setVersion(c.version);
        WireReader r(c.bytes);
        SCOPED_TRACE(c.name + " at " + versionText(c.version));
        if (c.name == "addr") {
            uint64_t a = 0;
            ASSERT_TRUE(m.getAddr(r, a));
            // At 2.0 only the low 32 bits of an address survive, so 0x100000005 comes back as 5.
            // Later versions return all 64 bits.
            EXPECT_EQ(a, c.version == 0x20000 ? 5u : 0x100000005ull);
        } else if (c.name == "name70") {
            char f[1024];
            ASSERT_TRUE(m.getName(r, f, sizeof f));
            // Below 7.0 the 70-character name is cut to 63 characters, which with the NUL fills
            // the 64 bytes EdgeCaseSizes expects. From 7.0 it arrives whole.
            EXPECT_EQ(std::string(f), std::string(c.version < 0x70000 ? 63 : 70, 'A'));
        } else if (c.name == "bpt") {
            HUVEBptRequest_t b;
            ASSERT_TRUE(getRecord(m, r, b));
            EXPECT_EQ(b.address.location.addr, c.version == 0x20000 ? 0x1000u : 0x100001000ull);
            EXPECT_STREQ(b.conditions, "x>1");
            // A field newer than the case's version must read as 0 rather than as leftover data.
            // At 5.0, for example, regNumber is 7 while sizeOfAddressRange and bitwidth are still
            // 0.
            EXPECT_EQ(b.regNumber, c.version > 0x20000 ? 7u : 0u);
            EXPECT_EQ(b.sizeOfAddressRange, c.version >= 0x60000 ? 4u : 0u);
            EXPECT_EQ(b.formalCondition.bitwidth, c.version >= 0x70000 ? 32u : 0u);
        } else if (c.name == "reg") {
            HUVEReg_t g;
            ASSERT_TRUE(getRecord(m, r, g));
            EXPECT_EQ(g.regNumber, 7u);
            EXPECT_EQ(g.bytes[15], 16);
            EXPECT_EQ(g.isUndefined, c.version > 0x20000 ? 1 : 0);
            EXPECT_EQ(g.offset128, c.version >= 0x60000 ? 5 : 0);
        } else if (c.name == "features") {
            HUVETargetFeatures_t f;
            ASSERT_TRUE(getRecord(m, r, f));
            EXPECT_STREQ(f.targetName, "T");
            EXPECT_EQ(f.nPCRegNum, 15u);
            EXPECT_EQ(f.handledBreakpoints, c.version >= 0x60000 ? 3u : 0u);
        } else if (c.name == "memspace") {
            HUVEMemSpaceInfo_t s;
            ASSERT_TRUE(getRecord(m, r, s));
            EXPECT_STREQ(s.memSpaceName, "Memory");
            EXPECT_EQ(s.isCache, c.version > 0x20000 ? 1u : 0u);
        } else if (c.name == "group_exact_name") {
            HUVERegGroup_t g;
            ASSERT_TRUE(getRecord(m, r, g));
            // Above 2.0 all 64 characters must come back, with none given up for a terminator as
            // happens to name70 below 7.0. At 2.0 the decoded name is empty.
            EXPECT_EQ(std::string(g.name), c.version > 0x20000 ? std::string(64, 'B') : "");
        } else {
            // Golden names without a branch above, such as addcallback_flags, are checked by
            // encoding only. A new name added to the golden file is skipped here without notice
            // until it gets its own branch.
            continue;
        }
        EXPECT_EQ(r.remaining(), 0u);
    }
}

// Encode a filled record, decode it into a blank one, encode that: the same bytes.
TEST(HuveRecords, EveryRecordRoundTripsAtEveryVersion) {
    for (size_t v = 0; v < kWireVersionCount; ++v) {
        for (int k = 0; k < static_cast<int>(RecordKind::Count); ++k) {
            const RecordKind kind = static_cast<RecordKind>(k);
            HUVEMarshaller m;
            m.setVersion(kWireVersions[v]);
            SCOPED_TRACE(std::string(recordName(kind)) + " at " + versionText(m.version()));
            for (int seed = 1; seed <= 3; ++seed) {
                withRecord(kind, [&](auto& rec) {
                    // One arena serves both the filled record and the decoded one, and is declared
                    // ahead of them so that it outlives every use of their symbols in this pass.
                    SymbolArena arena;
                    fillRecord(kind, &rec, seed, arena);
                    WireWriter w;
                    putRecord(m, w, rec);
                    EXPECT_GE(w.size(), minWireSize(m, kind));
                    using T = std::decay_t<decltype(rec)>;
                    // A new value-initialised record for each seed, so a field the decoder forgets
                    // cannot be hidden by a value left from the previous seed. decay_t is needed
                    // because rec is a reference.
                    auto back = std::make_unique<T>();
                    WireReader r(w.bytes());
                    // Inside the lambda a failed ASSERT returns from the lambda only, so the
                    // remaining seeds, kinds and versions still run.
                    ASSERT_TRUE(getRecord(m, r, *back, &arena)) << r.error();
                    EXPECT_EQ(r.remaining(), 0u);
                    WireWriter again;
                    putRecord(m, again, *back);
                    // Comparing encodings rather than structs leaves out fields that this version
                    // does not carry. A mistake made the same way in encoder and decoder would
                    // still match here; the golden bytes are what pin the layout itself.
                    EXPECT_EQ(hex(again.bytes()), hex(w.bytes()));
                });
            }
        }
    }
}

// Every prefix of a record is refused, never read past.
TEST(HuveRecords, EveryTruncatedRecordIsRefused) {
    for (size_t v = 0; v < kWireVersionCount; ++v) {
        for (int k = 0; k < static_cast<int>(RecordKind::Count); ++k) {
            const RecordKind kind = static_cast<RecordKind>(k);
            HUVEMarshaller m;
            m.setVersion(kWireVersions[v]);
            withRecord(kind, [&](auto& rec) {
                SymbolArena arena;
                fillRecord(kind, &rec, 1, arena);
                WireWriter w;
                putRecord(m, w, rec);
                using T = std::decay_t<decltype(rec)>;
                // Runs from the empty prefix up to one byte short of the whole. A record that
                // encodes to nothing, as ParameterInfo does at 5.0, has no shorter prefix, so the
                // loop body does not run for it.
                for (size_t n = 0; n < w.size(); ++n) {
                    // Exactly n bytes of their own, so the sanitizers see any over-read.
                    std::vector<uint8_t> cut(w.bytes().begin(), w.bytes().begin() + n);
                    auto back = std::make_unique<T>();
                    // At n = 0 the vector is empty and data() may be null, so the reader has to
                    // cope with a null pointer of length zero.
                    WireReader r(cut.data(), cut.size());
                    EXPECT_FALSE(getRecord(m, r, *back, &arena))
                        << recordName(kind) << " at " << versionText(m.version()) << " cut to " << n;
                    // A refusal must also leave a message, since other tests print r.error() to
                    // explain a failed decode.
                    EXPECT_FALSE(r.error().empty());
                }
            });
        }
    }
}

// Each named operation writes what the record's table says and returns the position after it;
// its decoder stops there and gives back a record that encodes to the same bytes.
template <class T, class Put, class Get> void checkNamedPair(RecordKind k, Put put, Get get) {
    for (size_t i = 0; i < kWireVersionCount; ++i) {
        HUVEMarshaller m;
        m.setVersion(kWireVersions[i]);
        SCOPED_TRACE(std::string(recordName(k)) + " at " + versionText(kWireVersions[i]));
        SymbolArena arena;
        T rec{};
        fillRecord(k, &rec, 1, arena);
        WireWriter named, byTable;
        // Three lead bytes make the record start at a non-zero offset, which tells a returned
        // position from a returned length. A reg at 3.0 takes 21 bytes, so both named calls must
        // return 24.
        byTable.fill(0xAA, 3);
        named.fill(0xAA, 3);
        putRecord(m, byTable, k, &rec);
        EXPECT_EQ(put(m, named, rec), byTable.size());
        EXPECT_EQ(hex(named.bytes()), hex(byTable.bytes()));
        // A guard byte behind the record, added only after the byte comparison above. A decoder
        // that reads one byte too many leaves 0 remaining instead of 1.
        named.byte(0xEE);
        WireReader r(named.bytes());
        // Moves the reader past the lead bytes, so the position the decoder returns can be
        // compared directly with byTable.size().
        r.take(3, "lead");
        T back{};
        EXPECT_EQ(get(m, r, back, arena), byTable.size());
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.remaining(), 1u);
        WireWriter again;
        again.fill(0xAA, 3);
        put(m, again, back);
        EXPECT_EQ(hex(again.bytes()), hex(byTable.bytes()));
    }
}

// Wraps the put and get functions called Name in two lambdas that checkNamedPair can call in one
// uniform way. Name and Kind are separate arguments because they can differ, as with Location and
// Addr. The arena parameter is accepted but dropped.
#define VP_NAMED_PAIR(Name, Type, Kind)                                                                     \
    checkNamedPair<Type>(                                                                                    \
        RecordKind::Kind, [](const HUVEMarshaller& m, WireWriter& w, const Type& v) { return put##Name(m, w, v); }, \
        [](const HUVEMarshaller& m, WireReader& r, Type& v, SymbolArena&) { return get##Name(m, r, v); })

TEST(HuveRecords, EveryRecordHasItsNamedEncoderAndDecoder) {
    VP_NAMED_PAIR(Location, HUVEAddr_t, Addr);
    VP_NAMED_PAIR(OverlayAddr, HUVEOverlayAddr_t, OverlayAddr);
    VP_NAMED_PAIR(TargetFeatures, HUVETargetFeatures_t, TargetFeatures);
    VP_NAMED_PAIR(BptRequest, HUVEBptRequest_t, BptRequest);
    VP_NAMED_PAIR(BptDescription, HUVEBptDescription_t, BptDescription);
    VP_NAMED_PAIR(ExecMode, HUVEExecMode_t, ExecMode);
    VP_NAMED_PAIR(ResetLevel, HUVEResetLevel_t, ResetLevel);
    VP_NAMED_PAIR(Exception, HUVEException_t, Exception);
    VP_NAMED_PAIR(PipeStage, HUVEPipeStage_t, PipeStage);
    VP_NAMED_PAIR(PipeStageField, HUVEPipeStageField_t, PipeStageField);
    VP_NAMED_PAIR(MemSpaceInfo, HUVEMemSpaceInfo_t, MemSpaceInfo);
    VP_NAMED_PAIR(MemBlockInfo, HUVEMemBlockInfo_t, MemBlockInfo);
    VP_NAMED_PAIR(CacheInfo, HUVECacheInfo_t, CacheInfo);
    VP_NAMED_PAIR(RegGroup, HUVERegGroup_t, RegGroup);
    VP_NAMED_PAIR(RegDetails, HUVERegDetails_t, RegDetails);
    VP_NAMED_PAIR(Reg, HUVEReg_t, Reg);
    VP_NAMED_PAIR(ParameterInfo, HUVEParameterInfo_t, ParameterInfo);
    VP_NAMED_PAIR(ParameterValue, HUVEParameterValue_t, ParameterValue);
    VP_NAMED_PAIR(FactoryError, HUVEFactoryErrorMessage_t, FactoryError);
    VP_NAMED_PAIR(TargetInfo, HUVETargetInfo_t, TargetInfo);
    // Written out by hand because getRegInfo also takes the arena for its symbols, which the
    // macro's decoder lambda does not pass on.
    checkNamedPair<HUVERegInfo_t>(
        RecordKind::RegInfo, [](const HUVEMarshaller& m, WireWriter& w, const HUVERegInfo_t& v) { return putRegInfo(m, w, v); },
        [](const HUVEMarshaller& m, WireReader& r, HUVERegInfo_t& v, SymbolArena& a) { return getRegInfo(m, r, v, &a); });
}
#undef VP_NAMED_PAIR

TEST(HuveRecords, WholeRecordGates) {
    struct Case {
        RecordKind kind;
        uint32_t version;
        size_t bytes;
    };
    // A record that does not exist at a version writes no bytes at all, not a zeroed block.
    // 0x5FFFF is the highest value below 6.0, so it shows that ParameterValue does not appear
    // early. CacheInfo goes from 0 bytes at 2.0 to 7 at 2.1.
    const Case cases[] = {
        {RecordKind::ParameterInfo, 0x50000, 0}, {RecordKind::ParameterValue, 0x5FFFF, 0},
        {RecordKind::FactoryError, 0x50000, 0},  {RecordKind::CacheInfo, 0x20000, 0},
        {RecordKind::CacheInfo, 0x20001, 7},     {RecordKind::PipeStageField, 0x50000, 0},
        {RecordKind::PipeStageField, 0x60000, 8}, {RecordKind::RegAccess, 0x50000, 0},
    };
    for (const Case& c : cases) {
        HUVEMarshaller m;
        m.setVersion(c.version);
        withRecord(c.kind, [&](auto& rec) {
            SymbolArena arena;
            fillRecord(c.kind, &rec, 1, arena);
            WireWriter w;
            putRecord(m, w, rec);
            EXPECT_EQ(w.size(), c.bytes) << recordName(c.kind) << " at " << versionText(c.version);
        });
    }
}

TEST(HuveRecords, RegisterDescriptionForms) {
    HUVEMarshaller m;
    m.setVersion(0x70000);
    SymbolArena arena;
    HUVERegInfo_t r;
    fillRecord(RecordKind::RegInfo, &r, 1, arena); // symbols, compound
    WireWriter w;
    putRegInfo(m, w, r);
    HUVERegInfo_t back;
    WireReader rd(w.bytes());
    getRegInfo(m, rd, back, &arena);
    ASSERT_TRUE(rd.ok());
    EXPECT_EQ(back.details.count, 2u);
    ASSERT_EQ(back.symbols.numSymbols, 2u);
    EXPECT_STREQ(back.symbols.symbols[0], "OFF");
    EXPECT_STREQ(back.symbols.symbols[1], "ON");
    EXPECT_EQ(back.fpFormat[0], 0); // travels only for floating-point display
    EXPECT_EQ(back.dwarfIndex, 5);

    // Floating point: the format travels, no symbols.
    r.display = HUVE_REGTYPE_FLOAT;
    // Only display has changed; r still holds its two symbols. Decoding zero symbols below
    // therefore shows that display alone decides whether the format or the symbols travel.
    WireWriter f;
    putRegInfo(m, f, r);
    HUVERegInfo_t fb;
    WireReader fr(f.bytes());
    getRegInfo(m, fr, fb, &arena);
    ASSERT_TRUE(fr.ok());
    EXPECT_STREQ(fb.fpFormat, "ieee1");
    EXPECT_EQ(fb.symbols.numSymbols, 0u);

    // Symbols need somewhere to live.
    HUVERegInfo_t nb;
    // These are the same bytes that decoded successfully above. The null arena is the only
    // difference, so it must be the cause of the refusal.
    WireReader nr(w.bytes());
    getRegInfo(m, nr, nb, nullptr);
    EXPECT_FALSE(nr.ok());
}

TEST(HuveRecords, SymbolCountBeyondTheMessageIsRefused) {
    HUVEMarshaller m;
    m.setVersion(0x20001);
    WireWriter w;
    m.putName(w, "R");
    m.putText(w, "");
    // The last value is the symbol count and display is the one before it. The count claims
    // 0x40000000 symbols while only the 8 filler bytes follow. Multiplied by 4 in 32 bits that
    // count would wrap to 0, so a size check done that way would let it through.
    for (uint32_t v : {1u, 32u, 0u, 0u, uint32_t(HUVE_REGTYPE_SYMBOL), 0x40000000u}) m.putU32(w, v);
    w.fill('s', 8);
    HUVERegInfo_t r;
    SymbolArena arena;
    WireReader rd(w.bytes());
    getRegInfo(m, rd, r, &arena);
    EXPECT_FALSE(rd.ok());
    // Checks the wording too, so that the refusal comes from the count itself and not from running
    // out of bytes while reading symbols. Changing the decoder's message means changing this text.
    EXPECT_NE(rd.error().find("symbol count"), std::string::npos) << rd.error();
}

TEST(HuveRecords, TextFieldsStayTerminated) {
    HUVEMarshaller m;
    m.setVersion(0x70000);
    // A condition block of 1024 non-NUL bytes.
    HUVEBptRequest_t b;
    std::memset(b.conditions, 'c', sizeof b.conditions);
    WireWriter w;
    // The size equals that of the golden bpt at 7.0, whose condition is just "x>1": the condition
    // takes a fixed block whatever its text.
    EXPECT_EQ(putBptRequest(m, w, b), 1094u);
    EXPECT_EQ(w.size(), 1094u);
    HUVEBptRequest_t back;
    WireReader r(w.bytes());
    EXPECT_EQ(getBptRequest(m, r, back), 1094u);
    ASSERT_TRUE(r.ok());
    // The last of the 1024 bytes gives way to the NUL, which leaves 1023 characters.
    EXPECT_EQ(std::strlen(back.conditions), 1023u);

    // A 1024-byte name without a NUL at 7.0: taken with its terminator byte, stored cut.
    WireWriter n;
    n.fill('n', 1024);
    n.byte('x');
    // Four bytes that belong to whatever follows the name. The input is 4 + 1024 + 1 + 4 = 1033
    // bytes and the decoder must stop at 1029, leaving exactly these.
    m.putU32(n, 7);
    HUVEResetLevel_t level;
    std::vector<uint8_t> head{7, 0, 0, 0};
    head.insert(head.end(), n.bytes().begin(), n.bytes().end());
    WireReader lr(head);
    EXPECT_EQ(getResetLevel(m, lr, level), 4u + 1025u);
    ASSERT_TRUE(lr.ok());
    EXPECT_EQ(std::strlen(level.name), 1023u);
    EXPECT_EQ(lr.remaining(), 4u);
}

TEST(HuveRecords, LongWholeNamesKeepTheMessageAligned) {
    HUVEMarshaller m; // 2.0: names hold 64 bytes
    HUVEExecMode_t mode;
    mode.number = 1;
    setText(mode.name, std::string(100, 'm'));
    WireWriter w;
    // The four-byte number, then all 100 characters and a NUL. Even at 2.0 this name is sent
    // whole, unlike name70, which is cut to a 64-byte block.
    EXPECT_EQ(putExecMode(m, w, mode), 4u + 101u);
    m.putU32(w, 0xABCD);
    HUVEExecMode_t back;
    WireReader r(w.bytes());
    // The decoder must consume all 101 name bytes although it keeps only 63 characters. Had it
    // stopped after 64, the value read next would be 0x6D6D6D6D, four letters of the name, instead
    // of 0xABCD.
    EXPECT_EQ(getExecMode(m, r, back), 4u + 101u);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::string(back.name), std::string(63, 'm'));
    uint32_t after = 0;
    ASSERT_TRUE(m.getU32(r, after));
    EXPECT_EQ(after, 0xABCDu);
}

} // namespace
