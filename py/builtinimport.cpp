// The importer (the built-in __import__): finds a module among the built-ins or on sys.path
// (source files, precompiled .kbc files and package directories), loads it into a new module
// registered in sys.modules, and binds submodules as attributes of their package.
#include "extmod/vfs.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

#define KORU_ALLOC_PATH_MAX (96)

// A candidate path, built on the machine stack. A path that does not fit is marked too long and
// never reaches the filesystem: cut short, it could name some other file that does exist.
struct import_path_t {
    char buf[KORU_ALLOC_PATH_MAX];
    size_t len;
    bool too_long;
    size_t fit_len; // with too_long: the length before the part that did not fit
};

static void path_reset(import_path_t *p) {
    p->len = 0;
    p->buf[0] = '\0';
    p->too_long = false;
}

static void path_add_strn(import_path_t *p, const char *s, size_t n) {
    if (p->len + n >= KORU_ALLOC_PATH_MAX) {
        if (!p->too_long) {
            p->too_long = true;
            p->fit_len = p->len;
        }
        n = KORU_ALLOC_PATH_MAX - 1 - p->len;
    }
    memcpy(p->buf + p->len, s, n);
    p->len += n;
    p->buf[p->len] = '\0';
}

static ko_import_stat_t path_stat(const import_path_t *p) {
    return p->too_long ? KO_IMPORT_STAT_NO_EXIST : ko_vfs_import_stat(p->buf);
}

static void path_add_str(import_path_t *p, const char *s) { path_add_strn(p, s, strlen(s)); }

// Cutting back to a length the path had before also drops a too-long mark set since.
static void path_cut(import_path_t *p, size_t len) {
    if (len < p->len) {
        p->len = len;
        p->buf[len] = '\0';
    }
    if (p->too_long && len <= p->fit_len) {
        p->too_long = false;
    }
}

// A .py path that does not exist as a file is retried as .kbc; the path is left naming the one
// tried last, so source is preferred when both exist.
static ko_import_stat_t stat_file_py_or_kbc(import_path_t *path) {
    if (path->too_long) {
        return KO_IMPORT_STAT_NO_EXIST;
    }
    ko_import_stat_t stat = path_stat(path);
    if (stat == KO_IMPORT_STAT_FILE) {
        return stat;
    }
    path_cut(path, path->len - 3);
    path_add_str(path, ".kbc");
    stat = path_stat(path);
    if (stat == KO_IMPORT_STAT_FILE) {
        return stat;
    }
    return KO_IMPORT_STAT_NO_EXIST;
}

static ko_import_stat_t stat_module(import_path_t *path) {
    ko_import_stat_t stat = path_stat(path);
    if (stat != KO_IMPORT_STAT_DIR) {
        path_add_str(path, ".py");
        return stat_file_py_or_kbc(path);
    }
    // A package with __init__ wins; else a module file of the same stem; else the bare directory.
    size_t orig_len = path->len;
    path_add_str(path, "/__init__.py");
    if (stat_file_py_or_kbc(path) == KO_IMPORT_STAT_FILE) {
        path_cut(path, orig_len);
        return KO_IMPORT_STAT_DIR;
    }
    path_cut(path, orig_len);
    path_add_str(path, ".py");
    if (stat_file_py_or_kbc(path) == KO_IMPORT_STAT_FILE) {
        return KO_IMPORT_STAT_FILE;
    }
    path_cut(path, orig_len);
    return KO_IMPORT_STAT_DIR;
}

// Restores the globals and locals that were current before a module body ran.
struct restore_namespaces_node_t {
    nlr_jump_callback_node_t callback;
    ko_obj_dict_t *globals;
    ko_obj_dict_t *locals;
};

static void restore_namespaces(void *ctx) {
    auto *node = (restore_namespaces_node_t *)ctx;
    ko_globals_set(node->globals);
    ko_locals_set(node->locals);
}

static void do_load_from_kbc(ko_obj_t module_obj, const char *path) {
    ko_module_context_t *context = (ko_module_context_t *)KO_OBJ_TO_PTR(module_obj);
    ko_compiled_module_t cm;
    cm.context = context;
    qstr file_qstr = qstr_from_str(path);
    ko_raw_code_load_file(file_qstr, &cm);
    ko_store_attr(module_obj, KO_QSTR___file__, KO_OBJ_NEW_QSTR(file_qstr));
    gc_scrub_dead_stack(); // as after compiling: the loader's dead frames hold its records

    restore_namespaces_node_t node;
    node.globals = ko_globals_get();
    node.locals = ko_locals_get();
    nlr_push_jump_callback(&node.callback, restore_namespaces);
    ko_globals_set(context->module.globals);
    ko_locals_set(context->module.globals);
    ko_obj_t module_fun = ko_make_function_from_proto_fun(cm.rc, context, nullptr);
    ko_call_function_0(module_fun);
    nlr_pop_jump_callback(true);
}

static void do_load(ko_obj_t module_obj, import_path_t *path) {
    if (path->len > 4 && strcmp(path->buf + path->len - 4, ".kbc") == 0) {
        do_load_from_kbc(module_obj, path->buf);
        return;
    }
    ko_lexer_t *lex = ko_lexer_new_from_file(qstr_from_str(path->buf));
    ko_store_attr(module_obj, KO_QSTR___file__, KO_OBJ_NEW_QSTR(lex->source_name));
    ko_obj_dict_t *globals = ko_obj_module_get_globals(module_obj);
    ko_parse_compile_execute(lex, KO_PARSE_FILE_INPUT, globals, globals);
}

// Removes a half-imported module from sys.modules when its loading raises.
struct unregister_module_node_t {
    nlr_jump_callback_node_t callback;
    qstr name;
};

static void unregister_module(void *ctx) {
    auto *node = (unregister_module_node_t *)ctx;
    ko_map_elem_t *elem = ko_map_lookup(&KO_STATE_VM(ko_loaded_modules_dict).map,
                                        KO_OBJ_NEW_QSTR(node->name), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem != nullptr) {
        elem->value = KO_OBJ_NULL; // the half-loaded module must not stay alive through it
    }
}

// Loads what *Stat* found at `path` into a new module registered under `full_name`.
static ko_obj_t load_found_module(qstr full_name, import_path_t *path, ko_import_stat_t stat) {
    ko_obj_t module_obj = ko_obj_new_module(full_name);
    unregister_module_node_t node;
    node.name = full_name;
    nlr_push_jump_callback(&node.callback, unregister_module);
    if (stat == KO_IMPORT_STAT_DIR) {
        ko_store_attr(module_obj, KO_QSTR___path__, ko_obj_new_str(path->buf, path->len));
        size_t orig_len = path->len;
        path_add_str(path, "/__init__.py");
        if (stat_file_py_or_kbc(path) == KO_IMPORT_STAT_FILE) {
            do_load(module_obj, path);
        }
        path_cut(path, orig_len);
    } else {
        do_load(module_obj, path);
    }
    nlr_pop_jump_callback(false);
    return module_obj;
}

[[noreturn]] static void raise_no_module(qstr name) {
    ko_raise_msg_varg(&ko_type_ImportError, KO_ERROR_TEXT("no module named '%q'"), name);
}

// Finds and loads one component of a dotted name; outer is the package found so far, or null.
static ko_obj_t process_import_at_level(qstr full_mod_name, qstr level_mod_name, ko_obj_t outer_module_obj) {
    ko_obj_t sys_path = KO_STATE_VM(sys_mutable)[KO_SYS_MUTABLE_PATH];
    size_t path_num = 0;
    ko_obj_t *path_items = nullptr;
    if (sys_path != KO_OBJ_NULL) {
        ko_obj_get_array(sys_path, &path_num, &path_items);
    }

    // An already loaded module; with an empty sys.path only built-ins are reachable.
    if (path_num != 0) {
        ko_map_elem_t *elem = ko_map_lookup(&KO_STATE_VM(ko_loaded_modules_dict).map,
                                            KO_OBJ_NEW_QSTR(full_mod_name), KO_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }

    import_path_t path;
    path_reset(&path);
    ko_obj_t module_obj = KO_OBJ_NULL;

    if (outer_module_obj == KO_OBJ_NULL) {
        module_obj = ko_module_get_builtin(level_mod_name, false);
        if (module_obj != KO_OBJ_NULL) {
            return module_obj;
        }
        for (size_t i = 0; i < path_num; i++) {
            path_reset(&path);
            size_t p_len;
            const char *p = ko_obj_str_get_data(path_items[i], &p_len);
            if (p_len > 0) {
                path_add_strn(&path, p, p_len);
                path_add_str(&path, "/");
            }
            path_add_str(&path, qstr_str(level_mod_name));
            ko_import_stat_t stat = stat_module(&path);
            if (stat != KO_IMPORT_STAT_NO_EXIST) {
                module_obj = load_found_module(full_mod_name, &path, stat);
                break;
            }
        }
        if (module_obj == KO_OBJ_NULL) {
            module_obj = ko_module_get_builtin(level_mod_name, true);
            if (module_obj == KO_OBJ_NULL) {
                raise_no_module(full_mod_name);
            }
            return module_obj;
        }
    } else {
        // A submodule: a built-in package holds it directly; a package on disk has __path__.
        // The outer object need not be a module: a program can put anything in sys.modules.
        ko_obj_dict_t *outer_globals = ko_obj_is_exact_type(outer_module_obj, &ko_type_module)
                                           ? ko_obj_module_get_globals(outer_module_obj)
                                           : nullptr;
        if (outer_globals != nullptr && outer_globals->map.is_fixed) {
            ko_map_elem_t *elem =
                ko_map_lookup(&outer_globals->map, KO_OBJ_NEW_QSTR(level_mod_name), KO_MAP_LOOKUP);
            if (elem != nullptr && ko_obj_is_exact_type(elem->value, &ko_type_module)) {
                return elem->value;
            }
        }
        ko_obj_t dest[2];
        ko_load_method_maybe(outer_module_obj, KO_QSTR___path__, dest);
        if (dest[0] == KO_OBJ_NULL) {
            raise_no_module(full_mod_name);
        }
        size_t p_len;
        const char *p = ko_obj_str_get_data(dest[0], &p_len);
        path_add_strn(&path, p, p_len);
        path_add_str(&path, "/");
        path_add_str(&path, qstr_str(level_mod_name));
        ko_import_stat_t stat = stat_module(&path);
        if (stat == KO_IMPORT_STAT_NO_EXIST) {
            raise_no_module(full_mod_name);
        }
        module_obj = load_found_module(full_mod_name, &path, stat);
    }

    // Reclaim what compiling the module used, then bind it in its package.
    gc_collect();
    if (outer_module_obj != KO_OBJ_NULL) {
        ko_store_attr(outer_module_obj, level_mod_name, module_obj);
    }
    return module_obj;
}

ko_obj_t ko_builtin___import___default(size_t n_args, const ko_obj_t *args) {
    ko_obj_t module_name_obj = args[0];
    ko_obj_t fromlist = n_args >= 4 ? args[3] : ko_const_none;
    ko_int_t level = n_args >= 5 ? ko_obj_get_int(args[4]) : 0;
    if (level < 0) {
        ko_raise_type(&ko_type_ValueError);
    }

    size_t mod_len;
    const char *mod_str = ko_obj_str_get_data(module_name_obj, &mod_len);

    if (level != 0) {
        // Relative import: resolve against the importing module's name.
        ko_obj_t globals_obj = n_args >= 2 && args[1] != ko_const_none ? args[1]
                                                                        : KO_OBJ_FROM_PTR(ko_globals_get());
        if (!ko_obj_is_dict_or_ordereddict(globals_obj)) {
            ko_raise_type(&ko_type_TypeError);
        }
        ko_map_t *globals_map = ko_obj_dict_get_map(globals_obj);
        ko_map_elem_t *name_elem =
            ko_map_lookup(globals_map, KO_OBJ_NEW_QSTR(KO_QSTR___name__), KO_MAP_LOOKUP);
        if (name_elem == nullptr) {
            // Globals that name no module (a dict passed to __import__) have no package.
            ko_raise_ImportError(KO_ERROR_TEXT("can't perform relative import"));
        }
        size_t this_len;
        const char *this_name = ko_obj_str_get_data(name_elem->value, &this_len);
        if (ko_map_lookup(globals_map, KO_OBJ_NEW_QSTR(KO_QSTR___path__), KO_MAP_LOOKUP) != nullptr) {
            level--; // a package's __init__ is its own package
        }
        // Step back over `level` dots from the end of the importing module's name.
        const char *p = this_name + this_len;
        for (; level > 0; level--) {
            while (p > this_name && p[-1] != '.') {
                p--;
            }
            if (p == this_name) {
                ko_raise_ImportError(KO_ERROR_TEXT("can't perform relative import"));
            }
            p--; // onto the dot
        }
        if (p == this_name) {
            ko_raise_ImportError(KO_ERROR_TEXT("can't perform relative import"));
        }
        size_t base_len = (size_t)(p - this_name);
        size_t new_len = base_len + (mod_len > 0 ? 1 + mod_len : 0);
        char *new_name = (char *)ko_pystack_alloc(new_len);
        memcpy(new_name, this_name, base_len);
        if (mod_len > 0) {
            new_name[base_len] = '.';
            memcpy(new_name + base_len + 1, mod_str, mod_len);
        }
        qstr new_q = qstr_from_strn(new_name, new_len);
        ko_pystack_free(new_name);
        mod_str = qstr_str(new_q);
        mod_len = new_len;
    }

    if (mod_len == 0) {
        ko_raise_type(&ko_type_ValueError);
    }

    ko_obj_t top_module_obj = KO_OBJ_NULL;
    ko_obj_t outer_module_obj = KO_OBJ_NULL;
    size_t current_component_start = 0;
    for (size_t i = 1; i <= mod_len; i++) {
        if (i == mod_len || mod_str[i] == '.') {
            qstr full_mod_name = qstr_from_strn(mod_str, i);
            qstr level_mod_name =
                qstr_from_strn(mod_str + current_component_start, i - current_component_start);
            ko_obj_t module_obj = process_import_at_level(full_mod_name, level_mod_name, outer_module_obj);
            if (top_module_obj == KO_OBJ_NULL) {
                top_module_obj = module_obj;
            }
            outer_module_obj = module_obj;
            current_component_start = i + 1;
        }
    }
    return fromlist != ko_const_none ? outer_module_obj : top_module_obj;
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin___import___obj, 1, 5, ko_builtin___import___default);
