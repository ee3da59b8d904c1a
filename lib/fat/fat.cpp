// The FAT engine (see fat.h). Not written yet: every call answers FR_NOT_ENABLED.
#include "lib/fat/fat.h"

FRESULT f_mount(FATFS *) {
    return FR_NOT_ENABLED;
}
FRESULT f_umount(FATFS *) {
    return FR_NOT_ENABLED;
}
FRESULT f_mkfs(FATFS *, BYTE, DWORD, void *, UINT) {
    return FR_NOT_ENABLED;
}
FRESULT f_setlabel(FATFS *, const TCHAR *) {
    return FR_NOT_ENABLED;
}
FRESULT f_getlabel(FATFS *, TCHAR *, DWORD *) {
    return FR_NOT_ENABLED;
}
FRESULT f_getfree(FATFS *, DWORD *) {
    return FR_NOT_ENABLED;
}
FRESULT f_open(FATFS *, FIL *, const TCHAR *, BYTE) {
    return FR_NOT_ENABLED;
}
FRESULT f_close(FIL *) {
    return FR_NOT_ENABLED;
}
FRESULT f_read(FIL *, void *, UINT, UINT *) {
    return FR_NOT_ENABLED;
}
FRESULT f_write(FIL *, const void *, UINT, UINT *) {
    return FR_NOT_ENABLED;
}
FRESULT f_lseek(FIL *, FSIZE_t) {
    return FR_NOT_ENABLED;
}
FRESULT f_truncate(FIL *) {
    return FR_NOT_ENABLED;
}
FRESULT f_sync(FIL *) {
    return FR_NOT_ENABLED;
}
FRESULT f_opendir(FATFS *, DIR *, const TCHAR *) {
    return FR_NOT_ENABLED;
}
FRESULT f_readdir(DIR *, FILINFO *) {
    return FR_NOT_ENABLED;
}
FRESULT f_closedir(DIR *) {
    return FR_NOT_ENABLED;
}
FRESULT f_mkdir(FATFS *, const TCHAR *) {
    return FR_NOT_ENABLED;
}
FRESULT f_chdir(FATFS *, const TCHAR *) {
    return FR_NOT_ENABLED;
}
FRESULT f_getcwd(FATFS *, TCHAR *, UINT) {
    return FR_NOT_ENABLED;
}
FRESULT f_stat(FATFS *, const TCHAR *, FILINFO *) {
    return FR_NOT_ENABLED;
}
FRESULT f_unlink(FATFS *, const TCHAR *) {
    return FR_NOT_ENABLED;
}
FRESULT f_rename(FATFS *, const TCHAR *, const TCHAR *) {
    return FR_NOT_ENABLED;
}
FRESULT f_chmod(FATFS *, const TCHAR *, BYTE, BYTE) {
    return FR_NOT_ENABLED;
}
FRESULT f_utime(FATFS *, const TCHAR *, const FILINFO *) {
    return FR_NOT_ENABLED;
}
