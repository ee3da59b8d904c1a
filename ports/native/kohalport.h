// Hardware hooks of the native port that the interpreter core sees.
#pragma once

// The run loop's entry is weak so that test programs linked with the core bring their own.
#define KESTREL_MAIN_ATTRIBUTE __attribute__((weak))
