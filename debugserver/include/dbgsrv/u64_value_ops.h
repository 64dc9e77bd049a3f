// Work on values in the word form without JSON text: reading one into a generic value,
// pointing a request at another instance, replacing a member at a dotted path, and packing
// text behind a plain length word.
#pragma once

#include "dbgsrv/oniv_value.h"
#include "dbgsrv/u64_json_reader.h"
#include "dbgsrv/u64_json_writer.h"

#include <string>
#include <vector>

namespace oniv {

// The first value of the words (others after it are ignored).
void u64JsonToValue(const uint64_t* words, uint64_t count, OnivValue& value);
// A copy of the request (which must lie within `count` words) addressed to `targetInstId`,
// its one-word "instId" argument changed too.
void retargetRequest(OnivU64Buffer& out, const uint64_t* message, uint64_t count, uint64_t targetInstId);
// The value at the reader with the member at `path` ("a.b") replaced or created; the reader
// moves past the source value.
void setMemberAtPath(OnivU64Buffer& out, r0master::OnivU64JsonReader& reader, const std::string& path,
                     const std::vector<uint64_t>& newValue);
// The byte length, then the bytes eight to a word.
std::vector<uint64_t> packStringWords(const std::string& text);

} // namespace oniv
