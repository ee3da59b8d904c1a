// Machine-stack depth checking. The supervisor sets the top (the stack grows down from it) and a
// limit that leaves a margin below it, so that raising and reporting the overflow still has stack.
#include "py/stackctrl.h"

#include "py/runtime.h"
#include "py/state.h"

void ko_stack_ctrl_init(void) {
    volatile char here = 0;
    KO_STATE_THREAD(stack_top) = (char *)&here;
}

void ko_stack_set_top(void *top) {
    KO_STATE_THREAD(stack_top) = (char *)top;
}

size_t ko_stack_usage(void) {
    volatile char here = 0;
    return (size_t)(KO_STATE_THREAD(stack_top) - (char *)&here);
}

void ko_stack_set_limit(size_t limit) {
    KO_STATE_THREAD(stack_limit) = limit;
}

void ko_stack_check(void) {
    if (ko_stack_usage() >= KO_STATE_THREAD(stack_limit)) {
        ko_raise_recursion_depth();
    }
}

void ko_raise_recursion_depth(void) {
    ko_raise_msg(&ko_type_RuntimeError, KO_ERROR_TEXT("maximum recursion depth exceeded"));
}
