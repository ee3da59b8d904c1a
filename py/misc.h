// Small shared helpers: the allocation front end, the growable byte buffer, UTF-8 helpers and
// message texts. Everything here is used throughout the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/koconfig.h"
#include "py/romtext.h"

#define KO_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define KO_STRINGIFY_(x) #x
#define KO_STRINGIFY(x)  KO_STRINGIFY_(x)
#define KO_ALIGN(x, a)   (((x) + ((a) - 1)) & ~((a) - 1))
#define KO_UNUSED(x)     ((void)(x))

// Messages: KO_ERROR_TEXT("literal") gives the compressed text of a message (py/romtext.h).
typedef ko_rom_error_text_t ko_error_text_t;

// Failed assertions go to the supervisor's hook, which prints them and enters safe mode.
extern "C" [[noreturn]] void __assert_func(const char *file, int line, const char *func, const char *expr);
#define ko_assert(expr) ((expr) ? (void)0 : __assert_func(__FILE__, __LINE__, __func__, #expr))
#if KORU_DEBUG
#define ko_debug_assert(expr) ko_assert(expr)
#else
#define ko_debug_assert(expr) ((void)0)
#endif

// ---------------------------------------------------------------------------------------------
// Allocation on the collected heap (py/malloc.cpp). Memory comes back zeroed; the raising forms
// raise MemoryError, the _maybe forms return null.

#define M_MALLOC_ENSURE_ZEROED   (1)
#define M_MALLOC_RAISE_ERROR     (2)
#define M_MALLOC_COLLECT         (4)
#define M_MALLOC_WITH_FINALISER  (8)

void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
void *m_malloc_maybe(size_t num_bytes);
void *m_malloc_without_collect(size_t num_bytes);
void *m_malloc_maybe_without_collect(size_t num_bytes);
void *m_malloc_with_finaliser(size_t num_bytes);
void *m_malloc_helper(size_t num_bytes, uint8_t flags);
void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
[[noreturn]] void m_malloc_fail(size_t num_bytes);

#define m_new(type, num)          ((type *)(m_malloc(sizeof(type) * (num))))
#define m_new0(type, num)         ((type *)(m_malloc0(sizeof(type) * (num))))
#define m_new_maybe(type, num)    ((type *)(m_malloc_maybe(sizeof(type) * (num))))
#define m_new_obj(type)           (m_new(type, 1))
#define m_new_obj_maybe(type)     (m_new_maybe(type, 1))
#define m_new_obj_var(obj_type, var_field, var_type, var_num) \
    ((obj_type *)m_malloc(offsetof(obj_type, var_field) + sizeof(var_type) * (var_num)))
#define m_new_obj_var_maybe(obj_type, var_field, var_type, var_num) \
    ((obj_type *)m_malloc_maybe(offsetof(obj_type, var_field) + sizeof(var_type) * (var_num)))
#define m_renew(type, ptr, old_num, new_num) ((type *)(m_realloc((ptr), sizeof(type) * (new_num))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), sizeof(type) * (new_num), (allow_move))))
#define m_del(type, ptr, num) ((void)(num), m_free(ptr))
#define m_del_obj(type, ptr)  (m_del(type, ptr, 1))

// ---------------------------------------------------------------------------------------------
// The growable byte buffer (py/vstr.cpp). Grows by the request plus 16 to 24 bytes; a fixed
// buffer belongs to the caller and may not grow (growth raises RuntimeError).

struct ko_print_t;

struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
};

// A fixed vstr over a local buffer.
#define VSTR_FIXED(vstr, alloc) \
    vstr_t vstr;                \
    char vstr##_buf[(alloc)];   \
    vstr_init_fixed_buf(&vstr, (alloc), vstr##_buf);

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, ko_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
static inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
static inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
static inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }
void vstr_hint_size(vstr_t *vstr, size_t size);
char *vstr_extend(vstr_t *vstr, size_t size);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, uint8_t v);
void vstr_add_char(vstr_t *vstr, uint32_t chr);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);

// ---------------------------------------------------------------------------------------------
// UTF-8 helpers (py/unicode.cpp)

typedef uint32_t unichar;

unichar utf8_get_char(const uint8_t *s);
const uint8_t *utf8_next_char(const uint8_t *s);
size_t utf8_charlen(const uint8_t *str, size_t len);
static inline bool UTF8_IS_NONASCII(uint8_t ch) { return ch & 0x80; }
static inline bool UTF8_IS_CONT(uint8_t ch) { return (ch & 0xc0) == 0x80; }
bool utf8_check(const uint8_t *p, size_t len);

bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isprint(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c);
bool unichar_isalnum(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
ko_uint_t unichar_xdigit_value(unichar c);

// Counts of leading zeros and similar bit helpers.
static inline unsigned ko_clz(uint32_t x) { return x ? (unsigned)__builtin_clz(x) : 32; }
static inline unsigned ko_ctz(uint32_t x) { return x ? (unsigned)__builtin_ctz(x) : 32; }
