// The root volume: the static VfsFat object over the internal flash and its mount record at
// "/". Both outlive every interpreter; the mount is installed once at boot and each new
// interpreter finds it again at the head of the mount table.
#include "supervisor/shared/filesystem.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/state.h"
#include "supervisor/internal_flash.h"
#include "supervisor/shared/flash.h"

namespace {

fs_user_mount_t _kestrelfs_usermount;
ko_vfs_mount_t _kestrelfs_vfs;

void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    if (on) {
        vfs->blockdev.flags |= flag;
    } else {
        vfs->blockdev.flags &= (uint16_t)~flag;
    }
}

// A fresh volume: label, an empty /code.py and /lib.
bool make_fresh_volume(FATFS *fs) {
    uint8_t work[FF_MAX_SS];
    if (f_mkfs(fs, FM_FAT, 0, work, sizeof work) != FR_OK) return false;
    supervisor_flash_flush();
    if (f_setlabel(fs, "KESTRELFS") != FR_OK) return false;
    FIL fp;
    if (f_open(fs, &fp, "/code.py", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        f_close(&fp); // nothing is written: the board runs an empty program
    }
    if (f_mkdir(fs, "/lib") != FR_OK) return false;
    supervisor_flash_flush();
    return true;
}

} // namespace

bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_kestrelfs_usermount;
    std::memset(vfs, 0, sizeof *vfs);
    supervisor_flash_init_vfs(vfs);
    _kestrelfs_vfs.len = 0;
    FRESULT res = f_mount(&vfs->fatfs);
    if (res == FR_NO_FILESYSTEM && !create_allowed && !force_create) return false;
    if (res != FR_OK && res != FR_NO_FILESYSTEM && !force_create) return false;
    if (res != FR_OK || force_create) {
        if (!make_fresh_volume(&vfs->fatfs)) return false;
    }
    _kestrelfs_vfs.str = "/";
    _kestrelfs_vfs.len = 1;
    _kestrelfs_vfs.obj = KO_OBJ_FROM_PTR(vfs);
    _kestrelfs_vfs.next = nullptr;
    KO_STATE_VM(vfs_mount_table) = &_kestrelfs_vfs;
    KO_STATE_VM(vfs_cur) = &_kestrelfs_vfs;
    return true;
}

void filesystem_flush(void) {
    supervisor_flash_flush();
    supervisor_flash_release_cache();
}

bool filesystem_present(void) {
    return _kestrelfs_vfs.len > 0;
}

fs_user_mount_t *filesystem_kestrelfs(void) {
    return filesystem_present() ? &_kestrelfs_usermount : nullptr;
}

ko_vfs_mount_t *filesystem_root_mount(void) {
    return &_kestrelfs_vfs;
}

bool filesystem_is_writable_by_python(fs_user_mount_t *vfs) {
    return fat_vfs_is_writable(vfs);
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, KO_BLOCKDEV_FLAG_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool on) {
    set_flag(vfs, KO_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED, on);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool on) {
    set_flag(vfs, KO_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, on);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_kestrelfs_usermount, concurrent_write_protection);
}

void filesystem_set_internal_writable_by_usb(bool writable) {
    filesystem_set_writable_by_usb(&_kestrelfs_usermount, writable);
}
