// The cache tests' trace subscriber: the shared recording listener.
#pragma once

#include "vp_testing/trace_listener.h"

using trace_listener_t = vp_testing::TraceListener;
