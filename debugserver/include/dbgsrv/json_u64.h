// JSON text and framework JSON values into the compact word form.
#pragma once

#include "dbgsrv/u64_json_writer.h"
#include "mfw/json.h"

#include <string>

namespace oniv {

// Appends the value: integers as the one-word forms where they fit, doubles tagged, object
// members in the value's (name) order.
void jsonValueToU64(const mfw::JSONValue& value, OnivU64Buffer& out);
// Strict JSON text of one value; text that does not parse throws OnivErrorJsonParseError
// with the parser's first complaint.
void jsonTextToU64(const std::string& text, OnivU64Buffer& out);
// The words of one value as a framework value (through their Plain text).
mfw::JSONValue u64ToJsonValue(const uint64_t* words, uint64_t count);

} // namespace oniv
