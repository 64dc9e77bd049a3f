// The model tests' trace subscriber: the shared recording listener.
#pragma once

#include "vp_testing/trace_listener.h"

using Listener = vp_testing::TraceListener;
