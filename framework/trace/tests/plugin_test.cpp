// A trace plugin built as its own module subscribes through "ComponentTraceInterface1".
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "mfw/event_source.h"

namespace {

struct Plugin {
    void* handle = dlopen(VP_TRACE_PROBE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ~Plugin() {
        if (handle)
            dlclose(handle);
    }
    template <class F>
    F* fn(const char* name) {
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
};

// A model's source whose fire code passes the values it has, fewer than its fields at times.
struct PairSource : mfw::EventSourceBase {
    PairSource() : EventSourceBase("PAIR", "") {
        addField("A", "", 0, 4);
        addField("B", "", 0, 4);
    }
    void both(uint32_t a, uint32_t b) { fireValues(a, b); }
    void first(uint32_t a) { fireValues(a); }
};

} // namespace

TEST(TracePlugin, SubscribesAndReceivesRecordsAcrossTheModuleBoundary) {
    Plugin plugin;
    ASSERT_NE(nullptr, plugin.handle) << dlerror();
    auto* list = plugin.fn<int(vrtapi::CAInterface*, char*, size_t)>("probe_list");
    auto* subscribe = plugin.fn<int(vrtapi::CAInterface*, const char*, const char*)>("probe_subscribe");
    auto* unsubscribe = plugin.fn<int()>("probe_unsubscribe");
    auto* offset = plugin.fn<long(const char*)>("probe_offset");
    auto* records = plugin.fn<uint64_t()>("probe_records");
    auto* counter = plugin.fn<uint64_t()>("probe_counter");
    auto* last = plugin.fn<size_t(uint8_t*, size_t)>("probe_last_record");
    ASSERT_TRUE(list && subscribe && unsubscribe && offset && records && counter && last);

    mfw::ComponentTrace trace;
    mfw::EventSource<uint32_t, uint64_t, const char*> exec("EXEC", "instruction executed");
    exec.addField("PC", "", 0, 4);
    exec.addField("ADDR", "", 0, 8);
    exec.addField("NAME", "", 5, 0, 16);
    mfw::EventSource<uint8_t> bus("BUS", "");
    bus.addField("KIND", "", 0, 1);
    trace.addTraceSource(&exec);
    trace.addTraceSource(&bus);

    char text[128] = {};
    EXPECT_EQ(2, list(&trace, text, sizeof text));
    EXPECT_STREQ("BUS(1),EXEC(3)", text);
    EXPECT_EQ(-1, subscribe(&trace, "NOPE", "PC"));
    EXPECT_EQ(-1, subscribe(&trace, "EXEC", "BOGUS"));

    const int id = subscribe(&trace, "EXEC", "PC,NAME");
    ASSERT_GT(id, 0);
    EXPECT_TRUE(exec.isActive());
    EXPECT_EQ(2, offset("PC"));
    EXPECT_EQ(8, offset("NAME"));
    EXPECT_EQ(-1, offset("ADDR"));
    exec.fire(0x11223344u, 0x5555, "mov");
    exec.fire(0xA0B0C0D0u, 0x6666, "add");
    EXPECT_EQ(2u, records());
    EXPECT_EQ(2u, counter());
    uint8_t rec[64] = {};
    ASSERT_EQ(2u + 4 + 18, last(rec, sizeof rec));
    uint16_t gotId;
    uint32_t pc;
    uint16_t length;
    std::memcpy(&gotId, rec, 2);
    std::memcpy(&pc, rec + 2, 4);
    std::memcpy(&length, rec + 6, 2);
    EXPECT_EQ(id, gotId);
    EXPECT_EQ(0xA0B0C0D0u, pc);
    EXPECT_EQ(4, length);
    EXPECT_STREQ("add", reinterpret_cast<const char*>(rec + 8));

    EXPECT_EQ(0, unsubscribe());
    EXPECT_FALSE(exec.isActive());
    exec.fire(1, 2, "x");
    EXPECT_EQ(2u, records());
    EXPECT_EQ(3, unsubscribe());
}

TEST(TracePlugin, AShortFireKeepsTheUnreachedFieldsOfTheRecordBefore) {
    Plugin plugin;
    ASSERT_NE(nullptr, plugin.handle) << dlerror();
    auto* subscribe = plugin.fn<int(vrtapi::CAInterface*, const char*, const char*)>("probe_subscribe");
    auto* unsubscribe = plugin.fn<int()>("probe_unsubscribe");
    auto* last = plugin.fn<size_t(uint8_t*, size_t)>("probe_last_record");
    ASSERT_TRUE(subscribe && unsubscribe && last);

    mfw::ComponentTrace trace;
    PairSource pair;
    trace.addTraceSource(&pair);
    const int id = subscribe(&trace, "PAIR", "A,B");
    ASSERT_GT(id, 0);
    auto fields = [&] {
        uint8_t rec[16] = {};
        EXPECT_EQ(10u, last(rec, sizeof rec));
        uint32_t a, b;
        std::memcpy(&a, rec + 2, 4);
        std::memcpy(&b, rec + 6, 4);
        return std::vector<uint32_t>{a, b};
    };
    pair.both(1, 2);
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), fields());
    pair.first(3);
    EXPECT_EQ((std::vector<uint32_t>{3, 2}), fields());
    pair.both(5, 6);
    EXPECT_EQ((std::vector<uint32_t>{5, 6}), fields());
    pair.first(7);
    EXPECT_EQ((std::vector<uint32_t>{7, 6}), fields());
    EXPECT_EQ(0, unsubscribe());
}
