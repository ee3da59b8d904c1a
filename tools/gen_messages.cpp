// Generator of the compressed message texts.
// Gathers every KO_ERROR_TEXT("...") literal from the given sources, builds one canonical Huffman
// code (at most 13 bits per code) over their characters and writes genhdr/messages.generated.h.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int max_code_bits = 13;
constexpr const char *macro_name = "KO_ERROR_TEXT";

[[noreturn]] void fail(const std::string &msg) {
    std::cerr << "gen_messages: " << msg << "\n";
    std::exit(1);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct scanner {
    const std::string &text;
    const std::string &path;
    size_t pos;

    int line_at(size_t p) const {
        return 1 + (int)std::count(text.begin(), text.begin() + p, '\n');
    }
    [[noreturn]] void error(const std::string &msg) const {
        fail(path + ":" + std::to_string(line_at(pos)) + ": " + msg);
    }

    void skip_space() {
        for (;;) {
            while (pos < text.size() && std::isspace((unsigned char)text[pos]))
                ++pos;
            if (text.compare(pos, 2, "//") == 0) {
                while (pos < text.size() && text[pos] != '\n')
                    ++pos;
            } else if (text.compare(pos, 2, "/*") == 0) {
                size_t end = text.find("*/", pos + 2);
                pos = end == std::string::npos ? text.size() : end + 2;
            } else {
                return;
            }
        }
    }

    // Reads one string literal starting at the opening quote, decoding its escapes.
    std::string literal() {
        std::string out;
        ++pos;
        for (;;) {
            if (pos >= text.size() || text[pos] == '\n') error("unterminated string literal");
            char c = text[pos++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos >= text.size()) error("bad escape");
            char e = text[pos++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                case '\'': out += '\''; break;
                case '?': out += '?'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'v': out += '\v'; break;
                case 'x': {
                    int v = 0, n = 0;
                    while (pos < text.size() && hex_digit(text[pos]) >= 0) {
                        v = v * 16 + hex_digit(text[pos++]);
                        if (++n > 2) error("hex escape out of range");
                    }
                    if (n == 0) error("bad hex escape");
                    out += (char)v;
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        int v = e - '0', n = 1;
                        while (n < 3 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7') {
                            v = v * 8 + (text[pos++] - '0');
                            ++n;
                        }
                        if (v > 255) error("octal escape out of range");
                        out += (char)v;
                    } else {
                        error(std::string("unknown escape \\") + e);
                    }
            }
        }
    }
};

// Adds the messages of one source file to `out`. An occurrence whose argument is not a literal
// (the macro's own definition, or a use inside another macro) is skipped.
void gather(const std::string &path, std::set<std::string> &out) {
    std::string text = read_file(path);
    scanner sc{text, path, 0};
    const std::string name = macro_name;
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        if (at > 0 && (std::isalnum((unsigned char)text[at - 1]) || text[at - 1] == '_')) continue;
        sc.pos = at + name.size();
        sc.skip_space();
        if (sc.pos >= text.size() || text[sc.pos] != '(') continue;
        ++sc.pos;
        sc.skip_space();
        if (sc.pos >= text.size() || text[sc.pos] != '"') continue;
        std::string msg;
        while (sc.pos < text.size() && text[sc.pos] == '"') {
            msg += sc.literal();
            sc.skip_space();
        }
        if (sc.pos >= text.size() || text[sc.pos] != ')') sc.error("expected ) after message");
        if (msg.size() > 255) sc.error("message longer than 255 bytes");
        if (msg.find('\0') != std::string::npos) sc.error("message holds a NUL byte");
        out.insert(msg);
    }
}

// Code lengths of a Huffman code over `freq` (symbol -> count). Lengths above the limit are
// avoided by halving the counts and building again, which flattens the tree.
std::map<unsigned char, int> code_lengths(std::map<unsigned char, long> freq) {
    for (;;) {
        struct node {
            long weight;
            int left, right; // children, -1 for a leaf
            unsigned char sym;
        };
        std::vector<node> nodes;
        std::vector<int> live;
        for (auto [sym, f] : freq) {
            nodes.push_back({f, -1, -1, sym});
            live.push_back((int)nodes.size() - 1);
        }
        std::map<unsigned char, int> lengths;
        if (nodes.size() == 1) {
            lengths[nodes[0].sym] = 1;
            return lengths;
        }
        while (live.size() > 1) {
            // Lightest two first; ties broken by creation order so the result is reproducible.
            std::sort(live.begin(), live.end(), [&](int a, int b) {
                return nodes[a].weight != nodes[b].weight ? nodes[a].weight < nodes[b].weight
                                                          : a < b;
            });
            int a = live[0], b = live[1];
            nodes.push_back({nodes[a].weight + nodes[b].weight, a, b, 0});
            live.erase(live.begin(), live.begin() + 2);
            live.push_back((int)nodes.size() - 1);
        }
        int max_len = 0;
        std::vector<std::pair<int, int>> stack{{live[0], 0}};
        while (!stack.empty()) {
            auto [n, depth] = stack.back();
            stack.pop_back();
            if (nodes[n].left < 0) {
                lengths[nodes[n].sym] = depth;
                max_len = std::max(max_len, depth);
            } else {
                stack.push_back({nodes[n].left, depth + 1});
                stack.push_back({nodes[n].right, depth + 1});
            }
        }
        if (max_len <= max_code_bits) return lengths;
        for (auto &[sym, f] : freq)
            f = (f + 1) / 2;
    }
}

struct code {
    unsigned bits;
    int len;
};

std::string c_string(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c >= 32 && c < 127) {
            out += (char)c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c); // octal: never swallows a following digit
            out += buf;
        }
    }
    return out + "\"";
}

void write_if_changed(const std::string &path, const std::string &content) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            if (ss.str() == content) return;
        }
    }
    std::ofstream out(path, std::ios::binary);
    if (!out) fail("cannot write " + path);
    out << content;
    if (!out) fail("cannot write " + path);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) fail("usage: gen_messages OUTDIR SOURCE... (or @LISTFILE with one path a line)");
    std::vector<std::string> sources;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (!arg.empty() && arg[0] == '@') {
            std::istringstream list(read_file(arg.substr(1)));
            for (std::string line; std::getline(list, line);) {
                if (!line.empty()) sources.push_back(line);
            }
        } else {
            sources.push_back(arg);
        }
    }
    std::set<std::string> found;
    for (const auto &path : sources)
        gather(path, found);
    std::vector<std::string> messages(found.begin(), found.end()); // sorted: the lookup bisects

    std::map<unsigned char, long> freq;
    for (const auto &m : messages) {
        for (unsigned char c : m)
            ++freq[c];
    }
    std::map<unsigned char, int> lengths = code_lengths(freq);

    // Canonical order: by code length, then by symbol value.
    std::vector<std::pair<int, unsigned char>> order;
    for (auto [sym, len] : lengths)
        order.push_back({len, sym});
    std::sort(order.begin(), order.end());
    int count_of_len[max_code_bits + 1] = {};
    std::map<unsigned char, code> codes;
    {
        unsigned next = 0;
        int len = order.empty() ? 0 : order.front().first;
        for (auto [l, sym] : order) {
            next <<= (l - len);
            len = l;
            codes[sym] = {next++, l};
            ++count_of_len[l];
        }
    }

    std::vector<unsigned> offsets;
    std::vector<unsigned char> blob;
    for (const auto &m : messages) {
        offsets.push_back((unsigned)blob.size());
        blob.push_back((unsigned char)m.size());
        unsigned acc = 0;
        int nbits = 0;
        for (unsigned char c : m) {
            code k = codes.at(c);
            for (int b = k.len - 1; b >= 0; --b) {
                acc = (acc << 1) | ((k.bits >> b) & 1);
                if (++nbits == 8) {
                    blob.push_back((unsigned char)acc);
                    acc = 0;
                    nbits = 0;
                }
            }
        }
        if (nbits) blob.push_back((unsigned char)(acc << (8 - nbits)));
    }
    if (blob.size() > 0xffff) fail("compressed messages exceed 64 KiB");

    std::ostringstream h;
    h << "// Generated by tools/gen_messages from the KO_ERROR_TEXT literals of the sources.\n"
         "// Do not edit; do not commit.\n"
         "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n"
         "namespace ko_messages {\n\n";
    h << "// Number of codes of each length 1..13.\ninline constexpr uint8_t lengths[13] = {";
    for (int i = 1; i <= max_code_bits; ++i)
        h << (i > 1 ? ", " : "") << count_of_len[i];
    h << "};\n\n// Symbols in canonical code order.\ninline constexpr uint8_t values["
      << std::max<size_t>(order.size(), 1) << "] = {";
    for (size_t i = 0; i < order.size(); ++i)
        h << (i ? ", " : "") << (int)order[i].second;
    if (order.empty()) h << "0";
    h << "};\ninline constexpr size_t value_count = " << order.size() << ";\n\n";
    h << "inline constexpr size_t count = " << messages.size() << ";\n\n";
    h << "// The plain texts, sorted; only compile-time lookups and host tests read them.\n"
         "inline constexpr const char *plain["
      << std::max<size_t>(messages.size(), 1) << "] = {\n";
    for (const auto &m : messages)
        h << "    " << c_string(m) << ",\n";
    if (messages.empty()) h << "    nullptr,\n";
    h << "};\n\n// Byte offset of each compressed text in `blob`.\n"
         "inline constexpr uint16_t offset["
      << std::max<size_t>(offsets.size(), 1) << "] = {";
    for (size_t i = 0; i < offsets.size(); ++i)
        h << (i == 0 ? "\n    " : i % 16 ? ", " : ",\n    ") << offsets[i];
    if (offsets.empty()) h << "0";
    h << "};\n\n// Every compressed text: its length byte, then its code bits.\n"
         "alignas(4) inline constexpr uint8_t blob["
      << std::max<size_t>(blob.size(), 1) << "] = {";
    for (size_t i = 0; i < blob.size(); ++i)
        h << (i == 0 ? "\n    " : i % 16 ? ", " : ",\n    ") << (int)blob[i];
    if (blob.empty()) h << "0";
    h << "};\n\n";
    h << "constexpr int compare(const char *a, const char *b) {\n"
         "    for (;; ++a, ++b) {\n"
         "        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;\n"
         "        if (x != y) return x < y ? -1 : 1;\n"
         "        if (x == 0) return 0;\n"
         "    }\n"
         "}\n\n"
         "// Deliberately not constexpr: reaching it at compile time makes the build fail.\n"
         "size_t message_not_gathered(const char *text);\n\n"
         "// Index of a message text; a text the generator has not seen does not compile.\n"
         "consteval size_t index(const char *text) {\n"
         "    size_t lo = 0, hi = count;\n"
         "    while (lo < hi) {\n"
         "        size_t mid = (lo + hi) / 2;\n"
         "        int c = compare(text, plain[mid]);\n"
         "        if (c == 0) return mid;\n"
         "        if (c < 0) hi = mid; else lo = mid + 1;\n"
         "    }\n"
         "    return message_not_gathered(text);\n"
         "}\n\n"
         "} // namespace ko_messages\n\n"
         "// The compressed record of a message literal (a ko_rom_error_text_t).\n"
         "#define KO_ERROR_TEXT(s) (reinterpret_cast<ko_rom_error_text_t>( \\\n"
         "    &::ko_messages::blob[::ko_messages::offset[::ko_messages::index(s)]]))\n";

    std::string dir = argv[1];
    write_if_changed(dir + "/genhdr/messages.generated.h", h.str());
    return 0;
}
