#include "stepscribe/line_template.h"
#include "stepscribe/value_forms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

using stepscribe::LineBuffer;
using stepscribe::LineTemplate;

namespace {

// Record: a 4-byte value at the argument's offset; a text of `extra` bytes for the variable slots.
void hex32(char* dest, uint64_t offset, const uint8_t* record) {
    uint32_t v;
    std::memcpy(&v, record + offset, 4);
    for (int i = 0; i < 8; ++i)
        dest[i] = LineBuffer::hexDigit((v >> (28 - 4 * i)) & 0xf);
}
const uint8_t* bytesAt(uint64_t* n, uint64_t offset, const uint8_t* record, uint64_t size) {
    *n = size;
    return record + offset;
}

std::string render(LineTemplate& t, const uint8_t* record) {
    LineBuffer b(4);
    t.render(b, record);
    return b.str();
}

} // namespace

TEST(LineTemplate, LiteralsAndSlots) {
    const uint8_t record[] = {0x0a, 0, 0, 0, 0x0c, 0x0b, 0x0a, 'h', 'i'};
    {
        LineTemplate t;
        t.appendText("plain line\n");
        t.finish();
        EXPECT_EQ(render(t, record), "plain line\n");
    }
    {
        // NAME: F=0x0000000a G=0x0a0b0c text: hi, the closing line feed after the last slot.
        LineTemplate t;
        t.appendText("NAME: F=");
        t.addHexSlot(&hex32, 0, 4);
        t.appendText(" G=");
        t.addHexSlot(&bytesAt, 4, 0, 3);
        t.appendText(" text: ");
        t.addSlot(LineTemplate::TEXT, 0, &bytesAt, 7, 2);
        t.appendText("\n");
        t.finish();
        EXPECT_EQ(render(t, record), "NAME: F=0x0000000a G=0x0a0b0c text: hi\n");
        // Fixed slots are written in place at every render.
        const uint8_t other[] = {0xff, 0xff, 0, 0, 1, 2, 3, 'o', 'k'};
        EXPECT_EQ(render(t, other), "NAME: F=0x0000ffff G=0x030201 text: ok\n");
    }
    {
        // A variable slot of no bytes adds nothing; the literals around it stay.
        LineTemplate t;
        t.appendText("A=");
        t.addHexSlot(&bytesAt, 0, 0);
        t.appendText(" B\n");
        EXPECT_EQ(render(t, record), "A=0x B\n");
    }
    LineBuffer b(2);
    b.appendString("x");
    b.appendLabel("EL");
    b.appendSpace();
    EXPECT_EQ(b.str(), "x EL: ");
}

// One addSlot makes both shapes: a width fixes the slot in the open literal (its characters
// reserved, twice as many for hexadecimal), width 0 closes the literal for a variable slot; a
// producer of the other shape is refused before anything changes.
TEST(LineTemplate, AddSlotFixesByWidthAndRefusesAProducerOfTheOtherShape) {
    const uint8_t record[] = {0x2a, 0, 0, 0, 'o', 'k'};
    struct Row {
        const char* what;
        LineTemplate::Kind kind;
        uint64_t width;
        bool fixedProducer;
        uint64_t openLength; // after "<" and the slot
        uint64_t closed;
        const char* line; // empty: refused
    } rows[] = {
        {"fixed raw, 8 characters", LineTemplate::RAW, 8, true, 9, 0, "<0000002a>"},
        {"fixed hexadecimal, 4 bytes", LineTemplate::HEX, 4, true, 9, 0, "<0000002a>"},
        {"variable text", LineTemplate::TEXT, 0, false, 0, 1, "<ok>"},
        {"fixed slot, variable producer", LineTemplate::RAW, 4, false, 1, 0, ""},
        {"variable slot, fixed producer", LineTemplate::HEX, 0, true, 1, 0, ""},
    };
    for (const Row& r : rows) {
        LineTemplate t;
        EXPECT_FALSE(t.decimal) << r.what;
        t.appendText("<", 1);
        bool refused = false;
        try {
            if (r.fixedProducer)
                t.addSlot(r.kind, r.width, &hex32, 0);
            else
                t.addSlot(r.kind, r.width, &bytesAt, 4, 2);
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        EXPECT_EQ(refused, !*r.line) << r.what;
        EXPECT_EQ(t.slotCount(), refused ? 0u : 1u) << r.what;
        EXPECT_EQ(t.openLength(), r.openLength) << r.what;
        EXPECT_EQ(t.closedCount(), r.closed) << r.what;
        if (refused)
            continue;
        t.appendText(">", 1);
        t.finish();
        EXPECT_EQ(render(t, record), r.line) << r.what;
    }
}

// The storage grows by its own rules: the open literal from 20 bytes, doubled until it is past
// what it must hold (so 20 held and 20 more give 80, where a buffer stops at 40); the closed
// literals and the slots from room for 10 each, doubled when a new one finds them full.
TEST(LineTemplate, StorageStartsAtItsCapacitiesAndDoublesPastWhatItHolds) {
    const char text[] = "0123456789abcdefghij";
    LineTemplate t;
    EXPECT_EQ(t.openCapacity(), 20u);
    EXPECT_EQ(t.closedCapacity(), 10u);
    EXPECT_EQ(t.slotCapacity(), 10u);
    t.appendText(text, 19); // 19 of 20: no growth
    EXPECT_EQ(t.openCapacity(), 20u);
    t.appendText(text + 19, 1); // 20 reaches 20
    EXPECT_EQ(t.openCapacity(), 40u);
    t.appendText(text, 20); // 40 is not past 40
    EXPECT_EQ(t.openLength(), 40u);
    EXPECT_EQ(t.openCapacity(), 80u);
    // A fixed hexadecimal slot of 8 bytes: "0x" and 16 reserved characters in the open literal.
    t.addHexSlot(&hex32, 0, 8);
    EXPECT_EQ(t.openLength(), 58u);
    EXPECT_EQ(t.slotCount(), 1u);
    // Each variable slot closes the open literal and begins one of 20 bytes.
    for (int i = 0; i < 10; ++i) {
        t.addSlot(LineTemplate::TEXT, 0, &bytesAt, 7, 1);
        EXPECT_EQ(t.openCapacity(), 20u);
        EXPECT_EQ(t.openLength(), 0u);
        t.appendText("|", 1);
    }
    EXPECT_EQ(t.closedCount(), 10u);
    EXPECT_EQ(t.closedCapacity(), 10u);
    EXPECT_EQ(t.slotCapacity(), 20u); // the eleventh slot
    t.finish();
    EXPECT_EQ(t.closedCount(), 11u);
    EXPECT_EQ(t.closedCapacity(), 20u);
    EXPECT_EQ(t.openCapacity(), 0u);
    const uint8_t record[] = {0x0a, 0, 0, 0, 0, 0, 0, 'h'};
    std::string line = std::string(text) + text + "0x0000000a        ";
    for (int i = 0; i < 10; ++i)
        line += "h|";
    EXPECT_EQ(render(t, record), line);
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

// A field description of any size, which the framework's own sources do not make.
struct AnyField : RZO::v1::EventFieldType {
    uint32_t kind;
    uint16_t size, room;
    std::vector<RZO::v1::EnumValue> names;
    AnyField(uint32_t k, uint16_t s, uint16_t r = 0, std::vector<RZO::v1::EnumValue> n = {})
        : kind(k), size(s), room(r), names(std::move(n)) {}
    RZO::v1::TraceSource* getSource() const override { return nullptr; }
    uint32_t getIndex() const override { return 0; }
    const char* getName() const override { return "F"; }
    const char* getDescription() const override { return ""; }
    uint32_t getKind() const override { return kind; }
    uint16_t getSize() const override { return size; }
    uint16_t getMaxSize() const override { return room; }
    uint32_t getNumEnumValues() const override { return static_cast<uint32_t>(names.size()); }
    RZO::v1::EnumValue getEnumValue(uint32_t i) const override {
        return i < names.size() ? names[i] : RZO::v1::EnumValue{0, nullptr};
    }
    const char* getEnumName(uint32_t) const override { return nullptr; }
};

} // namespace

TEST(ValueForms, SizesTheFrameworkDoesNotMakeAndFieldsReadAtTheirOwnSize) {
    using namespace stepscribe;
    const struct {
        const char* what;
        AnyField field;
        std::vector<uint8_t> record; // from offset 0; the field at offset 2
        bool decimal;
        const char* text;
    } rows[] = {
        {"3-byte integer", AnyField(RZO::v1::FIELD_UNSIGNED, 3), {0, 0, 0x0c, 0x0b, 0x0a, 0xff}, false, "0x0a0b0c:3"},
        {"1-byte enumeration followed by other bytes", AnyField(RZO::v1::FIELD_ENUM, 1, 0, {{1, "ONE"}}),
         {0, 0, 1, 0xff, 0xff, 0xff}, false, "ONE"},
        {"2-byte boolean", AnyField(RZO::v1::FIELD_BOOL, 2), {0, 0, 0, 1, 0xff}, false, "?256"},
        {"text with a stored count of 0", AnyField(RZO::v1::FIELD_STRING, 0, 8), {0, 0, 'a', 'b'}, false, "\"\""},
        {"text with a zero byte inside", AnyField(RZO::v1::FIELD_STRING, 0, 8), {4, 0, 'a', 0, 'b', 0}, false,
         "\"a\""},
        {"fixed-size text: its own size, no count", AnyField(RZO::v1::FIELD_STRING, 3), {1, 0, 'a', 'b', 'c', 'd'},
         false, "\"abc\""},
        {"fixed-size text ended by a zero byte", AnyField(RZO::v1::FIELD_STRING, 4), {9, 0, 'a', 0, 'b', 'c'}, false,
         "\"a\""},
        {"count larger than the room", AnyField(RZO::v1::FIELD_UNSIGNED, 0, 2), {9, 0, 1, 2, 3}, false, "0x0201:2"},
        {"decimal integer", AnyField(RZO::v1::FIELD_UNSIGNED, 2), {0, 0, 0x10, 0x27}, true, "10000"},
        {"floating point", AnyField(RZO::v1::FIELD_FLOAT, 8), {0, 0}, false, "Yet unsupported type."},
    };
    for (const auto& r : rows) {
        LineTemplate t;
        std::vector<std::unique_ptr<forms::EnumSlot>> tables;
        t.decimal = r.decimal;
        forms::compileField(t, &r.field, 2, tables);
        t.appendText("\n");
        t.finish();
        std::vector<uint8_t> record = r.record;
        record.resize(64, 0);
        // A count before the field, when the field has one.
        LineBuffer b(16);
        t.render(b, record.data());
        EXPECT_EQ(b.str(), std::string(r.text) + "\n") << r.what;
    }
}
