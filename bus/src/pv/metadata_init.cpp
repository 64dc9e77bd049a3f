/*
 * Turns a JSON list of address regions into initial metadata, one byte for each 16 bytes of
 * address space. Both load functions feed one stream parser, which checks the document and passes
 * each region to applyRegion; that packs tag and capability flag into a byte and assigns it in a
 * range map. The map records only the addresses where a value starts, and fill later expands a
 * stretch of it into a byte array. setDefault builds a new map, so it has to come before loading.
 * Error text goes to an optional reporter, and the bool results carry the failure itself.
 */
#include "pv/metadata_init.h"

#include "mfw/json.h"
#include "mfw/json_reader.h"

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace pv {
namespace MetaData {

// The end addresses are exclusive, so the first region covers 0x0 to 0xFFFF, and the gap from
// 0x10000 to 0x1FFFF keeps the background value of the map. Standard JSON has no hexadecimal
// numbers, so the text depends on the mfw reader accepting them.
const char* const kInitValuesJsonExample =
    "{  \"default_capability_tag\": false,\n"
    " \"regions\": [\n"
    "   { \"begin\": 0x0, \"end\": 0x10000, \"dwx_tag\": 0xa, \"capability_tag\": false  },\n"
    "   { \"begin\": 0x20000, \"end\": 0x50000, \"dwx_tag\": 0xc, \"capability_tag\": false }\n"
    "]}";

namespace {

// True and False are separate kinds, so there is no common name for a boolean; messages about a
// bad flag therefore give "true" as the expected type.
const char* typeName(const mfw::JSONValue& v) {
    switch (v.kind) {
    case mfw::JSONValue::String: return "string";
    case mfw::JSONValue::UnsignedInteger:
    case mfw::JSONValue::NegativeInteger: return "integer";
    case mfw::JSONValue::Float: return "floating point";
    case mfw::JSONValue::Object: return "object";
    case mfw::JSONValue::Array: return "array";
    case mfw::JSONValue::True: return "true";
    case mfw::JSONValue::False: return "false";
    case mfw::JSONValue::Null: return "null";
    default: return "invalid";
    }
}

// Collects errors so that one pass can report several at once. An empty text is the sign of
// success, so every problem found must add a line here.
struct Lines {
    std::string text;
    void key(const std::string& k, const std::string& description, const std::string& message) {
        text += "error related to key \"" + k + "\"";
        if (!description.empty()) text += " (" + description + ")";
        text += ": " + message + "\n";
    }
    void wrongType(const std::string& k, const char* d, const char* wanted, const mfw::JSONValue& v) {
        key(k, d, std::string("expected type ") + wanted + " but actual type is " + typeName(v));
    }
    void objectType(const std::string& context, const mfw::JSONValue& v) {
        text += "error: " + context + ": expected type object but actual type is " + typeName(v) + "\n";
    }
};

// Reads an unsigned key; missing, wrong or negative values count as `fallback` and add a line.
uint64_t readUnsigned(const mfw::JSONValue& obj, const char* k, const char* d, bool required, uint64_t fallback,
                      Lines& lines, bool* present) {
    *present = obj.hasMember(k);
    // Set for a key that exists even if its value is then refused, so the caller can tell a bad
    // value from an absent one.
    if (!*present) {
        if (required) lines.key(k, d, "required key missing");
        return fallback;
    }
    const mfw::JSONValue& v = obj.getMember(k);
    if (v.kind == mfw::JSONValue::NegativeInteger) {
        lines.key(k, d, "expected value in the range 0..18446744073709551615");
        return fallback;
    }
    if (v.kind != mfw::JSONValue::UnsignedInteger) {
        lines.wrongType(k, d, "integer", v);
        return fallback;
    }
    return v.rawUnsigned();
}

} // namespace

// Splits first..last (inclusive) at the existing entries and decides each piece: background or an
// equal value becomes v, a different value becomes the conflict value. With 0xa on 0..0xFFFF over
// background 0, assigning 0xc to 0x8000..0x17FFF leaves 0xa at 0, conflict at 0x8000, 0xc at
// 0x10000 and 0 at 0x18000, and returns false. The map is changed even when the result is false.
bool MetaDataRangeMap::assign(uint64_t first, uint64_t last, uint8_t v) {
    if (last < first) return true;
    struct Piece {
        uint64_t start;
        uint8_t value;
    };
    std::vector<Piece> pieces;
    bool overlap = false;
    // Needs an entry at address 0, otherwise there might be nothing before upper_bound to step
    // back to. The rewrite below keeps that entry, because the first piece starts exactly at
    // first.
    auto it = std::prev(entries.upper_bound(first));
    uint64_t pos = first;
    while (true) {
        const uint8_t c = it->second;
        const uint8_t nv = (c == background || c == v) ? v : conflict;
        if (nv == conflict && !(c == v)) overlap = true;
        pieces.push_back(Piece{pos, nv});
        auto next = std::next(it);
        if (next == entries.end() || next->first > last) break;
        pos = next->first;
        it = next;
    }
    // The value that continues after the range.
    const bool tail = last != ~uint64_t(0);
    // Has to be read before the erase, which can remove the entry that supplies this value. When
    // last is the highest address nothing follows, and last + 1 would wrap to 0.
    const uint8_t after = tail ? valueAt(last + 1) : 0;
    entries.erase(entries.lower_bound(first), tail ? entries.upper_bound(last) : entries.end());
    for (const Piece& p : pieces) entries[p.start] = p.value;
    if (tail && entries.find(last + 1) == entries.end()) entries[last + 1] = after;
    return !overlap;
}

MetaDataDefaultValueFiller::MetaDataDefaultValueFiller(ErrorReporter reporter)
    : map_(std::make_unique<MetaDataRangeMap>(0, 0x10)), reporter_(std::move(reporter)) {}

MetaDataDefaultValueFiller::~MetaDataDefaultValueFiller() {
    reporter_ = nullptr;
    map_.reset();
}

// Discards all regions assigned so far, since the background value is fixed when a map is built.
void MetaDataDefaultValueFiller::setDefault(uint8_t element) {
    default_ = element;
    map_ = std::make_unique<MetaDataRangeMap>(element, conflict_);
}

void MetaDataDefaultValueFiller::reportError(const std::string& source, const std::string& message) {
    // Without a reporter the text is dropped, and callers learn of the failure only from the
    // return value.
    if (!reporter_) return;
    std::string t = source + ": " + message;
    if (t.empty() || t.back() != '\n') t += "\n";
    reporter_(t);
}

void MetaDataDefaultValueFiller::reportRegionError(const std::string& source, uint64_t index,
                                                   const std::string& message) {
    reportError(source, "region " + std::to_string(index) + ": " + message);
}

bool MetaDataDefaultValueFiller::loadFromString(const std::string& text) {
    std::istringstream in(text);
    const std::string source = "parameter init_values_json";
    bool ok = loadFromStream(source, in);
    if (!ok) reportError(source, "error loading JSON");
    return ok;
}

bool MetaDataDefaultValueFiller::loadFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reportError(path, "unable to read file");
        return false;
    }
    bool ok = loadFromStream(path, in);
    if (!ok) reportError(path, "error loading JSON");
    return ok;
}

bool MetaDataDefaultValueFiller::loadFromStream(const std::string& source, std::istream& in) {
    mfw::JSONValue doc;
    mfw::JSONStreamReader reader(in);
    // Text after the document fails the load, though the reader itself would keep the value.
    if (!reader.readDocument(doc) || reader.trailingText()) {
        reportError(source, reader.getErrors());
        return false;
    }
    Lines lines;
    bool capability = false;
    const bool isObject = doc.isObject();
    if (isObject) {
        if (!doc.hasMember("regions")) lines.key("regions", "list of regions", "required key missing");
        if (doc.hasMember("default_capability_tag")) {
            const mfw::JSONValue& v = doc.getMember("default_capability_tag");
            if (v.isBool())
                capability = v.getBool();
            else
                lines.wrongType("default_capability_tag", "Default capability valid tag value", "true", v);
        }
        for (auto it = doc.objectBegin(); it != doc.objectEnd(); ++it)
            if (it->first != "regions" && it->first != "default_capability_tag")
                lines.key(it->first, "unexpected key", "");
    } else {
        lines.objectType("top level", doc);
    }
    // Replaces bits 0x20 and 0x40 and keeps the rest: 0x43 with a true capability becomes 0x23.
    // Regions without their own capability_tag or dwx_tag take theirs from this byte, so it must
    // be set before they are applied.
    default_ = uint8_t((default_ & ~0x60) | (capability ? 0x20 : 0));
    if (!lines.text.empty()) {
        reportError(source, lines.text);
        return false;
    }
    // The member is known to exist here, because a missing key or a non-object document has
    // already returned with an error.
    const mfw::JSONValue& regions = doc.getMember("regions");
    if (!regions.isArray()) {
        const std::string t = std::string("regions array: expected type array but actual type is ") +
                              typeName(regions) + "\n";
        reportError(source, t + "error: " + t);
        return false;
    }
    bool ok = true;
    // The call stands before "&& ok" so that later regions are still applied and reported after
    // one has failed.
    for (uint64_t i = 0; i < regions.arraySize(); ++i) ok = applyRegion(regions.at(i), source, i) && ok;
    return ok;
}

// Checks the whole region before touching the map, so a malformed one leaves the map as it was. An
// overlap is found only during the assignment, when the map has already changed.
bool MetaDataDefaultValueFiller::applyRegion(const mfw::JSONValue& r, const std::string& source, uint64_t index) {
    Lines lines;
    uint64_t begin = 0, end = 0, tag = default_ & 0xF;
    bool capability = (default_ & 0x20) != 0;
    if (r.isObject()) {
        bool present;
        begin = readUnsigned(r, "begin", "begin address of a range", true, 0, lines, &present);
        if (begin & 15) lines.key("begin", "begin address of a range", "value must be aligned to 16");
        end = readUnsigned(r, "end", "end (exclusive) address of a range", true, 0, lines, &present);
        if (end & 15) lines.key("end", "end (exclusive) address of a range", "value must be aligned to 16");
        tag = readUnsigned(r, "dwx_tag", "DWX allocation tag value", false, default_ & 0xF, lines, &present);
        if (present && r.getMember("dwx_tag").kind != mfw::JSONValue::UnsignedInteger) tag = 0;
        if (tag > 15) lines.key("dwx_tag", "DWX allocation tag value", "value outside of expected range 0..15");
        if (r.hasMember("capability_tag")) {
            const mfw::JSONValue& v = r.getMember("capability_tag");
            if (v.isBool()) {
                capability = v.getBool();
            } else {
                lines.wrongType("capability_tag", "Quorvel Capability Valid tag value", "true", v);
                capability = false;
            }
        }
        static const std::set<std::string> known = {"begin", "end", "dwx_tag", "capability_tag"};
        for (auto it = r.objectBegin(); it != r.objectEnd(); ++it)
            if (!known.count(it->first)) lines.key(it->first, "unexpected key", "");
    } else {
        lines.objectType("region " + std::to_string(index), r);
    }
    if (!lines.text.empty()) {
        reportRegionError(source, index, lines.text);
        // A key that could not be read counts as 0, so a missing end with a begin of 0x10 gives
        // this message as well.
        if (end < begin) reportRegionError(source, index, "end value must be greater than begin value");
        return false;
    }
    if (end < begin) {
        reportRegionError(source, index, "end value must be greater than begin value");
        return false;
    }
    // An empty region is valid and changes nothing; returning here also keeps end - 1 from
    // dropping below begin.
    if (end == begin) return true;
    // A set capability with tag 0xa gives 0x2a. Bit 0x10 stays clear, so no region can equal the
    // conflict value 0x10 that the constructor gives its map.
    const uint8_t v = uint8_t((capability ? 0x20 : 0) | (tag & 0xF));
    if (!map_->assign(begin, end - 1, v)) {
        reportRegionError(source, index, "overlaps with an earlier region");
        return false;
    }
    return true;
}

// Writes one byte per 16-byte granule, beginning with the granule that holds base. Bytes that
// overlapping regions disagreed on come out as the conflict value.
void MetaDataDefaultValueFiller::fill(uint64_t base, uint8_t* first, uint8_t* end) {
    const uint64_t n = uint64_t(end - first) * 16;
    const uint64_t start = base & ~uint64_t(15);
    // An empty array or a range that runs past the top of the address space leaves the output
    // untouched.
    if (n == 0 || start + (n - 1) < start) return;
    const uint64_t last = start + n - 1;
    auto it = std::prev(map_->entries.upper_bound(start));
    for (; it != map_->entries.end(); ++it) {
        auto next = std::next(it);
        const uint64_t s = it->first;
        const uint64_t e = next == map_->entries.end() ? ~uint64_t(0) : next->first - 1;
        const uint64_t lo = s > start ? s : start, hi = e < last ? e : last;
        if (lo > hi) break;
        // Relies on regions being aligned to 16, so that each run covers whole granules. For start
        // 0x1FFF0 and two bytes of output, a run ending at 0x1FFFF fills index 0 and one starting
        // at 0x20000 fills index 1. If hi is the highest address, hi + 1 wraps to 0 and the
        // subtraction still gives the right distance.
        const uint64_t i0 = (lo - start) >> 4, i1 = (hi + 1 - start) >> 4;
        std::memset(first + i0, it->second, i1 - i0);
        if (hi == last) break;
    }
}

} // namespace MetaData
} // namespace pv
