// The product's identity as parameter values: the factory writes them over a copy of the
// instance's parameters before the SMMUv3 component reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mfw/parameters.h"

namespace TLU170 {

// The revisions the product knows, in order.
struct revision_t {
    uint32_t r = 0, p = 0;
};
extern const revision_t supportedProductRevisions[6];
// The most TBUs (upstream ports) the product has.
constexpr unsigned kMaxPorts = 62;

// "rNpM" as (N, M); false when the text is not of that form.
bool parseRevisionText(const std::string& text, revision_t& out);
// The `version` parameter (default "r0p0") among the first `entry_count` revisions of `table`;
// an unknown or malformed one adds a line to the set's "__extra_error_message__" and reads as
// r0p0.
revision_t readProductVersion(mfw::Params& params, const revision_t* table, std::size_t entry_count);
// Writes the product's entries into `params`, replacing what the user gave for them. Problems
// found (a bad `version`, a port count above the product's) are added to the set's
// "__extra_error_message__".
void applyProductConfiguration(mfw::Params& params);

} // namespace TLU170
