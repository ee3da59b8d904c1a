// libunicorn as the board's processor (`--engine unicorn`): a Cortex-M0 model whose memory is
// the board's buffers and whose device pages call the host. A hook before every instruction
// keeps the count exact (libunicorn's pc is not up to date inside a translated block), so
// counts and the virtual clock agree with our own core.
#pragma once

#include "engine.h"

#include <unicorn/unicorn.h>
#include <vector>

namespace sim {

class unicorn_engine final : public engine {
  public:
    ~unicorn_engine() override;
    const char *name() const override { return "unicorn"; }
    bool setup(const memory_map &mem, engine_host &host, std::string &error) override;
    void get_state(cpu_state &s) override;
    // The core registers and flags only (PRIMASK and CONTROL are slow to read).
    void get_core_state(cpu_state &s);
    void set_state(const cpu_state &s) override;
    const stop_info &run(uint64_t limit = UINT64_MAX) override;
    void request_stop() override;
    uint64_t instructions() const override { return running_ ? started_ - 1 : done_; }
    void set_pc_counts(uint64_t *counts) override { pc_counts_ = counts; }
    void code_written(uint32_t address, uint32_t size) override;

    // Lockstep: `fn(user, address)` is called before every instruction, and memory writes
    // (address, size, value) are appended to `log`. The count is then kept per instruction.
    using step_fn = void (*)(void *user, uint32_t address);
    struct write_record {
        uint32_t address;
        uint32_t size;
        uint32_t value;
    };
    void set_step_hook(step_fn fn, void *user, std::vector<write_record> *log);
    // Stop at once (from the step hook), before the instruction the hook was called for.
    void stop_now();

  private:
    static uint64_t dev_read(uc_engine *uc, uint64_t offset, unsigned size, void *user);
    static void dev_write(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value,
                          void *user);
    static void on_code(uc_engine *uc, uint64_t address, uint32_t size, void *user);
    static void on_interrupt(uc_engine *uc, uint32_t intno, void *user);
    static bool on_invalid(uc_engine *uc, uc_mem_type type, uint64_t address, int size,
                           int64_t value, void *user);
    static void on_write(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                         void *user);

    uint32_t pc();
    void stop(stop_info::kind what);

    uc_engine *uc_ = nullptr;
    memory_map mem_;
    engine_host *host_ = nullptr;
    // Instructions started (the hook runs before each): those completed are one fewer while an
    // instruction runs.
    uint64_t started_ = 0;
    uint64_t done_ = 0; // completed, once a run has ended
    uint64_t limit_ = UINT64_MAX;
    uint64_t next_periodic_ = 1u << 20;
    uint32_t current_ = 0; // address of the instruction running
    bool running_ = false;
    bool stopped_ = false;
    bool stop_requested_ = false;
    bool next_faulted_ = false; // the fetch of the next instruction faulted
    uint64_t requested_at_ = 0;
    stop_info stop_;
    uint64_t *pc_counts_ = nullptr;
    step_fn step_ = nullptr;
    void *step_user_ = nullptr;
    std::vector<write_record> *write_log_ = nullptr;
    uc_hook write_hook_ = 0;
};

} // namespace sim
