// Calls into a block device's function slots (see vfs_blockdev.h).
#include "extmod/vfs_blockdev.h"

#include "py/runtime.h"

int ko_vfs_blockdev_read(ko_vfs_blockdev_t *bd, uint32_t block, uint32_t count, uint8_t *buf) {
    auto fn = reinterpret_cast<ko_blockdev_rw_fn_t>(bd->readblocks[2]);
    // Word 2 is called as a C function only when the native flag says that it is one.
    if (!(bd->flags & KO_BLOCKDEV_FLAG_NATIVE) || fn == nullptr) return -KO_EIO;
    return fn(reinterpret_cast<void *>(bd->readblocks[1]), buf, block, count) == 0 ? 0 : -KO_EIO;
}

int ko_vfs_blockdev_write(ko_vfs_blockdev_t *bd, uint32_t block, uint32_t count,
                          const uint8_t *buf) {
    // Tested before the flag, so a device without a write function reports -KO_EROFS, which the
    // disk layer turns into RES_WRPRT instead of a general error.
    if (bd->writeblocks[2] == KO_OBJ_NULL) return -KO_EROFS;
    auto fn = reinterpret_cast<ko_blockdev_rw_fn_t>(bd->writeblocks[2]);
    if (!(bd->flags & KO_BLOCKDEV_FLAG_NATIVE)) return -KO_EIO;
    // The const is cast away only because reads and writes share one function type; a write
    // function must leave buf unchanged.
    return fn(reinterpret_cast<void *>(bd->writeblocks[1]), const_cast<uint8_t *>(buf), block,
              count) == 0
               ? 0
               : -KO_EIO;
}

ko_obj_t ko_vfs_blockdev_ioctl(ko_vfs_blockdev_t *bd, uintptr_t cmd, uintptr_t arg) {
    auto fn = reinterpret_cast<ko_blockdev_ioctl_fn_t>(bd->u[2]);
    if (!(bd->flags & KO_BLOCKDEV_FLAG_HAVE_IOCTL) || fn == nullptr) return ko_const_none;
    // Starts at 0 so that a known command which sets no value answers 0, which the disk layer's
    // status check takes as success.
    uint32_t out = 0;
    if (!fn(reinterpret_cast<void *>(bd->u[1]), (uint32_t)cmd, (uint32_t)arg, &out)) {
        return ko_const_none;
    }
    return ko_obj_new_int_from_uint(out);
}
