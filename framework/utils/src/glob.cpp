#include "vqm/glob.h"

#include <bitset>
#include <stdexcept>

namespace {

// One pattern element at `pi` that consumes exactly one subject byte: whether `c` matches it,
// and where the next element starts. Throws for a runaway set or a trailing backslash.
bool matchOne(const std::string& p, size_t pi, unsigned char c, size_t& next, bool sets, bool questions) {
    const size_t np = p.size();
    switch (sets ? p[pi] : questions && p[pi] == '?' ? '?' : '\0') {
    case '?':
        next = pi + 1;
        return true;
    case '[': {
        std::bitset<256> set;
        size_t k = pi + 1;
        bool negate = false;
        if (k < np && p[k] == '!') {
            negate = true;
            ++k;
        }
        const size_t first = k;
        for (;; ++k) {
            if (k >= np)
                throw std::runtime_error("In GlobStyleMatch(): Runaway ']' in pattern");
            const unsigned char b = static_cast<unsigned char>(p[k]);
            if (b == ']' && k != first)
                break;
            if (b == '-' && k != first && k + 1 < np && p[k + 1] != ']') {
                const unsigned lo = static_cast<unsigned char>(p[k - 1]);
                const unsigned hi = static_cast<unsigned char>(p[k + 1]);
                for (unsigned v = lo; v <= hi; ++v)
                    set.set(v);
                ++k;
                continue;
            }
            set.set(b);
        }
        next = k + 1;
        return set.test(c) != negate;
    }
    case '\\':
        if (pi + 1 == np)
            throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
        next = pi + 2;
        return static_cast<unsigned char>(p[pi + 1]) == c;
    default:
        next = pi + 1;
        return static_cast<unsigned char>(p[pi]) == c;
    }
}

} // namespace

// Every element but "*" consumes exactly one byte, so backtracking to the most recent "*" only
// gives the same answer as the full recursion in O(pattern x text) time and no extra memory.
// The elements it reaches are those the recursion reaches, so malformed ones throw alike.
bool GlobStyleMatch(const std::string& pattern, const std::string& text) {
    return GlobStyleMatch(pattern, text, GlobSyntax::Full);
}

bool GlobStyleMatch(const std::string& pattern, const std::string& text, GlobSyntax syntax) {
    const bool sets = syntax == GlobSyntax::Full;
    const bool questions = syntax != GlobSyntax::StarsOnly;
    const size_t np = pattern.size(), nt = text.size();
    size_t pi = 0, ti = 0;
    size_t starP = std::string::npos, starT = 0;
    for (;;) {
        if (pi < np && pattern[pi] == '*') {
            starP = ++pi;
            starT = ti;
            continue;
        }
        if (ti == nt) {
            // Only stars may remain; a trailing backslash is an error even here.
            while (pi < np && pattern[pi] == '*')
                ++pi;
            if (sets && pi + 1 == np && pattern[pi] == '\\')
                throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
            return pi == np;
        }
        size_t next = 0;
        if (pi < np && matchOne(pattern, pi, static_cast<unsigned char>(text[ti]), next, sets, questions)) {
            pi = next;
            ++ti;
            continue;
        }
        if (starP == std::string::npos)
            return false;
        pi = starP;
        ti = ++starT;
    }
}
