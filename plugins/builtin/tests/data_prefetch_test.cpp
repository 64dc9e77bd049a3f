#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cpiperclass/data_prefetch.h"
#include "mfw/trace_plugin_manager_impl.h"

namespace {

// Lines of 64 bytes; a prefetched line becomes present.
class Cache : public DataPrefetchCacheInterface {
public:
    explicit Cache(uint32_t levels = 2) : levels_(levels) {}
    uint32_t getCacheLevels() override { return levels_; }
    bool isPresent(uint64_t address, uint64_t, uint32_t level) override {
        EXPECT_EQ(level, 0xffffu);
        return lines.count(address / 64) != 0;
    }
    void prefetch(uint64_t address, uint64_t context, uint32_t level) override {
        prefetched.emplace_back(address, context, level);
        lines.insert(address / 64);
    }
    std::set<uint64_t> lines;
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> prefetched;

private:
    uint32_t levels_;
};

RZO::v1::PluginFactory* factory() {
    static volatile auto keep = &DataPrefetchFactoryPlugin::Parameters; // links the registration
    (void)keep;
    auto entry = mfw::builtinPluginTable().at("DataPrefetch");
    return entry ? static_cast<RZO::v1::PluginFactory*>(entry()->ObtainInterface("PluginFactory0", 1, nullptr))
                 : nullptr;
}

std::unique_ptr<DataPrefetchPluginInterface> plugin(const std::vector<std::pair<uint32_t, int64_t>>& values) {
    std::vector<vrtapi::HUVEParameterValue_t> v;
    for (const auto& p : values) v.emplace_back(p.first, vrtapi::HUVE_PARAM_INT, p.second, "");
    auto* instance = static_cast<DataPrefetchFactoryPlugin*>(static_cast<RZO::v0::PluginInstance*>(
        factory()->instantiate("top.dpf", static_cast<uint32_t>(v.size()), v.data())));
    std::unique_ptr<DataPrefetchPluginInterface> p(instance->create());
    instance->release();
    return p;
}

TEST(DataPrefetch, TheFactoryListsItsElevenParameters) {
    RZO::v1::PluginFactory* f = factory();
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->getType(), "DataPrefetch");
    EXPECT_STREQ(f->GetTypeName(), "DataPrefetch"); // the frame's name
    EXPECT_STREQ(DataPrefetchFactoryPlugin::GetTypeName(), "DataPrefetch"); // the plugin type's own
    EXPECT_STREQ(f->GetType(), "DataPrefetch");
    ASSERT_EQ(f->getNumberOfParameters(), 11u);
    vrtapi::HUVEParameterInfo_t infos[11];
    ASSERT_EQ(f->getParameterInfos(infos), vrtapi::HUVE_STATUS_OK);
    const char* names[] = {"history_length", "history_threshold", "lfb_entries", "pf_count", "pf_tracker_count",
                           "pf_initial_number", "mbs_expire", "prefetch_all_levels", "cluster", "subcluster", "cores"};
    const uint32_t ids[] = {9973, 9976, 9974, 9975, 9979, 9980, 9977, 9978, 0, 1, 2};
    for (int i = 0; i < 11; ++i) {
        EXPECT_STREQ(infos[i].name, names[i]);
        EXPECT_EQ(infos[i].id, ids[i]);
    }
    EXPECT_EQ(infos[7].dataType, vrtapi::HUVE_PARAM_BOOL);
    EXPECT_EQ(infos[7].minValue, 1);
    EXPECT_EQ(infos[7].maxValue, 0);
    EXPECT_EQ(infos[10].defaultValue, 65535);
}

TEST(DataPrefetch, CoresAreSelectedByClusterSubclusterAndBitmap) {
    const struct {
        std::vector<std::pair<uint32_t, int64_t>> values;
        uint32_t cluster, subcluster, core;
        bool selected;
    } cases[] = {
        {{{2, 0x5}}, 0, 0, 0, true},   {{{2, 0x5}}, 0, 0, 1, false}, {{{2, 0x5}}, 0, 0, 2, true},
        {{{2, 0x1}}, 0, 0, 64, true},  {{}, 0, 0, 0, false},         {{{0, 1}, {2, 1}}, 1, 0, 0, true},
        {{{0, 1}, {2, 1}}, 0, 0, 0, false}, {{{1, 3}, {2, 1}}, 0, 3, 0, true},
    };
    for (const auto& c : cases) {
        auto p = plugin(c.values);
        EXPECT_EQ(p->isCoreSelected(c.cluster, c.subcluster, c.core), c.selected) << c.core;
        EXPECT_EQ(p->isCoreSelected(c.cluster, c.subcluster, c.core), c.selected) << c.core;
    }
    // An absent id is entered with the value 0 once it was asked for.
    auto p = plugin({{2, 1}});
    auto* plain = static_cast<DataPrefetchPlugin*>(p.get());
    uint32_t v = 7;
    EXPECT_FALSE(plain->getIntParameter(0, v));
    EXPECT_TRUE(p->isCoreSelected(0, 0, 0));
    EXPECT_TRUE(plain->getIntParameter(0, v));
    EXPECT_TRUE(plain->getIntParameter(1, v));
    EXPECT_EQ(v, 0u);
    // every id is entered, even when the first one already decides against the core
    for (uint32_t cluster : {5u, 0u}) {
        auto q = plugin({});
        auto* other = static_cast<DataPrefetchPlugin*>(q.get());
        EXPECT_FALSE(q->isCoreSelected(cluster, 3, 0)) << cluster;
        for (uint32_t id : {0u, 1u, 2u}) {
            v = 7;
            EXPECT_TRUE(other->getIntParameter(id, v)) << cluster << " " << id;
            EXPECT_EQ(v, 0u) << cluster << " " << id;
        }
    }
}

// Misses at L, L+128, L+256 start a stream at L+384; the following accesses issue its prefetches
// while few of them missed, and a hit on a prefetched line gives the stream one more.
TEST(DataPrefetch, AConfirmedStrideStartsAPrefetchStream) {
    auto p = plugin({{2, 1}});
    Cache cache;
    cache.lines.insert(0x90000 / 64);
    DataPrefetchHandlerInterface* h = p->createHandler(&cache);
    h->reset();
    const uint64_t L = 0x10000;
    for (uint64_t a : {L, L + 128, L + 256}) h->onAccess(0, 0, a, 7);
    EXPECT_TRUE(cache.prefetched.empty());
    h->onAccess(0, 0, 0x90000, 7); // a hit: the first prefetch
    ASSERT_EQ(cache.prefetched.size(), 1u);
    EXPECT_EQ(cache.prefetched[0], std::make_tuple(L + 384, uint64_t(7), 0xffffu));
    h->onAccess(0, 0, L + 384, 7); // a hit on the prefetched line
    ASSERT_EQ(cache.prefetched.size(), 2u);
    EXPECT_EQ(std::get<0>(cache.prefetched[1]), L + 512);
    for (int i = 0; i < 10; ++i) h->onAccess(0, 0, 0x90000, 7);
    // 4 to start with and one more for the hit
    EXPECT_EQ(cache.prefetched.size(), 5u);
    EXPECT_EQ(dynamic_cast<ExampleDataPrefetcher*>(h)->prefetchHits(), 1u);
    testing::internal::CaptureStdout();
    h->release();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "top.dpf: 5 prefetches issued\ntop.dpf: 1 hits detected on recent prefetches\n");
}

TEST(DataPrefetch, StreamsStayInTheirPageAndFarMissesAllocateNewDetectors) {
    const struct {
        const char* what;
        std::vector<std::pair<uint32_t, int64_t>> values;
        std::vector<uint64_t> misses;
        uint32_t levels;
        size_t prefetches;
        uint64_t issued;
    } cases[] = {
        // next = L+384 ... the page ends at L+4096: 0x10F80 is the last line, then the stream stops
        {"the page end", {{2, 1}, {9980, 100}}, {0x10D00, 0x10D80, 0x10E00}, 2, 3, 3},
        {"a distance over three lines", {{2, 1}}, {0x10000, 0x10100, 0x10200}, 2, 0, 0},
        {"all levels of none", {{2, 1}, {9978, 1}}, {0x10000, 0x10080, 0x10100}, 0, 0, 4},
        {"all levels of two", {{2, 1}, {9978, 1}}, {0x10000, 0x10080, 0x10100}, 2, 8, 4},
        // values outside the declared limits are taken as given; empty tables do nothing
        {"no tables", {{2, 1}, {9979, 0}, {9974, 0}, {9975, 0}}, {0x10000, 0x10080, 0x10100}, 2, 0, 0},
        {"no tracker", {{2, 1}, {9979, 0}}, {0x10000, 0x10080, 0x10100}, 2, 4, 4},
        {"no first prefetches: the count runs down past 0", {{2, 1}, {9980, 0}}, {0x10D00, 0x10D80, 0x10E00}, 2, 3, 3},
        {"more first prefetches than declared", {{2, 1}, {9980, 2000}}, {0x10000, 0x10080, 0x10100}, 2, 20, 20},
    };
    for (const auto& c : cases) {
        auto p = plugin(c.values);
        Cache cache(c.levels);
        cache.lines.insert(0x90000 / 64);
        DataPrefetchHandlerInterface* h = p->createHandler(&cache);
        h->reset();
        for (uint64_t a : c.misses) h->onAccess(0, 0, a, 1);
        for (int i = 0; i < 20; ++i) h->onAccess(0, 0, 0x90000, 1);
        EXPECT_EQ(cache.prefetched.size(), c.prefetches) << c.what;
        EXPECT_EQ(dynamic_cast<ExampleDataPrefetcher*>(h)->prefetchesIssued(), c.issued) << c.what;
        for (const auto& pf : cache.prefetched) EXPECT_EQ(std::get<0>(pf) >> 12, c.misses[0] >> 12) << c.what;
        testing::internal::CaptureStdout();
        h->release();
        testing::internal::GetCapturedStdout();
    }
}

TEST(DataPrefetch, ManyRecentMissesHoldThePrefetchesBack) {
    auto p = plugin({{2, 1}});
    Cache cache;
    DataPrefetchHandlerInterface* h = p->createHandler(&cache);
    h->reset();
    for (uint64_t a : {0x10000, 0x10080, 0x10100}) h->onAccess(0, 0, a, 1);
    // 4 misses elsewhere: more than 3 of the last 12 missed
    for (uint64_t a : {0x50000, 0x60000, 0x70000, 0x80000}) h->onAccess(0, 0, a, 1);
    const size_t held = cache.prefetched.size();
    EXPECT_EQ(held, 0u);
    cache.lines.insert(0x90000 / 64);
    // the misses leave the 12-access window one hit at a time: only the last hits issue
    for (int i = 0; i < 8; ++i) h->onAccess(0, 0, 0x90000, 1);
    EXPECT_EQ(cache.prefetched.size(), 0u);
    for (int i = 0; i < 4; ++i) h->onAccess(0, 0, 0x90000, 1);
    EXPECT_GT(cache.prefetched.size(), 0u);
    testing::internal::CaptureStdout();
    h->release();
    testing::internal::GetCapturedStdout();
}

// Seven misses (three confirming a stride, four elsewhere), then hits: with the default threshold
// of 3 the prefetches come back at the hit that leaves three misses in the window.
TEST(DataPrefetch, TheMissWindowReleasesThePrefetchesAtItsLength) {
    // 64 bits and more keep the whole register
    for (int64_t length : {4, 5, 12, 40, 63, 64, 70}) {
        SCOPED_TRACE(length);
        auto p = plugin({{9973, length}});
        Cache cache;
        DataPrefetchHandlerInterface* h = p->createHandler(&cache);
        h->reset();
        for (uint64_t a : {0x10000, 0x10080, 0x10100, 0x50000, 0x60000, 0x70000, 0x80000}) h->onAccess(0, 0, a, 1);
        EXPECT_EQ(cache.prefetched.size(), 0u);
        cache.lines.insert(0x90000 / 64);
        int firstIssuing = 0;
        for (int k = 1; k <= 64 && !firstIssuing; ++k) {
            h->onAccess(0, 0, 0x90000, 1);
            if (!cache.prefetched.empty()) firstIssuing = k;
        }
        EXPECT_EQ(firstIssuing, std::min<int64_t>(length, 64) - 3);
        testing::internal::CaptureStdout();
        h->release();
        testing::internal::GetCapturedStdout();
    }
}

// The tracker holds 64 lines when no "pf_tracker_count" is given, and the given count otherwise:
// after 87 prefetches the first one is still tracked only by a tracker of 100.
TEST(DataPrefetch, TheTrackerHoldsSixtyFourLinesUnlessToldOtherwise) {
    const struct {
        std::vector<std::pair<uint32_t, int64_t>> values;
        uint64_t hits;
    } cases[] = {{{{2, 1}, {9980, 100}}, 0}, {{{2, 1}, {9980, 100}, {9979, 100}}, 1}, {{{2, 1}, {9980, 100}, {9979, 64}}, 0}};
    for (const auto& c : cases) {
        auto p = plugin(c.values);
        Cache cache;
        cache.lines.insert(0x90000 / 64);
        DataPrefetchHandlerInterface* h = p->createHandler(&cache);
        h->reset();
        for (uint64_t page : {0x10000, 0x20000, 0x30000}) {
            for (uint64_t a : {page, page + 128, page + 256}) h->onAccess(0, 0, a, 1);
            for (int i = 0; i < 30; ++i) h->onAccess(0, 0, 0x90000, 1);
        }
        auto* e = dynamic_cast<ExampleDataPrefetcher*>(h);
        EXPECT_EQ(e->prefetchesIssued(), 87u);
        h->onAccess(0, 0, 0x10000 + 384, 1); // the first line prefetched
        EXPECT_EQ(e->prefetchHits(), c.hits) << c.values.size();
        testing::internal::CaptureStdout();
        h->release();
        testing::internal::GetCapturedStdout();
    }
}

// The random picks come from the process's C library generator: the first miss of a handler
// picks one of its free detectors with one value of rand().
TEST(DataPrefetch, RandomPicksDrawFromTheProcessGenerator) {
    auto p = plugin({{2, 1}});
    Cache cache;
    DataPrefetchHandlerInterface* h = p->createHandler(&cache);
    h->reset();
    std::srand(7);
    h->onAccess(0, 0, 0x10000, 1);
    const int after = std::rand();
    std::srand(7);
    std::rand();
    EXPECT_EQ(after, std::rand());
    testing::internal::CaptureStdout();
    h->release();
    testing::internal::GetCapturedStdout();
}

} // namespace
