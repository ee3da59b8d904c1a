// The supervisor's view of the interpreter's pending-exception slot (a reload request waits
// there until the next polling point raises it).
#pragma once

bool supervisor_exception_pending(void);
// Runs the background callbacks and raises a pending exception, as every polling point does.
void supervisor_handle_pending(void);
