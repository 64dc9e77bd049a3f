// JSON text and framework JSON values into the compact word form.
#pragma once

#include "dbgsrv/u64_json_writer.h"
#include "mfw/json.h"

#include <string>

namespace oniv {

// Appends the value: integers as the one-word forms where they fit, doubles tagged, object
// members in the value's (name) order.
void jsonValueToU64(const mfw::JSONValue& value, OnivU64Buffer& out);
// JSON text of one value, strict or relaxed (unquoted identifier names, single-quoted strings,
// a comma before a closing bracket, octal and hexadecimal integers), member order kept. Plain
// numbers in an array give the packed form; {"__OnivU64H":H,"__Oniv64L":L} a number; a JSON-RPC
// 2.0 object, at any depth, the request, notification or response form. Text that does not
// parse throws OnivErrorJsonParseError; the words written so far stay, containers closed. A
// malformed message object throws the word reader's errors (type mismatch, unknown member).
void jsonTextToU64Json(const std::string& text, OnivU64Buffer& out);
// The words of one value as a framework value (through their Plain text).
mfw::JSONValue u64ToJsonValue(const uint64_t* words, uint64_t count);

} // namespace oniv
