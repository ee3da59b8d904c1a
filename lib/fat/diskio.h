// The disk-I/O interface the FAT engine calls: sector reads and writes, control requests and the
// clock. The engine never touches a device in any other way; the filesystem binding implements
// these functions, and `drv` is the opaque device handle the binding stored in the volume record.
#pragma once

#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef DWORD LBA_t; // sector number on the device

// Device status bits (disk_ioctl IOCTL_INIT / IOCTL_STATUS answer).
typedef BYTE DSTATUS;
#define STA_NOINIT  0x01 // the device is not initialised
#define STA_NODISK  0x02 // no medium
#define STA_PROTECT 0x04 // the medium is write protected

// Result of a disk function.
typedef enum {
    RES_OK = 0,     // done
    RES_ERROR = 1,  // read/write error
    RES_WRPRT = 2,  // write protected
    RES_NOTRDY = 3, // not ready
    RES_PARERR = 4, // bad parameter (or no device)
} DRESULT;

// disk_ioctl commands.
#define CTRL_SYNC        0 // finish pending writes
#define GET_SECTOR_COUNT 1 // DWORD: sectors on the device
#define GET_SECTOR_SIZE  2 // WORD: bytes per sector (always 512 here)
#define GET_BLOCK_SIZE   3 // DWORD: erase block size in sectors
#define CTRL_TRIM        4 // not used by the engine
#define IOCTL_INIT       5 // DSTATUS: initialise the device
#define IOCTL_STATUS     6 // DSTATUS: current status

DRESULT disk_read(void *drv, BYTE *buff, LBA_t sector, UINT count);
DRESULT disk_write(void *drv, const BYTE *buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff);

// Timestamp for new and changed entries: bits 31-25 year - 1980, 24-21 month, 20-16 day,
// 15-11 hour, 10-5 minute, 4-0 second / 2.
DWORD get_fattime(void);
// Serial number for a freshly formatted volume.
DWORD make_volid(void);
