// The buffer types array.array, bytearray and memoryview over one record (see py/objarray.h):
// construction, printing, operators, subscripts with slices, iteration in the caller's buffer,
// append and extend, the buffer slot, and the array module.
#include "py/objarray.h"

#include <cstring>

#include "py/binary.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"

// Gives three sequence types one storage layout: a pointer to raw items, an item code, a length
// and a `free` count. `free` has two meanings: spare slots after the last item for arrays and
// bytearrays, but the starting offset in items for a view, so code that handles both kinds tests
// is_view before using it. Owners are built by array_new, grow through array_resize and keep `len
// + free` equal to the slots held. Views share another object's storage and cannot resize it.
// Other objects' data arrives through the buffer protocol, and array_get_buffer offers these items
// the same way.
#define ARRAY_GROW_ITEMS (8)
// The largest item offset that slicing a view may put into its `free` field; array_subscr raises
// OverflowError beyond it.
#define ARRAY_FREE_MAX   (0xffffff)

// memmove that accepts null pointers when there is nothing to move (empty storage is null).
static inline void copy_bytes(void *dest, const void *src, size_t n) {
    if (n != 0) {
        memmove(dest, src, n);
    }
}

// An unchecked cast: the caller must already know that the object is one of the three types.
// Methods that can receive a subclass instance go through native_array instead.
static inline ko_obj_array_t *as_array(ko_obj_t o) {
    return (ko_obj_array_t *)KO_OBJ_TO_PTR(o);
}

static inline bool is_view(const ko_obj_array_t *o) {
    return o->base.type == &ko_type_memoryview;
}

// The typecode byte of a view can also carry the read-write flag, so the item code has to be
// masked out before it is compared or used to look up a size.
static inline char array_code(const ko_obj_array_t *o) {
    return (char)(o->typecode & TYPECODE_MASK);
}

// Size in bytes of one item in the machine's native layout. It is looked up from the code on each
// call, so loops and multi-step methods keep it in a local.
static inline size_t item_size(const ko_obj_array_t *o) {
    return ko_binary_get_size('@', array_code(o), nullptr);
}

// Empty storage is a null pointer; callers of the buffer slot get this instead, since much code
// hands buffer pointers to memcpy and friends, which must not see null even for no bytes.
static const uint8_t no_items[1] = {0};

// The items as a byte pointer: a view's offset included; never null.
static inline uint8_t *array_data(const ko_obj_array_t *o) {
    uint8_t *p = (uint8_t *)o->items;
    if (p == nullptr) {
        return (uint8_t *)no_items; // nothing is ever written through it: the length is 0
    }
    // The offset counts items, not bytes: a view with offset 3 over 2-byte items starts 6 bytes
    // into the storage.
    if (is_view(o)) {
        p += o->free * item_size(o);
    }
    return p;
}

// The receiver of array and bytearray methods (an instance of a Python subclass reaches them
// with itself).
static ko_obj_array_t *native_array(ko_obj_t o) {
    // The exact types are tested first because they need no lookup. For an instance of a Python
    // class the native part is sought as an array and then as a bytearray; anything else, a
    // memoryview included, ends in the argument error.
    if (ko_obj_is_exact_type(o, &ko_type_array) || ko_obj_is_exact_type(o, &ko_type_bytearray)) {
        return as_array(o);
    }
    if (ko_obj_is_obj(o) && ko_obj_is_instance_type(ko_obj_get_type(o))) {
        ko_obj_t native = ko_obj_cast_to_native_base(o, KO_OBJ_FROM_PTR(&ko_type_array));
        if (native == KO_OBJ_NULL) {
            native = ko_obj_cast_to_native_base(o, KO_OBJ_FROM_PTR(&ko_type_bytearray));
        }
        if (native != KO_OBJ_NULL && (ko_obj_is_exact_type(native, &ko_type_array) ||
                                      ko_obj_is_exact_type(native, &ko_type_bytearray))) {
            return as_array(native);
        }
    }
    ko_arg_error_terse_mismatch();
}

// ---------------------------------------------------------------------------------------------
// Storage

static size_t bytes_for(size_t n, size_t size) {
    size_t total;
    // Without this check a huge count could wrap to a small byte total, and the storage would be
    // shorter than the length recorded for it.
    if (__builtin_mul_overflow(n, size, &total)) {
        m_malloc_fail(SIZE_MAX); // the byte count itself would overflow
    }
    return total;
}

static void array_init(ko_obj_array_t *o, char typecode, size_t n) {
    // These two codes are refused before the length or storage is set, so every array made through
    // array_new is covered.
    if (typecode == 'x' || typecode == 'e') {
        ko_raise_ValueError(KO_ERROR_TEXT("bad typecode"));
    }
    size_t size = ko_binary_get_size('@', typecode, nullptr);
    // The item code alone decides the type, replacing the one array_new allocated with. That is
    // how the operators get a bytearray or an array from the same call.
    o->base.type = typecode == BYTEARRAY_TYPECODE ? &ko_type_bytearray : &ko_type_array;
    o->typecode = (uint8_t)typecode;
    o->free = 0;
    o->len = n;
    o->items = m_malloc_without_collect(bytes_for(n, size));
}

// The result already has length n, though its items are still for the caller to fill. A caller
// that fills step by step, as array_construct does, must first reset `len` and `free`.
ko_obj_array_t *array_new(char typecode, size_t n) {
    ko_obj_array_t *o = ko_obj_malloc(ko_obj_array_t, &ko_type_array);
    array_init(o, typecode, n);
    return o;
}

// Makes room for `items` item slots in all (never fewer than now), raising before anything
// changes when the heap cannot provide them. The block grows in place when the blocks after it
// are free. Otherwise the items move to a new unscanned block and the old one is left to the
// collector rather than freed: a memoryview may still point into it, and must never see memory
// that has been handed out again.
static void array_resize(ko_obj_array_t *o, size_t items) {
    size_t size = item_size(o);
    // The byte count is worked out before the object is touched, so an overflow raises with the
    // array unchanged.
    size_t nbytes = bytes_for(items, size);
    if (o->items != nullptr) {
        // The last argument forbids moving the block. A null result therefore means only that it
        // could not grow where it is, and the old items are still valid for the copy below.
        void *p = m_realloc_maybe(o->items, nbytes, false);
        if (p != nullptr) {
            o->items = p;
            return;
        }
    }
    void *p = m_malloc_without_collect(nbytes);
    if (o->items != nullptr) {
        // Spare slots are copied along with the items, which is why `items` must not be below `len
        // + free`. Neither count is updated here: callers still need the old values and set `free`
        // themselves.
        copy_bytes(p, o->items, (o->len + o->free) * size);
    }
    o->items = p;
}

// Copies n bytes into storage of its own, so later changes to the source do not show. `items` may
// be null when n is 0.
ko_obj_t ko_obj_new_bytearray(size_t n, const void *items) {
    ko_obj_array_t *o = array_new(BYTEARRAY_TYPECODE, n);
    if (n != 0) {
        copy_bytes(o->items, items, n);
    }
    return KO_OBJ_FROM_PTR(o);
}

// Takes the given memory as its storage without copying. With no spare slots recorded, the first
// append has to go through array_resize.
ko_obj_t ko_obj_new_bytearray_by_ref(size_t n, void *items) {
    ko_obj_array_t *o = ko_obj_malloc(ko_obj_array_t, &ko_type_bytearray);
    o->typecode = BYTEARRAY_TYPECODE;
    o->free = 0;
    o->len = n;
    o->items = items;
    return KO_OBJ_FROM_PTR(o);
}

// Wraps existing items without copying them, starting at offset 0. The view is read-only unless
// the read-write flag is in `typecode` or the caller adds it afterwards, as memoryview_make_new
// does.
ko_obj_t ko_obj_new_memoryview(char typecode, size_t nitems, void *items) {
    ko_obj_array_t *o = ko_obj_malloc(ko_obj_array_t, &ko_type_memoryview);
    o->typecode = (uint8_t)typecode;
    o->free = 0;
    o->len = nitems;
    o->items = items;
    return KO_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------------------------
// Append and extend

ko_obj_t ko_obj_array_append(ko_obj_t self_in, ko_obj_t arg) {
    ko_obj_array_t *self = native_array(self_in);
    // Growth happens only when no slot is spare, and then by eight, so a run of appends resizes
    // once in eight calls. From length 3 with none free, the storage becomes 11 slots; after the
    // store, `len` is 4 and `free` is 7.
    if (self->free == 0) {
        array_resize(self, self->len + ARRAY_GROW_ITEMS);
        self->free = ARRAY_GROW_ITEMS;
        size_t size = item_size(self);
        // Clears the seven slots behind the one about to be written, because a block grown in
        // place may hold old bytes there.
        memset((uint8_t *)self->items + (self->len + 1) * size, 0, (ARRAY_GROW_ITEMS - 1) * size);
    }
    ko_binary_set_val_array(array_code(self), self->items, self->len, arg);
    // The store above may raise: only a stored item is counted.
    self->len++;
    // Moves together with `len`, so that their sum still equals the slots held.
    self->free--;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(array_append_obj, ko_obj_array_append);

ko_obj_t ko_obj_array_extend(ko_obj_t self_in, ko_obj_t arg_in) {
    ko_obj_array_t *self = native_array(self_in);
    ko_buffer_info_t arg_info;
    // A source with a buffer is taken as raw bytes and not converted item by item: its bytes are
    // read as items of this array's code. Sources without one are iterated, and each value is
    // converted by the append.
    if (!ko_get_buffer(arg_in, &arg_info, KO_BUFFER_READ)) {
        ko_obj_iter_buf_t iter_buf;
        ko_obj_t iter = ko_getiter(arg_in, &iter_buf);
        ko_obj_t item;
        while ((item = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
            // Items go in one at a time, so if the iterator or a conversion raises midway, those
            // already appended stay.
            ko_obj_array_append(KO_OBJ_FROM_PTR(self), item);
        }
        return ko_const_none;
    }
    size_t size = item_size(self);
    // The division drops a trailing partial item: 7 bytes added to an array of 2-byte items give 3
    // items, and the last byte is ignored.
    size_t n = arg_info.len / size; // whole items only
    if (self->free < n) {
        // Grows to exactly the size needed, leaving no spare slots. An extend that fits uses up
        // spare slots instead.
        array_resize(self, self->len + n);
        self->free = 0;
        // When an array is extended by itself, the buffer was fetched before the resize, so its
        // pointer is fetched again. The byte count read earlier still describes the original
        // items, so the array doubles once.
        if (KO_OBJ_FROM_PTR(self) == arg_in) {
            arg_info.buf = self->items; // the storage may have moved
        }
    } else {
        self->free -= n;
    }
    copy_bytes((uint8_t *)self->items + self->len * size, arg_info.buf, n * size);
    self->len += n;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(array_extend_obj, ko_obj_array_extend);

// ---------------------------------------------------------------------------------------------
// Construction

static ko_obj_t array_construct(char typecode, ko_obj_t initializer) {
    ko_buffer_info_t bi;
    // Raw bytes are copied when the target is a bytearray or the source is exactly bytes or
    // bytearray. Other sources, including another array, are iterated so that values convert: an
    // array of 'b' built from an array of 'H' keeps the numbers, not the byte pattern.
    if ((typecode == BYTEARRAY_TYPECODE || ko_obj_is_exact_type(initializer, &ko_type_bytes) ||
         ko_obj_is_exact_type(initializer, &ko_type_bytearray)) &&
        ko_get_buffer(initializer, &bi, KO_BUFFER_READ)) {
        size_t size = ko_binary_get_size('@', typecode, nullptr);
        // Unlike extend, construction refuses a partial item: 5 bytes cannot make an array of
        // 2-byte items.
        if (bi.len % size != 0) {
            ko_raise_ValueError(KO_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        ko_obj_array_t *o = array_new(typecode, bi.len / size);
        if (bi.len != 0) {
            copy_bytes(o->items, bi.buf, bi.len);
        }
        return KO_OBJ_FROM_PTR(o);
    }

    // An iterable that cannot report a length, such as a generator, starts with no storage and
    // grows through append.
    ko_obj_t len_in = ko_obj_len_maybe(initializer);
    size_t len = len_in == KO_OBJ_NULL ? 0 : (size_t)KO_OBJ_SMALL_INT_VALUE(len_in);
    ko_obj_array_t *o = array_new(typecode, len);
    // The reported length sizes the storage; an iterable that yields fewer items leaves a
    // shorter array, one that yields more grows it.
    o->len = 0;
    o->free = len;
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iter = ko_getiter(initializer, &iter_buf);
    ko_obj_t item;
    while ((item = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
        // The fast path stores straight into the reserved slots. As in append, the counts change
        // only after the store succeeds.
        if (o->free != 0) {
            ko_binary_set_val_array(typecode, o->items, o->len, item);
            o->len++;
            o->free--;
        } else {
            ko_obj_array_append(KO_OBJ_FROM_PTR(o), item);
        }
    }
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t array_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 1, 2, false);
    const char *code = ko_obj_str_get_str(args[0]);
    // Only the first character of the code string is used.
    char typecode = code[0];
    if (typecode == BYTEARRAY_TYPECODE) {
        typecode = 0; // the internal code is not a name an array can be made with
    }
    if (n_args == 1) {
        return KO_OBJ_FROM_PTR(array_new(typecode, 0));
    }
    return array_construct(typecode, args[1]);
}

static ko_obj_t bytearray_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return KO_OBJ_FROM_PTR(array_new(BYTEARRAY_TYPECODE, 0));
    }
    // An integer is a length, not a value to store, so bytearray(3) has three items. This test
    // must come before array_construct, which would try to read the integer as a buffer or an
    // iterable.
    if (ko_obj_is_int(args[0])) {
        if (n_args > 1) {
            ko_raise_TypeError(KO_ERROR_TEXT("wrong number of arguments"));
        }
        ko_int_t n = ko_obj_get_int(args[0]);
        if (n < 0) {
            ko_raise_ValueError(KO_ERROR_TEXT("negative count"));
        }
        return KO_OBJ_FROM_PTR(array_new(BYTEARRAY_TYPECODE, (size_t)n)); // zeroed memory
    }
    // A string alone is refused, since turning text into bytes needs an encoding. With a further
    // argument it goes on to array_construct, which uses its buffer; the extra arguments are not
    // read.
    if (n_args == 1 && ko_obj_is_str(args[0])) {
        ko_raise_TypeError(KO_ERROR_TEXT("wrong number of arguments"));
    }
    return array_construct(BYTEARRAY_TYPECODE, args[0]);
}

static ko_obj_t memoryview_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                    const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    ko_buffer_info_t bi;
    // Read access is enough to make a view. Whether it may also write is settled by the second
    // request below.
    ko_get_buffer_raise(args[0], &bi, KO_BUFFER_READ);
    size_t size = ko_binary_get_size('@', (char)bi.typecode, nullptr);
    ko_obj_array_t *self =
        as_array(ko_obj_new_memoryview((char)bi.typecode, bi.len / size, bi.buf));
    // The buffer pointer of a view already includes its offset. Storing the original base and
    // offset instead keeps `items` at the start of the storage, and later slices add to the same
    // offset.
    if (ko_obj_is_exact_type(args[0], &ko_type_memoryview)) {
        // Share the other view's storage and offset.
        ko_obj_array_t *other = as_array(args[0]);
        self->items = other->items;
        self->free = other->free;
    }
    ko_buffer_info_t wi;
    // Asks the source itself whether it can be written, using the non-raising call: a refusal just
    // leaves the view read-only. A view of a read-only view is thus read-only too.
    if (ko_get_buffer(args[0], &wi, KO_BUFFER_WRITE)) {
        self->typecode |= KO_OBJ_ARRAY_TYPECODE_FLAG_RW;
    }
    return KO_OBJ_FROM_PTR(self);
}

// ---------------------------------------------------------------------------------------------
// Printing

static void array_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_array_t *o = as_array(self_in);
    // A bytearray prints as a quoted bytes literal, an array as its code and a list of items. An
    // empty array leaves the list out and prints as array('b').
    if (o->typecode == BYTEARRAY_TYPECODE) {
        ko_print_str(print, "bytearray(b");
        ko_str_print_quoted(print, array_data(o), o->len, true);
    } else {
        ko_printf(print, "array('%c'", (int)o->typecode);
        if (o->len > 0) {
            ko_print_str(print, ", [");
            for (size_t i = 0; i < o->len; i++) {
                if (i > 0) {
                    ko_print_str(print, ", ");
                }
                ko_obj_print_helper(print, ko_binary_get_val_array(array_code(o), o->items, i),
                                    PRINT_REPR);
            }
            ko_print_str(print, "]");
        }
    }
    ko_print_str(print, ")");
}

// ---------------------------------------------------------------------------------------------
// Operators

static ko_obj_t array_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_array_t *o = as_array(self_in);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(o->len != 0);
        case KO_UNARY_OP_LEN: return KO_OBJ_NEW_SMALL_INT(o->len);
        default: return KO_OBJ_NULL;
    }
}

// A new object of the kind and code of `like` holding n items of raw bytes.
static ko_obj_array_t *array_new_like(const ko_obj_array_t *like, size_t n) {
    return array_new(array_code(like), n);
}

// Folds an item code for comparison: code 1 as 'b', upper case as lower case; reports whether
// the code was an unsigned one.
static char cmp_fold(int code, bool *is_unsigned) {
    if (code == BYTEARRAY_TYPECODE) {
        *is_unsigned = true;
        return 'b';
    }
    if (code >= 'A' && code <= 'Z') {
        *is_unsigned = true;
        return (char)(code + ('a' - 'A'));
    }
    return (char)code;
}

static ko_obj_t array_compare(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    ko_buffer_info_t lhs_bi, rhs_bi;
    // A right operand without a buffer makes the comparison false instead of raising.
    if (!ko_get_buffer(rhs_in, &rhs_bi, KO_BUFFER_READ)) {
        return ko_const_false;
    }
    ko_get_buffer_raise(lhs_in, &lhs_bi, KO_BUFFER_READ);
    bool unsigned_cmp = false;
    // Both calls share one flag, which they set but never clear, so it ends up true if either side
    // is unsigned.
    char l = cmp_fold(lhs_bi.typecode, &unsigned_cmp);
    char r = cmp_fold(rhs_bi.typecode, &unsigned_cmp);
    // The comparison works on raw bytes, which limits what it can answer. Floats are refused
    // because equal values can differ in their bits, as 0.0 and -0.0 do. Ordering two signed
    // arrays is refused because -1 is stored as 0xff and would rank above 1.
    if (l != r || l == 'd' || l == 'f' || (op != KO_BINARY_OP_EQUAL && !unsigned_cmp)) {
        ko_raise_type(&ko_type_NotImplementedError);
    }
    return ko_obj_new_bool(ko_seq_cmp_bytes(op, (const uint8_t *)lhs_bi.buf, lhs_bi.len,
                                            (const uint8_t *)rhs_bi.buf, rhs_bi.len));
}

static ko_obj_t array_repeat(ko_obj_array_t *lhs, ko_obj_t count_in) {
    ko_int_t count;
    if (!ko_obj_get_int_maybe(count_in, &count)) {
        return KO_OBJ_NULL;
    }
    // A negative count acts as zero and gives an empty result, as for other Python sequences.
    if (count < 0) {
        count = 0;
    }
    size_t n = ko_seq_multiply_len(lhs->len, (size_t)count);
    ko_obj_array_t *res = array_new_like(lhs, n);
    if (n == 0) {
        return KO_OBJ_FROM_PTR(res);
    }
    // Reads through array_data, so repeating a view starts at its offset and not at the start of
    // the shared storage.
    ko_seq_multiply(array_data(lhs), item_size(lhs), lhs->len, (size_t)count, res->items);
    return KO_OBJ_FROM_PTR(res);
}

static ko_obj_t array_repeat_inplace(ko_obj_array_t *self, ko_obj_t count_in) {
    ko_int_t count;
    if (!ko_obj_get_int_maybe(count_in, &count)) {
        return KO_OBJ_NULL;
    }
    if (count < 0) {
        count = 0;
    }
    size_t n = ko_seq_multiply_len(self->len, (size_t)count);
    size_t size = item_size(self);
    // Compares with the full capacity, so spare slots are used before the storage grows. With 3
    // items and 1 spare, a count of 3 needs 9 slots and resizes; with 2 items and 8 spare it needs
    // 6 and does not.
    if (n > self->len + self->free) {
        array_resize(self, n);
    }
    // The old contents stay at the start; copy them after themselves count - 1 more times.
    uint8_t *items = (uint8_t *)self->items;
    size_t block = self->len * size;
    // Starts at 1 because the first block is already in place. Counts of 0 and 1 copy nothing.
    for (ko_int_t i = 1; i < count; i++) {
        copy_bytes(items + i * block, items, block);
    }
    // `len` and `free` still hold their old values here, so this repeats the test made before the
    // resize. `len` has to be set last: with 2 items, 8 spare and n of 6, the spare count becomes
    // 2 + 8 - 6 = 4.
    if (n > self->len + self->free) {
        self->free = 0;
    } else {
        self->free = self->len + self->free - n;
    }
    self->len = n;
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t array_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    ko_obj_array_t *lhs = as_array(lhs_in);
    switch (op) {
        case KO_BINARY_OP_ADD: {
            // Null reports concatenation as unsupported for views.
            if (is_view(lhs)) {
                return KO_OBJ_NULL;
            }
            ko_buffer_info_t rhs_bi;
            ko_get_buffer_raise(rhs_in, &rhs_bi, KO_BUFFER_READ);
            size_t size = item_size(lhs);
            // The right side's bytes are taken as items of the left side's code, and a trailing
            // partial item is dropped, as in extend.
            size_t rhs_len = rhs_bi.len / size;
            size_t total;
            if (__builtin_add_overflow(lhs->len, rhs_len, &total)) {
                m_malloc_fail(SIZE_MAX);
            }
            ko_obj_array_t *res = array_new_like(lhs, total);
            copy_bytes(res->items, lhs->items, lhs->len * size);
            copy_bytes((uint8_t *)res->items + lhs->len * size, rhs_bi.buf, rhs_len * size);
            return KO_OBJ_FROM_PTR(res);
        }
        case KO_BINARY_OP_INPLACE_ADD:
            if (is_view(lhs)) {
                return KO_OBJ_NULL;
            }
            ko_obj_array_extend(lhs_in, rhs_in);
            // Returns the operand it was given, so the name on the left of += stays bound to the
            // same object.
            return lhs_in;
        case KO_BINARY_OP_MULTIPLY: return array_repeat(lhs, rhs_in);
        case KO_BINARY_OP_INPLACE_MULTIPLY:
            if (is_view(lhs)) {
                return KO_OBJ_NULL; // a view cannot resize storage it does not own
            }
            return array_repeat_inplace(lhs, rhs_in);
        case KO_BINARY_OP_CONTAINS: {
            // Searching for a single number is not offered. Only a run of bytes can be looked for,
            // and only in a bytearray; other left operands answer false.
            if (ko_obj_is_int(rhs_in) || ko_obj_is_float(rhs_in) || ko_obj_is_bool(rhs_in)) {
                ko_raise_type(&ko_type_NotImplementedError);
            }
            ko_buffer_info_t rhs_bi;
            if (!ko_get_buffer(rhs_in, &rhs_bi, KO_BUFFER_READ) ||
                lhs->base.type != &ko_type_bytearray) {
                return ko_const_false;
            }
            return ko_obj_new_bool(find_subbytes(array_data(lhs), lhs->len,
                                                 (const uint8_t *)rhs_bi.buf, rhs_bi.len,
                                                 1) != nullptr);
        }
        case KO_BINARY_OP_LESS:
        case KO_BINARY_OP_MORE:
        case KO_BINARY_OP_EQUAL:
        case KO_BINARY_OP_LESS_EQUAL:
        case KO_BINARY_OP_MORE_EQUAL: return array_compare(op, lhs_in, rhs_in);
        default: return KO_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------------------------
// Subscripts

static ko_obj_t array_store_slice(ko_obj_array_t *o, const ko_bound_slice_t *slice,
                                  ko_obj_t value) {
    size_t size = item_size(o);
    const uint8_t *src;
    size_t src_len; // in items
    if (ko_obj_is_exact_type(value, &ko_type_array) ||
        ko_obj_is_exact_type(value, &ko_type_bytearray) ||
        ko_obj_is_exact_type(value, &ko_type_memoryview)) {
        // Compatibility is judged by item size alone, so items of an equally wide code are copied
        // bit for bit. A bytes source fits only 1-byte items.
        ko_obj_array_t *src_arr = as_array(value);
        if (item_size(src_arr) != size) {
            ko_raise_ValueError(KO_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        src = array_data(src_arr);
        src_len = src_arr->len;
    } else if (ko_obj_is_exact_type(value, &ko_type_bytes)) {
        if (size != 1) {
            ko_raise_ValueError(KO_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        src = ko_obj_str_data_len(value, &src_len);
    } else {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("array/bytes required on right side"));
    }

    size_t start = (size_t)slice->start;
    size_t stop = (size_t)slice->stop;
    // The change in length, in items. Replacing [1:3] with 4 items gives 4 - 2 = 2; replacing
    // [1:4] with one item gives 1 - 3 = -2.
    ko_int_t adj = (ko_int_t)src_len - (ko_int_t)(stop - start);
    if (is_view(o)) {
        if (!(o->typecode & KO_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
            return KO_OBJ_NULL;
        }
        // A view writes into storage that belongs to another object, so the replacement must have
        // exactly as many items as the slice.
        if (adj != 0) {
            ko_raise_ValueError(KO_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        copy_bytes(array_data(o) + start * size, src, src_len * size);
        return ko_const_none;
    }
    // A source that lies in this array's own storage (the array itself, or a view of it) is
    // copied out first: the moves below and a growth would change it under the copy.
    const uint8_t *own = (const uint8_t *)o->items;
    // Two ranges overlap when each starts before the other ends. The range tested covers the spare
    // slots too, since they are part of the same block.
    if (src_len != 0 && own != nullptr && src < own + (o->len + o->free) * size &&
        src + src_len * size > own) {
        uint8_t *tmp = (uint8_t *)m_malloc_without_collect(src_len * size);
        copy_bytes(tmp, src, src_len * size);
        src = tmp;
    }
    if (adj > 0) {
        // Spare slots are used first; otherwise the storage grows to just the new length. `free`
        // is set to `adj` for the moment, so the subtraction at the end brings it to 0.
        if (o->free < (size_t)adj) {
            array_resize(o, o->len + (size_t)adj);
            o->free = (size_t)adj;
        }
        uint8_t *items = (uint8_t *)o->items;
        // The tail must move up before the new items go in, or they would overwrite it. Putting 4
        // items into [1:3] of a 5-item array moves items 3 and 4 to 5 and 6, then fills slots 1 to
        // 4.
        copy_bytes(items + (start + src_len) * size, items + stop * size, (o->len - stop) * size);
        copy_bytes(items + start * size, src, src_len * size);
    } else {
        uint8_t *items = (uint8_t *)o->items;
        if (src_len != 0) {
            copy_bytes(items + start * size, src, src_len * size);
        }
        // Closes the gap behind the new items. Putting one item into [1:4] of 5 moves item 4 to
        // slot 2, and slots 3 and 4 become spare.
        copy_bytes(items + (start + src_len) * size, items + stop * size, (o->len - stop) * size);
        // Freed slots are zeroed, as fresh spare slots are.
        if (adj < 0) memset(items + (o->len + (size_t)adj) * size, 0, (size_t)(-adj) * size);
    }
    // One signed adjustment serves both directions: a negative `adj` adds the removed slots to
    // `free` and takes them from `len`.
    o->free -= adj;
    o->len += adj;
    return ko_const_none;
}

static ko_obj_t array_subscr(ko_obj_t self_in, ko_obj_t index_in, ko_obj_t value) {
    if (value == KO_OBJ_NULL) {
        return KO_OBJ_NULL; // deleting items is not supported
    }
    // One entry point serves loads and stores: the sentinel value asks for a load, and any other
    // value is stored.
    ko_obj_array_t *o = as_array(self_in);
    if (ko_obj_is_type(index_in, &ko_type_slice)) {
        ko_bound_slice_t slice;
        if (!ko_seq_get_fast_slice_indexes(o->len, index_in, &slice)) {
            ko_raise_NotImplementedError(
                KO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        if (value != KO_OBJ_SENTINEL) {
            return array_store_slice(o, &slice, value);
        }
        size_t n = (size_t)(slice.stop - slice.start);
        if (is_view(o)) {
            // Offsets add up, so a slice of a slice still refers to the original storage: [3:5] of
            // a view at offset 2 gives a view of 2 items at offset 5.
            size_t offset = o->free + (size_t)slice.start;
            if (offset > ARRAY_FREE_MAX) {
                ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("memoryview offset too large"));
            }
            ko_obj_array_t *res = as_array(ko_obj_new_memoryview(array_code(o), n, o->items));
            res->typecode = o->typecode; // keeps the RW flag
            res->free = offset;
            return KO_OBJ_FROM_PTR(res);
        }
        size_t size = item_size(o);
        ko_obj_array_t *res = array_new_like(o, n);
        // Slicing an array or bytearray copies, so the result is independent of the original;
        // slicing a view shares.
        copy_bytes(res->items, (uint8_t *)o->items + slice.start * size, n * size);
        return KO_OBJ_FROM_PTR(res);
    }
    // The index is checked against the view's own length before the offset is added, so a negative
    // index counts from the end of the view and not of the storage.
    size_t index = ko_get_index(o->base.type, o->len, index_in, false);
    if (is_view(o)) {
        index += o->free;
        if (value != KO_OBJ_SENTINEL && !(o->typecode & KO_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
            return KO_OBJ_NULL;
        }
    }
    if (value == KO_OBJ_SENTINEL) {
        return ko_binary_get_val_array(array_code(o), o->items, index);
    }
    ko_binary_set_val_array(array_code(o), o->items, index, value);
    return ko_const_none;
}

// ---------------------------------------------------------------------------------------------
// Iteration: the iterator lives in the caller's buffer

struct ko_obj_array_it_t {
    ko_obj_base_t base;
    // Holds the array and not its item pointer, because the storage can move when the array grows
    // during iteration.
    ko_obj_array_t *array;
    size_t offset;
    size_t cur;
};
// The iterator is written over a buffer supplied by the caller, so it must never outgrow that
// type; add fields with this in mind.
static_assert(sizeof(ko_obj_array_it_t) <= sizeof(ko_obj_iter_buf_t));

static ko_obj_t array_it_iternext(ko_obj_t self_in) {
    ko_obj_array_it_t *self = (ko_obj_array_it_t *)KO_OBJ_TO_PTR(self_in);
    // The length is read again at each step, so items appended during a loop are visited and a
    // shrunken array ends it early.
    if (self->cur < self->array->len) {
        return ko_binary_get_val_array(array_code(self->array), self->array->items,
                                       self->offset + self->cur++);
    }
    return KO_OBJ_STOP_ITERATION;
}

extern const ko_obj_type_t ko_type_array_it;
KO_DEFINE_CONST_OBJ_TYPE(ko_type_array_it, KO_QSTR_iterator, KO_TYPE_FLAG_ITER_IS_ITERNEXT, iter,
                         array_it_iternext);

static ko_obj_t array_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf) {
    // A caller that has no buffer to offer gets one from the heap.
    if (iter_buf == nullptr) {
        iter_buf = m_new_obj(ko_obj_iter_buf_t);
    }
    ko_obj_array_t *array = as_array(o_in);
    ko_obj_array_it_t *o = (ko_obj_array_it_t *)iter_buf;
    o->base.type = &ko_type_array_it;
    o->array = array;
    // For an array `free` counts spare slots, so only a view may use it as a starting position.
    o->offset = is_view(array) ? array->free : 0;
    o->cur = 0;
    return KO_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------------------------
// The buffer slot

static ko_int_t array_get_buffer(ko_obj_t o_in, ko_buffer_info_t *bufinfo, ko_uint_t flags) {
    ko_obj_array_t *o = as_array(o_in);
    // A nonzero return refuses the request. Only a read-only view asked for write access does so;
    // arrays and bytearrays grant both kinds.
    if (is_view(o) && (flags & KO_BUFFER_WRITE) && !(o->typecode & KO_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
        return 1;
    }
    bufinfo->buf = array_data(o);
    // The length is given in bytes, not items, so consumers divide by the item size. The code goes
    // out without the read-write flag.
    bufinfo->len = o->len * item_size(o);
    bufinfo->typecode = array_code(o);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Type records

static const ko_rom_map_elem_t array_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_append), KO_ROM_PTR(&array_append_obj)},
    {KO_ROM_QSTR(KO_QSTR_extend), KO_ROM_PTR(&array_extend_obj)},
};
static KO_DEFINE_CONST_DICT(array_locals_dict, array_locals_dict_table);

static const ko_rom_map_elem_t bytearray_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_append), KO_ROM_PTR(&array_append_obj)},
    {KO_ROM_QSTR(KO_QSTR_extend), KO_ROM_PTR(&array_extend_obj)},
    {KO_ROM_QSTR(KO_QSTR_hex), KO_ROM_PTR(&ko_obj_bytes_hex_as_str_obj)},
    {KO_ROM_QSTR(KO_QSTR_fromhex), KO_ROM_PTR(&ko_obj_bytes_fromhex_classmethod_obj)},
    KO_STR_SHARED_METHODS};
static KO_DEFINE_CONST_DICT(bytearray_locals_dict, bytearray_locals_dict_table);

static const ko_rom_map_elem_t memoryview_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_hex), KO_ROM_PTR(&ko_obj_bytes_hex_as_str_obj)},
};
// Views have no append or extend, as they cannot grow storage they do not own.
static KO_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_array, KO_QSTR_array, KO_TYPE_FLAG_NONE, make_new, array_make_new,
                         print, array_print, unary_op, array_unary_op, binary_op, array_binary_op,
                         subscr, array_subscr, iter, array_getiter, buffer, array_get_buffer,
                         locals_dict, &array_locals_dict);

// The handlers are the same as for array. The stack-slice flag relies on array_subscr reducing a
// slice to its bounds and keeping no reference to the slice object; a change that stored it would
// break this.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_bytearray, KO_QSTR_bytearray,
                         KO_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | KO_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE,
                         make_new, bytearray_make_new, print, array_print, unary_op, array_unary_op,
                         binary_op, array_binary_op, subscr, array_subscr, iter, array_getiter,
                         buffer, array_get_buffer, locals_dict, &bytearray_locals_dict);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_memoryview, KO_QSTR_memoryview,
                         KO_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | KO_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE,
                         make_new, memoryview_make_new, unary_op, array_unary_op, binary_op,
                         array_binary_op, subscr, array_subscr, iter, array_getiter, buffer,
                         array_get_buffer, locals_dict, &memoryview_locals_dict);

// ---------------------------------------------------------------------------------------------
// The array module

static const ko_rom_map_elem_t ko_module_array_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_array)},
    {KO_ROM_QSTR(KO_QSTR_array), KO_ROM_PTR(&ko_type_array)},
};
static KO_DEFINE_CONST_DICT(ko_module_array_globals, ko_module_array_globals_table);

const ko_obj_module_t ko_module_array = {{&ko_type_module},
                                         (ko_obj_dict_t *)&ko_module_array_globals};
