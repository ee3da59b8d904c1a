// Collection of the start-up report.
// PLACEHOLDER for the collecting itself until the string builder exists: `boot_output` is never
// set before then, so nothing is collected. The truncation rule is boot_output_plan.
#include "supervisor/shared/boot_output.h"

void boot_output_capture(const char *, size_t) {}
