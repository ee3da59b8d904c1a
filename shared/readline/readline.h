// The line editor of the console prompt: editing keys, escape sequences, history, auto-indent.
#pragma once

#include "py/misc.h"

void readline_init0(void);
// Reads one line into `line` after writing `prompt`: returns 0 for an entered line (Enter), or
// the control character (1 to 5) that ended the input.
int readline(vstr_t *line, const char *prompt);
// True from the start of a readline() until the key that ends its line has been read: when
// reading fails (no memory for the buffer), the rest of the line is still to come.
bool readline_line_unfinished(void);
void readline_push_history(const char *line);
// Moves the terminal's cursor `pos` columns left: backspaces for a few, else one escape sequence.
void ko_hal_move_cursor_back(size_t pos);
