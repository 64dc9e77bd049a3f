// Small text and environment helpers of the debug server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oniv {

// Trimmed and lower-cased: "true", "t", "yes", "y", "enable", "enabled" and their opposites;
// otherwise a whole integer (0x, 0 prefixes) or floating-point text, true when not zero.
// Anything else sets `error` and gives false.
bool parseBoolText(const std::string& text, bool& error);

// True when the prefix is empty, equals the name, or ends where a dot level of the name does
// ("board" selects "board.cpu0", not "boardx").
bool nameMatchesPrefix(const std::string& name, const std::string& prefix);

// The variable as an unsigned number (0x, 0 prefixes; not a number reads as 0), or the
// default when it is not set.
uint64_t getEnvU64(const char* name, uint64_t defaultValue);

// Fields between single-character separators, empty ones kept; with maxSplits > 0 the rest
// after that many cuts is the last field; `trim` strips blanks from each. Unlike
// mfw::splitString, quotes mean nothing here (protocol header lines).
void splitString(std::vector<std::string>& out, const std::string& text, char separator, int maxSplits, bool trim);
// Letters and digits kept, everything else "_"; a leading digit gets "_" in front.
std::string makeIdentifier(const std::string& text);
uint64_t getProcessId();
bool equalsIgnoreCase(const std::string& a, const std::string& b);
bool startsWithIgnoreCase(const std::string& text, const std::string& prefix);
// One value through a printf format taking one unsigned long long ("0x%llX."); the text is cut
// to 79 characters.
std::string formatU64(uint64_t value, const char* format);

} // namespace oniv
