// The board's internal flash as 1024 blocks of 512 bytes. Reads and writes are plain copies
// from and to the memory-mapped flash (at 0x10000000 on the board); there is no erase step and
// no cache, so flushing and releasing the cache have nothing to do.
#pragma once

#include <cstdint>

#define FILESYSTEM_BLOCK_SIZE      (512)
#define INTERNAL_FLASH_BLOCK_COUNT (1024)

void supervisor_flash_init(void);
uint32_t supervisor_flash_get_block_size(void);
uint32_t supervisor_flash_get_block_count(void);
// 0, or 1 for a range outside the flash.
uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks);
uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks);
void port_internal_flash_flush(void);
void supervisor_flash_release_cache(void);
