// Generator of the built-in interned-string tables.
// Reads py/qstrdefs.txt and writes genhdr/qstrdefs.generated.h (the KO_QSTR_* ids) and
// genhdr/qstrpool.generated.h (the texts and lengths of the two constant pools).
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string &msg) {
    std::cerr << "gen_qstr: " << msg << "\n";
    std::exit(1);
}

// Parses one line holding a C string literal with the escapes \\ \" \n.
std::string parse_literal(const std::string &line, int lineno) {
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') {
        fail("line " + std::to_string(lineno) + ": expected a string literal");
    }
    std::string out;
    for (size_t i = 1; i + 1 < line.size(); ++i) {
        char c = line[i];
        if (c == '\\') {
            if (i + 2 >= line.size()) fail("line " + std::to_string(lineno) + ": bad escape");
            char e = line[++i];
            switch (e) {
                case 'n': out += '\n'; break;
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                default: fail("line " + std::to_string(lineno) + ": unknown escape");
            }
        } else {
            out += c;
        }
    }
    return out;
}

// The identifier of a name: identifier characters stay, others are spelled out.
std::string mangle(const std::string &name) {
    static const std::map<char, std::string> spelled = {
        {' ', "_space_"},  {'<', "_lt_"},        {'>', "_gt_"},          {'/', "_slash_"},
        {'*', "_star_"},   {'%', "_percent_"},   {'#', "_hash_"},        {'-', "_hyphen_"},
        {'{', "_brace_open_"}, {'}', "_brace_close_"}, {':', "_colon_"}, {'.', "_dot_"},
    };
    std::string out = "KO_QSTR_";
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '_') {
            out += static_cast<char>(c);
        } else if (auto it = spelled.find(static_cast<char>(c)); it != spelled.end()) {
            out += it->second;
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "_0x%02x_", c);
            out += buf;
        }
    }
    return out;
}

std::string c_literal(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The name hash: 5381, then h = h * 33 ^ byte; the low 16 bits, 0 replaced by 1.
unsigned name_hash(const std::string &name) {
    uint32_t h = 5381;
    for (unsigned char c : name) h = (h * 33) ^ c;
    h &= 0xffff;
    return h == 0 ? 1 : h;
}

// The filter key of a name, as py/qstr.cpp computes it: its length and first and last bytes
// mixed into 13 bits.
unsigned filter_key(const std::string &name) {
    uint32_t len = (uint32_t)name.size();
    uint32_t first = (unsigned char)name[0], last = (unsigned char)name[len - 1];
    return ((len * 0x9e3779b1u) ^ (first * 0x85ebca6bu) ^ (last * 0xc2b2ae35u)) >> 19;
}

void write_pool(std::ostream &out, const char *prefix, const std::vector<std::string> &names) {
    out << "inline constexpr unsigned ko_qstr_" << prefix << "_count = " << names.size() << ";\n";
    out << "inline constexpr unsigned char ko_qstr_" << prefix << "_lengths[] = {";
    for (size_t i = 0; i < names.size(); ++i) out << (i % 16 ? " " : "\n    ") << names[i].size() << ",";
    out << "\n};\n";
    out << "inline constexpr unsigned short ko_qstr_" << prefix << "_hashes[] = {";
    for (size_t i = 0; i < names.size(); ++i) out << (i % 12 ? " " : "\n    ") << name_hash(names[i]) << ",";
    out << "\n};\n";
    out << "#define KO_QSTR_" << (std::string(prefix) == "static" ? "STATIC" : "SORTED")
        << "_TEXTS \\\n";
    for (size_t i = 0; i < names.size(); ++i) {
        out << "    " << c_literal(names[i]) << (i + 1 < names.size() ? ", \\\n" : "\n");
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) fail("usage: gen_qstr QSTRDEFS OUTDIR");
    std::ifstream in(argv[1]);
    if (!in) fail(std::string("cannot read ") + argv[1]);
    std::vector<std::string> static_names, sorted_names;
    std::vector<std::string> *cur = nullptr;
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        if (line.empty() || line[0] == '#') continue;
        if (line == "[static]") cur = &static_names;
        else if (line == "[sorted]") cur = &sorted_names;
        else if (!cur) fail("line " + std::to_string(lineno) + ": name before a section");
        else cur->push_back(parse_literal(line, lineno));
    }
    std::sort(sorted_names.begin(), sorted_names.end());
    if (static_names.size() != 187) fail("the static pool must hold 187 names");
    if (static_names[0] != "" || static_names[1] != "") fail("ids 0 and 1 must be empty");
    for (const auto &n : static_names) {
        if (n.size() > 255) fail("name too long: " + n);
    }
    for (size_t i = 1; i < sorted_names.size(); ++i) {
        if (sorted_names[i] == sorted_names[i - 1]) fail("duplicate name: " + sorted_names[i]);
    }

    std::string dir = argv[2];
    std::ofstream ids(dir + "/genhdr/qstrdefs.generated.h");
    if (!ids) fail("cannot write " + dir + "/genhdr/qstrdefs.generated.h");
    ids << "// Generated by tools/gen_qstr from py/qstrdefs.txt. Do not edit.\n#pragma once\n\n";
    ids << "enum : unsigned {\n    KO_QSTRnull = 0,\n    KO_QSTR_ = 1,\n";
    std::map<std::string, unsigned> seen;
    unsigned id = 0;
    auto emit = [&](const std::string &n) {
        if (id >= 2) {
            std::string m = mangle(n);
            if (seen.count(m)) fail("two names spell the same identifier: " + m);
            seen[m] = id;
            ids << "    " << m << " = " << id << ",\n";
        }
        ++id;
    };
    for (const auto &n : static_names) emit(n);
    for (const auto &n : sorted_names) emit(n);
    ids << "    KO_QSTRnumber_of = " << id << ",\n};\n";

    std::ofstream pool(dir + "/genhdr/qstrpool.generated.h");
    if (!pool) fail("cannot write " + dir + "/genhdr/qstrpool.generated.h");
    pool << "// Generated by tools/gen_qstr from py/qstrdefs.txt. Do not edit.\n#pragma once\n\n";
    write_pool(pool, "static", static_names);
    write_pool(pool, "sorted", sorted_names);
    // The static pool is in id order, not text order: this permutation lists its ids in text
    // order (equal texts by id), so that lookups by text can bisect it too.
    std::vector<unsigned> order(static_names.size());
    for (unsigned i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
        return static_names[a] < static_names[b];
    });
    // Which filter keys the built-in names have (8192 bits): a text whose key is not among them
    // is none of these names.
    std::vector<unsigned> filter(256, 0);
    for (const auto *names : {&static_names, &sorted_names}) {
        for (const auto &n : *names) {
            if (!n.empty()) filter[filter_key(n) / 32] |= 1u << (filter_key(n) % 32);
        }
    }
    pool << "inline constexpr unsigned int ko_qstr_const_filter[] = {";
    for (size_t i = 0; i < filter.size(); ++i) pool << (i % 6 ? " " : "\n    ") << filter[i] << "u,";
    pool << "\n};\n";
    pool << "inline constexpr unsigned char ko_qstr_static_text_order[] = {";
    for (size_t i = 0; i < order.size(); ++i) pool << (i % 16 ? " " : "\n    ") << order[i] << ",";
    pool << "\n};\n";
    return 0;
}
