// Lockstep (`--lockstep`): our core and libunicorn run the same program side by side, one
// instruction at a time, each on its own copy of memory. Our core drives the board's devices;
// libunicorn is handed the same device values in the same order. The run stops at the first
// instruction after which the registers, the flags or the memory writes differ, and the report
// shows both states. Our core faults on unaligned word and halfword accesses, which libunicorn
// performs: that difference is expected and reported as such.
#pragma once

#include "armv6m.h"
#include "unicorn_engine.h"

#include <memory>
#include <vector>

namespace sim {

class lockstep final : public engine {
  public:
    lockstep();
    const char *name() const override { return "lockstep"; }
    bool setup(const memory_map &mem, engine_host &host, std::string &error) override;
    void get_state(cpu_state &s) override { ours_->get_state(s); }
    void set_state(const cpu_state &s) override;
    const stop_info &run(uint64_t limit = UINT64_MAX) override;
    void request_stop() override { ours_->request_stop(); }
    uint64_t instructions() const override { return ours_->instructions(); }
    void set_pc_counts(uint64_t *counts) override { ours_->set_pc_counts(counts); }
    void code_written(uint32_t address, uint32_t size) override;
    uint64_t compared() const { return compared_; }

  private:
    // Our core's devices: the board's, with every read value kept for libunicorn.
    struct forward_host final : engine_host {
        lockstep *ls;
        uint32_t device_read(uint32_t address, unsigned size, uint64_t count) override;
        void device_write(uint32_t address, unsigned size, uint32_t value, uint64_t count) override;
        bool periodic(uint64_t count) override;
    };
    // libunicorn's devices: the values our core read, in order.
    struct replay_host final : engine_host {
        lockstep *ls;
        uint32_t device_read(uint32_t address, unsigned size, uint64_t count) override;
        void device_write(uint32_t, unsigned, uint32_t, uint64_t) override {}
        bool periodic(uint64_t) override { return true; }
    };
    static void on_step(void *user, uint32_t address);
    void step(uint32_t address);
    bool same_after_step(std::string &why);
    void differ(const std::string &why);
    std::string describe(const stop_info &s);

    std::unique_ptr<armv6m> ours_;
    std::unique_ptr<unicorn_engine> theirs_;
    engine_host *board_ = nullptr;
    forward_host fwd_;
    replay_host rep_;
    std::vector<uint8_t> code_, ram_, flash_; // libunicorn's memory
    std::vector<armv6m::write_record> our_writes_;
    std::vector<unicorn_engine::write_record> their_writes_;
    struct device_read_record {
        uint32_t address;
        uint32_t value;
    };
    std::vector<device_read_record> reads_; // read by our core, not yet by libunicorn
    size_t reads_taken_ = 0;
    bool replay_miss_ = false;
    uint32_t last_pc_ = 0; // the instruction both ran last
    uint16_t last_insn_[2] = {};
    uint64_t limit_ = UINT64_MAX;
    stop_info ours_stop_; // our core stopped at the instruction libunicorn now runs
    bool ours_stopped_ = false;
    bool finish_after_next_ = false; // our core completed its last instruction: compare it
    bool differed_ = false;
    uint64_t compared_ = 0;
    stop_info stop_;
};

} // namespace sim
