// Every generated port class.
#pragma once

#include "gen/builtin_protocols.h"
#include "gen/bus_protocols.h"
#include "gen/device_protocols.h"
#include "gen/power_protocols.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"
#include "gen/visualisation_protocols.h"
