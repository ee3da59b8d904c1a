// The processor behind the virtual board. The board (memory, devices, clock, reports) talks to
// the processor through this interface, so the processor model can be swapped: our own core
// (armv6m.h, the default), libunicorn (unicorn_engine.h), or both in lockstep (lockstep.h).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

constexpr uint32_t code_base = 0x00000000, code_size = 512 * 1024;
constexpr uint32_t ram_base = 0x20000000, ram_size = 128 * 1024;
constexpr uint32_t flash_base = 0x10000000, flash_size = 512 * 1024;
constexpr uint32_t device_base = 0x40000000, device_size = 0x2000; // two 4 KiB device pages
// Execution below this address means a fault with no handler sent the processor through the
// vector table (17 words, only the stack pointer and the reset entry are set).
constexpr uint32_t vector_table_end = 17 * 4;

// The memory the processor reaches directly. Code memory is read-only to the program.
struct memory_map {
    uint8_t *code = nullptr;
    uint8_t *ram = nullptr;
    uint8_t *flash = nullptr;
};

// The registers the engines agree on: r0-r12, sp, lr, pc, the flags (xpsr bits 31-28), and the
// special registers PRIMASK and CONTROL.
struct cpu_state {
    uint32_t r[16] = {};
    uint32_t xpsr = 0x01000000;
    uint32_t primask = 0;
    uint32_t control = 0;
};

// Why a run stopped.
struct stop_info {
    enum class kind {
        none,
        requested, // the board asked (end of input, quit, timeout)
        limit,     // the instruction limit given to run() was reached
        bkpt,      // a breakpoint instruction; value = its immediate
        halt,      // a branch to itself: the firmware waits for ever (reset_cpu)
        sleep,     // wait for interrupt: this board has no interrupts, so for ever
        lockup,    // execution reached the vector table
        memory,    // an access outside the map or against its permissions; see access
        unaligned, // a word or halfword access at an unaligned address
        undefined, // undefined or unsupported instruction
        svc,       // supervisor call (no handler on this board)
        invstate,  // branch to an address with bit 0 clear (ARM state)
        other,     // anything else the engine reports; see text
    };
    enum class access { read, write, fetch, write_read_only, fetch_non_exec };
    kind what = kind::none;
    access how = access::read;
    uint32_t pc = 0;      // the instruction that stopped the run
    uint32_t address = 0; // memory and alignment faults
    unsigned size = 0;
    uint32_t value = 0; // the value of a faulting write; the immediate of bkpt
    std::string text;   // kind::other
};

// The board as the engines see it: the devices in the device pages, and a call now and then
// while the processor runs (console flush, timeout).
class engine_host {
  public:
    // A device read or write of `size` bytes. `count` is the number of instructions completed
    // before the accessing one (so the virtual clock is exact on every engine).
    virtual uint32_t device_read(uint32_t address, unsigned size, uint64_t count) = 0;
    virtual void device_write(uint32_t address, unsigned size, uint32_t value, uint64_t count) = 0;
    // Called every million instructions or so. Returns false to end the run.
    virtual bool periodic(uint64_t count) = 0;

  protected:
    ~engine_host() = default;
};

class engine {
  public:
    virtual ~engine() = default;
    virtual const char *name() const = 0;
    // Maps the memory and devices. Returns false with `error` set when it cannot.
    virtual bool setup(const memory_map &mem, engine_host &host, std::string &error) = 0;
    virtual void get_state(cpu_state &s) = 0;
    virtual void set_state(const cpu_state &s) = 0;
    // Runs until something stops the processor, or until `limit` instructions have been
    // completed in total (then kind::limit).
    virtual const stop_info &run(uint64_t limit = UINT64_MAX) = 0;
    // From a device access or periodic(): stop once the current instruction is complete.
    virtual void request_stop() = 0;
    // Instructions completed so far.
    virtual uint64_t instructions() const = 0;
    // Instruction counts per halfword of code memory (code_size / 2 entries), added to while
    // the processor runs; nullptr turns counting off.
    virtual void set_pc_counts(uint64_t *counts) = 0;
    // The host wrote code memory (loading an image): forget what was decoded there.
    virtual void code_written(uint32_t address, uint32_t size) = 0;
};

} // namespace sim
