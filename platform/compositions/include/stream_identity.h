// The compositions read the stream identity through the bus's one codec.
#pragma once

#include "pv/stream_identity.h"

namespace compositions {
using pv::identify;
using pv::StreamIdentity;
} // namespace compositions
