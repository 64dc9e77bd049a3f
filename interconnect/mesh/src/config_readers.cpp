#include "hln310/config_readers.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace HLN310Interconnect {

PositionedReader::PositionedReader(const std::string& text)
    : mfw::JSONStringReader(text.data(), text.size()), begin_(text.data()), scanned_(text.data()) {}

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

uint64_t PositionedReader::hashOf(const std::string& key) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : key)
        h = (h ^ c) * 0x100000001b3ull;
    return h;
}

void PositionedReader::noteMember(const std::string& key, TextPosition at) {
    members_.push_back({hashOf(key), at});
}

bool PositionedReader::memberPosition(const std::string& name, std::size_t n, TextPosition& out) const {
    if (index_.size() != members_.size()) {
        index_ = members_;
        std::stable_sort(index_.begin(), index_.end(), [](const Member& a, const Member& b) { return a.hash < b.hash; });
    }
    const uint64_t h = hashOf(name);
    auto it = std::lower_bound(index_.begin(), index_.end(), h, [](const Member& m, uint64_t v) { return m.hash < v; });
    if (std::size_t(index_.end() - it) <= n || it[std::ptrdiff_t(n)].hash != h)
        return false;
    out = it[std::ptrdiff_t(n)].at;
    return true;
}

std::string PositionedReader::errorText() const {
    // "Error: <text>\nat line L column C\n" entries, counted from 0: shown from 1.
    std::istringstream in(getErrors());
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
    const TextPosition at = position();
    if (!readMemberName(key)) {
        error("Invalid string");
        return false;
    }
    noteMember(key, at);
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
    if (peek() != ':')
        return false;
    advance();
    return true;
}

bool PositionedReader::readNameUntil(char stop, std::string& key) {
    // Plain characters straight from the text; escapes and the rest through readChar.
    const char* p = cur_;
    while (p != lim_ && *p != stop && *p != '\\' && *p != '"' && static_cast<unsigned char>(*p) >= 0x20 &&
           static_cast<unsigned char>(*p) <= 0x7e)
        ++p;
    key.append(cur_, p);
    cur_ = p;
    while (peek() != static_cast<unsigned char>(stop)) {
        char c;
        if (peek() == kEnd || !readChar(c))
            return false;
        key += c;
    }
    if (key.empty())
        return false;
    advance();
    return true;
}

bool NonStandardJSONReader::readMemberName(std::string& key) { return readNameUntil(':', key); }

bool NonStandardJSONReader::readString(std::string& text) {
    if (peek() != '\'')
        return mfw::JSONStringReader::readString(text);
    advance();
    for (;;) {
        const int c = peek();
        if (c == '\'') {
            advance();
            return true;
        }
        if (c == kEnd || c < 0x20 || c > 0x7e) {
            error("Invalid string");
            return false;
        }
        text += static_cast<char>(c);
        advance();
    }
}

bool NonStandardJSONStringReader::readMemberName(std::string& key) { return readNameUntil('=', key); }

} // namespace HLN310Interconnect
