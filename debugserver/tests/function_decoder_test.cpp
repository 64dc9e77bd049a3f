// The function decoder: registration, dispatch, refusals, the argument check and the two
// built-in functions, through the words an instance receives.
#include "dbgsrv/oniv_function_decoder.h"
#include "dbgsrv/u64_json_text.h"
#include "u64_words.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace oniv;
using namespace oniv::r0master;
using namespace u64test;

namespace {

struct Sink : OnivInterface {
    std::vector<Words> got;
    void onivHandleMessage(const uint64_t* m) override { got.emplace_back(m, m + (m[0] & 0xFFFFFFFFFFFFull)); }
    std::string lastText() const {
        std::string t;
        u64JsonToJsonText(Plain, got.back().data(), got.back().size(), t);
        return t;
    }
};

Words request(const std::string& method, const Words& params, bool notification = false) {
    Words w = cat(cat({0, 0x0000000200000001ull, 4}, str(method)), params);
    w[0] = (notification ? 0xE120000000000000ull : 0xE020000000000000ull) | w.size();
    return w;
}

struct Fixture {
    OnivFunctionDecoder decoder;
    Sink sink;
    int calls = 0;
    Fixture() {
        decoder.setRemoteOnivInterface(&sink);
        decoder.registerFunction(
            "f_do",
            [this](OnivReceivedRequest& r) {
                ++calls;
                sink.onivHandleMessage(r.setResponseVoid());
            },
            "{description:'Does.', args:{instId:{type:'NumberU64'}, a:{type:'String'},}, errors:[], "
            "retval:{type:'Null'},}",
            "Test");
        decoder.registerFunction(
            "f_fail", [](OnivReceivedRequest&) { throw OnivErrorExceptionString(E_unknown_event_source, "No source."); },
            "{\"description\":\"Fails.\"}", "Test");
    }
};

} // namespace

TEST(FunctionDecoder, DispatchesAndRefusesUnknownFunctions) {
    Fixture f;
    testing::internal::CaptureStdout();
    f.decoder.onivHandleMessage(request("f_do", object({member("instId", {4})})).data());
    ASSERT_EQ(f.sink.got.size(), 1u);
    EXPECT_EQ(f.calls, 1);
    f.decoder.onivHandleMessage(request("nothing", object({})).data());
    ASSERT_EQ(f.sink.got.size(), 2u);
    EXPECT_EQ(f.sink.lastText(), "{\"jsonrpc\":\"2.0\",\"id\":8589934593,\"error\":{\"code\":57616,\"message\":"
                                 "\"instance does not support this function\"}}");
    f.decoder.onivHandleMessage(request("nothing", object({}), true).data());
    EXPECT_EQ(f.sink.got.size(), 2u); // a notification is logged, not answered
    f.decoder.onivHandleMessage(request("f_fail", object({})).data());
    EXPECT_EQ(f.sink.lastText(), "{\"jsonrpc\":\"2.0\",\"id\":8589934593,\"error\":{\"code\":57604,\"message\":"
                                 "\"No source.\"}}");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("onivLogError: OnivFunctionDecoder OnivFunctionDecoder::onivHandleRequest(): notification "
                       "'nothing' not supported by instance instId=4"),
              std::string::npos)
        << log;
    // A message that is no request throws and sends nothing.
    Words bad = request("f_do", {7});
    Thrown t = catchError([&] { f.decoder.onivHandleMessage(bad.data()); });
    EXPECT_EQ(t.code, E_malformatted_request);
    EXPECT_EQ(f.sink.got.size(), 3u);
}

TEST(FunctionDecoder, RegistrationRefusesDuplicatesAndLogsBadInfo) {
    Fixture f;
    Thrown t = catchError([&] { f.decoder.registerFunction("f_do", [](OnivReceivedRequest&) {}, "{}", "Test"); });
    EXPECT_EQ(t.message, "OnivFunctionDecoder::registerFunction(f_do): function is already registered");
    f.decoder.onivHandleMessage(request("f_do", object({})).data());
    EXPECT_EQ(f.calls, 1);
    testing::internal::CaptureStdout();
    f.decoder.registerFunction("f_bad", [](OnivReceivedRequest&) {}, "{\"description\":\"x\"} trailing", "Svc");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.rfind("onivLogError: Svc Error while parsing FunctionInfo JSON for function 'f_bad':\n", 0), 0u)
        << log;
    EXPECT_TRUE(f.decoder.hasFunction("f_bad")); // the leading value is kept
    f.decoder.unregisterFunction("f_bad");
    EXPECT_EQ(catchError([&] { f.decoder.unregisterFunction("f_bad"); }).message,
              "OnivFunctionDecoder::unregisterFunction(f_bad): No function by that name registered");
    // Responses go to the local handler, which must be set.
    const Words resp = response(1, 0, {0xCD00000000000000ull});
    EXPECT_EQ(catchError([&] { f.decoder.onivHandleMessage(resp.data()); }).className, "OnivInternalError");
    Sink local;
    f.decoder.forwardResponsesTo(&local);
    f.decoder.onivHandleMessage(resp.data());
    EXPECT_EQ(local.got.size(), 1u);
}

TEST(FunctionDecoder, FunctionInfoTextsRelaxedOrEmpty) {
    struct Case {
        const char* text;
        bool registered;
        const char* logStart; // "" when nothing is logged
        const char* thrown;   // "" when registration succeeds
    } cases[] = {
        {"{description:'single quoted',args:{instId:{type:'NumberU64'}},errors:[],retval:{type:'Null'}}", true, "",
         ""},
        {"", false, "onivLogError: Svc Error while parsing FunctionInfo JSON for function 'f_new':\n", "Out of data."},
    };
    for (const Case& c : cases) {
        OnivFunctionDecoder decoder;
        testing::internal::CaptureStdout();
        const Thrown t = catchError([&] { decoder.registerFunction("f_new", [](OnivReceivedRequest&) {}, c.text, "Svc"); });
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(t.message, c.thrown) << c.text;
        EXPECT_EQ(decoder.hasFunction("f_new"), c.registered) << c.text;
        if (*c.logStart)
            EXPECT_EQ(log.rfind(c.logStart, 0), 0u) << log;
        else
            EXPECT_EQ(log, "") << c.text;
        if (c.registered) {
            const OnivValue* info = decoder.functionInfo("f_new");
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->kind, OnivValue::Object);
        }
    }
}

// A text cut off is logged and kept as far as it was read: what a client is answered holds only
// whole members and elements, and the functions listed after it keep their own info.
TEST(FunctionDecoder, ACutOffInfoTextIsAnsweredWellFormed) {
    struct Case {
        const char* text;
        const char* kept;
    } cases[] = {
        {"{\"description\":\"p\",\"args\":{\"a\":", "{\"description\":\"p\",\"args\":{}}"},
        {"{\"description\":\"p\",\"args\":{\"a\"", "{\"description\":\"p\",\"args\":{}}"},
        {"{\"description\":\"p\",\"args\":{\"a\":{\"type\":\"Str",
         "{\"description\":\"p\",\"args\":{\"a\":{}}}"},
        {"{\"description\":\"p\",\"errors\":[\"E_x\",", "{\"description\":\"p\",\"errors\":[\"E_x\"]}"},
        {"{\"description\":\"p\",\"errors\":[{\"a\":1},{\"b\":",
         "{\"description\":\"p\",\"errors\":[{\"a\":1},{}]}"},
        {"{\"description\":\"p\",\"retval\":{\"type\":\"Null\"", "{\"description\":\"p\",\"retval\":{\"type\":\"Null\"}}"},
        {"{\"description\":\"p\":", "{\"description\":\"p\"}"},
        {"{\"description\":", "{}"},
    };
    for (const Case& c : cases) {
        OnivFunctionDecoder decoder;
        Sink sink;
        decoder.setRemoteOnivInterface(&sink);
        testing::internal::CaptureStdout();
        decoder.registerFunction("f_cut", [](OnivReceivedRequest&) {}, c.text, "Svc");
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Error while parsing FunctionInfo JSON for function 'f_cut'"),
                  std::string::npos)
            << c.text;
        decoder.registerFunction("f_next", [](OnivReceivedRequest&) {}, "{\"description\":\"n\"}", "Svc");
        decoder.onivHandleMessage(request("instance_getFunctionInfo", object({member("prefix", str("f_"))})).data());
        EXPECT_EQ(sink.lastText(), std::string("{\"jsonrpc\":\"2.0\",\"id\":8589934593,\"result\":{\"f_cut\":") +
                                       c.kept + ",\"f_next\":{\"description\":\"n\"}}}")
            << c.text;
    }
}

// Every instance registers the same functions with the same texts: decoders share one parsed
// FunctionInfo per text while any holds it, and a text that does not parse is logged each time.
TEST(FunctionDecoder, DecodersShareTheInfoOfOneText) {
    const std::string text = "{\"description\":\"shared\",\"args\":{},\"errors\":[],\"retval\":{\"type\":\"Null\"}}";
    auto first = std::make_unique<OnivFunctionDecoder>();
    OnivFunctionDecoder second, other;
    first->registerFunction("f_a", [](OnivReceivedRequest&) {}, text, "Svc");
    second.registerFunction("f_b", [](OnivReceivedRequest&) {}, text, "Svc");
    other.registerFunction("f_a", [](OnivReceivedRequest&) {}, "{\"description\":\"own\"}", "Svc");
    const OnivValue* shared = second.functionInfo("f_b");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(first->functionInfo("f_a"), shared);
    EXPECT_NE(other.functionInfo("f_a"), shared);
    const std::string kept = shared->bytes;
    first.reset();
    EXPECT_EQ(second.functionInfo("f_b")->bytes, kept) << "the info outlives the first decoder";
    // instance_getFunctionInfo answers each decoder's own names with the shared info.
    Sink sink;
    second.setRemoteOnivInterface(&sink);
    second.onivHandleMessage(request("instance_getFunctionInfo", object({member("prefix", str("f_"))})).data());
    EXPECT_NE(sink.lastText().find("\"f_b\":{\"description\":\"shared\""), std::string::npos) << sink.lastText();
    for (int i = 0; i < 2; ++i) {
        OnivFunctionDecoder bad;
        testing::internal::CaptureStdout();
        bad.registerFunction("f_bad", [](OnivReceivedRequest&) {}, "{\"description\":\"x\"} trailing", "Svc");
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Error while parsing FunctionInfo JSON"), std::string::npos) << i;
    }
}

TEST(FunctionDecoder, ArgumentCheckFollowsTheSwitch) {
    struct Case {
        const char* value; // null: unset
        bool checks;
    } cases[] = {{nullptr, false}, {"0", false}, {"x1", false}, {" 1", false}, {"\t1", false},
                   {"+1", false}, {"-1", false}, {"", false}, {"1", true}, {"0x10", true}, {"010", true}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("ONIV_CHECK_UNSUPPORTED_ARGUMENTS", c.value, 1);
        else
            unsetenv("ONIV_CHECK_UNSUPPORTED_ARGUMENTS");
        Fixture f;
        EXPECT_EQ(f.decoder.checksUnsupportedArguments(), c.checks) << (c.value ? c.value : "unset");
        f.decoder.onivHandleMessage(request("f_do", object({member("instId", {4}), member("a", str("x"))})).data());
        EXPECT_EQ(f.calls, 1);
        f.decoder.onivHandleMessage(request("f_do", object({member("zzz", {1})})).data());
        EXPECT_EQ(f.calls, c.checks ? 1 : 2);
        if (c.checks) {
            EXPECT_EQ(f.sink.lastText(), "{\"jsonrpc\":\"2.0\",\"id\":8589934593,\"error\":{\"code\":57617,\"message\":"
                                         "\"Unsupported argument\",\"data\":{\"name\":\"zzz\"}}}");
        }
        // A FunctionInfo without "args" takes nothing but instId.
        f.decoder.registerFunction("f_bare", [&](OnivReceivedRequest& r) { f.sink.onivHandleMessage(r.setResponseVoid()); },
                                   "{\"description\":\"Bare.\"}", "Test");
        f.decoder.onivHandleMessage(request("f_bare", object({member("a", {1})})).data());
        EXPECT_EQ(f.sink.lastText().find("Unsupported argument") != std::string::npos, c.checks);
    }
    unsetenv("ONIV_CHECK_UNSUPPORTED_ARGUMENTS");
}

TEST(FunctionDecoder, CheckFunctionSupportAndFunctionInfo) {
    Fixture f;
    auto support = [&](const Words& functions) {
        f.decoder.onivHandleMessage(request("instance_checkFunctionSupport", object({member("functions", functions)})).data());
        return f.sink.lastText();
    };
    const std::string yes = "{\"jsonrpc\":\"2.0\",\"id\":8589934593,\"result\":true}";
    const std::string no = "{\"jsonrpc\":\"2.0\",\"id\":8589934593,\"result\":false}";
    EXPECT_EQ(support(array({})), yes);
    EXPECT_EQ(support(array({object({member("name", str("f_do"))}), object({member("name", str("zz"))})})), no);
    EXPECT_EQ(support(array({object({member("name", str("f_do")), member("args", array({str("a")}))})})), yes);
    EXPECT_EQ(support(array({object({member("name", str("f_do")), member("args", array({str("b")}))})})), no);
    f.decoder.onivHandleMessage(request("instance_checkFunctionSupport", object({})).data());
    EXPECT_NE(f.sink.lastText().find("\"code\":57626,\"message\":\"Missing mandatory argument.\",\"data\":{\"name\":"
                                     "\"functions\"}"),
              std::string::npos)
        << f.sink.lastText();

    f.decoder.onivHandleMessage(request("instance_getFunctionInfo", object({member("prefix", str("instance_"))})).data());
    const std::string info = f.sink.lastText();
    const size_t check = info.find("\"instance_checkFunctionSupport\":{\"description\":");
    const size_t get = info.find("\"instance_getFunctionInfo\":{\"description\":");
    ASSERT_NE(check, std::string::npos);
    ASSERT_NE(get, std::string::npos);
    EXPECT_LT(check, get);
    EXPECT_EQ(info.find("f_do"), std::string::npos);
    // Member order as written: description, args, errors, retval; "functions" before "instId".
    EXPECT_LT(info.find("\"args\":{\"functions\""), info.find("\"errors\":[\"E_unknown_instance_id\"]"));
    EXPECT_LT(info.find("\"errors\""), info.find("\"retval\":{\"type\":\"Boolean\""));
    f.decoder.onivHandleMessage(request("instance_getFunctionInfo", object({member("prefix", str("q"))})).data());
    EXPECT_EQ(f.sink.lastText(), "{\"jsonrpc\":\"2.0\",\"id\":8589934593,\"result\":{}}");
    // The relaxed text registered above kept its order too.
    f.decoder.onivHandleMessage(request("instance_getFunctionInfo", object({member("prefix", str("f_do"))})).data());
    EXPECT_NE(f.sink.lastText().find("{\"f_do\":{\"description\":\"Does.\",\"args\":{\"instId\":{\"type\":"
                                     "\"NumberU64\"},\"a\":{\"type\":\"String\"}},\"errors\":[],\"retval\""),
              std::string::npos)
        << f.sink.lastText();
}

// The decoder's own functions called as notifications do their work and answer nothing, as
// every other function: an answer would carry request id 0.
TEST(FunctionDecoder, BuiltInsAnswerNoNotification) {
    Fixture f;
    const Words calls[] = {
        request("instance_getFunctionInfo", object({}), true),
        request("instance_checkFunctionSupport", object({member("functions", array({}))}), true),
        request("instance_unregisterProxyFunction", object({member("name", str("f_do"))}), true),
    };
    for (const Words& call : calls) f.decoder.onivHandleMessage(call.data());
    EXPECT_TRUE(f.sink.got.empty()) << f.sink.lastText();
    // As requests they are answered.
    f.decoder.onivHandleMessage(request("instance_getFunctionInfo", object({member("prefix", str("f_do"))})).data());
    EXPECT_EQ(f.sink.got.size(), 1u);
}
