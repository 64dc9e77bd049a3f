// The cache pattern over a test cache of stream-tag keys: ids and slots, thinning, lookup order,
// the pool, reset, invalidation with hazards held back by entries in use, and a bus route whose
// cached decision an invalidation drops.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "pv/bus_decoder.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmu/cache_pattern.h"

using namespace smmuv3;

namespace {

using pattern = generic_cache_pattern<uint64_t>;

// The smallest entry the pattern accepts: a key set by hand, and counters that show which hooks
// were called. `k` has to be set before the fill, since key() is where the pattern learns it.
struct test_entry_t : pattern::entry_base_t {
    using pattern::entry_base_t::entry_base_t;
    uint64_t k = 0, trans_id = 0;
    bool cacheable = true;
    int resets = 0, reset_fields_calls = 0;
    std::ostream& print(std::ostream& os) const override { return os << "entry:" << k; }
    // Makes a reused entry cacheable again, so one refused earlier is not refused for ever. The
    // key is left alone, as add() overwrites it.
    void reset_fields() override {
        ++reset_fields_calls;
        cacheable = true;
    }
    void record_trans_id(uint64_t id) override { trans_id = id; }
    bool is_cacheable() const override { return cacheable; }
    uint64_t key() const override { return k; }
    void on_reset() override { ++resets; }
};

// A cache that counts its hook calls and logs each invalidation, so the tests can compare events
// with the state of the maps. Tracing starts off, and tests that look at events have to switch it
// on.
struct test_cache_t : pattern::cache_base_t {
    hazard_container container;
    int created = 0, deleted = 0, allocated = 0, placed = 0;
    bool tracing = false;
    std::vector<std::pair<uint64_t, uint8_t>> invalidated;
    test_cache_t() { set_hazard_container(&container); }
    // Must happen here, while `container` and the overrides still exist; by the time the base
    // destructor runs, a virtual call would no longer reach delete_entry above.
    ~test_cache_t() override { teardown(); }
    entry_base_t* new_entry() override {
        ++created;
        return new test_entry_t(hazards());
    }
    void delete_entry(entry_base_t* e) override {
        ++deleted;
        delete e;
    }
    bool tracing_enabled() override { return tracing; }
    void trace_entry_allocated(uint64_t, entry_base_t&) override { ++allocated; }
    void on_entry_placed(entry_base_t&, map_t&, map_t::iterator, uint64_t) override { ++placed; }
    // Logs the event and then passes it on, so the real trace source still sees it.
    void trace_entry_invalidated(uint64_t id, uint8_t reason) override {
        invalidated.emplace_back(id, reason);
        pattern::cache_base_t::trace_entry_invalidated(id, reason);
    }

    // Acquires, keys and fills in one go. Bit 63 of the transaction id makes it a debug fill. The
    // conditions are local, so nobody holds the entry once this returns: an entry that is a zombie
    // from the start is already retired, and its pointer must not be used as a live one.
    test_entry_t* add(uint64_t key, uint64_t trans_id = 1, const hazard_set* seen = nullptr) {
        static const hazard_set none;
        test_entry_t* e = static_cast<test_entry_t*>(acquire_entry());
        e->k = key;
        SMMU::conditions_t conditions;
        fill(trans_id >> 63, e, trans_id, conditions, seen ? *seen : none, 0);
        return e;
    }
};

// Records each notification and whether a reset caused it; an empty list means that something
// still holds the hazard back.
struct counted_t : thing_being_inv_hazarded_if {
    std::vector<bool> told;
    std::ostream& print(std::ostream& os) const override { return os << "cmd_sync"; }
    void on_hazards_dropped(bool because_of_reset) override { told.push_back(because_of_reset); }
};

// Prints as "ns-sid:5": bit 63 is the non-secure world, the stream number starts at bit 24, and
// bit 20 marks a tag without an SSID. Adding i << 24 therefore gives stream 5 + i.
const uint64_t kTag = (1ull << 63) | (5ull << 24) | (1u << 20);

} // namespace

// Follows the ids through the unbounded and the slotted mode, then shows that a reset repeats the
// same draws.
TEST(CachePattern, IdsSlotsAndVictims) {
    test_cache_t c;
    EXPECT_EQ(c.kind(), "<unknown-kind>");
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(c.add(kTag + (i << 24))->id(), i) << "unbounded: ids count up";
    // The same key as the first entry, but in the debug map, where ids have a counter of their
    // own.
    test_entry_t* d = c.add(kTag, (1ull << 63) | 7);
    EXPECT_EQ(d->id(), 1ull << 63) << "debug ids from 2^63";
    EXPECT_EQ(d->map_index(), 1u);
    EXPECT_EQ(d->trans_id, (1ull << 63) | 7);
    EXPECT_EQ(c.placed, 4);
    EXPECT_EQ(c.allocated, 0) << "events only while tracing";

    // From here ids are slot numbers drawn at random, and a fill into a used slot evicts its
    // holder. The four entries placed earlier own no slot.
    c.resize(4);
    c.tracing = true;
    std::set<uint64_t> ids;
    for (uint64_t i = 0; i < 12; ++i) {
        test_entry_t* e = c.add(kTag + ((10 + i) << 24));
        EXPECT_LT(e->id(), 4u) << "a slot number";
        ids.insert(e->id());
    }
    // Three unbounded entries remain beside the slotted ones. If all four slots are hit, that
    // makes 7 nodes and 12 - 4 = 8 victims.
    EXPECT_EQ(c.map(0).count, 3u + ids.size()) << "each used slot keeps one live entry; victims retired";
    uint32_t victims = 0;
    for (auto& p : c.invalidated)
        victims += p.second == invalidation_reason::victim;
    EXPECT_EQ(victims, 12u - ids.size());
    // Twelve fills into four slots must reuse some slot, so there are victims whatever the draws.
    EXPECT_GT(victims, 0u);
    EXPECT_EQ(c.allocated, 12);
    EXPECT_EQ(c.lookup(false, kTag + (1ull << 24), false)->id(), 1u) << "unbounded entries placed before stay";

    // The same draw sequence again after a reset.
    const uint64_t state = c.random_state();
    c.reset();
    EXPECT_EQ(c.random_state(), 0x8BDE2C6A330Eull);
    // Confirms that the fills had moved the state, without which the check before it would prove
    // little.
    EXPECT_NE(state, c.random_state());
    c.invalidated.clear();
    std::vector<uint64_t> first, second;
    for (int i = 0; i < 6; ++i)
        first.push_back(c.add(kTag + (uint64_t(i) << 24))->id());
    c.reset();
    for (int i = 0; i < 6; ++i)
        second.push_back(c.add(kTag + (uint64_t(i) << 24))->id());
    EXPECT_EQ(first, second);

    // Resizing to the same size still invalidates every slot-held entry, silently.
    c.invalidated.clear();
    c.resize(4);
    EXPECT_TRUE(c.invalidated.empty());
    EXPECT_EQ(c.lookup(false, kTag, false), nullptr);
}

// A slot table of any size the parameters accept, the largest included, draws its slots as a
// small one does and costs what it holds.
TEST(CachePattern, EverySlotCountUpToTheLargestIsUsable) {
    // A separate copy of the generator, so slots can be predicted without asking the cache. One
    // draw takes two 48-bit steps: bits 17 to 47 of the first become the low 31 bits, and bit 31
    // of the second becomes the top bit.
    auto draw = [](uint64_t& x) {
        auto step = [](uint64_t v) { return (0x5DEECE66Dull * v + 11) & ((uint64_t(1) << 48) - 1); };
        const uint64_t x1 = step(x), x2 = step(x1);
        x = x2;
        return uint32_t((x1 >> 17) | (x2 & 0x80000000u));
    };
    // A small odd count, the two counts either side of the 16-bit limit, and the largest 32-bit
    // value.
    const struct {
        uint32_t slots;
        int fills;
    } sizes[] = {{7, 40}, {0x10000, 2000}, {0x10001, 2000}, {0xFFFFFFFFu, 200}};
    for (const auto& z : sizes) {
        test_cache_t c;
        c.tracing = true;
        c.resize(z.slots);
        EXPECT_EQ(c.slot_count(), z.slots);
        // Read after the resize, so the prediction starts at the very state the next fill draws
        // from.
        uint64_t x = c.random_state();
        for (int round = 0; round < 2; ++round) {
            std::set<uint64_t> used;
            std::vector<uint64_t> victims;
            c.invalidated.clear();
            for (int i = 0; i < z.fills; ++i) {
                const uint64_t id = draw(x) % z.slots;
                ASSERT_EQ(c.add(kTag + (uint64_t(i) << 24))->id(), id) << z.slots;
                // A failed insert means the slot was already taken, so its entry has to be
                // evicted. Each fill in a round has a different key, which leaves the slot as the
                // only cause of an eviction.
                if (!used.insert(id).second)
                    victims.push_back(id);
            }
            std::vector<uint64_t> fired;
            for (auto& p : c.invalidated)
                if (p.second == invalidation_reason::victim)
                    fired.push_back(p.first);
            // Compares order as well as number: the events must come in the order the slots were
            // drawn again.
            EXPECT_EQ(fired, victims) << z.slots << ": a slot drawn again evicts its entry, and only then";
            EXPECT_EQ(c.map(0).count, used.size()) << z.slots;
            // A reset empties every slot: the next round's first draws find no victim.
            c.reset();
            EXPECT_EQ(c.slot_count(), z.slots);
            // The reset has put the generator back, so the prediction has to start over with it.
            x = c.random_state();
        }
        c.add(kTag);
        c.invalidated.clear();
        c.resize(z.slots);
        EXPECT_TRUE(c.invalidated.empty());
        EXPECT_EQ(c.lookup(false, kTag, false), nullptr) << z.slots << ": resizing invalidates the slot-held entry";
    }
}

TEST(CachePattern, ThinningAboveTenThousandNeverEvictsTheNewEntry) {
    test_cache_t c;
    c.tracing = true;
    // Ascending keys and unbounded ids, stopping at the last size that does not thin. The next add
    // is number 10001 and sets thinning off.
    for (uint64_t i = 0; i < 10000; ++i)
        c.add(i << 24);
    EXPECT_TRUE(c.invalidated.empty()) << "10000 nodes do not thin";
    test_entry_t* last = c.add(0);  // the lowest key: the walk meets it first
    uint32_t evicted = 0;
    for (auto& p : c.invalidated) {
        EXPECT_EQ(p.second, invalidation_reason::infinite_size_reached);
        ++evicted;
    }
    EXPECT_FALSE(last->is_zombie());
    EXPECT_EQ(last->id(), 10000u);
    // One in sixteen of 10001 nodes is about 625; the bounds leave room for the spread of the
    // random choice.
    EXPECT_GT(evicted, 400u);
    EXPECT_LT(evicted, 900u) << "about one node in sixteen";
    EXPECT_EQ(c.map(0).count, 10001u - evicted) << "nobody holds them: they retire at once";
}

// Covers which of several candidates a lookup returns, then the commentary line it writes about
// the result.
TEST(CachePattern, LookupOrderZombiesAndDebugMap) {
    test_cache_t c;
    test_entry_t* a = c.add(kTag);
    // The same key twice, so the lookup has a choice to make.
    test_entry_t* b = c.add(kTag);
    test_entry_t* d = c.add(kTag + (9ull << 24), (1ull << 63) | 1);
    EXPECT_EQ(c.lookup(false, kTag, false), a) << "the one filled first";
    {
        SMMU::conditions_t holder;
        // This hold is what keeps the zombie in its map; when `holder` goes out of scope the entry
        // retires and joins the pool.
        holder.add(*a);  // a transaction still uses it
        c.make_zombie(*a);
        EXPECT_EQ(c.map(0).count, 2u) << "a held zombie stays in its map";
        EXPECT_EQ(c.lookup(false, kTag, false), b) << "lookups skip zombies";
    }
    EXPECT_EQ(c.map(0).count, 1u) << "retired once released";
    EXPECT_EQ(c.pool_size(), 1u);
    EXPECT_EQ(c.lookup(false, kTag + (9ull << 24), false), nullptr) << "the debug map only for debug requests";
    EXPECT_EQ(c.lookup(true, kTag + (9ull << 24), false), d);
    // The same key as the debug entry, now in the real map as well, so a debug lookup changes its
    // answer from `d` to this one.
    test_entry_t* shadow = c.add(kTag + (9ull << 24));
    EXPECT_EQ(c.lookup(true, kTag + (9ull << 24), false), shadow) << "the real map first";
    // Entries with higher keys exist, so a lookup that took the nearest one without comparing keys
    // would wrongly succeed here.
    EXPECT_EQ(c.lookup(false, kTag + 1, false), nullptr) << "the next key above is no match";

    // Commentary, as a plugin sees it.
    c.set_names("STE", "");
    EXPECT_STREQ(c.entry_invalidated_source().getName(), "STE_entry_invalidated");
    // The names have to be final before the sources are registered, as the registered name is
    // built from both, "ste_cc.STE_commentary".
    c.set_names("STE", "ste_cc");
    mfw::ComponentTrace trace("SMMUv3", "");
    c.register_trace_sources(trace);
    ASSERT_NE(trace.getTraceSourceByName("ste_cc.STE_entry_invalidated"), nullptr);
    const RZO::v1::TraceSource* inv = trace.getTraceSourceByName("ste_cc.STE_entry_invalidated");
    EXPECT_STREQ(inv->getFieldByName("reason")->getEnumName(2), "table_walked_during_invalidate");
    EXPECT_STREQ(inv->getDescription(), "An entry in the cache has been invalidated.");
    ASSERT_NE(trace.getTraceSourceByName("ste_cc.STE_commentary"), nullptr);
    std::vector<std::string> lines;
    struct L {
        // Receives the raw record and reads field 0. A closing NUL is cut off so the line compares
        // equal to a plain string.
        static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
            const uint8_t* p = rec + ec->getFieldOffset(0);
            uint16_t n;
            std::memcpy(&n, p - 2, 2);  // strings carry their length before them
            std::string text(reinterpret_cast<const char*>(p), n);
            if (!text.empty() && text.back() == '\0')
                text.pop_back();
            static_cast<std::vector<std::string>*>(u)->push_back(text);
        }
    };
    smmuv3::trace_commentary_t& source = c.commentary();
    RZO::v1::EventClass* ec = source.getEventClass(1);
    ec->RegisterCallback(&L::on, &lines);
    // Only these four lookups ask for commentary; the earlier ones passed false and wrote nothing.
    // A debug lookup that fails says so in its line.
    c.lookup(false, kTag, true);
    c.lookup(true, kTag + 2, true);
    // Given what the requester asked with, the line names that, " norm:" and the key.
    const uint64_t asked = (kTag & ~uint64_t(1u << 20)) | 0x45;
    c.lookup(false, kTag, true, &asked);
    c.lookup(true, kTag + 2, true, &asked);
    ec->UnregisterCallback(&L::on, &lines);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Found a match for ns-sid:5 ns-sid:5 -> entry:" + std::to_string(kTag));
    EXPECT_EQ(lines[1], "Failed to find a match for a debug ns-sid:5 ns-sid:5");
    EXPECT_EQ(lines[2], "Found a match for ns-sid:5-ssid:69 norm:ns-sid:5 -> entry:" + std::to_string(kTag));
    EXPECT_EQ(lines[3], "Failed to find a match for a debug ns-sid:5-ssid:69 norm:ns-sid:5");
}

// Traces entries between the pool, the maps and a holder, with the created and deleted counts
// showing which way each one went.
TEST(CachePattern, PoolAndReset) {
    test_cache_t c;
    // Three entries for a pool of two: on release the first two are kept and the third is deleted.
    c.set_pool_size(2);
    std::vector<pattern::entry_base_t*> acquired;
    for (int i = 0; i < 3; ++i)
        acquired.push_back(c.acquire_entry());
    EXPECT_EQ(c.created, 3);
    for (pattern::entry_base_t* e : acquired)
        c.release_entry(e);  // a failed fetch
    EXPECT_EQ(c.pool_size(), 2u);
    EXPECT_EQ(c.deleted, 1) << "a full pool deletes";
    test_entry_t* reused = c.add(kTag);
    EXPECT_EQ(c.created, 3) << "the pool is used first";
    test_entry_t* refused = static_cast<test_entry_t*>(c.acquire_entry());
    // Set after the entry was acquired, so reset_fields cannot put it back before the fill reads
    // it.
    refused->cacheable = false;
    SMMU::conditions_t none;
    hazard_set seen;
    EXPECT_EQ(c.fill(false, refused, 2, none, seen, 0), refused);
    EXPECT_EQ(c.map(0).count, 1u) << "an uncacheable entry is given back, not placed";
    none.clear();

    c.add(kTag + (1ull << 24));
    c.add(kTag, (1ull << 63) | 3);
    c.resize(0);
    SMMU::conditions_t holder;
    // Holding one entry over the reset separates the two outcomes: unheld entries go for good, the
    // held one is only detached.
    holder.add(*reused);
    c.tracing = true;
    c.reset();
    EXPECT_EQ(c.map(0).count + c.map(1).count, 0u);
    EXPECT_EQ(c.pool_size(), 0u);
    EXPECT_EQ(reused->map_index(), 0xFFu) << "held across the reset: detached";
    EXPECT_EQ(reused->resets, 1);
    uint32_t reset_events = 0;
    for (auto& p : c.invalidated)
        reset_events += p.second == invalidation_reason::reset;
    // The held entry, the second real one and the debug one; the refused entry was never placed
    // and raises no event.
    EXPECT_EQ(reset_events, 3u);
    holder.clear();
    EXPECT_EQ(c.pool_size(), 1u) << "a detached entry retires when its last holder lets go";
    // Ids 0 and 1 went to the two placed entries, so the refused one used up no number. Debug ids
    // go on in the same way from 2^63.
    EXPECT_EQ(c.add(kTag)->id(), 2u) << "ids continue after a reset";
    EXPECT_EQ(c.add(kTag, 1ull << 63)->id(), (1ull << 63) | 1);
}

// Follows one hazard through its whole life: taken on by an entry in use and a running walk,
// released by both, and only then reported.
TEST(CachePattern, InvalidationWaitsForEntriesInUse) {
    test_cache_t c;
    c.tracing = true;
    hazard_set walk;
    // Attached as a walk, the set stands for a table walk still under way when the invalidation
    // arrives.
    hazard_set_attach(walk, c.container, true);
    counted_t sync;
    test_entry_t* in_use = c.add(kTag);
    test_entry_t* idle = c.add(kTag + (1ull << 24));
    test_entry_t* outside = c.add(kTag + (2ull << 24));
    test_entry_t* debug = c.add(kTag, (1ull << 63) | 1);
    SMMU::conditions_t transaction;
    // Makes `in_use` the only held entry, and so the only one that can delay the hazard.
    transaction.add(*in_use);
    c.invalidated.clear();
    // Both ends belong to the range, so streams 5 and 6 go while stream 7 stays. The debug entry
    // has the key of stream 5, which makes three events.
    c.invalidate_range(kTag, kTag + (1ull << 24), &sync);
    EXPECT_EQ(c.invalidation_sequence(), 1u);
    EXPECT_TRUE(in_use->is_zombie());
    EXPECT_EQ(c.map(1).count, 0u) << "both maps (the debug entry, unheld, retired at once)";
    (void)debug;
    EXPECT_FALSE(outside->is_zombie());
    EXPECT_EQ(c.invalidated.size(), 3u);
    (void)idle;  // retired already
    // The walks are a separate step after the range. One walk is attached, so the count rises from
    // the entry's one reference to two.
    EXPECT_EQ(hazard_sets_add_to_all(c.container, &sync), 1u);
    EXPECT_EQ(sync.reference_count(), 2) << "the entry in use and the walk";

    // The walk ends and fills: the overlap makes its entry a zombie at once.
    test_entry_t* filled = c.add(kTag + (3ull << 24), 1, &walk);
    (void)filled;  // a zombie at once, retired when the filling transaction let go
    EXPECT_EQ(c.invalidated.back().second, invalidation_reason::table_walked_during_invalidate);
    EXPECT_EQ(c.lookup(false, kTag + (3ull << 24), false), nullptr);
    // Lowers the count to one, so nothing may be reported yet.
    hazard_set_release_all(walk);
    EXPECT_TRUE(sync.told.empty()) << "the entry in use holds it back";

    // A second invalidation over the zombie: the hazard again, the event again, no second revoke.
    counted_t second;
    c.invalidated.clear();
    c.invalidate_range(kTag, kTag, &second);
    // Only the held zombie is still in the maps; the idle and the debug entry have retired and
    // raise no second event.
    EXPECT_EQ(c.invalidated.size(), 1u);
    EXPECT_EQ(c.invalidated[0].second, invalidation_reason::explicit_invalidate);
    // One release settles both hazards, as each was waiting on this entry alone. The value false
    // says that no reset was involved.
    transaction.clear();
    EXPECT_EQ(sync.told, std::vector<bool>{false});
    EXPECT_EQ(second.told, std::vector<bool>{false});
}

// master -> mapper (the SMMU) -> decoder -> RAM; the route is cached under the entry's condition.
TEST(CachePattern, AnInvalidatedEntryDropsTheCachedRoute) {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.dma", nullptr)};
    std::unique_ptr<pv::PVBusMapper> mapper{new pv::PVBusMapper("top.smmu", nullptr, 1, 1, mfw::Params())};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0x10000, 3)};
    pv::PVBusMapperControl control;
    test_cache_t c;
    int remaps = 0;
    // Acts as the SMMU: looks the entry up, fills it on a miss, and counts its calls, so the count
    // shows when the bus used a cached route instead.
    control.remap.bindFunction([&](pv::RemapRequest& r) {
        ++remaps;
        SMMU::conditions_t conditions;
        pattern::entry_base_t* e = c.lookup(false, kTag, false);
        if (e) {
            conditions.add(*e);
        } else {
            static const hazard_set none;
            test_entry_t* n = static_cast<test_entry_t*>(c.acquire_entry());
            n->k = kTag;
            c.fill(false, n, 1, conditions, none, 0);
        }
        // Ties the route to the entry's condition. Without this the invalidation could not
        // withdraw the cached route, and the later read would not be decided again.
        conditions.attach_to_request(r);
        return 0u;
    });
    master->pvbus_m.connectTo(mapper->slavePort(0));
    mapper->masterPort(0).connectTo(decoder->pvbus_s);
    decoder->mapRange(0x0, 0xFFFF, 0x0, 0xFFFF)->connectTo(ram->pvbus_s);
    ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    mapper->control.connectTo(control);
    pv::TransactionGenerator* gen = master->control.createTransactionGenerator();
    uint32_t v = 0;
    EXPECT_TRUE(gen->read32(0x1000, &v));
    EXPECT_TRUE(gen->read32(0x1004, &v));
    EXPECT_EQ(remaps, 1) << "decided once, then cached";
    counted_t sync;
    // Has to withdraw the cached route before the hazard can be reported, since that route holds
    // the entry's condition.
    c.invalidate_range(kTag, kTag, &sync);
    EXPECT_EQ(sync.told, std::vector<bool>{false}) << "no decision or transaction holds the entry any more";
    EXPECT_EQ(c.map(0).count, 0u);
    EXPECT_TRUE(gen->read32(0x1008, &v));
    EXPECT_EQ(remaps, 2) << "decided again after the invalidation";
    // The second decision missed in the cache and filled a new entry, the old one having retired.
    EXPECT_EQ(c.map(0).count, 1u);
    // The generator came from `master`, so it is deleted while the master still exists.
    delete gen;
}
