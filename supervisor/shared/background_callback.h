// Deferred work for the main thread: records queued here run at the next polling point.
// Records belong to their users (usually static); the queue only links them.
#pragma once

#include <cstddef>

typedef void (*background_callback_fun)(void *data);

struct background_callback_t {
    background_callback_fun fun; // may be NULL: then nothing runs
    void *data;
    background_callback_t *next;
    background_callback_t *prev; // a record is queued when this is set or it is the head
};

// The first queued record, null when the queue is empty. Read (never written) by the
// interpreter's polling points to skip the drain when nothing waits.
extern background_callback_t *background_callback_queue_head;

void background_callback_add_core(background_callback_t *cb);
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
bool background_callback_pending(void);
void background_callback_run_all(void);
void background_callback_reset(void);
void background_callback_gc_collect(void);
