// Instruction profile of a run: how many instructions the processor executed at each code
// address, summed per function of the image at the end.
//
// The engine adds to one counter per halfword of code memory (engine::set_pc_counts); an
// engine that sees whole straight-line blocks may charge a block at its first instruction. A
// block never spans a function boundary in practice (the last instruction of a function is a
// return or a branch), so the sums per function are exact self counts.
#pragma once

#include "elf_image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class profile {
  public:
    explicit profile(uint32_t code_size) : counts_(code_size / 2) {}

    // The counters, one per halfword of code memory, for the engine to add to.
    uint64_t *counts() { return counts_.data(); }

    // Writes the per-function table to `path`, most expensive first, with each function's share
    // of all instructions. Returns false with the reason in `error`.
    bool write(const std::string &path, const elf_image &image, std::string &error) const;

  private:
    std::vector<uint64_t> counts_; // per halfword of code memory
};

} // namespace sim
