// The generic operations on values: the type of a word, truth, equality, conversion to machine
// integers and floats, length, indexing, subscription, buffers, protocols, object allocation and
// the printing of objects and tracebacks. Everything type-specific is reached through the slots.
#include "py/obj.h"

#include "py/print.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/stack.h"

// Types of the words that are neither small ints, pointers nor floats, by bits 3 and 4 of the
// word: bit 3 tells qstr (0) from immediate (1), bit 4 is the low payload bit (0 for None,
// 1 for False and True).
static const ko_obj_type_t *const immediate_types[4] = {
    &ko_type_str,
    &ko_type_NoneType,
    &ko_type_str,
    &ko_type_bool,
};

// The tests must run in this order: the float and immediate checks only make sense once words with
// bit 0 set and words ending in 00 are gone. KO_OBJ_NULL and KO_OBJ_SENTINEL must not be passed
// in, because both have the pointer form and the type would be read through address 0 or 4.
const ko_obj_type_t *ko_obj_get_type(ko_const_obj_t o) {
    if (ko_obj_is_small_int(o)) {
        return &ko_type_int;
    }
    if (ko_obj_is_obj(o)) {
        return ((const ko_obj_base_t *)o)->type;
    }
    // Among words ending in binary 10, only qstrs and immediates have the top nine bits clear and
    // low three bits 110. The NaN word 0x00400002 ends in 010, so it still counts as a float.
    if ((ko_obj_word(o) & 0xff800007) != 6) {
        return &ko_type_float;
    }
    // None is 0x0e, giving index 1; False (0x1e) and True (0x3e) both give 3. A qstr has bit 3
    // clear, so its index is 0 or 2 depending on whether its id is even or odd, which is why str
    // appears twice in the table.
    return immediate_types[(ko_obj_word(o) >> 3) & 3];
}

const char *ko_obj_get_type_str(ko_const_obj_t o) {
    return qstr_str(ko_obj_get_type(o)->name);
}

qstr ko_obj_get_type_qstr(ko_const_obj_t o) {
    return ko_obj_get_type(o)->name;
}

// Strings and bytes are recognised by sharing str's binary_op function, so another type record
// that uses the same function passes as well. Qstrs are answered first because they have no object
// header to read.
bool ko_obj_is_str_or_bytes(ko_const_obj_t o) {
    if (ko_obj_is_qstr(o)) {
        return true;
    }
    if (!ko_obj_is_obj(o)) {
        return false;
    }
    const ko_obj_type_t *type = ((const ko_obj_base_t *)o)->type;
    // The presence test has to come first: a slot index of 0 would make GET_SLOT read the word
    // before the slots array.
    return KO_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
           KO_OBJ_TYPE_GET_SLOT(type, binary_op) ==
               KO_OBJ_TYPE_GET_SLOT_OR_NULL(&ko_type_str, binary_op);
}

// Goes by the type's name and not its address, so different type records named `function` all
// match.
bool ko_obj_is_fun(ko_const_obj_t o) {
    return ko_obj_is_obj(o) && ((const ko_obj_base_t *)o)->type->name == KO_QSTR_function;
}

// A type counts as tuple-compatible when its iter slot is the very function the tuple type uses;
// ko_obj_get_array relies on this before reading the value as a tuple.
bool ko_obj_is_tuple_compatible(ko_const_obj_t o) {
    const ko_obj_type_t *type = ko_obj_get_type(o);
    return KO_OBJ_TYPE_HAS_SLOT(type, iter) &&
           KO_OBJ_TYPE_GET_SLOT(type, iter) == KO_OBJ_TYPE_GET_SLOT_OR_NULL(&ko_type_tuple, iter);
}

// ---------------------------------------------------------------------------------------------
// Allocation

void *ko_obj_malloc_helper(size_t num_bytes, const ko_obj_type_t *type) {
    // Only the type word is filled in here; the remaining fields are up to the caller.
    ko_obj_base_t *base = (ko_obj_base_t *)m_malloc(num_bytes);
    base->type = type;
    return base;
}

void *ko_obj_malloc_with_finaliser_helper(size_t num_bytes, const ko_obj_type_t *type) {
    ko_obj_base_t *base = (ko_obj_base_t *)m_malloc_with_finaliser(num_bytes);
    base->type = type;
    return base;
}

// ---------------------------------------------------------------------------------------------
// Printing

void ko_obj_print_helper(const ko_print_t *print, ko_obj_t o, ko_print_kind_t kind) {
    // Deeply nested containers print recursively.
    ko_cstack_check();
    // Containers that print their items through this helper come here for each one, so background
    // work gets a turn during a long print.
    background_callback_run_all();
    // A pending interrupt makes this return quietly, without raising, so the output may stop
    // partway through a container.
    if (ko_hal_is_interrupted()) {
        return;
    }
    // Must precede ko_obj_get_type, which would follow the null word as a pointer.
    if (o == KO_OBJ_NULL) {
        ko_print_str(print, "(nil)");
        return;
    }
    const ko_obj_type_t *type = ko_obj_get_type(o);
    if (KO_OBJ_TYPE_HAS_SLOT(type, print)) {
        KO_OBJ_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        ko_printf(print, "<%q>", (qstr)type->name);
    }
}

void ko_obj_print(ko_obj_t o, ko_print_kind_t kind) {
    ko_obj_print_helper(&ko_plat_print, o, kind);
}

// A limit of 0 means no limit: the whole traceback is printed.
void ko_obj_print_exception(const ko_print_t *print, ko_obj_t exc) {
    ko_obj_print_exception_with_limit(print, exc, 0);
}

// Entries are stored innermost first, three words each (file, line, block); they print
// outermost first. A positive limit keeps only the outermost `limit` entries.
void ko_obj_print_exception_with_limit(const ko_print_t *print, ko_obj_t exc, ko_int_t limit) {
    // With a broken stack guard the traceback data may be damaged: print only the exception.
    if (ko_obj_is_exception_instance(exc) && stack_ok()) {
        size_t n;
        size_t *values;
        ko_obj_exception_get_traceback(exc, &n, &values);
        if (n > 0) {
            ko_assert(n % 3 == 0);
            size_t entries = n / 3;
            size_t first = 0;
            if (limit > 0 && (size_t)limit < entries) {
                // Outermost entries sit at the end of the array. With 5 entries and a limit of 2,
                // first becomes 3 and the loop prints entries 4 and then 3.
                first = entries - (size_t)limit;
            }
            ko_print_str(print, "Traceback (most recent call last):\n");
            // The comparison happens before the decrement, so the unsigned index ends the loop
            // correctly even when first is 0.
            for (size_t e = entries; e-- > first;) {
                const size_t *entry = values + 3 * e;
                ko_printf(print, "  File \"%q\", line %d", (qstr)entry[0], (int)entry[1]);
                // A block name of 0 means there is none, and the line ends after the line number.
                if (entry[2] != 0) {
                    ko_printf(print, ", in %q\n", (qstr)entry[2]);
                } else {
                    ko_print_str(print, "\n");
                }
            }
        }
    }
    ko_obj_print_helper(print, exc, PRINT_EXC);
    ko_print_str(print, "\n");
}

// ---------------------------------------------------------------------------------------------
// Truth, callability, equality

bool ko_obj_is_true(ko_obj_t o) {
    // The constants and small ints are settled from the word alone; other values ask their type
    // for a truth value first, then for a length.
    if (o == ko_const_false || o == ko_const_none) {
        return false;
    }
    if (o == ko_const_true) {
        return true;
    }
    if (ko_obj_is_small_int(o)) {
        return KO_OBJ_SMALL_INT_VALUE(o) != 0;
    }
    const ko_obj_type_t *type = ko_obj_get_type(o);
    if (KO_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        ko_obj_t result = KO_OBJ_TYPE_GET_SLOT(type, unary_op)(KO_UNARY_OP_BOOL, o);
        if (result != KO_OBJ_NULL) {
            // Only the True word itself counts as true, so a handler for KO_UNARY_OP_BOOL must
            // return a bool object and not, say, the small int 1. A null result means the type has
            // no answer, and the length decides.
            return result == ko_const_true;
        }
    }
    ko_obj_t len = ko_obj_len_maybe(o);
    if (len != KO_OBJ_NULL) {
        // Compares whole words, which works because a length of zero is represented by the small
        // int 0.
        return len != KO_OBJ_NEW_SMALL_INT(0);
    }
    // With neither a truth value nor a length, an object is true.
    return true;
}

bool ko_obj_is_callable(ko_obj_t o) {
    const ko_obj_type_t *type = ko_obj_get_type(o);
    if (!KO_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    if (ko_obj_is_instance_type(type)) {
        // Every class has the instance-call slot; whether it works depends on __call__.
        return ko_obj_instance_is_callable(o);
    }
    return true;
}

// Two passes over the operands: each side's binary_op may answer, the left one first. Strings and
// small ints on the left answer directly or go straight to the swapped pass.
ko_obj_t ko_obj_equal_not_equal(ko_binary_op_t op, ko_obj_t o1, ko_obj_t o2) {
    // These two hold the answers for "equal" and "not equal" already turned round for the
    // requested operator, so the code below can reason about equality alone.
    ko_obj_t local_true = (op == KO_BINARY_OP_NOT_EQUAL) ? ko_const_false : ko_const_true;
    ko_obj_t local_false = (op == KO_BINARY_OP_NOT_EQUAL) ? ko_const_true : ko_const_false;

    // Identical words settle the matter except for types flagged as not reflexive, whose values
    // may differ from themselves; those have to reach their own binary_op. Small ints are tested
    // first to skip the type lookup.
    if (o1 == o2 && (ko_obj_is_small_int(o1) ||
                     !(ko_obj_get_type(o1)->flags & KO_TYPE_FLAG_EQ_NOT_REFLEXIVE))) {
        return local_true;
    }

    int pass = 0;
    if (ko_obj_is_str(o1)) {
        if (ko_obj_is_str(o2)) {
            return ko_obj_str_equal(o1, o2) ? local_true : local_false;
        }
        pass = 1;
    } else if (ko_obj_is_small_int(o1)) {
        if (ko_obj_is_small_int(o2)) {
            return local_false; // different words
        }
        pass = 1;
    }
    // Starting at pass 1 with the operands swapped makes the loop run once, asking only the type
    // of the original right operand.
    if (pass == 1) {
        ko_obj_t tmp = o1;
        o1 = o2;
        o2 = tmp;
    }

    for (; pass < 2; pass++) {
        const ko_obj_type_t *type = ko_obj_get_type(o1);
        // A binary_op sees an operand of a different type only if its type declares that it can
        // cope; otherwise this side is passed over.
        if (KO_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
            ((type->flags & KO_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE) || ko_obj_get_type(o2) == type)) {
            ko_binary_op_fun_t binop = KO_OBJ_TYPE_GET_SLOT(type, binary_op);
            // A type with its own inequality test is asked that first. If it gives null, the
            // question is put again as equality and the answer negated below.
            if (op == KO_BINARY_OP_NOT_EQUAL && (type->flags & KO_TYPE_FLAG_EQ_HAS_NEQ_TEST)) {
                ko_obj_t r = binop(KO_BINARY_OP_NOT_EQUAL, o1, o2);
                if (r != KO_OBJ_NULL) {
                    return r;
                }
            }
            ko_obj_t r = binop(KO_BINARY_OP_EQUAL, o1, o2);
            if (r != KO_OBJ_NULL) {
                if (op == KO_BINARY_OP_EQUAL) {
                    return r;
                }
                return ko_obj_is_true(r) ? ko_const_false : ko_const_true;
            }
        }
        ko_obj_t tmp = o1;
        o1 = o2;
        o2 = tmp;
    }
    // Neither side answered, so identity decides.
    return o1 == o2 ? local_true : local_false;
}

bool ko_obj_equal(ko_obj_t o1, ko_obj_t o2) {
    return ko_obj_equal_not_equal(KO_BINARY_OP_EQUAL, o1, o2) == ko_const_true;
}

// ---------------------------------------------------------------------------------------------
// Conversions to machine values

bool ko_obj_get_int_maybe(ko_const_obj_t arg, ko_int_t *value) {
    ko_obj_t o = (ko_obj_t)arg;
    if (o == ko_const_false) {
        *value = 0;
    } else if (o == ko_const_true) {
        *value = 1;
    } else if (ko_obj_is_small_int(o)) {
        *value = KO_OBJ_SMALL_INT_VALUE(o);
    } else if (ko_obj_is_exact_type(o, &ko_type_int)) {
        *value = ko_obj_int_get_checked(o);
    } else {
        // Other types may offer an integer through this operation. When they don't, the function
        // returns false and leaves *value unwritten.
        ko_obj_t converted = ko_unary_op(KO_UNARY_OP_INT_MAYBE, o);
        if (converted == KO_OBJ_NULL) {
            return false;
        }
        *value = ko_obj_int_get_checked(converted);
    }
    return true;
}

ko_int_t ko_obj_get_int(ko_const_obj_t arg) {
    ko_int_t value;
    if (!ko_obj_get_int_maybe(arg, &value)) {
        ko_raise_TypeError_int_conversion(arg);
    }
    return value;
}

// Ints of either form go to the truncating reader, while everything else, bools included, takes
// the ordinary conversion and its TypeError.
ko_int_t ko_obj_get_int_truncated(ko_const_obj_t arg) {
    if (ko_obj_is_int(arg)) {
        return ko_obj_int_get_truncated(arg);
    }
    return ko_obj_get_int(arg);
}

bool ko_obj_get_float_maybe(ko_obj_t o, ko_float_t *value) {
    if (o == ko_const_false) {
        *value = 0;
    } else if (o == ko_const_true) {
        *value = 1;
    } else if (ko_obj_is_small_int(o)) {
        *value = (ko_float_t)KO_OBJ_SMALL_INT_VALUE(o);
    } else if (ko_obj_is_exact_type(o, &ko_type_int)) {
        *value = ko_obj_int_as_float_impl(o);
    } else if (ko_obj_is_float(o)) {
        *value = ko_obj_float_get(o);
    } else {
        ko_obj_t converted = ko_unary_op(KO_UNARY_OP_FLOAT_MAYBE, o);
        // Unlike the integer conversion, the result's kind is checked here: anything but a float
        // counts as not convertible.
        if (converted == KO_OBJ_NULL || !ko_obj_is_float(converted)) {
            return false;
        }
        *value = ko_obj_float_get(converted);
    }
    return true;
}

ko_float_t ko_obj_get_float(ko_obj_t o) {
    ko_float_t value;
    if (!ko_obj_get_float_maybe(o, &value)) {
        ko_raise_TypeError(KO_ERROR_TEXT("can't convert to float"));
    }
    return value;
}

// Lists must be of the exact list type, so an instance of a Python subclass of list is refused.
void ko_obj_get_array(ko_obj_t o, size_t *len, ko_obj_t **items) {
    if (ko_obj_is_tuple_compatible(o)) {
        ko_obj_tuple_get(o, len, items);
    } else if (ko_obj_is_exact_type(o, &ko_type_list)) {
        ko_obj_list_get(o, len, items);
    } else {
        ko_raise_TypeError(KO_ERROR_TEXT("expected tuple/list"));
    }
}

void ko_obj_get_array_fixed_n(ko_obj_t o, size_t len, ko_obj_t **items) {
    size_t seq_len;
    ko_obj_get_array(o, &seq_len, items);
    if (seq_len != len) {
        ko_raise_ValueError(KO_ERROR_TEXT("tuple/list has wrong length"));
    }
}

// Turns a Python index into an offset. For length 5, index -2 gives 3. Index -7 becomes -2, which
// raises IndexError for an item but is clamped to 0 for a slice; likewise 9 raises or is clamped
// to 5. The length itself is a valid slice bound but not a valid item index.
size_t ko_get_index(const ko_obj_type_t *type, size_t len, ko_obj_t index, bool is_slice) {
    (void)type;
    ko_int_t i;
    if (ko_obj_is_small_int(index)) {
        i = KO_OBJ_SMALL_INT_VALUE(index);
    } else if (!ko_obj_get_int_maybe(index, &i)) {
        ko_raise_TypeError(KO_ERROR_TEXT("indices must be integers"));
    }
    if (i < 0) {
        i += (ko_int_t)len;
    }
    if (is_slice) {
        if (i < 0) {
            i = 0;
        } else if ((size_t)i > len) {
            i = (ko_int_t)len;
        }
    } else if (i < 0 || (size_t)i >= len) {
        ko_raise_msg_varg(&ko_type_IndexError, KO_ERROR_TEXT("%q out of range"),
                          (qstr)KO_QSTR_index);
    }
    return (size_t)i;
}

// For values held in the word itself the id is that word, so equal small ints share an id: the int
// 1 is stored as 3 and has id 3.
ko_obj_t ko_obj_id(ko_obj_t o) {
    if (!ko_obj_is_obj(o)) {
        return ko_obj_new_int((ko_int_t)o);
    }
    // Board addresses all fit a small int; the native port's may not, so go through the
    // constructor, which picks the small form whenever it fits.
    return ko_obj_new_int_from_uint((ko_uint_t)o);
}

// ---------------------------------------------------------------------------------------------
// Length, subscription, buffers, protocols

ko_obj_t ko_obj_len_maybe(ko_obj_t o) {
    // Bytes objects are measured directly, without going through their unary_op slot.
    if (ko_obj_is_exact_type(o, &ko_type_bytes)) {
        size_t len;
        ko_obj_str_get_data(o, &len);
        return KO_OBJ_NEW_SMALL_INT(len);
    }
    const ko_obj_type_t *type = ko_obj_get_type(o);
    if (KO_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // May itself be null when the type has a unary_op but no length, so callers see one signal
        // for both cases.
        return KO_OBJ_TYPE_GET_SLOT(type, unary_op)(KO_UNARY_OP_LEN, o);
    }
    return KO_OBJ_NULL;
}

ko_obj_t ko_obj_len(ko_obj_t o) {
    ko_obj_t len = ko_obj_len_maybe(o);
    if (len == KO_OBJ_NULL) {
        ko_raise_TypeError(KO_ERROR_TEXT("object has no len"));
    }
    return len;
}

// The third argument selects the operation: KO_OBJ_SENTINEL reads, KO_OBJ_NULL deletes, and any
// other value is stored. The slot must return something other than null for stores and deletes
// too, since null is reported as a TypeError.
ko_obj_t ko_obj_subscr(ko_obj_t base, ko_obj_t index, ko_obj_t value) {
    const ko_obj_type_t *type = ko_obj_get_type(base);
    if (KO_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        ko_obj_t ret = KO_OBJ_TYPE_GET_SLOT(type, subscr)(base, index, value);
        // Subscription is where runaway native recursion is most likely to have hit the guard.
        assert_heap_ok();
        if (ret != KO_OBJ_NULL) {
            return ret;
        }
    }
    ko_raise_TypeError(KO_ERROR_TEXT("object isn't subscriptable"));
}

bool ko_get_buffer(ko_obj_t obj, ko_buffer_info_t *bufinfo, ko_uint_t flags) {
    const ko_obj_type_t *type = ko_obj_get_type(obj);
    // The slot reports success with 0. It is given only the read and write bits, so flags of 5
    // (read, raise if unsupported) reach it as 1.
    if (KO_OBJ_TYPE_HAS_SLOT(type, buffer) &&
        KO_OBJ_TYPE_GET_SLOT(type, buffer)(obj, bufinfo, flags & KO_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & KO_BUFFER_RAISE_IF_UNSUPPORTED) {
        ko_raise_TypeError(KO_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

// The result can be ignored because the added flag turns failure into a TypeError; on return the
// buffer has been obtained.
void ko_get_buffer_raise(ko_obj_t obj, ko_buffer_info_t *bufinfo, ko_uint_t flags) {
    ko_get_buffer(obj, bufinfo, flags | KO_BUFFER_RAISE_IF_UNSUPPORTED);
}

// Returns the type's protocol record only if its leading name matches. A type has a single
// protocol slot, so asking for a different name yields null, just as for a type without one.
const void *ko_proto_get(uint16_t name, ko_const_obj_t obj) {
    const ko_obj_type_t *type = ko_obj_get_type(obj);
    if (!KO_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const ko_protocol_head_t *proto =
        (const ko_protocol_head_t *)KO_OBJ_TYPE_GET_SLOT(type, protocol);
    if (proto != nullptr && proto->name == name) {
        return proto;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Methods that expose slots

ko_obj_t ko_identity(ko_obj_t self) {
    return self;
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_identity_obj, ko_identity);

// This and the two functions below call the dict type's subscr directly, whatever the type of
// self, so self must be something that function accepts. The last argument tells it to read, store
// or delete.
static ko_obj_t op_getitem(ko_obj_t self, ko_obj_t key) {
    return KO_OBJ_TYPE_GET_SLOT(&ko_type_dict, subscr)(self, key, KO_OBJ_SENTINEL);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_op_getitem_obj, op_getitem);

static ko_obj_t op_setitem(ko_obj_t self, ko_obj_t key, ko_obj_t value) {
    return KO_OBJ_TYPE_GET_SLOT(&ko_type_dict, subscr)(self, key, value);
}
KO_DEFINE_CONST_FUN_OBJ_3(ko_op_setitem_obj, op_setitem);

static ko_obj_t op_delitem(ko_obj_t self, ko_obj_t key) {
    return KO_OBJ_TYPE_GET_SLOT(&ko_type_dict, subscr)(self, key, KO_OBJ_NULL);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_op_delitem_obj, op_delitem);

// The container is on the left here. Its type must have a binary_op slot, as this is not checked
// before the call.
static ko_obj_t op_contains(ko_obj_t lhs, ko_obj_t rhs) {
    return KO_OBJ_TYPE_GET_SLOT(ko_obj_get_type(lhs), binary_op)(KO_BINARY_OP_CONTAINS, lhs, rhs);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_op_contains_obj, op_contains);
