// The property object, and constant properties for the class tables of built-in types: a getter,
// a setter and a deleter, each None when absent.
#pragma once

#include "py/obj.h"

struct ko_obj_property_t {
    ko_obj_base_t base;
    ko_obj_t proxy[3]; // getter, setter, deleter
};

// A read-only property in flash over a one-argument function object.
#define KO_PROPERTY_GETTER(name, getter)                                                           \
    const ko_obj_property_t name = {{&ko_type_property},                                           \
                                    {(ko_obj_t)(getter), ko_const_none, ko_const_none}}
// A property in flash with a getter and a two-argument setter.
#define KO_PROPERTY_GETSET(name, getter, setter)                                                   \
    const ko_obj_property_t name = {{&ko_type_property},                                           \
                                    {(ko_obj_t)(getter), (ko_obj_t)(setter), ko_const_none}}
