// The internal flash as the FAT engine's block device: 1025 sectors, of which sector 0 is a
// master boot record made up on every read (one FAT16 partition from sector 1 over all 1024
// flash blocks) and sector n is flash block n - 1, so the volume starts at the first byte of
// the flash. Writes to sector 0 are ignored (one sector) or refused (more).
#pragma once

#include <cstdint>

#include "extmod/vfs_fat.h"

int flash_read_blocks(void *self, uint8_t *dest, uint32_t block_num, uint32_t num_blocks);
int flash_write_blocks(void *self, uint8_t *src, uint32_t block_num, uint32_t num_blocks);
bool flash_ioctl(void *self, uint32_t cmd, uint32_t arg, uint32_t *out);

// Ends the dirty period begun by the first write since the last flush.
void supervisor_flash_flush(void);
// Makes `vfs` a VfsFat object over this device (partition 1).
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);
