// The virtual board: a Cortex-M0 core on libunicorn with the board's memory map (code from 0,
// RAM at 0x20000000, flash at 0x10000000, the UART data register at 0x40000004 and the tick
// counter at 0x40001000), its clock, and the reports of how a run ended.
#pragma once

#include "console.h"
#include "elf_image.h"

#include <cstdint>
#include <string>
#include <unicorn/unicorn.h>
#include <vector>

namespace sim {

constexpr uint32_t code_base = 0x00000000, code_size = 512 * 1024;
constexpr uint32_t ram_base = 0x20000000, ram_size = 128 * 1024;
constexpr uint32_t flash_base = 0x10000000, flash_size = 512 * 1024;
constexpr uint32_t uart_data = 0x40000004;
constexpr uint32_t tick_counter = 0x40001000;
// Virtual clock: nominal instructions per second, and the cost of reading the tick counter.
constexpr uint64_t virtual_rate = 100000000;
constexpr uint64_t tick_read_cost_subticks = 1;

struct options {
    std::string firmware;
    std::string flash_file; // empty: erased flash that lasts for this run only
    double timeout_s = 0;   // 0: unbounded
    bool pty = false;
    bool count = false;
    uint64_t stop_after = 0; // end the run after this many instructions (0: no limit)
    enum class clock { automatic, real, virt } clock = clock::automatic;
};

class board {
  public:
    // Sets up the core, memory and devices and loads the image. Returns false with a report
    // printed when something is wrong.
    bool setup(const options &opt, console &con);
    // Runs until the firmware stops; returns the program's exit status.
    int run();
    void finish(); // flushes the flash image to disk
    uint64_t instructions() const { return instructions_; }
    // Exit status of a run ended by --stop-after.
    static constexpr int stopped_after_status = 4;
    // How the run ended when it was not a normal end (fault, halt, timeout), else empty. Printed
    // by the caller once the terminal is back in its normal mode.
    const std::string &report() const { return report_; }

  private:
    static uint64_t uart_read(uc_engine *uc, uint64_t offset, unsigned size, void *user);
    static void uart_write(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value,
                           void *user);
    static uint64_t tick_read(uc_engine *uc, uint64_t offset, unsigned size, void *user);
    static void tick_write(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value,
                           void *user);
    static void on_block(uc_engine *uc, uint64_t address, uint32_t size, void *user);
    static void on_interrupt(uc_engine *uc, uint32_t intno, void *user);
    static bool on_invalid(uc_engine *uc, uc_mem_type type, uint64_t address, int size,
                           int64_t value, void *user);

    uint32_t read_ticks();
    uint32_t read_uart();
    void stop(int status, const std::string &report);
    std::string registers();
    bool waiting_for_input() const;
    void check_deadline(); // ends the run with status 124 once the --timeout has passed
    uint32_t reg(int id);
    unsigned block_instructions(uint32_t address, uint32_t size, bool &halt);

    uc_engine *uc_ = nullptr;
    console *con_ = nullptr;
    options opt_;
    elf_image image_;
    bool real_clock_ = false;
    uint8_t *flash_ = nullptr;
    int flash_fd_ = -1;
    uint64_t instructions_ = 0;
    uint64_t tick_reads_ = 0;
    uint64_t last_tick_read_at_ = 0; // instruction count at the last read of the tick counter
    unsigned clock_polls_ = 0;       // reads in a row with hardly anything run between them
    uint64_t start_ns_ = 0;
    uint64_t deadline_ns_ = 0;
    uint64_t blocks_ = 0;
    unsigned empty_polls_ = 0;         // empty UART reads in a row
    uint64_t last_empty_poll_at_ = 0; // instruction count at the last one
    bool plain_report_ = false;       // the report is one line of its own, without registers
    bool stopped_ = false;
    int status_ = 0;
    std::string report_;
    // Per block start (one entry per halfword of code memory): instruction count, and whether
    // the block is a branch to itself. Code never changes, so entries never go stale.
    struct block_info {
        uint16_t count;
        uint8_t known;
        uint8_t halt;
    };
    std::vector<block_info> block_cache_ = std::vector<block_info>(code_size / 2);
};

} // namespace sim
