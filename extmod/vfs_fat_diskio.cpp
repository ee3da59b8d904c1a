// The disk functions the FAT engine calls, over the block device of the VfsFat object that the
// engine's `drv` handle points at; also the clock the engine stamps entries with.
#include "extmod/vfs_fat.h"
#include "lib/fat/diskio.h"
#include "py/runtime.h"
#include "supervisor/port.h"

namespace {

ko_vfs_blockdev_t *device_of(void *drv) {
    return drv ? &static_cast<fs_user_mount_t *>(drv)->blockdev : nullptr;
}

// The status byte: not initialised, or write protected when programs may not write.
DSTATUS status_of(fs_user_mount_t *vfs, ko_obj_t init_answer) {
    if (init_answer != ko_const_none && init_answer != KO_OBJ_NEW_SMALL_INT(0)) {
        return STA_NOINIT;
    }
    return fat_vfs_is_writable(vfs) ? 0 : STA_PROTECT;
}

DRESULT from_device(int rc) {
    return rc == 0 ? RES_OK : rc == -KO_EROFS ? RES_WRPRT : RES_ERROR;
}

} // namespace

DRESULT disk_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    ko_vfs_blockdev_t *bd = device_of(drv);
    if (bd == nullptr) return RES_PARERR;
    return from_device(ko_vfs_blockdev_read(bd, sector, count, buff));
}

DRESULT disk_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    ko_vfs_blockdev_t *bd = device_of(drv);
    if (bd == nullptr) return RES_PARERR;
    return from_device(ko_vfs_blockdev_write(bd, sector, count, buff));
}

DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff) {
    ko_vfs_blockdev_t *bd = device_of(drv);
    if (bd == nullptr) return RES_PARERR;
    fs_user_mount_t *vfs = static_cast<fs_user_mount_t *>(drv);
    switch (cmd) {
        case CTRL_SYNC: ko_vfs_blockdev_ioctl(bd, KO_BLOCKDEV_IOCTL_SYNC, 0); return RES_OK;
        case GET_SECTOR_COUNT: {
            ko_obj_t n = ko_vfs_blockdev_ioctl(bd, KO_BLOCKDEV_IOCTL_BLOCK_COUNT, 0);
            if (n == ko_const_none) return RES_ERROR;
            *static_cast<DWORD *>(buff) = (DWORD)ko_obj_get_int(n);
            return RES_OK;
        }
        case GET_SECTOR_SIZE: {
            ko_obj_t n = ko_vfs_blockdev_ioctl(bd, KO_BLOCKDEV_IOCTL_BLOCK_SIZE, 0);
            WORD size = n == ko_const_none ? 512 : (WORD)ko_obj_get_int(n);
            *static_cast<WORD *>(buff) = size;
            bd->block_size = size;
            return RES_OK;
        }
        case GET_BLOCK_SIZE: *static_cast<DWORD *>(buff) = 1; return RES_OK;
        case IOCTL_INIT:
            *static_cast<DSTATUS *>(buff) =
                status_of(vfs, ko_vfs_blockdev_ioctl(bd, KO_BLOCKDEV_IOCTL_INIT, 0));
            return RES_OK;
        case IOCTL_STATUS:
            *static_cast<DSTATUS *>(buff) = status_of(vfs, ko_const_none);
            return RES_OK;
        default: return RES_PARERR;
    }
}

DWORD get_fattime(void) {
    return 0x49218571; // 2016-09-01 16:43:34: the board has no calendar clock
}

DWORD make_volid(void) {
    // The monotonic clock in nanoseconds: there is no random source to take a serial from.
    uint8_t subticks = 0;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    uint64_t units = ticks * 32 + subticks; // 1/32768 s
    return (DWORD)(units * 1000000000ull / 32768);
}
