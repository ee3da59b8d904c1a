// Workflow hooks: the connections through which a user reaches the board (only the serial
// console here).
#pragma once

void supervisor_workflow_reset(void);
void supervisor_workflow_start(void);
