// Hardware hooks of the board port that the interpreter core sees.
#pragma once

// The run loop's entry is weak so that a test image can bring its own.
#define KESTREL_MAIN_ATTRIBUTE __attribute__((weak))
