// Files of a VfsFat volume: FileIO (bytes) and TextIOWrapper (text) share one method table and
// one stream protocol over an engine file. A file is closed by close(), by leaving a with block,
// or by the collector's finaliser when it is forgotten; closing twice does nothing.
#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/misc.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

pyb_file_obj_t *file_of(ko_obj_t self_in) {
    return static_cast<pyb_file_obj_t *>(KO_OBJ_TO_PTR(self_in));
}

bool file_is_open(const pyb_file_obj_t *f) {
    return f->fp.obj.fs != nullptr;
}

void file_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_printf(print, "<io.%q %p>", ko_obj_get_type_qstr(self_in), self_in);
}

ko_uint_t file_read(ko_obj_t self_in, void *buf, ko_uint_t size, int *errcode) {
    pyb_file_obj_t *f = file_of(self_in);
    UINT got = 0;
    FRESULT res = f_read(&f->fp, buf, size, &got);
    if (res != FR_OK) {
        *errcode = fresult_to_errno(res);
        return KO_STREAM_ERROR;
    }
    return got;
}

ko_uint_t file_write(ko_obj_t self_in, const void *buf, ko_uint_t size, int *errcode) {
    pyb_file_obj_t *f = file_of(self_in);
    UINT put = 0;
    FRESULT res = f_write(&f->fp, buf, size, &put);
    if (res != FR_OK) {
        *errcode = fresult_to_errno(res);
        return KO_STREAM_ERROR;
    }
    if (put != size) {
        *errcode = KO_ENOSPC; // the engine stops short only when the volume is full
        return KO_STREAM_ERROR;
    }
    return put;
}

FRESULT file_close(pyb_file_obj_t *f) {
    if (!file_is_open(f)) return FR_OK;
    FRESULT res = f_close(&f->fp);
    f->fp.obj.fs = nullptr; // even after an error: a second close must not touch the volume
    if (f->fp.cltbl != nullptr) {
        m_free(f->fp.cltbl);
        f->fp.cltbl = nullptr;
    }
    return res;
}

ko_uint_t file_ioctl(ko_obj_t self_in, ko_uint_t request, uintptr_t arg, int *errcode) {
    pyb_file_obj_t *f = file_of(self_in);
    switch (request) {
        case KO_STREAM_SEEK: {
            ko_stream_seek_t *s = reinterpret_cast<ko_stream_seek_t *>(arg);
            ko_int_t base = 0;
            if (s->whence == 1) {
                base = (ko_int_t)f_tell(&f->fp);
            } else if (s->whence == 2) {
                base = (ko_int_t)f_size(&f->fp);
            }
            ko_int_t target = base + s->offset;
            if (target < 0) {
                target = 0; // before the start: to the start rather than far past the end
            }
            f_lseek(&f->fp, (FSIZE_t)target);
            s->offset = (ko_int_t)f_tell(&f->fp);
            return 0;
        }
        case KO_STREAM_FLUSH: {
            FRESULT res = f_sync(&f->fp);
            if (res != FR_OK) {
                *errcode = fresult_to_errno(res);
                return KO_STREAM_ERROR;
            }
            return 0;
        }
        case KO_STREAM_CLOSE: {
            FRESULT res = file_close(f);
            if (res != FR_OK) {
                *errcode = fresult_to_errno(res);
                return KO_STREAM_ERROR;
            }
            return 0;
        }
        default: *errcode = KO_EINVAL; return KO_STREAM_ERROR;
    }
}

// Mode letters to engine flags; false for an invalid mode.
bool parse_mode(const char *mode, BYTE *flags, bool *text) {
    int primary = 0, plus = 0, kind = 0;
    *flags = 0;
    *text = true;
    for (; *mode; ++mode) {
        switch (*mode) {
            case 'r':
                *flags |= FA_READ;
                ++primary;
                break;
            case 'w':
                *flags |= FA_WRITE | FA_CREATE_ALWAYS;
                ++primary;
                break;
            case 'x':
                *flags |= FA_WRITE | FA_CREATE_NEW;
                ++primary;
                break;
            case 'a':
                *flags |= FA_WRITE | FA_OPEN_ALWAYS;
                ++primary;
                break;
            case '+':
                *flags |= FA_READ | FA_WRITE;
                ++plus;
                break;
            case 'b':
                *text = false;
                ++kind;
                break;
            case 't':
                *text = true;
                ++kind;
                break;
            default: return false;
        }
    }
    return primary == 1 && plus <= 1 && kind <= 1;
}

// A fast-seek map for a read-only file: its size is asked for first, then it is built in a heap
// block taken without raising; without memory the file simply works without one.
void build_fast_seek_map(pyb_file_obj_t *f) {
    DWORD probe[2] = {2, 0};
    f->fp.cltbl = probe;
    FRESULT res = f_lseek(&f->fp, CREATE_LINKMAP);
    f->fp.cltbl = nullptr;
    if (res != FR_OK && res != FR_NOT_ENOUGH_CORE) return;
    DWORD words = probe[0] < 2 ? 2 : probe[0];
    DWORD *map = static_cast<DWORD *>(m_malloc_maybe((words + 2) * sizeof(DWORD)));
    if (map == nullptr) return;
    map[0] = words + 2;
    f->fp.cltbl = map;
    if (f_lseek(&f->fp, CREATE_LINKMAP) != FR_OK) {
        f->fp.cltbl = nullptr;
        m_free(map);
    }
}

// read() and read(-1): the rest of the file is known, so it is read into one block of its size
// rather than through a buffer that grows step by step (and is copied at every step).
ko_obj_t file_obj_read(size_t n_args, const ko_obj_t *args) {
    bool all = n_args == 1 || (ko_obj_is_small_int(args[1]) && KO_OBJ_SMALL_INT_VALUE(args[1]) < 0);
    pyb_file_obj_t *f = file_of(args[0]);
    if (all && file_is_open(f)) {
        FSIZE_t size = f_size(&f->fp), pos = f_tell(&f->fp);
        ko_obj_t sized[2] = {args[0], ko_obj_new_int_from_uint(pos < size ? size - pos : 0)};
        return ko_stream_read_obj.fun.var(2, sized);
    }
    return ko_stream_read_obj.fun.var(n_args, args);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(file_obj_read_obj, 1, 2, file_obj_read);

ko_obj_t file_obj_close(ko_obj_t self_in) {
    fat_vfs_check(file_close(file_of(self_in)));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(file_obj_close_obj, file_obj_close);

// The finaliser: closes quietly, since nothing can catch an error raised from a collection.
ko_obj_t file_obj_del(ko_obj_t self_in) {
    pyb_file_obj_t *f = file_of(self_in);
    f->fp.cltbl = nullptr; // unreachable too: the sweep that follows takes it
    file_close(f);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(file_obj_del_obj, file_obj_del);

const ko_rom_map_elem_t file_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_read), KO_ROM_PTR(&file_obj_read_obj)},
    {KO_ROM_QSTR(KO_QSTR_readinto), KO_ROM_PTR(&ko_stream_readinto_obj)},
    {KO_ROM_QSTR(KO_QSTR_readline), KO_ROM_PTR(&ko_stream_unbuffered_readline_obj)},
    {KO_ROM_QSTR(KO_QSTR_readlines), KO_ROM_PTR(&ko_stream_unbuffered_readlines_obj)},
    {KO_ROM_QSTR(KO_QSTR_write), KO_ROM_PTR(&ko_stream_write_obj)},
    {KO_ROM_QSTR(KO_QSTR_flush), KO_ROM_PTR(&ko_stream_flush_obj)},
    {KO_ROM_QSTR(KO_QSTR_close), KO_ROM_PTR(&file_obj_close_obj)},
    {KO_ROM_QSTR(KO_QSTR_seek), KO_ROM_PTR(&ko_stream_seek_obj)},
    {KO_ROM_QSTR(KO_QSTR_tell), KO_ROM_PTR(&ko_stream_tell_obj)},
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&file_obj_del_obj)},
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&ko_stream___exit___obj)},
};
KO_DEFINE_CONST_DICT(file_locals_dict, file_locals_dict_table);

const ko_stream_p_t fileio_stream_p = {
    KO_STREAM_PROTOCOL_NAME, file_read, file_write, file_ioctl, 0, 0, 0, 0,
};
const ko_stream_p_t textio_stream_p = {
    KO_STREAM_PROTOCOL_NAME, file_read, file_write, file_ioctl, 1, 0, 0, 0,
};

} // namespace

KO_DEFINE_CONST_OBJ_TYPE(ko_type_vfs_fat_fileio, KO_QSTR_FileIO, KO_TYPE_FLAG_ITER_IS_STREAM, print,
                         file_print, protocol, &fileio_stream_p, locals_dict, &file_locals_dict);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_vfs_fat_textio, KO_QSTR_TextIOWrapper, KO_TYPE_FLAG_ITER_IS_STREAM,
                         print, file_print, protocol, &textio_stream_p, locals_dict,
                         &file_locals_dict);

ko_obj_t fat_vfs_open(ko_obj_t self_in, ko_obj_t path, ko_obj_t mode_in) {
    fs_user_mount_t *vfs = static_cast<fs_user_mount_t *>(KO_OBJ_TO_PTR(self_in));
    BYTE flags;
    bool text;
    if (!ko_obj_is_str(mode_in) || !parse_mode(ko_obj_str_get_str(mode_in), &flags, &text)) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("Invalid %q"), KO_QSTR_mode);
    }
    if ((flags & FA_WRITE) && !fat_vfs_is_writable(vfs)) {
        ko_raise_OSError(KO_EROFS);
    }
    size_t len;
    const char *name = ko_obj_str_get_data(path, &len);
    if (std::strlen(name) != len) {
        ko_raise_OSError_errno_str(KO_EINVAL, path);
    }
    pyb_file_obj_t *f = ko_obj_malloc_with_finaliser(
        pyb_file_obj_t, text ? &ko_type_vfs_fat_textio : &ko_type_vfs_fat_fileio);
    std::memset(&f->fp, 0, sizeof f->fp);
    FRESULT res = f_open(&vfs->fatfs, &f->fp, name, flags);
    if (res != FR_OK) {
        f->fp.obj.fs = nullptr;
        m_free(f);
        ko_raise_OSError_errno_str(fresult_to_errno(res), path);
    }
    if (flags == FA_READ) {
        build_fast_seek_map(f);
    }
    if (flags & FA_OPEN_ALWAYS) { // "a": once to the end, at opening
        f_lseek(&f->fp, f_size(&f->fp));
    }
    return KO_OBJ_FROM_PTR(f);
}
