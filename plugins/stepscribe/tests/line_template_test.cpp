#include "stepscribe/line_template.h"

#include <gtest/gtest.h>

#include <cstring>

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
        t.addHexSlot(&bytesAt, 4, 3);
        t.appendText(" text: ");
        t.addVariable(LineTemplate::TEXT, &bytesAt, 7, 2);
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

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
