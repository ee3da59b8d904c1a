// The background-callback queue: a doubly linked list drained at polling points. A drain takes
// the whole list first, so callbacks queued while it runs wait for the next drain.
#include "supervisor/shared/background_callback.h"

#include "py/gc.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/gc_hooks.h"

// Lets code ask for work to be done at a later polling point, in the order it was queued. Adding,
// draining and resetting change the links with interrupts off, so an interrupt handler cannot see
// a half-made list. A drain turns interrupts back on around the callback itself, and
// background_prevention_count keeps a callback that polls from starting a second drain inside the
// first.
background_callback_t *background_callback_queue_head;

namespace {
background_callback_t *&callback_head = background_callback_queue_head;
background_callback_t *callback_tail;
int background_prevention_count;

bool is_queued(const background_callback_t *cb) {
    return cb->prev || cb == callback_head;
}
} // namespace

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    // Queuing a waiting record again changes nothing; relinking it would clear its next and lose
    // the records behind it.
    if (!is_queued(cb)) {
        cb->next = nullptr;
        cb->prev = callback_tail;
        if (callback_tail)
            callback_tail->next = cb;
        else
            callback_head = cb;
        callback_tail = cb;
    }
    common_hal_mcu_enable_interrupts();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    // On a record that is already waiting this replaces what it will run, and it still runs once.
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

bool background_callback_pending(void) {
    return callback_head != nullptr;
}

void background_callback_run_all(void) {
    gc_scrub_stale_stack();
    port_background_task();
    if (!callback_head) return;
    common_hal_mcu_disable_interrupts();
    if (background_prevention_count) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    ++background_prevention_count;
    background_callback_t *cb = callback_head;
    callback_head = callback_tail = nullptr;
    while (cb) {
        background_callback_t *next = cb->next;
        // Unlinked before its callback runs, so the callback may queue the same record again.
        // Records further down keep their prev and still count as queued.
        cb->next = cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        common_hal_mcu_enable_interrupts();
        if (fun) fun(data);
        common_hal_mcu_disable_interrupts();
        cb = next;
    }
    --background_prevention_count;
    common_hal_mcu_enable_interrupts();
}

void background_callback_reset(void) {
    common_hal_mcu_disable_interrupts();
    background_callback_t *new_head = nullptr, *new_tail = nullptr;
    for (background_callback_t *cb = callback_head; cb;) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        if (supervisor_ptr_on_gc_heap(cb) || supervisor_ptr_on_gc_heap(cb->data)) {
            cb->prev = nullptr; // its memory is about to vanish with the heap
        } else {
            cb->prev = new_tail;
            if (new_tail)
                new_tail->next = cb;
            else
                new_head = cb;
            new_tail = cb;
        }
        cb = next;
    }
    callback_head = new_head;
    callback_tail = new_tail;
    // Left above 0 by a drain that never finished, it would block later drains.
    background_prevention_count = 0;
    common_hal_mcu_enable_interrupts();
}

void background_callback_gc_collect(void) {
    for (background_callback_t *cb = callback_head; cb; cb = cb->next) {
        // The data may be reachable from nowhere but this queue, and a collection would then free
        // it before its callback runs.
        supervisor_gc_mark_root(cb->data);
    }
}
