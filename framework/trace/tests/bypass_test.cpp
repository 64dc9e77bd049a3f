// The stderr trace bypass: the environment switch, the printer's lines and formats.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "../../debug/tests/fake_huve.h"
#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "mfw/trace_source.h"
#include "vqm/environment.h"

namespace {

// Supplies the instance name that the printer puts before the source name, as in "top.cpu.EXEC".
class Owner : public testing_huve::NullHUVE {
public:
    vrtapi::HUVEReturn_t HUVEGetTargetInfo(vrtapi::HUVETargetInfo_t* info) override {
        std::snprintf(info->instanceName, sizeof info->instanceName, "top.cpu");
        return vrtapi::HUVE_STATUS_OK;
    }
};

// A null value removes the variable, which lets a case tell "unset" from a variable set to "0".
void setEnv(const char* name, const char* value) {
    if (value)
        VQMEnvironmentVariables::set_env_nonempty(name, value);
    else
        VQMEnvironmentVariables::unset_env(name);
}

// Fires one source (u32 PC, bool F, text T) with the given environment; returns stderr.
std::string fireWith(const char* bypass, const char* format, bool subscribe = false) {
    setEnv("VQM_TRACE_BYPASS", bypass);
    setEnv("VQM_TRACE_BYPASS_FORMAT", format);
    // Comes after the variables are set and before the source is built, so that a setting left by
    // an earlier test doesn't decide this one.
    mfw::EventSourceBase::resetBypass();
    Owner owner;
    mfw::ComponentTrace trace;
    trace.setOwnerInterface(&owner);
    mfw::EventSource<uint32_t, bool, const char*> s("EXEC", "");
    s.addField("PC", "", 0, 4);
    s.addField("F", "", 2, 1);
    s.addField("T", "", 5, 0, 16);
    trace.addTraceSource(&s);
    int delivered = 0;
    auto cb = [](void* u, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<int*>(u); };
    if (subscribe)
        s.getEventClass(7)->RegisterCallback(cb, &delivered);
    testing::internal::CaptureStderr();
    s.fire(0x80000000u, false, "hi");
    s.fire(0x10, true, "yo");
    std::string out = testing::internal::GetCapturedStderr();
    if (subscribe) {
        // The bypass prints in addition to normal delivery: the subscriber still receives both
        // events.
        EXPECT_EQ(2, delivered);
    }
    return out;
}

} // namespace

TEST(TraceBypass, EnvironmentSwitch) {
    struct Case {
        // Being set isn't enough to switch printing on: "0" and the word "yes" stay silent, while
        // the hexadecimal "0x10" counts as a nonzero number.
        const char* value;
        bool on;
    } cases[] = {{nullptr, false}, {"0", false}, {"yes", false}, {"1", true}, {"0x10", true}};
    for (const Case& c : cases) {
        std::string out = fireWith(c.value, nullptr);
        if (c.on)
            EXPECT_EQ("top.cpu.EXEC: PC: 0x80000000 F: N T: hi\ntop.cpu.EXEC: PC: 0x10 F: Y T: yo\n", out) << c.value;
        else
            EXPECT_EQ("", out) << (c.value ? c.value : "unset");
    }
}

// Subscribing alone prints nothing when the switch is "0", and with the switch at "1" a subscriber
// doesn't suppress the line.
TEST(TraceBypass, PrintsWhetherOrNotSomebodySubscribed) {
    EXPECT_EQ("", fireWith("0", nullptr, true));
    EXPECT_THAT(fireWith("1", nullptr, true), testing::StartsWith("top.cpu.EXEC: PC: 0x80000000"));
}

TEST(TraceBypass, FormatsAndValueNames) {
    mfw::EventSourceBase::forceBypass(1);
    mfw::EventSource<uint32_t, uint32_t> s("MODE", "");
    s.addField("M", "", 3, 4);
    s.addField("N", "", 0, 4);
    // The name belongs to the first field only. A 3 in M therefore prints as RUN while a 3 in N
    // prints as 0x3, and the unnamed 9 in M gets a question mark before its number.
    s.addEnumValue(0, 3, "RUN");
    testing::internal::CaptureStderr();
    s.fire(3, 3);
    s.fire(9, 1);
    EXPECT_EQ("MODE: M: RUN N: 0x3\nMODE: M: ?0x9 N: 0x1\n", testing::internal::GetCapturedStderr())
        << "format 1 drops the unknown-component prefix";
    mfw::EventSourceBase::forceBypass(2);
    mfw::EventSource<uint32_t, bool> t("QUIET", "");
    t.addField("V", "", 0, 4);
    t.addField("B", "", 2, 1);
    testing::internal::CaptureStderr();
    t.fire(5, true);
    // Format 2 leaves out the component, the source name and the field V; the line begins with the
    // space that separates B from what would come before it.
    EXPECT_EQ(" B: Y\n", testing::internal::GetCapturedStderr());
    mfw::EventSourceBase::forceBypass(0);
    mfw::EventSource<> tick("TICK", "");
    mfw::EventSource<> nameless("", "");
    testing::internal::CaptureStderr();
    tick.fire();
    nameless.fire();
    // A source without fields still gets its line, ending in the colon and a space. The source
    // with an empty name prints nothing, although its state below is the assigned one.
    EXPECT_EQ("<UNKNOWN COMPONENT>.TICK: \n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(mfw::EventSourceBase::BYPASS_ASSIGNED, nameless.getBypassState());
    // The forced format is shared by all sources, so it's reset here to keep it from reaching the
    // tests that follow.
    mfw::EventSourceBase::resetBypass();
}

TEST(TraceBypass, ByteBlocksEnumsAndStreamStateRestored) {
    mfw::EventSourceBase::forceBypass(0);
    enum class E : uint8_t { X = 7 };
    // Four template arguments fill three fields: the length and the pointer together form D, while
    // size_and_pointer carries both parts of P in one argument.
    mfw::EventSource<E, uint32_t, const uint8_t*, mfw::size_and_pointer<8>> s("BLK", "");
    s.addField("E", "", 3, 1);
    s.addField("D", "", 0, 0, 8);
    s.addField("P", "", 0, 0, 8);
    const uint8_t bytes[] = {0x0a, 0x0b, 0xff};
    testing::internal::CaptureStderr();
    s.fire(E::X, 3, bytes, {0, bytes});
    // E has no value names at all, so 7 prints as a plain 0x7 without the question mark an unknown
    // value gets in a field that has some. A block of length 0 keeps its label and "[0]" and
    // prints no bytes.
    EXPECT_EQ("<UNKNOWN COMPONENT>.BLK: E: 0x7 D[3]: 0a:0b:ff P[0]: \n", testing::internal::GetCapturedStderr());
    std::ostringstream decimal;
    std::cerr << std::dec;
    decimal << 12;
    EXPECT_EQ("12", decimal.str());
    testing::internal::CaptureStderr();
    std::cerr << 255 << std::endl;
    EXPECT_EQ("255\n", testing::internal::GetCapturedStderr()) << "the printer restored decimal output";
    mfw::EventSourceBase::resetBypass();
}

// A block handed over longer than its bound is printed cut to the bound, as it is recorded.
TEST(TraceBypass, ByteBlocksArePrintedCutToTheirBound) {
    mfw::EventSourceBase::forceBypass(1);
    mfw::EventSource<uint32_t, mfw::size_and_pointer<8>> s("MSI", "");
    s.addField("V", "", 0, 4);
    s.addField("data", "", 0, 0, 8);
    const uint8_t twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    testing::internal::CaptureStderr();
    // The printed length is cut along with the bytes: 12 becomes data[8]. The next event, with 3
    // bytes, is under the bound and is printed whole.
    s.fire(5, {12, twelve});
    s.fire(6, {3, twelve});
    EXPECT_EQ("MSI: V: 0x5 data[8]: 01:02:03:04:05:06:07:08\nMSI: V: 0x6 data[3]: 01:02:03\n",
              testing::internal::GetCapturedStderr());
    mfw::EventSourceBase::resetBypass();
}

TEST(TraceBypass, ByteBlockLengthIsDecimalAfterIntegerFields) {
    // The integer fields before it leave the stream in hexadecimal until the event ends.
    struct Case {
        int format;
        const char* line;
    } cases[] = {
        {0, "<UNKNOWN COMPONENT>.LEN: V: 0x1 D[16]: 00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f\n"},
        {1, "LEN: V: 0x1 D[16]: 00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f\n"},
        {2, " D[16]: 00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f\n"},
    };
    // Sixteen bytes make the number base visible: a length written while the stream is still
    // hexadecimal would read D[10] instead of D[16].
    uint8_t bytes[16];
    for (uint8_t i = 0; i < 16; ++i)
        bytes[i] = i;
    for (const Case& c : cases) {
        mfw::EventSourceBase::forceBypass(c.format);
        mfw::EventSource<uint32_t, uint32_t, const uint8_t*> s("LEN", "");
        s.addField("V", "", 0, 4);
        s.addField("D", "", 0, 0, 32);
        testing::internal::CaptureStderr();
        s.fire(1, 16, bytes);
        EXPECT_EQ(c.line, testing::internal::GetCapturedStderr()) << "format " << c.format;
    }
    mfw::EventSourceBase::resetBypass();
}

TEST(TraceBypass, PrinterWithoutStreamKeepsSourcesSilent) {
    std::unique_ptr<qzs::OstreamBypassTraceConsumer> printer(qzs::OstreamBypassTraceConsumer::create(nullptr, {}));
    mfw::EventSource<uint32_t> s("S", "");
    s.addField("V", "", 0, 4);
    printer->registerSource(&s);
    // Registration assigns the source even though there is no stream to print to. The first
    // isBypassActive call finds that out and turns the state to off, so this check has to come
    // before it.
    EXPECT_EQ(mfw::EventSourceBase::BYPASS_ASSIGNED, s.getBypassState());
    EXPECT_FALSE(s.isBypassActive());
    EXPECT_EQ(mfw::EventSourceBase::BYPASS_OFF, s.getBypassState());
    s.fire(1);
}

TEST(TraceBypass, PrinterDetachesOnDestroyWhenAsked) {
    std::ostringstream os;
    qzs::OstreamBypassTraceConsumer::Settings settings;
    settings.detachOnDestroy = true;
    // Held by a plain pointer so that the test can delete the printer while the source is still
    // alive.
    auto* printer = qzs::OstreamBypassTraceConsumer::create(&os, settings);
    mfw::EventSource<uint32_t> s("S", "");
    s.addField("V", "", 0, 4);
    printer->registerSource(&s);
    s.fire(0xab);
    EXPECT_EQ("<UNKNOWN COMPONENT>.S: V: 0xab\n", os.str());
    delete printer;
    // The source outlives its printer here, so a consumer pointer left behind would dangle; with
    // detachOnDestroy set, both the state and the pointer are cleared.
    EXPECT_EQ(mfw::EventSourceBase::BYPASS_OFF, s.getBypassState());
    EXPECT_EQ(nullptr, s.bypassConsumer());
}

TEST(TraceBypass, NullTextPrintsNothingAndLaterLinesStillAppear) {
    mfw::EventSourceBase::forceBypass(0);
    mfw::EventSource<const char*, uint32_t> s("MSG", "");
    s.addField("T", "", 5, 0, 16);
    s.addField("N", "", 0, 4);
    testing::internal::CaptureStderr();
    // Streaming a null char pointer is undefined and in common libraries puts the stream into a
    // failed state that swallows later output. The null therefore has to print as empty text,
    // which leaves two spaces before N, and the second event shows that the stream still works.
    s.fire(nullptr, 1);
    s.fire("ok", 2);
    EXPECT_EQ("<UNKNOWN COMPONENT>.MSG: T:  N: 0x1\n<UNKNOWN COMPONENT>.MSG: T: ok N: 0x2\n",
              testing::internal::GetCapturedStderr());
    mfw::EventSourceBase::resetBypass();
}

// Once its sources are all detached the printer frees nothing it is handed: a late detach
// (a record already freed, or none of its own) is left alone, and the printer goes on printing.
TEST(TraceBypass, DetachOnAPrinterWithNothingListedLeavesTheRecordAlone) {
    std::ostringstream os;
    std::unique_ptr<qzs::OstreamBypassTraceConsumer> printer(qzs::OstreamBypassTraceConsumer::create(&os, {}));
    {
        mfw::EventSource<uint32_t> s("S", "");
        s.addField("V", "", 0, 4);
        printer->registerSource(&s);
        s.fire(1);
    } // its destruction detached it: nothing is listed now
    mfw::EventSource<uint32_t> late("L", "");
    // Stands in for a record the printer doesn't own. It's a local array, so an attempt to free it
    // would go wrong, and its first byte is checked afterwards for a write.
    alignas(16) unsigned char notARecord[256] = {};
    printer->detachSource(&late, reinterpret_cast<mfw::BypassRecord*>(notARecord));
    EXPECT_EQ(0, notARecord[0]);
    mfw::EventSource<uint32_t> t("T", "");
    t.addField("W", "", 0, 4);
    // Registering and firing a new source shows that the stray detach left the printer usable:
    // both S and T appear in the output.
    printer->registerSource(&t);
    t.fire(2);
    EXPECT_EQ("<UNKNOWN COMPONENT>.S: V: 0x1\n<UNKNOWN COMPONENT>.T: W: 0x2\n", os.str());
}

// The word printers by name print as the fire's own steps do for 32- and 64-bit fields.
TEST(TraceBypass, WordPrintersByNamePrintAsTheFireDoes) {
    mfw::EventSourceBase::forceBypass(1);
    mfw::EventSource<uint32_t, uint64_t> s("WORDS", "");
    s.addField("W", "", 0, 4);
    s.addField("Q", "", 0, 8);
    mfw::MFWEventClass* k = s.getEventClass(3);
    testing::internal::CaptureStderr();
    // The second value needs more than 32 bits, so a printer that cut it to a word would show
    // 0x23456789.
    s.fire(0x12345678u, 0x123456789ull);
    const std::string fired = testing::internal::GetCapturedStderr();
    EXPECT_EQ("WORDS: W: 0x12345678 Q: 0x123456789\n", fired);
    testing::internal::CaptureStderr();
    s.beginRecord(k);
    s.bypassU32(0x12345678u);
    s.bypassU64(0x123456789ull);
    s.fire(0x12345678u, 0x123456789ull);
    // Printing by name doesn't end the line, because no event is completed. The expected text is
    // therefore the fired line without its newline, followed directly by the full line of the real
    // fire.
    EXPECT_EQ(fired.substr(0, fired.size() - 1) + fired, testing::internal::GetCapturedStderr());
    mfw::EventSourceBase::resetBypass();
}

// The byte printers by name print as the fire's own steps do for an unsigned byte and a boolean.
TEST(TraceBypass, BytePrintersByNamePrintAsTheFireDoes) {
    mfw::EventSourceBase::forceBypass(1);
    mfw::EventSource<uint8_t, bool> s("BYTES", "");
    s.addField("U", "", 0, 1);
    s.addField("B", "", 2, 1);
    mfw::MFWEventClass* k = s.getEventClass(3);
    testing::internal::CaptureStderr();
    s.fire(0x12, true);
    const std::string fired = testing::internal::GetCapturedStderr();
    EXPECT_EQ("BYTES: U: 0x12 B: Y\n", fired);
    testing::internal::CaptureStderr();
    s.beginRecord(k); // the field index back at the first field
    s.forwardU8Field(0x12);
    // The boolean goes through the unsigned byte printer and still has to come out as Y, so the
    // form follows the field's declaration and not the call used.
    s.bypassU8(true);
    s.fire(0x12, true);
    EXPECT_EQ(fired.substr(0, fired.size() - 1) + fired, testing::internal::GetCapturedStderr());
    mfw::EventSourceBase::resetBypass();
}
