#include "vqm/list_parsers.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t npos = std::string::npos;

size_t rangeEnd(const std::string& text, size_t end) { return end < text.size() ? end : text.size(); }

size_t skipBlanks(const std::string& text, size_t i, size_t limit) {
    while (i < limit && IsBlank(text[i]))
        ++i;
    return i;
}

std::string trimmed(const std::string& text) {
    std::string s = text;
    TrimWhitespace(s);
    return s;
}

} // namespace

KeyValueItem ParseKeyValueItem(const std::string& text, const char* delimiters, size_t begin, size_t end) {
    const size_t limit = rangeEnd(text, end);
    if (delimiters && *delimiters && begin < limit) {
        size_t p = begin;
        while (p < limit && !std::strchr(delimiters, text[p]))
            ++p;
        if (p < limit) {
            KeyValueItem item = ParseKeyValueItem(text, nullptr, begin, p);
            if (item.next == p) {
                item.delimiter = text[p];
                item.next = p + 1 == text.size() ? npos : p + 1;
            }
            return item;
        }
    }
    KeyValueItem item;
    if (begin >= limit) {
        item.nameStart = item.valueStart = end;
        item.next = end;
        return item;
    }
    size_t i = skipBlanks(text, begin, limit);
    if (i == limit) {
        item.nameStart = item.valueStart = begin;
        item.next = end;
        return item;
    }
    item.hasName = true;
    item.nameStart = i;
    while (i < limit && !IsBlank(text[i]) && text[i] != '=')
        ++i;
    item.nameLength = i - item.nameStart;
    item.valueStart = end;
    item.next = end;
    if (i == limit)
        return item;
    i = skipBlanks(text, i, limit);
    if (i == limit)
        return item;
    if (text[i] != '=') {
        item.next = item.valueStart = i;
        return item;
    }
    item.hasValue = true;
    i = skipBlanks(text, i + 1, limit);
    if (i == limit) {
        item.valueStart = limit;
        return item;
    }
    item.valueStart = i;
    while (i < limit && !IsBlank(text[i]))
        ++i;
    item.valueLength = i - item.valueStart;
    i = skipBlanks(text, i, limit);
    item.next = i == limit ? end : i;
    return item;
}

void PrintKeyValueItem(std::ostream& os, const KeyValueItem& item, const std::string& text) {
    auto part = [&](uint64_t start, uint64_t length) {
        if (length == 0 || start >= text.size())
            return std::string("<null>");
        return text.substr(start, length);
    };
    if (item.hasName)
        os << '(' << part(item.nameStart, item.nameLength) << ')';
    if (item.hasValue)
        os << "=(" << part(item.valueStart, item.valueLength) << ')';
    if (item.delimiter)
        os << "+[" << item.delimiter << ']';
    if (item.next == npos)
        os << "+end-of-string";
    else
        os << "+'" << (item.next < text.size() ? text.substr(item.next) : std::string()) << "'";
}

namespace {

// The shared walk of the number and range lists. `separator` 0: no ranges.
template <class Add>
size_t parseList(const std::string& text, size_t begin, size_t end, char separator, Add add) {
    const size_t limit = rangeEnd(text, end);
    size_t pos = begin;
    bool first = true;
    size_t comma = begin;
    for (;;) {
        UnsignedToken low = ParseUnsignedPrefix(text, pos, limit);
        if (!low.ok) {
            if (separator == 0 && !first)
                return comma;
            // Only an empty or blank range is an empty list; blanks after a comma are a missing number.
            return (first && low.length == 0) || low.start >= limit ? end : low.start;
        }
        first = false;
        size_t at = low.next;
        if (at >= limit) {
            add(low.value, false, 0);
            return end;
        }
        if (separator && text[at] == separator) {
            UnsignedToken high = ParseUnsignedPrefix(text, at + 1, limit);
            if (!high.ok) {
                add(low.value, false, 0);
                return at;
            }
            add(low.value, true, high.value);
            at = high.next;
            if (at >= limit)
                return end;
            if (text[at] != ',')
                return at;
        } else {
            add(low.value, false, 0);
            if (text[at] != ',')
                return at;
        }
        if (at + 1 >= limit)
            return at; // a comma that ends the range
        comma = at;
        pos = at + 1;
    }
}

} // namespace

size_t ParseUnsignedList(const std::string& text, std::vector<uint64_t>& out, size_t begin, size_t end) {
    return parseList(text, begin, end, 0, [&](uint64_t v, bool, uint64_t) { out.push_back(v); });
}

size_t ParseRangeList(const std::string& text, std::vector<std::pair<uint64_t, uint64_t>>& out, size_t begin,
                      size_t end) {
    return parseList(text, begin, end, '-',
                     [&](uint64_t low, bool hasHigh, uint64_t high) { out.emplace_back(low, hasHigh ? high : low); });
}

size_t ParseSeparatedRangeList(const std::string& text, char separator, std::vector<RangeListEntry>& out,
                               size_t begin, size_t end) {
    return parseList(text, begin, end, separator, [&](uint64_t low, bool hasHigh, uint64_t high) {
        out.push_back({low, hasHigh, hasHigh ? high : 0});
    });
}

ParseResult ParseBitSet(std::vector<bool>& bits, std::ostream& messages, const std::string& name,
                        const std::string& text, uint32_t maximum, bool strict, size_t begin, size_t end) {
    bits.clear();
    const size_t limit = rangeEnd(text, end);
    const std::string range = begin < limit ? text.substr(begin, limit - begin) : std::string();
    const uint64_t max = maximum;

    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    const size_t stop = ParseRangeList(text, pairs, begin, end);
    if (stop != end && stop < limit) {
        messages << "Failed to parse " << name << ":-\n"
                 << "     " << range << "\n"
                 << "     " << std::string(stop > begin ? stop - begin : 0, ' ') << "^\n"
                 << "Expecting a list of numbers like:-\n"
                 << "     1-10, 15, 22-23\n";
        return {false, stop};
    }
    if (pairs.empty())
        return {true, stop};

    bool ok = true;
    auto heading = [&] { messages << "Failed to parse " << name << ":-\n     " << range << "\n"; };
    std::vector<std::pair<uint64_t, uint64_t>> accepted;
    for (auto [low, high] : pairs) {
        if (low > high) {
            heading();
            messages << "The range " << low << "-" << high << " is not an ascending range.\n";
            ok = false;
            continue;
        }
        if (high > max) {
            if (strict) {
                heading();
                messages << "The range " << low;
                if (low != high)
                    messages << "-" << high;
                messages << " specifies a maximum greater than " << max << ".\n";
                ok = false;
                continue;
            }
            high = max;
            low = std::min(low, max);
        }
        if (ok)
            accepted.emplace_back(low, high);
    }
    if (!ok)
        return {false, stop};

    // Merged, so the work is bounded by the size of the set whatever the ranges repeat.
    std::sort(accepted.begin(), accepted.end());
    uint64_t top = 0;
    for (auto& r : accepted)
        top = std::max(top, r.second);
    bits.assign(top + 1, false);
    uint64_t next = 0; // first bit not yet set by an earlier range
    for (auto [low, high] : accepted) {
        for (uint64_t b = std::max(low, next); b <= high; ++b)
            bits[b] = true;
        next = std::max(next, high + 1);
    }
    return {true, stop};
}

Token MakeToken(const std::string& text, size_t begin, size_t end) {
    Token t;
    t.begin = begin;
    t.end = end;
    if (begin < text.size() && end > begin)
        t.text = text.substr(begin, end - begin);
    return t;
}

ParseResult ParseCallList(const std::string& text, std::vector<CallItem>& calls, std::ostream* messages,
                          size_t begin, size_t end) {
    const size_t limit = rangeEnd(text, end);
    const std::string list = begin < limit ? text.substr(begin, limit - begin) : std::string();
    auto fail = [&](const char* message, size_t at) {
        if (messages)
            *messages << message << list << "\n"
                      << std::string(std::strlen(message), ' ') << std::string(at > begin ? at - begin : 0, ' ')
                      << "^--- HERE\n";
    };
    size_t i = skipBlanks(text, begin, limit);
    if (i >= limit)
        return {true, end};
    for (;;) {
        const size_t open = text.find('(', i);
        if (open == npos || open >= limit) {
            fail("Expected to find '(' : ", limit);
            return {false, end};
        }
        size_t nameEnd = open;
        while (nameEnd > i && IsBlank(text[nameEnd - 1]))
            --nameEnd;
        if (nameEnd == i) {
            fail("Expected to find name : ", open);
            return {false, open};
        }
        calls.push_back({MakeToken(text, i, nameEnd), {}});
        CallItem& call = calls.back();

        size_t k = skipBlanks(text, open + 1, limit);
        size_t argStart = k, argEnd = k;
        int depth = 0;
        bool closed = false;
        for (; k < limit; ++k) {
            const char c = text[k];
            if (depth == 0 && (c == ',' || c == ')')) {
                call.arguments.push_back(MakeToken(text, argStart, std::max(argStart, argEnd)));
                if (c == ')') {
                    closed = true;
                    break;
                }
                k = skipBlanks(text, k + 1, limit) - 1;
                argStart = argEnd = k + 1;
                continue;
            }
            if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            if (!IsBlank(c))
                argEnd = k + 1;
        }
        if (!closed) {
            calls.pop_back();
            fail("Expected ')': ", limit);
            return {false, end};
        }
        i = skipBlanks(text, k + 1, limit);
        if (i >= limit)
            return {true, end};
        if (text[i] != ',') {
            fail("Expected ',': ", i);
            return {false, i};
        }
        i = skipBlanks(text, i + 1, limit);
        if (i >= limit) {
            fail("Expected more after ',': ", limit);
            return {false, end};
        }
    }
}

void PrintCallItem(std::ostream& os, const CallItem& call) {
    os << call.name.text << '(';
    for (size_t i = 0; i < call.arguments.size(); ++i)
        os << (i ? ", " : "") << call.arguments[i].text;
    os << ')';
}

NameTreeNode::~NameTreeNode() {
    std::vector<std::unique_ptr<NameTreeNode>> pending;
    for (auto& c : children)
        pending.push_back(std::move(c));
    children.clear();
    while (!pending.empty()) {
        std::unique_ptr<NameTreeNode> n = std::move(pending.back());
        pending.pop_back();
        for (auto& c : n->children)
            pending.push_back(std::move(c));
        n->children.clear();
    }
}

NameTreeResult ParseNameTree(const std::string& text) {
    NameTreeResult r;
    if (text.find_first_not_of(" \n\t") == npos)
        return r;
    r.root = std::make_unique<NameTreeNode>();
    NameTreeNode* current = r.root.get();
    bool closed = false; // the current node's last child was closed by ")"
    auto firstNonBlank = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (!IsBlank(text[i]))
                return i;
        return npos;
    };
    auto addChild = [&](size_t q) {
        auto child = std::make_unique<NameTreeNode>();
        child->parent = current;
        child->start = q + 1 == text.size() ? npos : q + 1;
        current->children.push_back(std::move(child));
        current = current->children.back().get();
        closed = false;
    };
    auto done = [&](NameTreeNode* stop, size_t position) {
        r.stop = stop;
        r.position = position;
        return std::move(r);
    };
    size_t pos = 0;
    for (;;) {
        const size_t q = text.find_first_of(",()", pos);
        const size_t pieceEnd = q == npos ? text.size() : q;
        // After a ")" only a "," or ")" keeps the closed node's name, and anything but blanks
        // before it is trailing text (before a "," from the piece's start, else from its first
        // character). A "(" or the end of the text renames the node, as everywhere else.
        const bool keepsName = closed && q != npos && text[q] != '(';
        const size_t extra = keepsName ? firstNonBlank(pos, pieceEnd) : npos;
        if (extra != npos)
            return done(current, text[q] == ',' ? pos : extra);
        if (!keepsName)
            current->name = trimmed(text.substr(pos, pieceEnd - pos));
        if (q == npos) {
            current->end = npos;
            return done(current, npos);
        }
        const char d = text[q];
        if (d == ')') {
            current->end = q;
            NameTreeNode* finished = current;
            if (!finished->parent)
                return done(finished, q);
            current = finished->parent;
            if (!current->parent) {
                current->end = npos;
                return done(current, firstNonBlank(q + 1, text.size()));
            }
            closed = true;
        } else if (d == ',') {
            current->end = q;
            if (!current->parent)
                return done(r.root.get(), q);
            current = current->parent;
            addChild(q);
        } else { // "("
            addChild(q);
        }
        pos = q + 1;
    }
}

void PrintNameTree(std::ostream& os, const NameTreeNode& node) {
    // Explicit stack: a deeply nested text must not exhaust the call stack.
    struct Frame {
        const NameTreeNode* node;
        size_t next;
    };
    std::vector<Frame> stack{{&node, 0}};
    os << node.name;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.node->children.empty()) {
            stack.pop_back();
            continue;
        }
        if (f.next == f.node->children.size()) {
            os << ')';
            stack.pop_back();
            continue;
        }
        os << (f.next == 0 ? "(" : ", ");
        const NameTreeNode* child = f.node->children[f.next++].get();
        os << child->name;
        stack.push_back({child, 0});
    }
}
