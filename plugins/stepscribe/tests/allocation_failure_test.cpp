// A record text that cannot be stored for want of memory fails with the name of the buffer
// that could not grow. The plugin module allocates through this program's operator new, which
// refuses the sizes a test asks it to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "traced.h"

namespace {

// Allocations of at least this many bytes fail while it is not 0.
std::size_t g_refuseFrom = 0;

} // namespace

// Seen by the plugin module too; kept out of line, or the compiler pairs this malloc with the
// free of the delete.
__attribute__((noinline, visibility("default"))) void* operator new(std::size_t n) {
    if (g_refuseFrom && n >= g_refuseFrom)
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
__attribute__((noinline, visibility("default"))) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline, visibility("default"))) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The array forms too: a sanitizer's runtime serves them itself rather than through the above.
__attribute__((noinline, visibility("default"))) void* operator new[](std::size_t n) { return ::operator new(n); }
__attribute__((noinline, visibility("default"))) void operator delete[](void* p) noexcept { ::operator delete(p); }
__attribute__((noinline, visibility("default"))) void operator delete[](void* p, std::size_t) noexcept {
    ::operator delete(p);
}

namespace {

using namespace stepscribe_test;

// The text of the runtime error `fire` ends with, with allocations of `from` bytes and more
// refused while it runs; "" when it ends normally.
template <class Fire>
std::string failureOf(std::size_t from, Fire fire) {
    std::string what;
    g_refuseFrom = from;
    try {
        fire();
    } catch (const std::runtime_error& e) {
        what = e.what();
    } catch (const std::bad_alloc&) {
        what = "bad_alloc";
    }
    g_refuseFrom = 0;
    return what;
}

// The instruction and generic-event sources of a core, with room for long texts.
struct LongTexts {
    // PC OPCODE MODE ISET NS INST_COUNT DISASS SIZE PADDR NSDESC PADDR2 NSDESC2
    Source<uint64_t, uint32_t, uint8_t, uint8_t, bool, uint64_t, const char*, uint8_t, uint64_t, bool, uint64_t, bool>
        inst{"INST", ""};
    Source<const char*> event{"EVENT", ""};
    LongTexts() {
        const uint32_t U = FIELD_UNSIGNED, E = FIELD_ENUM, T = FIELD_STRING;
        const FakeCore::FieldSpec fields[] = {{"PC", U, 8},      {"OPCODE", U, 4}, {"MODE", E, 1},   {"ISET", U, 1},
                                              {"NS", U, 1},      {"INST_COUNT", U, 8}, {"DISASS", T, 0}, {"SIZE", U, 1},
                                              {"PADDR", U, 8},   {"NSDESC", U, 1}, {"PADDR2", U, 8}, {"NSDESC2", U, 1}};
        for (const auto& f : fields)
            inst.addField(f.name, "", f.kind, f.size, f.size ? 0 : 8192);
        inst.addEnumValue(2, 0x13, "svc");
        event.addField("MESSAGE", "", T, 0, 8192);
    }
    void instruction(uint64_t count, const char* text) {
        inst.fire(0x8000, 0xe3a00001, 0x13, 0, false, count, text, 4, 0x8000, false, 0x8000, false);
    }
};

// The disassembly and the message start with room for 64 bytes; a text of 100 grows the room to
// 64 + 100 = 164 bytes at once, so the growth fails when 164 bytes cannot be had, and not below.
TEST(RecordTextGrowth, ALongerTextGrowsTheRoomByItsOwnLength) {
    const struct {
        bool disassembly;
        std::size_t refuseFrom;
        const char* failure;
    } rows[] = {
        {true, 164, "disassembly realloc failed"},
        {true, 165, ""},
        {false, 164, "message realloc failed"},
        {false, 165, ""},
    };
    const std::string text(100, 'y');
    for (const auto& r : rows) {
        LongTexts texts;
        Traced t("|trace_generic_events=1|", 0, {"INST", "EVENT"}, false, {}, {&texts.inst, &texts.event});
        ASSERT_TRUE(t.registered) << t.err;
        FakeCore& c = *t.core;
        c.instStart.fire();
        texts.instruction(1, "MOV r0,#1");
        texts.event.fire("short");
        const std::string failure = failureOf(r.refuseFrom, [&] {
            if (r.disassembly)
                texts.instruction(2, text.c_str());
            else
                texts.event.fire(text.c_str());
        });
        EXPECT_EQ(failure, r.failure) << r.disassembly << " " << r.refuseFrom;
        c.instEnd.fire();
        const std::string lines = t.take();
        if (!*r.failure) {
            EXPECT_NE(lines.find((r.disassembly ? " : " : "EV ") + text + "\n"), std::string::npos) << lines;
        }
    }
}

TEST(RecordTextGrowth, AFailedGrowthNamesTheBufferThatCouldNotGrow) {
    LongTexts texts;
    Traced t("|trace_generic_events=1|", 0, {"INST", "EVENT"}, false, {}, {&texts.inst, &texts.event});
    ASSERT_TRUE(t.registered) << t.err;
    FakeCore& c = *t.core;
    const std::string longText(4000, 'x');
    c.instStart.fire();
    EXPECT_EQ(failureOf(4000, [&] { texts.instruction(1, longText.c_str()); }), "disassembly realloc failed");
    EXPECT_EQ(failureOf(4000, [&] { texts.event.fire(longText.c_str()); }), "message realloc failed");
    // With the memory there, the same texts are taken whole.
    texts.instruction(1, longText.c_str());
    texts.event.fire(longText.c_str());
    c.instEnd.fire();
    const std::string lines = t.take();
    EXPECT_NE(lines.find(" : " + longText + "\n"), std::string::npos) << lines.size();
    EXPECT_NE(lines.find("EV " + longText + "\n"), std::string::npos) << lines.size();

    // Ten lines fill the line ends a part starts with; the eleventh needs more of them, while
    // the text already has room for it.
    static const uint8_t kData[4] = {0x78, 0x56, 0x34, 0x12};
    c.instStart.fire();
    texts.instruction(2, "MOV r0,#1");
    for (int i = 0; i < 10; ++i)
        c.loads.fire(0x8000, 1, 0, 0, 4, 4, Block{4, kData}, 0, 3, 0, 0);
    EXPECT_EQ(failureOf(100, [&] { c.loads.fire(0x8000, 1, 0, 0, 4, 4, Block{4, kData}, 0, 3, 0, 0); }),
              "FBL realloc failed");
    c.instEnd.fire();
}

} // namespace
