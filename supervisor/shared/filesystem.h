// The supervisor's filesystem set-up: the FAT volume on internal flash, mounted at "/" at boot
// (or formatted when there is none), and its write-permission flags.
#pragma once

#include "extmod/vfs_fat.h"

// Mounts the root volume, or formats a fresh one (label, empty /code.py, /lib) when allowed;
// false when no volume could be mounted or made.
bool filesystem_init(bool create_allowed, bool force_create);
void filesystem_flush(void);
// The root mount record is in use.
bool filesystem_present(void);
// The root volume, or NULL when not present.
fs_user_mount_t *filesystem_kestrelfs(void);
// The root mount record (path "/"), whether or not in use.
struct ko_vfs_mount_t *filesystem_root_mount(void);

bool filesystem_is_writable_by_python(fs_user_mount_t *vfs);
void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool on);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool on);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_internal_writable_by_usb(bool writable);
