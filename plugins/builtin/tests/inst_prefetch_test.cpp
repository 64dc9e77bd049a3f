#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpiperclass/inst_prefetch.h"
#include "mfw/simple_component_registry.h"
#include "mfw/trace_plugin_manager_impl.h"

namespace {

// Lines of 64 bytes; records every probe and fetch.
class Cache : public InstPrefetchCacheInterface {
public:
    bool isPresent(uint64_t address, uint32_t context) override {
        contexts.insert(context);
        ++probes;
        return lines.count(address / 64) != 0;
    }
    void fetch(uint64_t address, uint32_t context) override {
        contexts.insert(context);
        fetched.push_back(address);
        lines.insert(address / 64);
    }
    std::set<uint64_t> lines;
    std::vector<uint64_t> fetched;
    std::set<uint32_t> contexts;
    int probes = 0;
};

struct Step {
    uint64_t pc;
    uint32_t isa;
    uint64_t target;
    uint32_t targetIsa;
    bool taken;
};

TEST(InstPrefetch, TheHandlerFetchesThePredictedLineAndTheLinesAfterIt) {
    const struct {
        const char* what;
        uint32_t depth;
        std::vector<uint64_t> present; // line numbers present before the steps
        std::vector<Step> steps;
        std::vector<uint64_t> fetched;
        uint64_t nextPc;
    } cases[] = {
        {"a taken branch to a missing line", 2, {0}, {{0x10, 4, 0x1003, 4, true}}, {0x1000, 0x1040, 0x1080}, 0x1000},
        {"the lines after it that are present are not fetched", 2, {0, 0x41}, {{0x10, 4, 0x1003, 4, true}},
         {0x1000, 0x1080}, 0x1000},
        {"a sequential compact instruction", 1, {0}, {{0x11, 1, 0, 0, false}}, {}, 0x12},
        {"a code without alignment", 1, {0}, {{0x13, 2, 0, 0, false}}, {}, 0x14},
        {"the next line missing", 1, {0}, {{0x3C, 0, 0, 0, false}}, {0x40, 0x80}, 0x40},
        {"depth 0: the walk resumes two lines on", 0, {0},
         {{0x10, 4, 0, 0, false}, {0x100, 4, 0, 0, false}}, {0x54, 0xD4, 0x104}, 0x104},
        {"a jump backwards walks nothing", 1, {0, 1, 2, 3}, {{0xF0, 4, 0x10, 4, true}, {0x10, 4, 0, 0, false}}, {},
         0x14},
        {"an unflagged forward jump walks at most 64 lines", 0, {0},
         {{0x10, 4, 0, 0, false}, {0x100000, 4, 0, 0, false}}, {}, 0x100004},
        // Size 0: an address of the code has its low 32 bits cleared, and is its own successor.
        {"an unknown code", 1, {}, {{0x100000010, 9, 0, 0, false}}, {0x100000000, 0x100000040}, 0x100000000},
        {"a branch taken to an unknown code", 1, {0x8000000}, {{0x200000010, 4, 0x100002000, 7, true}},
         {0x100000000, 0x100000040}, 0x100000000},
    };
    for (const auto& c : cases) {
        Cache cache;
        for (uint64_t l : c.present) cache.lines.insert(l);
        InstPrefetchPlugin plugin;
        InstPrefetchHandlerInterface* h = plugin.createHandler(&cache, c.depth, 7, 64);
        ASSERT_NE(h, nullptr);
        for (const Step& s : c.steps) h->onInstruction(s.pc, s.isa, s.target, s.targetIsa, s.taken, false, 0);
        if (std::string(c.what) == "an unflagged forward jump walks at most 64 lines") {
            // 64 lines walked, every second one fetched, then the next instruction's line
            EXPECT_EQ(cache.fetched.size(), 32u + 1u) << c.what;
            EXPECT_EQ(cache.fetched.back(), 0x100004u) << c.what;
        } else {
            EXPECT_EQ(cache.fetched, c.fetched) << c.what;
        }
        EXPECT_EQ(static_cast<InstPrefetchHandler*>(h)->nextPc(), c.nextPc) << c.what;
        EXPECT_TRUE(cache.contexts.empty() || cache.contexts == std::set<uint32_t>{7}) << c.what;
        h->release();
    }
}

// A run reaches lineSize * depth bytes with the product taken in 32 bits: where it wraps, the
// run ends after the lines the wrapped product covers.
TEST(InstPrefetch, ARunReachesTheProductOfLineSizeAndDepthIn32Bits) {
    class Missing : public InstPrefetchCacheInterface {
    public:
        bool isPresent(uint64_t, uint32_t) override { return false; }
        void fetch(uint64_t address, uint32_t) override { fetched.push_back(address); }
        std::vector<uint64_t> fetched;
    };
    const struct {
        uint32_t depth, lineSize;
        uint64_t lines; // of each run
    } cases[] = {
        {2, 64, 2}, {0x10000, 0x10000, 0}, {3, 0x60000000, 0}, {5, 0x40000000, 1}, {0x20001, 0x8000, 1},
    };
    for (const auto& c : cases) {
        Missing cache;
        InstPrefetchPlugin plugin;
        InstPrefetchHandlerInterface* h = plugin.createHandler(&cache, c.depth, 0, c.lineSize);
        // The instruction's line and the taken branch's, each followed by its run.
        h->onInstruction(0, 0, 0x100000000ull, 0, true, false, 0);
        std::vector<uint64_t> expected;
        for (uint64_t from : {uint64_t(0), uint64_t(0x100000000ull)})
            for (uint64_t k = 0; k <= c.lines; ++k) expected.push_back(from + k * c.lineSize);
        EXPECT_EQ(cache.fetched, expected) << c.depth << " lines of " << c.lineSize;
        h->release();
    }
}

// Near the top of the address space neither the walk nor a run wraps to address 0: the lines up
// to the top are fetched and the call ends.
TEST(InstPrefetch, NothingWrapsPastTheTopOfTheAddressSpace) {
    // Every line missing; a call that probes too often would never end.
    class Missing : public InstPrefetchCacheInterface {
    public:
        bool isPresent(uint64_t address, uint32_t) override {
            if (++probes > 100000) throw std::runtime_error("the call does not end");
            lowest = std::min(lowest, address);
            return false;
        }
        void fetch(uint64_t address, uint32_t) override { lowest = std::min(lowest, address), ++fetches; }
        uint64_t lowest = ~uint64_t(0);
        int probes = 0, fetches = 0;
    };
    const uint64_t pc = 0xFFFFFFFFFFFFEFC7ull; // 0x1039 bytes below the top
    for (uint32_t depth : {2u, 76u}) {
        Missing cache;
        InstPrefetchPlugin plugin;
        InstPrefetchHandlerInterface* h = plugin.createHandler(&cache, depth, 0, 64);
        ASSERT_NO_THROW(h->onInstruction(pc, 1, 0, 0, false, false, 0)) << depth;
        EXPECT_EQ(cache.lowest, pc - 1) << depth << ": nothing below the instruction";
        // The instruction's line and the predicted one, each with the lines up to the top (64 fit).
        const int run = depth < 64 ? int(depth) : 64;
        EXPECT_EQ(cache.fetches, 2 * (1 + run)) << depth;
        h->release();
    }
}

TEST(InstPrefetch, AStraightLineCostsTwoProbesAndALineSizeOfZeroIsRefused) {
    Cache cache;
    for (uint64_t l = 0; l < 4; ++l) cache.lines.insert(l);
    InstPrefetchPlugin plugin;
    EXPECT_EQ(plugin.createHandler(&cache, 2, 0, 0), nullptr);
    InstPrefetchHandlerInterface* h = plugin.createHandler(&cache, 2, 0, 64);
    h->onInstruction(0x10, 4, 0, 0, false, false, 0);
    cache.probes = 0;
    h->onInstruction(0x14, 4, 0, 0, false, false, 0);
    EXPECT_EQ(cache.probes, 2);
    EXPECT_TRUE(cache.fetched.empty());
    h->release();

    // In the address space's last line too: the walk probes the instruction's line and ends
    // there, the next instruction is probed.
    const uint64_t top = ~uint64_t(63);
    cache.lines.insert(top / 64);
    h = plugin.createHandler(&cache, 2, 0, 64);
    h->onInstruction(top, 4, 0, 0, false, false, 0);
    cache.probes = 0;
    h->onInstruction(top + 4, 4, 0, 0, false, false, 0);
    EXPECT_EQ(cache.probes, 2);
    EXPECT_TRUE(cache.fetched.empty());
    h->release();
}

// Every probe and fetch in order; a line is present by a fixed pattern over line numbers, and
// fetches leave the pattern as it is, so that missing lines stay missing.
class Log : public InstPrefetchCacheInterface {
public:
    bool isPresent(uint64_t address, uint32_t) override {
        ops.push_back(address << 1);
        return (address / 64) % 5 != 3;
    }
    void fetch(uint64_t address, uint32_t) override { ops.push_back(address << 1 | 1); }
    std::vector<uint64_t> ops;
};

// The handler's rules step by step, without its short path for a straight line: the walk from
// the predicted address (from the instruction itself at the first), bounded to 64 lines, then
// the probe of the next predicted address.
struct Walker {
    Log& cache;
    uint32_t depth, line;
    uint64_t nextPc = 0;
    bool started = false;
    static uint32_t size(uint32_t isa) { return isa < 7 ? (isa == 2 ? 1 : isa % 2 ? 2 : 4) : 0; }
    // A run reaches line * depth in 32 bits; neither a run nor a step of the walk passes the top
    // of the address space.
    void run(uint64_t from) {
        for (uint64_t k = 1; k * line <= uint32_t(depth * line) && from <= ~uint64_t(0) - k * line; ++k)
            if (!cache.isPresent(from + k * line, 0)) cache.fetch(from + k * line, 0);
    }
    // A code outside the table is of size 0: the mask ~(0 - 1) in 32 bits clears the low 32 bits.
    void step(const Step& s) {
        const uint32_t n = size(s.isa), t = size(s.targetIsa);
        const uint64_t a = s.pc & ~uint64_t(n - 1);
        uint64_t p = started ? nextPc : a;
        started = true;
        for (uint64_t walked = 0; p <= a && walked < 64;) {
            uint64_t lines = 1;
            if (!cache.isPresent(p, 0)) {
                cache.fetch(p, 0);
                run(p);
                lines = uint64_t(depth) + 2;
            }
            if (p > ~uint64_t(0) - lines * line) break;
            p += lines * line;
            walked += lines;
        }
        nextPc = s.taken ? s.target & ~uint64_t(t - 1) : a + n;
        if (!cache.isPresent(nextPc, 0)) {
            cache.fetch(nextPc, 0);
            run(nextPc);
        }
    }
};

// Straight lines of each code through present and missing lines, taken branches, jumps the core
// did not flag, unknown codes of size 0: the handler probes and fetches exactly as the rules do.
TEST(InstPrefetch, TheStraightLineProbesAndFetchesAsTheWalkDoes) {
    std::vector<Step> steps;
    uint64_t pc = 0x1000;
    for (uint32_t k = 0; k < 600; ++k) {
        const uint32_t isa = k % 97 == 50 ? 9 : (k / 40) % 7; // runs of one code, now and then unknown
        steps.push_back({pc, isa, 0, 0, false});
        pc += Walker::size(isa) ? Walker::size(isa) : 4;
        if (k % 61 == 60) {
            steps.push_back({pc, 4, 0x1000 + (k % 7) * 0x1C4, 4, true}); // a taken branch
            pc = 0x1000 + (k % 7) * 0x1C4;
        } else if (k % 89 == 88) {
            pc += 0x2C0; // a forward jump the core did not flag
        }
    }
    steps.push_back({~uint64_t(0) - 0x20, 4, 0, 0, false}); // near the top: nothing wraps
    for (uint64_t a = ~uint64_t(0) - 0x1C; a < ~uint64_t(0) - 8; a += 4) steps.push_back({a, 4, 0, 0, false});
    for (uint32_t depth : {0u, 1u, 3u}) {
        Log viaHandler, viaRules;
        InstPrefetchPlugin plugin;
        InstPrefetchHandlerInterface* h = plugin.createHandler(&viaHandler, depth, 0, 64);
        Walker w{viaRules, depth, 64};
        for (const Step& s : steps) {
            h->onInstruction(s.pc, s.isa, s.target, s.targetIsa, s.taken, false, 0);
            w.step(s);
            ASSERT_EQ(viaHandler.ops, viaRules.ops) << "depth " << depth << " at 0x" << std::hex << s.pc;
            ASSERT_EQ(static_cast<InstPrefetchHandler*>(h)->nextPc(), w.nextPc) << std::hex << s.pc;
        }
        h->release();
    }
}

class CoreLibrary : public mfw::FactoryRegistry<InstPrefetchPluginInterface> {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return !std::strcmp(name, "InstPrefetchPluginInterface") ? this : nullptr;
    }
    bool AddFactory(mfw::FactoryPluginInterface<InstPrefetchPluginInterface>::Factory* f, int, int, int) override {
        factory = f;
        return true;
    }
    mfw::FactoryPluginInterface<InstPrefetchPluginInterface>::Factory* factory = nullptr;
};

class Simulation : public vrtapi::CAInterface {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return !std::strcmp(name, "mfw.ComponentRegistry") ? &registry : nullptr;
    }
    mfw::SimpleComponentRegistry registry;
};

TEST(InstPrefetch, ThePluginRegistersItsFactoryUnderItsInterfaceName) {
    static volatile auto keep = &InstPrefetchFactoryPlugin::Instantiate; // links the registration
    (void)keep;
    auto entry = mfw::builtinPluginTable().at("InstPrefetch");
    ASSERT_NE(entry, nullptr);
    auto* f = static_cast<RZO::v1::PluginFactory*>(entry()->ObtainInterface("PluginFactory0", 1, nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->getType(), "InstPrefetch");
    EXPECT_STREQ(f->GetTypeName(), "InstPrefetch"); // the frame's name
    EXPECT_STREQ(InstPrefetchFactoryPlugin::GetTypeName(), "InstPrefetch"); // the plugin type's own
    EXPECT_STREQ(f->GetType(), "InstPrefetch");
    EXPECT_EQ(f->getNumberOfParameters(), 0u);
    testing::internal::CaptureStdout();
    auto* plugin = static_cast<RZO::v0::PluginInstance*>(
        f->instantiate("pf", 0, nullptr)->ObtainInterface("PluginInstance0", 0, nullptr));
    EXPECT_STREQ(plugin->getName(), "pf");
    Simulation sim;
    CoreLibrary core;
    sim.registry.registerComponent("InstPrefetchPluginInterface", &core);
    EXPECT_EQ(plugin->RegisterSimulation(&sim), vrtapi::HUVE_STATUS_OK);
    ASSERT_NE(core.factory, nullptr);
    std::unique_ptr<InstPrefetchPluginInterface> object(core.factory->create());
    ASSERT_NE(object, nullptr);
    plugin->release();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
