#include "vqm/glob.h"

#include <bitset>
#include <stdexcept>
#include <vector>

namespace {

// The recursive definition, with failed (pattern, text) positions remembered so that several
// "*" cannot make the match exponential. Only failures are cached, so errors surface exactly
// where the plain recursion would meet them.
class Matcher {
public:
    Matcher(const std::string& p, const std::string& t)
        : p_(p), t_(t), failed_((p.size() + 1) * (t.size() + 1), false) {}

    bool match(size_t pi, size_t ti) {
        const size_t key = pi * (t_.size() + 1) + ti;
        if (failed_[key])
            return false;
        bool ok = step(pi, ti);
        if (!ok)
            failed_[key] = true;
        return ok;
    }

private:
    bool step(size_t pi, size_t ti) {
        const size_t np = p_.size(), nt = t_.size();
        if (pi == np)
            return ti == nt;
        const unsigned char c = static_cast<unsigned char>(p_[pi]);
        switch (c) {
        case '*':
            return match(pi + 1, ti) || (ti < nt && match(pi, ti + 1));
        case '?':
            return ti < nt && match(pi + 1, ti + 1);
        case '[': {
            if (ti == nt)
                return false;
            std::bitset<256> set;
            size_t k = pi + 1;
            bool negate = false;
            if (k < np && p_[k] == '!') {
                negate = true;
                ++k;
            }
            const size_t first = k;
            bool closed = false;
            while (k < np) {
                const unsigned char b = static_cast<unsigned char>(p_[k]);
                if (b == ']' && k != first) {
                    closed = true;
                    break;
                }
                if (b == '-' && k != first && k + 1 < np && p_[k + 1] != ']') {
                    const unsigned lo = static_cast<unsigned char>(p_[k - 1]);
                    const unsigned hi = static_cast<unsigned char>(p_[k + 1]);
                    for (unsigned v = lo; v <= hi; ++v)
                        set.set(v);
                    k += 2;
                    continue;
                }
                set.set(b);
                ++k;
            }
            if (!closed)
                throw std::runtime_error("In GlobStyleMatch(): Runaway ']' in pattern");
            const bool member = set.test(static_cast<unsigned char>(t_[ti]));
            return member != negate && match(k + 1, ti + 1);
        }
        case '\\':
            if (pi + 1 == np)
                throw std::runtime_error("In GlobStyleMatch(): '\\' must not be last char in pattern.");
            return ti < nt && t_[ti] == p_[pi + 1] && match(pi + 2, ti + 1);
        default:
            return ti < nt && static_cast<unsigned char>(t_[ti]) == c && match(pi + 1, ti + 1);
        }
    }

    const std::string& p_;
    const std::string& t_;
    std::vector<bool> failed_;
};

} // namespace

bool GlobStyleMatch(const std::string& pattern, const std::string& text) {
    return Matcher(pattern, text).match(0, 0);
}
