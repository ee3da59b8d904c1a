// The built-in exception types and their hierarchy, exception and traceback objects, creation
// with compressed messages, traceback entries, matching, attributes, printing and the raise
// functions. See py/objexcept.h for the layout and the out-of-memory fallbacks.
#include "py/objexcept.h"

#include <cstring>

#include "py/gc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------------------------
// Traceback objects

static void traceback_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_printf(print, "<%q object at %p>", (qstr)KO_QSTR_traceback, self_in);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_traceback, KO_QSTR_traceback, KO_TYPE_FLAG_NONE, print,
                         traceback_print);

// Its null data is what makes ko_obj_exception_get_traceback report zero words for an exception
// that has recorded nothing.
const ko_obj_traceback_t ko_const_empty_traceback_obj = {{&ko_type_traceback}, 0, 0, nullptr};

// The cast only satisfies the non-const traceback field. The record is constant data, so code that
// writes through that field must first compare it with this address, as
// ko_obj_exception_add_traceback does.
static inline ko_obj_traceback_t *empty_traceback(void) {
    return const_cast<ko_obj_traceback_t *>(&ko_const_empty_traceback_obj);
}

// The same cast for the args field; nothing here writes to a tuple once args points at it.
static inline ko_obj_tuple_t *empty_tuple(void) {
    return const_cast<ko_obj_tuple_t *>(&ko_const_empty_tuple_obj);
}

// ---------------------------------------------------------------------------------------------
// The exception types

#define KO_DEFINE_EXCEPTION(exc_name, base_name)                                                   \
    KO_DEFINE_CONST_OBJ_TYPE(ko_type_##exc_name, KO_QSTR_##exc_name, KO_TYPE_FLAG_NONE, make_new,  \
                             ko_obj_exception_make_new, print, ko_obj_exception_print, attr,       \
                             ko_obj_exception_attr, parent, &ko_type_##base_name)

// The root has no parent slot, so it cannot come from the macro above, which insists on a base.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_BaseException, KO_QSTR_BaseException, KO_TYPE_FLAG_NONE, make_new,
                         ko_obj_exception_make_new, print, ko_obj_exception_print, attr,
                         ko_obj_exception_attr);

// SystemExit, KeyboardInterrupt and GeneratorExit hang directly from the root: matching them
// against Exception finds no such parent, so `except Exception` does not catch them.
KO_DEFINE_EXCEPTION(SystemExit, BaseException);
KO_DEFINE_EXCEPTION(KeyboardInterrupt, BaseException);
KO_DEFINE_EXCEPTION(GeneratorExit, BaseException);
// A reload request: outside Exception, so `except Exception` lets it through.
KO_DEFINE_EXCEPTION(ReloadException, BaseException);
KO_DEFINE_EXCEPTION(Exception, BaseException);
KO_DEFINE_EXCEPTION(ArithmeticError, Exception);
KO_DEFINE_EXCEPTION(OverflowError, ArithmeticError);
KO_DEFINE_EXCEPTION(ZeroDivisionError, ArithmeticError);
KO_DEFINE_EXCEPTION(AssertionError, Exception);
KO_DEFINE_EXCEPTION(AttributeError, Exception);
KO_DEFINE_EXCEPTION(EOFError, Exception);
KO_DEFINE_EXCEPTION(ImportError, Exception);
// A handler for LookupError takes both IndexError and KeyError, since matching follows the parent
// links.
KO_DEFINE_EXCEPTION(LookupError, Exception);
KO_DEFINE_EXCEPTION(IndexError, LookupError);
KO_DEFINE_EXCEPTION(KeyError, LookupError);
KO_DEFINE_EXCEPTION(MemoryError, Exception);
KO_DEFINE_EXCEPTION(NameError, Exception);
KO_DEFINE_EXCEPTION(OSError, Exception);
KO_DEFINE_EXCEPTION(ConnectionError, OSError);
KO_DEFINE_EXCEPTION(BrokenPipeError, ConnectionError);
KO_DEFINE_EXCEPTION(TimeoutError, OSError);
KO_DEFINE_EXCEPTION(RuntimeError, Exception);
KO_DEFINE_EXCEPTION(NotImplementedError, RuntimeError);
KO_DEFINE_EXCEPTION(StopIteration, Exception);
KO_DEFINE_EXCEPTION(SyntaxError, Exception);
KO_DEFINE_EXCEPTION(IndentationError, SyntaxError);
KO_DEFINE_EXCEPTION(TypeError, Exception);
KO_DEFINE_EXCEPTION(ValueError, Exception);
KO_DEFINE_EXCEPTION(UnicodeError, ValueError);

// A ready-made constant, so using it needs no allocation. The functions here that change the
// traceback of an existing exception compare against its address first.
const ko_obj_exception_t ko_const_GeneratorExit_obj = {
    {&ko_type_GeneratorExit},
    const_cast<ko_obj_tuple_t *>(&ko_const_empty_tuple_obj),
    const_cast<ko_obj_traceback_t *>(&ko_const_empty_traceback_obj)};

// ---------------------------------------------------------------------------------------------
// Classification

bool ko_obj_is_native_exception_instance(ko_obj_t self_in) {
    // The built-in exception types share one constructor, so comparing that slot settles the
    // question without walking up the parents. A type with another constructor gives false, even
    // if it derives from BaseException.
    return KO_OBJ_TYPE_GET_SLOT_OR_NULL(ko_obj_get_type(self_in), make_new) ==
           ko_obj_exception_make_new;
}

// Accepts type objects only: an exception instance gives false here and belongs in
// ko_obj_is_exception_instance.
bool ko_obj_is_exception_type(ko_obj_t self_in) {
    if (!ko_obj_is_type(self_in, &ko_type_type)) {
        return false;
    }
    const ko_obj_type_t *self = (const ko_obj_type_t *)KO_OBJ_TO_PTR(self_in);
    // Quick answer for the built-in types; only classes with another constructor pay for the
    // subclass test below.
    if (KO_OBJ_TYPE_GET_SLOT_OR_NULL(self, make_new) == ko_obj_exception_make_new) {
        return true;
    }
    // A class written in Python.
    return ko_obj_is_subclass_fast(self_in, KO_OBJ_FROM_PTR(&ko_type_BaseException));
}

// Asks about the object's type, so built-in exceptions and instances of Python subclasses go
// through the same tests.
bool ko_obj_is_exception_instance(ko_obj_t self_in) {
    return ko_obj_is_exception_type(KO_OBJ_FROM_PTR(ko_obj_get_type(self_in)));
}

ko_obj_exception_t *ko_obj_exception_get_native(ko_obj_t self_in) {
    // The caller must already know that this is an exception; another object would be read with
    // the wrong layout.
    ko_assert(ko_obj_is_exception_instance(self_in));
    if (ko_obj_is_native_exception_instance(self_in)) {
        return (ko_obj_exception_t *)KO_OBJ_TO_PTR(self_in);
    }
    // An instance of a Python subclass: its native object, held by the class machinery.
    return (ko_obj_exception_t *)KO_OBJ_TO_PTR(
        ko_obj_cast_to_native_base(self_in, KO_OBJ_FROM_PTR(&ko_type_BaseException)));
}

// exc may be a class or an instance; an instance is replaced by its type, so both take the same
// test. Matching an IndexError instance against LookupError fails the identity test, then succeeds
// through the parent link.
bool ko_obj_exception_match(ko_obj_t exc, ko_const_obj_t exc_type) {
    if (!ko_obj_is_type(exc, &ko_type_type)) {
        exc = KO_OBJ_FROM_PTR(ko_obj_get_type(exc));
    }
    return exc == exc_type || ko_obj_is_subclass_fast(exc, exc_type);
}

// ---------------------------------------------------------------------------------------------
// Creation

ko_obj_t ko_obj_exception_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 0, KO_OBJ_FUN_ARGS_MAX, false);

    // This allocator returns null instead of raising: an exception raised for lack of memory would
    // itself have to be created here.
    ko_obj_exception_t *o = m_new_obj_maybe(ko_obj_exception_t);
    if (o == nullptr) {
        // Shared: a later emergency overwrites it.
        o = (ko_obj_exception_t *)&KO_STATE_VM(ko_emergency_exception_obj);
    }
    // All three fields are set, because the emergency record may still hold those of an earlier
    // exception.
    o->base.type = type;
    o->traceback = empty_traceback();
    // args gets a valid tuple before one is allocated, so if that allocation fails the exception
    // still goes out, merely without its arguments.
    o->args = empty_tuple();
    if (n_args > 0) {
        ko_obj_tuple_t *tuple = m_new_obj_var_maybe(ko_obj_tuple_t, items, ko_obj_t, n_args);
        if (tuple != nullptr) {
            tuple->base.type = &ko_type_tuple;
            tuple->len = n_args;
            // Copied, because the array may live on the caller's stack, as the single argument of
            // ko_obj_new_exception_arg1 does.
            memcpy(tuple->items, args, n_args * sizeof(ko_obj_t));
            o->args = tuple;
        }
    }
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_exception(const ko_obj_type_t *exc_type) {
    return ko_obj_new_exception_args(exc_type, 0, nullptr);
}

ko_obj_t ko_obj_new_exception_arg1(const ko_obj_type_t *exc_type, ko_obj_t arg) {
    return ko_obj_new_exception_args(exc_type, 1, &arg);
}

ko_obj_t ko_obj_new_exception_args(const ko_obj_type_t *exc_type, size_t n_args,
                                   const ko_obj_t *args) {
    // Only built-in exception types may be passed: the shared constructor is called directly, so a
    // Python subclass would never have its own run.
    ko_assert(KO_OBJ_TYPE_GET_SLOT_OR_NULL(exc_type, make_new) == ko_obj_exception_make_new);
    return ko_obj_exception_make_new(exc_type, n_args, 0, args);
}

// msg goes through the formatter with no arguments behind it, so it must not contain conversions
// that expect one; ko_raise_msg_str is the way to pass arbitrary text.
ko_obj_t ko_obj_new_exception_msg(const ko_obj_type_t *exc_type, ko_rom_error_text_t msg) {
    return ko_obj_new_exception_msg_varg(exc_type, msg);
}

ko_obj_t ko_obj_new_exception_msg_varg(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt,
                                       ...) {
    va_list args;
    va_start(args, fmt);
    ko_obj_t exc = ko_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    return exc;
}

// The message buffer while formatting. Growth stops at the first failed reallocation; from then
// on writes are cut to the room left, keeping one byte for the terminator.
struct exc_printer_t {
    bool allow_growth;
    // Bytes owned at buf. Once text has been added, len stays below this so that the terminator
    // has a place.
    size_t alloc;
    size_t len;
    uint8_t *buf;
};

// Print callback that appends a piece of text. It returns nothing, so the formatter carries on
// unaware when a piece is cut.
static void exc_add_strn(void *data, const char *str, size_t len) {
    exc_printer_t *pr = (exc_printer_t *)data;
    // The extra 1 is the terminator: with alloc 20 and len 18, one more byte fits and two do not.
    if (pr->len + len + 1 > pr->alloc) {
        if (pr->allow_growth) {
            // Counting from alloc rather than from len leaves slack for later pieces: alloc 20 and
            // a piece of 5 bytes give 41.
            size_t new_alloc = pr->alloc + len + 16;
            // On failure the old block stays in use, so buf and alloc are replaced together and
            // only on success.
            uint8_t *buf = m_renew_maybe(uint8_t, pr->buf, pr->alloc, new_alloc, true);
            if (buf == nullptr) {
                pr->allow_growth = false;
            } else {
                pr->buf = buf;
                pr->alloc = new_alloc;
            }
        }
        if (!pr->allow_growth) {
            // Keeps what fits: with alloc 20 and len 18 one byte is copied. At len 19 this gives
            // 0, and further pieces vanish.
            len = pr->alloc - pr->len - 1;
        }
    }
    memcpy(pr->buf + pr->len, str, len);
    pr->len += len;
}

// Steps down as memory runs short: the formatted message, then an empty string, then no argument
// at all. The va_list is consumed here, but va_end remains the job of the function that started
// it.
ko_obj_t ko_obj_new_exception_msg_vlist(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt,
                                        va_list args) {
    ko_assert(fmt != nullptr);
    // Sized from the plain text, so that most messages format without reallocation.
    size_t alloc = decompress_length(fmt);
    ko_obj_str_t *o_str = nullptr;
    uint8_t *buf = nullptr;
    // When the heap cannot serve requests both pointers stay null, and the checks below treat that
    // like a failed allocation.
    if (gc_alloc_possible()) {
        o_str = m_new_obj_maybe(ko_obj_str_t);
        buf = m_new_maybe(uint8_t, alloc);
    }
    // Without a string object nothing can carry the text, so a buffer that was obtained goes
    // unused too.
    if (o_str == nullptr) {
        return ko_obj_new_exception(exc_type);
    }
    o_str->base.type = &ko_type_str;
    if (buf == nullptr) {
        o_str->len = 0;
        o_str->data = (const uint8_t *)"";
        o_str->hash = qstr_compute_hash(o_str->data, 0);
    } else {
        exc_printer_t pr = {true, alloc, 0, buf};
        ko_print_t print = {&pr, exc_add_strn};
        ko_vcprintf(&print, fmt, args);
        // The printer may have moved the text, hence pr.buf and not buf from here on.
        pr.buf[pr.len] = '\0';
        o_str->len = pr.len;
        o_str->data = pr.buf;
        // The hash must agree with the stored bytes, so it is computed from the final text, after
        // any cut.
        o_str->hash = qstr_compute_hash(pr.buf, pr.len);
    }
    ko_obj_t arg = KO_OBJ_FROM_PTR(o_str);
    return ko_obj_exception_make_new(exc_type, 1, 0, &arg);
}

// Turns preallocated storage into an exception without arguments, taking nothing from the heap.
void ko_obj_exception_initialize0(ko_state_exception_storage_t *storage,
                                  const ko_obj_type_t *type) {
    ko_obj_exception_t *o = (ko_obj_exception_t *)storage;
    o->base.type = type;
    o->args = empty_tuple();
    // Must follow the assignment of the type, because clearing finds the native record by looking
    // at that type.
    ko_obj_exception_clear_traceback(KO_OBJ_FROM_PTR(o));
}

// Gives the first argument, or None if there is none; further arguments are ignored.
// ko_obj_exception_attr answers StopIteration's value attribute with it.
ko_obj_t ko_obj_exception_get_value(ko_obj_t self_in) {
    ko_obj_exception_t *self = ko_obj_exception_get_native(self_in);
    if (self->args->len == 0) {
        return ko_const_none;
    }
    return self->args->items[0];
}

// ---------------------------------------------------------------------------------------------
// Tracebacks

void ko_obj_exception_clear_traceback(ko_obj_t self_in) {
    ko_obj_exception_t *self = ko_obj_exception_get_native(self_in);
    if (self != &ko_const_GeneratorExit_obj) { // read-only data
        self->traceback = empty_traceback();
    }
}

// The largest word count the packed alloc and len fields hold, rounded down to whole entries.
static constexpr size_t TRACEBACK_MAX_WORDS =
    ((size_t(1) << (8 * sizeof(size_t) / 2)) - 1) / TRACEBACK_ENTRY_LEN * TRACEBACK_ENTRY_LEN;

// Records one frame as best it can: when memory or room in the counters runs out, the entry is
// dropped and the function returns normally, so the raise in progress goes on.
void ko_obj_exception_add_traceback(ko_obj_t self_in, qstr file, size_t line, qstr block) {
    ko_obj_exception_t *self = ko_obj_exception_get_native(self_in);
    if (self == &ko_const_GeneratorExit_obj) {
        return; // a constant: it never records entries
    }
    // The first entry needs a record that may be written; appending to the shared empty one would
    // write to constant data.
    if (self->traceback == nullptr || self->traceback == &ko_const_empty_traceback_obj) {
        ko_obj_traceback_t *tb = m_new_obj_maybe(ko_obj_traceback_t);
        if (tb == nullptr) {
            tb = (ko_obj_traceback_t *)&KO_STATE_VM(ko_emergency_traceback_obj);
        }
        tb->base.type = &ko_type_traceback;
        // Cleared by hand, since the emergency record may carry counts and data from an earlier
        // exception.
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        self->traceback = tb;
    }
    ko_obj_traceback_t *tb = self->traceback;
    // Also true when an earlier call set up the record but got no memory for its data, so each new
    // frame tries again.
    if (tb->data == nullptr) {
        tb->data = m_new_maybe(size_t, TRACEBACK_ENTRY_LEN);
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = TRACEBACK_ENTRY_LEN;
        tb->len = 0;
    } else if (tb->len + 2 >= tb->alloc) {
        // The word counts are half-word fields: a traceback that would outgrow them stops here
        // rather than wrapping round and writing past its data.
        if ((size_t)tb->alloc + TRACEBACK_ENTRY_LEN > TRACEBACK_MAX_WORDS) {
            // With a 32-bit size_t the fields are 16 bits wide and the cap is 65535 words, or
            // 21845 entries. The earliest entries are kept.
            return;
        }
        // Grows by exactly one entry. With len 3 and alloc 3 the test 3 + 2 >= 3 holds and 6 words
        // are requested; with len 0 and alloc 3 it fails, as the entry already fits.
        size_t *data =
            m_renew_maybe(size_t, tb->data, tb->alloc, tb->alloc + TRACEBACK_ENTRY_LEN, true);
        if (data == nullptr) {
            // data, alloc and len are untouched, so the entries recorded so far stay readable.
            return;
        }
        tb->data = data;
        tb->alloc += TRACEBACK_ENTRY_LEN;
    }
    size_t *entry = &tb->data[tb->len];
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len += TRACEBACK_ENTRY_LEN;
}

// Hands out a pointer into the live record, not a copy, so adding another entry may move the data
// away from it. *n counts words, not entries: two frames give 6.
void ko_obj_exception_get_traceback(ko_obj_t self_in, size_t *n, size_t **values) {
    ko_obj_exception_t *self = ko_obj_exception_get_native(self_in);
    if (self->traceback == nullptr || self->traceback->data == nullptr) {
        *n = 0;
        *values = nullptr;
    } else {
        *n = self->traceback->len;
        *values = self->traceback->data;
    }
}

// ---------------------------------------------------------------------------------------------
// Printing and attributes

void ko_obj_exception_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    ko_obj_exception_t *o = ko_obj_exception_get_native(o_in);
    // The flag leaves the type name out. The name printed below comes from the native record,
    // which for an instance of a Python subclass is a separate object with its own type field.
    bool subclass_named = (kind & PRINT_EXC_SUBCLASS) != 0;
    ko_print_kind_t k = (ko_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    // PRINT_STR shows the arguments alone: ValueError(7) prints as 7, while PRINT_EXC gives
    // "ValueError: 7".
    if (!subclass_named && (k == PRINT_REPR || k == PRINT_EXC)) {
        ko_printf(print, "%q", (qstr)o->base.type->name);
    }
    if (k == PRINT_EXC) {
        ko_print_str(print, ": ");
    }
    if (k == PRINT_STR || k == PRINT_EXC) {
        if (o->args->len == 1) {
            // A lone argument is printed in its str form even for PRINT_EXC, so a text argument
            // appears without quotes.
            ko_obj_print_helper(print, o->args->items[0], PRINT_STR);
            return;
        }
        if (o->args->len == 0) {
            // With no arguments PRINT_STR prints nothing, and PRINT_EXC ends after the colon and
            // space.
            return;
        }
    }
    // Reached for repr or for two or more arguments; the tuple's own printing supplies the
    // parentheses, as in ValueError(1, 2).
    ko_obj_print_helper(print, KO_OBJ_FROM_PTR(o->args), k);
}

// One entry point for load, store and delete. dest[0] is null for a load and receives the result;
// if it is still null afterwards, the name was not found. Otherwise dest[1] holds the value to
// store, or null to delete, and setting dest[0] to null reports success.
void ko_obj_exception_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    ko_obj_exception_t *self = ko_obj_exception_get_native(self_in);
    if (dest[0] != KO_OBJ_NULL) {
        // Store or delete.
        if (self == &ko_const_GeneratorExit_obj) {
            // Refused for every name, before any write could reach the constant object.
            ko_raise_msg(&ko_type_AttributeError, KO_ERROR_TEXT("can't set attribute"));
        }
        // Deleting __traceback__ is refused like any other name (dest[0] stays set).
        if (attr == KO_QSTR___traceback__ && dest[1] != KO_OBJ_NULL) {
            ko_obj_t value = dest[1];
            if (value == ko_const_none) {
                self->traceback = empty_traceback();
            } else if (ko_obj_is_type(value, &ko_type_traceback)) {
                // The record is shared, not copied: entries added through this exception also show
                // in any other that holds it. The empty constant may arrive here too, and
                // ko_obj_exception_add_traceback replaces it before writing.
                self->traceback = (ko_obj_traceback_t *)KO_OBJ_TO_PTR(value);
            } else {
                ko_raise_msg_varg(&ko_type_TypeError,
                                  KO_ERROR_TEXT("%q must be of type %q or %q, not %q"),
                                  (qstr)KO_QSTR___traceback__, (qstr)KO_QSTR_traceback,
                                  (qstr)KO_QSTR_None, ko_obj_get_type_qstr(value));
            }
            // Reports the store as done; for other names dest[0] stays set and the caller sees a
            // refusal.
            dest[0] = KO_OBJ_NULL;
        }
        return;
    }
    if (attr == KO_QSTR_args) {
        // The live tuple itself, not a copy.
        dest[0] = KO_OBJ_FROM_PTR(self->args);
    } else if (attr == KO_QSTR_value && self->base.type == &ko_type_StopIteration) {
        // The test above compares the native record's own type exactly, so no other exception type
        // offers this attribute.
        dest[0] = ko_obj_exception_get_value(self_in);
    } else if (attr == KO_QSTR___traceback__) {
        dest[0] = self->traceback ? KO_OBJ_FROM_PTR(self->traceback) : ko_const_none;
    }
}

// ---------------------------------------------------------------------------------------------
// Raising

ko_obj_t ko_make_raise_obj(ko_obj_t o) {
    // A class is called without arguments to make the instance, as in `raise ValueError`. For
    // anything that is no exception a TypeError is returned, not raised, so the caller has an
    // object to raise in every case.
    if (ko_obj_is_exception_type(o)) {
        return ko_call_function_n_kw(o, 0, 0, nullptr);
    }
    if (ko_obj_is_exception_instance(o)) {
        return o;
    }
    return ko_obj_new_exception_msg(&ko_type_TypeError,
                                    KO_ERROR_TEXT("exceptions must derive from BaseException"));
}

void ko_raise_msg(const ko_obj_type_t *exc_type, ko_rom_error_text_t msg) {
    // A null message is allowed here but not in the formatting path, which asserts on it, so it
    // takes the route without arguments. nlr_raise does not return, so the second call is not
    // reached after the first.
    if (msg == nullptr) {
        nlr_raise(ko_obj_new_exception(exc_type));
    }
    nlr_raise(ko_obj_new_exception_msg(exc_type, msg));
}

void ko_raise_msg_varg(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ko_obj_t exc = ko_obj_new_exception_msg_vlist(exc_type, fmt, args);
    // Must come before the raise: nlr_raise leaves this function for good, and a va_end placed
    // after it would never run.
    va_end(args);
    nlr_raise(exc);
}

void ko_raise_msg_vlist(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, va_list args) {
    nlr_raise(ko_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

void ko_raise_msg_str(const ko_obj_type_t *exc_type, const char *msg) {
    // Passing the text as an argument of "%s" keeps any percent sign in it from being read as a
    // conversion.
    ko_raise_msg_varg(exc_type, KO_ERROR_TEXT("%s"), msg);
}

void ko_raise_type(const ko_obj_type_t *exc_type) {
    nlr_raise(ko_obj_new_exception(exc_type));
}

void ko_raise_type_arg(const ko_obj_type_t *exc_type, ko_obj_t arg) {
    nlr_raise(ko_obj_new_exception_arg1(exc_type, arg));
}

void ko_raise_ValueError(ko_rom_error_text_t msg) {
    ko_raise_msg(&ko_type_ValueError, msg);
}
void ko_raise_TypeError(ko_rom_error_text_t msg) {
    ko_raise_msg(&ko_type_TypeError, msg);
}
void ko_raise_AttributeError(ko_rom_error_text_t msg) {
    ko_raise_msg(&ko_type_AttributeError, msg);
}
void ko_raise_RuntimeError(ko_rom_error_text_t msg) {
    ko_raise_msg(&ko_type_RuntimeError, msg);
}
void ko_raise_ImportError(ko_rom_error_text_t msg) {
    ko_raise_msg(&ko_type_ImportError, msg);
}
void ko_raise_IndexError(ko_rom_error_text_t msg) {
    ko_raise_msg(&ko_type_IndexError, msg);
}
void ko_raise_NotImplementedError(ko_rom_error_text_t msg) {
    ko_raise_msg(&ko_type_NotImplementedError, msg);
}

// Stamps out one variadic raiser per type. Each needs its own va_start, because a variadic
// function cannot forward its arguments to another one directly.
#define KO_DEFINE_RAISE_VARG(exc_name)                                                             \
    void ko_raise_##exc_name##_varg(ko_rom_error_text_t fmt, ...) {                                \
        va_list args;                                                                              \
        va_start(args, fmt);                                                                       \
        ko_obj_t exc = ko_obj_new_exception_msg_vlist(&ko_type_##exc_name, fmt, args);             \
        va_end(args);                                                                              \
        nlr_raise(exc);                                                                            \
    }
KO_DEFINE_RAISE_VARG(TypeError)
KO_DEFINE_RAISE_VARG(ValueError)
KO_DEFINE_RAISE_VARG(IndexError)
KO_DEFINE_RAISE_VARG(NotImplementedError)
KO_DEFINE_RAISE_VARG(OverflowError)

void ko_raise_StopIteration(ko_obj_t arg) {
    // Null means no value: the exception then has no arguments and reads back as None. An explicit
    // None is stored as an argument and reads the same.
    if (arg == KO_OBJ_NULL) {
        ko_raise_type(&ko_type_StopIteration);
    }
    ko_raise_type_arg(&ko_type_StopIteration, arg);
}

void ko_raise_OSError(int errno_) {
    // The number travels as the sole argument, as a small int.
    ko_raise_type_arg(&ko_type_OSError, KO_OBJ_NEW_SMALL_INT(errno_));
}

void ko_raise_OSError_errno_str(int errno_, ko_obj_t str) {
    // The array need only live until the constructor has copied it; args becomes (errno, str).
    ko_obj_t args[2] = {KO_OBJ_NEW_SMALL_INT(errno_), str};
    nlr_raise(ko_obj_new_exception_args(&ko_type_OSError, 2, args));
}

void ko_raise_ZeroDivisionError(void) {
    ko_raise_msg(&ko_type_ZeroDivisionError, KO_ERROR_TEXT("division by zero"));
}

void ko_raise_TypeError_int_conversion(ko_const_obj_t arg) {
    (void)arg;
    ko_raise_TypeError(KO_ERROR_TEXT("can't convert to int"));
}
