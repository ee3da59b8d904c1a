// Hardware hooks of the board port that the interpreter core sees.
#pragma once

// The run loop's entry is weak so that a test image can bring its own.
#define KESTREL_MAIN_ATTRIBUTE __attribute__((weak))

// The board this port is (the native port imitates the same board).
#define KESTREL_BOARD_NAME     "Renode Cortex-M0+"
#define KESTREL_PROCESSOR_NAME "cortex-m0+"
// The processor's unique id: one byte on this board.
#define KESTREL_PROCESSOR_UID                                                                      \
    { 0xAF }
