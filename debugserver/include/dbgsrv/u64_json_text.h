// JSON text of values and messages in the compact word form, in five styles. Bad data never
// throws from the walk: an "(encoding error: ...)" text is written where the problem lies and
// the result is E_u64json_encoding_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace oniv {

enum U64JsonTextStyle : uint32_t {
    Plain = 0,           // compact, full decimal numbers, quoted names
    Split64 = 1,         // as Plain; numbers outside 32 bits as {"__OnivU64H":H,"__Oniv64L":L}
    Pretty = 2,          // indented by four spaces a level
    Annotated = 3,       // compact with ", ", bare names, numbers with a hexadecimal comment
    AnnotatedPretty = 4, // indented, as Annotated
};

// The writers of the five styles: the one value at `position` (not past `end`), at nesting
// `depth`, names and strings in quotes when `quote`; `position` is left after it. 0, or
// E_u64json_encoding_error with the error text written last and `position` at `end`.
int writeTextPlain(const uint64_t*& position, const uint64_t* end, std::string& stream, unsigned depth, bool quote);
int writeTextSplit64(const uint64_t*& position, const uint64_t* end, std::string& stream, unsigned depth, bool quote);
int writeTextPretty(const uint64_t*& position, const uint64_t* end, std::string& stream, unsigned depth, bool quote);
int writeTextAnnotated(const uint64_t*& position, const uint64_t* end, std::string& stream, unsigned depth,
                       bool quote);
int writeTextAnnotatedPretty(const uint64_t*& position, const uint64_t* end, std::string& stream, unsigned depth,
                             bool quote);

// Writes the value starting at `words` (a run of `count` words); 0 on success. Words left
// after the value give "(encoding error: not all data consumed)".
int u64JsonToJsonText(uint32_t style, const uint64_t* words, uint64_t count, std::string& out);
int u64JsonToJsonText(uint32_t style, const uint64_t* words, uint64_t count, std::ostream& out);
// One value whose end comes from its own type word (an invalid one throws before writing).
int u64JsonValueToJsonText(uint32_t style, const uint64_t* value, std::string& out);
// The Annotated text of one value; "(null)" for none.
std::string u64JsonValueToString(const uint64_t* value);
// prefix, "OnivMessage: ", the AnnotatedPretty text and, with `withWords`, the raw words.
std::ostream& dumpU64JsonMessage(const std::string& prefix, std::ostream& out, const uint64_t* value,
                                 bool withWords);

// A byte string as JSON string text (the escapes of quoteJsonString).
void writeJsonString(std::string& out, const char* bytes, std::size_t length, bool quote);

} // namespace oniv
