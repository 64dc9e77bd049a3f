// Builders of literal word arrays for the codec tests.
#pragma once

#include "dbgsrv/u64_json_writer.h"

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace u64test {

using Words = std::vector<uint64_t>;

inline Words cat(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Words str(const std::string& text) {
    oniv::OnivU64Buffer b;
    oniv::OnivU64JsonWriter::putString(b, text);
    return b.words();
}
inline Words u64(uint64_t v) {
    oniv::OnivU64Buffer b;
    oniv::OnivU64JsonWriter::putU64(b, v);
    return b.words();
}
inline Words dbl(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return {0xCA00000000000000ull, bits};
}
inline Words member(const std::string& name, const Words& value) { return cat(str(name), value); }
inline Words object(std::initializer_list<Words> members) {
    Words w{0, members.size()};
    for (const Words& m : members) w.insert(w.end(), m.begin(), m.end());
    w[0] = 0xB000000000000000ull | w.size();
    return w;
}
inline Words array(std::initializer_list<Words> elements) {
    Words w = object(elements);
    w[0] = 0xA000000000000000ull | w.size();
    return w;
}
// A response to `id`: success with `result`, or an error with its message and data.
inline Words response(uint64_t id, int32_t code, const Words& body) {
    Words w = cat({0, id, id >> 32, uint32_t(code)}, body);
    w[0] = 0xE220000000000000ull | w.size();
    return w;
}

struct Thrown {
    std::string className, message, data;
    int32_t code = 0;
    bool thrown = false;
};
inline Thrown catchError(const std::function<void()>& f) {
    try {
        f();
    } catch (const oniv::r0master::OnivErrorException& e) {
        return {e.getClassName(), e.getMessage(), e.getData(), e.getErrorCode(), true};
    }
    return {};
}

} // namespace u64test
