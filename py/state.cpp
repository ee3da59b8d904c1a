// The one interpreter state record. It lives in zeroed static data; ko_init and the heap and
// interned-string set-up fill it at the start of every interpreter pass.
#include "py/state.h"

ko_state_ctx_t ko_state_ctx;

// The collector scans the root stretch word by word: it must be word aligned and hold whole words.
static_assert(offsetof(ko_state_thread_t, dict_locals) % sizeof(void *) == 0);
static_assert(offsetof(ko_state_vm_t, qstr_last_chunk) % sizeof(void *) == 0);
static_assert(offsetof(ko_state_ctx_t, vm) > offsetof(ko_state_ctx_t, thread));
