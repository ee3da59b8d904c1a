// A block device as the FAT binding sees it: read, write and control functions over fixed-size
// blocks. Only native devices exist on this board (the internal flash): each function slot is
// five words, of which word 1 is the device record handed back to the function and word 2 the
// function itself; the other words are kept for devices implemented in Python.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

#define KO_BLOCKDEV_FLAG_NATIVE                     (0x0001)
#define KO_BLOCKDEV_FLAG_FREE_OBJ                   (0x0002)
#define KO_BLOCKDEV_FLAG_HAVE_IOCTL                 (0x0004)
#define KO_BLOCKDEV_FLAG_NO_FILESYSTEM              (0x0008)
#define KO_BLOCKDEV_FLAG_USB_WRITABLE               (0x0010)
#define KO_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED (0x0020)
#define KO_BLOCKDEV_FLAG_LOCKED                     (0x0040)
#define KO_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION    (0x0080)

#define KO_BLOCKDEV_IOCTL_INIT        (1)
#define KO_BLOCKDEV_IOCTL_DEINIT      (2)
#define KO_BLOCKDEV_IOCTL_SYNC        (3)
#define KO_BLOCKDEV_IOCTL_BLOCK_COUNT (4)
#define KO_BLOCKDEV_IOCTL_BLOCK_SIZE  (5)
#define KO_BLOCKDEV_IOCTL_BLOCK_ERASE (6)

// Native device functions: 0 on success, non-zero on error; the control function answers
// whether it knew the command, with its value in *out.
typedef int (*ko_blockdev_rw_fn_t)(void *self, uint8_t *buf, uint32_t block, uint32_t count);
typedef bool (*ko_blockdev_ioctl_fn_t)(void *self, uint32_t cmd, uint32_t arg, uint32_t *out);

struct ko_vfs_blockdev_t {
    uint16_t flags;          // KO_BLOCKDEV_FLAG_ bits
    size_t block_size;       // bytes per block, 512
    ko_obj_t readblocks[5];  // [1] device record, [2] read function
    ko_obj_t writeblocks[5]; // [1] device record, [2] write function (NULL: read-only)
    ko_obj_t u[5];           // [1] device record, [2] control function
};

// 0 or a negative errno (-EROFS for a write without a write function, -EIO on a device error).
int ko_vfs_blockdev_read(ko_vfs_blockdev_t *bd, uint32_t block, uint32_t count, uint8_t *buf);
int ko_vfs_blockdev_write(ko_vfs_blockdev_t *bd, uint32_t block, uint32_t count,
                          const uint8_t *buf);
// The control function's answer as an int, or None when it did not know the command.
ko_obj_t ko_vfs_blockdev_ioctl(ko_vfs_blockdev_t *bd, uintptr_t cmd, uintptr_t arg);
