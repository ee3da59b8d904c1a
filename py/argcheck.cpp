// Argument binding for built-in functions: count checks against a packed signature, binding of
// positional and keyword values to a parameter table, and the shared validation helpers. Error
// reporting is terse: every count or binding mismatch is the same TypeError.
#include "py/runtime.h"

// Bit 0 of the signature is the keyword flag, bits 1 to 16 the maximum count and the bits from 17
// up the minimum. For example, 0x20004 means one to two positional arguments and no keywords.
void ko_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xffff;
    bool takes_kw = sig & 1;
    if (n_kw && !takes_kw) {
        ko_arg_error_terse_mismatch();
    }
    // Equal limits demand that exact count. Otherwise a maximum of KO_OBJ_FUN_ARGS_MAX means no
    // upper bound, and just the minimum is tested.
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            ko_arg_error_terse_mismatch();
        }
    } else if (n_args < n_args_min || (n_args_max != KO_OBJ_FUN_ARGS_MAX && n_args > n_args_max)) {
        ko_arg_error_terse_mismatch();
    }
}

// Fills out_vals in table order: the first n_pos parameters come from pos, the rest from a keyword
// lookup by name or the default. out_vals needs room for n_allowed entries; kws may be null.
void ko_arg_parse_all(size_t n_pos, const ko_obj_t *pos, ko_map_t *kws, size_t n_allowed,
                      const ko_arg_t *allowed, ko_arg_val_t *out_vals) {
    size_t pos_found = 0, kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        ko_obj_t given_arg;
        if (i < n_pos) {
            if (allowed[i].flags & KO_ARG_KW_ONLY) {
                ko_arg_error_terse_mismatch();
            }
            pos_found++;
            given_arg = pos[i];
        } else {
            ko_map_elem_t *kw = nullptr;
            if (kws != nullptr) {
                kw = ko_map_lookup(kws, KO_OBJ_NEW_QSTR(allowed[i].qst), KO_MAP_LOOKUP);
            }
            if (kw == nullptr) {
                if (allowed[i].flags & KO_ARG_REQUIRED) {
                    ko_arg_error_terse_mismatch();
                }
                // The default is copied without conversion, so defval must already hold the member
                // that the parameter's kind selects.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given_arg = kw->value;
        }
        switch (allowed[i].flags & KO_ARG_KIND_MASK) {
            case KO_ARG_BOOL: out_vals[i].u_bool = ko_obj_is_true(given_arg); break;
            case KO_ARG_INT: out_vals[i].u_int = ko_obj_get_int(given_arg); break;
            default: out_vals[i].u_obj = given_arg; break;
        }
    }
    // Arguments that matched no parameter show up as a shortfall: three positionals for two
    // parameters give 2 < 3. A keyword repeating a positionally filled parameter is not looked up,
    // so it stays uncounted and is rejected too.
    if (pos_found < n_pos || (kws != nullptr && kws_found < kws->used)) {
        ko_arg_error_terse_mismatch();
    }
}

void ko_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ko_obj_t *args, size_t n_allowed,
                               const ko_arg_t *allowed, ko_arg_val_t *out_vals) {
    ko_map_t kw_args;
    // The keyword entries follow the positional values in args. The map lives in this stack frame
    // and is valid just for the call below.
    ko_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    ko_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

ko_int_t ko_arg_validate_int_min(ko_int_t i, ko_int_t min, qstr arg_name) {
    if (i < min) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be >= %d"), arg_name, min);
    }
    return i;
}

// Both bounds are inclusive, and the value comes back unchanged so that a check can wrap an
// expression.
ko_int_t ko_arg_validate_int_range(ko_int_t i, ko_int_t min, ko_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be %d-%d"), arg_name, min, max);
    }
    return i;
}

ko_int_t ko_arg_validate_length(ko_int_t len, ko_int_t required, qstr arg_name) {
    if (len != required) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q length must be %d"), arg_name, required);
    }
    return len;
}

ko_int_t ko_arg_validate_index_range(ko_int_t index, ko_int_t min, ko_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        ko_raise_IndexError_varg(KO_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

ko_obj_t ko_arg_validate_type(ko_obj_t obj, const ko_obj_type_t *type, qstr arg_name) {
    if (!ko_obj_is_exact_type(obj, type)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, type->name,
                                ko_obj_get_type_qstr(obj));
    }
    return obj;
}

void ko_arg_error_invalid(qstr arg_name) {
    ko_raise_ValueError_varg(KO_ERROR_TEXT("Invalid %q"), arg_name);
}

// Callers carry on as if this never returns: ko_arg_parse_all would otherwise give a missing
// required parameter its default.
void ko_arg_error_terse_mismatch(void) {
    ko_raise_TypeError(KO_ERROR_TEXT("argument num/types mismatch"));
}
