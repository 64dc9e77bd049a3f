/*
 * Decodes values from a JSON encoding packed into 64-bit words, where the top bits of a value's
 * first word give its kind and, for many kinds, the low bits its length. A reader holds a position
 * and an end; a read checks the kind and the words left, stores the result and moves past the
 * value. Objects and arrays are entered through cursors, and object members are found by comparing
 * pre-encoded names, so their order in the data is free. The free functions at the end build
 * resource, read-result and time records this way, with the reader's end narrowed to the container
 * being read. Malformed data raises OnivErrorU64JsonEncodingError, while a value of the wrong kind
 * raises OnivErrorTypeMismatch, which is relabelled with the member's name as it passes outward.
 */
#include "dbgsrv/u64_json_reader.h"
#include "dbgsrv/text_utils.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace oniv {

using r0master::OnivErrorTypeMismatch;
using r0master::OnivErrorU64JsonEncodingError;
using r0master::OnivU64JsonReader;

// Unpacks the key back into text. The lowest byte of the first word is the length and the
// characters follow it, lowest byte first: for "min" the low bytes are 03 6D 69 6E. Character 7
// has at = 8 and so comes from the lowest byte of the second word.
std::string U64JsonMemberKey::name() const {
    if (count == 0) return std::string();
    const uint32_t n = uint32_t(words[0] & 0xFF);
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = i + 1;
        // Stops at the words in use and at three words in any case, which caps the result at 23
        // characters. A length byte that promises more gives a shortened name, not a read past the
        // key.
        if (at / 8 >= count || at / 8 >= 3) break;
        s += char((words[at / 8] >> (8 * (at % 8))) & 0xFF);
    }
    return s;
}

namespace {

// Booleans are whole words. readBool compares all 64 bits with these, while the number readers
// look at the top byte alone.
constexpr uint64_t kFalse = 0xCE00000000000000ull;
constexpr uint64_t kTrue = 0xCF00000000000000ull;

// The top four bits choose the kind; kind 0xC is split further by the top eight.
inline unsigned msb4(uint64_t w) { return unsigned(w >> 60); }
inline unsigned msb8(uint64_t w) { return unsigned(w >> 56); }

[[noreturn]] void outOfData() { throw OnivErrorU64JsonEncodingError("Out of data."); }

[[noreturn]] void invalidWord(const char* what, uint64_t w) {
    throw OnivErrorU64JsonEncodingError(std::string("Invalid ") + what + " in uint64_t " + formatU64(w, "0x%llX."));
}

// The same range as top four bits 0x2 to 0x7. The text begins in this word, after the length byte.
bool isShortString(uint64_t w) { return w >= 0x2000000000000000ull && w <= 0x7FFFFFFFFFFFFFFFull; }

// Throws for a type word that no value may start with.
void checkTypeWord(uint64_t w) {
    const unsigned m4 = msb4(w);
    if (m4 == 0x9 || m4 == 0xD) invalidWord("MSB4", w);
    if (m4 == 0xC) {
        const unsigned m8 = msb8(w);
        // Within 0xC the accepted codes are 0xC0, 0xC1, 0xCA and 0xCC to 0xCF. Later switches rely
        // on this check when their default branch stands for the codes that are left.
        if (!(m8 == 0xC0 || m8 == 0xC1 || m8 == 0xCA || (m8 >= 0xCC && m8 <= 0xCF))) invalidWord("MSB8", w);
    }
}

// Narrows a reader's end for the duration of a member read.
class EndLimit {
public:
    // Can only pull the end inwards: a limit beyond the current end is ignored, so nested limits
    // never widen what an outer one allows.
    EndLimit(OnivU64JsonReader& r, const uint64_t* end) : r_(r), saved_(r.end) {
        if (end < r.end) r.end = end;
    }
    // Runs during unwinding as well, so an error inside a member does not leave the reader with
    // the narrowed end.
    ~EndLimit() { r_.end = saved_; }

private:
    OnivU64JsonReader& r_;
    const uint64_t* saved_;
};

// Puts the reader at the object's end on every way out of a decoder.
class LeaveAtEnd {
public:
    // Needed because member lookups leave the position wherever the last one stopped, which need
    // not be the end of the object.
    LeaveAtEnd(OnivU64JsonReader& r, const uint64_t* end) : r_(r), end_(end) {}
    ~LeaveAtEnd() { r_.pos = end_; }

private:
    OnivU64JsonReader& r_;
    const uint64_t* end_;
};

} // namespace

namespace r0master {

// Gives the size of a value including its type word, judged from that word alone. It cannot know
// how much data is left, so the caller has to compare the result with the remaining words before
// moving.
uint64_t OnivU64JsonReader::elementSizeInWords(uint64_t w) {
    checkTypeWord(w);
    switch (msb4(w)) {
    case 0x0:
    case 0x1:
    case 0xF:
        return 1;
    case 0x8:
        // The low bits count the elements without the type word, so 0x8000000000000003 takes 4
        // words. For 0xA and 0xB the stored length already includes the header.
        return (w & 0x0FFFFFFFFFFFFFFFull) + 1;
    // Containers of fewer than two words would make skipping loops stand still.
    case 0xA:
        if ((w & 0x0FFFFFFFFFFFFFFFull) < 2) throw OnivErrorU64JsonEncodingError("Malformatted array.");
        return w & 0x0FFFFFFFFFFFFFFFull;
    case 0xB:
        if ((w & 0x0FFFFFFFFFFFFFFFull) < 2) throw OnivErrorU64JsonEncodingError("Malformatted object.");
        return w & 0x0FFFFFFFFFFFFFFFull;
    case 0xE:
        // A length of zero would give a size of no words, and skipping would not advance.
        if ((w & 0xFFFFFFFFFFFFull) < 1) throw OnivErrorU64JsonEncodingError("Malformatted message.");
        return w & 0xFFFFFFFFFFFFull;
    case 0xC:
        switch (msb8(w)) {
        case 0xC0:
        case 0xC1:
        case 0xCA:
            // The type word is followed by one raw 64-bit payload: unsigned, signed or double.
            return 2;
        case 0xCC:
            // Long string: a type word, then the bytes rounded up to whole words. 9 bytes take 1 +
            // 16 / 8 = 3 words, and an empty one takes 1.
            return 1 + ((w & 0x00FFFFFFFFFFFFFFull) + 7) / 8;
        default:
            return 1;
        }
    default: // short strings
        // The length byte shares the first word with up to seven characters, so 7 characters fit
        // in one word and 8 need two.
        return (w & 0xFF) / 8 + 1;
    }
}

// The common kinds (numbers and short strings) without the full table.
static inline uint64_t sizeOf(uint64_t w) {
    // The mask below is indexed by this value: 0x80FF has bits 0 to 7 and bit 15 set, one for each
    // kind handled on the fast path.
    const unsigned m4 = msb4(w);
    // One-word numbers (0x0, 0x1, 0xF) and short strings (0x2 to 0x7) without a table walk.
    if (__builtin_expect((0x80FFu >> m4) & 1, 1)) {
        // For 0 and 1 the unsigned subtraction wraps to a huge number, so the test holds for 2 to
        // 7 alone. Multiplying by it adds the string's further words without a branch: 20
        // characters give 1 + 20 / 8 = 3, while a number stays at 1.
        const uint64_t isString = uint64_t(m4 - 2) < 6;
        return 1 + isString * ((w & 0xFF) / 8);
    }
    const unsigned m8 = msb8(w);
    if (m8 == 0xC0 || m8 == 0xC1 || m8 == 0xCA) return 2;
    // Whatever is left goes through the full table, which also rejects invalid type words.
    return OnivU64JsonReader::elementSizeInWords(w);
}

// Requires one readable word, no more. The size returned may reach beyond end, which skipValue and
// valueExtent test for themselves.
uint64_t OnivU64JsonReader::valueSize(const uint64_t* p, const uint64_t* end) {
    if (p >= end) outOfData();
    return sizeOf(*p);
}

// Steps over a whole value without looking inside: a container's own length covers its contents,
// so nested data is not checked here.
void OnivU64JsonReader::skipValue() {
    const uint64_t n = valueSize(pos, end);
    if (n > remaining()) {
        // A truncated value moves the reader to the end before the error, so the position never
        // passes the data.
        pos = end;
        outOfData();
    }
    pos += n;
}

// Yields the half-open word range of the current value, last being one past it, and leaves the
// position alone.
void OnivU64JsonReader::valueExtent(const uint64_t*& first, const uint64_t*& last) const {
    const uint64_t n = valueSize(pos, end);
    if (n > remaining()) outOfData();
    first = pos;
    last = pos + n;
}

// Layout: a type word with the total length in words, an element count, then the elements. All
// checks come before the position moves, so a refused array leaves the reader on its type word. On
// success the reader stands on the first element.
U64ArrayCursor OnivU64JsonReader::openArray() {
    if (pos >= end) outOfData();
    const uint64_t w = *pos;
    if (msb4(w) != 0xA) throw OnivErrorTypeMismatch("Expected array.");
    if (remaining() < 2) outOfData();
    const uint64_t length = w & 0x0FFFFFFFFFFFFFFFull;
    if (length > remaining()) throw OnivErrorU64JsonEncodingError("Array length exceeds data length.");
    // Has to come before the count test, where length - 2 would wrap for a shorter array. With a
    // length of 5 the count may be at most 3.
    if (length < 2) throw OnivErrorU64JsonEncodingError("Malformatted array.");
    // Every element takes a word at least: a larger count is malformed, and callers size
    // their lists by it.
    if (pos[1] > length - 2) throw OnivErrorU64JsonEncodingError("Malformatted array.");
    U64ArrayCursor array(*this, pos + length, pos[1], pos + 2);
    pos += 2;
    return array;
}

// The type word carries 0xE2 in its top byte, a version byte below that and the total length in
// the low 48 bits. Five words are the least accepted, tested once against the data left and once
// against the stated length, since long data can still hold a short length.
U64ResponseCursor OnivU64JsonReader::openResponse() {
    if (remaining() < 5) outOfData();
    const uint64_t w = *pos;
    if (msb8(w) != 0xE2) throw OnivErrorTypeMismatch("Expected response.");
    if (((w >> 48) & 0xFF) != 0x20) throw OnivErrorU64JsonEncodingError("Unrecognised JSON-RPC version");
    const uint64_t length = w & 0xFFFFFFFFFFFFull;
    if (length > remaining()) throw OnivErrorU64JsonEncodingError("Response length exceeds data length.");
    if (length <= 4) throw OnivErrorU64JsonEncodingError("Malformatted response.");
    U64ResponseCursor r{pos, pos + length};
    // Steps over the type word alone; the words after it are left for the caller to read.
    ++pos;
    return r;
}

// Works like openArray, but hands the count word on without testing it, since findMember and
// readValueMap walk to the object's end and do not use the count.
U64JsonReader OnivU64JsonReader::openObject() {
    if (pos >= end) outOfData();
    const uint64_t w = *pos;
    if (msb4(w) != 0xB) throw OnivErrorTypeMismatch("Expected object.");
    if (remaining() < 2) outOfData();
    const uint64_t length = w & 0x0FFFFFFFFFFFFFFFull;
    if (length > remaining()) throw OnivErrorU64JsonEncodingError("Object length exceeds data length.");
    if (length < 2) throw OnivErrorU64JsonEncodingError("Malformatted object.");
    U64JsonReader object(*this, pos + length, pos[1], pos + 2);
    pos += 2;
    return object;
}

// On success the reader stands on the member's value, which must be read before the next lookup.
// Each call starts again at the first member, so members can be asked for in any order, and of two
// with the same name the first is taken.
bool OnivU64JsonReader::findMember(U64JsonReader& object, const U64JsonMemberKey& key) {
    // Members are walked by position to the object's end, whatever its count word says; every
    // step is bounded by the end of the data, so a miss leaves the reader past the last member.
    pos = object.firstMember;
    while (pos < object.end) {
        // Encodings are unique, so equal leading words mean an equal name. The first word
        // holds the length, so most names differ there.
        bool match = key.count > 0 && key.count <= remaining() && pos[0] == key.words[0];
        // The test of key.count against the remaining words comes first, so that pos[k] stays
        // inside the data.
        for (uint32_t k = 1; match && k < key.count; ++k) match = pos[k] == key.words[k];
        // Confirms that the name in the data takes exactly as many words as the key before
        // stepping over it to the value.
        if (match && sizeOf(pos[0]) == key.count) {
            pos += key.count;
            return true;
        }
        // One skip for the name and one for its value. A nested object is passed as a whole, so
        // its members cannot match by mistake.
        skipValue();
        skipValue();
    }
    return false;
}

// Takes each numeric form that fits, and booleans as 0 or 1. A refused value leaves both out and
// the position unchanged.
void OnivU64JsonReader::readU64(uint64_t& out) {
    if (pos >= end) outOfData();
    const uint64_t w = *pos;
    // These words are their own value: 5 is stored as 5, and 0xFFFFFFFFFFFFFFFF as itself.
    if (msb4(w) == 0x0 || msb4(w) == 0xF) { // the common one-word form first
        out = w;
        ++pos;
        return;
    }
    switch (msb4(w)) {
    case 0x0:
    case 0xF:
        out = w;
        ++pos;
        return;
    case 0x1:
        throw OnivErrorTypeMismatch("Cannot convert negative number to NumberU64.");
    case 0xC:
        switch (msb8(w)) {
        case 0xC0:
            if (remaining() < 2) outOfData();
            // The two-word form is for numbers whose own top bits would read as another kind:
            // 0x2000000000000000 standing alone would be a short string.
            out = pos[1];
            pos += 2;
            return;
        case 0xC1:
            if (remaining() < 2) outOfData();
            // The signed form is accepted as long as its payload is not negative.
            if (int64_t(pos[1]) < 0) throw OnivErrorTypeMismatch("Cannot convert negative number to NumberU64.");
            out = pos[1];
            pos += 2;
            return;
        case 0xCA: {
            if (remaining() < 2) outOfData();
            double d;
            std::memcpy(&d, &pos[1], sizeof d);
            // The upper bound is 2^64, the first double that does not fit, and converting it would
            // be undefined behaviour. Because the condition is negated, NaN is refused too.
            // Fractions are cut off, so 2.9 gives 2, while -0.5 is refused.
            if (!(d >= 0.0 && d < 18446744073709551616.0))
                throw OnivErrorTypeMismatch("Double out of range when converting to NumberU64.");
            out = uint64_t(d);
            pos += 2;
            return;
        }
        case 0xCE:
            out = 0;
            ++pos;
            return;
        case 0xCF:
            out = 1;
            ++pos;
            return;
        default:
            break;
        }
        break;
    default:
        break;
    }
    throw OnivErrorTypeMismatch("Cannot convert non-numeric type to Number.");
}

void OnivU64JsonReader::readBool(bool& out) {
    if (pos >= end) outOfData();
    const uint64_t w = *pos;
    // Compares the whole word, so the numbers 0 and 1 pass in their one-word form only. A 0xC0
    // word followed by 1 is a mismatch here, though readU64 would take it.
    if (w == 0 || w == kFalse)
        out = false;
    else if (w == 1 || w == kTrue)
        out = true;
    else
        throw OnivErrorTypeMismatch("Cannot convert value to bool.");
    ++pos;
}

void OnivU64JsonReader::readS64(int64_t& out) {
    // Also covers words starting with 0xF: these are unsigned numbers too large for int64_t and
    // end up at the final throw with the non-numbers.
    static const char* const kNonNumeric = "Cannot convert non-numeric type or high positive number to NumberS64.";
    if (pos >= end) outOfData();
    const uint64_t w = *pos;
    switch (msb4(w)) {
    case 0x0:
        out = int64_t(w);
        ++pos;
        return;
    case 0x1:
        // Small negatives keep their low 60 bits behind the tag 0x1. Filling the top four bits
        // restores the sign: 0x1FFFFFFFFFFFFFFF becomes all ones, which is -1, and
        // 0x1000000000000000 becomes -2^60.
        out = int64_t(w | 0xF000000000000000ull);
        ++pos;
        return;
    case 0xC:
        switch (msb8(w)) {
        case 0xC0:
            if (remaining() < 2) outOfData();
            // An unsigned payload of 2^63 or more would turn negative in the conversion.
            if (int64_t(pos[1]) < 0) throw OnivErrorTypeMismatch("Cannot convert high positive number to NumberS64.");
            out = int64_t(pos[1]);
            pos += 2;
            return;
        case 0xC1:
            if (remaining() < 2) outOfData();
            out = int64_t(pos[1]);
            pos += 2;
            return;
        case 0xCA: {
            if (remaining() < 2) outOfData();
            double d;
            std::memcpy(&d, &pos[1], sizeof d);
            // NaN fails both comparisons: refused as out of range.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
                throw OnivErrorTypeMismatch("Double out of range when converting to NumberS64.");
            // Rounds toward zero, so -2.7 gives -2.
            out = int64_t(d);
            pos += 2;
            return;
        }
        case 0xCE:
            out = 0;
            ++pos;
            return;
        case 0xCF:
            out = 1;
            ++pos;
            return;
        default:
            break;
        }
        break;
    default:
        break;
    }
    throw OnivErrorTypeMismatch(kNonNumeric);
}

// Accepts numbers of either sign and booleans. Integers beyond 2^53 may lose their low bits:
// 9007199254740993 becomes 9007199254740992.
void OnivU64JsonReader::readDouble(double& out) {
    if (pos >= end) outOfData();
    const uint64_t w = *pos;
    switch (msb4(w)) {
    case 0x0:
    case 0xF:
        out = double(w);
        ++pos;
        return;
    case 0x1:
        // The sign has to be restored before converting, or the tag bits would count as part of a
        // large positive number.
        out = double(int64_t(w | 0xF000000000000000ull));
        ++pos;
        return;
    case 0xC:
        switch (msb8(w)) {
        case 0xC0:
            if (remaining() < 2) outOfData();
            out = double(pos[1]);
            pos += 2;
            return;
        case 0xC1:
            if (remaining() < 2) outOfData();
            out = double(int64_t(pos[1]));
            pos += 2;
            return;
        case 0xCA:
            if (remaining() < 2) outOfData();
            // The bits are taken as they stand, so NaN and infinities come through.
            std::memcpy(&out, &pos[1], sizeof out);
            pos += 2;
            return;
        case 0xCE:
            out = 0.0;
            ++pos;
            return;
        case 0xCF:
            out = 1.0;
            ++pos;
            return;
        default:
            break;
        }
        break;
    default:
        break;
    }
    throw OnivErrorTypeMismatch("Cannot convert non-numeric type to double.");
}

// isMemberName only changes the error for a non-string: a bad name means the object itself is
// malformed, while a bad value is a type mismatch that can be labelled with its member's name.
void OnivU64JsonReader::readString(std::string& out, bool isMemberName) {
    if (pos >= end) outOfData();
    const uint64_t w = *pos;
    if (isShortString(w)) {
        const size_t n = size_t(w & 0xFF);
        const size_t words = n / 8 + 1;
        if (words > remaining()) outOfData();
        // Written in place: the checks are done, and the caller's capacity is reused.
        out.resize(n);
        // Skips the length byte, the lowest one and so first in memory on a little-endian machine.
        // The text then runs on through the following words without gaps.
        if (n) std::memcpy(&out[0], reinterpret_cast<const char*>(pos) + 1, n);
        pos += words;
        return;
    }
    if (msb8(w) == 0xCC) {
        const uint64_t n = w & 0x00FFFFFFFFFFFFFFull;
        // n has at most 56 bits, so the rounding cannot overflow. The word count is checked before
        // the resize, so a huge stated length fails without a large allocation.
        const uint64_t words = 1 + (n + 7) / 8;
        if (words > remaining()) outOfData();
        out.resize(size_t(n));
        if (n) std::memcpy(&out[0], pos + 1, size_t(n)); // little-endian words hold the bytes in order
        pos += words;
        return;
    }
    if (isMemberName) throw OnivErrorU64JsonEncodingError("Member name is not a string.");
    throw OnivErrorTypeMismatch("Value is not a string.");
}

// Classifies the value without moving. Both array forms, 0x8 and 0xA, report Array, so the type
// alone does not tell which layout follows.
uint32_t OnivU64JsonReader::getValueType() const {
    if (pos >= end) outOfData();
    const uint64_t w = *pos;
    checkTypeWord(w);
    switch (msb4(w)) {
    case 0x0:
    case 0xF:
        return OnivValue::NumberU64;
    case 0x1:
        return OnivValue::NumberS64;
    case 0x8:
    case 0xA:
        return OnivValue::Array;
    case 0xB:
        return OnivValue::Object;
    case 0xE:
        return OnivValue::Message;
    case 0xC:
        switch (msb8(w)) {
        case 0xC0: return OnivValue::NumberU64;
        case 0xC1: return OnivValue::NumberS64;
        case 0xCA: return OnivValue::NumberDouble;
        case 0xCC: return OnivValue::String;
        case 0xCD: return OnivValue::Null;
        // Only 0xCE and 0xCF are left, as checkTypeWord has refused the unused codes.
        default: return OnivValue::Boolean;
        }
    default:
        // Short strings, 0x2 to 0x7; 0x9 and 0xD were thrown out above.
        return OnivValue::String;
    }
}

// Fills a local value and moves it out at the end, so a failed read leaves out as it was.
void OnivU64JsonReader::readValue(OnivValue& out) {
    const uint32_t kind = getValueType();
    OnivValue v;
    v.kind = kind;
    switch (kind) {
    case OnivValue::Null:
        // The type test looked at the top byte only; here the lower bits must be zero as well.
        if (*pos != 0xCD00000000000000ull) {
            // No member name comes with this refusal: its data stays empty.
            OnivErrorTypeMismatch e("Got non-Null value when expecting Null.");
            e.setData(std::string());
            throw e;
        }
        ++pos;
        break;
    case OnivValue::Boolean: {
        bool b = false;
        readBool(b);
        v.number = b ? 1 : 0;
        break;
    }
    case OnivValue::NumberU64:
        readU64(v.number);
        break;
    case OnivValue::NumberS64: {
        int64_t x = 0;
        readS64(x);
        // number holds raw bits and kind says how to read them: -1 is kept as 0xFFFFFFFFFFFFFFFF,
        // and a double as its bit pattern.
        v.number = uint64_t(x);
        break;
    }
    case OnivValue::NumberDouble: {
        double d = 0;
        readDouble(d);
        std::memcpy(&v.number, &d, sizeof d);
        break;
    }
    case OnivValue::String:
        readString(v.bytes);
        break;
    default: {
        // Arrays, objects and messages are not decoded. Their words are copied as bytes, header
        // included, so a three-word array becomes 24 bytes.
        const uint64_t* first = pos;
        skipValue();
        v.bytes.assign(reinterpret_cast<const char*>(first), size_t(pos - first) * 8);
        break;
    }
    }
    out = std::move(v);
}

void OnivU64JsonReader::readValueMap(OnivValueMap& out) {
    U64JsonReader object = openObject();
    CursorCloser<U64JsonReader> closer(object);
    // Cleared before the first member is read, so after an error the map holds just the members
    // decoded up to that point.
    out.clear();
    while (pos < object.end) {
        std::string name;
        // Read outside the try block: a bad name raises an encoding error, and there is no name
        // yet to label it with.
        readString(name, true);
        OnivValue v;
        try {
            readValue(v);
        } catch (OnivErrorTypeMismatch& e) {
            e.setDataMemberName(name);
            throw OnivErrorTypeMismatch(e);
        }
        // A repeated name overwrites the earlier value, whereas findMember takes the first.
        out[name] = std::move(v);
    }
}

// Accepts the packed form (0x8, raw words) and the general form (0xA, one encoded number per
// element). out is emptied first and stays empty if the read fails.
void OnivU64JsonReader::readU64Array(std::vector<uint64_t>& out) {
    if (pos >= end) outOfData();
    out.clear();
    const uint64_t w = *pos;
    if (msb4(w) == 0x8) {
        const uint64_t n = w & 0x0FFFFFFFFFFFFFFFull;
        // remaining() is at least 1 here, so the subtraction cannot wrap.
        if (n > remaining() - 1) outOfData();
        // Packed elements carry no type bits, so each word is copied as a plain 64-bit number.
        out.assign(pos + 1, pos + 1 + n);
        pos += 1 + n;
        return;
    }
    if (msb4(w) == 0xA) {
        if (remaining() < 2) outOfData();
        const uint64_t length = w & 0x0FFFFFFFFFFFFFFFull;
        if (length > remaining()) outOfData();
        if (length < 2) throw OnivErrorU64JsonEncodingError("Malformatted array.");
        const uint64_t* const start = pos;
        const uint64_t count = pos[1];
        // Collected apart and swapped in when complete. It grows element by element instead of
        // reserving count, which has not been checked against the length.
        std::vector<uint64_t> values;
        {
            // Keeps a two-word number at the end of the array from taking its payload from the
            // data after it. The inner block restores the end before the position is set below.
            EndLimit limit(*this, start + length);
            pos = start + 2;
            try {
                // Each element takes at least one word, so the end bounds the loop.
                for (uint64_t i = 0; i < count; ++i) {
                    uint64_t v = 0;
                    readU64(v);
                    values.push_back(v);
                }
            } catch (const OnivErrorTypeMismatch&) {
                // A mismatch puts the reader back on the array's type word; other errors leave it
                // where it stopped.
                pos = start;
                throw;
            }
        }
        out.swap(values);
        // Goes by the stated length, so words beyond the counted elements are passed over.
        pos = start + length;
        return;
    }
    throw OnivErrorTypeMismatch("Expected an array of uint64_t (msb = 0x8 or msb = 0xa)");
}

} // namespace r0master

// --- optional members ------------------------------------------------------------------

namespace {
// Runs a read of the member's value, relabelling a type mismatch with the member's name.
template <class Read>
void readNamed(U64JsonReader& object, const U64JsonMemberKey& key, Read read) {
    // Expects findMember to have just succeeded, so that the reader stands on the value.
    OnivU64JsonReader& r = *object.reader;
    try {
        read(r);
    } catch (OnivErrorTypeMismatch& e) {
        // Only type mismatches get the name; encoding errors pass through unchanged.
        e.setDataMemberNameFromKey(key);
        throw OnivErrorTypeMismatch(e);
    }
}

// The shared path of the optional getters. The default is for a missing member only: one that is
// there with the wrong type still throws, and present is then left as it was.
template <class T, class Read>
void getOptional(U64JsonReader& object, const U64JsonMemberKey& key, T& value, bool& present, const T& defaultValue,
                 Read read) {
    if (!object.findMember(key)) {
        value = defaultValue;
        present = false;
        return;
    }
    readNamed(object, key, [&](OnivU64JsonReader& r) { read(r, value); });
    present = true;
}

// Names are encoded at compile time, so a lookup compares whole words and does not have to decode
// the names in the data.
constexpr U64JsonMemberKey kDefaultData = U64JsonMemberKey::make("defaultData");
constexpr U64JsonMemberKey kDefaultString = U64JsonMemberKey::make("defaultString");
constexpr U64JsonMemberKey kMin = U64JsonMemberKey::make("min");
constexpr U64JsonMemberKey kMax = U64JsonMemberKey::make("max");
constexpr U64JsonMemberKey kInitOnly = U64JsonMemberKey::make("initOnly");
constexpr U64JsonMemberKey kTopology = U64JsonMemberKey::make("topology");
constexpr U64JsonMemberKey kCanonicalRn = U64JsonMemberKey::make("canonicalRn");
constexpr U64JsonMemberKey kLsbOffset = U64JsonMemberKey::make("lsbOffset");
constexpr U64JsonMemberKey kWriteMask = U64JsonMemberKey::make("writeMask");
constexpr U64JsonMemberKey kResetData = U64JsonMemberKey::make("resetData");
constexpr U64JsonMemberKey kResetString = U64JsonMemberKey::make("resetString");
constexpr U64JsonMemberKey kAddressOffset = U64JsonMemberKey::make("addressOffset");
constexpr U64JsonMemberKey kParameterInfo = U64JsonMemberKey::make("parameterInfo");
constexpr U64JsonMemberKey kRegisterInfo = U64JsonMemberKey::make("registerInfo");
constexpr U64JsonMemberKey kRscId = U64JsonMemberKey::make("rscId");
constexpr U64JsonMemberKey kName = U64JsonMemberKey::make("name");
constexpr U64JsonMemberKey kCname = U64JsonMemberKey::make("cname");
constexpr U64JsonMemberKey kDescription = U64JsonMemberKey::make("description");
constexpr U64JsonMemberKey kFormat = U64JsonMemberKey::make("format");
constexpr U64JsonMemberKey kBitWidth = U64JsonMemberKey::make("bitWidth");
constexpr U64JsonMemberKey kType = U64JsonMemberKey::make("type");
constexpr U64JsonMemberKey kEnums = U64JsonMemberKey::make("enums");
constexpr U64JsonMemberKey kRwMode = U64JsonMemberKey::make("rwMode");
constexpr U64JsonMemberKey kSubRscId = U64JsonMemberKey::make("subRscId");
constexpr U64JsonMemberKey kTags = U64JsonMemberKey::make("tags");
constexpr U64JsonMemberKey kParentRscId = U64JsonMemberKey::make("parentRscId");
constexpr U64JsonMemberKey kValue = U64JsonMemberKey::make("value");
constexpr U64JsonMemberKey kSymbol = U64JsonMemberKey::make("symbol");
constexpr U64JsonMemberKey kData = U64JsonMemberKey::make("data");
constexpr U64JsonMemberKey kStrings = U64JsonMemberKey::make("strings");
constexpr U64JsonMemberKey kUndefinedBits = U64JsonMemberKey::make("undefinedBits");
constexpr U64JsonMemberKey kError = U64JsonMemberKey::make("error");
constexpr U64JsonMemberKey kTicks = U64JsonMemberKey::make("ticks");
constexpr U64JsonMemberKey kTickHz = U64JsonMemberKey::make("tickHz");
constexpr U64JsonMemberKey kRunning = U64JsonMemberKey::make("running");

const std::vector<uint64_t> kNoWords;
const std::string kNoText;
const uint64_t kZero = 0;
// Default for ids and lsbOffset, whose present flag is dropped by the decoders below: in the
// finished record all ones is the sign of a missing member.
const uint64_t kAllOnes = ~uint64_t(0);
} // namespace

// For a mandatory member: a missing one raises OnivErrorUnknownMember, as in the U64 and S64 forms
// below.
void U64JsonReader::getMemberString(const U64JsonMemberKey& key, std::string& value) {
    if (!findMember(key)) throw r0master::OnivErrorUnknownMember(key);
    readNamed(*this, key, [&](OnivU64JsonReader& r) { r.readString(value); });
}

void U64JsonReader::getMandatoryMemberU64(const U64JsonMemberKey& key, uint64_t& value) {
    if (!findMember(key)) throw r0master::OnivErrorUnknownMember(key);
    readNamed(*this, key, [&](OnivU64JsonReader& r) { r.readU64(value); });
}

void U64JsonReader::getMemberS64(const U64JsonMemberKey& key, int64_t& value) {
    if (!findMember(key)) throw r0master::OnivErrorUnknownMember(key);
    readNamed(*this, key, [&](OnivU64JsonReader& r) { r.readS64(value); });
}

// Has no default: when the member is missing, value keeps its old contents and the result is
// false.
bool U64JsonReader::getOptionalMemberValue(const U64JsonMemberKey& key, OnivValue& value) {
    if (!findMember(key)) return false;
    readNamed(*this, key, [&](OnivU64JsonReader& r) { r.readValue(value); });
    return true;
}

void U64JsonReader::getOptionalMemberBool(const U64JsonMemberKey& key, bool& value, bool& present,
                                          bool defaultValue) {
    getOptional(*this, key, value, present, defaultValue, [](OnivU64JsonReader& r, bool& v) { r.readBool(v); });
}

void U64JsonReader::getOptionalMemberU64(const U64JsonMemberKey& key, uint64_t& value, bool& present,
                                         const uint64_t& defaultValue) {
    getOptional(*this, key, value, present, defaultValue,
                [](OnivU64JsonReader& r, uint64_t& v) { r.readU64(v); });
}

void U64JsonReader::getOptionalMemberVector(const U64JsonMemberKey& key, std::vector<uint64_t>& value,
                                            bool& present, const std::vector<uint64_t>& defaultValue) {
    getOptional(*this, key, value, present, defaultValue,
                [](OnivU64JsonReader& r, std::vector<uint64_t>& v) { r.readU64Array(v); });
}

void U64JsonReader::getOptionalMemberString(const U64JsonMemberKey& key, std::string& value, bool& present,
                                            const std::string& defaultValue) {
    getOptional(*this, key, value, present, defaultValue,
                [](OnivU64JsonReader& r, std::string& v) { r.readString(v); });
}

void U64JsonReader::readParameterInfo(OnivU64JsonReader& reader, ResourceParameterInfo& info) {
    U64JsonReader object = reader.openObject();
    // Declared before the limit and so destroyed after it: the reader first gets its old end back
    // and is then placed behind the object, whether decoding finished or threw.
    LeaveAtEnd leave(reader, object.end);
    EndLimit limit(reader, object.end);
    bool present = false;
    object.getOptionalMemberVector(kDefaultData, info.defaultData, present, kNoWords);
    object.getOptionalMemberString(kDefaultString, info.defaultString, present, kNoText);
    object.getOptionalMemberVector(kMin, info.min, present, kNoWords);
    object.getOptionalMemberVector(kMax, info.max, present, kNoWords);
    object.getOptionalMemberBool(kInitOnly, info.initOnly, present, false);
    object.getOptionalMemberBool(kTopology, info.topology, present, false);
}

void U64JsonReader::readRegisterInfo(OnivU64JsonReader& reader, ResourceRegisterInfo& info) {
    U64JsonReader object = reader.openObject();
    LeaveAtEnd leave(reader, object.end);
    EndLimit limit(reader, object.end);
    bool present = false;
    // These two offsets default to 0, which can also be a real value, so their present flags are
    // kept in the record. The other members here use the throwaway flag.
    object.getOptionalMemberU64(kCanonicalRn, info.canonicalRn, info.hasCanonicalRn, kZero);
    object.getOptionalMemberU64(kLsbOffset, info.lsbOffset, present, kAllOnes);
    object.getOptionalMemberVector(kWriteMask, info.writeMask, present, kNoWords);
    object.getOptionalMemberVector(kResetData, info.resetData, present, kNoWords);
    object.getOptionalMemberString(kResetString, info.resetString, present, kNoText);
    object.getOptionalMemberU64(kAddressOffset, info.addressOffset, info.hasAddressOffset, kZero);
}

// Works on an object that is already open and fills just the two nested sections with their flags;
// the other fields of info are not touched.
void U64JsonReader::readResourceInfo(ResourceInfo& info) {
    auto nested = [this](const U64JsonMemberKey& key, auto decode) {
        // end is this object's own end, so a nested section cannot read into data that follows the
        // object.
        EndLimit limit(*reader, end);
        try {
            decode(*reader);
        } catch (OnivErrorTypeMismatch& e) {
            e.setDataMemberNameFromKey(key);
            throw OnivErrorTypeMismatch(e);
        }
    };
    if (findMember(kParameterInfo)) {
        nested(kParameterInfo, [&](OnivU64JsonReader& r) { readParameterInfo(r, info.parameterInfo); });
        info.hasParameterInfo = true;
    } else {
        // Resets the section, so a record used before does not keep old contents beside a false
        // flag.
        info.parameterInfo = ResourceParameterInfo();
        info.hasParameterInfo = false;
    }
    if (findMember(kRegisterInfo)) {
        nested(kRegisterInfo, [&](OnivU64JsonReader& r) { readRegisterInfo(r, info.registerInfo); });
        info.hasRegisterInfo = true;
    } else {
        info.registerInfo = ResourceRegisterInfo();
        info.hasRegisterInfo = false;
    }
}

namespace {

// A list sized by a count read from the data: the count is checked against the words.
template <class T, class ReadElement>
void readArrayOf(OnivU64JsonReader& r, std::vector<T>& out, ReadElement readElement) {
    U64ArrayCursor array = r.openArray();
    CursorCloser<U64ArrayCursor> closer(array);
    EndLimit limit(r, array.end);
    // openArray has limited the count to the words in the array, which bounds this allocation.
    // Elements already in the list are reused, so readElement has to set each field it is
    // responsible for.
    out.resize(size_t(array.count));
    for (T& element : out) readElement(r, element);
}

} // namespace

// Needs name, cname and bitWidth; other missing members get a default or are cleared. Fields are
// written as they are read, so an error leaves out partly filled.
void readResourceInfo(OnivU64JsonReader& reader, ResourceInfo& out) {
    U64JsonReader object = reader.openObject();
    CursorCloser<U64JsonReader> closer(object);
    EndLimit limit(reader, object.end);
    bool present = false;
    object.getOptionalMemberU64(kRscId, out.rscId, present, kAllOnes);
    object.getMemberString(kName, out.name);
    object.getMemberString(kCname, out.cname);
    object.getOptionalMemberString(kDescription, out.description, present, kNoText);
    object.getOptionalMemberString(kFormat, out.format, present, kNoText);
    object.getMandatoryMemberU64(kBitWidth, out.bitWidth);
    object.getOptionalMemberString(kType, out.type, present, kNoText);
    if (object.findMember(kEnums)) {
        readNamed(object, kEnums, [&](OnivU64JsonReader& r) {
            readArrayOf(r, out.enums, [](OnivU64JsonReader& er, ResourceEnumEntry& e) {
                U64JsonReader entry = er.openObject();
                CursorCloser<U64JsonReader> entryCloser(entry);
                // Holds the lookups to this entry; without it a damaged member could run on into
                // the next one.
                EndLimit entryLimit(er, entry.end);
                bool has = false;
                // value is the one member an entry must have; symbol and description become empty
                // text when missing.
                if (!entry.findMember(kValue)) throw r0master::OnivErrorUnknownMember(kValue);
                readNamed(entry, kValue, [&](OnivU64JsonReader& vr) { vr.readValue(e.value); });
                entry.getOptionalMemberString(kSymbol, e.symbol, has, kNoText);
                entry.getOptionalMemberString(kDescription, e.description, has, kNoText);
            });
        });
    } else {
        out.enums.clear();
    }
    object.getOptionalMemberString(kRwMode, out.rwMode, present, kNoText);
    object.getOptionalMemberU64(kSubRscId, out.subRscId, present, kAllOnes);
    if (object.findMember(kTags))
        readNamed(object, kTags, [&](OnivU64JsonReader& r) { r.readValueMap(out.tags); });
    else
        out.tags.clear();
    object.getOptionalMemberU64(kParentRscId, out.parentRscId, present, kAllOnes);
    // The member function fills a whole ResourceInfo, so it gets a scratch one, and only the two
    // sections and their flags are moved over.
    ResourceInfo nested;
    object.readResourceInfo(nested);
    out.hasParameterInfo = nested.hasParameterInfo;
    out.parameterInfo = std::move(nested.parameterInfo);
    out.hasRegisterInfo = nested.hasRegisterInfo;
    out.registerInfo = std::move(nested.registerInfo);
}

// Only data is required. Missing strings, undefinedBits and error come back empty, and the result
// does not record whether they were there.
void readResourceReadResult(OnivU64JsonReader& reader, ResourceReadResult& out) {
    U64JsonReader object = reader.openObject();
    CursorCloser<U64JsonReader> closer(object);
    EndLimit limit(reader, object.end);
    bool present = false;
    if (!object.findMember(kData)) throw r0master::OnivErrorUnknownMember(kData);
    readNamed(object, kData, [&](OnivU64JsonReader& r) { r.readU64Array(out.data); });
    if (object.findMember(kStrings))
        readNamed(object, kStrings, [&](OnivU64JsonReader& r) {
            readArrayOf(r, out.strings, [](OnivU64JsonReader& er, std::string& s) { er.readString(s); });
        });
    else
        out.strings.clear();
    object.getOptionalMemberVector(kUndefinedBits, out.undefinedBits, present, kNoWords);
    object.getOptionalMemberVector(kError, out.error, present, kNoWords);
}

// All three members are required. As readBool does the last read, running may also be given as the
// number 0 or 1.
void readSimulationTimeObject(OnivU64JsonReader& reader, SimulationTimeObject& out) {
    U64JsonReader object = reader.openObject();
    CursorCloser<U64JsonReader> closer(object);
    EndLimit limit(reader, object.end);
    object.getMandatoryMemberU64(kTicks, out.ticks);
    object.getMandatoryMemberU64(kTickHz, out.tickHz);
    if (!object.findMember(kRunning)) throw r0master::OnivErrorUnknownMember(kRunning);
    readNamed(object, kRunning, [&](OnivU64JsonReader& r) { r.readBool(out.running); });
}

} // namespace oniv
