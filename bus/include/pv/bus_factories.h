// Factories of the bus framework's hand-written components (parameters: the slave's
// "size" and "max_access_width"; the master and the decoder take none).
#pragma once

#include "mfw/factory.h"

namespace pv {

mfw::QZSComponentFactory* makeBusMasterFactory();
mfw::QZSComponentFactory* makeBusSlaveFactory();
mfw::QZSComponentFactory* makeBusDecoderFactory();

} // namespace pv
