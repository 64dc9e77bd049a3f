#include "vqm/transform_syntax.h"

#include "vqm/printers.h"

namespace {

constexpr size_t npos = std::string::npos;

size_t rangeEnd(const std::string& text, size_t end) { return end < text.size() ? end : text.size(); }

size_t skipBlanks(const std::string& text, size_t i, size_t limit) {
    while (i < limit && IsBlank(text[i]))
        ++i;
    return i;
}

// Message, the text and a caret under `at`; the result carries `at` (or `end` at the text's end).
ParseResult syntaxError(std::ostream& os, const std::string& text, const char* message, size_t at, size_t end) {
    const size_t col = at < text.size() ? at : text.size();
    os << message << ":-\n    " << text << "\n    " << std::string(col, ' ') << "^-- HERE\n";
    return {false, at >= text.size() ? end : at};
}

// Scans an index expression up to a terminator outside nested brackets; returns the
// terminator's position (limit when none) and the length up to its last non-blank.
size_t scanIndex(const std::string& text, size_t start, size_t limit, bool colonEnds, size_t& length) {
    int depth = 0;
    length = 0;
    size_t i = start;
    for (; i < limit; ++i) {
        const char c = text[i];
        if (depth == 0 && (c == ']' || (colonEnds && c == ':')))
            break;
        if (c == '[')
            ++depth;
        else if (c == ']')
            --depth;
        if (!IsBlank(c))
            length = i + 1 - start;
    }
    return i;
}

} // namespace

FieldSpecScan ScanFieldSpec(const std::string& text, size_t begin, size_t end) {
    FieldSpecScan s;
    s.nameStart = s.msbStart = s.lsbStart = s.next = end;
    const size_t limit = rangeEnd(text, end);
    if (begin >= limit)
        return s;
    size_t i = skipBlanks(text, begin, limit);
    if (i == limit)
        return s;
    s.nameSeen = true;
    s.nameStart = i;
    while (i < limit && !IsBlank(text[i]) && text[i] != ',' && text[i] != '=' && text[i] != '[' && text[i] != ']')
        ++i;
    s.nameLength = i - s.nameStart;
    if (i == limit)
        return s;
    i = skipBlanks(text, i, limit);
    if (i == limit)
        return s;
    if (text[i] != '[') {
        s.next = i;
        return s;
    }
    s.open = true;
    i = skipBlanks(text, i + 1, limit);
    if (i == limit)
        return s;
    s.indexSeen = true;
    s.msbStart = i;
    i = scanIndex(text, i, limit, true, s.msbLength);
    if (i == limit)
        return s;
    if (text[i] == ':') {
        s.colonSeen = true;
        const UnsignedToken msb = ParseUnsignedToken(text, s.msbStart, s.msbStart + s.msbLength, false);
        s.msbNumeric = msb.ok;
        s.msbValue = msb.ok ? msb.value : 0;
        i = skipBlanks(text, i + 1, limit);
        if (i == limit)
            return s;
        s.lsbStart = i;
        i = scanIndex(text, i, limit, false, s.lsbLength);
        if (i == limit)
            return s;
        const auto lsb = ParseUnsignedExact(text, s.lsbStart, s.lsbStart + s.lsbLength);
        s.lsbNumeric = lsb.first;
        s.lsbValue = lsb.second;
    } else {
        const auto msb = ParseUnsignedExact(text, s.msbStart, s.msbStart + s.msbLength);
        s.msbNumeric = msb.first;
        s.msbValue = msb.second;
        s.lsbStart = i;
    }
    s.open = false;
    s.complete = true;
    i = skipBlanks(text, i + 1, limit);
    s.next = i == limit ? end : i;
    return s;
}

FieldItem ReadFieldItem(const std::string& text, size_t start, size_t length) {
    FieldItem item;
    item.present = true;
    item.start = start;
    item.length = length;
    // Only the first token counts: "3 junk" is the number 3.
    const auto number = ParseUnsignedExact(text, start, start + length);
    item.numeric = number.first;
    item.value = number.second;
    return item;
}

ParseResult ParseFieldSpec(std::ostream& messages, const std::string& text, FieldSpec& spec, size_t begin,
                           size_t end) {
    const FieldSpecScan s = ScanFieldSpec(text, begin, end);
    if (s.open)
        return syntaxError(messages, text, "Expected ']'", s.next, end);
    if (s.nameLength == 0)
        return syntaxError(messages, text, "Expected a field name", s.nameStart, end);
    spec.name = ReadFieldItem(text, s.nameStart, s.nameLength);
    if (!s.complete)
        return {true, s.next};
    if (s.msbLength == 0)
        return syntaxError(messages, text, "Field's MSB expression should be non-zero in length", s.msbStart, end);
    spec.msb = ReadFieldItem(text, s.msbStart, s.msbLength);
    if (!s.colonSeen)
        return {true, s.next};
    if (s.lsbLength == 0)
        return syntaxError(messages, text, "Field's LSB expression should be non-zero in length", s.lsbStart, end);
    spec.lsb = ReadFieldItem(text, s.lsbStart, s.lsbLength);
    return {true, s.next};
}

namespace {

// The "=" between the two fields; the position just after it on success.
ParseResult expectEquals(std::ostream& messages, const std::string& text, size_t at, size_t end) {
    if (at == npos || at >= rangeEnd(text, end))
        return syntaxError(messages, text, "Expected '=' but found end of string!", text.size(), end);
    if (text[at] != '=')
        return syntaxError(messages, text, "Expected '='", at, end);
    return {true, at + 1};
}

} // namespace

ParseResult ParseAssignment(std::ostream& messages, const std::string& text, AssignmentSpec& assignment,
                            size_t begin, size_t end) {
    ParseResult r = ParseFieldSpec(messages, text, assignment.left, begin, end);
    if (!r.ok)
        return r;
    r = expectEquals(messages, text, r.position, end);
    if (!r.ok)
        return r;
    return ParseFieldSpec(messages, text, assignment.right, r.position, end);
}

ParseResult ParseAssignmentList(std::ostream& messages, const std::string& text, std::vector<AssignmentSpec>& list,
                                size_t begin, size_t end) {
    const size_t limit = rangeEnd(text, end);
    for (;;) {
        AssignmentSpec a;
        ParseResult r = ParseAssignment(messages, text, a, begin, end);
        if (!r.ok)
            return r;
        list.push_back(a);
        if (r.position == npos || r.position >= limit)
            return {true, end};
        if (text[r.position] != ',')
            return r;
        begin = r.position + 1;
    }
}

void PrintFieldItem(std::ostream& os, const FieldItem& item, const std::string& text) {
    if (!item.present)
        return;
    if (item.numeric)
        print_hex64(os, Hex64{item.value});
    else if (item.start < text.size())
        os << text.substr(item.start, item.length);
}

void PrintFieldSpec(std::ostream& os, const FieldSpec& spec, const std::string& text) {
    PrintFieldItem(os, spec.name, text);
    if (spec.msb.present) {
        os << '[';
        PrintFieldItem(os, spec.msb, text);
        if (spec.lsb.present) {
            os << ':';
            PrintFieldItem(os, spec.lsb, text);
        }
        os << ']';
    } else if (spec.lsb.present) {
        os << ':';
        PrintFieldItem(os, spec.lsb, text);
        os << ']';
    }
}

void PrintAssignment(std::ostream& os, const AssignmentSpec& a, const std::string& text) {
    const bool whole = a.left.name.present && a.right.name.present;
    if (!whole)
        os << "partial:[";
    PrintFieldSpec(os, a.left, text);
    os << '=';
    PrintFieldSpec(os, a.right, text);
    if (!whole)
        os << ']';
}

void PrintAssignmentList(std::ostream& os, const std::vector<AssignmentSpec>& list, const std::string& text) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (i)
            os << ", ";
        PrintAssignment(os, list[i], text);
    }
}

void PrintFieldSpecScan(std::ostream& os, const FieldSpecScan& s, const std::string& text) {
    auto part = [&](size_t start, size_t length) {
        return start < text.size() ? text.substr(start, length) : std::string();
    };
    if (s.complete)
        os << "bitspec: ";
    if (s.open)
        os << "mismatched: ";
    if (s.nameSeen) {
        if (s.nameLength)
            os << "field:" << part(s.nameStart, s.nameLength);
        else
            os << "field:(null)";
    }
    auto index = [&](const char* label, size_t start, size_t length, bool numeric, uint64_t value) {
        os << label;
        if (!length) {
            os << "(null)";
            return;
        }
        os << part(start, length);
        if (numeric) {
            os << '(';
            print_hex64(os, Hex64{value});
            os << ')';
        }
    };
    if (s.indexSeen)
        index(" msb:", s.msbStart, s.msbLength, s.msbNumeric, s.msbValue);
    if (s.colonSeen)
        index(" lsb:", s.lsbStart, s.lsbLength, s.lsbNumeric, s.lsbValue);
    if (s.next != npos && s.next < text.size())
        os << " trailing:" << text.substr(s.next);
}
