// PLACEHOLDERS for the filesystem set-up the run loop calls, until the FAT volume on internal
// flash is built: there is no volume (so no program is found), and mounting "succeeds" so the
// board does not enter safe mode. The storage issue deletes this file. The remaining
// placeholders of the interpreter's lifetime are marked in interpreter.cpp.
#include "supervisor/shared/filesystem.h"

bool filesystem_init(bool, bool) {
    return true;
}
void filesystem_flush(void) {}
bool filesystem_present(void) {
    return false;
}
void filesystem_set_internal_concurrent_write_protection(bool) {}
void filesystem_set_internal_writable_by_usb(bool) {}
