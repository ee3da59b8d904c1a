// PLACEHOLDERS for the parts of the system the run loop calls that are not built yet. Each entry
// here is to be deleted by the issue that builds the real function; nothing else depends on
// this file. What each one does meanwhile:
//  - the filesystem (FAT volume on internal flash): absent; init reports failure-free absence;
//  - the interpreter's lifetime: see interpreter.cpp.
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload_hooks.h"
#include "supervisor/shared/serial.h"

bool filesystem_init(bool, bool) {
    return true;
}
void filesystem_flush(void) {}
bool filesystem_present(void) {
    return false;
}
void filesystem_set_internal_concurrent_write_protection(bool) {}
void filesystem_set_internal_writable_by_usb(bool) {}
