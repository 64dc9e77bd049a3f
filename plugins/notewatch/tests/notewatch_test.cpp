// notewatch loaded through the plugin manager over fake components whose "ArchMsg.*"
// sources carry the descriptions and fields of architectural messages.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <systemc>

#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/trace_plugin_instances_manager.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "mfw/v1_scheduler.h"
#include "notewatch.h"
#include "vp_testing/child_process.h"
#include "vp_testing/model_context.h"
#include "vp_testing/trace_plugin_run.h"

namespace {

using namespace RZO::v1;
// An event source whose template arguments are the C++ types passed to fire(), in order; the field
// list given to Component::add has to describe the same values in the same order.
template <class... A>
using Source = mfw::EventSource<A...>;
const uint32_t U = FIELD_UNSIGNED, E = FIELD_ENUM, B = FIELD_BOOL, T = FIELD_STRING;

// The plugin is taken as a built shared library, so it must exist in the build directory before
// these tests run.
std::string pluginPath() { return vp_testing::buildDir() + "/bin/plugins/notewatch.so"; }

struct Component : vp_testing::TracedComponent {
    // Each entry is name, then (kind, size in bytes). A size of 0 is for text passed as const
    // char*: addField then gets 64 as its last argument, and 0 for fields of a fixed size. The
    // component keeps the source's address, so the source must stay alive as long as messages are
    // collected from it.
    template <class S>
    S& add(S& s, std::initializer_list<std::pair<const char*, std::pair<uint32_t, uint32_t>>> fields) {
        for (const auto& f : fields)
            s.addField(f.first, "", f.second.first, f.second.second, f.second.second ? 0 : 64);
        trace.addTraceSource(&s);
        return s;
    }
};

// One notewatch instance over the given components; its output in a file.
struct Watched {
    // Declared before run, so it is destroyed after it: the directory outlives the plugin run that
    // writes the log in it.
    vp_testing::TempDir dir;
    std::unique_ptr<vp_testing::TracePluginRun> run;
    std::string out, err;
    bool registered = false;
    // Bytes of the log that earlier take() calls have already returned.
    std::size_t readUpTo = 0;

    // Settings are written between bars and must end with one, because the plugin path is appended
    // directly: "|suppress_repeated=0|" gives "|trace-file=<log>||suppress_repeated=0|<path>".
    // With toFile false no trace-file is set here and the caller may give its own. The components
    // are held by pointer, so tests declare them before the Watched.
    Watched(std::map<std::string, vrtapi::CAInterface*> components, const std::string& settings = "",
            bool toFile = true) {
        run.reset(new vp_testing::TracePluginRun(
            components, (toFile ? "|trace-file=" + dir.file("n.log") + "|" : std::string()) + settings + pluginPath()));
        // Copies taken once loading is over; what the plugin writes later does not appear in them.
        out = run->out;
        err = run->err;
        registered = run->registered;
    }
    // Returns what was written since the previous call, so each check sees only its own messages.
    // If 30 bytes were read before and the log now has 50, the last 20 come back. A log that is
    // missing or has nothing new gives an empty string.
    std::string take() {
        // The plugin writes through a C stream in this same process; flushing all streams brings
        // its buffered lines to the file before it is read.
        std::fflush(nullptr);
        std::ifstream in(dir.file("n.log"), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        const std::string all = s.str();
        const std::string fresh = all.size() > readUpTo ? all.substr(readUpTo) : "";
        readUpTo = all.size();
        return fresh;
    }
};

} // namespace

TEST(NotewatchFactory, ParametersAndInterfaces) {
    notewatch::NotewatchPluginFactory& f = notewatch::pluginFactory();
    EXPECT_EQ(f.getNumberOfParameters(), 5u);
    // This spelling is not declared by the factory class itself but inherited from its interface,
    // and has to agree with the other one.
    EXPECT_EQ(f.GetNumberOfParameters(), 5u);
    EXPECT_EQ(f.getParameterInfos(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    // The call takes no array length, so the caller must provide room for every parameter record.
    vrtapi::HUVEParameterInfo_t infos[5];
    ASSERT_EQ(f.getParameterInfos(infos), vrtapi::HUVE_STATUS_OK);
    const struct {
        const char* name;
        uint32_t type;
        int64_t value;
        const char* text;
        const char* description;
    } rows[] = {
        {"trace-file", vrtapi::HUVE_PARAM_STRING, 1, "", "ArchMsg output file"},
        {"suppress_repeated", vrtapi::HUVE_PARAM_BOOL, 1, "", "Suppress repeated messages from similar call sites"},
        {"suppress_sources", vrtapi::HUVE_PARAM_STRING, 1, "",
         "Space-separated list of components or events which should not be printed"},
        {"suppress_categories", vrtapi::HUVE_PARAM_STRING, 1, "Why",
         "Space-separated list of categories which should not be printed"},
        {"exit_on_first_output", vrtapi::HUVE_PARAM_BOOL, 0, "", "exit simulation process after first message written"},
    };
    // The position in the table is also the id, so the rows must stay in the order of ParameterId.
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(infos[i].id, i);
        EXPECT_STREQ(infos[i].name, rows[i].name);
        EXPECT_EQ(infos[i].dataType, rows[i].type);
        EXPECT_EQ(infos[i].defaultValue, rows[i].value);
        EXPECT_STREQ(infos[i].defaultString, rows[i].text);
        EXPECT_STREQ(infos[i].description, rows[i].description);
    }
    uint32_t rev = 0;
    // The second argument is the lowest revision the caller accepts: 2 is more than the factory
    // offers and gives null, while 1 succeeds and reports the revision found.
    EXPECT_EQ(f.ObtainInterface("PluginFactory0", 2, &rev), nullptr);
    EXPECT_EQ(f.ObtainInterface("PluginFactory0", 1, &rev), static_cast<vrtapi::CAInterface*>(&f));
    EXPECT_EQ(rev, 1u);
    EXPECT_STREQ(f.getType(), "TRACE");

    // No parameters: standard output, repeats suppressed, no patterns, no exit.
    auto* n = static_cast<notewatch::Notewatch*>(static_cast<RZO::v0::PluginInstance*>(f.instantiate("TRACE.n", 0, nullptr)));
    EXPECT_EQ(n->output(), stdout);
    EXPECT_TRUE(n->suppressRepeated());
    EXPECT_FALSE(n->exitOnFirstOutput());
    EXPECT_TRUE(n->sourcePatterns().empty());
    EXPECT_EQ(n->RegisterSimulation(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    // An object that offers no interfaces is refused with the same status as a null simulation.
    vrtapi::CAInterfaceRegistry empty{"empty"};
    EXPECT_EQ(n->RegisterSimulation(&empty), vrtapi::HUVE_STATUS_IllegalArgument);
    EXPECT_NE(n->ObtainInterface("PluginInstance0", 0, nullptr), nullptr);
    // release() deletes the instance, so n must not be used after this.
    n->release();
}

TEST(NotewatchLines, TemplatesAndPlainDescriptions) {
    Component c;
    Source<uint32_t, uint64_t> display{"ArchMsg.Warning.Access", "DISPLAY Access to %{ADDR:d} at %{PC}\n\nmore text"};
    Source<uint32_t, uint64_t> plain{"ArchMsg.Warning.Plain", "Access to %{ADDR} denied\nPRIMARY KEY PC"};
    // The bar before the closing parenthesis adds a third, empty name. It also serves values past
    // the end of the list, so 2 and 200 both print nothing. Without that bar, as in the next
    // source, 5 has no name and is printed as the hex digits 05.
    Source<uint8_t> mode{"ArchMsg.Warning.Mode", "DISPLAY mode %{MODE(usr|svc|)}."};
    Source<uint8_t> mode2{"ArchMsg.Warning.Mode2", "DISPLAY mode %{MODE(usr|svc)}."};
    // Ranges are joined with the first one on top. For 0xa1, bits 7:4 are 1010 and bit 0 is 1,
    // which gives 10101, or 0x15; bits 9:2 are 0xa1 >> 2 = 0x28. The result is padded to the width
    // of the whole four-byte field and has no 0x.
    Source<uint32_t> ctrl{"ArchMsg.Warning.Ctrl", "DISPLAY %{CTRL[7:4.0]} %{CTRL[3:0]:d} %{CTRL[9:2]}"};
    // A range such as 3:4 has no bits and adds nothing, so e is just bits 7:4, the digit 8. In f
    // the 64-bit range pushes the four bits before it out of the result. Where the specification
    // is not accepted, as in g and h, the field prints in its plain form, recognisable by the 0x.
    Source<uint64_t> wide{"ArchMsg.Warning.Wide",
                          "DISPLAY a=%{V[63:0]} b=%{V[31:0]} c=%{V[3:4]} d=%{V} e=%{V[7:4.3:4]} f=%{V[3:0.63:0]} "
                          "g=%{V[1:3]} h=%{V[64:0]}"};
    // DISPLAY is found in the middle of the description and needs no space after it, hence the
    // "ED" in the output. A placeholder naming no field prints nothing.
    Source<uint8_t, uint8_t, const char*> kinds{"ArchMsg.Error.Kinds", "x\nDISPLAYED %{OK} %{KIND} %{KIND:x} %{S} %{NONE}!"};
    Source<uint32_t> lines{"ArchMsg.Warning.Lines", "DISPLAY first\nsecond %{A}"};
    // The # marks a supplemental message: its lines carry no category or name and are each
    // indented by four spaces, unlike the continuation line of a primary message.
    Source<uint32_t> lines2{"ArchMsg.Warning.Lines#more", "DISPLAY first\nsecond"};
    c.add(display, {{"ADDR", {U, 4}}, {"PC", {U, 8}}});
    c.add(plain, {{"ADDR", {U, 4}}, {"PC", {U, 8}}});
    c.add(mode, {{"MODE", {U, 1}}});
    c.add(mode2, {{"MODE", {U, 1}}});
    c.add(ctrl, {{"CTRL", {U, 4}}});
    c.add(wide, {{"V", {U, 8}}});
    c.add(kinds, {{"OK", {B, 1}}, {"KIND", {E, 1}}, {"S", {T, 0}}});
    // Only the value 1 of KIND has a name. The value 7 therefore prints as ?7, while the :x form
    // shows the number whether or not a name exists.
    kinds.addEnumValue(1, 1, "ONE");
    c.add(lines, {{"A", {U, 4}}});
    c.add(lines2, {{"A", {U, 4}}});
    // Repeats are shown, so no row depends on which values were fired before it.
    Watched w({{"top.cpu0", &c}}, "|suppress_repeated=0|");
    ASSERT_TRUE(w.registered) << w.err;
    const struct {
        const char* what;
        std::function<void()> fire;
        const char* text;
    } rows[] = {
        {"template to the blank line", [&] { display.fire(16, 0x8000); },
         "Warning: Access: Access to 16 at 0x0000000000008000\n"},
        {"no template: description and fields", [&] { plain.fire(16, 0x8000); },
         "Warning: Plain: Access to %{ADDR} denied\nPRIMARY KEY PC ADDR=0x00000010 PC=0x0000000000008000\n"},
        {"value names, the last one empty", [&] { mode.fire(0); mode.fire(1); mode.fire(2); mode.fire(200); },
         "Warning: Mode: mode usr.\nWarning: Mode: mode svc.\nWarning: Mode: mode .\nWarning: Mode: mode .\n"},
        {"value beyond the names", [&] { mode2.fire(5); }, "Warning: Mode2: mode 05.\n"},
        {"bit ranges", [&] { ctrl.fire(0xa1); }, "Warning: Ctrl: 00000015 00000001 00000028\n"},
        // All 64 bits and no bits are ranges too; reversed by two bits or wider than 64 are not.
        {"ranges of width 64 and 0", [&] { wide.fire(0x1122334455667788ull); },
         "Warning: Wide: a=1122334455667788 b=0000000055667788 c=0000000000000000 d=0x1122334455667788 "
         "e=0000000000000008 f=1122334455667788 g=0x1122334455667788 h=0x1122334455667788\n"},
        {"DISPLAYED, kinds, unknown field", [&] { kinds.fire(2, 7, "abc"); kinds.fire(1, 1, ""); },
         "Error: Kinds: ED ?2 ?7 0x07 \"abc\" !\nError: Kinds: ED Y ONE 0x01 \"\" !\n"},
        {"continuation lines", [&] { lines.fire(1); lines2.fire(1); },
         "Warning: Lines: first\nsecond 0x00000001\n    first\n    second\n"},
    };
    // Reading the log after every row ties a wrong line to the row that fired it.
    for (const auto& r : rows) {
        r.fire();
        EXPECT_EQ(w.take(), r.text) << r.what;
    }
}

// Fields read where and as wide as the record has them: a fixed-size text takes its size (no
// count before it, even as a record's first field), a boolean is judged by its first byte.
TEST(NotewatchLines, FixedTextsAndWideBooleans) {
    Component c;
    // The number holds the letters a to h in its bytes, lowest first, and leaves no room for a
    // terminating zero: the field size alone ends the text.
    Source<uint64_t> first{"ArchMsg.Warning.First", "DISPLAY [%{S}]"};
    // The value fired for N, 0x00020000, ends in the bytes 02 00. Taken as a 16-bit count in front
    // of the text they would mean 2 and cut "abc" to "ab". Here the text ends at its first zero
    // byte instead.
    Source<uint32_t, uint64_t> after{"ArchMsg.Warning.After", "DISPLAY [%{S}]"};
    // In little-endian order 0x0100 starts with byte 0 and prints N, 0x0001 starts with 1 and
    // prints Y, and 0x0102 starts with 2, which is neither, and prints ?2.
    Source<uint16_t> flag{"ArchMsg.Warning.Flag", "DISPLAY %{F}"};
    Source<uint16_t> plainFlag{"ArchMsg.Warning.PlainFlag", "flag"};
    c.add(first, {{"S", {T, 8}}});
    c.add(after, {{"N", {U, 4}}, {"S", {T, 8}}});
    c.add(flag, {{"F", {B, 2}}});
    c.add(plainFlag, {{"F", {B, 2}}});
    Watched w({{"top.cpu0", &c}}, "|suppress_repeated=0|");
    ASSERT_TRUE(w.registered) << w.err;
    const struct {
        const char* what;
        std::function<void()> fire;
        const char* text;
    } rows[] = {
        {"the record's first field, all eight bytes", [&] { first.fire(0x6867666564636261ull); },
         "Warning: First: [\"abcdefgh\"]\n"},
        {"after a field whose last bytes would read as a count", [&] { after.fire(0x00020000u, 0x636261ull); },
         "Warning: After: [\"abc\"]\n"},
        {"two-byte booleans by their first byte", [&] { flag.fire(0x0100); flag.fire(0x0001); flag.fire(0x0102); },
         "Warning: Flag: N\nWarning: Flag: Y\nWarning: Flag: ?2\n"},
        {"the plain form too", [&] { plainFlag.fire(0x0100); }, "Warning: PlainFlag: flag F=N\n"},
    };
    for (const auto& r : rows) {
        r.fire();
        EXPECT_EQ(w.take(), r.text) << r.what;
    }
}

// With several components the last part of the path goes before the message name; with a single
// traced component, as in the tests above, it is left out.
TEST(NotewatchLines, ShortNamesOfSeveralComponents) {
    Component a, b;
    Source<uint32_t> ma{"ArchMsg.Warning.Name", "DISPLAY text %{V:d}"}, mb{"ArchMsg.Warning.Name", "DISPLAY text %{V:d}"};
    a.add(ma, {{"V", {U, 4}}});
    b.add(mb, {{"V", {U, 4}}});
    Watched w({{"top.cluster0.cpu0", &a}, {"top.cluster0.cpu1", &b}});
    ASSERT_TRUE(w.registered) << w.err;
    ma.fire(1);
    mb.fire(2);
    EXPECT_EQ(w.take(), "Warning: cpu0.Name: text 1\nWarning: cpu1.Name: text 2\n");
}

TEST(NotewatchSuppression, PatternsCategoriesAndRepeats) {
    // The active names must follow the order of the array all below, since the two lists are
    // compared element by element.
    struct Case {
        const char* settings;
        std::vector<const char*> active; // of the sources below
    };
    // X: "ArchMsgX", another letter after the prefix and nothing after it: an empty category and
    // message name, kept like a bare category. "ArchMsg" alone (A) is never subscribed.
    const Case cases[] = {
        {"", {"top.cpu0/W", "top.cpu0/E", "top.cpu10/W", "top.cpu0/N", "top.cpu0/X"}}, // "Why" by default
        {"|suppress_categories=|",
         {"top.cpu0/W", "top.cpu0/E", "top.cpu0/Y", "top.cpu10/W", "top.cpu0/N", "top.cpu0/X"}},
        {"|suppress_sources=top.cpu?|", {"top.cpu10/W"}},                            // ? is one character
        {"|suppress_sources=*.Warn|", {"top.cpu0/E", "top.cpu0/N", "top.cpu0/X"}},    // a message anywhere
        {"|suppress_sources=top.cpu0.*|", {"top.cpu10/W"}},                          // the component too
        {"|suppress_categories=Err Why|", {"top.cpu0/W", "top.cpu10/W", "top.cpu0/N", "top.cpu0/X"}},
        {"|suppress_categories=*|", {}},                                             // even a bare category
    };
    // Components and sources are created anew for each case, so a subscription made under one
    // setting cannot show up in the next.
    for (const Case& c : cases) {
        Component cpu0, cpu10;
        Source<uint32_t> w0{"ArchMsg.Warning.Warn", ""}, e0{"ArchMsg.Err.Bad", ""}, y0{"ArchMsg.Why.Because", ""},
            n0{"ArchMsg.Warning", ""}, x0{"ArchMsgX", ""}, a0{"ArchMsg", ""}, w10{"ArchMsg.Warning.Warn", ""};
        for (auto* s : {&w0, &e0, &y0, &n0, &x0, &a0})
            cpu0.add(*s, {{"KEY", {U, 4}}});
        cpu10.add(w10, {{"KEY", {U, 4}}});
        Watched w({{"top.cpu0", &cpu0}, {"top.cpu10", &cpu10}}, c.settings);
        ASSERT_TRUE(w.registered) << w.err;
        std::vector<std::string> active;
        const std::pair<const char*, mfw::EventSourceBase*> all[] = {
            {"top.cpu0/W", &w0},  {"top.cpu0/E", &e0}, {"top.cpu0/Y", &y0}, {"top.cpu10/W", &w10},
            {"top.cpu0/N", &n0},  {"top.cpu0/X", &x0}, {"top.cpu0/A", &a0}};
        // No event is fired: suppression by pattern is visible in the subscription itself, as an
        // unwanted source never becomes active.
        for (const auto& s : all)
            if (s.second->isActive())
                active.push_back(s.first);
        EXPECT_EQ(active, std::vector<std::string>(c.active.begin(), c.active.end())) << c.settings;
    }
}

TEST(NotewatchSuppression, RepeatsFollowTheKeyAndSupplementalsFollowTheirPrimary) {
    Component c;
    // The key line lies after the blank line and so is not printed. PC is the second field, so the
    // key is read from inside the record and not from its start.
    Source<uint32_t, uint64_t> primary{"ArchMsg.Warning.Msg", "DISPLAY at %{PC}\n\nPRIMARY KEY PC"};
    Source<uint32_t> detail{"ArchMsg.Warning.Msg#detail", "DISPLAY detail %{V:d}"};
    // Nothing in this description names a key; the field called KEY is used.
    Source<uint32_t> keyed{"ArchMsg.Warning.Keyed", "DISPLAY keyed %{KEY:d}"};
    c.add(primary, {{"V", {U, 4}}, {"PC", {U, 8}}});
    c.add(detail, {{"V", {U, 4}}});
    c.add(keyed, {{"KEY", {U, 4}}});
    Watched w({{"top.cpu", &c}});
    ASSERT_TRUE(w.registered) << w.err;
    // The last 5 is dropped although a 7 came between: all values seen are remembered, not just
    // the previous one.
    for (uint32_t k : {5u, 5u, 7u, 5u})
        keyed.fire(k);
    EXPECT_EQ(w.take(), "Warning: Keyed: keyed 5\nWarning: Keyed: keyed 7\n");
    // Order matters here: a detail carries no key of its own and takes the decision made for the
    // primary event fired just before it.
    primary.fire(0, 0x10);
    detail.fire(1);
    primary.fire(0, 0x10); // a repeat: its detail is suppressed too
    detail.fire(2);
    primary.fire(0, 0x20);
    detail.fire(3);
    EXPECT_EQ(w.take(), "Warning: Msg: at 0x0000000000000010\n    detail 1\nWarning: Msg: at 0x0000000000000020\n"
                        "    detail 3\n");
    // With repeats shown, everything prints.
    Component d;
    Source<uint32_t> again{"ArchMsg.Warning.Keyed", "DISPLAY keyed %{KEY:d}"};
    d.add(again, {{"KEY", {U, 4}}});
    Watched all({{"top.cpu", &d}}, "|suppress_repeated=0|");
    again.fire(5);
    again.fire(5);
    EXPECT_EQ(all.take(), "Warning: Keyed: keyed 5\nWarning: Keyed: keyed 5\n");
}

// Released at the simulation's end, the instance closes its file and leaves its callbacks: no
// message comes after the release.
TEST(NotewatchOutput, ReleaseClosesTheFileAndLeavesTheCallbacks) {
    Component c;
    Source<uint32_t> m{"ArchMsg.Warning.M", "DISPLAY m %{KEY:d}"};
    c.add(m, {{"KEY", {U, 4}}});
    Watched w({{"top.cpu", &c}}, "|suppress_repeated=0|");
    ASSERT_TRUE(w.registered) << w.err;
    m.fire(1);
    EXPECT_TRUE(m.isActive());
    // The source stays active after this, because the instance does not unsubscribe. Its callback
    // data belonged to the instance, so m must not be fired again.
    w.run->release();
    EXPECT_TRUE(m.isActive());
    // The log is read by its path, which still works once the plugin has closed it, as the
    // directory belongs to w.
    EXPECT_EQ(w.take(), "Warning: M: m 1\n");
}

// A component whose trace interface is older than revision 2 is passed over without a word.
TEST(NotewatchSuppression, AComponentOfAnOlderTraceRevisionIsSkipped) {
    Component c, old;
    Source<uint32_t> m{"ArchMsg.Warning.M", "DISPLAY m %{KEY:d}"};
    Source<uint32_t> o{"ArchMsg.Warning.O", "DISPLAY o %{KEY:d}"};
    c.add(m, {{"KEY", {U, 4}}});
    old.add(o, {{"KEY", {U, 4}}});
    // Presents the component old through a directory entry named cpu with the older trace
    // revision.
    vp_testing::OlderTraceDirectory dir("cpu", old);
    Watched w({{"top.a", &c}, {"top.old", &dir}});
    ASSERT_TRUE(w.registered) << w.err;
    EXPECT_EQ(w.err, "");
    EXPECT_TRUE(m.isActive());
    EXPECT_FALSE(o.isActive());
    o.fire(2);
    m.fire(1);
    // The name is printed without a component in front, so the skipped one does not count as a
    // second component.
    EXPECT_EQ(w.take(), "Warning: M: m 1\n");
}

TEST(NotewatchOutput, UnopenableFileGoesToStandardOutput) {
    Component c;
    Source<uint32_t> m{"ArchMsg.Warning.M", "DISPLAY m"};
    c.add(m, {{"KEY", {U, 4}}});
    // The report count covers the whole process and may already be above zero, so only the
    // increase is checked.
    const auto errors = sc_core::sc_report_handler::get_count(sc_core::SC_ERROR);
    Watched w({{"top.cpu", &c}}, "|trace-file=/nonexistent-dir/n.log|", false);
    ASSERT_TRUE(w.registered) << w.err;
    EXPECT_EQ(sc_core::sc_report_handler::get_count(sc_core::SC_ERROR), errors + 1);
    // The text after the last colon is the reason for the failure and is left unchecked.
    EXPECT_NE(w.err.find("Notewatch: Error: Could not open output file '/nonexistent-dir/n.log': "), std::string::npos)
        << w.err;
    // Capturing starts after the plugin is loaded, so only the message itself is compared.
    testing::internal::CaptureStdout();
    m.fire(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: M: m\n");
}

// The first printed message ends the process at once with status 1: nothing fired after it is
// written.
TEST(NotewatchOutput, FirstOutputEndsTheProcessWithStatusOne) {
    const struct {
        const char* name;
        const char* description;
        const char* printed;
    } cases[] = {
        {"ArchMsg.Warning.M", "DISPLAY m %{KEY:d}", "Warning: M: m 3\n"},
        // "ArchMsg" and one more letter: an empty category and message name, printed all the same.
        {"ArchMsgX", "DISPLAY x %{KEY:d}", ": : x 3\n"},
    };
    for (const auto& t : cases) {
        Component c;
        Source<uint32_t> m{t.name, t.description};
        c.add(m, {{"KEY", {U, 4}}});
        Watched w({{"top.cpu", &c}}, "|exit_on_first_output=1|");
        ASSERT_TRUE(w.registered) << w.err;
        // The statement runs in a child process, which must end inside the first fire(). If it did
        // not, std::exit(0) would give the wrong status. The keys 3 and 4 differ, so a second
        // message would not be hidden as a repeat.
        EXPECT_EXIT(
            {
                m.fire(3);
                m.fire(4);
                std::exit(0);
            },
            testing::ExitedWithCode(1), "")
            << t.name;
        // The child inherited the open log, so its line is found in the file by the parent, where
        // m was never fired.
        EXPECT_EQ(w.take(), t.printed) << t.name;
    }
}

TEST(NotewatchPlatform, ListsItsParameters) {
    vp_testing::ChildOptions o;
    // Plugins named in the caller's environment would otherwise be loaded into the child as well.
    o.unsetEnv = {"VQM_PLUGINS", "VQM_TRACE_PLUGINS", "VQM_PLUGINS_VERBOSE", "VQM_TRACE_PLUGINS_VERBOSE"};
    vp_testing::ChildResult r = vp_testing::runPlatform({"--plugin", pluginPath(), "-l"}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The leading newline ties each match to the start of a line, and the trailing space ends the
    // value, so that "=1 " does not match 10 and "= " means an empty default.
    for (const char* line : {"\nTRACE.notewatch.trace-file= ", "\nTRACE.notewatch.suppress_repeated=1 ",
                             "\nTRACE.notewatch.suppress_sources= ", "\nTRACE.notewatch.suppress_categories=Why ",
                             "\nTRACE.notewatch.exit_on_first_output=0 "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// The SystemC library expects the program to define this function; C linkage and default
// visibility let shared libraries find it by its plain name.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
