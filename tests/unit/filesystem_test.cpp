// The storage stack below Python: the flash block device with its made-up partition table, the
// root volume's set-up at boot, and the path arithmetic of the os module, on the native port's
// flash (an erased 512 KiB mapping).
#include "tests/unit/thread_stack.h"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extmod/vfs.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "shared-bindings/os/__init__.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/interpreter.h"
#include "supervisor/shared/stack.h"

namespace {

uint8_t *flash() {
    return port_internal_flash_base();
}

void erase_flash() {
    std::memset(flash(), 0xff, 512 * 1024);
}

class FilesystemTest : public ::testing::Test {
  protected:
    alignas(16) static inline uint8_t heap_mem[64 * 1024];
    alignas(16) static inline uint8_t pystack_mem[4 * 1024];

    void SetUp() override {
        stack_init();
        std::memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        ko_stack_ctrl_init();
        ko_stack_set_top(thread_stack_top());
        ko_stack_set_limit(1024 * 1024);
        ko_pystack_init(pystack_mem, pystack_mem + sizeof(pystack_mem));
        gc_init(heap_mem, heap_mem + sizeof(heap_mem));
        ko_init();
    }
    void TearDown() override { gc_deinit(); }
};

TEST(FlashDevice, SectorZeroIsThePartitionTableWhateverTheFlashHolds) {
    std::memset(flash(), 0xA5, 512); // garbage where a stored table would be
    uint8_t expected[512] = {};
    const uint8_t entry[16] = {0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF,
                               1,    0,    0,    0,    0x00, 0x04, 0,    0};
    std::memcpy(expected + 446, entry, 16);
    expected[510] = 0x55;
    expected[511] = 0xAA;
    uint8_t got[1024];
    ASSERT_EQ(flash_read_blocks(nullptr, got, 0, 1), 0);
    EXPECT_EQ(std::memcmp(got, expected, 512), 0);
    // More than one sector: flash block 0 follows the table.
    ASSERT_EQ(flash_read_blocks(nullptr, got, 0, 2), 0);
    EXPECT_EQ(std::memcmp(got, expected, 512), 0);
    EXPECT_EQ(got[512], 0xA5);
    erase_flash();
}

TEST(FlashDevice, WritesToSectorZeroAreIgnoredOrRefused) {
    erase_flash();
    uint8_t data[1024];
    std::memset(data, 0x11, sizeof data);
    EXPECT_EQ(flash_write_blocks(nullptr, data, 0, 1), 0); // ignored, reported as done
    EXPECT_NE(flash_write_blocks(nullptr, data, 0, 2), 0); // refused
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(flash()[i], 0xff) << "byte " << i;
    // Sector n is flash block n - 1.
    EXPECT_EQ(flash_write_blocks(nullptr, data, 1, 1), 0);
    EXPECT_EQ(flash()[0], 0x11);
    EXPECT_EQ(flash()[511], 0x11);
    EXPECT_EQ(flash()[512], 0xff);
    supervisor_flash_flush();
    erase_flash();
}

TEST(FlashDevice, SectorsPastTheEndAreAnError) {
    uint8_t data[1024] = {};
    EXPECT_EQ(flash_read_blocks(nullptr, data, 1024, 1), 0);  // the last sector
    EXPECT_NE(flash_read_blocks(nullptr, data, 1025, 1), 0);  // one past it
    EXPECT_NE(flash_read_blocks(nullptr, data, 1024, 2), 0);  // running over the end
    EXPECT_NE(flash_write_blocks(nullptr, data, 1025, 1), 0); // would land outside the flash
    supervisor_flash_flush();
}

TEST(FlashDevice, ControlAnswers) {
    fs_user_mount_t vfs = {};
    supervisor_flash_init_vfs(&vfs);
    uint32_t out = 99;
    EXPECT_TRUE(flash_ioctl(&vfs, KO_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &out));
    EXPECT_EQ(out, 1025u);
    EXPECT_TRUE(flash_ioctl(&vfs, KO_BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &out));
    EXPECT_EQ(out, 512u);
    EXPECT_FALSE(flash_ioctl(&vfs, KO_BLOCKDEV_IOCTL_BLOCK_ERASE, 0, &out));
    EXPECT_EQ(out, 0u);
}

TEST(DiskIo, ClockAndControlCodes) {
    EXPECT_EQ(get_fattime(), 0x49218571u);
    fs_user_mount_t vfs = {};
    supervisor_flash_init_vfs(&vfs);
    DWORD count = 0;
    WORD size = 0;
    DSTATUS status = 0xff;
    EXPECT_EQ(disk_ioctl(&vfs, GET_SECTOR_COUNT, &count), RES_OK);
    EXPECT_EQ(count, 1025u);
    EXPECT_EQ(disk_ioctl(&vfs, GET_SECTOR_SIZE, &size), RES_OK);
    EXPECT_EQ(size, 512);
    EXPECT_EQ(disk_ioctl(&vfs, IOCTL_INIT, &status), RES_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(disk_ioctl(&vfs, CTRL_TRIM, &count), RES_PARERR);
    EXPECT_EQ(disk_ioctl(nullptr, CTRL_SYNC, nullptr), RES_PARERR);
    // A volume programs may not write reports itself protected.
    vfs.blockdev.flags |=
        KO_BLOCKDEV_FLAG_USB_WRITABLE | KO_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED;
    EXPECT_EQ(disk_ioctl(&vfs, IOCTL_STATUS, &status), RES_OK);
    EXPECT_EQ(status, STA_PROTECT);
    vfs.blockdev.flags |= KO_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION;
    EXPECT_EQ(disk_ioctl(&vfs, IOCTL_STATUS, &status), RES_OK);
    EXPECT_EQ(status, 0);
}

TEST_F(FilesystemTest, ErasedFlashIsFormattedWithLabelCodeAndLib) {
    erase_flash();
    EXPECT_FALSE(filesystem_init(false, false)); // formatting not allowed: no volume
    EXPECT_FALSE(filesystem_present());
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_TRUE(filesystem_present());
    FATFS *fs = &filesystem_kestrelfs()->fatfs;
    char label[16] = {};
    ASSERT_EQ(f_getlabel(fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "KESTRELFS");
    FILINFO fno;
    ASSERT_EQ(f_stat(fs, "/code.py", &fno), FR_OK);
    EXPECT_EQ(fno.fsize, 0u);
    EXPECT_EQ(fno.fattrib & AM_DIR, 0);
    ASSERT_EQ(f_stat(fs, "/lib", &fno), FR_OK);
    EXPECT_NE(fno.fattrib & AM_DIR, 0);
    // The engine chose one sector per cluster for this partition.
    EXPECT_EQ(fs->csize, 1);
    // The volume begins at the first byte of the flash: a boot sector there.
    EXPECT_EQ(flash()[510], 0x55);
    EXPECT_EQ(flash()[511], 0xAA);
    // Mounting again finds it rather than formatting over it.
    FIL fp;
    ASSERT_EQ(f_open(fs, &fp, "/keep.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_close(&fp), FR_OK);
    ASSERT_TRUE(filesystem_init(true, false));
    EXPECT_EQ(f_stat(&filesystem_kestrelfs()->fatfs, "/keep.txt", &fno), FR_OK);
    // The volume object answers for its own root without an entry to read: 2000-01-01.
    ko_obj_t root = KO_OBJ_NEW_QSTR(KO_QSTR__slash_);
    ko_obj_t st = ko_vfs_proxy_call(filesystem_root_mount(), KO_QSTR_stat, 1, &root);
    EXPECT_EQ(ko_obj_get_int(ko_obj_subscr(st, KO_OBJ_NEW_SMALL_INT(0), KO_OBJ_SENTINEL)), 0x4000);
    EXPECT_EQ(ko_obj_get_int(ko_obj_subscr(st, KO_OBJ_NEW_SMALL_INT(8), KO_OBJ_SENTINEL)),
              946684800);
    EXPECT_EQ(ko_vfs_import_stat("/lib"), KO_IMPORT_STAT_DIR);
    EXPECT_EQ(ko_vfs_import_stat("/code.py"), KO_IMPORT_STAT_FILE);
    EXPECT_EQ(ko_vfs_import_stat("code.py"), KO_IMPORT_STAT_FILE); // in the current mount
    EXPECT_EQ(ko_vfs_import_stat("/nope.py"), KO_IMPORT_STAT_NO_EXIST);
    // A forced format starts over.
    ASSERT_TRUE(filesystem_init(true, true));
    EXPECT_EQ(f_stat(&filesystem_kestrelfs()->fatfs, "/keep.txt", &fno), FR_NO_FILE);
}

TEST_F(FilesystemTest, AbsolutePaths) {
    struct Case {
        const char *cwd; // NULL: never changed
        const char *path;
        const char *abs;
    };
    const Case cases[] = {
        {nullptr, "a", "/a"},
        {"/", "a/../b", "/b"},
        {"/", "./a", "/./a"}, // no ".." component: left as it is
        {"/", "..", "/"},
        {"/", "../../x", "/x"},
        {"/lib", "x.py", "/lib/x.py"},
        {"/lib/", "x.py", "/lib/x.py"},
        {"/lib", "..", "/"},
        {"/a/b", "../c/./d", "/a/c/d"},
        {"/a/b", "./..", "/a"},
        {"/lib", "/abs//path", "/abs//path"},
        {"/a", "b/..", "/a"},
        {"/a", "..x/y", "/a/..x/y"},
    };
    for (const Case &c : cases) {
        KO_STATE_VM(cwd_path) = c.cwd ? ko_obj_new_str(c.cwd, std::strlen(c.cwd)) : KO_OBJ_NULL;
        EXPECT_STREQ(common_hal_os_path_abspath(c.path), c.abs)
            << "cwd " << (c.cwd ? c.cwd : "(none)") << ", path " << c.path;
    }
}

// Runs `fn` and returns the errno of the OSError it raises, or 0 when it returns.
template <typename F> int os_errno(F fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return 0;
    }
    ko_obj_t exc = KO_OBJ_FROM_PTR(nlr.ret_val);
    if (!ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)),
                                 KO_OBJ_FROM_PTR(&ko_type_OSError))) {
        return -1;
    }
    ko_obj_tuple_t *args = static_cast<ko_obj_exception_t *>(KO_OBJ_TO_PTR(exc))->args;
    return args->len ? (int)ko_obj_get_int(args->items[0]) : -2;
}

TEST_F(FilesystemTest, LookupAcrossMounts) {
    // Two mounts that are never called: "/sd" first, then the root, as the table would hold
    // them after a mount at "/sd".
    ko_vfs_mount_t root = {"/", 1, KO_OBJ_NEW_SMALL_INT(1), nullptr};
    ko_vfs_mount_t sd = {"/sd", 3, KO_OBJ_NEW_SMALL_INT(2), &root};
    KO_STATE_VM(vfs_mount_table) = &sd;
    KO_STATE_VM(vfs_cur) = nullptr;
    struct Case {
        const char *path;
        ko_vfs_mount_t *mount;
        const char *inner;
    };
    const Case cases[] = {
        {"/", KO_VFS_ROOT, nullptr},       {"/sd", &sd, "/"},
        {"/sd/a/b", &sd, "/a/b"},          {"/sdx", &root, "/sdx"},
        {"/lib/x.py", &root, "/lib/x.py"}, {"rel.py", &root, "rel.py"},
    };
    for (const Case &c : cases) {
        const char *inner = nullptr;
        EXPECT_EQ(ko_vfs_lookup_path(c.path, &inner), c.mount) << c.path;
        if (c.inner) {
            EXPECT_STREQ(inner, c.inner) << c.path;
        }
    }
    // A relative path goes to the current mount unchanged.
    KO_STATE_VM(vfs_cur) = &sd;
    const char *inner = nullptr;
    EXPECT_EQ(ko_vfs_lookup_path("x/y", &inner), &sd);
    EXPECT_STREQ(inner, "x/y");
    // Renaming between two mounts is refused before either filesystem is asked.
    KO_STATE_VM(vfs_cur) = nullptr;
    EXPECT_EQ(os_errno([] { common_hal_os_rename("/sd/a", "/b"); }), KO_EPERM);
    // The root directory answers stat without any filesystem, and is not a place for mkdir.
    EXPECT_EQ(os_errno([] { common_hal_os_stat("/"); }), 0);
    EXPECT_EQ(os_errno([] { common_hal_os_mkdir("/"); }), KO_EEXIST);
    EXPECT_EQ(os_errno([] { common_hal_os_mkdir("/sd/"); }), KO_EEXIST); // a mount's own root
    EXPECT_EQ(os_errno([] { common_hal_os_remove("/"); }), KO_EPERM);
    // With no mount holding a path: ENODEV.
    KO_STATE_VM(vfs_mount_table) = &sd;
    sd.next = nullptr;
    EXPECT_EQ(os_errno([] { common_hal_os_remove("/elsewhere"); }), KO_ENODEV);
    EXPECT_EQ(ko_vfs_import_stat("/elsewhere"), KO_IMPORT_STAT_NO_EXIST);
    EXPECT_EQ(ko_vfs_import_stat("/"), KO_IMPORT_STAT_NO_EXIST);
    // Without a mount at "/", statvfs of the root is the placeholder tuple.
    EXPECT_EQ(os_errno([] { common_hal_os_statvfs("/"); }), 0);
    KO_STATE_VM(vfs_mount_table) = nullptr;
}

// Runs Python source in __main__; returns false when it raised.
bool run_python(const char *src) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_lexer_t *lex =
            ko_lexer_new_from_str_len(KO_QSTR__lt_stdin_gt_, src, std::strlen(src), 0);
        ko_parse_compile_execute(lex, KO_PARSE_FILE_INPUT, &KO_STATE_VM(dict_main),
                                 &KO_STATE_VM(dict_main));
        nlr_pop();
        return true;
    }
    return false;
}

ko_obj_t main_global(const char *name) {
    ko_map_elem_t *e = ko_map_lookup(&KO_STATE_VM(dict_main).map,
                                     KO_OBJ_NEW_QSTR(qstr_from_str(name)), KO_MAP_LOOKUP);
    return e ? e->value : KO_OBJ_NULL;
}

std::string repr(ko_obj_t o) {
    vstr_t vstr;
    ko_print_t print;
    vstr_init_print(&vstr, 32, &print);
    ko_obj_print_helper(&print, o, PRINT_REPR);
    return std::string(vstr.buf, vstr.len);
}

TEST_F(FilesystemTest, AnyObjectWithTheMethodsCanBeMounted) {
    // A filesystem written in Python, without the protocol record: the layer calls its methods
    // by name with the path inside the mount, and asks stat() for the module-file query.
    ASSERT_TRUE(run_python("class FS:\n"
                           "    def __init__(self):\n"
                           "        self.log = []\n"
                           "    def stat(self, p):\n"
                           "        self.log.append(('stat', p))\n"
                           "        if p == '/x.py': return (0x8000, 0, 0, 0, 0, 0, 5, 0, 0, 0)\n"
                           "        if p == '/pkg': return (0x4000, 0, 0, 0, 0, 0, 0, 0, 0, 0)\n"
                           "        raise OSError(2)\n"
                           "    def ilistdir(self, p):\n"
                           "        self.log.append(('ilistdir', p))\n"
                           "        return iter([('a', 0x8000, 0, 1), ('b', 0x4000, 0, 0)])\n"
                           "    def mkdir(self, p):\n"
                           "        self.log.append(('mkdir', p))\n"
                           "    def chdir(self, p):\n"
                           "        self.log.append(('chdir', p))\n"
                           "    def umount(self):\n"
                           "        self.log.append('umount')\n"
                           "fs = FS()\n"));
    ko_obj_t fs = main_global("fs");
    ko_vfs_mount_t *m = m_new_obj(ko_vfs_mount_t); // on the collected heap, as a program's would be
    *m = {"/m", 2, fs, nullptr};
    KO_STATE_VM(vfs_mount_table) = m;
    EXPECT_EQ(ko_vfs_import_stat("/m/x.py"), KO_IMPORT_STAT_FILE);
    EXPECT_EQ(ko_vfs_import_stat("/m/pkg"), KO_IMPORT_STAT_DIR);
    EXPECT_EQ(ko_vfs_import_stat("/m/none"), KO_IMPORT_STAT_NO_EXIST); // its OSError is swallowed
    EXPECT_EQ(repr(common_hal_os_listdir("/m")), "['a', 'b']");
    common_hal_os_mkdir("/m/new/");
    common_hal_os_chdir("/m/pkg");
    EXPECT_EQ(KO_STATE_VM(vfs_cur), m);
    EXPECT_EQ(repr(common_hal_os_getcwd()), "'/m/pkg'");
    // Teardown unmounts what lives on the collected heap and calls its umount().
    interpreter_unmount_heap_mounts();
    EXPECT_EQ(KO_STATE_VM(vfs_mount_table), nullptr);
    EXPECT_EQ(KO_STATE_VM(vfs_cur), nullptr);
    EXPECT_EQ(repr(ko_load_attr(fs, qstr_from_str("log"))),
              "[('stat', '/x.py'), ('stat', '/pkg'), ('stat', '/none'), ('ilistdir', '/'), "
              "('mkdir', '/new'), ('chdir', '/pkg'), 'umount']");
    // Unmounting what is not mounted.
    EXPECT_EQ(os_errno([] { ko_vfs_umount(KO_OBJ_NEW_QSTR(KO_QSTR__slash_)); }), KO_EINVAL);
}

// The absolute path by the rule, with strings: a joined path without ".." components stays as
// it is; otherwise "." components go, ".." takes the component before it (none above the root).
std::string reference_abspath(const std::string &cwd, const std::string &path) {
    std::string joined = path;
    if (path.empty() || path[0] != '/') {
        joined = cwd + (cwd.empty() || cwd.back() != '/' ? "/" : "") + path;
    }
    std::vector<std::string> parts;
    size_t start = 1;
    for (;;) {
        size_t end = joined.find('/', start);
        parts.push_back(joined.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    bool dotdot = false;
    for (const std::string &p : parts)
        dotdot = dotdot || p == "..";
    if (!dotdot) return joined;
    std::vector<std::string> kept;
    for (const std::string &p : parts) {
        if (p == ".") continue;
        if (p == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(p);
    }
    std::string out = "/";
    for (size_t i = 0; i < kept.size(); ++i)
        out += (i ? "/" : "") + kept[i];
    return out;
}

TEST_F(FilesystemTest, AbsolutePathsAgainstTheRule) {
    // Random paths over the characters that matter, against a plain string version of the rule.
    uint32_t seed = 14;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const char alphabet[] = {'/', '/', '.', '.', '.', 'a', 'b'};
    auto random_text = [&](size_t max_len, bool absolute) {
        std::string t = absolute ? "/" : "";
        size_t n = next() % (max_len + 1);
        for (size_t i = 0; i < n; ++i)
            t += alphabet[next() % sizeof alphabet];
        return t;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string cwd = reference_abspath("/", random_text(10, true));
        std::string path = random_text(14, next() % 3 == 0);
        KO_STATE_VM(cwd_path) = ko_obj_new_str(cwd.data(), cwd.size());
        ASSERT_EQ(common_hal_os_path_abspath(path.c_str()), reference_abspath(cwd, path))
            << "cwd '" << cwd << "', path '" << path << "'";
    }
}

TEST(TimeUtils, DatesAgainstSeconds) {
    struct Case {
        int y, mo, d, h, mi, s;
        int64_t t;
    };
    const Case cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},           {1980, 1, 1, 0, 0, 0, 315532800},
        {2000, 1, 1, 0, 0, 0, 946684800},   {2016, 9, 1, 16, 43, 34, 1472748214},
        {2000, 2, 29, 12, 0, 0, 951825600}, {2107, 12, 31, 23, 59, 58, 4354819198},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(timeutils_seconds_since_epoch(c.y, c.mo, c.d, c.h, c.mi, c.s), c.t) << c.y;
        timeutils_struct_time_t tm;
        timeutils_seconds_since_epoch_to_struct_time(c.t, &tm);
        EXPECT_EQ(tm.tm_year, c.y);
        EXPECT_EQ(tm.tm_mon, c.mo);
        EXPECT_EQ(tm.tm_mday, c.d);
        EXPECT_EQ(tm.tm_hour, c.h);
        EXPECT_EQ(tm.tm_min, c.mi);
        EXPECT_EQ(tm.tm_sec, c.s);
    }
}

} // namespace
