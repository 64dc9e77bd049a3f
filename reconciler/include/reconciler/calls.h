// The call tables made from reconciler/data/calls: slot records, names and call values.
#pragma once

#include "reconciler_calls.h"
