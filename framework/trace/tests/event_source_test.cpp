/*
 * Pins down how an event source turns fired values into byte records and delivers them. Asking a
 * source for a field mask creates an event class with a process-wide id. A fire counts the event,
 * then builds each class's record in one buffer, as a two-byte id followed by the selected fields,
 * and calls that class's subscribers. Recorder copies what it receives, since the buffer is
 * reused. Further tests cover activation, counters, calls back into a source during delivery, and
 * HearingWord bits, all with the process-wide bypass reset by Quiet.
 */
#include "mfw/event_source.h"
#include "vqm/environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A subscriber that keeps every record it receives.
struct Recorder {
    // Grows in step with classIds: entry i of both belongs to the same delivery.
    std::vector<Bytes> records;
    std::vector<uint16_t> classIds;
    static void cb(void* user, const RZO::v1::EventClass* k, const uint8_t* record) {
        auto* r = static_cast<Recorder*>(user);
        // The pointer leads into the source's buffer, which the next record overwrites, so the
        // bytes are copied here.
        r->records.emplace_back(record, record + k->getRecordSize());
        r->classIds.push_back(k->getId());
    }
    // The pair of cb and this identifies the subscription; UnregisterCallback needs the same pair
    // to find it again.
    void subscribe(RZO::v1::EventClass* k) { ASSERT_EQ(0u, k->RegisterCallback(cb, this)); }
};

// Bypass off for every source of these tests.
class Quiet : public ::testing::Test {
protected:
    void SetUp() override {
        // The bypass setting outlives a single test. A value forced earlier, or one taken from the
        // environment, would make fires print, and some tests expect the captured stderr to be
        // empty.
        mfw::EventSourceBase::resetBypass();
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    }
};
} // namespace

using EventSourceTest = Quiet;

TEST_F(EventSourceTest, ClassIdsAndRecordBytesOfEachMask) {
    mfw::EventSource<uint32_t, uint64_t> s("s", "d");
    ASSERT_EQ(0, s.addField("A", "", 0, 4));
    ASSERT_EQ(1, s.addField("B", "", 0, 8));
    Recorder r1, r2, r3;
    // Bit i of the mask selects field i, so 1 is A alone, 2 is B alone and 3 is both.
    auto* k1 = s.getEventClass(1);
    auto* k2 = s.getEventClass(2);
    auto* k3 = s.getEventClass(3);
    // Ids start at 1 and are shared by the sources of the process, so these exact numbers require
    // that no class was made before this test.
    EXPECT_EQ(1, k1->getId());
    EXPECT_EQ(2, k2->getId());
    EXPECT_EQ(3, k3->getId());
    EXPECT_EQ(k1, s.getEventClass(1)); // same mask, same class
    EXPECT_EQ(k3, s.eventClassFor(3));  // the trace plugins' name for it
    EXPECT_EQ(k3->fieldOffset(1), k3->getFieldOffset(1));
    // Two id bytes and the four bytes of A come before B.
    EXPECT_EQ(k3->fieldOffset(1), 6u);
    EXPECT_EQ(k3->fieldTypeAt(1), k3->getField(1));
    EXPECT_STREQ(k3->fieldTypeAt(1)->getName(), "B");
    r1.subscribe(k1);
    r2.subscribe(k2);
    r3.subscribe(k3);
    s.fire(7, 9);
    EXPECT_EQ((Bytes{1, 0, 7, 0, 0, 0}), r1.records.at(0));
    EXPECT_EQ((Bytes{2, 0, 9, 0, 0, 0, 0, 0, 0, 0}), r2.records.at(0));
    EXPECT_EQ((Bytes{3, 0, 7, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}), r3.records.at(0));
    // Another source continues the process-wide ids.
    mfw::EventSource<> t("t", "");
    EXPECT_EQ(4, t.getEventClass(0)->getId());
}

TEST_F(EventSourceTest, LayoutOffsetsAndValueIndex) {
    mfw::EventSourceBase s("s", "");
    s.addField("a", "", 0, 4);
    s.addField("b", "", 0, 8);
    s.addField("c", "", 0, 0, 64);
    s.addField("d", "", 0, 2);
    // Selects b and d. b starts at 2, behind the id, d at 2 + 8 = 10, and the record ends at 12.
    auto* k = s.getEventClass(0b1010);
    EXPECT_EQ(2u, k->getNumFields());
    EXPECT_EQ(2u, k->getFieldOffset(0));
    EXPECT_EQ(10u, k->getFieldOffset(1));
    EXPECT_EQ(12u, k->getRecordSize());
    // Positions count the selected fields, not the source's. This class has positions 0 and 1, so
    // 2 is out of range and gives offset 0 and a null field.
    EXPECT_EQ(0u, k->getFieldOffset(2));
    EXPECT_EQ(nullptr, k->getField(2));
    EXPECT_STREQ("d", k->getField(1)->getName());
    auto* v = s.getEventClass(0b0100);
    // A variable field has a two-byte length word before its bytes. The offset points past it, to
    // 4, and the record takes 2 + 2 + 64 = 68 bytes.
    EXPECT_EQ(4u, v->getFieldOffset(0));
    EXPECT_EQ(68u, v->getRecordSize());
    auto* all = s.getEventClass(0b1111);
    EXPECT_EQ(-1, k->GetValueIndex("a")); // exists, not selected
    EXPECT_EQ(-1, k->GetValueIndex("zz"));
    // The answer is the position within the class: d is field 3 of the source but second among the
    // fields selected here.
    EXPECT_EQ(1, k->GetValueIndex("d"));
    EXPECT_EQ(2, all->GetValueIndex("c"));
    EXPECT_EQ(0b1111u, s.getCombinedMask());
    // The id, then 4, 8 and 2 bytes for the fixed fields and 66 for c, which is its room of 64
    // plus the length word.
    EXPECT_EQ(2u + 4 + 8 + 66 + 2, s.getMaxRecordSize());
}

TEST_F(EventSourceTest, FieldLookupAndValueNames) {
    mfw::EventSourceBase s("s", "desc");
    s.addField("x", "xd", 3, 4);
    EXPECT_EQ(nullptr, s.getField(1));
    EXPECT_EQ(nullptr, s.getFieldByName("y"));
    const auto* f = s.getFieldByName("x");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(&s, f->getSource());
    EXPECT_EQ(4u, f->getMaxSize()); // maximum 0 becomes the size
    EXPECT_EQ(nullptr, f->getEnumName(0));
    EXPECT_TRUE(s.addEnumValue(0, 5, "FIVE"));
    EXPECT_TRUE(s.addEnumValue(0, 1, "ONE"));
    // A value can be named once; the second attempt is refused and "FIVE" stays.
    EXPECT_FALSE(s.addEnumValue(0, 5, "OTHER"));
    EXPECT_FALSE(s.addEnumValue(3, 5, "X"));
    EXPECT_STREQ("FIVE", f->getEnumName(5));
    ASSERT_EQ(2u, f->getNumEnumValues());
    // Values are kept in numeric order: 1 was added after 5 but stands at position 0.
    EXPECT_EQ(1u, f->getEnumValue(0).value);
    EXPECT_EQ(nullptr, f->getEnumValue(2).name); // position checked
    EXPECT_TRUE(s.setEnumValueName(0, 1, "UNO"));
    EXPECT_FALSE(s.setEnumValueName(0, 2, "DUE"));
    EXPECT_STREQ("UNO", f->getEnumName(1));
    EXPECT_TRUE(s.removeEnumValue(0, 1));
    EXPECT_FALSE(s.removeEnumValue(0, 1));
    mfw::EventSourceBase t("t", "");
    // Copies the kind and the value names of a field that belongs to another source, so 5 reads as
    // "FIVE" here too.
    EXPECT_EQ(0, t.addFieldLike("y", "yd", f));
    EXPECT_STREQ("FIVE", t.getField(0)->getEnumName(5));
    EXPECT_EQ(3u, t.getField(0)->getKind());
}

// However many fields a source has, and whichever of them were made elsewhere and handed over,
// each field stays where it was made and keeps its own name, index, kind, sizes and value names.
TEST_F(EventSourceTest, FieldsStayWhereTheyWereMadeAsMoreAreAdded) {
    struct Case {
        int fields;
        std::vector<int> adopted; // positions of fields handed over instead of made
        std::vector<int> alike;   // positions of fields made like field 0
    };
    // The counts lie on both sides of 4, 8 and 16 and at the limit of 32. Sizes like these are
    // where a growing array commonly moves its elements, which would show as a changed field
    // pointer.
    const std::vector<Case> cases = {
        {1, {}, {}},          {4, {}, {}},           {5, {}, {}},     {8, {}, {3}},
        {9, {0}, {}},         {16, {15}, {4, 8}},    {17, {}, {16}},  {24, {1, 2, 3}, {}},
        {32, {}, {31}},       {32, {0, 5, 9, 31}, {}}, {32, {4, 8, 16}, {6, 12, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("fields " + std::to_string(c.fields));
        mfw::EventSourceBase s("s", "");
        std::vector<const mfw::MFWEventFieldType*> made;
        auto has = [](const std::vector<int>& v, int i) { return std::find(v.begin(), v.end(), i) != v.end(); };
        for (int i = 0; i < c.fields; ++i) {
            const std::string name = "field_" + std::to_string(i) + "_with_a_name_of_its_own";
            int32_t index;
            if (has(c.adopted, i))
                index = s.adoptField(new mfw::MFWEventFieldType(name, "adopted", 3, 4, 0));
            else if (has(c.alike, i) && i > 0)
                index = s.addFieldLike(name, "alike", s.getField(0));
            else
                index = s.addField(name, "made", 3, 4);
            ASSERT_EQ(i, index);
            // The address is noted right after the field is added and compared once the rest are
            // in place.
            made.push_back(s.getField(uint32_t(i)));
            if (i == 0) {
                // Named before later fields are made like field 0, so that those copies carry the
                // name as well.
                ASSERT_TRUE(s.addEnumValue(0, 7, "SEVEN"));
            }
        }
        if (c.fields == int(mfw::EventSourceBase::kMaxFields)) {
            EXPECT_EQ(-1, s.addField("one_too_many", "", 3, 4));
            EXPECT_EQ(-1, s.adoptField(new mfw::MFWEventFieldType("one_too_many", "", 3, 4, 0)));
        }
        ASSERT_EQ(uint32_t(c.fields), s.getNumFields());
        for (int i = 0; i < c.fields; ++i) {
            const mfw::MFWEventFieldType* f = s.getField(uint32_t(i));
            const std::string name = "field_" + std::to_string(i) + "_with_a_name_of_its_own";
            EXPECT_EQ(made[std::size_t(i)], f) << i;
            EXPECT_EQ(f, s.getFieldByName(name.c_str())) << i;
            EXPECT_EQ(name, f->getName());
            EXPECT_EQ(uint32_t(i), f->getIndex());
            EXPECT_EQ(&s, f->getSource());
            EXPECT_EQ(3u, f->getKind());
            EXPECT_EQ(4u, f->getSize());
            // Mirrors the choice made while building: adoption is tested first there, so a field
            // that is adopted and also listed as alike would not have copied the names.
            const bool sharesNames = i == 0 || (has(c.alike, i) && !has(c.adopted, i));
            const char* seven = f->getEnumName(7);
            if (sharesNames) {
                ASSERT_NE(nullptr, seven) << i;
                EXPECT_STREQ("SEVEN", seven) << i;
            } else {
                EXPECT_EQ(nullptr, seven) << i;
            }
        }
    }
}

TEST_F(EventSourceTest, FieldsThatCouldOverrunTheRecordAreRefused) {
    mfw::EventSourceBase s("s", "");
    EXPECT_EQ(-1, s.addField("v", "", 0, 0, 0)); // variable without room
    // A fixed size of 3 is refused, as is a maximum below the size in the next line. 70000 is more
    // than a 16-bit length word can state.
    EXPECT_EQ(-1, s.addField("odd", "", 0, 3));
    EXPECT_EQ(-1, s.addField("small", "", 0, 8, 4));
    EXPECT_EQ(-1, s.addField("huge", "", 5, 0, 70000));
    // Fills all 32 places, one for each bit of a class mask, so the next field has no bit left.
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(i, s.addField("f" + std::to_string(i), "", 0, 1));
    EXPECT_EQ(-1, s.addField("f32", "", 0, 1));
    EXPECT_EQ(32u, s.getNumFields());

    mfw::EventSourceBase t("t", "");
    t.addField("a", "", 0, 4);
    t.getEventClass(1);
    EXPECT_EQ(-1, t.addField("late", "", 0, 0, 4096)); // class layouts are fixed
    EXPECT_EQ(1u, t.getNumFields());
    mfw::EventSource<uint32_t> u("u", "");
    u.addField("a", "", 0, 4);
    uint64_t c = 0;
    u.addCounter(&c); // the buffer now exists
    // The buffer was sized for the fields known when listening began. A later field would make the
    // record longer than that, whether it is added or adopted.
    EXPECT_EQ(-1, u.addField("late", "", 0, 8));
    EXPECT_EQ(-1, u.adoptField(new mfw::MFWEventFieldType("late", "", 0, 8, 0)));
}

// The steps by their other names give the records of the fire they stand for.
TEST_F(EventSourceTest, CountFireAppendU8FieldAndFireStrAreTheFireSteps) {
    mfw::EventSource<uint8_t, uint8_t> fired("fired", ""), built("built", "");
    for (auto* s : {&fired, &built}) {
        s->addField("a", "", 0, 1);
        s->addField("e", "", 3, 1);
    }
    Recorder a, b;
    a.subscribe(fired.getEventClass(3));
    b.subscribe(built.getEventClass(3));
    fired.fire(0x12, 0xfe);
    // The manual order is that of a fire: count first, then begin, append each field in turn and
    // deliver for a class, and end once at the close.
    built.countFire();
    mfw::MFWEventClass* k = built.getEventClassAt(0);
    built.beginRecord(k);
    built.appendU8Field(0x12);
    built.appendU8Field(0xfe);
    built.deliverRecord(k);
    built.endFire();
    ASSERT_EQ(1u, b.records.size());
    // The two sources have different class ids, so the comparison starts behind the two id bytes.
    EXPECT_EQ(Bytes(a.records.at(0).begin() + 2, a.records.at(0).end()),
              Bytes(b.records.at(0).begin() + 2, b.records.at(0).end()));
    EXPECT_EQ(fired.getFireCount(), built.getFireCount());
    mfw::EventSource<const char*> text("text", ""), str("str", "");
    for (auto* s : {&text, &str})
        s->addField("t", "", 5, 0, 8);
    Recorder t, u;
    t.subscribe(text.getEventClass(1));
    u.subscribe(str.getEventClass(1));
    // One text that fits, one empty and one longer than the room of 8.
    for (const char* piece : {"abc", "", "abcdefghij"}) {
        text.fire(piece);
        str.fireStr(piece);
    }
    ASSERT_EQ(3u, u.records.size());
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Bytes(t.records.at(i).begin() + 2, t.records.at(i).end()),
                  Bytes(u.records.at(i).begin() + 2, u.records.at(i).end()))
            << i;
}

TEST_F(EventSourceTest, StringsAndByteBlocksAreCutToTheirRoom) {
    struct Case {
        const char* text;
        Bytes expected; // length word and stored bytes
    } cases[] = {
        {"abcdefghij", {8, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}},
        {"ab", {3, 0, 'a', 'b', 0}},
        {"", {1, 0, 0}},
        {nullptr, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        mfw::EventSource<const char*, uint8_t> s("s", "");
        s.addField("t", "", 5, 0, 8);
        s.addField("n", "", 0, 1);
        Recorder r;
        r.subscribe(s.getEventClass(3));
        s.fire(c.text, 0x5a);
        const Bytes& rec = r.records.at(0);
        // The id, then 2 + 8 bytes for the text whatever its length, then one byte for n, which
        // therefore sits at 12.
        ASSERT_EQ(2u + 10 + 1, rec.size());
        EXPECT_EQ(c.expected, Bytes(rec.begin() + 2, rec.begin() + 2 + c.expected.size()));
        EXPECT_EQ(0x5a, rec[12]) << "the next field follows the whole room";
    }
    uint8_t bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);
    // The length and the pointer are two values that together fill one block field, so three
    // values serve two fields here.
    mfw::EventSource<uint32_t, const uint8_t*, uint8_t> b("b", "");
    b.addField("blk", "", 0, 0, 16);
    b.addField("n", "", 0, 1);
    Recorder r;
    r.subscribe(b.getEventClass(3));
    b.fire(20, bytes, 0x77);
    const Bytes& rec = r.records.at(0);
    ASSERT_EQ(2u + 18 + 1, rec.size());
    // The length word is stored low byte first. It holds 16, the room, and not the 20 asked for.
    EXPECT_EQ(16, rec[2] | rec[3] << 8);
    EXPECT_EQ(Bytes(bytes, bytes + 16), Bytes(rec.begin() + 4, rec.begin() + 20));
    EXPECT_EQ(0x77, rec[20]);
    mfw::EventSource<mfw::size_and_pointer<16>> p("p", "");
    p.addField("blk", "", 0, 0, 16);
    Recorder rp;
    rp.subscribe(p.getEventClass(1));
    // Here one value carries both length and pointer. Three is below the room of 16, so it is
    // stored unchanged.
    p.fire({3, bytes});
    EXPECT_EQ((Bytes{1, 2, 3}), Bytes(rp.records.at(0).begin() + 4, rp.records.at(0).begin() + 7));
    EXPECT_EQ(3, rp.records.at(0)[2]);
}

// A block length that reads as negative in 32 bits stores nothing of the block: neither
// its bytes nor its room's worth read from the pointer; the next field keeps its place.
TEST_F(EventSourceTest, ANegativeBlockLengthStoresNoBytes) {
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(0xa0 + i);
    auto check = [&](auto length) {
        // The source's first value type follows the length passed in, so that signed and unsigned
        // lengths of 32 and 64 bits go through the same checks.
        mfw::EventSource<decltype(length), const uint8_t*, uint8_t> s("s", "");
        s.addField("blk", "", 0, 0, 16);
        s.addField("n", "", 0, 1);
        Recorder r;
        r.subscribe(s.getEventClass(3));
        s.fire(length, bytes, 0x77);
        const Bytes& rec = r.records.at(0);
        ASSERT_EQ(2u + 18 + 1, rec.size());
        // The unary plus prints the length as a number whatever integer type it has.
        EXPECT_EQ(0, rec[2] | rec[3] << 8) << "length " << +length;
        EXPECT_EQ(Bytes(16, 0), Bytes(rec.begin() + 4, rec.begin() + 20)) << "length " << +length;
        EXPECT_EQ(0x77, rec[20]);
    };
    check(int32_t{-1});
    check(uint32_t{0xFFFFFFFFu});
    // Positive as a 64-bit value, but its low 32 bits read as a negative number, so it is treated
    // like -1.
    check(uint64_t{0x80000000u});
    check(int64_t{-16});
}

TEST_F(EventSourceTest, IntegerWidthsSignsPointersAndSixteenByteFields) {
    enum class Mode : uint16_t { A = 0x1234 };
    // Six values feed five fields, because the field of 16 bytes takes two of them.
    mfw::EventSource<int, bool, Mode, uint64_t, uint64_t, const char*> s("s", "");
    s.addField("i", "", 1, 8);  // sign-extended
    s.addField("b", "", 2, 1);
    s.addField("m", "", 3, 1);  // truncated
    s.addField("w", "", 0, 16); // two values
    // A text value sent to a fixed field of 8 bytes is stored as its address; the characters are
    // not copied.
    s.addField("p", "", 0, 8);  // the text's address
    Recorder r;
    r.subscribe(s.getEventClass(0x1f));
    const char* text = "x";
    s.fire(-2, true, Mode::A, 0x1111, 0x2222, text);
    const Bytes& rec = r.records.at(0);
    ASSERT_EQ(2u + 8 + 1 + 1 + 16 + 8, rec.size());
    EXPECT_EQ(Bytes(8, 0xff).size(), 8u);
    // -2 is widened with its sign from four to eight bytes: fe, followed by seven ff.
    EXPECT_EQ((Bytes{0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), Bytes(rec.begin() + 2, rec.begin() + 10));
    EXPECT_EQ(1, rec[10]);
    EXPECT_EQ(0x34, rec[11]);
    uint64_t lo, hi, p;
    // Offset 12 is the id plus fields of 8, 1 and 1 bytes. The value is not aligned within the
    // record, so it is copied out and not read through a cast pointer.
    std::memcpy(&lo, &rec[12], 8);
    std::memcpy(&hi, &rec[20], 8);
    std::memcpy(&p, &rec[28], 8);
    EXPECT_EQ(0x1111u, lo);
    EXPECT_EQ(0x2222u, hi);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(text), p);
}

TEST_F(EventSourceTest, FixedFieldsOfEveryMaskTakeTheirBytesInOneFire) {
    enum class Kind : int8_t { Low = -3 };
    mfw::EventSource<int8_t, bool, Kind, uint64_t, uint16_t, uint32_t> s("fixed", "");
    s.addField("a", "", 1, 4); // sign-extended
    s.addField("b", "", 2, 1);
    s.addField("k", "", 3, 2); // the enumeration's value, sign-extended
    s.addField("w", "", 0, 1); // the low byte
    s.addField("h", "", 0, 2);
    s.addField("v", "", 0, 8);
    // What each field must hold for the fire below. For example, -3 in four bytes is fd ff ff ff,
    // and 0x1188 cut to one byte is 88.
    const Bytes fieldBytes[6] = {{0xfd, 0xff, 0xff, 0xff}, {1}, {0xfd, 0xff}, {0x88}, {0x34, 0x12},
                                 {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}};
    std::vector<std::unique_ptr<Recorder>> recorders;
    // Six fields have 64 subsets. Mask 0 belongs to them and gives a record made of the id alone.
    for (uint32_t mask = 0; mask < 64; ++mask) {
        recorders.emplace_back(new Recorder);
        recorders.back()->subscribe(s.getEventClass(mask));
    }
    // The second round has to repeat the first exactly, so no position in the buffer may carry
    // over from one fire to the next.
    for (int round = 0; round < 2; ++round)
        s.fire(-3, true, Kind::Low, 0x1188, 0x1234, 0x12345678);
    for (uint32_t mask = 0; mask < 64; ++mask) {
        const uint16_t id = s.getEventClass(mask)->getId();
        Bytes expected{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
        for (uint32_t f = 0; f < 6; ++f)
            if ((mask >> f) & 1)
                expected.insert(expected.end(), fieldBytes[f].begin(), fieldBytes[f].end());
        ASSERT_EQ(2u, recorders[mask]->records.size()) << mask;
        EXPECT_EQ(expected, recorders[mask]->records[0]) << "mask " << mask;
        EXPECT_EQ(expected, recorders[mask]->records[1]) << "mask " << mask;
    }
}

namespace {
// Fired both with values of its fields' sizes and with wider ones.
struct TwoBytes : mfw::EventSource<uint8_t, uint8_t> {
    using EventSource::EventSource;
    // Hands 32-bit values straight to fireValues. Going through fire would narrow them to its
    // uint8_t parameters before the source saw them.
    void fireWide(uint32_t a, uint32_t b) { fireValues(a, b); }
};
} // namespace

TEST_F(EventSourceTest, FieldsOfTheirValuesSizesTakeTheSameBytes) {
    enum class Kind : int16_t { Low = -3 };
    mfw::EventSource<int8_t, bool, Kind, uint64_t, uint16_t, uint32_t> s("packed", "");
    // These are the sizes of the value types themselves, so the fields take 1 + 1 + 2 + 8 + 2 + 4
    // = 18 bytes and no value is cut or widened.
    const uint32_t sizes[6] = {1, 1, 2, 8, 2, 4};
    for (uint32_t f = 0; f < 6; ++f)
        s.addField(std::string(1, char('a' + f)), "", f == 2 ? 3 : 0, sizes[f]);
    Recorder all, some;
    all.subscribe(s.getEventClass(63));
    // 0x29 has bits 0, 3 and 5 set and so selects a, d and f, which are not neighbours in the full
    // record.
    some.subscribe(s.getEventClass(0x29));
    s.fire(-3, true, Kind::Low, 0x1122334455667788ull, 0x1234, 0x89abcdef);
    s.fire(5, false, static_cast<Kind>(7), 1, 2, 3);
    const uint16_t id = s.getEventClass(63)->getId(), someId = s.getEventClass(0x29)->getId();
    const Bytes head{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
    Bytes first = head, second = head;
    for (uint8_t b : {0xfd, 1, 0xfd, 0xff, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x34, 0x12, 0xef, 0xcd,
                      0xab, 0x89})
        first.push_back(b);
    for (uint8_t b : {5, 0, 7, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0, 0, 0})
        second.push_back(b);
    ASSERT_EQ(2u, all.records.size());
    EXPECT_EQ(first, all.records[0]);
    EXPECT_EQ(second, all.records[1]);
    EXPECT_EQ((Bytes{static_cast<uint8_t>(someId), static_cast<uint8_t>(someId >> 8), 0xfd, 0x88, 0x77, 0x66, 0x55,
                     0x44, 0x33, 0x22, 0x11, 0xef, 0xcd, 0xab, 0x89}),
              some.records.at(0));
    // Values wider than their fields are cut to them, whichever kind of fire came first.
    TwoBytes t("two", "");
    t.addField("a", "", 0, 1);
    t.addField("b", "", 0, 1);
    Recorder r;
    r.subscribe(t.getEventClass(3));
    t.fire(0x11, 0x22);
    // 0x1ff is cut to ff. The ordinary fires before and after it must come out the same as without
    // it.
    t.fireWide(0x1ff, 2);
    t.fire(3, 4);
    const uint8_t tid = static_cast<uint8_t>(t.getEventClass(3)->getId());
    // The second id byte is given as 0, which holds while this class's id is below 256.
    EXPECT_EQ((std::vector<Bytes>{{tid, 0, 0x11, 0x22}, {tid, 0, 0xff, 2}, {tid, 0, 3, 4}}), r.records);
}

namespace {
enum class Mode : int8_t { Down = -2, Up = 5 };
using Mixed = mfw::EventSource<bool, uint8_t, int16_t, Mode, uint32_t, int64_t, uint64_t>;
struct MixedValues {
    bool b;
    uint8_t u8;
    int16_t s16;
    Mode mode;
    uint32_t u32;
    int64_t s64;
    uint64_t u64;
};
// The record of each class built value by value with the fire steps, counted first (under
// the components' name for the count).
void fireStepByStep(Mixed& s, const MixedValues& v) {
    s.countFire();
    // Classes are taken by index, in the order of their creation, as a fire takes them.
    for (std::size_t c = 0; c < s.getNumEventClasses(); ++c) {
        mfw::MFWEventClass* k = s.getEventClassAt(c);
        s.beginRecord(k);
        // Each class is given all seven values in field order. Those outside its mask are passed
        // over by the source, so the caller needs no test of its own.
        s.appendField(v.b);
        s.appendField(v.u8);
        s.appendField(v.s16);
        s.appendField(v.mode);
        s.appendField(v.u32);
        s.appendField(v.s64);
        s.appendField(v.u64);
        s.deliverRecord(k);
    }
    s.endFire();
}
} // namespace

TEST_F(EventSourceTest, AFireOfIntegersGivesTheRecordsOfTheFireSteps) {
    // Field sizes of the values' own (a record of every field is one copy of the values) and
    // others (each value cut or widened to its field).
    const std::vector<std::vector<uint32_t>> layouts = {{1, 1, 2, 1, 4, 8, 8}, {1, 2, 4, 2, 2, 4, 1}};
    const std::vector<MixedValues> values = {
        {true, 0xff, -2, Mode::Down, 0x89abcdef, -3, 0x1122334455667788ull},
        {false, 0, 0x7fff, Mode::Up, 0, INT64_MIN, ~uint64_t(0)},
        {true, 7, -32768, static_cast<Mode>(0), 1, 0x0102030405060708ll, 0},
    };
    for (std::size_t l = 0; l < layouts.size(); ++l) {
        Mixed fired("fired", ""), built("built", "");
        for (Mixed* s : {&fired, &built})
            for (uint32_t f = 0; f < 7; ++f)
                s->addField(std::string(1, char('a' + f)), "", f == 3 ? 3 : 0, layouts[l][f]);
        // Every field, some, none: each its own class, in this order on both sources.
        const uint32_t masks[] = {0x7f, 0x55, 0x2a, 0};
        std::vector<std::unique_ptr<Recorder>> fromFire, fromSteps;
        for (uint32_t mask : masks) {
            fromFire.emplace_back(new Recorder);
            fromFire.back()->subscribe(fired.getEventClass(mask));
            fromSteps.emplace_back(new Recorder);
            fromSteps.back()->subscribe(built.getEventClass(mask));
        }
        for (const MixedValues& v : values) {
            fired.fire(v.b, v.u8, v.s16, v.mode, v.u32, v.s64, v.u64);
            fireStepByStep(built, v);
        }
        // The same bytes after each source's own class id.
        auto fields = [](const Recorder& r, uint16_t id) {
            std::vector<Bytes> out;
            for (const Bytes& b : r.records) {
                // The id is checked before it is stripped, since the two sources' records can only
                // be compared without it.
                EXPECT_EQ(id, b.at(0) | b.at(1) << 8);
                out.emplace_back(b.begin() + 2, b.end());
            }
            return out;
        };
        for (std::size_t m = 0; m < fromFire.size(); ++m) {
            ASSERT_EQ(values.size(), fromFire[m]->records.size()) << "layout " << l << " mask " << masks[m];
            EXPECT_EQ(fields(*fromSteps[m], built.getEventClass(masks[m])->getId()),
                      fields(*fromFire[m], fired.getEventClass(masks[m])->getId()))
                << "layout " << l << " mask " << masks[m];
        }
        EXPECT_EQ(built.getFireCount(), fired.getFireCount());
    }
}

// A fire with fewer values than fields is a fire like any other: it is counted, every class gets
// its record, counters are checked and the bypass prints it. The fields the values do not reach
// keep what earlier records left there, here the second field of a class nobody subscribes to.
TEST_F(EventSourceTest, FewerValuesThanFieldsFireAndLeaveTheRestAsEarlierRecordsDid) {
    mfw::EventSource<int32_t, int32_t> s("short", "");
    for (const char* name : {"a", "b", "c"})
        s.addField(name, "", 0, 4);
    mfw::MFWEventClass* ab = s.getEventClass(3); // nobody subscribes; built first
    mfw::MFWEventClass* ac = s.getEventClass(5);
    struct Seen {
        std::vector<Bytes> records;
        std::vector<uint32_t> counts;
        mfw::EventSourceBase* source;
    } seen{{}, {}, &s};
    // A captureless lambda converts to the plain function pointer expected here, so its state
    // travels through the user pointer.
    ASSERT_EQ(0u, ac->RegisterCallback(
                      [](void* user, const RZO::v1::EventClass* k, const uint8_t* record) {
                          auto* w = static_cast<Seen*>(user);
                          w->records.emplace_back(record, record + k->getRecordSize());
                          w->counts.push_back(w->source->getFireCount());
                      },
                      &seen));
    // The counter starts two below the 32-bit wrap and reaches zero at the second fire, so told
    // ends at 1.
    struct Due : mfw::EventCounter {
        using EventCounter::EventCounter;
        int told = 0;
        void onZero() override { ++told; }
    } due(0, 0xFFFFFFFEu, nullptr, true); // due at the second fire
    s.addEventCounter(&due);
    testing::internal::CaptureStderr();
    s.fire(-1, 9);
    s.fire(7, 0x01020304);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    const uint8_t id = static_cast<uint8_t>(ac->getId());
    ASSERT_EQ(2u, seen.records.size());
    // Class ab is built first and puts 9 at offset 6, where its field b lies. In class ac the same
    // offset belongs to c, which gets no value, so the 9 is still there. The second fire leaves 04
    // 03 02 01 in the same way.
    EXPECT_EQ((Bytes{id, 0, 0xff, 0xff, 0xff, 0xff, 9, 0, 0, 0}), seen.records[0]);
    EXPECT_EQ((Bytes{id, 0, 7, 0, 0, 0, 4, 3, 2, 1}), seen.records[1]);
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), seen.counts);
    EXPECT_EQ(2u, s.getFireCount());
    EXPECT_EQ(1, due.told);
    EXPECT_NE(nullptr, ab);
    s.removeEventCounter(&due);

    // Makes fires print to stderr even without subscribers, which is how the short fire's line can
    // be inspected.
    mfw::EventSourceBase::forceBypass(0);
    mfw::EventSource<uint32_t> printed("printed", "");
    printed.addField("x", "", 0, 4);
    printed.addField("y", "", 0, 4);
    testing::internal::CaptureStderr();
    printed.fire(5);
    const std::string line = testing::internal::GetCapturedStderr();
    // The bypass is shared by the process, so it is switched back as soon as the text has been
    // captured.
    mfw::EventSourceBase::resetBypass();
    EXPECT_THAT(line, testing::HasSubstr("printed"));
    EXPECT_EQ(1u, std::count(line.begin(), line.end(), '\n')) << line;
    EXPECT_EQ(std::string::npos, line.find("WARNING")) << line;

    // More values than fields: the extra ones are ignored.
    mfw::EventSource<uint8_t, uint8_t> m("more", "");
    m.addField("a", "", 0, 1);
    Recorder rm;
    rm.subscribe(m.getEventClass(1));
    m.fire(5, 6);
    EXPECT_EQ((Bytes{static_cast<uint8_t>(m.getEventClass(1)->getId()), 0, 5}), rm.records.at(0));
}

// A fire is counted before its records go out: a subscriber reads, in its plain counters and
// in the source's fire count, the count of the events up to and including its own.
TEST_F(EventSourceTest, ASubscriberReadsTheCountOfItsOwnEvent) {
    mfw::EventSource<uint32_t> s("counted", "");
    s.addField("a", "", 0, 4);
    struct Seen {
        mfw::EventSourceBase* source;
        uint64_t plain = 0;
        uint32_t narrow = 0;
        std::vector<uint64_t> counts;
    } seen{&s, 0, 0, {}};
    ASSERT_EQ(0u, s.addCounter(&seen.plain));
    ASSERT_EQ(0u, s.addCounter32(&seen.narrow));
    ASSERT_EQ(0u, s.getEventClass(1)->RegisterCallback(
                      [](void* user, const RZO::v1::EventClass*, const uint8_t*) {
                          auto* w = static_cast<Seen*>(user);
                          // Adds three numbers per event: the 64-bit counter, the 32-bit counter
                          // and the source's own count. Two fires thus give 1, 1, 1, 2, 2, 2.
                          w->counts.insert(w->counts.end(), {w->plain, w->narrow, w->source->getFireCount()});
                      },
                      &seen));
    s.fire(10);
    s.fire(11);
    EXPECT_EQ((std::vector<uint64_t>{1, 1, 1, 2, 2, 2}), seen.counts);
    // The source writes through these addresses, so they are taken off while seen still exists.
    s.removeCounter(&seen.plain);
    s.removeCounter32(&seen.narrow);
}

// Each class's record is built in turn in the one buffer, also the record of a class nobody
// subscribes to: after the fire the buffer holds the last class's record.
TEST_F(EventSourceTest, EveryClassGetsItsRecordInCreationOrder) {
    mfw::EventSource<uint32_t, uint16_t> s("all", "");
    s.addField("a", "", 0, 4);
    s.addField("b", "", 0, 2);
    Recorder heard;
    heard.subscribe(s.getEventClass(3));
    // Created after class 3, so its record is built last and is the one left in the buffer: its
    // id, then b as 66 55.
    mfw::MFWEventClass* unheard = s.getEventClass(2);
    s.fire(0x11223344, 0x5566);
    ASSERT_EQ(1u, heard.records.size());
    const uint8_t* buffer = s.recordBuffer();
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ((Bytes{static_cast<uint8_t>(unheard->getId()), 0, 0x66, 0x55}), Bytes(buffer, buffer + 4));
}

TEST_F(EventSourceTest, NoFieldsDeliversTheClassIdOnly) {
    mfw::EventSource<> s("tick", "");
    EXPECT_EQ(nullptr, s.recordBuffer());
    s.fire(); // nobody listens: no buffer yet
    EXPECT_EQ(nullptr, s.recordBuffer());
    Recorder r;
    r.subscribe(s.getEventClass(0));
    // Subscribing brings the buffer into being. It is larger than the record of this class, which
    // is the two id bytes alone.
    EXPECT_EQ(10u, s.recordBufferSize());
    s.fire();
    ASSERT_EQ(1u, r.records.size());
    EXPECT_EQ(2u, r.records[0].size());
}

namespace {
struct Hooked : mfw::EventSource<uint32_t> {
    using mfw::EventSource<uint32_t>::EventSource;
    std::vector<bool> active;
    std::vector<std::pair<bool, bool>> changes;
    void onActiveChanged(bool a) override { active.push_back(a); }
    // The first flag marks a change of counters and the second one of callbacks: subscribing gives
    // (false, true) and removing a counter gives (true, false).
    void onSubscriptionsChanged(bool c, bool k) override { changes.emplace_back(c, k); }
};
} // namespace

TEST_F(EventSourceTest, ActivationFollowsCallbacksAndCounters) {
    Hooked s("h", "");
    s.addField("a", "", 0, 4);
    bool mirror = true;
    // The current state is written to the mirror at once: it was true and reads false while nobody
    // listens.
    s.addActiveMirror(&mirror);
    EXPECT_FALSE(mirror);
    auto* k = s.getEventClass(1);
    Recorder r;
    r.subscribe(k);
    EXPECT_TRUE(s.isActive());
    EXPECT_TRUE(mirror);
    EXPECT_EQ((std::vector<bool>{true}), s.active);
    uint64_t c64 = 0;
    uint32_t c32 = 0;
    s.addCounter(&c64);
    s.addCounter32(&c32);
    EXPECT_EQ(0u, k->UnregisterCallback(Recorder::cb, &r));
    // The pair was removed by the line above. A second removal finds nothing and returns 3, where
    // success returns 0.
    EXPECT_EQ(3u, k->UnregisterCallback(Recorder::cb, &r));
    EXPECT_TRUE(s.isActive()); // counters still listen
    s.fire(1);
    s.fire(2);
    EXPECT_EQ(2u, c64);
    EXPECT_EQ(2u, c32);
    // An address that was not added is refused with 3; the two real counters stay attached.
    EXPECT_EQ(3u, s.removeCounter(&c64 + 1));
    EXPECT_EQ(0u, s.removeCounter(&c64));
    EXPECT_EQ(0u, s.removeCounter32(&c32));
    // The source goes inactive when the last listener of either kind has left, so active logs one
    // true and one false for the whole sequence.
    EXPECT_FALSE(s.isActive());
    EXPECT_FALSE(mirror);
    EXPECT_EQ((std::vector<bool>{true, false}), s.active);
    EXPECT_EQ(std::make_pair(false, true), s.changes.front());
    EXPECT_EQ(std::make_pair(true, false), s.changes.back());
    s.fire(3);
    // The counter was detached before the third fire and keeps its 2.
    EXPECT_EQ(2u, c64);
    EXPECT_EQ(1u, k->sourceRequest(1, 2));
}

namespace {
// A source that only needs the value: told through activityChanged, which the base's
// onActiveChanged passes on.
struct Watching : mfw::EventSource<uint32_t> {
    using mfw::EventSource<uint32_t>::EventSource;
    std::vector<bool> told;
    void activityChanged(bool a) override { told.push_back(a); }
};
} // namespace

TEST_F(EventSourceTest, ActivityChangesReachActivityChangedOncePerChange) {
    Watching s("w", "");
    s.addField("a", "", 0, 4);
    Recorder r;
    r.subscribe(s.getEventClass(1));
    uint64_t c64 = 0;
    s.addCounter(&c64); // already active: nothing told
    EXPECT_EQ(0u, s.getEventClass(1)->UnregisterCallback(Recorder::cb, &r));
    EXPECT_EQ(0u, s.removeCounter(&c64));
    s.addCounter(&c64);
    // True comes from the first subscription. Leaving the callback tells nothing, since the
    // counter still listens; removing the counter gives false and adding it again gives true.
    EXPECT_EQ((std::vector<bool>{true, false, true}), s.told);
    s.removeCounter(&c64);
    EXPECT_EQ((std::vector<bool>{true, false, true, false}), s.told);
}

TEST_F(EventSourceTest, DuplicateSubscriptionsAreCalledTwiceAndRemovedOnce) {
    mfw::EventSource<uint8_t> s("s", "");
    s.addField("a", "", 0, 1);
    auto* k = s.getEventClass(1);
    Recorder r;
    r.subscribe(k);
    r.subscribe(k);
    s.fire(1);
    EXPECT_EQ(2u, r.records.size());
    k->UnregisterCallback(Recorder::cb, &r);
    s.fire(2);
    // The first fire gave two records. One removal takes off one of the two equal entries, so the
    // second fire adds just one.
    EXPECT_EQ(3u, r.records.size());
}

namespace {
// Fires its own source again from inside the delivery, once.
struct Refire {
    mfw::EventSource<uint32_t>* source;
    bool done = false;
    static void cb(void* user, const RZO::v1::EventClass*, const uint8_t*) {
        auto* self = static_cast<Refire*>(user);
        if (!self->done) {
            // Set before the nested fire, which reaches this callback again; otherwise the
            // recursion would not end.
            self->done = true;
            self->source->fire(0xBBBB);
        }
    }
};
// Unregisters itself from inside the delivery.
struct Leaver {
    RZO::v1::EventClass* k;
    int calls = 0;
    static void cb(void* user, const RZO::v1::EventClass*, const uint8_t*) {
        auto* self = static_cast<Leaver*>(user);
        ++self->calls;
        // Changes the callback list while the source is still going through it.
        self->k->UnregisterCallback(cb, user);
    }
};
} // namespace

TEST_F(EventSourceTest, NestedFireDoesNotCorruptTheRecordBeingDelivered) {
    mfw::EventSource<uint32_t> s("s", "");
    s.addField("a", "", 0, 4);
    auto* k = s.getEventClass(1);
    Recorder before, after;
    Refire refire{&s};
    before.subscribe(k);
    // Placed between the two recorders, so the inner fire runs when one has the outer record and
    // the other is still waiting for it. The inner record must not overwrite what the second is
    // yet to receive.
    k->RegisterCallback(Refire::cb, &refire);
    after.subscribe(k);
    s.fire(0xAAAA);
    // "before" sees outer then inner; "after" sees the inner event first (it ran
    // inside the outer delivery) and then still the outer record, intact.
    auto value = [](const Bytes& b) { return b[2] | b[3] << 8; };
    ASSERT_EQ(2u, before.records.size());
    ASSERT_EQ(2u, after.records.size());
    EXPECT_EQ(0xAAAA, value(before.records[0]));
    EXPECT_EQ(0xBBBB, value(before.records[1]));
    EXPECT_EQ(0xBBBB, value(after.records[0]));
    EXPECT_EQ(0xAAAA, value(after.records[1]));
}

TEST_F(EventSourceTest, DeeplyNestedFiresAreAllDelivered) {
    // Each record re-fires the source with its value less one, down to 0.
    struct Countdown {
        mfw::EventSource<uint32_t>* source;
        static void cb(void* user, const RZO::v1::EventClass*, const uint8_t* record) {
            uint32_t v;
            // The value starts behind the two id bytes, at an address that need not be aligned,
            // hence the copy.
            std::memcpy(&v, record + 2, 4);
            if (v > 0)
                static_cast<Countdown*>(user)->source->fire(v - 1);
        }
    };
    mfw::EventSource<uint32_t> s("s", "");
    s.addField("a", "", 0, 4);
    auto* k = s.getEventClass(1);
    Countdown countdown{&s};
    Recorder after;
    k->RegisterCallback(Countdown::cb, &countdown);
    after.subscribe(k);
    testing::internal::CaptureStderr();
    // Values 40 down to 0 make 41 fires, each begun inside the delivery of the one before.
    s.fire(40);
    // Nesting this deep must not produce any message.
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    ASSERT_EQ(41u, after.records.size());
    // The innermost record arrives first; every level's own record reaches "after" intact.
    for (uint32_t i = 0; i <= 40; ++i) {
        uint32_t v;
        std::memcpy(&v, after.records[i].data() + 2, 4);
        EXPECT_EQ(i, v);
    }
    EXPECT_EQ(41u, s.getFireCount());
}

TEST_F(EventSourceTest, SubscriberLeavingDuringDeliveryDoesNotSkipOthers) {
    mfw::EventSource<uint32_t> s("s", "");
    s.addField("a", "", 0, 4);
    auto* k = s.getEventClass(1);
    Leaver leaver{k};
    Recorder r;
    // Registered ahead of r: when it removes itself, the entry behind it must still be visited in
    // the same delivery.
    k->RegisterCallback(Leaver::cb, &leaver);
    r.subscribe(k);
    s.fire(1);
    s.fire(2);
    // The first fire reaches both subscribers and the second only r, which ends with two records
    // and one remaining registration.
    EXPECT_EQ(1, leaver.calls);
    EXPECT_EQ(2u, r.records.size());
    EXPECT_EQ(1u, k->numCallbacks());
}

TEST_F(EventSourceTest, ClassIdsRunOutWithoutWrapping) {
    // The ids are the process's: they run out in a child, so the tests after this one keep
    // theirs, and the tests before it may have taken some already.
    EXPECT_EXIT(
        {
            std::vector<std::unique_ptr<mfw::EventSourceBase>> sources;
            RZO::v1::EventClass* last = nullptr;
            mfw::EventSourceBase* owner = nullptr;
            bool refused = false;
            // 0xFFFF ids at most, 16 classes a source: the loop ends with the first refusal.
            while (!refused && sources.size() <= 0x10000u / 16) {
                sources.push_back(std::make_unique<mfw::EventSourceBase>("s", ""));
                // Four fields give 16 masks, so each source can use up 16 ids.
                for (int f = 0; f < 4; ++f)
                    sources.back()->addField("f" + std::to_string(f), "", 0, 1);
                for (uint32_t mask = 0; mask < 16 && !refused; ++mask) {
                    RZO::v1::EventClass* k = sources.back()->getEventClass(mask);
                    refused = k == nullptr;
                    if (k) {
                        // The last class made and its source are kept to check, after the refusal,
                        // that existing classes can still be looked up.
                        last = k;
                        owner = sources.back().get();
                    }
                }
            }
            mfw::EventSourceBase extra("extra", "");
            const bool ok = refused && last && last->getId() == 0xFFFF && extra.getEventClass(1) == nullptr &&
                            owner->getEventClass(last->getMask()) == last;
            std::fprintf(stderr, ok ? "ids ran out at 0xFFFF\n" : "ids did not run out as expected\n");
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "no trace event class ids left.*ids ran out at 0xFFFF");
}

namespace {
struct Counter : mfw::EventCounter {
    using mfw::EventCounter::EventCounter;
    std::vector<uint32_t> at;
    std::function<void()> also;
    void onZero() override {
        // Noted before also runs, since that may detach this counter and leave it without a
        // source.
        at.push_back(getSource()->getFireCount());
        if (also)
            also();
    }
};
} // namespace

TEST_F(EventSourceTest, EventCountersFireAtTheirThreshold) {
    mfw::EventSource<> s("s", "");
    s.setFireCount(100);
    // 4294967294 is two steps short of the 32-bit wrap to zero. Attached at count 100, the counter
    // is therefore due at 102.
    Counter c(0, 4294967294u, nullptr, true);
    Counter disabled(0, 4294967295u, nullptr, false);
    Counter same(0, 4294967294u, nullptr, true);
    EXPECT_EQ(0u, s.addEventCounter(&c));
    EXPECT_EQ(0u, s.addEventCounter(&disabled));
    EXPECT_EQ(0u, s.addEventCounter(&same));
    EXPECT_TRUE(s.isActive());
    // The disabled counter is one step from zero and sets the nearest threshold, although its
    // onZero is not called when 101 is reached.
    EXPECT_EQ(101u, s.nextThreshold()); // the disabled one takes part
    s.fire();
    EXPECT_TRUE(disabled.at.empty());
    s.fire();
    EXPECT_EQ((std::vector<uint32_t>{102}), c.at);
    EXPECT_EQ((std::vector<uint32_t>{102}), same.at);
    s.fire();
    EXPECT_EQ(1u, c.at.size());
    EXPECT_EQ(0u, s.removeEventCounter(&c));
    EXPECT_EQ(3u, s.removeEventCounter(&c));
    // Once detached, the counter no longer follows the source and keeps the value it had.
    const uint32_t frozen = c.getValue();
    s.fire();
    EXPECT_EQ(frozen, c.getValue());
    // The disabled counter, due first after the wrap, still sets the threshold.
    EXPECT_EQ(uint32_t(103 + 0xFFFFFFFEu), s.nextThreshold());
}

TEST_F(EventSourceTest, AttachingAgainReArmsTheCounterFromTheCurrentCount) {
    mfw::EventSource<> s("s", "");
    s.setFireCount(100);
    Counter c(0, 4294967294u, nullptr, true); // due two fires after attaching
    EXPECT_EQ(0u, s.addEventCounter(&c));
    s.fire();
    EXPECT_EQ(0u, s.addEventCounter(&c));
    // Attaching again takes 101 as the new base and restores the starting value, so the counter is
    // due at 103 and the fire at 102 passes without a call.
    EXPECT_EQ(101u, c.getBase());
    EXPECT_EQ(4294967294u, c.getValue());
    EXPECT_EQ(103u, s.nextThreshold());
    s.fire();
    EXPECT_TRUE(c.at.empty());
    s.fire();
    EXPECT_EQ((std::vector<uint32_t>{103}), c.at);
    // Listed once: one removal detaches it.
    EXPECT_EQ(0u, s.removeEventCounter(&c));
    EXPECT_EQ(3u, s.removeEventCounter(&c));
    EXPECT_FALSE(s.isActive());
}

TEST_F(EventSourceTest, CountersMayDetachThemselvesAndOthersFromOnZero) {
    mfw::EventSource<> s("s", "");
    Counter a(0, 4294967295u, nullptr, true);
    // On the heap so that it can be deleted from inside another counter's onZero.
    auto* b = new Counter(0, 4294967295u, nullptr, true);
    Counter c(0, 4294967295u, nullptr, true);
    s.addEventCounter(&a);
    s.addEventCounter(b);
    s.addEventCounter(&c);
    a.also = [&] {
        s.removeEventCounter(&a);
        delete b; // detaches itself
    };
    // All three are due at this fire. While a is being told, a leaves the list and b is destroyed,
    // yet c behind them must still be told.
    s.fire();
    EXPECT_EQ(1u, a.at.size());
    EXPECT_EQ(1u, c.at.size());
    EXPECT_EQ(nullptr, a.getSource());
    // c reached zero at count 1 and comes round to it again each 2^32 fires, so at 50 its next
    // turn is after the wrap.
    s.setFireCount(50);
    EXPECT_EQ(1u, s.nextThreshold()) << "c is next due after the wrap back to 1";
}

TEST_F(EventSourceTest, DestroyingASourceDetachesItsCounters) {
    Counter c(0, 4294967290u, nullptr, true);
    {
        mfw::EventSource<> s("s", "");
        s.addEventCounter(&c);
        s.fire();
        EXPECT_EQ(4294967291u, c.getValue());
    }
    // The source clears the link when it goes, so the counter can be used or destroyed later; its
    // value stays as the last fire left it.
    EXPECT_EQ(nullptr, c.getSource());
    EXPECT_EQ(4294967291u, c.getValue());
}

namespace {
// Subscribes a second subscriber and a new class from inside the delivery.
struct Joiner {
    mfw::EventSourceBase* source;
    Recorder* late;
    bool done = false;
    static void cb(void* user, const RZO::v1::EventClass* k, const uint8_t*) {
        auto* self = static_cast<Joiner*>(user);
        if (self->done)
            return;
        self->done = true;
        // The callback receives a const class, while registering changes it.
        const_cast<RZO::v1::EventClass*>(k)->RegisterCallback(Recorder::cb, self->late);
        for (uint32_t mask = 2; mask < 40; ++mask) // enough classes to move the class list
            self->source->getEventClass(mask);
        self->source->getEventClass(2)->RegisterCallback(Recorder::cb, self->late);
    }
};
} // namespace

TEST_F(EventSourceTest, SubscriptionsMadeDuringDeliveryTakeEffectSafely) {
    mfw::EventSource<uint8_t, uint8_t> s("s", "");
    s.addField("a", "", 0, 1);
    s.addField("b", "", 0, 1);
    Recorder late;
    Joiner joiner{&s, &late};
    s.getEventClass(1)->RegisterCallback(Joiner::cb, &joiner);
    // The late recorder joins class 1 behind the subscriber now running, and class 2 comes after
    // class 1 in creation order. Both are thus still ahead of this fire when they are added.
    s.fire(1, 2);
    // The late subscriber of class 1 is reached in the same delivery, and the new class 2 too.
    ASSERT_EQ(2u, late.records.size());
    EXPECT_EQ(s.getEventClass(1)->getId(), late.classIds[0]);
    EXPECT_EQ(s.getEventClass(2)->getId(), late.classIds[1]);
    // Class 2 holds b alone, so the byte behind its id is the second value fired.
    EXPECT_EQ(2, late.records[1][2]);
}

namespace {
// From inside a delivery: subscribes the recorder to class 1 of `other`, or takes it off.
struct Toggler {
    mfw::EventSourceBase* other;
    Recorder* recorder;
    mfw::HearingWord* word;
    bool subscribe = true;
    std::vector<uint32_t> seen;  // the word right after each toggle, still inside the delivery
    static void cb(void* user, const RZO::v1::EventClass*, const uint8_t*) {
        auto* t = static_cast<Toggler*>(user);
        if (t->subscribe)
            t->other->getEventClass(1)->RegisterCallback(Recorder::cb, t->recorder);
        else
            t->other->getEventClass(1)->UnregisterCallback(Recorder::cb, t->recorder);
        // Reading the word here, and not after the fire, shows that the bit changes with the
        // subscription itself.
        t->seen.push_back(t->word->bits());
    }
};
} // namespace

TEST_F(EventSourceTest, HearingWordFollowsEveryGateChange) {
    mfw::EventSource<uint8_t> a("a", ""), b("b", "");
    a.addField("x", "", 0, 1);
    b.addField("x", "", 0, 1);
    mfw::HearingWord w;
    constexpr uint32_t kOwn = 1u << 31, kA = 1u << 0, kB = 1u << 3;
    w.set_own(kOwn, true);
    // Ties the source to one bit of the word: a to bit 0 and b to bit 3, with bit 31 set by hand
    // through set_own.
    w.watch(a, 0);
    w.watch(b, 3);
    EXPECT_EQ(kOwn | kA | kB, w.bits()) << "an undecided bypass may still print";
    Recorder ra;
    uint64_t count = 0;
    // Subscribed to b but acting on a, so a fire of one source changes the bit of the other.
    Toggler toggler{&a, &ra, &w, true, {}};
    struct Step {
        const char* what;
        std::function<void()> act;
        uint32_t bits;
    };
    // The steps build on one another, so their order matters. Each names the whole word expected
    // after it, which also shows that the other bits stayed put.
    const Step steps[] = {
        {"bypass resolved off", [&] { a.resolveBypass(); b.resolveBypass(); }, kOwn},
        {"a subscribed", [&] { ra.subscribe(a.getEventClass(1)); }, kOwn | kA},
        {"b counted", [&] { b.addCounter(&count); }, kOwn | kA | kB},
        {"a left", [&] { a.getEventClass(1)->UnregisterCallback(Recorder::cb, &ra); }, kOwn | kB},
        {"a subscribed from b's delivery",
         [&] {
             // From here on b is heard for two reasons, this callback and its counter. Its bit can
             // drop only when both are gone.
             b.getEventClass(1)->RegisterCallback(Toggler::cb, &toggler);
             b.fire(1);
         },
         kOwn | kA | kB},
        {"a left from b's delivery",
         [&] {
             toggler.subscribe = false;
             b.fire(2);
         },
         kOwn | kB},
        {"b left", [&] {
             b.getEventClass(1)->UnregisterCallback(Toggler::cb, &toggler);
             b.removeCounter(&count);
         },
         kOwn},
        {"the owner's bit off", [&] { w.set_own(kOwn, false); }, 0},
        {"b unwatched, then subscribed", [&] {
             // After this the word ignores b: the counter added next makes b active, but bit 3
             // stays clear.
             w.unwatch(b);
             b.addCounter(&count);
         },
         0},
        {"a counted", [&] { a.addCounter(&count); }, kA},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(s.bits, w.bits()) << s.what;
        EXPECT_EQ(a.mayBeHeard(), (w.bits() & kA) != 0) << s.what;
    }
    EXPECT_EQ((std::vector<uint32_t>{kOwn | kA | kB, kOwn | kB}), toggler.seen)
        << "the word changes inside the delivery that subscribes";
    // The counters point at a local, so they are detached before it goes.
    b.removeCounter(&count);
    a.removeCounter(&count);
}

TEST_F(EventSourceTest, HearingWordAndSourceMayGoInEitherOrder) {
    mfw::EventSource<uint8_t> a("a", "");
    a.addField("x", "", 0, 1);
    // An undecided bypass counts as possibly heard. Settling it first makes a's bit depend on its
    // listeners alone.
    a.resolveBypass();
    mfw::HearingWord w;
    {
        mfw::EventSource<uint8_t> c("c", "");
        c.addField("x", "", 0, 1);
        w.watch(c, 5);
        // Nobody listens to c, but its bypass is undecided, so its bit is set as soon as it is
        // watched.
        EXPECT_EQ(1u << 5, w.bits());
    }
    EXPECT_EQ(0u, w.bits()) << "nothing of a gone source is heard";
    {
        mfw::HearingWord early;
        early.watch(a, 1);
        EXPECT_EQ(1u, a.hearingWordCount());
    }
    // The word removed itself from the source on destruction, so the counter change below does not
    // write to an object that is gone.
    EXPECT_EQ(0u, a.hearingWordCount());
    uint64_t count = 0;
    a.addCounter(&count);  // tells no word
    a.fire(1);
    EXPECT_EQ(1u, count);
    w.watch(a, 2);
    w.watch(a, 4);  // one bit per source: the later replaces the earlier
    EXPECT_EQ(1u << 4, w.bits());
    a.removeCounter(&count);
    EXPECT_EQ(0u, w.bits());
}

namespace {
enum class Status : uint32_t { Idle = 0, Busy = 0x80000001u };
struct FieldSpec {
    // The last three arguments of addField. A size of 0 makes a variable field, which then needs
    // maxSize as its room.
    uint32_t kind, size, maxSize;
};
// Fires `named` on one source and `generic` on a twin of the same fields (every field in one
// class) and compares what the two subscribers receive after the class id.
template <class... Args, class Named, class Generic>
void expectSameRecords(const char* what, const std::vector<FieldSpec>& fields, Named named, Generic generic) {
    mfw::EventSource<Args...> a("named", ""), b("generic", "");
    for (auto* s : {&a, &b})
        for (std::size_t f = 0; f < fields.size(); ++f)
            s->addField(std::string(1, char('a' + f)), "", fields[f].kind, fields[f].size, fields[f].maxSize);
    Recorder ra, rb;
    // One bit for each field: three fields give 7. The shift is done in 64 bits so that 32 fields
    // would also work, where shifting a 32-bit value by 32 is undefined.
    const uint32_t all = fields.empty() ? 0 : uint32_t((uint64_t(1) << fields.size()) - 1);
    ra.subscribe(a.getEventClass(all));
    rb.subscribe(b.getEventClass(all));
    // Each source is fired once, so the single records can be compared directly; their ids differ
    // and are left out.
    named(a);
    generic(b);
    ASSERT_EQ(1u, ra.records.size()) << what;
    ASSERT_EQ(1u, rb.records.size()) << what;
    EXPECT_EQ(Bytes(rb.records[0].begin() + 2, rb.records[0].end()),
              Bytes(ra.records[0].begin() + 2, ra.records[0].end()))
        << what;
    EXPECT_EQ(1u, a.getFireCount()) << what;
}
} // namespace

TEST_F(EventSourceTest, NamedFiresOfTheSharedSignaturesGiveTheRecordsOfFire) {
    const FieldSpec u8{0, 1, 0}, flag{2, 1, 0}, u32{0, 4, 0}, u64{0, 8, 0}, text{5, 0, 16}, en{3, 4, 0},
        block{0, 0, 8};
    using Block = mfw::size_and_pointer<8>;
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // States 9 bytes for a room of 8, so the block comparisons also cover the cut.
    const Block blk{9, bytes};
    using S0 = mfw::EventSource<>;
    expectSameRecords<>("fireNoFields", {}, [](S0& s) { s.fireNoFields(); }, [](S0& s) { s.fire(); });
    using SB = mfw::EventSource<bool>;
    expectSameRecords<bool>("fireBool", {flag}, [](SB& s) { s.fireBool(true); }, [](SB& s) { s.fire(true); });
    using SU = mfw::EventSource<Status>;
    // Busy has its top bit set, so the enumeration goes through with all 32 bits in use.
    expectSameRecords<Status>("fireU32", {en}, [](SU& s) { s.fireU32(Status::Busy); },
                              [](SU& s) { s.fire(Status::Busy); });
    using S88 = mfw::EventSource<uint8_t, uint8_t>;
    expectSameRecords<uint8_t, uint8_t>("fireU8U8", {u8, u8}, [](S88& s) { s.fireU8U8(0x12, 0xfe); },
                                        [](S88& s) { s.fire(0x12, 0xfe); });
    using S3264 = mfw::EventSource<uint32_t, uint64_t>;
    // 1 shifted by 40 has no bits in its lower half, so a value narrowed to 32 bits on the way
    // would arrive as 0.
    expectSameRecords<uint32_t, uint64_t>("fireU32U64", {u32, u64}, [](S3264& s) { s.fireU32U64(7, 1ull << 40); },
                                          [](S3264& s) { s.fire(7, 1ull << 40); });
    using S643232 = mfw::EventSource<uint64_t, uint32_t, uint32_t>;
    expectSameRecords<uint64_t, uint32_t, uint32_t>(
        "fireU64U32U32", {u64, u32, u32}, [](S643232& s) { s.fireU64U32U32(~0ull, 1, 2); },
        [](S643232& s) { s.fire(~0ull, 1, 2); });
    using S6432T = mfw::EventSource<uint64_t, uint32_t, const char*>;
    expectSameRecords<uint64_t, uint32_t, const char*>(
        "fireU64U32String", {u64, u32, text}, [](S6432T& s) { s.fireU64U32String(5, 6, "lane"); },
        [](S6432T& s) { s.fire(5, 6, "lane"); });
    using S883264 = mfw::EventSource<uint8_t, uint8_t, uint32_t, uint64_t>;
    expectSameRecords<uint8_t, uint8_t, uint32_t, uint64_t>(
        "fireU8U8U32U64", {u8, u8, u32, u64}, [](S883264& s) { s.fireU8U8U32U64(0, 3, 4, 5); },
        [](S883264& s) { s.fire(0, 3, 4, 5); });
    // The flag fires take three values: the first field is always 1.
    expectSameRecords<uint8_t, uint8_t, uint32_t, uint64_t>(
        "fireFlagU8U32U64", {u8, u8, u32, u64}, [](S883264& s) { s.fireFlagU8U32U64(3, 4, 5); },
        [](S883264& s) { s.fire(1, 3, 4, 5); });
    // The copy variant has to give the same record as the fire above, with the leading 1 included.
    expectSameRecords<uint8_t, uint8_t, uint32_t, uint64_t>(
        "fireFlagU8U32U64Copy", {u8, u8, u32, u64}, [](S883264& s) { s.fireFlagU8U32U64Copy(3, 4, 5); },
        [](S883264& s) { s.fire(1, 3, 4, 5); });
    using S5 = mfw::EventSource<uint64_t, uint32_t, uint64_t, uint32_t, uint64_t>;
    expectSameRecords<uint64_t, uint32_t, uint64_t, uint32_t, uint64_t>(
        "fireU64U32U64U32U64", {u64, u32, u64, u32, u64}, [](S5& s) { s.fireU64U32U64U32U64(1, 2, 3, 4, 5); },
        [](S5& s) { s.fire(1, 2, 3, 4, 5); });
    using SE = mfw::EventSource<uint64_t, uint32_t, bool, bool>;
    expectSameRecords<uint64_t, uint32_t, bool, bool>(
        "fireEviction", {u64, u32, flag, flag}, [](SE& s) { s.fireEviction(0x1000, 2, true, false); },
        [](SE& s) { s.fire(0x1000, 2, true, false); });
    using SR = mfw::EventSource<uint32_t, uint64_t, bool, bool, Status, bool, bool, uint64_t, Block>;
    // Nine values fill nine fields. The flags on each side of the status differ, so two swapped
    // neighbours would change the record.
    expectSameRecords<uint32_t, uint64_t, bool, bool, Status, bool, bool, uint64_t, Block>(
        "fireEntryAfterRead", {u32, u64, flag, flag, en, flag, flag, u64, block},
        [&](SR& s) { s.fireEntryAfterRead(1, 2, true, false, Status::Busy, false, true, 3, blk); },
        [&](SR& s) { s.fire(1, 2, true, false, Status::Busy, false, true, 3, blk); });
    using SW = mfw::EventSource<uint32_t, uint64_t, bool, Status, uint64_t, Block>;
    expectSameRecords<uint32_t, uint64_t, bool, Status, uint64_t, Block>(
        "fireEntryAfterWrite", {u32, u64, flag, en, u64, block},
        [&](SW& s) { s.fireEntryAfterWrite(1, 2, true, Status::Idle, 3, blk); },
        [&](SW& s) { s.fire(1, 2, true, Status::Idle, 3, blk); });
}

TEST_F(EventSourceTest, NamedAppendersWidenOrCutAsAppendField) {
    // u16 and a signed 32-bit value into fields of 1, 2, 4 and 8 bytes.
    mfw::EventSource<uint16_t, uint16_t, int32_t, int32_t> s("s", "");
    // 0xabcd becomes cd in one byte and cd ab 00 00 in four. -2 becomes fe ff in two bytes and fe
    // with seven ff in eight, so the signed value keeps its sign when widened.
    const uint32_t sizes[] = {1, 4, 2, 8};
    for (uint32_t f = 0; f < 4; ++f)
        s.addField(std::string(1, char('a' + f)), "", 0, sizes[f]);
    Recorder r;
    r.subscribe(s.getEventClass(0xf));
    mfw::MFWEventClass* k = s.getEventClassAt(0);
    // Begun and delivered by hand without counting a fire, since just the bytes of the record are
    // compared.
    s.beginRecord(k);
    s.appendU16Field(0xabcd);
    s.appendU16Field(0xabcd);
    s.appendFieldU32(-2);
    s.appendFieldU32(-2);
    s.deliverRecord(k);
    ASSERT_EQ(1u, r.records.size());
    const Bytes expected = {0xcd, 0xcd, 0xab, 0, 0, 0xfe, 0xff, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(expected, Bytes(r.records[0].begin() + 2, r.records[0].end()));
}
