// libFuzzer target: the readers, decoders and text writers of the compact form over arbitrary
// words, as a debug client could send them. Only the codec's own exceptions may come out, and
// no read may leave the words given.
#include "dbgsrv/oniv_request.h"
#include "dbgsrv/u64_json_reader.h"
#include "dbgsrv/u64_json_text.h"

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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 12;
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
            oniv::ParameterInfo p;
            oniv::U64JsonReader::readParameterInfo(r, p);
            break;
        }
        case 1: {
            oniv::RegisterInfo g;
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
            request.beginRequest("x", 0);
            channel.timeout = std::chrono::milliseconds(1);
            if (oniv::sendRequestAndWaitForResponse(channel, request, false)) {
                OnivU64JsonReader result(request.resultBegin, request.resultEnd);
                result.skipValue();
            }
            (void)channel.lastErrorText;
            break;
        }
        default: {
            std::string text;
            oniv::u64JsonToJsonText(mode - 10 + (n ? words[0] & 3 : 0), begin, n, text);
            break;
        }
        }
        if (r.pos < begin || r.pos > end) __builtin_trap();
    } catch (const oniv::r0master::OnivErrorException&) {
    }
    return 0;
}
