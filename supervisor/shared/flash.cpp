// The flash block device with its virtual partition table (see flash.h). The first write after
// a flush marks the filesystem dirty and holds a tick user until the next flush.
#include "supervisor/shared/flash.h"

#include <cstring>

#include "supervisor/internal_flash.h"
#include "supervisor/shared/tick.h"

namespace {

// True exactly while this file holds one tick enable: the first write takes it and the flush gives
// it back, so the two calls stay paired.
bool filesystem_dirty;

// Fills in only the first of the four partition entries, at offset 446; the memset leaves the
// other three zero, which marks them empty.
void build_partition_table(uint8_t *sector) {
    std::memset(sector, 0, FILESYSTEM_BLOCK_SIZE);
    uint8_t *entry = sector + 446;
    entry[0] = 0x00;                       // not bootable
    entry[1] = entry[2] = entry[3] = 0xFF; // CHS start, not meaningful
    entry[4] = 0x06;                       // FAT16
    entry[5] = entry[6] = entry[7] = 0xFF; // CHS end, not meaningful
    // Both numbers are stored low byte first: a count of 1024 (0x400) becomes 00 04 00 00.
    const uint32_t first = 1, count = INTERNAL_FLASH_BLOCK_COUNT;
    for (int i = 0; i < 4; ++i) {
        entry[8 + i] = (uint8_t)(first >> (8 * i));
        entry[12 + i] = (uint8_t)(count >> (8 * i));
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

} // namespace

int flash_read_blocks(void *, uint8_t *dest, uint32_t block_num, uint32_t num_blocks) {
    // Without this, an empty read at sector 0 would still write a whole table into dest, and
    // num_blocks - 1 would wrap.
    if (num_blocks == 0) return 0;
    if (block_num == 0) {
        build_partition_table(dest);
        // Three sectors from 0 give the table, then flash blocks 0 and 1.
        return num_blocks == 1 ? 0
                               : (int)supervisor_flash_read_blocks(dest + FILESYSTEM_BLOCK_SIZE, 0,
                                                                   num_blocks - 1);
    }
    return (int)supervisor_flash_read_blocks(dest, block_num - 1, num_blocks);
}

int flash_write_blocks(void *, uint8_t *src, uint32_t block_num, uint32_t num_blocks) {
    if (block_num == 0) {
        // A longer write starting here is refused whole: its later sectors are not stored either,
        // and the dirty state is untouched.
        return num_blocks > 1 ? 1 : 0; // the partition table is not stored
    }
    if (!filesystem_dirty) {
        supervisor_enable_tick();
        filesystem_dirty = true;
    }
    return (int)supervisor_flash_write_blocks(src, block_num - 1, num_blocks);
}

bool flash_ioctl(void *self, uint32_t cmd, uint32_t, uint32_t *out) {
    *out = 0;
    switch (cmd) {
        case KO_BLOCKDEV_IOCTL_INIT: return true;
        case KO_BLOCKDEV_IOCTL_DEINIT:
        case KO_BLOCKDEV_IOCTL_SYNC: supervisor_flash_flush(); return true;
        case KO_BLOCKDEV_IOCTL_BLOCK_COUNT: *out = 1 + INTERNAL_FLASH_BLOCK_COUNT; return true;
        case KO_BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = (uint32_t) static_cast<fs_user_mount_t *>(self)->blockdev.block_size;
            return true;
        default: return false;
    }
}

void supervisor_flash_flush(void) {
    // The tick is released only if a write took it, so repeated flushes are harmless; the port
    // flush runs regardless.
    if (filesystem_dirty) {
        supervisor_disable_tick();
        filesystem_dirty = false;
    }
    port_internal_flash_flush();
}

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->base.type = &ko_fat_vfs_type;
    vfs->blockdev.flags |= KO_BLOCKDEV_FLAG_NATIVE | KO_BLOCKDEV_FLAG_HAVE_IOCTL;
    vfs->blockdev.block_size = FILESYSTEM_BLOCK_SIZE;
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 1;
    vfs->blockdev.readblocks[1] = vfs;
    vfs->blockdev.readblocks[2] = reinterpret_cast<ko_obj_t>(flash_read_blocks);
    vfs->blockdev.writeblocks[1] = vfs;
    vfs->blockdev.writeblocks[2] = reinterpret_cast<ko_obj_t>(flash_write_blocks);
    // Slot 1 is the self argument; flash_ioctl casts it back to fs_user_mount_t to read the block
    // size, so it must be this object.
    vfs->blockdev.u[1] = vfs;
    vfs->blockdev.u[2] = reinterpret_cast<ko_obj_t>(flash_ioctl);
}
