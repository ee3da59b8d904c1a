// The status line: a terminal window title showing what runs ("🐍 code.py | <version>").
#pragma once

struct supervisor_status_bar_obj_t {
    const void *base; // object header: the type supervisor.Status_Bar (shared-bindings)
    bool console;     // show the line on the serial console
    bool display;     // show it on a display (this board has none; the flag is kept)
    bool updated;     // a line has been written since boot
};
extern supervisor_status_bar_obj_t supervisor_status_bar_obj;

void supervisor_status_bar_init(void);
void supervisor_status_bar_update(void);
void supervisor_status_bar_request_update(bool force_dirty);
void supervisor_status_bar_suspend(void);
void supervisor_status_bar_resume(void);
void supervisor_status_bar_clear(void);
// Python view of the console flag: nothing when unchanged; else clears the title first when one
// was written, then redraws.
void supervisor_status_bar_set_console(bool enabled);

// What is running, written by the run loop (main.cpp).
void supervisor_execution_status(void);
