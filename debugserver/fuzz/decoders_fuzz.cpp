// libFuzzer target: the readers, decoders and text writers of the compact form over arbitrary
// words, as a debug client could send them. Only the codec's own exceptions may come out, and
// no read may leave the words given.
#include "dbgsrv/json_u64.h"
#include "dbgsrv/oniv_function_decoder.h"
#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/oniv_request.h"
#include "dbgsrv/u64_json_reader.h"
#include "dbgsrv/u64_json_text.h"
#include "dbgsrv/u64_value_ops.h"

#include <cstring>
#include <vector>

namespace {
// Delivers the fuzzed words as the response to whatever is sent.
struct Responder : oniv::r0master::OnivInterface {
    oniv::r0master::OnivRequestChannel* channel = nullptr;
    std::vector<uint64_t>* words = nullptr;
    void onivHandleMessage(const uint64_t* message) override {
        if (words->size() < 2 || (words->front() >> 56) != 0xE2) return;
        // Only as many words as exist: the header's length is clamped to the data.
        std::vector<uint64_t> resp(*words);
        const uint64_t n = resp[0] & 0xFFFFFFFFFFFFull;
        if (n > resp.size() || n == 0) resp[0] = (resp[0] & ~0xFFFFFFFFFFFFull) | resp.size();
        resp[1] = message[1];
        channel->pending.onivHandleMessage(resp.data());
    }
};
struct Drop : oniv::r0master::OnivInterface {
    void onivHandleMessage(const uint64_t*) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 18;
    ++data;
    --size;
    // Exactly the words given, in a buffer of their own size, so ASan sees any over-read.
    const size_t n = size / 8;
    std::vector<uint64_t> words(n);
    if (n) std::memcpy(words.data(), data, n * 8);
    const uint64_t* begin = words.data();
    const uint64_t* end = begin + n;
    using oniv::r0master::OnivU64JsonReader;
    try {
        OnivU64JsonReader r(begin, end);
        switch (mode) {
        case 0: {
            oniv::ResourceParameterInfo p;
            oniv::U64JsonReader::readParameterInfo(r, p);
            break;
        }
        case 1: {
            oniv::ResourceRegisterInfo g;
            oniv::U64JsonReader::readRegisterInfo(r, g);
            break;
        }
        case 2: {
            oniv::ResourceInfo res;
            oniv::readResourceInfo(r, res);
            break;
        }
        case 3: {
            oniv::U64JsonReader o = r.openObject();
            o.findMember(oniv::U64JsonMemberKey::make("instName"));
            std::vector<uint64_t> v;
            std::string s;
            bool present;
            o.getOptionalMemberVector(oniv::U64JsonMemberKey::make("a"), v, present, v);
            o.getOptionalMemberString(oniv::U64JsonMemberKey::make("b"), s, present, s);
            break;
        }
        case 4: {
            oniv::OnivValue v;
            while (r.pos < r.end) {
                r.readValue(v);
                (void)v.isTrue();
                (void)v.toDisplayString();
            }
            break;
        }
        case 5: {
            oniv::OnivValueMap m;
            r.readValueMap(m);
            break;
        }
        case 6: {
            oniv::ResourceReadResult res;
            oniv::readResourceReadResult(r, res);
            break;
        }
        case 7: {
            oniv::SimulationTimeObject t;
            oniv::readSimulationTimeObject(r, t);
            break;
        }
        case 8:
            r.openResponse();
            break;
        case 9: {
            // A response to a real call goes through the request layer's checks.
            oniv::r0master::OnivRequestChannel channel;
            Responder responder;
            responder.channel = &channel;
            responder.words = &words;
            channel.peer = &responder;
            oniv::r0master::OnivRequest request;
            request.beginWithMethodName("x", 0);
            channel.timeout = std::chrono::milliseconds(1);
            if (oniv::sendRequestAndWaitForResponse(channel, request, false)) {
                OnivU64JsonReader result(request.resultBegin, request.resultEnd);
                result.skipValue();
            }
            (void)channel.lastErrorText;
            break;
        }
        case 10:
        case 11: {
            std::string text;
            oniv::u64JsonToJsonText(mode - 10 + (n ? words[0] & 3 : 0), begin, n, text);
            break;
        }
        case 12: {
            // A received request within the words given, and its argument getters.
            if (!n) break;
            oniv::OnivReceivedRequest request(begin, end);
            std::string s;
            uint64_t u = 0;
            bool b = false;
            std::vector<uint64_t> list;
            oniv::OnivValueMap m;
            try { request.getOptionalArgString(oniv::U64JsonMemberKey::make("s"), s); } catch (const oniv::r0master::OnivErrorException&) {}
            try { request.getOptionalArgU64(oniv::U64JsonMemberKey::make("instId"), u); } catch (const oniv::r0master::OnivErrorException&) {}
            try { request.getOptionalArgBool(oniv::U64JsonMemberKey::make("b"), b); } catch (const oniv::r0master::OnivErrorException&) {}
            try { request.getMandatoryArgU64Array(oniv::U64JsonMemberKey::make("l"), list); } catch (const oniv::r0master::OnivErrorException&) {}
            try { request.getMandatoryArgMap(oniv::U64JsonMemberKey::make("m"), m); } catch (const oniv::r0master::OnivErrorException&) {}
            request.setResponseVoid();
            break;
        }
        case 13: {
            oniv::OnivValue v;
            oniv::u64JsonToValue(begin, n, v);
            break;
        }
        case 14: {
            oniv::OnivU64Buffer out;
            oniv::setMemberAtPath(out, r, "a.b", {1});
            break;
        }
        case 15: {
            oniv::OnivU64Buffer out;
            oniv::retargetRequest(out, begin, n, 7);
            break;
        }
        case 16: {
            // The same bytes as JSON text.
            oniv::OnivU64Buffer out;
            oniv::jsonTextToU64Json(std::string(reinterpret_cast<const char*>(data), size), out);
            std::string text;
            oniv::u64JsonToJsonText(oniv::Plain, out.data(), out.size(), text);
            break;
        }
        default: {
            // A whole dispatch: the decoder answers or refuses; nothing escapes but its errors.
            if (!n || n < ((words[0] >> 60) == 0xE ? (words[0] & 0xFFFFFFFFFFFFull) : 1)) break;
            oniv::r0master::OnivFunctionDecoder decoder;
            Drop drop;
            decoder.setRemoteOnivInterface(&drop);
            decoder.forwardResponsesTo(&drop);
            if ((words[0] >> 60) == 0xE) decoder.onivHandleMessage(begin);
            break;
        }
        }
        if (r.pos < begin || r.pos > end) __builtin_trap();
    } catch (const oniv::r0master::OnivErrorException&) {
    }
    return 0;
}
