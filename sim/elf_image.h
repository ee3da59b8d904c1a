// Reading a board image: the loadable segments of a 32-bit little-endian ARM ELF file, and its
// function symbols for naming the place of a fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct elf_segment {
    uint32_t load_address; // where the bytes go on the board (the physical address)
    std::vector<uint8_t> bytes;
};

struct elf_symbol {
    uint32_t address, size;
    std::string name;
};

struct elf_image {
    std::vector<elf_segment> segments;
    std::vector<elf_symbol> functions; // sorted by address

    // Loads `path`; on failure returns false with the reason in `error`.
    bool load(const std::string &path, std::string &error);
    // Name of the function holding `address` ("?" when unknown).
    std::string function_at(uint32_t address) const;
};

} // namespace sim
