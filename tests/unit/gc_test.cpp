// The collected heap on the native port: block accounting, conservative roots (stack,
// registers, state record), finalisers, fragmentation, growth and return of areas, a full heap.

#include <gtest/gtest.h>
#include <pthread.h>
#include <cstring>
#include <vector>

#include "lib/poison.h"
#include "py/gc.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/port.h"

// An object type whose __del__ counts its calls.
extern const ko_obj_type_t gc_test_del_type;

namespace {

int finaliser_calls;
uintptr_t finaliser_last;

ko_obj_t gc_test_del(ko_obj_t self) {
    finaliser_calls++;
    finaliser_last = (uintptr_t)self;
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(gc_test_del_obj, gc_test_del);

const ko_rom_map_elem_t gc_test_del_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&gc_test_del_obj)},
};
KO_DEFINE_CONST_DICT(gc_test_del_locals, gc_test_del_locals_table);

} // namespace

KO_DEFINE_CONST_OBJ_TYPE(gc_test_del_type, KO_QSTR_object, KO_TYPE_FLAG_NONE, locals_dict,
                         &gc_test_del_locals);

// An object type whose __del__ raises.
extern const ko_obj_type_t gc_test_raising_del_type;

namespace {
int raising_calls;

ko_obj_t gc_test_raising_del(ko_obj_t) {
    raising_calls++;
    ko_raise_ValueError(KO_ERROR_TEXT("raised in a finaliser"));
}
KO_DEFINE_CONST_FUN_OBJ_1(gc_test_raising_del_obj, gc_test_raising_del);

const ko_rom_map_elem_t gc_test_raising_del_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&gc_test_raising_del_obj)},
};
KO_DEFINE_CONST_DICT(gc_test_raising_del_locals, gc_test_raising_del_locals_table);
} // namespace

KO_DEFINE_CONST_OBJ_TYPE(gc_test_raising_del_type, KO_QSTR_object, KO_TYPE_FLAG_NONE, locals_dict,
                         &gc_test_raising_del_locals);

namespace {

alignas(16) uint8_t heap_mem[8192 + 64];

// Addresses kept in this form are not block aligned, so they keep nothing alive.
uintptr_t hide(const void *p) {
    return (uintptr_t)p + 1;
}
void *unhide(uintptr_t h) {
    return (void *)(h - 1);
}
__attribute__((noinline)) bool live(uintptr_t h) {
    return gc_nbytes(unhide(h)) != 0;
}
// Reads a byte of a block's slack, which the address checker keeps programs from touching.
KO_NO_ADDRESS_CHECK uint8_t peek(const uint8_t *p) {
    return *(const volatile uint8_t *)p;
}


// Dead frames below the current one may still hold pointers from earlier calls.
#if defined(__i386__)
// Zeroes the 16 KiB below the caller's stack pointer, every word of it: an array in a frame of
// its own would leave the frame's padding words (and, under the address checker, the words
// under its red zones) as they were, and the conservative scan would still find those.
extern "C" __attribute__((naked, noinline)) void scrub_stack() {
    asm("movl %edi, %edx\n"
        "leal -16384(%esp), %edi\n" // (%esp) is the return address; all below it goes
        "movl $4096, %ecx\n"
        "xorl %eax, %eax\n"
        "cld\n"
        "rep stosl\n"
        "movl %edx, %edi\n"
        "ret\n");
}
#else
__attribute__((noinline, no_sanitize_address)) void scrub_stack() {
    volatile uintptr_t junk[4096];
    for (auto &w : junk) {
        w = 0;
    }
}
#endif

void *stack_top_of_thread() {
    pthread_attr_t attr;
    void *addr;
    size_t size;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (uint8_t *)addr + size;
}

// The port heap is shared with the rest of the process: tests that need it (nearly) empty take
// its free blocks and give them back afterwards.
void *port_hogs[64];
size_t n_port_hogs;

// Leaves the port heap with no free block of `below` bytes or more.
void port_heap_starve(size_t below) {
    size_t largest;
    while (n_port_hogs < 64 && (largest = gc_get_max_new_split()) >= below) {
        void *p = port_malloc(largest > below ? largest - below / 2 : largest, false);
        if (p == nullptr) {
            break;
        }
        port_hogs[n_port_hogs++] = p;
    }
}

void port_heap_release() {
    while (n_port_hogs > 0) {
        port_free(port_hogs[--n_port_hogs]);
    }
}

// Smaller than the smallest area the heap could add.
constexpr size_t NO_AREA = 128;

__attribute__((noinline)) uintptr_t alloc_with_finaliser() {
    ko_obj_base_t *o = (ko_obj_base_t *)gc_alloc(16, GC_ALLOC_FLAG_HAS_FINALISER);
    o->type = &gc_test_del_type;
    return hide(o);
}

class Heap : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool port_heap_ready;
        if (!port_heap_ready) {
            port_heap_init();
            port_heap_ready = true;
        }
        memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        KO_STATE_THREAD(stack_top) = (char *)stack_top_of_thread();
        KO_STATE_THREAD(stack_limit) = 1024 * 1024;
        qstr_init();
        finaliser_calls = 0;
        finaliser_last = 0;
        port_heap_starve(NO_AREA);
        gc_init(heap_mem, heap_mem + 8192);
        // The set-up's calls ran where the test's own frame will be: their stale words (the
        // pool's first block, passed to the address checker's marking) must not root anything.
        scrub_stack();
    }
    void TearDown() override {
        gc_deinit();
        port_heap_release();
    }
    static size_t used() {
        gc_info_t info;
        gc_info(&info);
        return info.used;
    }
};

TEST_F(Heap, FirstAreaLayout) {
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(KO_STATE_MEM(area).gc_alloc_table_byte_len, 124u);
    EXPECT_EQ(info.total, 7936u);
    EXPECT_EQ(info.free, 7936u);
    EXPECT_EQ(info.used, 0u);
    EXPECT_EQ(info.max_free, 496u);
    EXPECT_EQ(KO_STATE_MEM(area).gc_pool_end, heap_mem + 8192);

    // A start that is not block aligned still gives an aligned pool inside the range.
    gc_deinit();
    gc_init(heap_mem + 4, heap_mem + 8196 + 8);
    EXPECT_EQ((uintptr_t)KO_STATE_MEM(area).gc_pool_start % 16, 0u);
    EXPECT_LE(KO_STATE_MEM(area).gc_pool_end, heap_mem + 8204);
    EXPECT_GE(KO_STATE_MEM(area).gc_pool_start,
              KO_STATE_MEM(area).gc_collect_table_start + (4 * 124 + 7) / 8);
}

TEST_F(Heap, RequestSizesRoundToBlocks) {
    struct {
        size_t bytes, blocks;
    } cases[] = {{1, 1}, {15, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {100, 7}, {4096, 256}};
    for (auto &c : cases) {
        size_t before = used();
        uint8_t *p = (uint8_t *)gc_alloc(c.bytes, 0);
        ASSERT_NE(p, nullptr) << c.bytes;
        EXPECT_EQ(used() - before, c.blocks * 16) << c.bytes << " bytes";
        EXPECT_EQ(gc_nbytes(p), c.blocks * 16) << c.bytes << " bytes";
        for (size_t i = 0; i < c.blocks * 16; i++) {
            ASSERT_EQ(peek(p + i), 0) << "not zeroed";
        }
        memset(p, 0xa5, c.bytes);
        gc_free(p);
    }
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    EXPECT_EQ(used(), 0u);
}

struct Graph {
    uintptr_t kept, child, unscanned, behind_unscanned, rooted, interior, garbage;
};

// Builds the objects in a frame of its own so that no stray copy of their addresses is left
// in the test's frame; only `kept`, the interior pointer and the root field refer to them.
__attribute__((noinline)) void build_graph(Graph *g, void **kept, void **interior) {
    void **a = (void **)gc_alloc(32, 0);
    a[3] = gc_alloc(16, 0);
    void **c = (void **)gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    a[1] = c;
    c[0] = gc_alloc(16, 0); // only reachable through a block that is not scanned
    KO_STATE_THREAD(stop_iteration_arg) = gc_alloc(16, 0);
    uint8_t *two = (uint8_t *)gc_alloc(32, 0);
    g->kept = hide(a);
    g->child = hide(a[3]);
    g->unscanned = hide(c);
    g->behind_unscanned = hide(c[0]);
    g->rooted = hide(KO_STATE_THREAD(stop_iteration_arg));
    g->interior = hide(two);
    g->garbage = hide(gc_alloc(48, 0));
    *kept = a;
    *interior = two + 16;
}

TEST_F(Heap, CollectKeepsWhatRootsReachAndNothingElse) {
    Graph g;
    void *volatile kept;
    void *volatile interior;
    build_graph(&g, (void **)&kept, (void **)&interior);
    scrub_stack();
    gc_collect();
    EXPECT_TRUE(live(g.kept)) << "held by a stack word";
    EXPECT_TRUE(live(g.child)) << "held by a scanned block";
    EXPECT_TRUE(live(g.unscanned)) << "held by a scanned block";
    EXPECT_FALSE(live(g.behind_unscanned)) << "contents of a no-scan block are not roots";
    EXPECT_TRUE(live(g.rooted)) << "held by a root field of the state record";
    EXPECT_FALSE(live(g.interior)) << "a pointer 16 bytes in keeps nothing alive";
    EXPECT_FALSE(live(g.garbage));
    EXPECT_EQ(used(), (2 + 1 + 1 + 1) * 16u);
    (void)kept;
    (void)interior;
}

__attribute__((noinline)) uintptr_t alloc_hidden(size_t n, unsigned flags) {
    return hide(gc_alloc(n, flags));
}

#if defined(__i386__)
TEST_F(Heap, HelperStoresCalleeSavedRegisters) {
    uintptr_t regs[10] = {};
    uintptr_t (*fn)(uintptr_t *) = gc_helper_get_regs_and_sp;
    uintptr_t *arg = regs;
    asm volatile("pushl %%ebx\n"
                 "pushl %%esi\n"
                 "pushl %%edi\n"
                 "pushl %%ecx\n"
                 "movl $0x11111110, %%ebx\n"
                 "movl $0x22222220, %%esi\n"
                 "movl $0x33333330, %%edi\n"
                 "call *%%eax\n"
                 "addl $4, %%esp\n"
                 "popl %%edi\n"
                 "popl %%esi\n"
                 "popl %%ebx\n"
                 : "+a"(fn), "+c"(arg)
                 :
                 : "edx", "memory");
    EXPECT_EQ(regs[0], 0x11111110u);
    EXPECT_EQ(regs[1], 0x22222220u);
    EXPECT_EQ(regs[2], 0x33333330u);
    EXPECT_NE(regs[4], 0u);
}

// Takes every free block of the (single) area with garbage, so that the next request collects.
__attribute__((noinline)) void fill_heap_with_garbage() {
    gc_info_t info;
    gc_info(&info);
    for (size_t i = 0; i < info.free / 16; i++) {
        gc_alloc(16, 0);
    }
}

TEST_F(Heap, PointerOnlyInARegisterSurvivesAnAllocationThatCollects) {
    uintptr_t in_reg = alloc_hidden(16, 0);
    uintptr_t dropped = alloc_hidden(16, 0);
    fill_heap_with_garbage();
    gc_info_t info;
    gc_info(&info);
    ASSERT_EQ(info.free, 0u);
    scrub_stack();
    void *(*alloc)(size_t, unsigned int) = gc_alloc;
    uintptr_t scratch = in_reg;
    // The pointer exists only in esi while gc_alloc finds the heap full and collects.
    asm volatile("pushl %%esi\n"
                 "movl %%ecx, %%esi\n"
                 "subl $1, %%esi\n"
                 "xorl %%ecx, %%ecx\n"
                 "subl $8, %%esp\n"
                 "movl $16, 0(%%esp)\n"
                 "movl $0, 4(%%esp)\n"
                 "call *%%eax\n"
                 "addl $8, %%esp\n"
                 "popl %%esi\n"
                 : "+a"(alloc), "+c"(scratch)
                 :
                 : "edx", "memory");
    EXPECT_EQ((void *)alloc, unhide(dropped)) << "the collection freed it, first fit reused it";
    EXPECT_TRUE(live(in_reg));
    EXPECT_EQ(KO_STATE_MEM(area).next, nullptr) << "collected, not grown";
}

TEST_F(Heap, PointerOnlyInARegisterSurvives) {
    uintptr_t in_reg = alloc_hidden(16, 0);
    uintptr_t dropped = alloc_hidden(16, 0);
    scrub_stack();
    void (*collect)() = gc_collect;
    uintptr_t scratch = in_reg;
    // The pointer exists only in esi (minus the hiding offset) while the collector runs.
    asm volatile("pushl %%esi\n"
                 "movl %%ecx, %%esi\n"
                 "subl $1, %%esi\n"
                 "xorl %%ecx, %%ecx\n"
                 "call *%%eax\n"
                 "popl %%esi\n"
                 : "+a"(collect), "+c"(scratch)
                 :
                 : "edx", "memory");
    EXPECT_TRUE(live(in_reg));
    EXPECT_FALSE(live(dropped));
}
#endif

TEST_F(Heap, FinaliserRunsOnceForDroppedObjects) {
    uintptr_t obj = alloc_with_finaliser();
    uintptr_t freed = alloc_with_finaliser();
    gc_free(unhide(freed));
    uintptr_t half_built = alloc_hidden(16, GC_ALLOC_FLAG_HAS_FINALISER); // type word still 0
    scrub_stack();
    gc_collect();
    EXPECT_EQ(finaliser_calls, 1);
    EXPECT_EQ(finaliser_last, (uintptr_t)unhide(obj));
    EXPECT_FALSE(live(obj));
    EXPECT_FALSE(live(half_built));
    gc_collect();
    EXPECT_EQ(finaliser_calls, 1) << "a finaliser runs once";
}

__attribute__((noinline)) uintptr_t alloc_with_raising_finaliser() {
    ko_obj_base_t *o = (ko_obj_base_t *)gc_alloc(16, GC_ALLOC_FLAG_HAS_FINALISER);
    o->type = &gc_test_raising_del_type;
    return hide(o);
}

TEST_F(Heap, ExceptionInAFinaliserIsSwallowedAndTheSweepGoesOn) {
    raising_calls = 0;
    uintptr_t bad = alloc_with_raising_finaliser();
    uintptr_t good = alloc_with_finaliser();
    uintptr_t bad2 = alloc_with_raising_finaliser();
    scrub_stack();
    gc_collect(); // prints the two exceptions on the console
    EXPECT_EQ(raising_calls, 2);
    EXPECT_EQ(finaliser_calls, 1);
    EXPECT_FALSE(live(bad));
    EXPECT_FALSE(live(good));
    EXPECT_FALSE(live(bad2));
    EXPECT_EQ(KO_STATE_THREAD(gc_lock_depth), 0) << "the collection ended normally";
    EXPECT_EQ(KO_STATE_THREAD(nlr_top), nullptr);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

TEST_F(Heap, DeinitRunsFinalisersOfReachableObjects) {
    port_heap_release();
    size_t port_free_before = gc_get_max_new_split();
    void *volatile kept = unhide(alloc_with_finaliser());
    void *volatile big = gc_alloc(9000, 0); // forces a second area
    ASSERT_NE(big, nullptr);
    EXPECT_NE(KO_STATE_MEM(area).next, nullptr);
    gc_deinit();
    EXPECT_EQ(finaliser_calls, 1);
    EXPECT_EQ(finaliser_last, (uintptr_t)kept);
    EXPECT_FALSE(gc_alloc_possible());
    EXPECT_EQ(gc_get_max_new_split(), port_free_before) << "added areas go back to the port heap";
    // With no heap an allocation must take the outside-the-interpreter path (safe mode), as
    // before the first gc_init, instead of growing a heap that no longer exists.
    EXPECT_EQ(KO_STATE_MEM(gc_last_free_area), nullptr);
}

TEST_F(Heap, FreedHolesServeSingleBlocksOnly) {
    void *volatile blocks[40];
    for (auto &b : blocks) {
        b = gc_alloc(16, 0);
    }
    for (size_t i = 0; i < 40; i += 2) {
        gc_free(blocks[i]);
    }
    uint8_t *pair = (uint8_t *)gc_alloc(32, 0);
    EXPECT_GT(pair, (uint8_t *)blocks[39]) << "a two-block request skips one-block holes";
    for (size_t i = 0; i < 40; i += 2) {
        EXPECT_EQ(gc_alloc(16, 0), blocks[i]) << "hole " << i << " reused in order";
    }
}

TEST_F(Heap, MultiBlockSearchTakesTheFirstRunThatFits) {
    // Free runs at every alignment to the table bytes of four blocks; each request must get the
    // first run long enough, counted block by block.
    struct Hole {
        size_t at, len;
    };
    const Hole holes[] = {{1, 2}, {5, 3}, {10, 4}, {16, 4}, {22, 5}, {31, 7}, {40, 8}, {51, 9}, {64, 12}};
    void *volatile blocks[80];
    for (auto &b : blocks) {
        b = gc_alloc(16, 0);
    }
    for (size_t n = 1; n <= 12; n++) {
        for (const Hole &h : holes) {
            for (size_t i = 0; i < h.len; i++) {
                gc_free(blocks[h.at + i]);
                blocks[h.at + i] = nullptr;
            }
        }
        size_t expect = ~(size_t)0;
        for (const Hole &h : holes) {
            if (h.len >= n) {
                expect = h.at;
                break;
            }
        }
        uint8_t *p = (uint8_t *)gc_alloc(n * 16, 0);
        EXPECT_EQ(p, (uint8_t *)blocks[0] + 16 * expect) << n;
        gc_free(p);
        for (const Hole &h : holes) {
            for (size_t i = 0; i < h.len; i++) {
                blocks[h.at + i] = gc_alloc(16, 0);
                ASSERT_EQ(blocks[h.at + i], (uint8_t *)blocks[0] + 16 * (h.at + i)) << n;
            }
        }
    }
}

TEST_F(Heap, SingleBlockSearchResumesWhereItStopped) {
    for (size_t i = 0; i < 101; i++) {
        gc_alloc(16, 0);
    }
    EXPECT_EQ(KO_STATE_MEM(area).gc_last_free_atb_index, 25u); // block 101 lies in byte 25
    // A multi-block request starts from there too but does not move it.
    gc_alloc(64, 0);
    EXPECT_EQ(KO_STATE_MEM(area).gc_last_free_atb_index, 25u);
    // A free below it brings it back.
    void *p = (void *)(KO_STATE_MEM(area).gc_pool_start + 16 * 9);
    gc_free(p);
    EXPECT_EQ(KO_STATE_MEM(area).gc_last_free_atb_index, 2u);
    EXPECT_EQ(gc_alloc(16, 0), p);
}

__attribute__((noinline)) void fill_with_live_blocks(void **holder, size_t *count) {
    size_t n = 0;
    for (;;) {
        void *p = gc_alloc(16, 0);
        if (p == nullptr) {
            break;
        }
        holder[n++] = p;
    }
    *count = n;
}

TEST_F(Heap, FullHeapWithNoPortMemoryReturnsNull) {
    void **holder = (void **)gc_alloc(496 * 4, 0); // 124 blocks of pointers, held on the stack
    ASSERT_NE(holder, nullptr);
    size_t n = 0;
    fill_with_live_blocks(holder, &n);
    EXPECT_EQ(n, 496u - 124u);
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.free, 0u);
    EXPECT_EQ(info.used, info.total);
    // Dropping half of them makes room again.
    for (size_t i = 0; i < n; i += 2) {
        holder[i] = nullptr;
    }
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    gc_info(&info);
    EXPECT_EQ(info.used + info.free, info.total);
    (void)*(void *volatile *)&holder;
}

// Fills more than the first area with blocks reachable from a root field only.
__attribute__((noinline)) uintptr_t build_rooted_table(size_t n) {
    void **holder = (void **)gc_alloc(496 * 4, 0);
    KO_STATE_THREAD(stop_iteration_arg) = holder;
    for (size_t i = 0; i < n; i++) {
        holder[i] = gc_alloc(16, 0);
        if (holder[i] == nullptr) {
            return 0;
        }
    }
    return hide(holder);
}

TEST_F(Heap, GrowsByAreasAndGivesEmptiedOnesBack) {
    port_heap_release();
    size_t port_free_before = gc_get_max_new_split();
    uintptr_t holder = build_rooted_table(400);
    ASSERT_NE(holder, 0u);
    ko_state_mem_area_t *added = KO_STATE_MEM(area).next;
    ASSERT_NE(added, nullptr) << "124 + 400 blocks do not fit the first area";
    EXPECT_EQ(added->next, nullptr);
    EXPECT_GE(added->gc_alloc_table_byte_len * 4, 496u) << "the heap about doubles";
    EXPECT_LT(gc_get_max_new_split(), port_free_before);
    gc_info_t info;
    gc_info(&info);
    EXPECT_GT(info.total, 7936u);
    EXPECT_EQ(info.max_new_split, gc_get_max_new_split());

    scrub_stack();
    gc_collect();
    EXPECT_EQ(KO_STATE_MEM(area).next, added) << "still referenced: the area stays";
    EXPECT_TRUE(live(holder));

    KO_STATE_THREAD(stop_iteration_arg) = nullptr;
    scrub_stack();
    gc_collect();
    EXPECT_EQ(KO_STATE_MEM(area).next, nullptr) << "the emptied area is returned";
    EXPECT_EQ(gc_get_max_new_split(), port_free_before);
    gc_info(&info);
    EXPECT_EQ(info.total, 7936u);
}

TEST_F(Heap, LargeRequestGetsAnAreaOfItsOwnSize) {
    port_heap_release();
    void *volatile big = gc_alloc(20000, 0);
    ASSERT_NE(big, nullptr);
    EXPECT_GE(gc_nbytes(big), 20000u);
}

TEST_F(Heap, NoPortMemoryForAnAreaFailsCleanly) {
    port_heap_release();
    port_heap_starve(2000);
    size_t port_free_before = gc_get_max_new_split();
    EXPECT_EQ(gc_alloc(8000, 0), nullptr) << "the first area cannot hold it, no area fits";
    EXPECT_EQ(KO_STATE_MEM(area).next, nullptr);
    EXPECT_EQ(gc_get_max_new_split(), port_free_before);
    EXPECT_NE(gc_alloc(4000, 0), nullptr) << "the heap is still usable";
}

__attribute__((noinline)) void make_garbage(size_t n) {
    for (size_t i = 0; i < n; i++) {
        gc_alloc(16, 0);
    }
}

TEST_F(Heap, DisabledCollectionGrowsInsteadAndThenFails) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    make_garbage(496);
    scrub_stack();
    EXPECT_EQ(gc_alloc(16, 0), nullptr) << "no collection while disabled, no port memory";
    EXPECT_EQ(used(), 7936u) << "the garbage is still there";

    port_heap_release();
    EXPECT_NE(gc_alloc(16, 0), nullptr) << "disabled: straight to a new area";
    EXPECT_NE(KO_STATE_MEM(area).next, nullptr);
    EXPECT_GT(used(), 7936u);

    KO_STATE_MEM(gc_auto_collect_enabled) = 1;
    gc_collect();
    port_heap_starve(NO_AREA);
    make_garbage(496);
    EXPECT_NE(gc_alloc(16, 0), nullptr) << "enabled again: a failing request collects";
}

__attribute__((noinline)) void *build_chain(size_t n) {
    void **head = nullptr;
    for (size_t i = 0; i < n; i++) {
        void **node = (void **)gc_alloc(16, 0);
        node[2] = head;
        head = node;
    }
    return head;
}

TEST_F(Heap, DeepChainIsMarkedCompletely) {
    void *volatile head = build_chain(300);
    make_garbage(20);
    scrub_stack();
    gc_collect();
    EXPECT_EQ(used(), 300 * 16u);
    size_t n = 0;
    for (void **p = (void **)head; p != nullptr; p = (void **)p[2]) {
        ASSERT_EQ(gc_nbytes(p), 16u);
        n++;
    }
    EXPECT_EQ(n, 300u);
}

__attribute__((noinline)) void *build_fan(size_t n) {
    void **fan = (void **)gc_alloc(n * sizeof(void *), 0);
    for (size_t i = 0; i < n; i++) {
        void **child = (void **)gc_alloc(16, 0);
        child[0] = gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
        fan[i] = child;
    }
    return fan;
}

TEST_F(Heap, WideFanOverflowsTheMarkStackAndIsRescanned) {
    // 200 children exceed the 64-entry mark stack; their own children must still be marked.
    void *volatile fan = build_fan(200);
    make_garbage(10);
    scrub_stack();
    gc_collect();
    EXPECT_EQ(used(), (200 * 4 / 16 + 400) * 16u);
    void **f = (void **)fan;
    for (size_t i = 0; i < 200; i++) {
        ASSERT_EQ(gc_nbytes(((void **)f[i])[0]), 16u) << i;
    }
}

// A block of n scanned children, each with a data block of its own.
__attribute__((noinline)) void *build_fan_of_fans(size_t n_fans, size_t width) {
    void **root = (void **)gc_alloc(n_fans * sizeof(void *), 0);
    for (size_t f = 0; f < n_fans; f++) {
        root[f] = build_fan(width);
    }
    return root;
}

TEST_F(Heap, FanOfWideFansIsMarkedCompletely) {
    // Each fan fills the mark stack on its own while the scans of the root and of the fans
    // before it wait; every grandchild must be marked.
    const size_t n_fans = 3, width = 70;
    void *volatile root = build_fan_of_fans(n_fans, width);
    make_garbage(10);
    scrub_stack();
    gc_collect();
    size_t fan_blocks = (width * sizeof(void *) + 15) / 16;
    EXPECT_EQ(used(), (1 + n_fans * (fan_blocks + 2 * width)) * 16u);
    void **r = (void **)root;
    for (size_t f = 0; f < n_fans; f++) {
        void **fan = (void **)r[f];
        for (size_t i = 0; i < width; i++) {
            ASSERT_EQ(gc_nbytes(((void **)fan[i])[0]), 16u) << f << " " << i;
        }
    }
}

// `width` empty scanned blocks, then a chain of `depth` blocks, all held by one block: while the
// chain is followed the mark stack stays full of the empty blocks.
__attribute__((noinline)) void *build_fan_then_chain(size_t width, size_t depth, uintptr_t *end) {
    void **root = (void **)gc_alloc((width + 2) * sizeof(void *), 0);
    for (size_t i = 0; i < width; i++) {
        root[i] = gc_alloc(16, 0);
    }
    void **link = root + width;
    for (size_t i = 0; i < depth; i++) {
        void **node = (void **)gc_alloc(16, 0);
        *link = node;
        node[3] = (void *)1; // a word after the link: the node's scan is set aside, not finished
        link = node;
    }
    link[1] = gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    *end = hide(link[1]);
    return root;
}

TEST_F(Heap, ChainFollowedUnderAFullMarkStackIsMarkedCompletely) {
    // Deeper than the scans the collector can set aside: the rest is found by the rescan.
    for (size_t depth : {1u, 7u, 8u, 9u, 40u}) {
        uintptr_t end;
        void *volatile root = build_fan_then_chain(64, depth, &end);
        make_garbage(10);
        scrub_stack();
        gc_collect();
        EXPECT_EQ(used(), ((66 * sizeof(void *) + 15) / 16 + 64 + depth + 1) * 16u) << depth;
        EXPECT_TRUE(live(end)) << depth;
        EXPECT_EQ(gc_nbytes(root), (66 * sizeof(void *) + 15) / 16 * 16) << depth;
        root = nullptr;
        scrub_stack();
        gc_collect();
        EXPECT_EQ(used(), 0u) << depth;
    }
}

// A scanned block holding a pointer to a second block, and the second block hidden.
__attribute__((noinline)) void *build_holder(uintptr_t *held, bool no_scan, size_t offset) {
    void **holder = (void **)gc_alloc(32, 0);
    holder[1] = gc_alloc(16, 0);
    *held = hide(holder[1]);
    if (no_scan) {
        gc_set_no_scan((uint8_t *)holder + offset);
    }
    return holder;
}

TEST_F(Heap, NoScanBlockKeepsNothingAlive) {
    struct Case {
        bool no_scan;
        size_t offset; // where the pointer passed to gc_set_no_scan points in the holder
        bool child_lives;
    };
    for (const Case &c : {Case{false, 0, true}, Case{true, 0, false}, Case{true, 16, true}}) {
        uintptr_t held;
        void *volatile holder = build_holder(&held, c.no_scan, c.offset);
        scrub_stack();
        gc_collect();
        EXPECT_EQ(gc_nbytes(holder), 32u) << c.no_scan << c.offset;
        EXPECT_EQ(live(held), c.child_lives) << c.no_scan << c.offset;
        holder = nullptr;
        scrub_stack();
        gc_collect();
        EXPECT_EQ(used(), 0u);
    }
    int local;
    gc_set_no_scan(&local); // off the heap: ignored
}

TEST_F(Heap, ReallocGrowsInPlaceShrinksAndMoves) {
    uint8_t *p = (uint8_t *)gc_alloc(16, 0);
    memset(p, 7, 16);
    EXPECT_EQ(gc_realloc(p, 48, false), p) << "free blocks follow: grows in place";
    EXPECT_EQ(gc_nbytes(p), 48u);
    EXPECT_EQ(p[15], 7);
    EXPECT_EQ(p[16], 0) << "added bytes are zeroed";
    EXPECT_EQ(gc_realloc(p, 20, false), p);
    EXPECT_EQ(gc_nbytes(p), 32u);
    void *after = gc_alloc(16, 0);
    EXPECT_EQ(after, p + 32) << "the freed tail block is reused";
    EXPECT_EQ(gc_realloc(p, 64, false), nullptr) << "no room and no move allowed";
    EXPECT_EQ(gc_realloc(p, 32, false), p) << "same size";
    EXPECT_EQ(gc_realloc(p, ~(size_t)0 - 3, true), nullptr) << "a size that wraps round";
    EXPECT_EQ(gc_nbytes(p), 32u) << "and the block is left as it was";
    EXPECT_EQ(gc_alloc(~(size_t)0 - 3, 0), nullptr);
}

__attribute__((noinline)) uintptr_t realloc_moved_with_finaliser(uintptr_t *pointee) {
    void **obj = (void **)unhide(alloc_with_finaliser());
    gc_alloc(16, 0); // blocks growth in place
    void **moved = (void **)gc_realloc(obj, 64, true);
    *pointee = hide(gc_alloc(16, 0));
    moved[2] = unhide(*pointee);
    KO_STATE_VM(board_uart_bus) = moved;
    return hide(moved);
}

TEST_F(Heap, ReallocMoveKeepsFinaliserAndScanning) {
    uintptr_t pointee;
    uintptr_t moved = realloc_moved_with_finaliser(&pointee);
    scrub_stack();
    gc_collect();
    EXPECT_EQ(finaliser_calls, 0) << "the old block's finaliser is dropped with it";
    EXPECT_TRUE(live(pointee)) << "the moved block is still scanned";
    KO_STATE_VM(board_uart_bus) = nullptr;
    scrub_stack();
    gc_collect();
    EXPECT_EQ(finaliser_calls, 1);
    EXPECT_EQ(hide((void *)finaliser_last), moved);
}

__attribute__((noinline)) uintptr_t realloc_no_scan_holding(uintptr_t *pointee) {
    void **p = (void **)gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    gc_alloc(16, 0);
    void **q = (void **)gc_realloc(p, 40, true);
    gc_alloc(16, 0); // takes the block p left
    *pointee = alloc_hidden(16, 0);
    q[1] = unhide(*pointee);
    KO_STATE_VM(board_uart_bus) = q;
    return q != p ? hide(q) : 0;
}

TEST_F(Heap, ReallocOfNoScanBlockStaysNoScan) {
    uintptr_t pointee;
    uintptr_t q = realloc_no_scan_holding(&pointee);
    ASSERT_NE(q, 0u) << "moved";
    scrub_stack();
    gc_collect();
    EXPECT_TRUE(live(q));
    EXPECT_FALSE(live(pointee));
}

// Text of an exception printed with the str kind, into a buffer outside the heap.
struct TextSink {
    char buf[96];
    size_t len = 0;
    static void add(void *data, const char *str, size_t n) {
        TextSink *t = (TextSink *)data;
        for (size_t i = 0; i < n && t->len + 1 < sizeof(t->buf); i++) {
            t->buf[t->len++] = str[i];
        }
        t->buf[t->len] = '\0';
    }
};

// Runs m_malloc(n) and returns what it raised (null when it returned).
__attribute__((noinline)) ko_obj_t m_malloc_raises(size_t n, void **result) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *result = m_malloc(n);
        nlr_pop();
        return KO_OBJ_NULL;
    }
    return (ko_obj_t)nlr.ret_val;
}

TEST_F(Heap, FrontEndRaisesMemoryErrorWithTheRequestedSize) {
    void *p = &p;
    EXPECT_EQ(m_malloc_raises(0, &p), KO_OBJ_NULL);
    EXPECT_EQ(p, nullptr) << "a request of 0 bytes is not an error";
    EXPECT_EQ(m_malloc_maybe(8000), nullptr);

    ko_obj_t exc = m_malloc_raises(8000, &p);
    ASSERT_NE(exc, KO_OBJ_NULL) << "bigger than the heap and no port memory for an area";
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
    TextSink text;
    ko_print_t print = {&text, TextSink::add};
    ko_obj_exception_print(&print, exc, PRINT_STR);
    EXPECT_STREQ(text.buf, "memory allocation failed, allocating 8000 bytes");

    KO_STATE_THREAD(gc_lock_depth) = 1 << GC_LOCK_DEPTH_SHIFT;
    exc = m_malloc_raises(16, &p);
    KO_STATE_THREAD(gc_lock_depth) = 0;
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError) << "locked heap";

    p = nullptr;
    EXPECT_EQ(m_malloc_raises(16, &p), KO_OBJ_NULL);
    EXPECT_NE(p, nullptr) << "the heap works again once unlocked";
}

// Calls gc.<name>() as found in the module's constant table (each takes no arguments).
ko_obj_t call_gc(qstr name) {
    ko_map_t *globals = &ko_module_gc.globals->map;
    ko_map_elem_t *e = ko_map_lookup(globals, KO_OBJ_NEW_QSTR(name), KO_MAP_LOOKUP);
    EXPECT_NE(e, nullptr) << qstr_str(name);
    if (e == nullptr) {
        return KO_OBJ_NULL;
    }
    const ko_obj_fun_builtin_fixed_t *fun = (const ko_obj_fun_builtin_fixed_t *)e->value;
    EXPECT_EQ(fun->base.type, &ko_type_fun_builtin_0);
    return fun->fun._0();
}

TEST_F(Heap, GcModule) {
    ko_map_t *globals = &ko_module_gc.globals->map;
    EXPECT_TRUE(globals->is_fixed && globals->is_ordered);
    const qstr names[] = {KO_QSTR___name__,  KO_QSTR_collect,  KO_QSTR_disable,  KO_QSTR_enable,
                          KO_QSTR_isenabled, KO_QSTR_mem_free, KO_QSTR_mem_alloc};
    ASSERT_EQ(globals->used, KO_ARRAY_SIZE(names));
    for (size_t i = 0; i < KO_ARRAY_SIZE(names); i++) {
        EXPECT_EQ(globals->table[i].key, KO_OBJ_NEW_QSTR(names[i])) << i;
    }
    EXPECT_EQ(globals->table[0].value, KO_OBJ_NEW_QSTR(KO_QSTR_gc));

    EXPECT_EQ(call_gc(KO_QSTR_isenabled), ko_const_true);
    EXPECT_EQ(call_gc(KO_QSTR_disable), ko_const_none);
    EXPECT_EQ(call_gc(KO_QSTR_isenabled), ko_const_false);
    EXPECT_EQ(KO_STATE_MEM(gc_auto_collect_enabled), 0);
    EXPECT_EQ(call_gc(KO_QSTR_enable), ko_const_none);
    EXPECT_EQ(call_gc(KO_QSTR_isenabled), ko_const_true);

    make_garbage(100);
    void *volatile kept = gc_alloc(64, 0);
    scrub_stack();
    EXPECT_EQ(call_gc(KO_QSTR_collect), ko_const_none);
    EXPECT_EQ(used(), 64u) << "collect() collects";
    gc_info_t info;
    gc_info(&info);
    ko_int_t mem_free = ko_obj_get_int(call_gc(KO_QSTR_mem_free));
    ko_int_t mem_alloc = ko_obj_get_int(call_gc(KO_QSTR_mem_alloc));
    EXPECT_EQ(mem_alloc, 64);
    EXPECT_EQ((size_t)mem_free, info.free + gc_get_max_new_split());
    EXPECT_GE((size_t)(mem_free + mem_alloc), info.total);

    // Inside a collection (a finaliser calling gc.collect()) it does nothing instead of
    // tripping the collector's re-entry check.
    KO_STATE_THREAD(gc_lock_depth) |= GC_COLLECT_FLAG;
    EXPECT_EQ(call_gc(KO_QSTR_collect), ko_const_none);
    KO_STATE_THREAD(gc_lock_depth) = 0;
    (void)kept;
}

TEST_F(Heap, LockedHeapRefusesAllocation) {
    KO_STATE_THREAD(gc_lock_depth) = 2;
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_TRUE(gc_is_locked());
    KO_STATE_THREAD(gc_lock_depth) = 0;
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

// Random allocations, frees and reallocations (collection off, so only these change the heap):
// every live allocation keeps its bytes, none overlaps another, and the used count adds up.
TEST_F(Heap, RandomAllocFreeReallocKeepContents) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    struct Live {
        uint8_t *p;
        size_t n;
        uint8_t fill;
    } live[48] = {};
    uint32_t seed = 99;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int step = 0; step < 5000; step++) {
        Live &l = live[rnd(48)];
        switch (rnd(3)) {
            case 0:
                if (l.p == nullptr) {
                    l.n = 1 + rnd(200);
                    l.p = (uint8_t *)gc_alloc(l.n, 0);
                    l.fill = (uint8_t)step;
                    if (l.p != nullptr) {
                        memset(l.p, l.fill, l.n);
                    }
                }
                break;
            case 1:
                gc_free(l.p);
                l.p = nullptr;
                break;
            default:
                if (l.p != nullptr) {
                    size_t n = 1 + rnd(300);
                    uint8_t *q = (uint8_t *)gc_realloc(l.p, n, rnd(2) == 0);
                    if (q != nullptr) {
                        if (n > l.n) {
                            memset(q + l.n, l.fill, n - l.n);
                        }
                        l.p = q;
                        l.n = n;
                    }
                }
                break;
        }
        size_t used = 0;
        for (Live &m : live) {
            if (m.p == nullptr) {
                continue;
            }
            used += (m.n + 15) / 16 * 16;
            ASSERT_EQ(gc_nbytes(m.p), (m.n + 15) / 16 * 16) << "step " << step;
            for (size_t b = 0; b < m.n; b++) {
                ASSERT_EQ(m.p[b], m.fill) << "step " << step << ": bytes overwritten";
            }
        }
        gc_info_t info;
        gc_info(&info);
        ASSERT_EQ(info.used, used) << "step " << step;
        ASSERT_EQ(info.used + info.free, info.total) << "step " << step;
    }
}

} // namespace

// Allocates, from an empty heap, runs of these many blocks after a pad of four (so block numbers
// are known), keeps those marked in `keep` reachable from one rooted holder allocated last, and
// hides the rest.
struct sweep_case {
    const char *what;
    std::vector<size_t> blocks;
    std::vector<bool> keep;
};

__attribute__((noinline)) void build_sweep_case(const sweep_case &c,
                                                std::vector<uintptr_t> &hidden) {
    // Block 0 is a kept pad: words left by the set-up may still point at the pool's start.
    void *pad = gc_alloc(16 * 4, 0);
    std::vector<void *> ptrs;
    for (size_t n : c.blocks) {
        ptrs.push_back(gc_alloc(n * 16, 0));
    }
    void **holder = (void **)gc_alloc(16 * 4, 0);
    holder[15] = pad;
    size_t k = 0;
    for (size_t i = 0; i < ptrs.size(); i++) {
        if (c.keep[i]) {
            holder[k++] = ptrs[i];
        }
        hidden.push_back(hide(ptrs[i]));
    }
    KO_STATE_VM(board_uart_bus) = holder;
    ptrs.assign(ptrs.size(), nullptr);
}

// The sweep takes whole allocation-table bytes (four blocks) at a time where it can: free runs,
// four tails, four marks, and bytes of heads, marks and free blocks without tails, where the
// last block's allocation may continue as tails into the next byte.
TEST_F(Heap, SweepFreesExactlyTheUnreachableAcrossTableBytes) {
    const sweep_case cases[] = {
        {"garbage head ending a byte, its tails fill the next",
         {1, 1, 1, 5, 1, 2, 1, 1, 1, 1},
         {false, true, false, false, false, true, false, true, false, false}},
        {"live head ending a byte, its tails fill the next",
         {1, 1, 1, 5, 1, 1, 1, 1},
         {false, false, true, true, false, true, false, false}},
        {"four live singles, four garbage singles, mixed",
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {true, true, true, true, false, false, false, false, true, false, true, false}},
        {"runs of two across byte edges",
         {2, 2, 2, 2, 2, 2},
         {false, true, false, true, true, false}},
    };
    for (const sweep_case &c : cases) {
        ASSERT_EQ(used(), 0u) << "each case starts from block 0 of an empty heap";
        std::vector<uintptr_t> hidden;
        build_sweep_case(c, hidden);
        size_t kept_blocks = 4 + 4; // the pad and the holder
        for (size_t i = 0; i < c.blocks.size(); i++) {
            kept_blocks += c.keep[i] ? c.blocks[i] : 0;
        }
        for (int round = 0; round < 2; round++) { // the second sees the marks turned to heads
            scrub_stack();
            gc_collect();
            for (size_t i = 0; i < c.blocks.size(); i++) {
                EXPECT_EQ(live(hidden[i]), (bool)c.keep[i]) << c.what << ": allocation " << i;
            }
            EXPECT_EQ(used(), kept_blocks * 16) << c.what << ", round " << round;
        }
        KO_STATE_VM(board_uart_bus) = nullptr;
        scrub_stack();
        gc_collect();
        EXPECT_EQ(used(), 0u) << c.what;
    }
}

// What a run of requests leaves: the answers and the area's tables and search positions.
struct alloc_trace {
    std::vector<uintptr_t> answers;
    std::vector<uint8_t> tables;
    size_t last_free_atb_index, last_used_block;
};

// A fragmented heap (a fixed pseudo-random pattern of one- to three-block allocations, half of
// them freed), then a fixed series of one-block requests of both kinds with a free now and then,
// until the heap is full. Collection is off and the port heap starved, so nothing but these
// requests changes the heap. With `short_path` each request tries gc_alloc_block_maybe first.
void run_alloc_trace(bool short_path, alloc_trace *t) {
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    std::vector<void *> made;
    for (int i = 0; i < 150; i++) {
        made.push_back(
            gc_alloc(16 * (1 + next() % 3), next() % 2 ? GC_ALLOC_FLAG_DO_NOT_COLLECT : 0));
    }
    for (size_t i = 0; i < made.size(); i++) {
        if (next() % 2) {
            gc_free(made[i]);
            made[i] = nullptr;
        }
    }
    for (int i = 0; i < 600; i++) {
        size_t n_bytes = 1 + next() % 16;
        unsigned flags = next() % 2 ? GC_ALLOC_FLAG_DO_NOT_COLLECT : 0;
        void *p = short_path ? gc_alloc_block_maybe(n_bytes, flags) : nullptr;
        if (p == nullptr) {
            p = gc_alloc(n_bytes, flags);
        }
        t->answers.push_back((uintptr_t)p);
        if (i % 7 == 6) {
            size_t k = next() % made.size();
            gc_free(made[k]); // null for one freed before
            made[k] = nullptr;
        }
    }
    const ko_state_mem_area_t &a = KO_STATE_MEM(area);
    t->tables.assign(a.gc_alloc_table_start, a.gc_pool_start);
    t->last_free_atb_index = a.gc_last_free_atb_index;
    t->last_used_block = a.gc_last_used_block;
}

// The short path for single blocks hands out exactly the block the general path would and
// leaves the same tables (head bits, scan bits) and search positions.
TEST_F(Heap, ShortPathForSingleBlocksAgreesWithTheGeneralPath) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    alloc_trace general, fast;
    run_alloc_trace(false, &general);
    gc_deinit();
    gc_init(heap_mem, heap_mem + 8192);
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    run_alloc_trace(true, &fast);
    ASSERT_EQ(general.answers.size(), fast.answers.size());
    for (size_t i = 0; i < general.answers.size(); i++) {
        ASSERT_EQ(general.answers[i], fast.answers[i]) << "request " << i;
    }
    EXPECT_EQ(general.answers.back(), 0u) << "the series runs until the heap is full";
    EXPECT_TRUE(general.tables == fast.tables);
    EXPECT_EQ(general.last_free_atb_index, fast.last_free_atb_index);
    EXPECT_EQ(general.last_used_block, fast.last_used_block);
}

// Requests the short path leaves to the general one; a block it hands out is zeroed.
TEST_F(Heap, ShortPathRefusesWhatItCannotServe) {
    struct {
        const char *what;
        size_t n_bytes;
        unsigned flags;
        uint16_t lock_depth;
    } cases[] = {
        {"nothing", 0, 0, 0},
        {"two blocks", 17, 0, 0},
        {"a finaliser", 16, GC_ALLOC_FLAG_HAS_FINALISER, 0},
        {"a running collection", 16, 0, GC_COLLECT_FLAG},
        {"a locked heap", 16, 0, 2},
    };
    for (auto &c : cases) {
        KO_STATE_THREAD(gc_lock_depth) = c.lock_depth;
        EXPECT_EQ(gc_alloc_block_maybe(c.n_bytes, c.flags), nullptr) << c.what;
        KO_STATE_THREAD(gc_lock_depth) = 0;
    }
    EXPECT_EQ(used(), 0u);

    uint8_t *p = (uint8_t *)gc_alloc(16, 0);
    memset(p, 0xa5, 16);
    gc_free(p);
    EXPECT_EQ(gc_alloc_block_maybe(16, 0), p);
    for (size_t i = 0; i < 16; i++) {
        ASSERT_EQ(peek(p + i), 0) << "not zeroed";
    }

    // A full area: the short path gives up, the general path collects and finds room.
    void *volatile keep = gc_alloc(16, 0);
    while (gc_alloc(16, 0) != nullptr && KO_STATE_MEM(area).gc_last_free_atb_index < 124) {
    }
    EXPECT_EQ(gc_alloc_block_maybe(16, 0), nullptr);
    scrub_stack();
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    (void)keep;
}

// The first run of n free blocks in the first area, found block by block from block 0: the
// block the first-fit search must hand out (null when there is none).
void *first_fit_by_blocks(size_t n) {
    const ko_state_mem_area_t &a = KO_STATE_MEM(area);
    size_t run = 0;
    for (size_t b = 0; b < a.gc_alloc_table_byte_len * 4; b++) {
        unsigned kind = (a.gc_alloc_table_start[b / 4] >> (2 * (b % 4))) & 3;
        run = kind == 0 ? run + 1 : 0;
        if (run == n) {
            return a.gc_pool_start + 16 * (b + 1 - n);
        }
    }
    return nullptr;
}

// Requests of 1 to 9 blocks on heaps fragmented by many pseudo-random patterns, with frees and
// shrinking reallocations in between (which move the search positions back): each gets the
// first fit.
TEST_F(Heap, RequestsGetTheFirstRunThatFits) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    uint32_t seed = 777;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int pattern = 0; pattern < 40; pattern++) {
        gc_deinit();
        gc_init(heap_mem, heap_mem + 8192);
        KO_STATE_MEM(gc_auto_collect_enabled) = 0;
        std::vector<void *> made;
        size_t max_size = 1 + pattern % 5;
        while (used() < 7000) {
            made.push_back(gc_alloc(16 * (1 + next() % max_size), 0));
        }
        for (void *&p : made) {
            if (next() % 3 != 0) {
                gc_free(p);
                p = nullptr;
            }
        }
        for (int r = 0; r < 60; r++) {
            size_t n = 1 + next() % 9;
            void *expected = first_fit_by_blocks(n);
            void *got = gc_alloc(16 * n - next() % 16, 0);
            ASSERT_EQ(got, expected)
                << "pattern " << pattern << ", request " << r << " of " << n << " blocks";
            made.push_back(got);
            size_t k = next() % made.size();
            switch (next() % 4) {
                case 0:
                case 1:
                    gc_free(made[k]);
                    made[k] = nullptr;
                    break;
                case 2:
                    if (made[k] != nullptr && gc_nbytes(made[k]) > 16) { // shrinking frees its end
                        ASSERT_EQ(gc_realloc(made[k], gc_nbytes(made[k]) - 16, false), made[k]);
                    }
                    break;
                default: break;
            }
        }
    }
}

// Each front-end form, for one block (the short path) and for three (the general one): scanned
// or not, with a finaliser or not, zeroed, as its flags say.
TEST_F(Heap, FrontEndFormsSetScanAndFinaliserBits) {
    struct {
        const char *what;
        void *(*alloc)(size_t);
        bool scanned, finaliser;
    } cases[] = {
        {"m_malloc", m_malloc, true, false},
        {"m_malloc0", m_malloc0, true, false},
        {"m_malloc_maybe", m_malloc_maybe, true, false},
        {"m_malloc_without_collect", m_malloc_without_collect, false, false},
        {"m_malloc_maybe_without_collect", m_malloc_maybe_without_collect, false, false},
        {"m_malloc_with_finaliser", m_malloc_with_finaliser, true, true},
    };
    const ko_state_mem_area_t &a = KO_STATE_MEM(area);
    for (auto &c : cases) {
        for (size_t n_bytes : {(size_t)5, (size_t)16, (size_t)40}) {
            // Leave stale bytes and a set scan bit where the request will land.
            uint8_t *old = (uint8_t *)m_malloc_with_finaliser(n_bytes);
            memset(old, 0xa5, n_bytes);
            gc_free(old);
            uint8_t *p = (uint8_t *)c.alloc(n_bytes);
            ASSERT_EQ(p, old) << c.what << " " << n_bytes;
            size_t block = (size_t)(p - a.gc_pool_start) / 16;
            EXPECT_EQ((a.gc_collect_table_start[block / 8] >> (block % 8)) & 1, c.scanned ? 1 : 0)
                << c.what << " " << n_bytes;
            EXPECT_EQ((a.gc_finaliser_table_start[block / 8] >> (block % 8)) & 1,
                      c.finaliser ? 1 : 0)
                << c.what << " " << n_bytes;
            for (size_t i = 0; i < n_bytes; i++) {
                ASSERT_EQ(p[i], 0) << c.what << " " << n_bytes << ": not zeroed";
            }
            ((ko_obj_base_t *)p)->type = nullptr; // no finaliser to look up at the end
            gc_free(p);
        }
    }
    EXPECT_EQ(used(), 0u);
}
