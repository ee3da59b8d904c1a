// Our ARMv6-M core: the 16-bit Thumb instructions, BL, MRS/MSR and the barriers, decoded once
// per halfword of code memory into a compact record and executed by direct dispatch.
//
// Memory: code memory (read-only to the program), RAM and flash are reached through a page
// table of host pointers; anything else goes to the host's devices or faults. Word and
// halfword accesses must be aligned, as on the chip. Only code memory is executable.
#pragma once

#include "engine.h"

#include <vector>

namespace sim {

class armv6m final : public engine {
  public:
    armv6m();
    const char *name() const override { return "armv6m"; }
    bool setup(const memory_map &mem, engine_host &host, std::string &error) override;
    void get_state(cpu_state &s) override;
    void set_state(const cpu_state &s) override;
    const stop_info &run(uint64_t limit = UINT64_MAX) override;
    void request_stop() override { stop_requested_ = true; }
    uint64_t instructions() const override { return count_; }
    void set_pc_counts(uint64_t *counts) override { pc_counts_ = counts; }
    void code_written(uint32_t address, uint32_t size) override;

    // Memory writes are recorded while a log is set (lockstep compares them).
    struct write_record {
        uint32_t address;
        uint32_t size;
        uint32_t value;
    };
    void set_write_log(std::vector<write_record> *log) { write_log_ = log; }

    // One decoded instruction.
    struct decoded {
        uint8_t op;
        uint8_t a, b, c;
        uint32_t imm;
    };

  private:
    template <bool Log, bool Profile> void execute(uint64_t budget);
    void decode(uint32_t pc, decoded &d);
    bool slow_read(uint32_t address, unsigned size, uint32_t &value, uint32_t pc);
    bool slow_write(uint32_t address, unsigned size, uint32_t value, uint32_t pc);
    void fault(stop_info::kind what, uint32_t pc);
    uint32_t read_special(unsigned sysm);
    void write_special(unsigned sysm, uint32_t value);

    static constexpr unsigned page_shift = 16;
    uintptr_t read_page_[1u << (32 - page_shift)] = {};
    uintptr_t write_page_[1u << (32 - page_shift)] = {};
    memory_map mem_;
    engine_host *host_ = nullptr;
    std::vector<decoded> cache_; // one per halfword of code memory, plus an end marker

    uint32_t r_[16] = {};
    uint32_t pc_ = 0;
    uint32_t n_ = 0, z_ = 0, c_ = 0, v_ = 0;
    uint32_t primask_ = 0, control_ = 0;
    uint32_t other_sp_ = 0; // the stack pointer not selected by CONTROL.SPSEL
    uint64_t count_ = 0;    // completed instructions
    uint64_t next_periodic_ = 1u << 20;
    uint64_t at_access_ = 0; // completed before the instruction now accessing a device
    bool stop_requested_ = false;
    stop_info stop_;
    uint64_t *pc_counts_ = nullptr;
    std::vector<write_record> *write_log_ = nullptr;
};

} // namespace sim
