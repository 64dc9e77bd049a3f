// Shader text as the target passes it, made fit for the host's compiler: the target's strings
// joined, comments and excess blanks removed, #include and foreign #version lines dropped.
#pragma once

#include <cstdint>
#include <string>

namespace StrLib {
// Space, tab, vertical tab and form feed; line ends are not blanks.
bool isWhiteSpace(char c);
// True when only blanks lie between the previous line feed (or the start) and `pos`.
bool isLinePrefixWhiteSpace(const std::string& text, size_t pos);
std::string cleanWhiteSpace(std::string text);
std::string trim(std::string text);
std::string fixLineEndings(const std::string& text);
std::string replaceAll(std::string text, const std::string& pattern, const std::string& replacement);
std::string removeLineContinuations(const std::string& text);
} // namespace StrLib

// Joins `count` strings; a length below 0 (or no length array) means "up to the NUL".
std::string mergeShaderSourceStrings(int32_t count, const char* const* strings, const int32_t* lengths);
std::string removeCommentsAndExcessWhiteSpace(std::string source);
std::string fix_version(std::string& source);
std::string fix_include(std::string& source);
std::string fix_shader_source(std::string source);
void query_and_check_layout_type_in_shader_source(std::string source);
