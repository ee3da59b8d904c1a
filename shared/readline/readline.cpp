// The line editor of the friendly prompt. It edits the caller's string builder in place: a
// continuation line is appended to the text already there, and only the bytes after
// orig_line_len are editable. Output goes to the raw console, so line ends are written as CR LF.
//
// Characters are counted as the bytes that are not UTF-8 continuation bytes. The editor keeps
// two such counts up to date with every edit and cursor move (the whole buffer, and the
// editable text before the cursor), so that a key costs time for what it changes and shows,
// never for the length of the line.
#include "shared/readline/readline.h"

#include "py/print.h"
#include "py/state.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/serial.h"

#include <cstdio>

enum escape_state_t : int {
    ESEQ_NONE,
    ESEQ_ESC,
    ESEQ_ESC_BRACKET,
    ESEQ_ESC_BRACKET_DIGIT,
    ESEQ_ESC_O,
};

#define AUTO_INDENT_ENABLED    (0x01)
#define AUTO_INDENT_JUST_ADDED (0x02)

struct readline_t {
    vstr_t *line;
    size_t orig_line_len;
    int escape_seq;
    int hist_cur;
    size_t cursor_pos;
    uint8_t utf8_cont_chars;
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    bool line_open; // the key that ends the line has not been read yet
    const char *prompt;
    size_t n_chars;      // characters in the whole buffer
    size_t orig_chars;   // characters in the first orig_line_len bytes
    size_t cursor_chars; // characters from orig_line_len to the cursor
};

static readline_t rl;

static void out_strn(const char *s, size_t n) {
    ko_hal_stdout_tx_strn(s, n);
}
static void out_str(const char *s) {
    ko_hal_stdout_tx_strn(s, strlen(s));
}

static size_t count_cont_bytes(const char *start, const char *end) {
    size_t count = 0;
    for (const char *p = start; p < end; ++p) {
        if (UTF8_IS_CONT((uint8_t)*p)) {
            count++;
        }
    }
    return count;
}

static size_t char_count(const char *start, size_t len) {
    return len - count_cont_bytes(start, start + len);
}

// Every change of the buffer or of the cursor goes through these three, which keep the counts.
static void line_insert(size_t pos, uint8_t c) {
    vstr_ins_byte(rl.line, pos, c);
    rl.n_chars += UTF8_IS_CONT(c) ? 0 : 1;
}

static void line_cut(size_t pos, size_t n) {
    rl.n_chars -= char_count(rl.line->buf + pos, n);
    vstr_cut_out_bytes(rl.line, pos, n);
}

static void set_cursor(size_t pos) {
    if (pos >= rl.cursor_pos) {
        rl.cursor_chars += char_count(rl.line->buf + rl.cursor_pos, pos - rl.cursor_pos);
    } else {
        rl.cursor_chars -= char_count(rl.line->buf + pos, rl.cursor_pos - pos);
    }
    rl.cursor_pos = pos;
}

void ko_hal_move_cursor_back(size_t pos) {
    if (pos <= 4) {
        out_strn("\b\b\b\b", pos);
    } else {
        char buf[16];
        int n = snprintf(buf, sizeof buf, "\033[%uD", (unsigned)pos);
        out_strn(buf, (size_t)n);
    }
}

static void ko_hal_erase_line_from_cursor(void) {
    out_str("\033[K");
}

void readline_init0(void) {
    for (auto &h : KO_STATE_VM(readline_hist)) {
        h = nullptr;
    }
}

static bool str_equal(const char *a, const char *b) {
    return strcmp(a, b) == 0;
}

void readline_push_history(const char *line) {
    if (line[0] == '\0') {
        return;
    }
    const char **hist = KO_STATE_VM(readline_hist);
    if (hist[0] != nullptr && str_equal(hist[0], line)) {
        return;
    }
    size_t len = strlen(line);
    char *most_recent_hist = (char *)m_malloc_maybe(len + 1);
    if (most_recent_hist == nullptr) {
        return;
    }
    memcpy(most_recent_hist, line, len + 1);
    for (int i = KORU_READLINE_HISTORY_SIZE - 1; i > 0; --i) {
        hist[i] = hist[i - 1];
    }
    hist[0] = most_recent_hist;
}

// Redraws from the cursor to the end after an edit, then moves the cursor `step` bytes on.
static void redraw_from_cursor(size_t chars_before, size_t step) {
    vstr_t *line = rl.line;
    if (rl.n_chars < chars_before) {
        ko_hal_erase_line_from_cursor();
    }
    const char *from = line->buf + rl.cursor_pos;
    size_t n = line->len - rl.cursor_pos;
    out_strn(from, n);
    // Back over what follows the new cursor position.
    size_t after = n - step;
    ko_hal_move_cursor_back(after - count_cont_bytes(from + step, line->buf + line->len));
    set_cursor(rl.cursor_pos + step);
}

static void move_home(void) {
    ko_hal_move_cursor_back(rl.cursor_chars);
    rl.cursor_pos = rl.orig_line_len;
    rl.cursor_chars = 0;
}

static void move_end(void) {
    out_strn(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
    set_cursor(rl.line->len);
}

// Replaces the editable text with a history entry (or nothing) and shows it.
static void show_history_entry(size_t chars_before) {
    move_home();
    rl.line->len = rl.orig_line_len;
    rl.n_chars = rl.orig_chars;
    if (rl.hist_cur >= 0) {
        const char *entry = KO_STATE_VM(readline_hist)[rl.hist_cur];
        size_t len = strlen(entry);
        vstr_add_strn(rl.line, entry, len);
        rl.n_chars += char_count(entry, len);
    }
    redraw_from_cursor(chars_before, rl.line->len - rl.orig_line_len);
}

static bool only_spaces(const char *start, const char *end) {
    for (const char *p = start; p < end; ++p) {
        if (*p != ' ') {
            return false;
        }
    }
    return true;
}

static void do_backspace(size_t chars_before) {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    const char *start = rl.line->buf + rl.orig_line_len;
    const char *cursor = rl.line->buf + rl.cursor_pos;
    size_t nbytes, ncols;
    if (cursor - start >= 4 && only_spaces(start, cursor)) {
        nbytes = 4; // one indent step
        ncols = 4;
    } else {
        nbytes = 1;
        while (rl.cursor_pos - nbytes > rl.orig_line_len &&
               UTF8_IS_CONT((uint8_t)cursor[-(ptrdiff_t)nbytes])) {
            nbytes++;
        }
        ncols = 1;
    }
    ko_hal_move_cursor_back(ncols);
    set_cursor(rl.cursor_pos - nbytes);
    line_cut(rl.cursor_pos, nbytes);
    redraw_from_cursor(chars_before, 0);
}

static void do_delete(size_t chars_before) {
    if (rl.cursor_pos >= rl.line->len) {
        return;
    }
    size_t nbytes = 1;
    while (rl.cursor_pos + nbytes < rl.line->len &&
           UTF8_IS_CONT((uint8_t)rl.line->buf[rl.cursor_pos + nbytes])) {
        nbytes++;
    }
    line_cut(rl.cursor_pos, nbytes);
    redraw_from_cursor(chars_before, 0);
}

static void insert_bytes(const char *s, size_t n, size_t chars_before) {
    for (size_t i = 0; i < n; i++) {
        line_insert(rl.cursor_pos + i, (uint8_t)s[i]);
    }
    redraw_from_cursor(chars_before, n);
}

static void redraw_whole_line(void) {
    out_str(rl.prompt);
    out_strn(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
    redraw_from_cursor(rl.n_chars, 0);
}

static void do_tab(size_t chars_before) {
    if (rl.line->len > 0 && rl.cursor_pos > 0 &&
        (rl.line->buf[rl.cursor_pos - 1] == ' ' || rl.line->buf[rl.cursor_pos - 1] == '\n')) {
        insert_bytes("    ", 4, chars_before);
        return;
    }
    const char *compl_str;
    size_t compl_len =
        ko_repl_autocomplete(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len,
                             &ko_plat_print, &compl_str);
    if (compl_len == 0) {
        return;
    }
    if (compl_len == (size_t)-1) {
        redraw_whole_line();
        return;
    }
    insert_bytes(compl_str, compl_len, chars_before);
}

static void do_insert(uint8_t c, size_t chars_before) {
    size_t need;
    uint8_t lead;
    if (UTF8_IS_CONT(c) && rl.cursor_pos + rl.utf8_cont_chars < rl.line->len) {
        rl.utf8_cont_chars += 1;
        lead = (uint8_t)rl.line->buf[rl.cursor_pos];
    } else {
        // A lead byte, or a stray continuation byte with no character being assembled: either
        // one stands for itself (a stray one is never combined with bytes past the line's end).
        rl.utf8_cont_chars = 0;
        lead = c;
    }
    if (lead >= 0xc0 && lead <= 0xdf) {
        need = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        need = 2;
    } else if (lead >= 0xf0 && lead <= 0xf7) {
        need = 3;
    } else {
        need = 0;
    }
    line_insert(rl.cursor_pos + rl.utf8_cont_chars, c);
    if (rl.utf8_cont_chars == need) {
        redraw_from_cursor(chars_before, need + 1);
    }
}

bool readline_line_unfinished(void) {
    return rl.line_open;
}

// The line is over once one of these keys is read (whatever happens while acting on it).
static bool ends_line(int c, bool line_empty) {
    return c == '\r' || c == 3 || (line_empty && (c == 1 || c == 2 || c == 4 || c == 5));
}

int readline_process_char(int c) {
    size_t chars_before = rl.n_chars;
    bool line_empty = rl.line->len == rl.orig_line_len;
    if (rl.escape_seq == ESEQ_NONE) {
        if (ends_line(c, line_empty)) {
            rl.line_open = false;
        }
        if ((rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) && (c == '\t' || c == ' ')) {
            // Right after an automatic indent: Tab keeps it, a space turns the last step into one.
            if (c == ' ') {
                // The cursor is at the end, after the indent's spaces.
                vstr_cut_tail_bytes(rl.line, 3);
                rl.n_chars -= 3;
                ko_hal_move_cursor_back(3);
                rl.cursor_pos -= 3;
                rl.cursor_chars -= 3;
            }
        } else if (c == 1) {
            if (line_empty) {
                return 1;
            }
            move_home();
        } else if (c == 2) {
            if (line_empty) {
                return 2;
            }
        } else if (c == 3) {
            return 3;
        } else if (c == 4) {
            if (line_empty) {
                return 4;
            }
        } else if (c == 5) {
            if (line_empty) {
                return 5;
            }
            move_end();
        } else if (c == 8 || c == 127) {
            do_backspace(chars_before);
        } else if (c == '\t') {
            do_tab(chars_before);
        } else if (c == 12) {
            out_str("\033[;H\033[2J");
            redraw_whole_line();
        } else if (c == '\r') {
            out_str("\r\n");
            vstr_t *line = rl.line;
            // The history takes the editable text as a NUL-terminated string.
            vstr_null_terminated_str(line);
            readline_push_history(line->buf + rl.orig_line_len);
            return 0;
        } else if (c == 27) {
            rl.escape_seq = ESEQ_ESC;
        } else if (c >= 32) {
            do_insert((uint8_t)c, chars_before);
        }
    } else if (rl.escape_seq == ESEQ_ESC) {
        rl.escape_seq = c == 'O' ? ESEQ_ESC_O : c == '[' ? ESEQ_ESC_BRACKET : ESEQ_NONE;
    } else if (rl.escape_seq == ESEQ_ESC_BRACKET) {
        if (c >= '0' && c <= '9') {
            rl.escape_seq_buf[0] = (char)c;
            rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
        } else {
            rl.escape_seq = ESEQ_NONE;
            if (c == 'A') {
                if (rl.hist_cur + 1 < KORU_READLINE_HISTORY_SIZE &&
                    KO_STATE_VM(readline_hist)[rl.hist_cur + 1] != nullptr) {
                    rl.hist_cur += 1;
                    show_history_entry(chars_before);
                }
            } else if (c == 'B') {
                if (rl.hist_cur >= 0) {
                    rl.hist_cur -= 1;
                    show_history_entry(chars_before);
                }
            } else if (c == 'C') {
                if (rl.cursor_pos < rl.line->len) {
                    out_strn(rl.line->buf + rl.cursor_pos, 1);
                    set_cursor(rl.cursor_pos + 1);
                }
            } else if (c == 'D') {
                if (rl.cursor_pos > rl.orig_line_len) {
                    ko_hal_move_cursor_back(1);
                    set_cursor(rl.cursor_pos - 1);
                }
            } else if (c == 'F') {
                move_end();
            } else if (c == 'H') {
                move_home();
            }
        }
    } else if (rl.escape_seq == ESEQ_ESC_BRACKET_DIGIT) {
        if (c == '~') {
            char d = rl.escape_seq_buf[0];
            if (d == '1' || d == '7') {
                move_home();
            } else if (d == '4' || d == '8') {
                move_end();
            } else if (d == '3') {
                do_delete(chars_before);
            }
        }
        rl.escape_seq = ESEQ_NONE;
    } else if (rl.escape_seq == ESEQ_ESC_O) {
        if (c == 'F') {
            move_end();
        } else if (c == 'H') {
            move_home();
        }
        rl.escape_seq = ESEQ_NONE;
    }
    rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;
    return -1;
}

void readline_auto_indent(void) {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    vstr_t *line = rl.line;
    if (line->len <= 1 || line->buf[line->len - 1] != '\n') {
        return;
    }
    // The previous line: from after the "\n" before it (or the start) to the final "\n".
    ko_int_t i;
    for (i = (ko_int_t)line->len - 2; i >= 0; --i) {
        if (line->buf[i] == '\n') {
            break;
        }
    }
    size_t prev_start = (size_t)(i + 1);
    size_t prev_end = line->len - 1;
    size_t spaces = 0;
    while (prev_start + spaces < prev_end && line->buf[prev_start + spaces] == ' ') {
        spaces++;
    }
    if (i >= 0 && prev_start + spaces == prev_end) {
        // A blank previous line: two blank lines in a row end the indentation.
        ko_int_t j = i - 1;
        while (j >= 0 && line->buf[j] == ' ') {
            --j;
        }
        if (j < 0 || line->buf[j] == '\n') {
            return;
        }
    }
    size_t steps = spaces / 4;
    if (prev_end > prev_start && line->buf[prev_end - 1] == ':') {
        steps += 1;
    }
    for (size_t s = 0; s < steps; s++) {
        vstr_add_strn(line, "    ", 4);
        rl.n_chars += 4;
        out_str("    ");
        rl.cursor_pos += 4;
        rl.cursor_chars += 4;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line_open = true;
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.n_chars = char_count(line->buf, line->len);
    rl.orig_chars = rl.n_chars;
    rl.cursor_chars = 0;
    rl.prompt = prompt;
    out_str(prompt);
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    }
    readline_auto_indent();
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int c = ko_hal_stdin_rx_chr();
        int r = readline_process_char(c);
        if (r >= 0) {
            return r;
        }
    }
}
