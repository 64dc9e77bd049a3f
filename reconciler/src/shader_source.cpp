#include "reconciler/shader_source.h"

#include <cstdio>
#include <cstring>

#include "reconciler/os.h"

namespace StrLib {

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool isLinePrefixWhiteSpace(const std::string& text, size_t pos) {
    if (pos > text.size())
        return false;
    while (pos > 0) {
        char c = text[pos - 1];
        if (c == '\n')
            return true;
        if (!isWhiteSpace(c))
            return false;
        --pos;
    }
    return true;
}

std::string cleanWhiteSpace(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (isWhiteSpace(text[i])) {
            while (i < text.size() && isWhiteSpace(text[i]))
                ++i;
            out += ' ';
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string trim(std::string text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string replaceAll(std::string text, const std::string& pattern, const std::string& replacement) {
    if (pattern.empty())
        return text;
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + replacement.size()))
        text.replace(at, pattern.size(), replacement);
    return text;
}

std::string fixLineEndings(const std::string& text) { return replaceAll(replaceAll(text, "\r\n", "\n"), "\r", "\n"); }

std::string removeLineContinuations(const std::string& text) { return replaceAll(text, "\\\n", ""); }

} // namespace StrLib

namespace {

// From the '#' at `at` up to, not including, the next line feed.
size_t directiveEnd(const std::string& s, size_t at) {
    size_t lf = s.find('\n', at);
    return lf == std::string::npos ? s.size() : lf;
}

std::string directiveText(const std::string& s, size_t at) {
    return StrLib::trim(StrLib::cleanWhiteSpace(s.substr(at, directiveEnd(s, at) - at)));
}

} // namespace

std::string mergeShaderSourceStrings(int32_t count, const char* const* strings, const int32_t* lengths) {
    std::string out;
    if (count <= 0 || !strings)
        return out;
    for (int32_t i = 0; i < count; ++i) {
        const char* s = strings[i];
        if (!s)
            continue;
        if (lengths && lengths[i] >= 0)
            out.append(s, size_t(lengths[i]));
        else
            out.append(s);
    }
    return out;
}

std::string removeCommentsAndExcessWhiteSpace(std::string source) {
    std::string s = StrLib::removeLineContinuations(StrLib::fixLineEndings(source));
    size_t i = 0;
    while ((i = s.find('/', i)) != std::string::npos) {
        if (i + 1 < s.size() && s[i + 1] == '/') {
            size_t lf = s.find('\n', i + 2);
            s.erase(i, (lf == std::string::npos ? s.size() : lf) - i);
        } else if (i + 1 < s.size() && s[i + 1] == '*') {
            size_t close = s.find("*/", i + 2);
            if (close == std::string::npos)
                break; // unterminated: the rest stays as it is
            s.erase(i, close + 2 - i);
        } else {
            ++i;
        }
    }
    return StrLib::cleanWhiteSpace(s);
}

std::string fix_version(std::string& source) {
    static const char* const kAccepted[] = {"#version 100", "#version 120", "#version 300 es", "#version 310 es",
                                            "#version 320 es"};
    size_t at = source.find("#version");
    if (at == std::string::npos || !StrLib::isLinePrefixWhiteSpace(source, at) || at + 8 >= source.size() ||
        !StrLib::isWhiteSpace(source[at + 8]))
        return source;
    std::string line = directiveText(source, at);
    if (line == "#version 320 es") {
        recon::logAlways(recon::kWarn, "Unrecognized shader language version: `%s`.", recon::printable(line).c_str());
        return source;
    }
    for (const char* a : kAccepted) {
        if (line == a)
            return source;
    }
    recon::logAlways(recon::kWarn, "Unrecognized shader language version: `%s`, use default version instead.",
                     recon::printable(line).c_str());
    source.erase(at, directiveEnd(source, at) - at);
    return source;
}

std::string fix_include(std::string& source) {
    size_t at = source.find("#include");
    while (at != std::string::npos && StrLib::isLinePrefixWhiteSpace(source, at)) {
        recon::log(recon::kWarn, "Unsupported directive: `%s`, remove it.",
                   recon::printable(directiveText(source, at)).c_str());
        source.erase(at, directiveEnd(source, at) - at);
        at = source.find("#include", at);
    }
    return source;
}

std::string fix_shader_source(std::string source) {
    std::string s = removeCommentsAndExcessWhiteSpace(std::move(source));
    fix_version(s);
    fix_include(s);
    return s;
}

void query_and_check_layout_type_in_shader_source(std::string source) {
    static const char* const kQualifiers[] = {"packed", "std140", "std430"};
    for (size_t hit = source.find("layout"); hit != std::string::npos; hit = source.find("layout", hit + 6)) {
        size_t open = source.find('(', hit);
        size_t close = open == std::string::npos ? std::string::npos : source.find(')', open);
        if (close == std::string::npos) {
            recon::logAlways(recon::kError, "The shader source [%s] is not defined with the common syntax.",
                             recon::printable(source).c_str());
            continue;
        }
        std::string list = source.substr(open, close - open);
        for (const char* q : kQualifiers) {
            if (list.find(q) == std::string::npos)
                continue;
            size_t lf = source.find('\n', close + 1);
            std::string rest = StrLib::trim(source.substr(close + 1, (lf == std::string::npos ? source.size() : lf) - close - 1));
            recon::logAlways(recon::kError,
                             "The variable [%s] has the memory layout qualifier of [%s]. Target side graphic driver "
                             "possiblly has some different optimizations with the host side graphic driver. "
                             "Implementations may get some uncorrect images from host side draw.",
                             recon::printable(rest).c_str(), q);
        }
    }
}
