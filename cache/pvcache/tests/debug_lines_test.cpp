// "peekLine" and "pokeLine" through a peer of the cache component's debug-RAM port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pvcache_rig.h"

namespace {

using namespace pvcache_rig;

struct DebugPeer {
    pv::PVCache_DebugRamPort port;
    explicit DebugPeer(Rig& rig) { port.connectTo(rig.component->findPort("debug_ram")); }
};

pv::PVCache_DebugFilter byAddress(uint64_t a, bool ns = false) {
    pv::PVCache_DebugFilter l;
    l.kind = 0;
    l.selector = ns ? 1 : 0;
    l.address = a;
    return l;
}
pv::PVCache_DebugFilter bySetWay(uint32_t set, uint32_t way) {
    pv::PVCache_DebugFilter l;
    l.kind = 2;
    l.selector = set;
    l.way = way;
    return l;
}
pv::PVCache_DebugFilter byIndex(uint32_t i) {
    pv::PVCache_DebugFilter l;
    l.kind = 1;
    l.selector = i;
    return l;
}

// The counts a tool reads before it peeks, and the cache's own queue of deferred records.
TEST(PVCacheDebugLines, PortCountsEntriesAndHandsOutTheDeferredQueue) {
    for (const char* phantoms : {"1", "32"}) {
        Rig rig(mfw::Params{{"number_of_phantom_entries", phantoms}});
        DebugPeer peer(rig);
        cache::GCache& g = rig.cache->engine();
        const uint32_t regular = g.geometry().sets * g.geometry().ways;
        pv::PVCache_DebugConfig config;
        peer.port.getConfig(config);
        EXPECT_EQ(config.sets, 8u) << phantoms;
        EXPECT_EQ(config.ways, g.geometry().ways) << phantoms;
        EXPECT_EQ(config.lineLength, 64u) << phantoms;
        EXPECT_EQ(config.entries, regular + uint32_t(std::stoul(phantoms))) << phantoms;
        using A = pv::PVCache_DebugRamPort;
        const struct {
            A::Attribute attribute;
            uint64_t answer;
        } attributes[] = {{A::AllEntries, regular}, {A::RamEntries, regular}, {A::InflightEntries, 0},
                          {A::Attribute(3), 0}, {A::Attribute(0xFFFFFFFFu), 0}};
        for (const auto& a : attributes) EXPECT_EQ(peer.port.getAttribute(a.attribute, 99), a.answer) << a.attribute;
        // The queue is the cache's: a record left there runs at the next flush, which getConfig
        // makes and getAttribute does not.
        trace_source_details::default_allocator* queue = peer.port.getDeferredActions();
        ASSERT_EQ(queue, &g.deferred());
        int ran = 0;
        queue->deferCall([&ran] { ++ran; });
        peer.port.getAttribute(A::AllEntries, 0);
        EXPECT_EQ(ran, 0);
        peer.port.getConfig(config);
        EXPECT_EQ(ran, 1);
    }
}

// 64-byte lines, 8 sets of 2 ways: 0x4000 and 0x4200 share set 0.
TEST(PVCacheDebugLines, PeekSelectsAndBoundsEveryCopy) {
    Rig rig;
    DebugPeer peer(rig);
    uint8_t line[64];
    for (int i = 0; i < 64; ++i) line[i] = uint8_t(i + 1);
    ASSERT_TRUE(rig.access(false, WriteNoSnoop, kWB, 0x4000, line, 64).isOK());
    cache::GCache& g = rig.cache->engine();
    const uint32_t e = g.findEntry(0x4000);
    ASSERT_NE(e, cache::kNoEntry);
    const uint32_t ways = g.geometry().ways;
    struct Case {
        const char* what;
        pv::PVCache_DebugFilter l;
        uint32_t length, statusLength;
        bool shorter;
        bool result, valid;
        uint32_t index, set, copied, granules, actual;
    } cases[] = {
        {"the line by address", byAddress(0x4010), 64, 4, false, true, true, e, e / ways, 64, 4, 0},
        {"a 32-byte buffer takes the first 32 bytes and two metadata bytes", byAddress(0x4000), 32, 4, false, true,
         true, e, e / ways, 32, 2, 0},
        {"metadata bounded by its own buffer", byAddress(0x4000), 64, 1, false, true, true, e, e / ways, 64, 1, 0},
        {"a longer buffer is refused", byAddress(0x4000), 128, 8, false, false, true, e, e / ways, 0, 0, 0},
        {"unless a shorter line is accepted", byAddress(0x4000), 128, 8, true, true, true, e, e / ways, 64, 4, 64},
        {"an address not held: its set's first entry", byAddress(0x4200), 64, 4, false, false, false, 0, 0, 0, 0, 0},
        {"the other world is not held", byAddress(0x4000, true), 64, 4, false, false, false, 0, 0, 0, 0, 0},
        {"by set and way", bySetWay(e / ways, e % ways), 64, 4, false, true, true, e, e / ways, 64, 4, 0},
        {"a way past the last", bySetWay(0, ways), 64, 4, false, false, false, 0, 0xFFFFFFFFu, 0, 0, 0},
        {"an invalid entry", byIndex(e ^ 1), 64, 4, false, true, false, e ^ 1, (e ^ 1) / ways, 0, 0, 0},
        {"a phantom index", byIndex(g.regularEntries()), 64, 4, false, true, false, g.regularEntries(), 0xFFFFFFFFu,
         0, 0, 0},
        {"past every entry", byIndex(g.ram().entryCount()), 64, 4, false, false, false, 0, 0xFFFFFFFFu, 0, 0, 0},
        {"an unknown kind", pv::PVCache_DebugFilter{7, 0, 0, 0}, 64, 4, false, false, false, 0, 0xFFFFFFFFu, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.length + 16, 0xEE), status(c.statusLength + 4, 0xEE);
        pv::PVCache_DebugLine out;
        out.length = c.length;
        out.data = data.data();
        out.status = status.data();
        out.statusLength = c.statusLength;
        out.allowShorter = c.shorter;
        EXPECT_EQ(peer.port.peekLine(c.l, out), c.result) << c.what;
        EXPECT_EQ(out.valid, c.valid) << c.what;
        EXPECT_EQ(out.index, c.index) << c.what;
        EXPECT_EQ(out.set, c.set) << c.what;
        EXPECT_EQ(out.actualLength, c.actual) << c.what;
        // The line's bytes, zeros when nothing is copied; an accepted shorter line leaves the rest.
        for (uint32_t i = 0; i < (c.shorter ? c.copied : c.length); ++i)
            ASSERT_EQ(data[i], i < c.copied ? uint8_t(i + 1) : 0) << c.what << " byte " << i;
        for (uint32_t i = c.length; i < data.size(); ++i) ASSERT_EQ(data[i], 0xEE) << c.what << ": past the buffer";
        for (uint32_t i = c.granules; i < status.size(); ++i)
            ASSERT_EQ(status[i], 0xEE) << c.what << ": metadata byte " << i << " not to be written";
        if (c.valid) {
            EXPECT_EQ(out.address, 0x4000u) << c.what;
            EXPECT_TRUE(out.dirty) << c.what;
        }
    }
}

TEST(PVCacheDebugLines, PokeReplacesTagAndDataWithoutBusTraffic) {
    Rig rig;
    DebugPeer peer(rig);
    cache::GCache& g = rig.cache->engine();
    const uint32_t e = 3;
    std::vector<uint8_t> data(64);
    for (int i = 0; i < 64; ++i) data[i] = uint8_t(0xA0 + i);
    std::vector<uint8_t> status(16, 0x77);
    pv::PVCache_DebugLine in;
    in.valid = in.dirty = true;
    in.address = 0x8040 | 0x7; // low bits are not part of the line address
    in.domain = 0;
    in.length = 24;            // only the first 24 bytes go in, but the whole line's metadata
    in.data = data.data();
    in.status = status.data();
    in.statusLength = 16;
    in.statusValid = true;
    std::memset(g.ram().statusOf(e), 0, 4);
    ASSERT_TRUE(peer.port.pokeLine(byIndex(e), in));
    EXPECT_TRUE(rig.memory.log.empty()) << "a poke sends nothing";
    EXPECT_EQ(g.ram().tagOf(e), cache::tag::Valid | cache::tag::Dirty | 0x8040);
    EXPECT_EQ(std::memcmp(g.ram().dataOf(e), data.data(), 24), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.ram().statusOf(e)[i], 0x77) << "metadata byte " << i;
    // A metadata buffer shorter than the line's share bounds the copy.
    uint8_t one = 0x11;
    in.status = &one;
    in.statusLength = 1;
    ASSERT_TRUE(peer.port.pokeLine(byIndex(e), in));
    EXPECT_EQ(g.ram().statusOf(e)[0], 0x11);
    EXPECT_EQ(g.ram().statusOf(e)[1], 0x77) << "past the caller's metadata buffer";
    in.status = status.data();
    in.statusLength = 16;
    EXPECT_EQ(g.findEntry(0x8040), e) << "the lookup finds the poked line";
    // A poke of an index past every entry, or of a selection that fails, changes nothing.
    EXPECT_FALSE(peer.port.pokeLine(byIndex(g.ram().entryCount()), in));
    EXPECT_FALSE(peer.port.pokeLine(bySetWay(99, 0), in));
    // Invalid: the data and the dirty bit stay, the line is gone.
    in.valid = false;
    ASSERT_TRUE(peer.port.pokeLine(byIndex(e), in));
    EXPECT_EQ(g.ram().tagOf(e), cache::tag::Dirty | 0x8040);
    EXPECT_EQ(g.findEntry(0x8040), cache::kNoEntry);
    // A poked dirty line is written downstream by a later clean.
    in.valid = true;
    in.length = 64;
    ASSERT_TRUE(peer.port.pokeLine(byIndex(e), in));
    rig.maintenance().clean_all();
    ASSERT_EQ(rig.memory.log.size(), 1u);
    EXPECT_EQ(rig.memory.log[0].substr(0, 2), "W ");
    EXPECT_EQ(rig.memory.bytes[0x8040 + 30], 0xA0 + 30);
}

// A poke changes the entry's metadata only when it hands metadata in: a clean line poked without
// it keeps every bit of its metadata bytes.
TEST(PVCacheDebugLines, PokeLeavesTheMetadataItIsNotGiven) {
    Rig rig;
    DebugPeer peer(rig);
    cache::GCache& g = rig.cache->engine();
    const uint32_t e = 3;
    std::vector<uint8_t> data(64, 0x11), status(4, 0);
    pv::PVCache_DebugLine in;
    in.valid = in.unique = true;
    in.address = 0x8040;
    in.length = 64;
    in.data = data.data();
    for (bool given : {false, true}) {
        in.status = given ? status.data() : nullptr;
        in.statusLength = given ? 4 : 0;
        in.statusValid = false; // given but not to be copied
        std::memset(g.ram().statusOf(e), 0xFF, 4);
        ASSERT_TRUE(peer.port.pokeLine(byIndex(e), in));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(g.ram().statusOf(e)[i], 0xFF) << "granule " << i << ", given " << given;
        EXPECT_EQ(g.ram().tagOf(e), cache::tag::Valid | cache::tag::Unique | 0x8040);
    }
}

// A clean line collected from one holder while the next is asked is a buffer in flight: a tool
// called from inside the second snoop finds it and its bytes, and it is gone when the snoops end.
// A copy passed dirty is kept on the dirty list, which the tool's index space does not hold.
TEST(PVCacheDebugLines, LineFromOneHolderIsInFlightWhileTheNextIsAsked) {
    for (ace_operation_t op : {ReadUnique, CleanInvalid})
        for (bool dirty : {false, true}) {
            const std::string what = std::string(operationName(op)) + (dirty ? ", dirty copy" : ", clean copy");
            Rig rig(mfw::Params{{"number_of_ways", "4"}}, "PVCache", 3);
            DebugPeer peer(rig);
            using A = pv::PVCache_DebugRamPort;
            rig.holders[0]->answer = uint8_t(RespDataTransfer | (dirty ? RespPassDirty : 0));
            uint64_t seen = 99;
            pv::PVCache_DebugLine got;
            uint8_t bytes[64] = {};
            got.data = bytes;
            got.length = sizeof bytes;
            rig.holders[1]->whileAsked = [&](SnoopRequest*) {
                seen = peer.port.getAttribute(A::InflightEntries, 0);
                if (seen) {
                    EXPECT_TRUE(peer.port.peekLine(byIndex(uint32_t(peer.port.getAttribute(A::RamEntries, 0))), got));
                }
            };
            uint8_t d[64] = {};
            const bool isRead = op == ReadUnique;
            rig.access(isRead, op, kWBIsh, 0x5000, isRead ? d : nullptr, isRead ? 64 : 0, 2);
            ASSERT_EQ(rig.holders[1]->snoops.size(), 1u) << what;
            EXPECT_EQ(seen, dirty ? 0u : 1u) << what;
            if (!dirty) {
                EXPECT_TRUE(got.inFlight && got.valid && got.dirty) << what;
                EXPECT_EQ(got.address, 0x5000u) << what;
                EXPECT_EQ(bytes[0], 0x5A) << what;
                EXPECT_EQ(bytes[63], 0x5A) << what;
            }
            EXPECT_EQ(peer.port.getAttribute(A::InflightEntries, 0), 0u) << what;
        }
}

// A tool reading a buffer in flight into a buffer longer or shorter than the line gets the bytes
// there are: the rest of its buffer stays as it left it.
TEST(PVCacheDebugLines, ABufferInFlightFillsOnlyWhatItHas) {
    Rig rig(mfw::Params{{"number_of_ways", "4"}}, "PVCache", 3);
    DebugPeer peer(rig);
    using A = pv::PVCache_DebugRamPort;
    rig.holders[0]->answer = uint8_t(RespDataTransfer);
    const uint32_t lengths[] = {128, 8};
    uint8_t bytes[2][128];
    std::memset(bytes, 0xAA, sizeof bytes);
    pv::PVCache_DebugLine got[2];
    bool peeked[2] = {};
    rig.holders[1]->whileAsked = [&](SnoopRequest*) {
        for (int i = 0; i < 2; ++i) {
            got[i].data = bytes[i];
            got[i].length = lengths[i];
            got[i].allowShorter = true;
            peeked[i] = peer.port.peekLine(byIndex(uint32_t(peer.port.getAttribute(A::RamEntries, 0))), got[i]);
        }
    };
    uint8_t d[64] = {};
    rig.access(true, ReadUnique, kWBIsh, 0x5000, d, 64, 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(lengths[i]);
        ASSERT_TRUE(peeked[i]);
        EXPECT_TRUE(got[i].inFlight);
        const uint32_t copied = lengths[i] < 64 ? lengths[i] : 64;
        EXPECT_EQ(got[i].actualLength, lengths[i] > 64 ? 64u : 0u);
        for (uint32_t b = 0; b < copied; ++b) ASSERT_EQ(bytes[i][b], 0x5A) << "byte " << b;
        for (uint32_t b = copied; b < 128; ++b) ASSERT_EQ(bytes[i][b], 0xAA) << "byte " << b;
    }
}

} // namespace
