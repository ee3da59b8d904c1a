// The REPL driver: the one routine that runs source text (a file, a typed line or block, a block
// sent by a host program), the friendly prompt with paste mode, the raw prompt with its
// flow-controlled raw-paste transfer, the continuation rule and Tab completion.
#include "shared/runtime/pyexec.h"

#include "genhdr/kversion.generated.h"
#include "kohalport.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/serial.h"

uint8_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

#define EXEC_FLAG_PRINT_EOF          (1)
#define EXEC_FLAG_ALLOW_DEBUGGING    (2)
#define EXEC_FLAG_IS_REPL            (4)
#define EXEC_FLAG_SOURCE_IS_VSTR     (16)
#define EXEC_FLAG_SOURCE_IS_FILENAME (32)
#define EXEC_FLAG_SOURCE_IS_READER   (64)
#define EXEC_FLAG_NO_INTERRUPT       (128)

#define CHAR_CTRL_A (1)
#define CHAR_CTRL_B (2)
#define CHAR_CTRL_C (3)
#define CHAR_CTRL_D (4)
#define CHAR_CTRL_E (5)

static void write_eof(void) {
    ko_hal_stdout_tx_strn("\x04", 1);
}

// ---------------------------------------------------------------------------------------------
// Execution

// The report of an uncaught exception runs with no handler of its own, yet printing a user's
// object can run its __str__ or __repr__, which may raise. Such a failure must not reach the
// fatal path: the report is cut short and the failure named by its type.
static void report_protected(void (*report)(ko_obj_t), ko_obj_t obj) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        report(obj);
        nlr_pop();
    } else {
        ko_printf(&ko_plat_print, "\n%q\n", ko_obj_get_type(KO_OBJ_FROM_PTR(nlr.ret_val))->name);
    }
}

static void print_exception(ko_obj_t exc) {
    ko_obj_print_exception(&ko_plat_print, exc);
}

static void print_exit_value(ko_obj_t value) {
    ko_obj_print_helper(&ko_plat_print, value, PRINT_STR);
    ko_print_str(&ko_plat_print, "\n");
}

// The status of a SystemExit: None is 0 and an int its value (a big one truncated, without
// raising); anything else, True and False included (they are not int objects here), is shown
// with its str() and gives 1. Only the low eight bits are kept,
// so a negative or large status cannot set the flag bits of the result code.
static int exit_status(ko_obj_t value) {
    ko_int_t status;
    if (value == ko_const_none) {
        status = 0;
    } else if (ko_obj_is_small_int(value)) {
        status = KO_OBJ_SMALL_INT_VALUE(value);
    } else if (ko_obj_is_exact_type(value, &ko_type_int)) {
        status = ko_obj_int_get_truncated(value);
    } else {
        report_protected(print_exit_value, value);
        status = 1;
    }
    return (int)(status & 0xff);
}

static int parse_compile_execute(const void *source, ko_parse_input_kind_t input_kind,
                                 unsigned exec_flags, pyexec_result_t *result) {
    int ret;
    nlr_buf_t nlr;
    nlr.ret_val = nullptr;
    if (nlr_push(&nlr) == 0) {
        ko_lexer_t *lex;
        if (exec_flags & EXEC_FLAG_SOURCE_IS_VSTR) {
            const vstr_t *vstr = (const vstr_t *)source;
            lex = ko_lexer_new_from_str_len(KO_QSTR__lt_stdin_gt_, vstr->buf, vstr->len, 0);
        } else if (exec_flags & EXEC_FLAG_SOURCE_IS_READER) {
            lex = ko_lexer_new(KO_QSTR__lt_stdin_gt_, *(const ko_reader_t *)source);
        } else {
            lex = ko_lexer_new_from_file(qstr_from_str((const char *)source));
        }
        qstr source_name = lex->source_name;
        if (input_kind == KO_PARSE_FILE_INPUT) {
            ko_store_global(KO_QSTR___file__, KO_OBJ_NEW_QSTR(source_name));
        }
        ko_parse_tree_t parse_tree = ko_parse(lex, input_kind);
        ko_obj_t module_fun = ko_compile(&parse_tree, source_name, exec_flags & EXEC_FLAG_IS_REPL);
        if (input_kind == KO_PARSE_FILE_INPUT) {
            gc_collect(); // the parse tree and compiler leftovers go before the program starts
            // The compiler's dead frames still hold pointers to its freed records; cleared
            // now, they cannot show through the uninitialised slots of the program's frames.
            gc_scrub_dead_stack();
        }
        if (!(exec_flags & EXEC_FLAG_NO_INTERRUPT)) {
            ko_hal_set_interrupt_char(CHAR_CTRL_C);
        }
        ko_call_function_0(module_fun);
        ko_hal_set_interrupt_char(-1);
        ko_handle_pending_internal(KO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        nlr_pop();
        ret = PYEXEC_NORMAL_EXIT;
        if (exec_flags & EXEC_FLAG_PRINT_EOF) {
            write_eof();
        }
    } else {
        ko_hal_set_interrupt_char(-1);
        ko_handle_pending_internal(KO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        if (exec_flags & EXEC_FLAG_SOURCE_IS_READER) {
            const ko_reader_t *reader = (const ko_reader_t *)source;
            reader->close(reader->data);
        }
        if (exec_flags & EXEC_FLAG_PRINT_EOF) {
            write_eof();
        }
        ko_obj_t exc = KO_OBJ_FROM_PTR(nlr.ret_val);
        if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)),
                                    KO_OBJ_FROM_PTR(&ko_type_SystemExit))) {
            ret = PYEXEC_FORCED_EXIT | exit_status(ko_obj_exception_get_value(exc));
        } else if (exc == KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_reload_exception))) {
            ret = PYEXEC_RELOAD;
        } else {
            report_protected(print_exception, exc);
            if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)),
                                        KO_OBJ_FROM_PTR(&ko_type_KeyboardInterrupt))) {
                ret = PYEXEC_KEYBOARD_INTERRUPT;
            } else {
                ret = PYEXEC_UNHANDLED_EXCEPTION;
            }
        }
    }

    if (result != nullptr) {
        result->return_code = ret;
        result->exception = KO_OBJ_NULL;
        result->exception_line = 0;
        result->exception_filename[0] = '\0';
        if (ret != 0) {
            ko_obj_t exc = KO_OBJ_FROM_PTR(nlr.ret_val);
            result->exception = exc;
            result->exception_line = -1;
            if (exc != KO_OBJ_NULL && ko_obj_is_exception_instance(exc)) {
                size_t n, *values;
                ko_obj_exception_get_traceback(exc, &n, &values);
                if (n > 0) {
                    ko_assert(n % 3 == 0);
                    result->exception_line = (int)values[1];
                    strncpy(result->exception_filename, qstr_str(values[0]),
                            sizeof(result->exception_filename) - 1);
                    result->exception_filename[sizeof(result->exception_filename) - 1] = '\0';
                }
            }
        }
    }
    if (exec_flags & EXEC_FLAG_PRINT_EOF) {
        write_eof();
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, KO_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_FILENAME,
                                 result);
}

// ---------------------------------------------------------------------------------------------
// The raw prompt and its raw-paste reader

struct ko_reader_stdin_t {
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
};

static ko_uint_t ko_reader_stdin_readbyte(void *data) {
    ko_reader_stdin_t *reader = (ko_reader_stdin_t *)data;
    if (reader->eof) {
        return KO_READER_EOF;
    }
    int c = ko_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_C) {
        reader->eof = true;
        write_eof();
        ko_obj_t kbd = KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_kbd_exception));
        ko_obj_exception_clear_traceback(kbd);
        nlr_raise(kbd);
    }
    if (c == CHAR_CTRL_D) {
        reader->eof = true;
        write_eof();
        return KO_READER_EOF;
    }
    if (--reader->window_remain == 0) {
        ko_hal_stdout_tx_strn("\x01", 1); // a new window grant
        reader->window_remain = reader->window_max;
    }
    return (ko_uint_t)(uint8_t)c;
}

static void ko_reader_stdin_close(void *data) {
    ko_reader_stdin_t *reader = (ko_reader_stdin_t *)data;
    if (!reader->eof) {
        // The compiler stopped early: tell the host, then drain the rest of its transfer.
        reader->eof = true;
        write_eof();
        for (;;) {
            int c = ko_hal_stdin_rx_chr();
            if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
                break;
            }
        }
    }
}

static int pyexec_raw_repl_process_paste(void) {
    // Window of 128 bytes, little endian, then the first grant.
    ko_hal_stdout_tx_strn("R\x01\x80\x00\x01", 5);
    ko_reader_stdin_t reader_stdin = {false, 128, 128};
    ko_reader_t reader = {&reader_stdin, ko_reader_stdin_readbyte, ko_reader_stdin_close};
    return parse_compile_execute(&reader, KO_PARSE_FILE_INPUT,
                                 EXEC_FLAG_PRINT_EOF | EXEC_FLAG_SOURCE_IS_READER, nullptr);
}

// Collects one block of the raw prompt into line; returns the character that ended it.
static int raw_repl_collect(vstr_t *line) {
    for (;;) {
        int c = ko_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_A || c == CHAR_CTRL_B || c == CHAR_CTRL_D) {
            return c;
        }
        if (c == CHAR_CTRL_C) {
            vstr_reset(line);
            continue;
        }
        vstr_add_byte(line, (uint8_t)c);
    }
}

int pyexec_raw_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);

raw_repl_reset:
    ko_hal_stdout_tx_str("raw REPL; CTRL-B to exit\r\n");

    for (;;) {
        vstr_reset(&line);
        ko_hal_stdout_tx_str(">");

        // Collecting the block may run out of memory for an overlong transfer: report it on the
        // error channel and stay at the prompt rather than halting the board.
        int c;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            c = raw_repl_collect(&line);
            nlr_pop();
        } else {
            // Drain what the host still sends for this block.
            for (;;) {
                int d = ko_hal_stdin_rx_chr();
                if (d == CHAR_CTRL_D || d == CHAR_CTRL_C) {
                    break;
                }
            }
            vstr_clear(&line);
            vstr_init(&line, 32);
            ko_hal_stdout_tx_str("OK");
            write_eof();
            ko_obj_print_exception(&ko_plat_print, KO_OBJ_FROM_PTR(nlr.ret_val));
            write_eof();
            continue;
        }

        if (c == CHAR_CTRL_A) {
            if (line.len == 2 && line.buf[0] == CHAR_CTRL_E) {
                if (line.buf[1] == 'A') {
                    int ret = pyexec_raw_repl_process_paste();
                    if (ret & PYEXEC_FORCED_EXIT) {
                        vstr_clear(&line);
                        return ret;
                    }
                } else {
                    ko_hal_stdout_tx_strn("R\x00", 2); // this variant is not supported
                }
                continue;
            }
            goto raw_repl_reset;
        }
        if (c == CHAR_CTRL_B) {
            ko_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
            return 0;
        }
        // Ctrl-D: run the block, or soft reset on an empty one.
        ko_hal_stdout_tx_str("OK");
        if (line.len == 0) {
            ko_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            return PYEXEC_FORCED_EXIT;
        }
        int ret = parse_compile_execute(&line, KO_PARSE_FILE_INPUT,
                                        EXEC_FLAG_PRINT_EOF | EXEC_FLAG_SOURCE_IS_VSTR, nullptr);
        if (ret & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD)) {
            vstr_clear(&line);
            return ret;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The friendly prompt

static bool is_ident_char(char c) {
    return unichar_isalnum((unichar)(uint8_t)c) || c == '_';
}

static bool starts_compound_statement(const char *input) {
    if (input[0] == '@') {
        return true;
    }
    static const char *const keywords[] = {"if", "while", "for", "try", "with", "def", "class"};
    for (const char *kw : keywords) {
        size_t n = strlen(kw);
        if (strncmp(input, kw, n) == 0 && (input[n] == '\0' || !is_ident_char(input[n]))) {
            return true;
        }
    }
    return false;
}

bool ko_repl_continue_with_input(const char *input) {
    if (input[0] == '\0') {
        return false;
    }
    bool starts_with_compound_keyword = starts_compound_statement(input);

    enum { Q_NONE, Q_1_SINGLE, Q_1_DOUBLE, Q_3_SINGLE, Q_3_DOUBLE };
    int in_quote = Q_NONE;
    int n_paren = 0, n_brack = 0, n_brace = 0;
    const char *i = input;
    for (; *i; i++) {
        if (*i == '\'') {
            if ((in_quote == Q_NONE || in_quote == Q_3_SINGLE) && i[1] == '\'' && i[2] == '\'') {
                i += 2;
                in_quote = Q_3_SINGLE - in_quote;
            } else if (in_quote == Q_NONE || in_quote == Q_1_SINGLE) {
                in_quote = Q_1_SINGLE - in_quote;
            }
        } else if (*i == '"') {
            if ((in_quote == Q_NONE || in_quote == Q_3_DOUBLE) && i[1] == '"' && i[2] == '"') {
                i += 2;
                in_quote = Q_3_DOUBLE - in_quote;
            } else if (in_quote == Q_NONE || in_quote == Q_1_DOUBLE) {
                in_quote = Q_1_DOUBLE - in_quote;
            }
        } else if (*i == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            if (in_quote != Q_NONE) {
                i++;
            }
        } else if (in_quote == Q_NONE) {
            switch (*i) {
                case '(': n_paren++; break;
                case ')': n_paren--; break;
                case '[': n_brack++; break;
                case ']': n_brack--; break;
                case '{': n_brace++; break;
                case '}': n_brace--; break;
                default: break;
            }
        }
    }
    if (in_quote == Q_3_SINGLE || in_quote == Q_3_DOUBLE) {
        return true;
    }
    if (in_quote == Q_NONE && (n_paren > 0 || n_brack > 0 || n_brace > 0)) {
        return true;
    }
    if (i[-1] == '\\') {
        return true;
    }
    return starts_with_compound_keyword && i[-1] != '\n';
}

static void print_banner(void) {
    ko_hal_stdout_tx_str("\r\n");
    // The same text as the first line of the boot report.
    ko_hal_stdout_tx_str("Norvane Kestrel " KORU_GIT_TAG " on " KORU_BUILD_DATE
                         "; " KESTREL_BOARD_NAME " with " KESTREL_PROCESSOR_NAME);
    ko_hal_stdout_tx_str("\r\n");
}

// Reads one input at the friendly prompt: a line and, while the continuation rule asks for it,
// further lines. Returns the editor's result; INPUT_ABANDONED when Ctrl-C drops a continued input.
#define INPUT_ABANDONED (-2)
// A paste (Ctrl-E) was collected into the line and ended with Ctrl-D.
#define INPUT_PASTED (-3)

static int friendly_read_input(vstr_t *line) {
    int ret = readline(line, ">>> ");
    if (ret != 0 || line->len == 0) {
        return ret;
    }
    while (ko_repl_continue_with_input(vstr_null_terminated_str(line))) {
        vstr_add_byte(line, '\n');
        int cont = readline(line, "... ");
        if (cont == CHAR_CTRL_C) {
            return INPUT_ABANDONED;
        }
        if (cont == CHAR_CTRL_D) {
            break; // ends the input at once
        }
    }
    return 0;
}

// Paste mode: collects characters, echoing them, until Ctrl-D (run it) or Ctrl-C (drop it).
static int friendly_read_paste(vstr_t *line) {
    ko_hal_stdout_tx_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    vstr_reset(line);
    for (;;) {
        int c = ko_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C) {
            ko_hal_stdout_tx_str("\r\n");
            return INPUT_ABANDONED;
        }
        if (c == CHAR_CTRL_D) {
            ko_hal_stdout_tx_str("\r\n");
            return INPUT_PASTED;
        }
        vstr_add_byte(line, (uint8_t)c);
        if (c == '\r') {
            ko_hal_stdout_tx_str("\r\n=== ");
        } else {
            char ch = (char)c;
            ko_hal_stdout_tx_strn(&ch, 1);
        }
    }
}

int pyexec_friendly_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);

friendly_repl_reset:
    print_banner();

    for (;;) {
        // A program that stopped with the heap locked must not leave it locked.
        KO_STATE_THREAD(gc_lock_depth) = 0;
        vstr_reset(&line);

        // Reading may raise (memory exhausted while the buffer grows): report it and go on. The
        // partial input is dropped, and so is the rest of the line being read: running a
        // truncated text, or reading on into a buffer that cannot grow, would only fail again,
        // and outside this handler.
        nlr_buf_t nlr;
        int ret;
        volatile bool pasting = false; // read after a non-local return
        if (nlr_push(&nlr) == 0) {
            ret = friendly_read_input(&line);
            if (ret == CHAR_CTRL_E) {
                pasting = true;
                ret = friendly_read_paste(&line);
            }
            nlr_pop();
        } else {
            if (pasting) {
                // The rest of the paste must not be taken for typed lines.
                for (;;) {
                    int d = ko_hal_stdin_rx_chr();
                    if (d == CHAR_CTRL_D || d == CHAR_CTRL_C) {
                        break;
                    }
                }
            }
            ko_handle_pending_internal(KO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
            ko_hal_stdout_tx_str("\r\n");
            ko_obj_print_exception(&ko_plat_print, KO_OBJ_FROM_PTR(nlr.ret_val));
            if (!pasting && readline_line_unfinished()) {
                // The rest of the line that could not be read must not become a line of its
                // own: what follows a guard (`if 0: ...`) would run unguarded.
                for (;;) {
                    int d = ko_hal_stdin_rx_chr();
                    if (d == '\r' || d == CHAR_CTRL_C) {
                        break;
                    }
                }
            }
            vstr_clear(&line);
            vstr_init(&line, 32);
            continue;
        }

        if (ret == CHAR_CTRL_A) {
            ko_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
            return 0;
        } else if (ret == CHAR_CTRL_B) {
            ko_hal_stdout_tx_str("\r\n");
            goto friendly_repl_reset;
        } else if (ret == CHAR_CTRL_C) {
            ko_hal_stdout_tx_str("\r\n");
            continue;
        } else if (ret == INPUT_ABANDONED) {
            if (!pasting) {
                ko_hal_stdout_tx_str("\r\n");
            }
            continue;
        } else if (ret == CHAR_CTRL_D) {
            ko_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            return PYEXEC_FORCED_EXIT;
        } else if (ret == INPUT_PASTED) {
            ret = parse_compile_execute(
                &line, KO_PARSE_FILE_INPUT,
                EXEC_FLAG_ALLOW_DEBUGGING | EXEC_FLAG_IS_REPL | EXEC_FLAG_SOURCE_IS_VSTR, nullptr);
        } else {
            if (line.len == 0) {
                continue;
            }
            ret = parse_compile_execute(
                &line, KO_PARSE_SINGLE_INPUT,
                EXEC_FLAG_ALLOW_DEBUGGING | EXEC_FLAG_IS_REPL | EXEC_FLAG_SOURCE_IS_VSTR, nullptr);
        }
        if (ret & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD)) {
            vstr_clear(&line);
            return ret;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Completion

static bool is_name_char(char c) {
    return unichar_isalnum((unichar)(uint8_t)c) || c == '_' || c == '.';
}

// The attribute `q` of obj, or null when it has none (exceptions count as absence).
static ko_obj_t lookup_attr_quiet(ko_obj_t obj, qstr q) {
    ko_obj_t dest[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    ko_load_method_protected(obj, q, dest, true);
    return dest[0];
}

static bool completion_exists(ko_obj_t obj, qstr q) {
    if (obj != KO_OBJ_NULL) {
        return lookup_attr_quiet(obj, q) != KO_OBJ_NULL;
    }
    return ko_map_lookup((ko_map_t *)&ko_builtin_module_map, KO_OBJ_NEW_QSTR(q), KO_MAP_LOOKUP) !=
               nullptr ||
           ko_map_lookup((ko_map_t *)&ko_builtin_extensible_module_map, KO_OBJ_NEW_QSTR(q),
                         KO_MAP_LOOKUP) != nullptr;
}

static void print_completions(const ko_print_t *print, const char *s_start, size_t s_len,
                              ko_obj_t obj, qstr q_first, qstr q_last) {
    const int WORD_SLOT_LEN = 16;
    const int MAX_LINE_LEN = 4 * WORD_SLOT_LEN;
    int line_len = MAX_LINE_LEN; // force a new line first
    for (qstr q = q_first; q <= q_last; ++q) {
        size_t d_len;
        const char *d_str = (const char *)qstr_data(q, &d_len);
        if (s_len == 0 && d_str[0] == '_') {
            continue;
        }
        if (d_len < s_len || strncmp(s_start, d_str, s_len) != 0 || !completion_exists(obj, q)) {
            continue;
        }
        int gap = (line_len + WORD_SLOT_LEN - 1) / WORD_SLOT_LEN * WORD_SLOT_LEN - line_len;
        if (gap < 2) {
            gap += WORD_SLOT_LEN;
        }
        if (line_len + gap + (int)d_len <= MAX_LINE_LEN) {
            for (int i = 0; i < gap; i++) {
                ko_print_str(print, " ");
            }
            ko_print_str(print, d_str);
            line_len += gap + (int)d_len;
        } else {
            ko_printf(print, "\n%s", d_str);
            line_len = (int)d_len;
        }
    }
    ko_print_str(print, "\n");
}

size_t ko_repl_autocomplete(const char *str, size_t len, const ko_print_t *print,
                            const char **compl_str) {
    const char *org_str = str;
    const char *top = str + len;

    // The start of the dotted name being typed.
    for (const char *s = top; --s >= str;) {
        if (!is_name_char(*s)) {
            ++s;
            str = s;
            break;
        }
    }

    ko_obj_t obj = KO_OBJ_FROM_PTR(&ko_module___main__);
    for (;;) {
        const char *s_start = str;
        while (str < top && *str != '.') {
            ++str;
        }
        size_t s_len = (size_t)(str - s_start);
        if (str < top) {
            // A component before the last: follow it.
            qstr q = qstr_find_strn(s_start, s_len);
            if (q == KO_QSTRnull) {
                return 0;
            }
            ko_obj_t next = lookup_attr_quiet(obj, q);
            if (next == KO_OBJ_NULL) {
                return 0;
            }
            obj = next;
            ++str;
            continue;
        }

        // The last component is the prefix.
        if (len > 6 && strncmp(org_str, "import ", 7) == 0) {
            obj = KO_OBJ_NULL; // complete module names
        }
        qstr q_first = 0, q_last = 0;
        size_t match_len = 0;
        const char *match_str = nullptr;
        size_t total = QSTR_TOTAL();
        for (qstr q = 2; q < total; ++q) {
            size_t d_len;
            const char *d_str = (const char *)qstr_data(q, &d_len);
            if (s_len == 0 && d_str[0] == '_') {
                continue;
            }
            if (d_len < s_len || strncmp(s_start, d_str, s_len) != 0 ||
                !completion_exists(obj, q)) {
                continue;
            }
            if (match_str == nullptr) {
                match_str = d_str;
                match_len = d_len;
                q_first = q;
            } else {
                // The common prefix of all matches so far.
                size_t j = s_len;
                while (j < match_len && j < d_len && match_str[j] == d_str[j]) {
                    ++j;
                }
                match_len = j;
            }
            q_last = q;
        }

        if (match_str == nullptr) {
            // At the start of the line, a prefix of "import " completes to it.
            static const char import_str[] = "import ";
            if (s_start == org_str && s_len > 0 && s_len < sizeof(import_str) - 1 &&
                strncmp(s_start, import_str, s_len) == 0) {
                *compl_str = import_str + s_len;
                return sizeof(import_str) - 1 - s_len;
            }
            return 0;
        }
        if (q_first == q_last || match_len > s_len) {
            *compl_str = match_str + s_len;
            return match_len - s_len;
        }
        print_completions(print, s_start, s_len, obj, q_first, q_last);
        return (size_t)-1;
    }
}
