// Instruction profile of a run: how many instructions the core executed at each code address,
// summed per function of the image at the end.
//
// The core reports executed code in runs of straight-line instructions (a block, or a single
// instruction for a core that steps one at a time): record(start, n) adds n instructions to
// the halfword at `start`. A block never spans a function boundary in practice (the last
// instruction of a function is a return or a branch), so charging the whole run to the
// function holding its first instruction gives exact self counts per function.
#pragma once

#include "elf_image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class profile {
  public:
    explicit profile(uint32_t code_size) : counts_(code_size / 2) {}

    void record(uint32_t address, unsigned instructions) {
        uint32_t slot = address / 2;
        if (slot < counts_.size())
            counts_[slot] += instructions;
        else
            outside_ += instructions;
    }

    // Writes the per-function table to `path`, most expensive first, with each function's share
    // of all instructions. Returns false with the reason in `error`.
    bool write(const std::string &path, const elf_image &image, std::string &error) const;

  private:
    std::vector<uint64_t> counts_; // per halfword of code memory
    uint64_t outside_ = 0;         // instructions run from outside code memory (RAM)
};

} // namespace sim
