// The virtual board: the board's memory map (code from 0, RAM at 0x20000000, flash at
// 0x10000000, the UART data register at 0x40000004 and the tick counter at 0x40001000), its
// clock, and the reports of how a run ended. The processor is an engine (engine.h): our own
// core by default, libunicorn, or both in lockstep.
#pragma once

#include "console.h"
#include "elf_image.h"
#include "engine.h"
#include "profile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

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
    std::string profile_file;      // empty: no profile
    uint64_t stop_after = 0;       // end the run after this many instructions (0: no limit)
    bool restart_on_reset = false; // --on-reset restart: reset_cpu restarts instead of halting
    enum class clock { automatic, real, virt } clock = clock::automatic;
    enum class engine { armv6m, unicorn } engine = engine::armv6m;
    bool lockstep = false; // run our core and libunicorn side by side, compared
};

class board final : public engine_host {
  public:
    ~board();
    // Sets up the core, memory and devices and loads the image. Returns false with a report
    // printed when something is wrong.
    bool setup(const options &opt, console &con);
    // Runs until the firmware stops; returns the program's exit status.
    int run();
    void finish(); // flushes the flash image to disk
    // Writes the instruction profile when one was asked for; false with a report on failure.
    bool write_profile(std::string &error) const;
    uint64_t instructions() const { return instructions_; }
    // Exit status of a run ended by --stop-after.
    static constexpr int stopped_after_status = 4;
    // How the run ended when it was not a normal end (fault, halt, timeout), else empty. Printed
    // by the caller once the terminal is back in its normal mode.
    const std::string &report() const { return report_; }
    engine &cpu() { return *cpu_; }

    // engine_host
    uint32_t device_read(uint32_t address, unsigned size, uint64_t count) override;
    void device_write(uint32_t address, unsigned size, uint32_t value, uint64_t count) override;
    bool periodic(uint64_t count) override;

  private:
    uint32_t read_ticks();
    uint32_t read_uart();
    void stop(int status, const std::string &report);
    std::string registers();
    bool waiting_for_input() const;
    void check_deadline(); // ends the run with status 124 once the --timeout has passed
    // Now and then while the processor runs: the console's keys, the reset button, the timeout.
    void check_host();
    // The processor starts again from its reset entry; RAM and flash keep their contents, the
    // clock starts again from 0.
    void reset_processor();
    // The halt at `pc` is reset_cpu's loop: a reset request.
    bool is_reset_request(uint32_t pc) const {
        return pc >= reset_cpu_start_ && pc < reset_cpu_end_;
    }
    std::string describe_stop(const stop_info &s, int &status);

    std::unique_ptr<engine> cpu_;
    console *con_ = nullptr;
    options opt_;
    elf_image image_;
    bool real_clock_ = false;
    std::vector<uint8_t> code_ = std::vector<uint8_t>(code_size);
    std::vector<uint8_t> ram_ = std::vector<uint8_t>(ram_size);
    uint8_t *flash_ = nullptr;
    int flash_fd_ = -1;
    uint64_t instructions_ = 0;
    uint64_t tick_reads_ = 0;
    uint64_t last_tick_read_at_ = 0; // instruction count at the last read of the tick counter
    unsigned clock_polls_ = 0;       // reads in a row with hardly anything run between them
    uint64_t start_ns_ = 0;
    uint64_t deadline_ns_ = 0;
    unsigned empty_polls_ = 0;           // empty UART reads in a row
    uint64_t last_empty_poll_at_ = 0;    // instruction count at the last one
    bool plain_report_ = false;          // the report is one line of its own, without registers
    bool reset_pending_ = false;         // the run stops to start the processor afresh
    uint64_t instructions_at_reset_ = 0; // the virtual clock counts from the last reset
    uint64_t bytes_read_at_check_ = 0;   // console bytes the firmware had read at check_host
    bool quit_seen_ = false;             // check_host saw a Ctrl-] waiting last time
    uint32_t reset_cpu_start_ = 0, reset_cpu_end_ = 0; // where reset_cpu's loop lies
    bool stopped_ = false;
    int status_ = 0;
    std::string report_;
    std::unique_ptr<profile> profile_; // null unless --profile
};

} // namespace sim
