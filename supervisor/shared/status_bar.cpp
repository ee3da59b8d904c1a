// The status line is an OSC 0 (window title) sequence on the console. It is suspended while
// boot.py and the raw prompt run; an update asked for meanwhile is drawn after the resume.
#include "supervisor/shared/status_bar.h"

#include "genhdr/kversion.generated.h"
#include "py/obj.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

// Its type is set here, not at init: the object is reachable from Python (supervisor.status_bar)
// in any interpreter, also one that runs without the boot sequence.
extern const ko_obj_type_t supervisor_status_bar_type;
supervisor_status_bar_obj_t supervisor_status_bar_obj = {&supervisor_status_bar_type, true, true,
                                                         false};

namespace {
bool _suspended;
bool _forced_dirty;
background_callback_t status_bar_background_cb;

void status_bar_background(void *) {
    if (!_suspended && _forced_dirty) supervisor_status_bar_update();
}
} // namespace

void supervisor_status_bar_init(void) {
    status_bar_background_cb.fun = status_bar_background;
    status_bar_background_cb.data = nullptr;
    supervisor_status_bar_obj.console = true;
    supervisor_status_bar_obj.display = true;
    supervisor_status_bar_obj.updated = false;
}

void supervisor_status_bar_update(void) {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    _forced_dirty = false;
    supervisor_status_bar_obj.updated = true;
    bool console_was = false, display_was = false;
    if (!supervisor_status_bar_obj.console) console_was = serial_console_write_disable(true);
    if (!supervisor_status_bar_obj.display) display_was = serial_display_write_disable(true);

    serial_write("\033]0;");
    serial_write("\xF0\x9F\x90\x8D"); // U+1F40D, the snake
    supervisor_execution_status();
    serial_write(" | ");
    serial_write(KORU_GIT_TAG);
    serial_write("\033\\");

    if (!supervisor_status_bar_obj.console) serial_console_write_disable(console_was);
    if (!supervisor_status_bar_obj.display) serial_display_write_disable(display_was);
}

void supervisor_status_bar_request_update(bool force_dirty) {
    if (force_dirty) _forced_dirty = true;
    background_callback_add_core(&status_bar_background_cb);
}

void supervisor_status_bar_suspend(void) {
    _suspended = true;
}

void supervisor_status_bar_resume(void) {
    _suspended = false;
    background_callback_add_core(&status_bar_background_cb);
}

void supervisor_status_bar_clear(void) {
    if (!_suspended) serial_write("\033]0;\033\\");
}

void supervisor_status_bar_set_console(bool enabled) {
    if (supervisor_status_bar_obj.console == enabled) return;
    if (supervisor_status_bar_obj.updated) supervisor_status_bar_clear();
    supervisor_status_bar_obj.console = enabled;
    supervisor_status_bar_update();
}
