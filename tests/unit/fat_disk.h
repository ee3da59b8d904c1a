// An in-memory disk for the FAT engine's host tests: the volume image in a byte vector, with
// the board's virtual partition table as sector 0 in front of it (or the image alone), and
// the disk functions the engine calls (defined here: include it in one file per program).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/fat/fat.h"

struct test_disk {
    std::vector<uint8_t> image; // the volume as the flash holds it
    bool mbr = true;            // sector 0 is the generated partition table
    bool protect = false;       // report write protection
    long writes = 0;            // sector writes so far
    long fail_after = -1;       // writes allowed before every access fails (-1: never)
    unsigned tear_bytes = 0;    // of the write that fails, this many leading bytes land
    bool dead = false;          // the cut happened: every access fails

    uint32_t sectors() const { return (uint32_t)(image.size() / 512) + (mbr ? 1 : 0); }

    bool load(const std::string &path) {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) return false;
        image.clear();
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            image.insert(image.end(), buf, buf + n);
        fclose(f);
        return true;
    }
    bool save(const std::string &path) const {
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return false;
        bool ok = fwrite(image.data(), 1, image.size(), f) == image.size();
        return fclose(f) == 0 && ok;
    }
};

inline void test_disk_mbr(uint8_t *out, uint32_t blocks) {
    memset(out, 0, 512);
    uint8_t *pte = out + 446;
    pte[1] = pte[2] = pte[3] = 0xFF;
    pte[4] = 0x06;
    pte[5] = pte[6] = pte[7] = 0xFF;
    pte[8] = 1;
    pte[12] = (uint8_t)blocks;
    pte[13] = (uint8_t)(blocks >> 8);
    pte[14] = (uint8_t)(blocks >> 16);
    out[510] = 0x55;
    out[511] = 0xAA;
}

DRESULT disk_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    test_disk *d = (test_disk *)drv;
    if (!d) return RES_PARERR;
    if (d->dead) return RES_ERROR;
    for (UINT i = 0; i < count; i++, sector++, buff += 512) {
        if (sector >= d->sectors()) return RES_ERROR;
        if (d->mbr && sector == 0) {
            test_disk_mbr(buff, (uint32_t)(d->image.size() / 512));
            continue;
        }
        memcpy(buff, d->image.data() + (size_t)(sector - (d->mbr ? 1 : 0)) * 512, 512);
    }
    return RES_OK;
}

DRESULT disk_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    test_disk *d = (test_disk *)drv;
    if (!d) return RES_PARERR;
    if (d->protect) return RES_WRPRT;
    for (UINT i = 0; i < count; i++, sector++, buff += 512) {
        if (sector >= d->sectors()) return RES_ERROR;
        if (d->mbr && sector == 0) return count == 1 ? RES_OK : RES_ERROR;
        if (d->dead) return RES_ERROR;
        if (d->fail_after >= 0 && d->writes >= d->fail_after) {
            // The cut: the write in progress stops part way (stores go in address order).
            memcpy(d->image.data() + (size_t)(sector - (d->mbr ? 1 : 0)) * 512, buff,
                   d->tear_bytes < 512 ? d->tear_bytes : 512);
            d->dead = true;
            return RES_ERROR;
        }
        memcpy(d->image.data() + (size_t)(sector - (d->mbr ? 1 : 0)) * 512, buff, 512);
        d->writes++;
    }
    return RES_OK;
}

DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff) {
    test_disk *d = (test_disk *)drv;
    if (!d) return RES_PARERR;
    switch (cmd) {
        case CTRL_SYNC: return RES_OK;
        case GET_SECTOR_COUNT: *(DWORD *)buff = d->sectors(); return RES_OK;
        case GET_SECTOR_SIZE: *(WORD *)buff = 512; return RES_OK;
        case GET_BLOCK_SIZE: *(DWORD *)buff = 1; return RES_OK;
        case IOCTL_INIT:
        case IOCTL_STATUS: *(DSTATUS *)buff = d->protect ? STA_PROTECT : 0; return RES_OK;
        default: return RES_PARERR;
    }
}

// 2016-09-01 16:43:34, as the board reports.
DWORD get_fattime(void) {
    return 0x49218571;
}
DWORD make_volid(void) {
    return 0x12345678;
}
