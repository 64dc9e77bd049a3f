// The text forms of trace-source fields in compiled line templates: fixed hexadecimal slots
// for integers of 1, 2, 4 and 8 bytes, byte blocks with their counts, booleans as Y/N,
// enumerations by name and texts in quotes. Shared by the generic records of stepscribe and
// the message lines of notewatch. Rendering is single-threaded (one scratch buffer).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rzo/trace_interface.h"
#include "stepscribe/line_template.h"

namespace stepscribe {
namespace forms {

using EnumNames = std::map<uint32_t, std::string>;

// Value -> name of an enumeration field, a later entry replacing an earlier one.
inline EnumNames enumNames(const RZO::v1::EventFieldType* f) {
    EnumNames names;
    if (!f || f->getKind() != RZO::v1::FIELD_ENUM)
        return names;
    for (uint32_t i = 0; i < f->enumCount(); ++i) {
        const RZO::v1::EnumValue e = f->enumEntry(i);
        names[e.value] = e.name ? e.name : "";
    }
    return names;
}

// An enumeration slot's field size and names.
struct EnumSlot {
    uint64_t size;
    EnumNames names;
};

// An unsigned value of `size` bytes (1 to 8) at p, little-endian: never read past the field.
inline uint64_t readSized(const uint8_t* p, uint64_t size) {
    uint64_t v = 0;
    for (uint64_t i = 0; i < size && i < 8; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// The stored count of a variable field, at most its room.
inline uint64_t storedCount(const uint8_t* record, uint64_t offset, uint64_t room) {
    uint16_t n = 0;
    std::memcpy(&n, record + offset - 2, 2);
    return n < room ? n : room;
}

inline std::size_t decimal(char* out, uint64_t v) {
    char tmp[20];
    std::size_t n = 0;
    do
        tmp[n++] = static_cast<char>('0' + v % 10);
    while (v /= 10);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = tmp[n - 1 - i];
    return n;
}

inline char* scratch() {
    static thread_local char text[32];
    return text;
}

template <unsigned W>
void fixedHex(char* dest, uint64_t offset, const uint8_t* record) {
    const uint64_t v = readSized(record + offset, W);
    for (unsigned i = 0; i < 2 * W; ++i)
        dest[i] = LineBuffer::hexDigit(static_cast<unsigned>(v >> (4 * (2 * W - 1 - i))) & 0xf);
}

inline const uint8_t* blockBytes(uint64_t* n, uint64_t offset, const uint8_t* record, uint64_t room) {
    *n = storedCount(record, offset, room);
    return record + offset;
}

inline const uint8_t* blockCount(uint64_t* n, uint64_t offset, const uint8_t* record, uint64_t room) {
    *n = decimal(scratch(), storedCount(record, offset, room));
    return reinterpret_cast<const uint8_t*>(scratch());
}

inline const uint8_t* sizedBytes(uint64_t* n, uint64_t offset, const uint8_t* record, uint64_t size) {
    *n = size;
    return record + offset;
}

inline const uint8_t* decimalText(uint64_t* n, uint64_t offset, const uint8_t* record, uint64_t size) {
    *n = decimal(scratch(), readSized(record + offset, size));
    return reinterpret_cast<const uint8_t*>(scratch());
}

inline const uint8_t* boolText(uint64_t* n, uint64_t offset, const uint8_t* record, uint64_t size) {
    const uint64_t v = readSized(record + offset, size ? size : 1);
    char* s = scratch();
    if (v <= 1) {
        s[0] = v ? 'Y' : 'N';
        *n = 1;
    } else {
        s[0] = '?';
        *n = 1 + decimal(s + 1, v);
    }
    return reinterpret_cast<const uint8_t*>(s);
}

inline const uint8_t* enumText(uint64_t* n, uint64_t offset, const uint8_t* record, uint64_t extra) {
    const auto& e = *reinterpret_cast<const EnumSlot*>(extra);
    // The field's first four bytes at most, cut to its size (a size-0 field keeps no bits).
    const uint64_t v = readSized(record + offset, e.size < 4 ? e.size : 4);
    const auto it = e.names.find(static_cast<uint32_t>(v));
    if (it != e.names.end()) {
        *n = it->second.size();
        return reinterpret_cast<const uint8_t*>(it->second.data());
    }
    char* s = scratch();
    s[0] = '?';
    *n = 1 + decimal(s + 1, v);
    return reinterpret_cast<const uint8_t*>(s);
}

// The text up to its terminating zero; a stored count of 0 is an empty text.
inline const uint8_t* stringText(uint64_t* n, uint64_t offset, const uint8_t* record, uint64_t room) {
    const uint64_t count = storedCount(record, offset, room);
    const void* nul = count ? std::memchr(record + offset, 0, count) : nullptr;
    *n = nul ? static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - (record + offset)) : count;
    return record + offset;
}

// A boolean by its first byte alone, whatever the field's size.
inline const uint8_t* firstByteBoolText(uint64_t* n, uint64_t offset, const uint8_t* record, uint64_t) {
    return boolText(n, offset, record, 1);
}

// A text of fixed size: its `size` bytes, up to a terminating zero. A fixed field has no count
// before it (the first field of a record starts the record).
inline const uint8_t* fixedStringText(uint64_t* n, uint64_t offset, const uint8_t* record, uint64_t size) {
    const void* nul = std::memchr(record + offset, 0, size);
    *n = nul ? static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - (record + offset)) : size;
    return record + offset;
}

// Appends the form of the field at `offset` of the records: by its kind and size; integers of
// 1, 2, 4 and 8 bytes in decimal when the template's `decimal` is set, enumerations as integers when
// `enumAsNumber`, booleans by their first byte when `boolByFirstByte`. Enumeration names are
// kept in `tables` for the template's life.
inline void compileField(LineTemplate& t, const RZO::v1::EventFieldType* type, uint64_t at,
                         std::vector<std::unique_ptr<EnumSlot>>& tables, bool enumAsNumber = false,
                         bool boolByFirstByte = false) {
    const uint32_t kind = type ? type->getKind() : ~0u;
    const uint16_t size = type ? type->getSize() : 0;
    const uint16_t room = type ? (type->getMaxSize() ? type->getMaxSize() : size) : 0;
    if (kind == RZO::v1::FIELD_UNSIGNED || kind == RZO::v1::FIELD_SIGNED ||
        (kind == RZO::v1::FIELD_ENUM && enumAsNumber)) {
        if (t.decimal && (size == 1 || size == 2 || size == 4 || size == 8)) {
            t.addSlot(LineTemplate::TEXT, 0, &decimalText, at, size);
            return;
        }
        switch (size) {
        case 0:
            t.addHexSlot(&blockBytes, at, 0, room);
            t.appendText(":", 1);
            t.addSlot(LineTemplate::TEXT, 0, &blockCount, at, room);
            return;
        case 1: t.addHexSlot(&fixedHex<1>, at, 1); return;
        case 2: t.addHexSlot(&fixedHex<2>, at, 2); return;
        case 4: t.addHexSlot(&fixedHex<4>, at, 4); return;
        case 8: t.addHexSlot(&fixedHex<8>, at, 8); return;
        default: {
            t.addHexSlot(&sizedBytes, at, 0, size);
            char n[24];
            n[0] = ':';
            t.appendText(n, 1 + decimal(n + 1, size));
            return;
        }
        }
    }
    switch (kind) {
    case RZO::v1::FIELD_BOOL:
        if (boolByFirstByte)
            t.addSlot(LineTemplate::RAW, 0, &firstByteBoolText, at, 1);
        else
            t.addSlot(LineTemplate::RAW, 0, &boolText, at, size);
        return;
    case RZO::v1::FIELD_ENUM:
        tables.emplace_back(new EnumSlot{size, enumNames(type)});
        t.addSlot(LineTemplate::RAW, 0, &enumText, at, reinterpret_cast<uint64_t>(tables.back().get()));
        return;
    case RZO::v1::FIELD_STRING:
        t.appendText("\"", 1);
        if (size)
            t.addSlot(LineTemplate::RAW, 0, &fixedStringText, at, size);
        else
            t.addSlot(LineTemplate::RAW, 0, &stringText, at, room);
        t.appendText("\"", 1);
        return;
    default: t.appendText("Yet unsupported type."); return;
    }
}

} // namespace forms
} // namespace stepscribe
