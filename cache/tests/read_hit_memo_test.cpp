// The engine remembers its last 8-byte read hit (non-snooping, or coherent leaving the line as
// it is) and serves the same read of the line with the same attributes again without its checks
// and lookup. Two caches take the same random
// accesses through their upstream port, one remembering and one not: every answer, byte, count,
// hit and entry trace and memory access must be the same, over writes, evictions, maintenance,
// attribute changes, other worlds and a change of the memory type that judges cacheability.
#include "access_rig.h"

#include <random>

namespace {

using namespace access_rig;
using cache::kNoEntry;

// The fields of a record, each read at its offset (blocks by their length word before them).
struct Recorder {
    std::vector<uint32_t> sizes; // 0: a block
    std::vector<std::vector<uint8_t>> records;
    RZO::v1::EventClass* ec = nullptr;
    static void keep(void* user, const RZO::v1::EventClass* k, const uint8_t* record) {
        auto& self = *static_cast<Recorder*>(user);
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < self.sizes.size(); ++i) {
            const uint8_t* at = record + k->getFieldOffset(i);
            uint32_t n = self.sizes[i];
            if (!n) {
                uint16_t length;
                std::memcpy(&length, at - 2, 2);
                n = length;
            }
            out.insert(out.end(), at, at + n);
        }
        self.records.push_back(std::move(out));
    }
    void subscribe(mfw::EventSourceBase& s) {
        ec = s.getEventClass((1u << sizes.size()) - 1);
        ec->RegisterCallback(&keep, this);
    }
    void unsubscribe() {
        if (ec) ec->UnregisterCallback(&keep, this);
        ec = nullptr;
    }
};

struct Side {
    Rig rig;
    Recorder hits{{1, 1, 4, 8}, {}}, entries{{4, 8, 1, 1, 4, 1, 1, 8, 0}, {}};
    Side(bool remember, const char* reentrancy) : rig("65536", {{"reentrancy_support", reentrancy}}) {
        rig.engine().rememberReadHits = remember;
    }
    ~Side() {
        hits.unsubscribe();
        entries.unsubscribe();
    }
};

TEST(CacheReadHits, RememberedHitsAnswerAsTheirLookups) {
    // With turns taken ("on") a remembered hit with nobody else in flight is served without its own.
    for (const char* mode : {"off", "on"}) {
        SCOPED_TRACE(mode);
        Side on(true, mode), off(false, mode);
        constexpr uint32_t kNs = 1u << 11, kExclusive = 1u << 17;
        // Non-shareable write-back (both worlds), system domain, exclusive, inner-only and outer-only
        // write-back, device; a few lines in two sets of four ways, so that lines go and come back.
        const uint32_t words[] = {kWbNsh, kWbNsh | kNs, kWbSys, kWbNsh | kExclusive, 0x0F, 0xF0, 0x00, kWbNsh | 0x400,
                                  kWbIsh, kWbIsh | kNs, kWbIsh | kExclusive, 0x2F | (2u << 8)};
        // The reads, the coherent ones first (ReadNoSnoop of a shareable line is served as ReadOnce).
        const ace_operation_t reads[] = {ReadOnce, ReadClean, ReadShared, ReadNotSharedDirty, ReadNoSnoop, ReadNoSnoop};
        const uint64_t lines[] = {0x1000, 0x5000, 0x9000, 0xD000, 0x11000, 0x15000, 0x1040, 0x5040};
        const uint64_t offsets[] = {0, 8, 16, 56, 60, 4};
        std::mt19937 rng(2024);
        int armed = 0;
        uint32_t word = kWbNsh;
        ace_operation_t read = ReadNoSnoop;
        uint64_t line = lines[0];
        for (int step = 0; step < 6000; ++step) {
            const uint32_t what = rng() % 20;
            if (rng() % 3 == 0) { // else the line and attributes of the access before
                word = words[rng() % 12];
                read = reads[rng() % 6];
                line = lines[rng() % 8];
            }
            const uint64_t address = line + offsets[rng() % 6];
            uint64_t got[2][2] = {};
            uint8_t flags[2] = {};
            pv::Tx_Result res[2];
            int i = 0;
            for (Side* s : {&on, &off}) {
                Rig& r = s->rig;
                if (what < 12) { // the same read again, mostly
                    res[i] = r.access(true, read, word, address, got[i], 8, &flags[i]);
                } else if (what < 14) { // two beats: the chunk takes the table
                    res[i] = r.access(true, read, word, address & ~uint64_t(15), got[i], 16, &flags[i]);
                } else if (what < 16) {
                    uint64_t v = uint64_t(step) * 0x9E3779B97F4A7C15ull;
                    res[i] = r.access(false, WriteNoSnoop, word, address & ~uint64_t(7), &v, 8);
                } else if (what == 16) { // written back and dropped
                    res[i] = r.access(false, CleanInvalid, word | (1u << 19), address & ~uint64_t(63), nullptr, 0);
                } else if (what == 17) { // the other memory type judges cacheability
                    r.engine().policy().isInner = !r.engine().policy().isInner;
                    res[i] = pv::Tx_Result::OK;
                } else if (what == 18) { // a write, or the line taken, through the other port
                    uint64_t v = ~uint64_t(step);
                    const ace_operation_t op =
                        (step & 1) ? ReadUnique : ((word >> 8) & 3) == 1 ? WriteUnique : WriteNoSnoop;
                    res[i] = r.access(r.gpuPort, op == ReadUnique, op, word, address & ~uint64_t(7), &v, 8, &flags[i]);
                } else { // subscribed, or not
                    if (s->hits.ec) {
                        s->hits.unsubscribe();
                        s->entries.unsubscribe();
                    } else {
                        s->hits.subscribe(r.engine().statistics().readHit);
                        s->entries.subscribe(r.engine().statistics().entryAfterRead);
                    }
                    res[i] = pv::Tx_Result::OK;
                }
                ++i;
            }
            ASSERT_EQ(res[0].value(), res[1].value()) << step;
            ASSERT_EQ(got[0][0], got[1][0]) << step;
            ASSERT_EQ(got[0][1], got[1][1]) << step;
            ASSERT_EQ(flags[0], flags[1]) << step;
            if (what < 12 && on.rig.engine().ram().readHitMemo().entry != kNoEntry) ++armed;
        }
        EXPECT_GT(armed, 1000); // the remembering side did remember
        EXPECT_EQ(off.rig.engine().ram().readHitMemo().entry, kNoEntry);
        EXPECT_EQ(joined(on.rig.memory.log), joined(off.rig.memory.log));
        for (int op = 0; op < 24; ++op)
            EXPECT_EQ(on.rig.engine().statistics().counts.perOperation[op],
                      off.rig.engine().statistics().counts.perOperation[op])
                << op;
        const auto& held = on.rig.engine().reservationCounts;
        const auto& looked = off.rig.engine().reservationCounts;
        EXPECT_EQ(held.set, looked.set);
        EXPECT_EQ(held.lost, looked.lost);
        EXPECT_EQ(held.cleared, looked.cleared);
        EXPECT_GT(on.hits.records.size(), 100u);
        EXPECT_EQ(on.hits.records, off.hits.records);
        EXPECT_EQ(on.entries.records, off.entries.records);
    }
}

} // namespace

namespace {

// The memo is kept only for its set's last hit, and points into its own RAM: a copy, a new size
// or a new layout starts without one.
TEST(CacheReadHits, AMemoIsKeptOnlyForTheSetsLastHitAndNotCopied) {
    using namespace cache;
    TagAndDataRam ram;
    ram.layOutEntries(64, 8, 2, 4); // two sets of four ways, two phantoms
    const uint64_t key = 0x1000;
    ram.setEntry(6, false, true, key, 0xFF); // set 1, way 2
    EntryRange set;
    set.assign(4, 7, 1);
    TagAndDataRam::ReadHitMemo m;
    m.lineStart = key;
    m.span = 57;
    m.operation = ACE::ReadNoSnoop;
    m.tag = ram.tagOf(6);
    m.set = set;
    m.entry = 6;
    m.data = ram.dataOf(6);
    ram.noteReadHit(m); // the set's last hit is still none
    EXPECT_EQ(ram.readHitMemo().entry, kNoEntry);
    ASSERT_EQ(ram.findEntry(key, set), 6u); // now it is
    ram.noteReadHit(m);
    EXPECT_EQ(ram.readHitMemo().entry, 6u);
    EXPECT_TRUE(ram.memoStillHolds(ram.readHitMemo()));
    ram.tagRef(6) |= tag::Dirty; // any change of the entry's tag ends it
    EXPECT_FALSE(ram.memoStillHolds(ram.readHitMemo()));
    ram.tagRef(6) &= ~tag::Dirty;
    TagAndDataRam copy = ram;
    EXPECT_EQ(copy.readHitMemo().entry, kNoEntry);
    EXPECT_EQ(copy.readHitMemo().data, nullptr);
    EXPECT_EQ(ram.readHitMemo().entry, 6u);
    ram.setLayout(4);
    EXPECT_EQ(ram.readHitMemo().entry, kNoEntry);
    ASSERT_EQ(ram.findEntry(key, set), 6u);
    ram.noteReadHit(m);
    ram.layOutEntries(64, 8, 2, 4);
    EXPECT_EQ(ram.readHitMemo().entry, kNoEntry);
}

} // namespace

namespace {

// A remembered hit the cache's upstream port answers before it builds the chunk's request must
// leave the record, the cache and its traces as the whole way leaves them: two caches take the
// same accesses, one answering such hits at its port and one sending every read the whole way.
struct PortAccess {
    ace_operation_t op;
    uint32_t word;
    uint64_t address;
    uint32_t bytes;
    bool wantsGrant = false, withStatus = true;
    uint32_t completedBefore = 0;
};

struct Answer {
    uint32_t result = 0, completed = 0;
    uint8_t flags = 0;
    uint64_t data[2] = {};
    uint8_t status[2] = {0xEE, 0xEE};
    bool readGrant = false, writeGrant = false, readDirect = false, dataKept = false;
    uint64_t grantFirst = 0, grantLast = 0, granted = 0;
    bool operator==(const Answer& o) const {
        return result == o.result && completed == o.completed && flags == o.flags && data[0] == o.data[0] &&
               data[1] == o.data[1] && status[0] == o.status[0] && status[1] == o.status[1] &&
               readGrant == o.readGrant && writeGrant == o.writeGrant && readDirect == o.readDirect &&
               dataKept == o.dataKept && grantFirst == o.grantFirst && grantLast == o.grantLast &&
               granted == o.granted;
    }
};

Answer issue(Rig& rig, const PortAccess& p) {
    Answer a;
    pv::TransactionAttributes t;
    t.attributeWord = p.word;
    t.masterId = 7;
    pv::TransactionRecord r;
    r.aceOperation = p.op;
    r.data = reinterpret_cast<uint8_t*>(a.data);
    r.sizeCode = 3;
    r.beatCount = p.bytes / 8;
    r.beatStatus = p.withStatus ? a.status : nullptr;
    r.wantsGrant = p.wantsGrant;
    r.completedBeats = p.completedBefore;
    a.result = rig.cpuPort.generator()->readRecord(&t, p.address, r).value();
    a.completed = r.completedBeats;
    a.flags = r.responseFlags;
    a.readGrant = r.readGrant != nullptr;
    a.writeGrant = r.writeGrant != nullptr;
    a.readDirect = r.readDirect;
    a.dataKept = r.data == reinterpret_cast<uint8_t*>(a.data);
    a.grantFirst = r.grantWindow.first;
    a.grantLast = r.grantWindow.last;
    if (r.readGrant && p.address >= r.grantWindow.first && p.address + 7 <= r.grantWindow.last)
        std::memcpy(&a.granted, r.readGrant + (p.address - r.grantWindow.first), 8);
    return a;
}

TEST(CacheReadHits, AHitAnsweredAtThePortLeavesEverythingAsTheWholeWay) {
    constexpr uint32_t kNs = 1u << 11, kExclusive = 1u << 17;
    const PortAccess shared{ReadShared, kWbIsh, 0x2008, 8};
    struct Case {
        const char* what;
        PortAccess probe;
        std::function<void(Side&)> before; // after the line is in, before the probes
        const PortAccess* between;         // before every probe
        const PortAccess* first = nullptr; // before the line comes in
    };
    const PortAccess twoBeatsOtherHints{ReadShared, 0xBB | (1u << 8), 0x2040, 16};
    const PortAccess otherDomain{ReadShared, 0xFF | (2u << 8), 0x2080, 8};
    const PortAccess writeOfTheLine{WriteUnique, kWbIsh, 0x2000, 8};
    // The same operation, which outside the shareable domains is a non-snooping read.
    const PortAccess sameOperationNonShareable{ReadShared, kWbNsh, 0x2008, 8};
    const Case cases[] = {
        {"a shared hit", shared, nullptr, nullptr},
        {"each coherent read", {ReadOnce, kWbIsh, 0x2010, 8}, nullptr, nullptr},
        {"ReadClean", {ReadClean, kWbIsh, 0x2038, 8}, nullptr, nullptr},
        {"ReadNotSharedDirty", {ReadNotSharedDirty, kWbIsh, 0x2000, 8}, nullptr, nullptr},
        {"a non-snooping hit", {ReadNoSnoop, kWbNsh, 0x3008, 8}, nullptr, nullptr},
        {"ReadNoSnoop of a shareable line", {ReadNoSnoop, kWbIsh, 0x2008, 8}, nullptr, nullptr},
        {"the other world", {ReadShared, kWbIsh | kNs, 0x2008, 8}, nullptr, nullptr},
        {"a hit that takes its window", {ReadOnce, kWbIsh, 0x2018, 8, true}, nullptr, nullptr},
        {"a hit whose operation offers no window", {ReadShared, kWbIsh, 0x2018, 8, true}, nullptr, nullptr},
        {"no beat statuses", {ReadShared, kWbIsh, 0x2008, 8, false, false}, nullptr, nullptr},
        {"a record with its beat done", {ReadShared, kWbIsh, 0x2008, 8, false, true, 1}, nullptr, nullptr},
        {"the line's last word", {ReadShared, kWbIsh, 0x2038, 8}, nullptr, nullptr},
        {"a beat across the line", {ReadShared, kWbIsh, 0x203C, 8}, nullptr, nullptr},
        {"two beats", {ReadShared, kWbIsh, 0x2000, 16}, nullptr, nullptr},
        {"an exclusive read", {ReadShared, kWbIsh | kExclusive, 0x2008, 8}, nullptr, nullptr},
        {"a debug read", {ReadShared, kWbIsh | kDebug, 0x2008, 8}, nullptr, nullptr},
        {"the page seen with other hints in between", shared, nullptr, &twoBeatsOtherHints},
        {"the page seen in another domain in between", shared, nullptr, &otherDomain},
        {"the line written in between", shared, nullptr, &writeOfTheLine},
        {"the same operation outside the domain in between", shared, nullptr, &sameOperationNonShareable},
        {"outside the domain after the same operation inside", sameOperationNonShareable, nullptr, &shared},
        {"a page whose first line came in another domain", shared, nullptr, nullptr, &otherDomain},
        {"hits heard", shared,
         [](Side& s) {
             s.hits.subscribe(s.rig.engine().statistics().readHit);
             s.entries.subscribe(s.rig.engine().statistics().entryAfterRead);
         },
         nullptr},
        {"the world switched off", {ReadShared, kWbIsh | kNs, 0x2008, 8},
         [](Side& s) { s.rig.cache->setEnabled(false, true); }, nullptr},
    };
    for (const char* mode : {"off", "on"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.what);
            Side at(true, mode), whole(true, mode);
            whole.rig.cache->answerRememberedHitsAtPort = false;
            Side* sides[] = {&at, &whole};
            PortAccess line = c.probe;
            line.address &= ~uint64_t(63);
            line.bytes = 8;
            line.wantsGrant = false;
            line.word &= ~(kDebug | kExclusive);
            for (Side* s : sides) {
                if (c.first) issue(s->rig, *c.first);
                uint64_t v = 0x1122334455667788ull;
                s->rig.access(false, ((line.word >> 8) & 3) == 1 ? WriteUnique : WriteNoSnoop, line.word,
                              line.address + 8, &v, 8);
                issue(s->rig, line);
                if (c.before) c.before(*s);
            }
            for (int i = 0; i < 4; ++i) {
                if (c.between) {
                    ASSERT_TRUE(issue(at.rig, *c.between) == issue(whole.rig, *c.between)) << i;
                }
                const Answer a = issue(at.rig, c.probe), w = issue(whole.rig, c.probe);
                ASSERT_TRUE(a == w) << i << ": result " << a.result << "/" << w.result << ", flags " << int(a.flags)
                                    << "/" << int(w.flags) << ", status " << int(a.status[0]) << "/"
                                    << int(w.status[0]) << ", completed " << a.completed << "/" << w.completed;
            }
            const pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t>& sa = at.rig.engine().statistics();
            const pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t>& sw = whole.rig.engine().statistics();
            for (int op = 0; op < 24; ++op) EXPECT_EQ(sa.counts.perOperation[op], sw.counts.perOperation[op]) << op;
            EXPECT_EQ(sa.counts.pageMismatches, sw.counts.pageMismatches);
            if (c.first) {
                EXPECT_GT(sa.counts.pageMismatches, 0u) << "the page is compared when its route is decided";
            }
            EXPECT_EQ(at.rig.engine().reservationCounts.set, whole.rig.engine().reservationCounts.set);
            EXPECT_EQ(joined(at.rig.memory.log), joined(whole.rig.memory.log));
            EXPECT_EQ(at.hits.records, whole.hits.records);
            EXPECT_EQ(at.entries.records, whole.entries.records);
            if (c.before && at.hits.ec) {
                EXPECT_FALSE(at.hits.records.empty());
            }
        }
    }
}

} // namespace
