// Machine-stack depth checking: runaway recursion becomes RuntimeError, while enough stack remains
// below the limit to raise and report it.
#pragma once

#include <cstddef>

void ko_stack_ctrl_init(void);
void ko_stack_set_top(void *top);
size_t ko_stack_usage(void);
void ko_stack_set_limit(size_t limit);
void ko_stack_check(void);
#define ko_cstack_check() ko_stack_check()
