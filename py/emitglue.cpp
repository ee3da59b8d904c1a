// Raw code records: creation and assignment of a finished function block.
#include "py/emitglue.h"

#include "py/scope.h"

// Creates zeroed raw code records, then fills them in place once a scope's bytecode is finished.
ko_raw_code_t *ko_emit_glue_new_raw_code(void) {
    ko_raw_code_t *rc = m_new0(ko_raw_code_t, 1);
    rc->kind = KO_CODE_RESERVED;
    return rc;
}

void ko_emit_glue_assign_bytecode(ko_raw_code_t *rc, const uint8_t *code, ko_raw_code_t **children,
                                  uint16_t scope_flags, size_t len, size_t n_children) {
    rc->kind = KO_CODE_BYTECODE;
    rc->is_generator = (scope_flags & KO_SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & KO_SCOPE_FLAG_ASYNC) != 0;
    // Block and child array are kept by pointer, not copied, so both must stay valid for as long
    // as the record is used.
    rc->fun_data = code;
    rc->children = children;
    rc->fun_data_len = (uint32_t)len;
    rc->n_children = (uint16_t)n_children;
}
