// Builds precompiled .kbc images in memory, one field at a time in the file's own encodings, for
// the tests of the loader and of importing precompiled modules.
#pragma once

#include <string>
#include <vector>

#include "py/bc.h"
#include "py/qstr.h"

// Builds an image one field at a time in the file's own encodings.
struct Image {
    std::vector<uint8_t> b;
    Image &byte(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Image &uint(size_t v) {
        ko_encode_uint(v, [this](uint8_t x) { b.push_back(x); });
        return *this;
    }
    Image &header(uint8_t magic = 0x56, uint8_t version = 6, uint8_t features = 3, uint8_t bits = 31) {
        return byte(magic).byte(version).byte(features).byte(bits);
    }
    Image &qstr_static(qstr id) { return uint(id << 1 | 1); }
    Image &qstr_text(const std::string &s) {
        uint(s.size() << 1);
        b.insert(b.end(), s.begin(), s.end());
        return byte(0);
    }
    // STR, BYTES (text and a terminating zero) and INT, FLOAT, COMPLEX (text only).
    Image &obj_text(uint8_t kind, const std::string &s) {
        byte(kind).uint(s.size());
        b.insert(b.end(), s.begin(), s.end());
        return kind == 5 || kind == 6 ? byte(0) : *this;
    }
    Image &raw_code(const std::vector<uint8_t> &block, size_t n_children) {
        uint(block.size() << 3 | (n_children > 0 ? 4 : 0));
        b.insert(b.end(), block.begin(), block.end());
        return n_children > 0 ? uint(n_children) : *this;
    }
};

// A function block: signature, sizes, code info (simple name, no line table), instructions.
inline std::vector<uint8_t> block(size_t n_state, size_t scope_flags, size_t name_index,
                           const std::vector<uint8_t> &code) {
    std::vector<uint8_t> out;
    auto put = [&out](uint8_t x) { out.push_back(x); };
    ko_bc_prelude_sig_encode(n_state, 0, scope_flags, 0, 0, 0, put);
    std::vector<uint8_t> info;
    ko_encode_uint(name_index, [&info](uint8_t x) { info.push_back(x); });
    ko_bc_prelude_size_encode(info.size(), 0, put);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

// Instructions: op with a one-byte unsigned operand (all indices here are small).
inline void op_u(std::vector<uint8_t> &code, uint8_t op, uint8_t operand) {
    code.push_back(op);
    code.push_back(operand);
}
