// The os module's calls into the filesystem layer. Paths are made absolute against the current
// directory (common_hal_os_path_abspath) unless said otherwise, then looked up in the mount
// table and handed to the filesystem that holds them.
#pragma once

#include "py/obj.h"

// The absolute form of `path`: joined to the current directory when relative; ".." components
// (and, only then, "." components) are resolved. A new heap block.
char *common_hal_os_path_abspath(const char *path);

void common_hal_os_chdir(const char *path);
ko_obj_t common_hal_os_getcwd(void);
ko_obj_t common_hal_os_listdir(const char *path);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
// Both names are looked up as given (relative ones in the current mount).
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
ko_obj_t common_hal_os_stat(const char *path);
ko_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, ko_obj_t times);
// Synchronises the disk of every mounted FAT volume.
void common_hal_os_sync(void);
