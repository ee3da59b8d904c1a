// The internal flash as blocks, over the flash the port maps (port_internal_flash_base).
#include "supervisor/internal_flash.h"

#include <cstring>

#include "supervisor/port.h"

namespace {

// Testing block first keeps the subtraction from wrapping, and block + num_blocks, which could
// overflow, is never formed. With 1024 blocks, block 1023 with a count of 2 fails (2 > 1), while
// block 1024 with a count of 0 passes.
bool in_range(uint32_t block, uint32_t num_blocks) {
    return block <= INTERNAL_FLASH_BLOCK_COUNT && num_blocks <= INTERNAL_FLASH_BLOCK_COUNT - block;
}

} // namespace

void supervisor_flash_init(void) {}

uint32_t supervisor_flash_get_block_size(void) {
    return FILESYSTEM_BLOCK_SIZE;
}

uint32_t supervisor_flash_get_block_count(void) {
    return INTERNAL_FLASH_BLOCK_COUNT;
}

uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    if (!in_range(block, num_blocks)) return 1;
    std::memcpy(dest, port_internal_flash_base() + block * FILESYSTEM_BLOCK_SIZE,
                num_blocks * FILESYSTEM_BLOCK_SIZE);
    return 0;
}

uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks) {
    // A range that runs past the end is refused before anything is copied, so no partial write
    // happens.
    if (!in_range(block, num_blocks)) return 1;
    std::memcpy(port_internal_flash_base() + block * FILESYSTEM_BLOCK_SIZE, src,
                num_blocks * FILESYSTEM_BLOCK_SIZE);
    return 0;
}

// Nothing to do: writes above go straight into the mapped memory.
void port_internal_flash_flush(void) {}
void supervisor_flash_release_cache(void) {}
