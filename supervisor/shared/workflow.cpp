// The serial console is the only workflow: starting it re-arms the first-write wait.
#include "supervisor/shared/workflow.h"

#include "supervisor/shared/serial.h"

void supervisor_workflow_reset(void) {}
void supervisor_workflow_start(void) {
    serial_init();
}
