// The virtual filesystem: the mount table and the operations the interpreter core asks of it.
#pragma once

#include "py/obj.h"

enum ko_import_stat_t {
    KO_IMPORT_STAT_NO_EXIST = 0,
    KO_IMPORT_STAT_DIR = 1,
    KO_IMPORT_STAT_FILE = 2,
};

// What exists at `path`, for the importer and the run loop's file lists.
ko_import_stat_t ko_vfs_import_stat(const char *path);
