// The interpreter-side half of a reload request.
#pragma once

// Makes the interpreter's reload exception the pending exception, raised at the next polling
// point.
void supervisor_post_reload_exception(void);
