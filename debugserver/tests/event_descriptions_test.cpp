// The descriptions clients read: settings and event sources in their JSON form (members left
// out when they say nothing), the counter mode read from a request, field lists and the type
// names of generic values.
#include "dbgsrv/event_source_info.h"
#include "dbgsrv/event_stream.h"
#include "dbgsrv/json_u64.h"
#include "dbgsrv/u64_value_ops.h"
#include "dbgsrv/oniv_value.h"
#include "dbgsrv/u64_json_text.h"
#include "u64_words.h"

#include <gtest/gtest.h>

using namespace oniv;
using namespace oniv::r0master;
using namespace u64test;

namespace {

std::string text(const OnivU64Buffer& words) {
    std::string t;
    u64JsonToJsonText(Plain, words.data(), words.size(), t);
    return t;
}

OnivU64Buffer words(const std::string& json) {
    OnivU64Buffer w;
    jsonTextToU64Json(json, w);
    return w;
}

} // namespace

TEST(EventDescriptions, SettingsAndSourcesLeaveOutWhatSaysNothing) {
    struct Case {
        OnivValue defval;
        bool optional;
        const char* json;
    } cases[] = {
        {OnivValue::b(false), false, "{\"type\":\"Boolean\"}"},
        {OnivValue::u(0), false, "{\"type\":\"Boolean\"}"},
        {OnivValue::str(""), true, "{\"type\":\"Boolean\",\"optional\":true}"},
        {OnivValue::u(1), false, "{\"type\":\"Boolean\",\"defval\":1}"},
        {OnivValue::b(true), true, "{\"type\":\"Boolean\",\"optional\":true,\"defval\":true}"},
    };
    for (const Case& c : cases) {
        FunctionArgInfo info;
        info.type = "Boolean";
        info.defval = c.defval;
        info.optional = c.optional;
        OnivU64Buffer out;
        writeFunctionArgInfo(out, info);
        EXPECT_EQ(text(out), c.json);
        // A setting is written alike under its services' name.
        OnivU64Buffer setting;
        writeSettingInfo(setting, SettingInfo(info));
        EXPECT_EQ(text(setting), c.json);
    }
    // An enumeration element: value, then symbol and description when they say something.
    SettingInfo named;
    named.type = "NumberU64";
    EnumElementInfo element;
    element.value = OnivValue::u(2);
    element.symbol = "TWO";
    named.enums.push_back(element);
    OnivU64Buffer enumerated;
    writeSettingInfo(enumerated, named);
    EXPECT_EQ(text(enumerated), "{\"type\":\"NumberU64\",\"enums\":[{\"value\":2,\"symbol\":\"TWO\"}]}");
    EventSourceInfo source("S");
    source.evSrcId = 3;
    source.addField("A", "uint", 8, "");
    OnivU64Buffer out;
    writeEventSourceInfo(out, source);
    EXPECT_EQ(text(out), "{\"name\":\"S\",\"fields\":[{\"name\":\"A\",\"type\":\"uint\",\"size\":8}],\"evSrcId\":3}");
}

TEST(EventDescriptions, CounterModeFieldListsAndTypeNames) {
    struct ModeCase {
        const char* json;
        bool preset; // every flag before reading
        EventCounterMode want;
        const char* error;
    } modes[] = {
        {"{}", true, {true, true, true, true, true}, ""},
        {"{overflowStopSim:true}", false, {false, false, true, false, false}, ""},
        {"{overflowReload:false,nonOverflowTrace:true}", true, {false, true, true, true, true}, ""},
        {"{overflowTrace:'yes'}", false, {}, "OnivErrorTypeMismatch"},
    };
    for (const ModeCase& c : modes) {
        EventCounterMode mode{c.preset, c.preset, c.preset, c.preset, c.preset};
        const OnivU64Buffer w = words(c.json);
        OnivU64JsonReader r(w.data(), w.data() + w.size());
        const Thrown t = catchError([&] { readEventCounterMode(r, mode); });
        EXPECT_EQ(t.className, c.error) << c.json;
        if (t.thrown) {
            EXPECT_NE(t.data.find("overflowTrace"), std::string::npos) << t.data;
            continue;
        }
        EXPECT_EQ(r.pos, w.data() + w.size()) << c.json;
        const bool got[] = {mode.overflowReload, mode.overflowDisableTrace, mode.overflowStopSim, mode.overflowTrace,
                            mode.nonOverflowTrace};
        const bool want[] = {c.want.overflowReload, c.want.overflowDisableTrace, c.want.overflowStopSim,
                             c.want.overflowTrace, c.want.nonOverflowTrace};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], want[i]) << c.json << " flag " << i;
    }
    struct ListCase {
        const char* json;
        size_t count;
        const char* error;
    } lists[] = {
        {"{f:[{name:'A',type:'uint',size:8,description:'d',enums:[{value:1,symbol:'ONE'}]},{name:'B',type:'bool',size:1}]}",
         2, ""},
        {"{g:[]}", 0, "OnivErrorUnknownMember"},
        {"{f:[{name:'A',size:8}]}", 0, "OnivErrorUnknownMember"},
        {"{f:[{name:'A',type:'uint',size:'8'}]}", 0, "OnivErrorTypeMismatch"},
    };
    for (const ListCase& c : lists) {
        const OnivU64Buffer w = words(c.json);
        OnivU64JsonReader r(w.data(), w.data() + w.size());
        std::vector<EventSourceFieldInfo> fields;
        const Thrown t = catchError([&] {
            U64JsonReader object = r.openObject();
            readEventSourceFieldInfoList(r, object, U64JsonMemberKey::make("f"), fields);
        });
        EXPECT_EQ(t.className, c.error) << c.json;
        if (t.thrown) continue;
        ASSERT_EQ(fields.size(), c.count);
        EXPECT_EQ(fields[0].enums.at(0).symbol, "ONE");
        EXPECT_EQ(fields[1].type, "bool");
    }
    const struct {
        const char* name;
        OnivValue value;
        bool has;
    } names[] = {
        {"Boolean", OnivValue::b(false), true}, {"NumberU64", OnivValue::u(0), true},
        {"NumberS64", OnivValue::s(-1), true},  {"NumberDouble", OnivValue::d(0.5), true},
        {"String", OnivValue::str("x"), true},  {"Null", OnivValue::null(), false},
        {"String", OnivValue::u(1), false},
    };
    for (const auto& c : names) EXPECT_EQ(valueHasTypeName(c.name, c.value), c.has) << c.name;
    for (const char* json : {"[1]", "{a:1}"}) {
        const OnivU64Buffer w = words(json);
        OnivValue v;
        u64JsonToValue(w.data(), w.size(), v);
        EXPECT_EQ(valueHasTypeName(json[0] == '[' ? "Array" : "Object", v), true) << json;
        EXPECT_EQ(valueHasTypeName("Array", v), json[0] == '[') << json;
    }
}
