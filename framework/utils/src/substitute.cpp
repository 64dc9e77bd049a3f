#include "vqm/substitute.h"

namespace {

bool nameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }

} // namespace

std::string substituteParameters(std::string text, const mfw::Params& params, std::vector<SubstitutionError>& errors,
                                 size_t start, size_t end) {
    constexpr size_t npos = std::string::npos;
    if (start == npos || start >= text.size())
        return text;
    // Input position = current position + correction.
    int64_t correction = 0;
    auto record = [&](std::string name, size_t at) {
        errors.push_back({std::move(name), static_cast<uint64_t>(static_cast<int64_t>(at) + correction)});
    };
    size_t pos = start;
    while (pos < text.size()) {
        const size_t limit = end < text.size() ? end : text.size();
        const size_t p = text.find('$', pos);
        if (p == npos || p >= limit)
            return text;
        if (p + 1 == limit) {
            record("", limit);
            return text;
        }
        size_t nameAt, nameLength, refEnd;
        if (text[p + 1] == '{') {
            if (p + 2 == limit) {
                record("", limit);
                return text;
            }
            const size_t close = text.find('}', p + 2);
            if (close == npos) {
                record(text.substr(p + 2), p + 2);
                return text;
            }
            nameAt = p + 2;
            nameLength = close - nameAt;
            refEnd = close + 1;
        } else if (text[p + 1] == '$') {
            nameAt = p + 1;
            nameLength = 1;
            refEnd = p + 2;
        } else {
            nameAt = p + 1;
            size_t i = nameAt;
            if (i < limit && nameStart(text[i]))
                while (i < limit && nameChar(text[i]))
                    ++i;
            nameLength = i - nameAt;
            refEnd = i;
        }
        if (nameLength == 0) {
            record("", nameAt);
            pos = refEnd == nameAt && text[p + 1] != '{' ? p + 1 : refEnd;
            continue;
        }
        const std::string name = text.substr(nameAt, nameLength);
        std::string replacement;
        if (name == "$") {
            replacement = "$";
        } else if (!ParameterEntry(params, name).getString(replacement)) {
            record(name, nameAt);
            pos = refEnd;
            continue;
        }
        text.replace(p, refEnd - p, replacement);
        correction += static_cast<int64_t>(refEnd - p) - static_cast<int64_t>(replacement.size());
        pos = p + replacement.size();
    }
    return text;
}
