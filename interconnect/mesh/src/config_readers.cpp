/*
 * Reads the mesh file's text into JSON values and notes where each member starts, so that a later
 * message can name its line and column. Names are kept only as 64-bit hashes, noted by readPair
 * before the value is read, which makes the n-th occurrence follow reading order. PositionedReader
 * stores byte offsets and turns them into lines when memberPosition asks; the YAML-like stream
 * reader stores finished positions. The lookups are const but fill caches on first use, so one
 * reader must not be queried from two threads at once. The '=' reader keeps no positions.
 */
#include "hln310/config_readers.h"

#include "hln310/config.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace HLN310Interconnect {

// begin_ and scanned_ point into text, which therefore has to outlive the reader.
PositionedReader::PositionedReader(const std::string& text)
    : mfw::JSONStringReader(text.data(), text.size()), begin_(text.data()), scanned_(text.data()) {
    // An estimate of one member per 16 bytes, limited to 4104 entries: a text of 1600 bytes
    // reserves 108.
    members_.reserve(std::min<std::size_t>(text.size() / 16, 4096) + 8);
}

TextPosition PositionedReader::position() {
    if (cur_ < scanned_) { // never happens going forward; recount from the start
        scanned_ = begin_;
        at_ = TextPosition();
    }
    const char* p = scanned_;
    while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(cur_ - p)))) {
        ++at_.line;
        at_.column = 1;
        p = nl + 1;
    }
    at_.column += uint32_t(cur_ - p);
    scanned_ = cur_;
    return at_;
}

uint64_t PositionedReader::hashOf(std::string_view key) {
    // Eight bytes a step; a last part shorter than eight carries its length in its top byte.
    const auto mix = [](uint64_t h) {
        h *= 0xff51afd7ed558ccdull;
        return h ^ (h >> 32);
    };
    uint64_t h = 0x9e3779b97f4a7c15ull;
    const char* p = key.data();
    std::size_t n = key.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = mix(h ^ w);
    }
    // The length keeps "a" apart from "a" followed by a zero byte. Lookups compare the hash alone,
    // so it stands for the name everywhere.
    uint64_t w = uint64_t(n) << 56;
    for (std::size_t i = 0; i < n; ++i)
        w |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    return mix(mix(h ^ w));
}

TextPosition PositionedReader::positionOf(std::size_t offset) const {
    if (!linesKnown_) {
        lineEnds_.reserve(64);
        for (const char* p = begin_; const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(lim_ - p)));
             p = nl + 1)
            lineEnds_.push_back(std::size_t(nl - begin_));
        linesKnown_ = true;
    }
    const auto it = std::lower_bound(lineEnds_.begin(), lineEnds_.end(), offset);
    TextPosition at;
    at.line = uint32_t(1 + (it - lineEnds_.begin()));
    at.column = uint32_t(it == lineEnds_.begin() ? offset + 1 : offset - it[-1]);
    return at;
}

void PositionedReader::makeIndex() const {
    // Grouped by name in linear time: a file repeats a few names many times.
    names_.clear();
    // An open-addressed table whose size is a power of two, as the mask requires. A slot holds a
    // position in names_ plus 1, and 0 marks it empty.
    slots_.assign(16, 0);
    std::size_t mask = slots_.size() - 1;
    const auto slotOf = [&](uint64_t h) {
        std::size_t s = std::size_t(h ^ (h >> 29)) & mask;
        while (slots_[s] != 0 && names_[slots_[s] - 1].hash != h)
            s = (s + 1) & mask;
        return s;
    };
    std::vector<uint32_t> nameOf(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const uint64_t h = members_[i].hash;
        std::size_t s = slotOf(h);
        if (slots_[s] == 0) {
            // At most half the slots are used, so a probe is sure to meet an empty one: 16 slots
            // hold 8 names and the ninth doubles them. Slots depend on mask, so the names are
            // placed again and s is looked up anew.
            if (2 * (names_.size() + 1) > slots_.size()) {
                slots_.assign(2 * slots_.size(), 0);
                mask = slots_.size() - 1;
                for (std::size_t k = 0; k < names_.size(); ++k)
                    slots_[slotOf(names_[k].hash)] = uint32_t(k + 1);
                s = slotOf(h);
            }
            names_.push_back({h, 0, 0});
            slots_[s] = uint32_t(names_.size());
        }
        ++names_[slots_[s] - 1].count;
        nameOf[i] = slots_[s] - 1;
    }
    // Counts become start positions: 3 and 2 give 0 and 3. The fill moves each first along and the
    // last loop takes it back. Members of one name keep their reading order.
    uint32_t next = 0;
    for (Name& n : names_) {
        n.first = next;
        next += n.count;
    }
    offsets_.resize(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i)
        offsets_[names_[nameOf[i]].first++] = members_[i].offset;
    for (Name& n : names_)
        n.first -= n.count;
    indexed_ = members_.size();
}

bool PositionedReader::memberPosition(std::string_view name, std::size_t n, TextPosition& out) const {
    const uint64_t h = hashOf(name);
    if (members_.size() <= kScanned) { // a few members: looked through, no index
        if (placedCount_ != members_.size()) {
            // Members come in reading order: one pass from the last one placed.
            TextPosition at = placedCount_ ? placed_[placedCount_ - 1] : TextPosition();
            const char* p = placedCount_ ? begin_ + members_[placedCount_ - 1].offset : begin_;
            for (; placedCount_ != members_.size(); ++placedCount_) {
                // Ends only because offsets do not fall from one member to the next, which the
                // order of steps in readPair ensures.
                for (const char* to = begin_ + members_[placedCount_].offset; p != to; ++p)
                    if (*p == '\n') {
                        ++at.line;
                        at.column = 1;
                    } else {
                        ++at.column;
                    }
                placed_[placedCount_] = at;
            }
        }
        // n goes down only at a member whose hash matches, as && stops before it otherwise.
        for (std::size_t i = 0; i != members_.size(); ++i)
            if (members_[i].hash == h && n-- == 0) {
                out = placed_[i];
                return true;
            }
        return false;
    }
    // Built again when members have been added since the last time.
    if (indexed_ != members_.size() || slots_.empty())
        makeIndex();
    const std::size_t mask = slots_.size() - 1;
    // Must start and step as slotOf in makeIndex does, or stored names would be missed.
    for (std::size_t s = std::size_t(h ^ (h >> 29)) & mask; slots_[s] != 0; s = (s + 1) & mask) {
        const Name& found = names_[slots_[s] - 1];
        if (found.hash == h) {
            if (n >= found.count)
                return false;
            out = positionOf(offsets_[found.first + n]);
            return true;
        }
    }
    return false;
}

std::string PositionedReader::oneBased(const std::string& errors) {
    // "Error: <text>\nat line L column C\n" entries, counted from 0: shown from 1.
    std::istringstream in(errors);
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
        unsigned long l = 0, c = 0;
        if (std::sscanf(line.c_str(), "at line %lu column %lu", &l, &c) == 2)
            out << "at line " << l + 1 << " column " << c + 1 << "\n";
        else
            out << line << "\n";
    }
    return out.str();
}

bool PositionedReader::readPair(std::string& key, mfw::JSONValue& value) {
    const std::size_t at = std::size_t(cur_ - begin_);
    if (!readMemberName(key)) {
        error("Invalid string");
        return false;
    }
    // Noted ahead of the value, so an outer member stands before those nested in it, and one whose
    // value is malformed can still be located.
    members_.push_back({hashOf(key), at});
    skipWhitespace();
    if (!readValue(value)) {
        error("Invalid pair");
        return false;
    }
    return true;
}

bool PositionedReader::readMemberName(std::string& key) {
    if (!readString(key))
        return false;
    skipWhitespace();
    // A missing ':' gives false as well, so readPair reports it as an invalid string.
    if (peek() != ':')
        return false;
    advance();
    return true;
}

// ---- the YAML-like form's stream reader ----

bool NonStandardJSONConfigParser::NonStandardJSONStreamReader::readPair(std::string& key, mfw::JSONValue& value) {
    const TextPosition at = position();
    // The name: every character up to the first ':', read as a double-quoted string's body.
    while (peek() != ':') {
        char c;
        if (peek() == kEnd || !readChar(c)) {
            error("Invalid string");
            return false;
        }
        key += c;
    }
    if (key.empty()) {
        error("Invalid string");
        return false;
    }
    advance();
    // Uses the place taken before the name was read, so it points at the name and not at the ':'.
    members_.push_back({PositionedReader::hashOf(key), at});
    skipWhitespace();
    if (!readValue(value)) {
        error("Invalid pair");
        return false;
    }
    return true;
}

bool NonStandardJSONConfigParser::NonStandardJSONStreamReader::readString(std::string& text) {
    if (peek() != '\'')
        return mfw::JSONStreamReader::readString(text);
    // There are no escapes in this form: a backslash stands for itself, and the text cannot
    // contain a single quote.
    advance();
    // Taken literally up to the closing quote; a character outside 0x20-0x7e fails the string.
    for (int c = peek(); c != '\''; c = peek()) {
        if (c == kEnd || c < 0x20 || c > 0x7e) {
            error("Invalid string");
            return false;
        }
        text += static_cast<char>(c);
        advance();
    }
    advance();
    return true;
}

bool NonStandardJSONConfigParser::NonStandardJSONStreamReader::memberPosition(std::string_view name, std::size_t n,
                                                                             TextPosition& out) const {
    if (indexed_ != members_.size()) {
        index_.clear();
        // Indexes are added in rising order, so the n-th entry of a list is the n-th occurrence of
        // that name.
        for (std::size_t i = 0; i < members_.size(); ++i)
            index_[members_[i].hash].push_back(uint32_t(i));
        indexed_ = members_.size();
    }
    const auto it = index_.find(PositionedReader::hashOf(name));
    if (it == index_.end() || n >= it->second.size())
        return false;
    out = members_[it->second[n]].at;
    return true;
}

// The key is appended to, so the caller has to pass it empty; otherwise the test for a missing
// name would not notice one.
bool NonStandardJSONStringReader::readPair(std::string& key, mfw::JSONValue& value) {
    while (peek() != '=') {
        char c;
        if (peek() == kEnd || !readChar(c)) {
            error("Invalid string");
            return false;
        }
        key += c;
    }
    if (key.empty()) {
        error("Invalid string");
        return false;
    }
    advance();
    skipWhitespace();
    if (!readValue(value)) {
        error("Invalid pair");
        return false;
    }
    return true;
}

} // namespace HLN310Interconnect
