// libFuzzer target: the description decoders and the member search over arbitrary words, as a
// debug client could send them. Only the codec's own exceptions may come out.
#include "dbgsrv/u64_json_reader.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 4;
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
            oniv::U64JsonReader o = r.openObject();
            oniv::ResourceInfo res;
            o.readResourceInfo(res);
            break;
        }
        default: {
            oniv::U64JsonReader o = r.openObject();
            o.findMember(oniv::U64JsonMemberKey::make("instName"));
            std::vector<uint64_t> v;
            std::string s;
            bool present;
            o.getOptionalMemberVector(oniv::U64JsonMemberKey::make("a"), v, present, v);
            o.getOptionalMemberString(oniv::U64JsonMemberKey::make("b"), s, present, s);
            break;
        }
        }
        if (r.pos < begin || r.pos > end) __builtin_trap();
    } catch (const oniv::r0master::OnivErrorException&) {
    }
    return 0;
}
