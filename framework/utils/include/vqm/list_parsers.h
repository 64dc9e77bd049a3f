// Parsers of small structured parameter texts: name=value items, number and range lists, bit
// sets, call lists name(arg, ...) and bracketed name trees. They read [begin, end) of a string
// (end npos: to its end), never change it, and report where they stopped; only ParseBitSet and
// ParseCallList print messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vqm/strings.h"

struct KeyValueItem {
    char delimiter = 0; // the delimiter that ended the item, 0 when none
    bool hasName = false;
    bool hasValue = false;
    uint64_t nameStart = 0, nameLength = 0;
    uint64_t valueStart = 0, valueLength = 0;
    size_t next = 0; // npos when the delimiter was the string's last character
};

// `delimiters`: null or empty for none.
KeyValueItem ParseKeyValueItem(const std::string& text, const char* delimiters, size_t begin = 0,
                               size_t end = std::string::npos);
void PrintKeyValueItem(std::ostream& os, const KeyValueItem& item, const std::string& text);

struct RangeListEntry {
    uint64_t low = 0;
    bool hasHigh = false;
    uint64_t high = 0;
};

// The list parsers append to `out` and return the end argument when the whole range was used,
// else the stop position.
size_t ParseUnsignedList(const std::string& text, std::vector<uint64_t>& out, size_t begin = 0,
                         size_t end = std::string::npos);
// The whole text as one list, under the name the SMMU products read their lists by.
inline size_t parseUnsignedList(const std::string& text, std::vector<uint64_t>& out) {
    return ParseUnsignedList(text, out);
}
size_t ParseRangeList(const std::string& text, std::vector<std::pair<uint64_t, uint64_t>>& out,
                      size_t begin = 0, size_t end = std::string::npos);
size_t ParseSeparatedRangeList(const std::string& text, char separator,
                               std::vector<RangeListEntry>& out, size_t begin = 0,
                               size_t end = std::string::npos);
// The same, as the number-pair lists ("<n> [':' <m>], ...") of the DMA stream parameters call it.
inline size_t ParseNumberPairList(const std::string& text, char separator, std::vector<RangeListEntry>& out,
                                  size_t begin = 0, size_t end = std::string::npos) {
    return ParseSeparatedRangeList(text, separator, out, begin, end);
}

// "1-10, 15" into bits 1..10 and 15. Ranges above `maximum` fail with `strict`, else are cut to
// it. On any failure the messages go to `messages` and `bits` is left empty.
ParseResult ParseBitSet(std::vector<bool>& bits, std::ostream& messages, const std::string& name,
                        const std::string& text, uint32_t maximum, bool strict, size_t begin = 0,
                        size_t end = std::string::npos);

struct Token {
    std::string text;
    size_t begin = 0;
    size_t end = 0;
};
Token MakeToken(const std::string& text, size_t begin, size_t end);

struct CallItem {
    Token name;
    std::vector<Token> arguments;
};

// "f(a, g(b)), h()" into calls; `messages` may be null.
ParseResult ParseCallList(const std::string& text, std::vector<CallItem>& calls,
                          std::ostream* messages, size_t begin = 0, size_t end = std::string::npos);
void PrintCallItem(std::ostream& os, const CallItem& call);

struct NameTreeNode {
    NameTreeNode* parent = nullptr;
    size_t start = 0;                 // just after the "(" or "," that opened the node
    size_t end = std::string::npos;   // the ")" or "," that closed it
    std::string name;
    std::vector<std::unique_ptr<NameTreeNode>> children;

    NameTreeNode() = default;
    NameTreeNode(const NameTreeNode&) = delete;
    NameTreeNode& operator=(const NameTreeNode&) = delete;
    ~NameTreeNode(); // iterative, so deep nesting cannot exhaust the stack
};

struct NameTreeResult {
    std::unique_ptr<NameTreeNode> root; // always the owner of the whole tree (null for blank text)
    NameTreeNode* stop = nullptr;       // where parsing ended: the root when balanced, else the
                                        // innermost open node (its parent is then not null)
    size_t position = std::string::npos; // npos when the text was used up, else trailing text
    bool balanced() const { return stop && !stop->parent; }
};
NameTreeResult ParseNameTree(const std::string& text);
void PrintNameTree(std::ostream& os, const NameTreeNode& node);
// The RAS configuration reader's names for the same node, result and parse.
using BracketNode = NameTreeNode;
using BracketTreeResult = NameTreeResult;
inline BracketTreeResult ParseBracketTree(const std::string& text) { return ParseNameTree(text); }
