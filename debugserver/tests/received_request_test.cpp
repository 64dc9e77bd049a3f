// Received requests: header parsing and its refusals, typed arguments, and the one response.
#include "dbgsrv/oniv_caller.h"
#include "dbgsrv/oniv_received_request.h"
#include "u64_words.h"

#include <gtest/gtest.h>

using namespace oniv;
using namespace u64test;

namespace {
// Builds a request's words: header, id, the fixed target instance 0x77, the method string, then
// the params. The params go in as given, so a test can pass words that are not an object at all.
Words request(uint64_t id, const std::string& method, const Words& params, bool notification = false) {
    Words w = cat(cat({0, id, 0x77}, str(method)), params);
    // The header is filled in last because its low bits carry the size of the whole message, known
    // only once method and params are appended. 0xE120 in the top bits marks a notification,
    // 0xE020 a request that expects an answer.
    w[0] = (notification ? 0xE120000000000000ull : 0xE020000000000000ull) | w.size();
    return w;
}
} // namespace

TEST(ReceivedRequest, GoldenWordsOfRequestsAndResponses) {
    // The six-word request: method "x", empty params, to instance 5.
    const Words six{0xE020000000000006ull, 0x0000000300000007ull, 5, 0x2000000000007801ull, 0xB000000000000002ull, 0};
    // The element's size, header included, comes from the low bits of its first word: 6 here.
    EXPECT_EQ(r0master::OnivU64JsonReader::elementSizeInWords(six[0]), 6u);
    OnivReceivedRequest r(six.data());
    EXPECT_EQ(r.method, "x");
    EXPECT_EQ(r.getRequestId(), 0x0000000300000007ull);
    EXPECT_EQ(r.targetInstId(), 5u);
    // The third word of the answer is the upper half of the request id: 0x0000000300000007 gives
    // 3. The 0 after it is the error code of a success, and the last word is the null result.
    const uint64_t* v = r.setResponseVoid();
    EXPECT_EQ(Words(v, v + r.response.size()),
              (Words{0xE220000000000005ull, 0x0000000300000007ull, 3, 0, 0xCD00000000000000ull}));
    OnivReceivedRequest e(six.data());
    const uint64_t* err = e.setErrorResponse(E_malformatted_request, "x", "");
    // The code stands in the fourth word, sign-extended to 64 bits: -177 is 0xFFFFFFFFFFFFFF4F, so
    // its low 32 bits alone give the code back.
    EXPECT_EQ(err[3], 0xFFFFFFFFFFFFFF4Full);
    EXPECT_EQ(int32_t(uint32_t(err[3])), -177);
    OnivReceivedResponse view(err, err + e.response.size());
    int32_t code = 0;
    std::string message;
    // The return value tells whether error data follows, not whether the response is an error.
    // Code and message are filled in either way, as the next two checks show.
    EXPECT_FALSE(view.getError(code, message)); // no data follows
    EXPECT_EQ(code, -177);
    EXPECT_EQ(message, "x");
    EXPECT_EQ(u64test::catchError([&] { view.getResult(); }).message, "Tried to read result from an error response");
}

TEST(ReceivedRequest, MalformedRequestsAreRefusedWithOneText) {
    const char* text = "Received malformatted request. Expecting optional id (NumberU64), mandatory method (String), "
                       "optional params (Object).";
    // Three leading words and the one-word method make the four that the header declares, so the
    // size is right and the absent params are the sole reason to refuse.
    Words noParams = cat({0xE020000000000004ull, 1, 0}, str("m"));
    Words response = request(1, "m", object({}));
    // Only the kind bits change, from 0xE020 to 0xE220; the size stays correct, so the refusal
    // comes from the kind of message.
    response[0] = 0xE220000000000000ull | response.size();
    Words version = request(1, "m", object({}));
    // Flips bit 48, the lowest bit above the 48-bit size, so the size itself stays correct.
    version[0] ^= 0x0001000000000000ull;
    Words tooLong = request(1, "m", object({}));
    // Declares one word more than the vector holds. This shows only because the constructor below
    // is also given the end of the words.
    tooLong[0] += 1;
    // The two written in place are a message that ends before its method and one whose params are
    // the number 5 instead of an object.
    const Words cases[] = {noParams, response, version, tooLong, {0xE020000000000003ull, 1, 0},
                           request(1, "m", {5})};
    for (const Words& w : cases) {
        Thrown t = catchError([&] { OnivReceivedRequest r(w.data(), w.data() + w.size()); });
        EXPECT_EQ(t.className, "OnivErrorExceptionCString");
        EXPECT_EQ(t.code, E_malformatted_request);
        EXPECT_EQ(t.message, text);
    }
}

TEST(ReceivedRequest, ArgumentsNameThemselvesInTheirRefusals) {
    // Key "k" appears twice in "m" on purpose: the map read further down must keep the later
    // value, 2.
    const Words w = request(1, "f", object({member("s", str("v")), member("n", {7}), member("b", str("x")),
                                            member("m", object({member("k", {1}), member("k", {2})})),
                                            member("list", {0x8000000000000001ull, 9})}));
    // A word of no kind, in a request of its own (a lookup passing over it finds it malformed).
    const Words oddWords = request(2, "f", object({member("odd", {0xD000000000000000ull})}));
    OnivReceivedRequest odd(oddWords.data());
    OnivReceivedRequest r(w.data());
    std::string s = "untouched";
    // An absent optional argument returns false and leaves the output alone, so a caller can put
    // its default there beforehand.
    EXPECT_FALSE(r.getOptionalArgString(U64JsonMemberKey::make("absent"), s));
    EXPECT_EQ(s, "untouched");
    EXPECT_TRUE(r.getOptionalArgString(U64JsonMemberKey::make("s"), s));
    EXPECT_EQ(s, "v");
    uint64_t n = 0;
    r.getMandatoryArgU64(U64JsonMemberKey::make("n"), n);
    EXPECT_EQ(n, 7u);
    std::vector<uint64_t> list;
    r.getMandatoryArgU64Array(U64JsonMemberKey::make("list"), list);
    EXPECT_EQ(list, Words{9});
    OnivValueMap m;
    r.getMandatoryArgMap(U64JsonMemberKey::make("m"), m);
    EXPECT_EQ(m["k"], OnivValue::u(2));
    struct Case {
        std::function<void()> call;
        int32_t code;
        const char* message;
        const char* data;
    } cases[] = {
        {[&] { r.getMandatoryArgString(U64JsonMemberKey::make("n"), s); }, E_argument_type_mismatch,
         "Value is not a string.", "{name:\"n\"}"},
        {[&] { r.getMandatoryArgString(U64JsonMemberKey::make("zz"), s); }, E_missing_mandatory_argument,
         "Missing mandatory argument.", "{name:\"zz\"}"},
        {[&] { bool b; r.getOptionalArgBool(U64JsonMemberKey::make("b"), b); }, E_argument_type_mismatch,
         "Cannot convert value to bool.", "{name:\"b\"}"},
        {[&] { r.getMandatoryArgMap(U64JsonMemberKey::make("n"), m); }, E_argument_type_mismatch, "Expected object.",
         "{name:\"n\"}"},
        // Read as an argument, it is one of the wrong type.
        {[&] { odd.getMandatoryArgU64(U64JsonMemberKey::make("odd"), n); }, E_argument_type_mismatch,
         "Cannot convert non-numeric type to Number.", "{name:\"odd\"}"},
        {[&] { odd.getMandatoryArgString(U64JsonMemberKey::make("odd"), s); }, E_argument_type_mismatch,
         "Value is not a string.", "{name:\"odd\"}"},
    };
    // All cases run on the same two request objects, so a refused read must leave a request usable
    // for the next one. The data names the argument at fault: reading "n", which holds 7, as a
    // string gives {name:"n"}.
    for (const Case& c : cases) {
        Thrown t = catchError(c.call);
        EXPECT_EQ(t.code, c.code) << c.message;
        EXPECT_EQ(t.message, c.message);
        EXPECT_EQ(t.data, c.data);
    }
}

TEST(ReceivedRequest, ResponsesOfNotificationsResultsAndErrorsWithData) {
    const Words note = request(9, "f", object({}), true);
    OnivReceivedRequest n(note.data());
    // The words do carry 9 in the id position, but a notification has no id to answer to, so
    // reading it throws instead of returning 9.
    EXPECT_EQ(catchError([&] { n.getRequestId(); }).message, "Tried to read request id from a notification");
    const uint64_t* v = n.setResponseVoid();
    // With no id there is no sender to derive either: both the id and the target instance of the
    // answer are 0, where a request's answer repeats its id.
    EXPECT_EQ(v[1], 0u);
    EXPECT_EQ(v[2], 0u);

    const Words call = request(0x0000000300000004ull, "f", object({}));
    OnivReceivedRequest r(call.data());
    OnivU64JsonWriter::putU64(r.beginResponseResult(), 12);
    const uint64_t* res = r.endResponse();
    // The result follows the four leading words directly, so the number 12 makes a message of five
    // words.
    EXPECT_EQ(Words(res, res + r.response.size()), (Words{0xE220000000000005ull, 0x0000000300000004ull, 3, 0, 12}));
    // A failure after a begun result sends only the error, with its JSON data.
    OnivU64JsonWriter::putU64(r.beginResponseResult(), 1);
    // The begun result 1 must leave no trace in the buffer: the error takes its place, and the
    // relaxed JSON text is turned into words, which the reader below decodes as a map.
    const uint64_t* err = r.setErrorResponse(E_unknown_event_source, "No.", "{name:'q'}");
    OnivReceivedResponse view(err, err + r.response.size());
    int32_t code = 0;
    std::string message;
    EXPECT_TRUE(view.getError(code, message));
    // The error data comes last in the message, so the end of the response bounds its reader.
    r0master::OnivU64JsonReader dr(view.getErrorData(), err + r.response.size());
    OnivValueMap data;
    dr.readValueMap(data);
    EXPECT_EQ(data["name"], OnivValue::str("q"));
}

TEST(ReceivedRequest, BooleanMembersAndInstanceInfo) {
    const Words w = object({member("x", {5}), member("ok", {0xCF00000000000000ull})});
    r0master::OnivU64JsonReader r(w);
    U64JsonReader o = r.openObject();
    bool b = false;
    EXPECT_FALSE(getOptionalMemberBool(o, U64JsonMemberKey::make("none"), b));
    getMandatoryMemberBool(o, U64JsonMemberKey::make("ok"), b);
    EXPECT_TRUE(b);
    // Member "x" holds the number 5. The helpers for plain objects name the member in the error
    // data just as the argument getters of a request do.
    Thrown t = catchError([&] { getOptionalMemberBool(o, U64JsonMemberKey::make("x"), b); });
    EXPECT_EQ(t.data, "{name:\"x\"}");
    OnivU64Buffer info;
    // Writes and reads back with the paired functions, so a change to the layout on one side alone
    // fails here.
    writeInstanceInfo(info, 7, "component.a");
    const Words words = info.words();
    r0master::OnivU64JsonReader ir(words);
    U64JsonReader io = ir.openObject();
    InstanceInfo back;
    readInstanceInfo(io, back);
    EXPECT_EQ(back.instId, 7u);
    EXPECT_EQ(back.instName, "component.a");
}

// A header read on its own leaves its reader after the params object when it goes, whatever of
// the params was read.
TEST(ReceivedRequest, AHeaderLeavesItsReaderAfterTheParams) {
    const Words m = request(0x0000000300000007ull, "m", object({member("a", u64(1)), member("b", str("xy"))}));
    // The extra word makes the end of the params differ from the end of the buffer; without it, a
    // header that skipped to the end would pass too.
    Words words = cat(m, {0x1234});
    r0master::OnivU64JsonReader reader(words.data(), words.data() + words.size());
    {
        OnivRequestHeader header(reader);
        EXPECT_EQ(header.method, "m");
        // While the header lives, the reader still stands short of the end of the params. The move
        // happens in the header's destructor, hence the inner scope.
        EXPECT_NE(reader.pos, words.data() + m.size());
    }
    EXPECT_EQ(reader.pos, words.data() + m.size());
}
