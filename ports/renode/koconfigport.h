// Settings of the board port.
#pragma once

#include <cstdint>

// Constant tables live in the code memory (flash), below RAM.
#define KORU_PTR_IS_STATIC(p) ((uintptr_t)(p) < 0x20000000u)
