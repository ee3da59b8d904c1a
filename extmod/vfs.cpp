// The virtual filesystem layer. Mounts are kept in KO_STATE_VM(vfs_mount_table); the FAT volume
// of the board is mounted there by the storage code. With nothing mounted every path is absent.
#include "extmod/vfs.h"

#include "py/reader.h"
#include "py/runtime.h"
#include "py/state.h"

ko_import_stat_t ko_vfs_import_stat(const char *path) {
    (void)path;
    if (KO_STATE_VM(vfs_mount_table) == nullptr) {
        return KO_IMPORT_STAT_NO_EXIST;
    }
    // Mounted volumes answer through their own stat once the storage layer provides them.
    return KO_IMPORT_STAT_NO_EXIST;
}

void ko_reader_new_file(ko_reader_t *reader, qstr filename) {
    (void)reader;
    // Files are opened through a mounted volume; with none mounted the file does not exist.
    if (ko_vfs_import_stat(qstr_str(filename)) != KO_IMPORT_STAT_FILE) {
        ko_raise_OSError(KO_ENOENT);
    }
    ko_raise_OSError(KO_ENODEV);
}
