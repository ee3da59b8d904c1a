// Shared set-up for the unit tests that run the core on the native port (object core, strings,
// streams, containers): a fresh heap, interned strings and value stack for every test, a print
// sink that collects text, and a helper that runs code under a non-local return handler and
// hands back what was raised.
//
// Nothing with a destructor may live inside the protected code: a jump does not unwind it.
#pragma once

#include <gtest/gtest.h>
#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/stack.h"
#include "tests/unit/thread_stack.h"

namespace objcore_test {

alignas(8) inline uint8_t pystack_mem[2048];

// A fresh core for every test on a heap of HeapBytes, with recursion stopped at StackLimit bytes
// of machine stack.
template <size_t HeapBytes, size_t StackLimit> class CoreTestOn : public ::testing::Test {
  protected:
    alignas(16) static inline uint8_t heap_mem[HeapBytes];
    void SetUp() override {
        static bool port_heap_ready;
        if (!port_heap_ready) {
            port_heap_init(); // the heap grows by areas taken from here
            port_heap_ready = true;
        }
        stack_init(); // the stack guard that exception printing checks
        ko_stack_set_top(thread_stack_top());
        ko_stack_set_limit(StackLimit);
        ko_pystack_init(pystack_mem, pystack_mem + sizeof(pystack_mem));
        gc_init(heap_mem, heap_mem + sizeof(heap_mem));
        qstr_init();
        KO_STATE_THREAD(nlr_top) = nullptr;
        KO_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
    }
    void TearDown() override { gc_deinit(); }
};
using CoreTest = CoreTestOn<16384, 1024 * 1024>;

// A print sink that appends to a string.
struct Capture {
    std::string text;
    ko_print_t print{this, &Capture::add};
    static void add(void *data, const char *str, size_t len) {
        ((Capture *)data)->text.append(str, len);
    }
};

// Runs f() under a handler: null if it returned, else the raised object.
template <typename F> ko_obj_t raised_by(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return KO_OBJ_NULL;
    }
    return (ko_obj_t)nlr.ret_val;
}

// The text an object prints in the given kind.
inline std::string printed(ko_obj_t o, ko_print_kind_t kind) {
    Capture c;
    ko_obj_print_helper(&c.print, o, kind);
    return c.text;
}

// "Type: message" for a raised exception, "" when nothing was raised.
inline std::string describe(ko_obj_t exc) {
    if (exc == KO_OBJ_NULL) {
        return "";
    }
    return printed(exc, PRINT_EXC);
}

} // namespace objcore_test
