#include "dbgsrv/u64_value_ops.h"

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/text_utils.h"

#include <cstring>

namespace oniv {

using r0master::OnivErrorU64JsonEncodingError;
using r0master::OnivU64JsonReader;

void u64JsonToValue(const uint64_t* words, uint64_t count, OnivValue& value) {
    OnivU64JsonReader r(words, words + count);
    const uint32_t kind = r.getValueType();
    // A null word with other bits set is still taken for a null before it is refused.
    if (kind == OnivValue::Null) value.kind = kind;
    OnivValue v;
    r.readValue(v);
    // Only the field the kind uses is set; the other keeps what it held.
    value.kind = v.kind;
    switch (kind) {
    case OnivValue::Null: break;
    case OnivValue::String:
    case OnivValue::Array:
    case OnivValue::Object:
    case OnivValue::Message: value.bytes.swap(v.bytes); break;
    default: value.number = v.number; break;
    }
}

namespace {
constexpr uint64_t kInstIdWord = 0x20644974736E6906ull;

// The size of the element at p, which must lie inside [p, end).
uint64_t sizeInside(const uint64_t* p, const uint64_t* end) {
    const uint64_t n = OnivU64JsonReader::valueSize(p, end);
    if (n > uint64_t(end - p)) throw OnivErrorU64JsonEncodingError("Out of data.");
    return n;
}
} // namespace

void retargetRequest(OnivU64Buffer& out, const uint64_t* message, uint64_t count, uint64_t targetInstId) {
    if (count < 4) throw OnivErrorU64JsonEncodingError("Out of data.");
    const uint64_t n = message[0] & 0xFFFFFFFFFFFFull;
    if (n > count) throw OnivErrorU64JsonEncodingError("Request length exceeds data length.");
    if (n < 4) throw OnivErrorU64JsonEncodingError("Malformatted request.");
    out.clear();
    out.append(message, size_t(n));
    uint64_t* w = out.data();
    const uint64_t* const end = w + n;
    w[2] = targetInstId;
    uint64_t* p = w + 3;
    p += sizeInside(p, end); // the method name
    if (p >= end || (*p >> 60) != 0xB) return;
    const uint64_t* const paramsEnd = p + sizeInside(p, end);
    p += 2;
    while (p < paramsEnd) {
        if (*p == kInstIdWord) {
            uint64_t* value = p + 1;
            if (value < paramsEnd && sizeInside(value, paramsEnd) == 1) *value = targetInstId;
            return;
        }
        p += sizeInside(p, paramsEnd);
        if (p >= paramsEnd) return;
        p += sizeInside(p, paramsEnd);
    }
}

namespace {

void pathStep(OnivU64Buffer& out, OnivU64JsonReader* source, const std::vector<std::string>& names, size_t i,
              const std::vector<uint64_t>& newValue, unsigned depth) {
    if (i == names.size()) {
        if (source && source->pos < source->end) source->skipValue();
        out.append(newValue.data(), newValue.size());
        return;
    }
    if (source && source->pos < source->end && (*source->pos >> 60) == 0xB) {
        U64JsonReader object = source->openObject();
        // Members stay inside their object.
        const uint64_t* const outerEnd = source->end;
        source->end = object.end;
        struct Restore {
            OnivU64JsonReader* r;
            const uint64_t* end;
            ~Restore() { r->end = end; }
        } restore{source, outerEnd};
        U64ContainerBuilder copy(out, true);
        bool matched = false;
        while (source->pos < object.end) {
            std::string name;
            source->readString(name, true);
            OnivU64JsonWriter::putString(out, name);
            copy.count();
            if (name == names[i]) {
                matched = true;
                pathStep(out, source, names, i + 1, newValue, depth + 1);
            } else {
                const uint64_t* first = nullptr;
                const uint64_t* last = nullptr;
                source->valueExtent(first, last);
                out.append(first, size_t(last - first));
                source->pos = last;
            }
        }
        if (!matched) {
            OnivU64JsonWriter::putString(out, names[i]);
            pathStep(out, nullptr, names, i + 1, newValue, depth + 1);
            copy.count();
        }
        copy.close();
        return;
    }
    if (source && source->pos < source->end) source->skipValue();
    U64ContainerBuilder created(out, true);
    OnivU64JsonWriter::putString(out, names[i]);
    pathStep(out, nullptr, names, i + 1, newValue, depth + 1);
    created.count();
    created.close();
}

} // namespace

void setMemberAtPath(OnivU64Buffer& out, OnivU64JsonReader& reader, const std::string& path,
                     const std::vector<uint64_t>& newValue) {
    std::vector<std::string> names;
    splitString(names, path, '.', 0, false);
    pathStep(out, &reader, names, 0, newValue, 0);
}

std::vector<uint64_t> packStringWords(const std::string& text) {
    std::vector<uint64_t> words(1 + (text.size() + 7) / 8, 0);
    words[0] = text.size();
    if (!text.empty()) std::memcpy(&words[1], text.data(), text.size());
    return words;
}

} // namespace oniv
