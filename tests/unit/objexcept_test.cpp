// Exceptions: the hierarchy, creation with arguments and formatted messages, the fallbacks when
// memory runs out, traceback entries and their printing, attributes and the print kinds.
#include <cstring>
#include <string>
#include <vector>

#include "py/objtuple.h"
#include "tests/unit/objcore_support.h"

using namespace objcore_test;

namespace {

// CoreTest rebuilds the heap, the interned strings and the value stack over the same memory before
// each test, so an object made in one test must not be kept for another.
class ExceptTest : public CoreTest {};

// Creates the exception without raising it. The call runs under raised_by, so a failure inside the
// constructor becomes a failed expectation and a KO_OBJ_NULL result instead of a jump with no
// handler. The argument array lasts only for the caller's statement, while the tests read the
// arguments later, so the constructor has to copy them.
ko_obj_t make(const ko_obj_type_t *type, std::initializer_list<ko_obj_t> args) {
    ko_obj_t exc = KO_OBJ_NULL;
    EXPECT_EQ(raised_by([&] { exc = ko_obj_new_exception_args(type, args.size(), args.begin()); }),
              KO_OBJ_NULL);
    return exc;
}

// Hands out the tuple held by the record itself, not a copy, so callers can compare its address as
// well as its contents. The argument must be an exception instance.
ko_obj_tuple_t *args_of(ko_obj_t exc) {
    return ko_obj_exception_get_native(exc)->args;
}

TEST_F(ExceptTest, Hierarchy) {
    struct Case {
        const ko_obj_type_t *type;
        const ko_obj_type_t *parent;
        const char *name;
    } cases[] = {
        {&ko_type_SystemExit, &ko_type_BaseException, "SystemExit"},
        {&ko_type_KeyboardInterrupt, &ko_type_BaseException, "KeyboardInterrupt"},
        {&ko_type_GeneratorExit, &ko_type_BaseException, "GeneratorExit"},
        {&ko_type_ReloadException, &ko_type_BaseException, "ReloadException"},
        {&ko_type_Exception, &ko_type_BaseException, "Exception"},
        {&ko_type_ArithmeticError, &ko_type_Exception, "ArithmeticError"},
        {&ko_type_AssertionError, &ko_type_Exception, "AssertionError"},
        {&ko_type_AttributeError, &ko_type_Exception, "AttributeError"},
        {&ko_type_EOFError, &ko_type_Exception, "EOFError"},
        {&ko_type_ImportError, &ko_type_Exception, "ImportError"},
        {&ko_type_LookupError, &ko_type_Exception, "LookupError"},
        {&ko_type_MemoryError, &ko_type_Exception, "MemoryError"},
        {&ko_type_NameError, &ko_type_Exception, "NameError"},
        {&ko_type_OSError, &ko_type_Exception, "OSError"},
        {&ko_type_RuntimeError, &ko_type_Exception, "RuntimeError"},
        {&ko_type_StopIteration, &ko_type_Exception, "StopIteration"},
        {&ko_type_SyntaxError, &ko_type_Exception, "SyntaxError"},
        {&ko_type_TypeError, &ko_type_Exception, "TypeError"},
        {&ko_type_ValueError, &ko_type_Exception, "ValueError"},
        {&ko_type_OverflowError, &ko_type_ArithmeticError, "OverflowError"},
        {&ko_type_ZeroDivisionError, &ko_type_ArithmeticError, "ZeroDivisionError"},
        {&ko_type_IndexError, &ko_type_LookupError, "IndexError"},
        {&ko_type_KeyError, &ko_type_LookupError, "KeyError"},
        {&ko_type_ConnectionError, &ko_type_OSError, "ConnectionError"},
        {&ko_type_TimeoutError, &ko_type_OSError, "TimeoutError"},
        {&ko_type_BrokenPipeError, &ko_type_ConnectionError, "BrokenPipeError"},
        {&ko_type_NotImplementedError, &ko_type_RuntimeError, "NotImplementedError"},
        {&ko_type_IndentationError, &ko_type_SyntaxError, "IndentationError"},
        {&ko_type_UnicodeError, &ko_type_ValueError, "UnicodeError"},
    };
    // The root of the tree must lack a parent slot: a walk up the parents, like the one in
    // ko_obj_is_subclass_fast, ends only when the slot reads as null.
    EXPECT_FALSE(KO_OBJ_TYPE_HAS_SLOT(&ko_type_BaseException, parent));
    for (const auto &c : cases) {
        // The slot is read as an untyped pointer, hence the cast. The case name is attached
        // because one expectation serves the whole table.
        EXPECT_EQ(KO_OBJ_TYPE_GET_SLOT_OR_NULL(c.type, parent), (const void *)c.parent) << c.name;
        EXPECT_STREQ(qstr_str(c.type->name), c.name);
        // Sharing one constructor is what lets the refusal of keywords, tested on ValueError
        // below, hold for the other types in the table too.
        EXPECT_EQ(KO_OBJ_TYPE_GET_SLOT_OR_NULL(c.type, make_new), ko_obj_exception_make_new)
            << c.name;
        EXPECT_TRUE(ko_obj_is_exception_type(KO_OBJ_FROM_PTR(c.type))) << c.name;
    }
    // Three ways to be no exception: a type outside the tree, an object that is not a type, and a
    // small int, which holds its value in the word itself and must not be followed as a pointer.
    EXPECT_FALSE(ko_obj_is_exception_type(KO_OBJ_FROM_PTR(&ko_type_bool)));
    EXPECT_FALSE(ko_obj_is_exception_type(ko_const_none));
    EXPECT_FALSE(ko_obj_is_exception_instance(KO_OBJ_NEW_SMALL_INT(3)));
}

TEST_F(ExceptTest, CreationWithArguments) {
    ko_obj_t none = make(&ko_type_ValueError, {});
    // Compared by address: an exception without arguments must not allocate a tuple of its own.
    // The out-of-memory path relies on this as well.
    EXPECT_EQ(args_of(none), &ko_const_empty_tuple_obj) << "the shared empty tuple";
    EXPECT_TRUE(ko_obj_is_exception_instance(none));
    EXPECT_TRUE(ko_obj_is_native_exception_instance(none));

    ko_obj_t two = make(&ko_type_OSError, {KO_OBJ_NEW_SMALL_INT(2), KO_OBJ_NEW_QSTR(KO_QSTR_file)});
    ASSERT_EQ(args_of(two)->len, 2u);
    // Small ints and interned strings are represented by the object word itself, so comparing
    // words is enough here and no object equality is needed.
    EXPECT_EQ(args_of(two)->items[0], KO_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(args_of(two)->items[1], KO_OBJ_NEW_QSTR(KO_QSTR_file));
    size_t n;
    size_t *values;
    // A count of zero means no entries, and values must not be read in that case.
    ko_obj_exception_get_traceback(two, &n, &values);
    EXPECT_EQ(n, 0u);

    // Keywords are passed as name and value pairs after the positional arguments, so zero
    // positional and one keyword argument take two array slots.
    ko_obj_t kw[2] = {KO_OBJ_NEW_QSTR(KO_QSTR_key), KO_OBJ_NEW_SMALL_INT(1)};
    ko_obj_t exc = raised_by([&] { ko_obj_exception_make_new(&ko_type_ValueError, 0, 1, kw); });
    EXPECT_EQ(describe(exc), "TypeError: argument num/types mismatch") << "keywords are refused";
}

TEST_F(ExceptTest, FormattedMessage) {
    ko_obj_t exc = KO_OBJ_NULL;
    ASSERT_EQ(raised_by([&] {
                  // The format has 16 characters and the finished text 52, so a buffer sized from
                  // the format has to grow on the way. The cast to qstr matters because variadic
                  // arguments are not converted to the type that %q reads.
                  exc = ko_obj_new_exception_msg_varg(
                      &ko_type_ValueError, KO_ERROR_TEXT("bad %d in %q: %s"), 42,
                      (qstr)KO_QSTR_append, "a much longer tail than the format");
              }),
              KO_OBJ_NULL);
    ASSERT_EQ(args_of(exc)->len, 1u);
    ko_obj_t msg = args_of(exc)->items[0];
    const char *text = "bad 42 in append: a much longer tail than the format";
    size_t len;
    const char *data = ko_obj_str_get_data(msg, &len);
    EXPECT_EQ(std::string(data, len), text);
    // The length leaves out the terminator, so the byte just past it is checked separately; C code
    // may read the text as a plain C string.
    EXPECT_EQ(data[len], '\0');
    // The text is assembled piece by piece, so the stored hash has to be that of the final text.
    // With a stale hash, an equal string would not be found in a lookup.
    EXPECT_EQ(ko_obj_str_get_hash(msg), qstr_compute_hash((const uint8_t *)text, strlen(text)));
    EXPECT_EQ(describe(exc), std::string("ValueError: ") + text);
}

// The number of arguments picks the form. None prints as empty text, a single one prints bare as a
// string, and two print as a tuple. The repr form puts the argument tuple straight after the type
// name, which is why one argument keeps its trailing comma.
TEST_F(ExceptTest, PrintKinds) {
    ko_obj_t no_args = make(&ko_type_ValueError, {});
    ko_obj_t one = make(&ko_type_KeyError, {KO_OBJ_NEW_QSTR(KO_QSTR_key)});
    ko_obj_t two = make(&ko_type_OSError, {KO_OBJ_NEW_SMALL_INT(2), KO_OBJ_NEW_QSTR(KO_QSTR_file)});
    struct Case {
        ko_obj_t exc;
        ko_print_kind_t kind;
        const char *text;
    } cases[] = {
        {no_args, PRINT_EXC, "ValueError: "},
        {no_args, PRINT_STR, ""},
        {no_args, PRINT_REPR, "ValueError()"},
        {one, PRINT_EXC, "KeyError: key"},
        {one, PRINT_STR, "key"},
        {one, PRINT_REPR, "KeyError('key',)"},
        {two, PRINT_EXC, "OSError: (2, 'file')"},
        {two, PRINT_STR, "(2, 'file')"},
        {two, PRINT_REPR, "OSError(2, 'file')"},
        // A Python subclass has printed its own name already.
        {one, (ko_print_kind_t)(PRINT_EXC | PRINT_EXC_SUBCLASS), ": key"},
        {one, (ko_print_kind_t)(PRINT_REPR | PRINT_EXC_SUBCLASS), "('key',)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(printed(c.exc, c.kind), c.text) << "kind " << (int)c.kind;
    }
}

TEST_F(ExceptTest, TracebackEntriesPrintOutermostFirst) {
    ko_obj_t exc = make(&ko_type_ZeroDivisionError, {});
    qstr file = KO_QSTR__lt_stdin_gt_;
    // Innermost frame first, as the interpreter adds them while unwinding.
    ko_obj_exception_add_traceback(exc, file, 3, KO_QSTR_divmod);
    // Each call appends three values: file, line and block name. The first entry therefore fills
    // values[0] to values[2], and three calls give the count of 9 checked below.
    ko_obj_exception_add_traceback(exc, file, 7, KO_QSTR_main);
    ko_obj_exception_add_traceback(exc, file, 12, KO_QSTRnull);
    size_t n;
    size_t *values;
    ko_obj_exception_get_traceback(exc, &n, &values);
    ASSERT_EQ(n, 9u);
    EXPECT_EQ(values[0], file);
    EXPECT_EQ(values[1], 3u);
    EXPECT_EQ(values[2], (size_t)KO_QSTR_divmod);
    EXPECT_EQ(values[8], 0u);

    Capture all;
    // The printer walks the triples from the last to the first, so the order of the lines is the
    // reverse of the order in which they were added.
    ko_obj_print_exception(&all.print, exc);
    EXPECT_EQ(all.text, "Traceback (most recent call last):\n"
                        "  File \"<stdin>\", line 12\n"
                        "  File \"<stdin>\", line 7, in main\n"
                        "  File \"<stdin>\", line 3, in divmod\n"
                        "ZeroDivisionError: \n");

    Capture limited;
    // The limit counts from the outermost frame: with 1, only the entry added last is printed, and
    // nothing marks the two that were dropped.
    ko_obj_print_exception_with_limit(&limited.print, exc, 1);
    EXPECT_EQ(limited.text, "Traceback (most recent call last):\n"
                            "  File \"<stdin>\", line 12\n"
                            "ZeroDivisionError: \n");

    // A fresh exception has no traceback lines.
    Capture bare;
    // Without entries the "Traceback" heading is left out too, not just the lines under it.
    ko_obj_print_exception(&bare.print, make(&ko_type_ValueError, {}));
    EXPECT_EQ(bare.text, "ValueError: \n");
}

TEST_F(ExceptTest, Attributes) {
    ko_obj_t five = make(&ko_type_StopIteration, {KO_OBJ_NEW_SMALL_INT(5)});
    ko_obj_t empty = make(&ko_type_StopIteration, {});
    ko_obj_t other = make(&ko_type_ValueError, {KO_OBJ_NEW_SMALL_INT(5)});
    // Two null slots ask for a load. The handler puts the value in dest[0], and a null left there
    // means that the attribute does not exist.
    auto load = [](ko_obj_t exc, qstr attr) {
        ko_obj_t dest[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
        ko_obj_exception_attr(exc, attr, dest);
        return dest[0];
    };
    EXPECT_EQ(load(five, KO_QSTR_value), KO_OBJ_NEW_SMALL_INT(5));
    // A StopIteration without arguments still has a value, namely None, unlike a type that lacks
    // the attribute and leaves null.
    EXPECT_EQ(load(empty, KO_QSTR_value), ko_const_none);
    EXPECT_EQ(load(other, KO_QSTR_value), KO_OBJ_NULL) << "only StopIteration has value";
    EXPECT_EQ(load(five, KO_QSTR_args), KO_OBJ_FROM_PTR(args_of(five)));
    EXPECT_EQ(load(five, KO_QSTR_keys), KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_exception_get_value(five), KO_OBJ_NEW_SMALL_INT(5));

    // __traceback__: None clears, a traceback is kept, anything else is a TypeError.
    ko_obj_exception_add_traceback(other, KO_QSTR_main, 1, KO_QSTRnull);
    ko_obj_t tb = load(other, KO_QSTR___traceback__);
    ASSERT_TRUE(ko_obj_is_type(tb, &ko_type_traceback));
    // A sentinel in the first slot asks for a store of the second. The handler reports success by
    // setting the first slot to null, so the array must be filled afresh for each request.
    ko_obj_t store[2] = {KO_OBJ_SENTINEL, ko_const_none};
    ko_obj_exception_attr(other, KO_QSTR___traceback__, store);
    EXPECT_EQ(store[0], KO_OBJ_NULL) << "stored";
    // Clearing points the exception at the shared empty traceback and leaves the old object alone,
    // which is why tb can be put back below and found again by address.
    EXPECT_EQ(load(other, KO_QSTR___traceback__), KO_OBJ_FROM_PTR(&ko_const_empty_traceback_obj));
    ko_obj_t put_back[2] = {KO_OBJ_SENTINEL, tb};
    ko_obj_exception_attr(other, KO_QSTR___traceback__, put_back);
    EXPECT_EQ(load(other, KO_QSTR___traceback__), tb);

    ko_obj_t bad[2] = {KO_OBJ_SENTINEL, KO_OBJ_NEW_QSTR(KO_QSTR_file)};
    // The value is an interned string, whose type is str, so that is the name the message ends
    // with.
    ko_obj_t exc = raised_by([&] { ko_obj_exception_attr(other, KO_QSTR___traceback__, bad); });
    EXPECT_EQ(describe(exc), "TypeError: __traceback__ must be of type traceback or None, not str");

    ko_obj_t other_name[2] = {KO_OBJ_SENTINEL, ko_const_none};
    ko_obj_exception_attr(other, KO_QSTR_args, other_name);
    EXPECT_EQ(other_name[0], KO_OBJ_SENTINEL) << "refused: the caller raises AttributeError";
    // A sentinel followed by null asks for deletion. As with args above, an untouched sentinel
    // tells the caller that nothing was done.
    ko_obj_t del[2] = {KO_OBJ_SENTINEL, KO_OBJ_NULL};
    ko_obj_exception_attr(other, KO_QSTR___traceback__, del);
    EXPECT_EQ(del[0], KO_OBJ_SENTINEL) << "deleting __traceback__ is refused";
}

TEST_F(ExceptTest, ConstantGeneratorExitIsReadOnly) {
    ko_obj_t ge = ko_const_GeneratorExit;
    EXPECT_TRUE(ko_obj_is_exception_instance(ge));
    ko_obj_t store[2] = {KO_OBJ_SENTINEL, ko_const_none};
    // An explicit store raises, whereas the traceback calls below must quietly do nothing, because
    // unwinding code has to be able to pass this object through like any other exception.
    ko_obj_t exc = raised_by([&] { ko_obj_exception_attr(ge, KO_QSTR___traceback__, store); });
    EXPECT_EQ(describe(exc), "AttributeError: can't set attribute");
    // It lives in read-only memory: adding an entry must not write to it.
    ko_obj_exception_add_traceback(ge, KO_QSTR_main, 1, KO_QSTRnull);
    // Clearing would also be a write to the record, so it has to be skipped in the same way.
    ko_obj_exception_clear_traceback(ge);
    size_t n;
    size_t *values;
    ko_obj_exception_get_traceback(ge, &n, &values);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(printed(ge, PRINT_EXC), "GeneratorExit: ");
}

TEST_F(ExceptTest, PreallocatedRecords) {
    // The record lies in the VM state and is set up in place, so no heap is needed. Its address
    // stays the same, and kbd remains valid across the second initialisation.
    ko_obj_exception_initialize0(&KO_STATE_VM(ko_kbd_exception), &ko_type_KeyboardInterrupt);
    ko_obj_t kbd = KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_kbd_exception));
    ko_obj_exception_add_traceback(kbd, KO_QSTR_main, 4, KO_QSTRnull);
    ko_obj_exception_initialize0(&KO_STATE_VM(ko_kbd_exception), &ko_type_KeyboardInterrupt);
    size_t n;
    size_t *values;
    ko_obj_exception_get_traceback(kbd, &n, &values);
    EXPECT_EQ(n, 0u) << "re-initialising clears the traceback";
    EXPECT_EQ(printed(kbd, PRINT_EXC), "KeyboardInterrupt: ");
    EXPECT_TRUE(ko_obj_is_exception_instance(kbd));
}

TEST_F(ExceptTest, HeapExhaustedStillRaisesAndPrints) {
    gc_lock(); // every allocation fails, as with a full heap
    // The exception for the failed request cannot be allocated either, so the emergency record in
    // the VM state is raised in its place.
    ko_obj_t exc = raised_by([] { m_malloc_fail(64); });
    // Still under the lock on purpose: storing the entry needs memory, and failing to get it must
    // drop the entry rather than raise a second exception.
    ko_obj_exception_add_traceback(exc, KO_QSTR_main, 9, KO_QSTRnull);
    gc_unlock();
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(exc, KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_emergency_exception_obj)));
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
    EXPECT_EQ(args_of(exc), &ko_const_empty_tuple_obj);
    Capture c;
    ko_obj_print_exception(&c.print, exc);
    EXPECT_EQ(c.text, "MemoryError: \n") << "no entry could be stored";
}

// With room for the string object, the text buffer (sized for the format, 3 bytes), the record
// and the tuple but for nothing larger, the message is cut to the buffer and stays terminated.
TEST_F(ExceptTest, MessageTruncatedWhenTheBufferCannotGrow) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0; // nothing is reclaimed behind the test's back
    // The vector keeps its storage outside the core's heap, so growing it takes no blocks from the
    // heap being filled. For the same reason a collection could not rely on finding the pointers
    // in it.
    std::vector<void *> blocks;
    void *p;
    // This allocator returns null on failure instead of raising, so the loop runs until the heap
    // has no room left for such a block.
    while ((p = m_malloc_maybe(16)) != nullptr) {
        blocks.push_back(p);
    }
    // Keeps the index blocks.size() - 8 below from wrapping around.
    ASSERT_GT(blocks.size(), 8u);
    // With 100 blocks this frees numbers 98, 96, 94 and 92 and keeps 97, 95 and 93 between them.
    // Neighbouring free blocks would join into a larger space, and the text buffer could then
    // grow.
    for (size_t i : {2, 4, 6, 8}) {
        m_free(blocks[blocks.size() - i]); // four single blocks, none next to another
    }
    ko_obj_t exc = KO_OBJ_NULL;
    ASSERT_EQ(raised_by([&] {
                  exc = ko_obj_new_exception_msg_varg(&ko_type_ValueError, KO_ERROR_TEXT("%s"),
                                                      "0123456789abcdefghijklmnopqrstuvwxyz");
              }),
              KO_OBJ_NULL);
    KO_STATE_MEM(gc_auto_collect_enabled) = 1;
    // Had one of the four allocations failed, the emergency record would have come back and the
    // checks on the text would mean nothing.
    ASSERT_NE(exc, KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_emergency_exception_obj)));
    ASSERT_EQ(args_of(exc)->len, 1u);
    size_t len;
    const char *data = ko_obj_str_get_data(args_of(exc)->items[0], &len);
    EXPECT_EQ(std::string(data, len), "01") << "two bytes and the terminator fill the buffer";
    EXPECT_EQ(data[len], '\0');
}

TEST_F(ExceptTest, RaiseHelpers) {
    struct Case {
        // The lambdas capture nothing, so they convert to plain function pointers and each row can
        // carry its own arguments.
        void (*raise)();
        const char *text;
    } cases[] = {
        {[] { ko_raise_ZeroDivisionError(); }, "ZeroDivisionError: division by zero"},
        {[] { ko_raise_recursion_depth(); }, "RuntimeError: maximum recursion depth exceeded"},
        {[] { ko_raise_TypeError_int_conversion(ko_const_none); },
         "TypeError: can't convert to int"},
        {[] { ko_raise_OSError(KO_ENOENT); }, "OSError: 2"},
        {[] { ko_raise_StopIteration(KO_OBJ_NULL); }, "StopIteration: "},
        {[] { ko_raise_StopIteration(KO_OBJ_NEW_SMALL_INT(3)); }, "StopIteration: 3"},
        {[] { ko_raise_msg(&ko_type_KeyError, nullptr); }, "KeyError: "},
        {[] { ko_raise_msg_str(&ko_type_ImportError, "no module named x"); },
         "ImportError: no module named x"},
        {[] { ko_raise_IndexError_varg(KO_ERROR_TEXT("%q out of range"), (qstr)KO_QSTR_index); },
         "IndexError: index out of range"},
        {[] { ko_raise_type_arg(&ko_type_SystemExit, KO_OBJ_NEW_SMALL_INT(1)); }, "SystemExit: 1"},
    };
    for (const auto &c : cases) {
        // If a helper returned instead of raising, raised_by would give null and describe an empty
        // string, which matches no row.
        EXPECT_EQ(describe(raised_by(c.raise)), c.text);
    }
    ko_obj_t inst = make(&ko_type_ValueError, {});
    // An instance comes back as the same object. Anything that is not an exception is replaced by
    // a TypeError, which is returned and not raised, so no handler is needed around these calls.
    EXPECT_EQ(ko_make_raise_obj(inst), inst);
    EXPECT_EQ(printed(ko_make_raise_obj(KO_OBJ_NEW_SMALL_INT(1)), PRINT_EXC),
              "TypeError: exceptions must derive from BaseException");
}

TEST_F(ExceptTest, TracebackObjectPrintsItsAddress) {
    ko_obj_t exc = make(&ko_type_ValueError, {});
    ko_obj_exception_add_traceback(exc, KO_QSTR_main, 1, KO_QSTRnull);
    ko_obj_t tb = KO_OBJ_FROM_PTR(ko_obj_exception_get_native(exc)->traceback);
    std::string text = printed(tb, PRINT_REPR);
    // The address differs from run to run, so only the start is compared: rfind with position 0
    // can match nowhere but at the beginning.
    EXPECT_EQ(text.rfind("<traceback object at 0x", 0), 0u) << text;
}

// Raising many exceptions with messages and tracebacks leaves nothing behind once they are
// unreachable: the heap's use returns to where it started.
TEST_F(ExceptTest, RaisedExceptionsAreReclaimed) {
    // Collecting first keeps garbage from the set-up out of the starting figure, which would
    // otherwise hide a leak.
    gc_collect();
    gc_info_t before;
    gc_info(&before);
    for (int i = 0; i < 2000; i++) {
        ko_obj_t exc = raised_by(
            [i] { ko_raise_msg_varg(&ko_type_ValueError, KO_ERROR_TEXT("number %d"), i); });
        ASSERT_NE(exc, KO_OBJ_NULL);
        for (int depth = 0; depth < 5; depth++) {
            ko_obj_exception_add_traceback(exc, KO_QSTR_main, (size_t)depth, KO_QSTRnull);
        }
        // The full message on the last round shows that memory did not run out: the emergency
        // record would print "MemoryError: " instead.
        if (i == 1999) {
            EXPECT_EQ(describe(exc), "ValueError: number 1999");
        }
    }
    gc_collect();
    gc_info_t after;
    gc_info(&after);
    // The slack is small beside a real leak: 16 bytes lost per exception would add up to 32000
    // over the 2000 rounds.
    EXPECT_LE(after.used, before.used + 256)
        << "at most a few blocks still referenced from dead stack";
}

} // namespace
