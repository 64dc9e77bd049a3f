// The scalar loop shapes of every unpacker, which the vector shapes must match.
#pragma once

#include "dplib/formats.h"

namespace DPU_V1 {
PixelUnpackFn referenceUnpackerForFormat(dplib::pixfmt_t code);
}
