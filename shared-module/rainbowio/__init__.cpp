// The colour wheel: red fades into green over the first third of the wheel, green into blue
// over the second and blue back into red over the last.
#include "shared-module/rainbowio/__init__.h"

#include <cmath>

uint32_t shared_module_rainbowio_colorwheel(float n) {
    // Positions repeat every 256; negative ones count back from the end of the wheel, so that
    // every input gives a colour. A position that is not a number is taken as 0.
    float pos = std::isfinite(n) ? n - 256.0f * floorf(n / 256.0f) : 0.0f;
    if (pos >= 256.0f) {
        pos = 0.0f; // rounding of the reduction at the very top
    }
    uint32_t r, g, b;
    auto ramp = [](float q) {
        float p = truncf(3.0f * q);
        return p > 255.0f ? 255u : (uint32_t)p;
    };
    if (pos < 85.0f) {
        uint32_t p = ramp(pos);
        r = 255 - p;
        g = p;
        b = 0;
    } else if (pos < 170.0f) {
        uint32_t p = ramp(pos - 85.0f);
        g = 255 - p;
        b = p;
        r = 0;
    } else {
        uint32_t p = ramp(pos - 170.0f);
        b = 255 - p;
        r = p;
        g = 0;
    }
    return r << 16 | g << 8 | b;
}
