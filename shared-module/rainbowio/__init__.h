// The colour wheel of the rainbowio module, for any caller that needs it.
#pragma once

#include <cstdint>

// 0xRRGGBB for a position on a wheel of 256 steps: red at 0, green at 85, blue at 170.
uint32_t shared_module_rainbowio_colorwheel(float pos);
