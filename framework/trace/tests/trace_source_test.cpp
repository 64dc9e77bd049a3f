#include "mfw/trace_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "vp_testing/trace_listener.h"

namespace {

// A named trace class as models declare them.
struct trace_power_t : trace_source_t<void(uint32_t, uint8_t, trace_fixed_length_string<16>)> {
    void defineFields() override {
        defaultNameAndDescription("power_state", "The current state is %{STATE}.");
        addField("STATE", TraceEnumDescription("Power state").addValue(0, "OFF").addValue(1, "ON"), 0, 4);
        addField("LEVEL", "Level", 0, 1);
        addField("NOTE", "Free text", 5, 0, 16);
    }
};

std::map<uint32_t, std::string> namesOf(const mfw::MFWEventFieldType* f) {
    std::map<uint32_t, std::string> out;
    for (uint32_t i = 0; i < f->getNumEnumValues(); ++i)
        out[f->getEnumValue(i).value] = f->getEnumValue(i).name;
    return out;
}

} // namespace

TEST(TraceSourceClass, DefinesNameDescriptionAndFields) {
    trace_power_t t;
    t.defineFields();
    EXPECT_STREQ("power_state", t.getName());
    EXPECT_STREQ("The current state is %{STATE}.", t.getDescription());
    ASSERT_EQ(3u, t.getNumFields());
    const auto* state = t.getField(0);
    EXPECT_EQ(3u, state->getKind()) << "value names make an enumeration";
    EXPECT_EQ((std::map<uint32_t, std::string>{{0, "OFF"}, {1, "ON"}}), namesOf(state));
    EXPECT_EQ(0u, t.getField(1)->getKind());
    EXPECT_EQ(16u, t.getField(2)->getMaxSize());
    std::vector<uint8_t> rec;
    auto cb = [](void* u, const RZO::v1::EventClass* k, const uint8_t* r) {
        static_cast<std::vector<uint8_t>*>(u)->assign(r, r + k->getRecordSize());
    };
    t.getEventClass(7)->RegisterCallback(cb, &rec);
    t.fire(1, 2, "ok");
    ASSERT_EQ(2u + 4 + 1 + 18, rec.size());
    EXPECT_EQ(1, rec[2]);
    EXPECT_EQ(2, rec[6]);
    EXPECT_EQ(3, rec[7]);
    EXPECT_EQ('o', rec[9]);
}

TEST(TraceSourceClass, OverridesApplyToFieldsRegisteredAfterThem) {
    struct Case {
        const char* what;
        std::function<void(trace_power_t&)> setup;
        std::string name;
        std::string description;
        std::map<uint32_t, std::string> values;
    } cases[] = {
        {"none", [](trace_power_t&) {}, "STATE", "Power state", {{0, "OFF"}, {1, "ON"}}},
        {"replace names",
         [](trace_power_t& t) { t.replaceFieldValueNames("STATE", {{1, "ONE"}}); },
         "STATE",
         "Power state",
         {{1, "ONE"}}},
        {"add names",
         [](trace_power_t& t) {
             std::vector<std::pair<uint32_t, const char*>> more{{2, "TWO"}, {1, "ONE"}};
             t.addFieldValueNames("STATE", more.begin(), more.end());
         },
         "STATE",
         "Power state",
         {{0, "OFF"}, {1, "ONE"}, {2, "TWO"}}},
        {"empty new name keeps it, empty description replaces it",
         [](trace_power_t& t) {
             t.overrideFieldName("STATE", "");
             t.overrideFieldDescription("STATE", "");
         },
         "STATE",
         "",
         {{0, "OFF"}, {1, "ON"}}},
        {"rename",
         [](trace_power_t& t) {
             t.overrideFieldName("STATE", "PSTATE");
             t.overrideFieldName("NOPE", "X");
         },
         "PSTATE",
         "Power state",
         {{0, "OFF"}, {1, "ON"}}},
    };
    for (const Case& c : cases) {
        trace_power_t t;
        c.setup(t);
        t.defineFields();
        const auto* f = t.getField(0);
        EXPECT_EQ(c.name, f->getName()) << c.what;
        EXPECT_EQ(c.description, f->getDescription()) << c.what;
        EXPECT_EQ(c.values, namesOf(f)) << c.what;
    }
}

TEST(TraceSourceClass, ModelNamesSurviveDefineFields) {
    trace_power_t t;
    t.setName("mine");
    t.setDescription("my text");
    t.defineFields();
    EXPECT_STREQ("mine", t.getName());
    EXPECT_STREQ("my text", t.getDescription());
    // A plain field given names through an override becomes an enumeration.
    trace_power_t u;
    std::vector<std::pair<uint32_t, std::string>> levels{{5, "HIGH"}};
    u.addFieldValueNames("LEVEL", levels);
    u.defineFields();
    EXPECT_EQ(3u, u.getField(1)->getKind());
    EXPECT_STREQ("HIGH", u.getField(1)->getEnumName(5));
}

TEST(TraceSourceClass, TextsFromLiteralsBuffersAndStringsReadTheSame) {
    // The same source declared with literals, with texts in buffers overwritten
    // afterwards, and with temporary strings.
    struct Case {
        const char* what;
        std::function<void(trace_source_t<void(uint32_t, uint8_t)>&)> define;
    };
    char name[] = "source_name_longer_than_sixteen";
    char text[] = "source description longer than sixteen";
    char field[] = "FIELD_NAME_LONGER_THAN_SIXTEEN";
    char about[] = "field description longer than sixteen";
    char value[] = "VALUE_NAME_LONGER_THAN_SIXTEEN";
    const Case cases[] = {
        {"literals",
         [](auto& t) {
             t.setName("source_name_longer_than_sixteen");
             t.setDescription("source description longer than sixteen");
             t.trace_source_details::base::addField(&t, "FIELD_NAME_LONGER_THAN_SIXTEEN",
                        TraceEnumDescription("field description longer than sixteen")
                            .addValue(1, "VALUE_NAME_LONGER_THAN_SIXTEEN"),
                        0, 4);
             t.trace_source_details::base::addField(&t, "L", "Level", 0, 1);
         }},
        {"buffers",
         [&](auto& t) {
             t.setName(name);
             t.setDescription(static_cast<const char*>(text));
             t.trace_source_details::base::addField(&t, field, TraceEnumDescription(about).addValue(1, value), 0, 4);
             t.trace_source_details::base::addField(&t, std::string("L"), std::string("Level"), 0, 1);
             for (char* b : {name, text, field, about, value})
                 std::fill(b, b + std::strlen(b), 'x');
         }},
        {"strings",
         [](auto& t) {
             t.setName(std::string("source_name_longer") + "_than_sixteen");
             t.setDescription(std::string("source description longer") + " than sixteen");
             const std::string f = "FIELD_NAME_LONGER_THAN_SIXTEEN";
             t.trace_source_details::base::addField(&t, f.c_str(),
                        TraceEnumDescription(std::string("field description longer than sixteen"))
                            .addValue(1, std::string("VALUE_NAME_LONGER_THAN_SIXTEEN")),
                        0, 4);
             t.trace_source_details::base::addField(&t, "L", "Level", 0, 1);
             t.setName(t.getName()); // renamed with its own text
         }},
    };
    for (const Case& c : cases) {
        struct Source : trace_source_t<void(uint32_t, uint8_t)> {
            void defineFields() override {}
        } t;
        c.define(t);
        EXPECT_STREQ("source_name_longer_than_sixteen", t.getName()) << c.what;
        EXPECT_STREQ("source description longer than sixteen", t.getDescription()) << c.what;
        ASSERT_EQ(2u, t.getNumFields()) << c.what;
        const mfw::MFWEventFieldType* f = t.getFieldByName("FIELD_NAME_LONGER_THAN_SIXTEEN");
        ASSERT_EQ(t.getField(0), f) << c.what;
        EXPECT_STREQ("field description longer than sixteen", f->getDescription()) << c.what;
        EXPECT_EQ(3u, f->getKind()) << c.what;
        EXPECT_EQ((std::map<uint32_t, std::string>{{1, "VALUE_NAME_LONGER_THAN_SIXTEEN"}}), namesOf(f)) << c.what;
        EXPECT_STREQ("L", t.getField(1)->getName()) << c.what;
        EXPECT_STREQ("Level", t.getField(1)->getDescription()) << c.what;
    }
}

// Each trace class attaches names of its own to its fields, not those of the description nor
// those of another class declaring the same names.
TEST(TraceSourceClass, EachClassKeepsItsOwnCopiesOfTheValueNames) {
    struct Source : trace_source_t<void(uint32_t)> {
        void defineFields() override {}
    };
    const std::string ns = "ns";
    const TraceEnumDescription d = TraceEnumDescription("World").addValue(0, "s").addValue(1, ns);
    Source a, b;
    for (Source* t : {&a, &b})
        t->trace_source_details::base::addField(t, "WORLD", d, 0, 1);
    for (uint32_t i = 0; i < 2; ++i) {
        const char* inA = a.getField(0)->getEnumValue(i).name;
        const char* inB = b.getField(0)->getEnumValue(i).name;
        EXPECT_STREQ(d.at(i).second, inA);
        EXPECT_STREQ(d.at(i).second, inB);
        EXPECT_NE(d.at(i).second, inA) << i;
        EXPECT_NE(inA, inB) << i;
    }
}

TEST(TraceEnumDescription, ChainsAndLooksUp) {
    TraceEnumDescription d("ops");
    d.addValue(4, "ReadNotSharedDirty").addValue(5, std::string("ReadUnique")).addValueAlt(6, "CleanShared");
    EXPECT_STREQ("ReadUnique", d.nameOf(5));
    EXPECT_EQ(nullptr, d.nameOf(7));
    EXPECT_EQ(6u, d.at(2).first);
    EXPECT_THROW(d.at(3), std::out_of_range);
    trace_source_details::base b;
    const char* copy = b.keepCopy("abc");
    EXPECT_STREQ("abc", copy);
}

TEST(TraceSourceClass, DeferredFireHappensAtFlush) {
    trace_power_t t;
    t.defineFields();
    int n = 0;
    auto cb = [](void* u, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<int*>(u); };
    t.getEventClass(1)->RegisterCallback(cb, &n);
    trace_source_details::default_allocator queue;
    t.deferFire(queue, 1, 2, "x");
    t.deferFire(queue, 0, 3, "y");
    EXPECT_EQ(0, n);
    queue.flush();
    EXPECT_EQ(2, n);
    EXPECT_TRUE(queue.empty());
}

TEST(TraceSourceClass, DeferredFireHoldsCopiesOfItsTextsAndDeliversThemCutToTheField) {
    trace_power_t t;
    t.defineFields();
    vp_testing::TraceListener heard;
    heard.listen(t);
    trace_source_details::default_allocator queue;
    char text[64] = "as fired";
    t.deferFire(queue, 1, 2, text);
    std::strcpy(text, "changed since");
    t.deferFire(queue, 0, 3, "a text longer than its sixteen-byte field");
    t.deferFire(queue, 0, 4, nullptr);
    queue.flush();
    ASSERT_EQ(3u, heard.events.size());
    EXPECT_EQ("as fired", heard.events[0][2]);
    EXPECT_EQ("a text longer t", heard.events[1][2]);
    EXPECT_EQ("", heard.events[2][2]);
}

#include <gtest/gtest-spi.h>

// The shared listener reads a byte block by its length word; a helper that asks a block for a
// number fails the test instead of seeing 0.
TEST(TraceSourceClass, TheListenerReadsBlocksByTheirLengthAndNeverAsNumbers) {
    mfw::EventSource<uint32_t, mfw::size_and_pointer<8>> s("MIX", "");
    s.addField("V", "", 0, 4);
    s.addField("data", "", 0, 0, 8);
    vp_testing::TraceListener heard;
    heard.listen(s);
    static std::vector<uint8_t> last;
    RZO::v1::EventClass* ec = s.getEventClass(3);
    auto keep = [](void*, const RZO::v1::EventClass* k, const uint8_t* rec) {
        last.assign(rec, rec + k->getRecordSize());
    };
    ASSERT_EQ(0u, ec->RegisterCallback(keep, nullptr));
    const uint8_t bytes[] = {0x01, 0x02, 0xff, 0x00};
    s.fire(5, {3, bytes});
    ASSERT_EQ(1u, heard.events.size());
    EXPECT_EQ((std::vector<std::string>{"5", "[01 02 ff]"}), heard.events[0]);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(5u, vp_testing::TraceListener::number(ec, last.data(), 0));
    EXPECT_NONFATAL_FAILURE(vp_testing::TraceListener::number(ec, last.data(), 1), "field 1 (data) is no number");
    ec->UnregisterCallback(keep, nullptr);
}

// A deferred fire's argument block: each argument in declaration order in its own width, a text
// as its 16-bit length (the zero included) and a pointer to its copy; blocks compare by what the
// copies hold, not by where they are.
TEST(TraceSourceClass, TheArgumentBlockHoldsTheArgumentsInOrder) {
    using holder_t = mfw_meta::arg_holder_t<uint32_t, uint8_t, trace_fixed_length_string<16>>;
    static_assert(holder_t::kBytes == 4 + 1 + 2 + sizeof(const void*), "");
    const auto block_of = [](uint32_t number, uint8_t byte, const char* text) {
        std::vector<unsigned char> block(holder_t::kBytes);
        const uint16_t length = static_cast<uint16_t>(std::strlen(text) + 1);
        std::memcpy(block.data(), &number, 4);
        block[4] = byte;
        std::memcpy(block.data() + 5, &length, 2);
        std::memcpy(block.data() + 7, &text, sizeof text);
        return block;
    };
    const char first[] = "abc", same[] = "abc", other[] = "abd";
    const std::vector<unsigned char> a = block_of(7, 2, first), b = block_of(7, 2, same), c = block_of(7, 2, other),
                                     d = block_of(8, 2, first);
    std::vector<std::string> got;
    holder_t::apply(a.data(), [&](uint32_t number, uint8_t byte, const char* text) {
        got = {std::to_string(number), std::to_string(byte), text};
    });
    EXPECT_EQ((std::vector<std::string>{"7", "2", "abc"}), got);
    EXPECT_EQ(4u, holder_t::extraBytes(a.data()));
    EXPECT_TRUE(holder_t::equal(a.data(), b.data()));
    EXPECT_FALSE(holder_t::equal(a.data(), c.data()));
    EXPECT_FALSE(holder_t::equal(a.data(), d.data()));
    // The fire record's block is this one.
    static_assert(trace_source_details::fire_virtual_thunk_t<mfw::EventSource<uint32_t>, uint32_t>::kBlockBytes ==
                      mfw_meta::arg_holder_t<uint32_t>::kBytes,
                  "");
}
