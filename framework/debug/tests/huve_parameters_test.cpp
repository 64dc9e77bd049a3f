/*
 * Checks how parameters move between text, typed records and descriptions. A description supplies
 * the type and range that a text or record is checked against, and a refusal fills an error record
 * with a code, the parameter's id and a message. Conversions either succeed or leave their target
 * as it was, which the tests prove by filling it with recognisable values first. The switch that
 * skips range checks is shared by the whole process, so a test that sets it must clear it again.
 * Further tests cover hex output, parameter objects and callback holders.
 */
#include "mfw/huve_parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

using namespace vrtapi;

namespace {

HUVEParameterInfo_t intParam(int64_t lo, int64_t hi, uint32_t id = 7) {
    return HUVEParameterInfo_t(id, "p", HUVE_PARAM_INT, "d", 0, lo, hi, 0, "");
}
// The range 0 to 1 is set for each type, which lets the tests show that it has no effect on
// strings and booleans.
HUVEParameterInfo_t typed(uint32_t type) { return HUVEParameterInfo_t(3, "p", type, "d", 0, 0, 1, 0, ""); }

// A filled record whose values no check produces, so a successful check that wrote to it would be
// noticed.
HUVEFactoryErrorMessage_t untouched() { return HUVEFactoryErrorMessage_t(1234, 5678, "untouched", 2); }

} // namespace

struct TextCase {
    const char* what;
    HUVEParameterInfo_t desc;
    std::string text;
    bool ok;
    uint32_t code;
    const char* message;
};

TEST(ParameterText, AcceptsAndRefusesWithExactMessages) {
    const std::string s1023(1023, 'x'), s1024(1024, 'x');
    // Integer bounds are compared as unsigned: with 16 to 0x8000000000000010, the text
    // 0x8000000000000001 lies inside and 5 lies outside, and 0 to -1 spans all 64 bits. A maximum
    // of INT64_MAX switches the range off, so 1 passes despite a minimum of 5. Strings may have
    // 1023 characters, which leaves one byte of the 1024-byte field for the terminator.
    const TextCase cases[] = {
        {"string 1023", typed(HUVE_PARAM_STRING), s1023, true, 0, nullptr},
        {"string 1024", typed(HUVE_PARAM_STRING), s1024, false, 9, "string value length exceeds maximum"},
        {"empty int reads 0", intParam(0, 10), "", true, 0, nullptr},
        {"hex", intParam(16, 16), "0x10", true, 0, nullptr},
        {"octal", intParam(8, 8), "010", true, 0, nullptr},
        {"minus one", intParam(-1, -1), "-1", true, 0, nullptr},
        {"leading blank", intParam(0, 10), "  5", true, 0, nullptr},
        {"trailing letters", intParam(0, 100), "12abc", false, 9, "invalid integer value"},
        {"trailing blank", intParam(0, 100), "12 ", false, 9, "invalid integer value"},
        {"beyond 64 bits", intParam(0, -1), "0x10000000000000000", false, 9, "invalid integer value"},
        {"blank only", intParam(0, 10), " ", false, 9, "invalid integer value"},
        {"out of range", intParam(0, 10), "11", false, 8, "value is out of range"},
        {"below range", intParam(5, 10), "4", false, 8, "value is out of range"},
        {"range 0..-1 takes all", intParam(0, -1), "0xFFFFFFFFFFFFFFFF", true, 0, nullptr},
        {"no range", intParam(INT64_MIN, INT64_MAX), "-9223372036854775808", true, 0, nullptr},
        {"max means no range", intParam(5, INT64_MAX), "1", true, 0, nullptr},
        {"unsigned compare in", intParam(16, (int64_t)0x8000000000000010ull), "0x8000000000000001", true, 0,
         nullptr},
        {"unsigned compare out", intParam(16, (int64_t)0x8000000000000010ull), "5", false, 8,
         "value is out of range"},
        {"bool YES", typed(HUVE_PARAM_BOOL), "YES", true, 0, nullptr},
        {"bool Off", typed(HUVE_PARAM_BOOL), "Off", true, 0, nullptr},
        {"bool F", typed(HUVE_PARAM_BOOL), "F", true, 0, nullptr},
        {"bool 2", typed(HUVE_PARAM_BOOL), "2", false, 9, "invalid boolean value"},
        {"bool empty", typed(HUVE_PARAM_BOOL), "", false, 9, "invalid boolean value"},
        {"invalid type", typed(HUVE_PARAM_INVALID), "1", false, 11, "unknown parameter type"},
        {"unknown type", typed(42), "1", false, 11, "unknown parameter type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HUVEFactoryErrorMessage_t err = untouched();
        EXPECT_EQ(mfw::checkParameterText(c.desc, c.text, &err), c.ok);
        // The second name must give the same verdict, and a null error record is allowed for
        // either outcome.
        EXPECT_EQ(mfw::validateParameterText(c.desc, c.text, nullptr), c.ok);
        if (c.ok) {
            EXPECT_EQ(err.errorCode, 1234u);
            EXPECT_STREQ(err.message, "untouched");
        } else {
            EXPECT_EQ(err.errorCode, c.code);
            EXPECT_EQ(err.erroneousParameterId, c.desc.id);
            EXPECT_EQ(err.severity, HUVEFACT_SEVERITY_WARNING);
            EXPECT_STREQ(err.message, c.message);
            // the rest of the message field is zero
            EXPECT_EQ(err.message[sizeof(err.message) - 1], '\0');
        }
    }
}

// Skipping drops the range comparison and nothing else. 99 is refused before the switch and
// accepted after it, and so is a record holding 1000, while "x" still fails because it is not a
// number.
TEST(ParameterText, SkipValueCheckAcceptsAnyReadableInteger) {
    const HUVEParameterInfo_t d = intParam(0, 10);
    ASSERT_FALSE(mfw::checkParameterText(d, "99", nullptr));
    mfw::setSkipValueCheck();
    EXPECT_TRUE(mfw::isSkipValueCheck());
    EXPECT_TRUE(mfw::checkParameterText(d, "99", nullptr));
    EXPECT_TRUE(mfw::checkParameterText(d, "-5", nullptr));
    HUVEParameterValue_t v(7, HUVE_PARAM_INT, 1000, "");
    EXPECT_TRUE(mfw::checkParameterValue(d, v, nullptr));
    HUVEFactoryErrorMessage_t err;
    EXPECT_FALSE(mfw::checkParameterText(d, "x", &err));
    EXPECT_STREQ(err.message, "invalid integer value");
    mfw::setSkipValueCheck(false); // process-wide: the next case checks values again
}

TEST(ParameterValue, TypeMismatchComesFirstThenByType) {
    HUVEFactoryErrorMessage_t err = untouched();
    HUVEParameterValue_t iv(7, HUVE_PARAM_INT, 999, "");
    EXPECT_FALSE(mfw::checkParameterValue(typed(HUVE_PARAM_STRING), iv, &err));
    EXPECT_EQ(err.errorCode, 7u);
    EXPECT_STREQ(err.message, "type mispatch");

    err = untouched();
    // The types agree now, so 999 is measured against 0 to 10. The reported id is 4, the
    // description's, and not the 7 carried by the value.
    EXPECT_FALSE(mfw::checkParameterValue(intParam(0, 10, 4), iv, &err));
    EXPECT_EQ(err.errorCode, 8u);
    EXPECT_EQ(err.erroneousParameterId, 4u);
    EXPECT_STREQ(err.message, "value is out of range");

    err = untouched();
    EXPECT_TRUE(mfw::checkParameterValue(intParam(0, 1000), iv, &err));
    EXPECT_EQ(err.errorCode, 1234u);

    // The value 5 passes although the description says 0 to 1, as the range is applied to
    // integers.
    HUVEParameterValue_t bv(7, HUVE_PARAM_BOOL, 5, "");
    EXPECT_TRUE(mfw::checkParameterValue(typed(HUVE_PARAM_BOOL), bv, nullptr));
    HUVEParameterValue_t sv(7, HUVE_PARAM_STRING, 0, "abc");
    EXPECT_TRUE(mfw::checkParameterValue(typed(HUVE_PARAM_STRING), sv, nullptr));
    // Type 9 stands on both sides, so the mismatch check passes and the type itself is what gets
    // refused.
    HUVEParameterValue_t xv(7, 9, 0, "");
    EXPECT_FALSE(mfw::checkParameterValue(typed(9), xv, &err));
    EXPECT_EQ(err.errorCode, 11u);
    EXPECT_STREQ(err.message, "unknown parameter type");
}

struct FromTextCase {
    uint32_t type;
    std::string text;
    HUVEReturn_t status;
    int64_t intValue;
    const char* stringValue;
};

// Records start with 42 and "keep". A conversion writes just the field that fits its type, so an
// integer leaves the string alone and the other way round, and a failed one changes neither.
// 0xFFFFFFFFFFFFFFFF fits in 64 bits and is stored as -1; the twenty nines do not fit and are
// refused.
TEST(ParameterValue, FromTextConvertsOrLeavesRecordUnchanged) {
    const std::string s1023(1023, 'y'), s1024(1024, 'y');
    const FromTextCase cases[] = {
        {HUVE_PARAM_BOOL, "on", HUVE_STATUS_OK, 1, "keep"},
        {HUVE_PARAM_BOOL, "No", HUVE_STATUS_OK, 0, "keep"},
        {HUVE_PARAM_BOOL, "maybe", HUVE_STATUS_IllegalArgument, 42, "keep"},
        {HUVE_PARAM_INT, "0x20", HUVE_STATUS_OK, 32, "keep"},
        {HUVE_PARAM_INT, "-2", HUVE_STATUS_OK, -2, "keep"},
        {HUVE_PARAM_INT, "0xFFFFFFFFFFFFFFFF", HUVE_STATUS_OK, -1, "keep"},
        {HUVE_PARAM_INT, "3x", HUVE_STATUS_IllegalArgument, 42, "keep"},
        {HUVE_PARAM_INT, "99999999999999999999", HUVE_STATUS_IllegalArgument, 42, "keep"},
        {HUVE_PARAM_STRING, "hello", HUVE_STATUS_OK, 42, "hello"},
        {HUVE_PARAM_STRING, s1023, HUVE_STATUS_OK, 42, s1023.c_str()},
        {HUVE_PARAM_STRING, s1024, HUVE_STATUS_IllegalArgument, 42, "keep"},
        {HUVE_PARAM_INVALID, "1", HUVE_STATUS_IllegalArgument, 42, "keep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        HUVEParameterValue_t v(1, c.type, 42, "keep");
        EXPECT_EQ(mfw::setParameterValueFromText(&v, c.text), c.status);
        EXPECT_EQ(v.intValue, c.intValue);
        EXPECT_STREQ(v.stringValue, c.stringValue);
        EXPECT_EQ(v.dataType, c.type);
    }
    EXPECT_EQ(mfw::parameterValueFromText(nullptr, "1"), HUVE_STATUS_IllegalArgument);
    // a zero byte inside the text is not the end of the number
    HUVEParameterValue_t v(1, HUVE_PARAM_INT, 42, "");
    // The length 3 is passed because the text contains a zero byte. The literal is split so that
    // the 2 does not become part of the octal escape. A parser that stopped at the zero would
    // accept this as 1.
    EXPECT_EQ(mfw::parameterValueFromText(&v, std::string("1\0" "2", 3)), HUVE_STATUS_IllegalArgument);
    EXPECT_EQ(v.intValue, 42);
    EXPECT_FALSE(mfw::checkParameterText(intParam(0, 100), std::string("1\0", 2), nullptr));
}

TEST(ParameterValue, ToText) {
    std::string t = "old";
    // Any non-zero value is written as "true", here 5, so a boolean record need not hold exactly
    // 1.
    EXPECT_EQ(mfw::parameterValueToText(HUVEParameterValue_t(0, HUVE_PARAM_BOOL, 5, ""), t), HUVE_STATUS_OK);
    EXPECT_EQ(t, "true");
    EXPECT_EQ(mfw::parameterValueToText(HUVEParameterValue_t(0, HUVE_PARAM_BOOL, 0, ""), t), HUVE_STATUS_OK);
    EXPECT_EQ(t, "false");
    EXPECT_EQ(mfw::parameterValueToText(HUVEParameterValue_t(0, HUVE_PARAM_INT, -17, ""), t), HUVE_STATUS_OK);
    EXPECT_EQ(t, "-17");
    EXPECT_EQ(mfw::parameterValueToText(HUVEParameterValue_t(0, HUVE_PARAM_STRING, 0, "abc"), t), HUVE_STATUS_OK);
    EXPECT_EQ(t, "abc");
    // A string field without terminator (filled by a peer) is read within the field only.
    HUVEParameterValue_t raw(0, HUVE_PARAM_STRING, 0, "");
    // Fills all 1024 bytes and leaves no terminator; the reader must stop at the end of the field
    // instead of searching on for a zero.
    std::memset(raw.stringValue, 'z', sizeof(raw.stringValue));
    EXPECT_EQ(mfw::parameterValueToText(raw, t), HUVE_STATUS_OK);
    EXPECT_EQ(t, std::string(1024, 'z'));
    t = "old";
    EXPECT_EQ(mfw::parameterValueToText(HUVEParameterValue_t(0, 7, 1, "x"), t), HUVE_STATUS_IllegalArgument);
    EXPECT_EQ(t, "old");
}

TEST(ParameterValue, RoundTripThroughText) {
    // The extremes show that the text form keeps the sign and loses no digits: INT64_MIN must be
    // read back from its own output.
    for (int64_t n : {INT64_MIN, (int64_t)-1, (int64_t)0, (int64_t)123456789, INT64_MAX}) {
        HUVEParameterValue_t v(0, HUVE_PARAM_INT, n, "");
        std::string t;
        ASSERT_EQ(mfw::parameterValueToText(v, t), HUVE_STATUS_OK);
        HUVEParameterValue_t back(0, HUVE_PARAM_INT, 0, "");
        ASSERT_EQ(mfw::parameterValueFromText(&back, t), HUVE_STATUS_OK) << t;
        EXPECT_EQ(back.intValue, n);
    }
}

TEST(WriteHex64, SixteenDigitsAndStreamStateRestored) {
    std::ostringstream os;
    os.fill('*');
    // 31 is 0x1f, padded with zeros to sixteen digits. Printing 31 again right after it shows that
    // the stream is back to decimal, and the fill character must also be the caller's '*' again.
    mfw::writeHex64(os, 31) << ' ' << 31;
    EXPECT_EQ(os.str(), "0x000000000000001f 31");
    EXPECT_EQ(os.fill(), '*');
    std::ostringstream os2;
    mfw::writeHex64(os2, 0xFEDCBA9876543210ull);
    EXPECT_EQ(os2.str(), "0xfedcba9876543210");
    // A caller's base prefix and alignment do not reach the digits.
    for (auto flags : {std::ios_base::showbase, std::ios_base::left, std::ios_base::internal}) {
        std::ostringstream os3;
        os3.setf(flags);
        mfw::writeHex64(os3, 31);
        EXPECT_EQ(os3.str(), "0x000000000000001f") << flags;
        EXPECT_EQ(os3.flags() & flags, flags);
    }
    // A width the caller set pads neither the prefix nor the digits; it stays for the next output.
    std::ostringstream os4;
    os4 << std::setfill('*') << std::setw(20);
    mfw::writeHex64(os4, 31) << 5;
    // The width of 20 is still pending after the hex number and applies to the 5, which gets
    // nineteen fill characters in front.
    EXPECT_EQ(os4.str(), "0x000000000000001f*******************5");
}

TEST(ParameterObjects, CloneAndRot13) {
    mfw::BasicHUVEParameter b("size", HUVE_PARAM_INT, "Size in bytes", 1, 0, 100, 10, "");
    EXPECT_EQ(b.info().id, 0u);
    EXPECT_STREQ(b.info().name, "size");
    EXPECT_EQ(b.info().maxValue, 100);
    // clone() returns a plain pointer that the caller owns, hence the unique_ptr around it.
    std::unique_ptr<mfw::HUVEParameter> c(b.clone());
    ASSERT_NE(dynamic_cast<mfw::BasicHUVEParameter*>(c.get()), nullptr);
    EXPECT_STREQ(c->info().description, "Size in bytes");
    EXPECT_EQ(c->info().isRunTime, 1u);

    // The name and description are passed in rotated form and turned into plain text on
    // construction; digits and punctuation stay as they are. The default string is stored just as
    // given.
    mfw::ROT13HUVEParameter r("Nob-1", HUVE_PARAM_STRING, "uryyb!", 0, 0, 0, 0, "Nob");
    EXPECT_STREQ(r.info().name, "Abo-1");
    EXPECT_STREQ(r.info().description, "hello!");
    EXPECT_STREQ(r.info().defaultString, "Nob"); // default untouched
    std::unique_ptr<mfw::HUVEParameter> rc(r.clone());
    // The copy is of a different type. Its texts are already plain, and rotating them once more
    // would bring back "Nob-1".
    EXPECT_EQ(dynamic_cast<mfw::ROT13HUVEParameter*>(rc.get()), nullptr);
    EXPECT_STREQ(rc->info().name, "Abo-1");

    char text[] = "Hello, World 42";
    mfw::rot13InPlace(text);
    EXPECT_STREQ(text, "Uryyb, Jbeyq 42");
    // Thirteen is half the alphabet, so a second pass restores the text and one function serves
    // both directions.
    mfw::rot13InPlace(text);
    EXPECT_STREQ(text, "Hello, World 42");
}

#include "mfw/register_group_callback.h"

namespace {
struct Handlers {
    virtual ~Handlers() = default;
    virtual uint32_t read(uint32_t id, int64_t* v) {
        *v = id;
        return 0;
    }
    uint32_t name(uint32_t id, std::string* v) const {
        *v = "p" + std::to_string(id);
        return 0;
    }
};
// Returns the negated id and 1 where the base gives the id and 0, so a test can tell which of the
// two bodies was called.
struct Overriding : Handlers {
    uint32_t read(uint32_t id, int64_t* v) override {
        *v = -static_cast<int64_t>(id);
        return 1;
    }
};
} // namespace

// A holder bound to a member calls it on its object (a virtual one through the object's
// override), as a hook too; an empty holder from any null initialiser gives no hook.
TEST(RegisterGroupCallback, BoundMembersAnswerAndEmptyHoldersGiveNoHook) {
    using ReadInt = mfw::RegisterGroupCallback<uint32_t(uint32_t, int64_t*)>;
    // The text holder by the name the generated tables use.
    using ReadString = mfw::HUVEAccessor<uint32_t(uint32_t, std::string*)>;
    Overriding object;
    ReadInt read = ReadInt::initA();
    EXPECT_TRUE(read.empty());
    // Binds through a base pointer and the base's member, yet the call must end in the override: 7
    // comes back as -7. The binder returns the holder it was given, which the address comparison
    // confirms.
    EXPECT_EQ(&read, &ReadInt::bindMember(read, static_cast<Handlers*>(&object), &Handlers::read));
    ASSERT_FALSE(read.empty());
    int64_t v = 0;
    EXPECT_EQ(1u, read(7, &v));
    EXPECT_EQ(-7, v);
    const ReadInt::Hook hook = read.hook();
    ASSERT_TRUE(static_cast<bool>(hook));
    EXPECT_EQ(1u, hook(9, &v));
    EXPECT_EQ(-9, v);

    ReadString name = ReadString::initM();
    // A const member inherited from the base can be bound on the derived object as well.
    ReadString::bindMember(name, &object, &Handlers::name);
    std::string text;
    EXPECT_EQ(0u, name.hook()(3, &text));
    EXPECT_EQ("p3", text);

    // Walks the thirteen initialisers by function pointer. They must all produce an empty holder,
    // and its hook must test false so that code receiving it can tell there is nothing to call.
    for (ReadInt (*init)() : {&ReadInt::initA, &ReadInt::initB, &ReadInt::initC, &ReadInt::initD, &ReadInt::initE,
                              &ReadInt::initF, &ReadInt::initG, &ReadInt::initH, &ReadInt::initI, &ReadInt::initJ,
                              &ReadInt::initK, &ReadInt::initL, &ReadInt::initM}) {
        const ReadInt none = init();
        EXPECT_TRUE(none.empty());
        EXPECT_FALSE(static_cast<bool>(none.hook()));
    }
}
