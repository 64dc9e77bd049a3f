// A row of per-TBU ports made on first use.
#pragma once

#include "mfw/lazy_port_row.h"
#include "tlu170/product_configuration.h"

namespace TLU170 {

// One port of a kind per TBU: a board wires the TBUs it has and leaves the rest of the 62.
template <class P> using port_row_t = mfw::LazyPortRow<P, kMaxPorts>;

} // namespace TLU170
