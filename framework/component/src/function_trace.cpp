#include "mfw/function_trace.h"

#include <algorithm>
#include <cstdint>

namespace functiontrace {

namespace {
CAGlobalIndentationData* attached = nullptr;
// Printouts made before anything attaches use this one.
int32_t moduleLevel = 0;
int32_t* level = &moduleLevel;
} // namespace

void attach_global_indentation(vrtapi::CAInterface* global) {
    if (attached) return;
    if (CAGlobalIndentationData* shared = obtainGlobalIndentation(global)) {
        attached = shared;
        level = &shared->level;
    }
}

bool indentation_attached() { return attached != nullptr; }

int adjust_indentation(int delta) {
    const int64_t now = *level;
    if (delta > 0) {
        *level = int32_t(std::min<int64_t>(now + delta, INT32_MAX));
        return int(now);
    }
    const int64_t next = std::max<int64_t>(0, now + delta);
    *level = int32_t(next);
    return int(next);
}

std::string indentation_string(int delta, int extra) {
    const int64_t n = 2 * (int64_t(adjust_indentation(delta)) + extra);
    return std::string(size_t(std::max<int64_t>(0, n)), ' ');
}

} // namespace functiontrace
