// The character that is to interrupt a running program (-1: none). It is recorded only: on this
// board nothing compares received characters with it while a program runs.
#pragma once

extern int ko_interrupt_char;

void ko_hal_set_interrupt_char(int c);
bool ko_hal_is_interrupted(void);
