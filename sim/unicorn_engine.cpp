// libunicorn behind the engine interface. The hook before every instruction counts, checks the
// board's rules (branch to itself, vector table), feeds the profile and, in lockstep, steps
// the other engine. It costs little next to libunicorn's slow stores.
#include "unicorn_engine.h"

#include <cinttypes>
#include <cstdio>

namespace sim {

namespace {

// Runs Thumb code in libunicorn on the board's own memory and turns the ways a run can end into
// one stop_info. setup() comes first; run() then starts the processor, and the hooks fill stop_
// and ask libunicorn to stop. Because libunicorn may still call hooks after that, stopped_ and
// stop_requested_ make the instruction and device hooks ignore such calls. started_ counts the
// instructions the hook has seen, and run() works out from it how many completed, storing that in
// done_, where the next run carries on.
constexpr uint16_t thumb_branch_to_self = 0xe7fe; // `b .`
constexpr uint16_t thumb_wfi = 0xbf30;

// Thumb: a halfword whose top five bits are 11101, 11110 or 11111 starts a 32-bit instruction.
inline unsigned thumb_length(uint16_t hw) {
    return (hw >> 11) >= 0x1d ? 4 : 2;
}

const char *intr_name(uint32_t intno) {
    switch (intno) {
        case 3: return "instruction fetch fault";
        case 4: return "data access fault";
        case 22: return "unaligned memory access";
        default: return "processor exception";
    }
}

} // namespace

unicorn_engine::~unicorn_engine() {
    if (uc_) uc_close(uc_);
}

bool unicorn_engine::setup(const memory_map &mem, engine_host &host, std::string &error) {
    mem_ = mem;
    host_ = &host;
    uc_err err = uc_open(UC_ARCH_ARM, (uc_mode)(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_);
    // The first failure is kept, as later steps are skipped. libunicorn works directly on the
    // buffers mapped below, so they must outlive the engine. The protections decide how a fault is
    // reported: a store to code becomes write_read_only, and a jump into RAM fetch_non_exec.
    if (err == UC_ERR_OK) err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0);
    if (err == UC_ERR_OK)
        err = uc_mem_map_ptr(uc_, code_base, code_size, UC_PROT_READ | UC_PROT_EXEC, mem.code);
    if (err == UC_ERR_OK)
        err = uc_mem_map_ptr(uc_, ram_base, ram_size, UC_PROT_READ | UC_PROT_WRITE, mem.ram);
    if (err == UC_ERR_OK)
        err = uc_mem_map_ptr(uc_, flash_base, flash_size, UC_PROT_READ | UC_PROT_WRITE, mem.flash);
    if (err == UC_ERR_OK)
        err = uc_mmio_map(uc_, device_base, device_size, dev_read, this, dev_write, this);
    if (err != UC_ERR_OK) {
        error = std::string("cannot set up the processor: ") + uc_strerror(err);
        return false;
    }
    uc_hook h;
    // A begin of 1 above an end of 0 makes a hook cover the whole address space.
    uc_hook_add(uc_, &h, UC_HOOK_CODE, (void *)on_code, this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, (void *)on_interrupt, this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, (void *)on_invalid, this, 1, 0);
    return true;
}

void unicorn_engine::set_step_hook(step_fn fn, void *user, std::vector<write_record> *log) {
    step_ = fn;
    step_user_ = user;
    write_log_ = log;
    // Installed once at most and left in place; a later null log just makes on_write return early.
    // Needs uc_, so setup() must have run.
    if (log && !write_hook_)
        uc_hook_add(uc_, &write_hook_, UC_HOOK_MEM_WRITE, (void *)on_write, this, 1, 0);
}

// The order is fixed by the users of this table: 0 to 15 land in cpu_state::r, then come xPSR,
// PRIMASK and CONTROL. Shorter batches use a prefix of it, 17 entries in get_core_state() and 16
// in set_state().
static const int state_regs[] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,      UC_ARM_REG_R3,     UC_ARM_REG_R4,
    UC_ARM_REG_R5,  UC_ARM_REG_R6,   UC_ARM_REG_R7,      UC_ARM_REG_R8,     UC_ARM_REG_R9,
    UC_ARM_REG_R10, UC_ARM_REG_R11,  UC_ARM_REG_R12,     UC_ARM_REG_SP,     UC_ARM_REG_LR,
    UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_CONTROL};

void unicorn_engine::get_state(cpu_state &s) {
    uint32_t v[19] = {};
    void *p[19];
    for (int i = 0; i < 19; ++i)
        p[i] = &v[i];
    uc_reg_read_batch(uc_, (int *)state_regs, p, 19);
    for (int i = 0; i < 16; ++i)
        s.r[i] = v[i];
    s.r[15] &= ~1u;
    // Keeps the four condition flags and sets the Thumb bit whatever was read: 0x60000003 becomes
    // 0x61000000.
    s.xpsr = (v[16] & 0xf0000000u) | 1u << 24;
    s.primask = v[17] & 1;
    s.control = v[18] & 3;
}

void unicorn_engine::get_core_state(cpu_state &s) {
    uint32_t v[17] = {};
    void *p[17];
    for (int i = 0; i < 17; ++i)
        p[i] = &v[i];
    uc_reg_read_batch(uc_, (int *)state_regs, p, 17);
    for (int i = 0; i < 16; ++i)
        s.r[i] = v[i];
    s.r[15] &= ~1u;
    s.xpsr = (v[16] & 0xf0000000u) | 1u << 24;
}

void unicorn_engine::set_state(const cpu_state &s) {
    uint32_t v[19];
    void *p[19];
    for (int i = 0; i < 16; ++i)
        v[i] = s.r[i];
    // Bit 0 selects Thumb state when libunicorn takes a new pc; M-profile code runs in no other.
    v[15] = s.r[15] | 1;
    v[16] = s.xpsr;
    v[17] = s.primask;
    v[18] = s.control;
    for (int i = 0; i < 19; ++i)
        p[i] = &v[i];
    // CONTROL first: it selects which stack pointer SP names.
    uc_reg_write(uc_, UC_ARM_REG_CONTROL, &v[18]);
    uc_reg_write_batch(uc_, (int *)state_regs, p, 16);
    uint32_t flags = s.xpsr & 0xf0000000u;
    uc_reg_write(uc_, UC_ARM_REG_APSR_NZCV, &flags);
    uc_reg_write(uc_, UC_ARM_REG_PRIMASK, &v[17]);
}

void unicorn_engine::code_written(uint32_t address, uint32_t size) {
    // libunicorn keeps translated code, so without this it could go on running the old
    // instructions. The end is exclusive, and the cast keeps it from wrapping at the top of the
    // address space.
    uc_ctl_remove_cache(uc_, address, (uint64_t)address + size);
}

uint32_t unicorn_engine::pc() {
    uint32_t v = 0;
    uc_reg_read(uc_, UC_ARM_REG_PC, &v);
    return v & ~1u;
}

void unicorn_engine::stop(stop_info::kind what) {
    // The first reason wins: a later one in the same run must not overwrite what and pc.
    if (stopped_) return;
    stopped_ = true;
    stop_.what = what;
    stop_.pc = current_;
    uc_emu_stop(uc_);
}

void unicorn_engine::request_stop() {
    if (stopped_ || stop_requested_) return;
    stop_requested_ = true;
    requested_at_ = running_ ? started_ : done_; // the current instruction completes
    uc_emu_stop(uc_);
}

void unicorn_engine::stop_now() {
    if (stopped_) return;
    // The instruction the hook was called for has not run.
    stopped_ = true;
    stop_.what = stop_info::kind::requested;
    stop_.pc = current_;
    uc_emu_stop(uc_);
}

void unicorn_engine::on_code(uc_engine *, uint64_t address, uint32_t, void *user) {
    unicorn_engine *e = (unicorn_engine *)user;
    if (e->stopped_ || e->stop_requested_) return; // what libunicorn runs after a stop
    uint32_t at = (uint32_t)address;
    e->current_ = at;
    uint64_t completed = e->started_++;
    if (e->step_) {
        // Lockstep: the other engine applies the board's rules and keeps the count.
        e->step_(e->step_user_, at);
        return;
    }
    // With a limit of 5 the sixth call sees completed == 5 and stops, so five have run. The limit
    // is compared with the count carried over from earlier runs, not with the count since this run
    // began.
    if (completed >= e->limit_) {
        e->stop(stop_info::kind::limit);
        return;
    }
    if (at < vector_table_end) {
        e->stop(stop_info::kind::lockup);
        return;
    }
    // The halfword is little-endian. The halting branch is caught before the profile counter is
    // raised, and run() leaves it out of done_ as well, so the two agree.
    if (at + 1 < code_size &&
        (e->mem_.code[at] | e->mem_.code[at + 1] << 8) == thumb_branch_to_self) {
        e->stop(stop_info::kind::halt);
        return;
    }
    // Two bytes per counter: 0x104 goes to slot 0x82, which the profile turns back into an address
    // by doubling.
    if (e->pc_counts_ && at < code_size) ++e->pc_counts_[at / 2];
    if (completed >= e->next_periodic_) {
        e->next_periodic_ = completed + (1u << 20);
        if (!e->host_->periodic(completed)) e->request_stop();
    }
}

void unicorn_engine::on_write(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t value,
                              void *user) {
    unicorn_engine *e = (unicorn_engine *)user;
    // Unsigned subtraction: an address below device_base wraps to a huge value and fails the test,
    // so one comparison checks both ends.
    if (!e->write_log_ || address - device_base < device_size) return; // devices: dev_write
    // A 1-byte store gives 0xff, a 2-byte one 0xffff. Size 4 is split off because shifting a
    // 32-bit value by 32 is undefined.
    uint32_t mask = size >= 4 ? ~0u : (1u << 8 * size) - 1;
    e->write_log_->push_back({(uint32_t)address, (uint32_t)size, (uint32_t)value & mask});
}

uint64_t unicorn_engine::dev_read(uc_engine *, uint64_t offset, unsigned size, void *user) {
    unicorn_engine *e = (unicorn_engine *)user;
    if (e->stopped_ || e->stop_requested_) return 0xffffffffu;
    // started_ already includes the instruction doing the access, so the device gets the number
    // completed before it: 0 for the first one.
    return e->host_->device_read(device_base + (uint32_t)offset, size, e->started_ - 1);
}

void unicorn_engine::dev_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                               void *user) {
    unicorn_engine *e = (unicorn_engine *)user;
    if (e->stopped_ || e->stop_requested_) return;
    uint32_t mask = size >= 4 ? ~0u : (1u << 8 * size) - 1;
    if (e->write_log_)
        e->write_log_->push_back({device_base + (uint32_t)offset, size, (uint32_t)value & mask});
    e->host_->device_write(device_base + (uint32_t)offset, size, (uint32_t)value & mask,
                           e->started_ - 1);
}

void unicorn_engine::on_interrupt(uc_engine *, uint32_t intno, void *user) {
    unicorn_engine *e = (unicorn_engine *)user;
    switch (intno) {
        case 1: e->stop(stop_info::kind::undefined); return;
        case 2: {
            e->stop(stop_info::kind::svc);
            return;
        }
        case 7: {
            e->stop(stop_info::kind::bkpt);
            uint32_t at = e->stop_.pc;
            e->stop_.value = at + 1 < code_size ? e->mem_.code[at] : 0;
            return;
        }
        case 18: e->stop(stop_info::kind::invstate); return;
        default: {
            e->stop(stop_info::kind::other);
            char buf[96];
            std::snprintf(buf, sizeof buf, "%s (exception %u)", intr_name(intno), intno);
            e->stop_.text = buf;
            return;
        }
    }
}

bool unicorn_engine::on_invalid(uc_engine *, uc_mem_type type, uint64_t address, int size,
                                int64_t value, void *user) {
    unicorn_engine *e = (unicorn_engine *)user;
    e->stop(stop_info::kind::memory);
    stop_info &s = e->stop_;
    switch (type) {
        case UC_MEM_WRITE_UNMAPPED: s.how = stop_info::access::write; break;
        case UC_MEM_WRITE_PROT: s.how = stop_info::access::write_read_only; break;
        case UC_MEM_FETCH_UNMAPPED: s.how = stop_info::access::fetch; break;
        case UC_MEM_FETCH_PROT: s.how = stop_info::access::fetch_non_exec; break;
        default: s.how = stop_info::access::read; break;
    }
    s.address = (uint32_t)address;
    s.size = (unsigned)size;
    if ((type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) &&
        (uint32_t)address != e->current_) {
        // The fetch after a branch: the branch completed.
        e->next_faulted_ = true;
        s.pc = (uint32_t)address;
    }
    uint32_t mask = size >= 4 ? ~0u : (1u << 8 * size) - 1;
    s.value = (uint32_t)value & mask;
    return false;
}

const stop_info &unicorn_engine::run(uint64_t limit) {
    stopped_ = false;
    stop_requested_ = false;
    stop_ = {};
    limit_ = limit;
    started_ = done_;
    running_ = true;
    uint32_t begin = pc();
    current_ = begin;
    uc_err err = uc_emu_start(uc_, begin | 1, 0xffffffffu, 0, 0);
    running_ = false;
    if (stop_requested_ && !stopped_) {
        done_ = requested_at_;
        stop_.what = stop_info::kind::requested;
        stop_.pc = pc();
        return stop_;
    }
    // Stopped at (or by) the instruction at current_, which did not complete, unless the fault
    // is at the next one.
    done_ = started_ > done_ ? started_ - 1 : done_;
    if (next_faulted_) {
        done_ = started_;
        next_faulted_ = false;
    }
    if (!stopped_ && err == UC_ERR_INSN_INVALID) {
        uint32_t xpsr = 0;
        uc_reg_read(uc_, UC_ARM_REG_XPSR, &xpsr);
        // libunicorn gives the same error for an undefined instruction and for leaving Thumb
        // state; the cleared T bit tells them apart.
        if (!(xpsr & 1u << 24)) {
            // An interworking branch to an even address completed; the next fetch faults.
            done_ = started_;
            stop_.what = stop_info::kind::invstate;
            stop_.pc = pc();
            return stop_;
        }
    }
    if (stopped_) {
        if (stop_.what == stop_info::kind::limit || stop_.what == stop_info::kind::requested) {
            // The hook stopped before the instruction: put pc back there.
            uint32_t v = current_ | 1;
            uc_reg_write(uc_, UC_ARM_REG_PC, &v);
        }
        return stop_;
    }
    // No hook gave a reason, so it is taken from the error code, or from the instruction at
    // current_ when there is no error.
    stop_.pc = current_;
    if (err == UC_ERR_INSN_INVALID) {
        stop_.what = stop_info::kind::undefined;
    } else if (err != UC_ERR_OK) {
        stop_.what = stop_info::kind::other;
        stop_.text = std::string("the processor stopped: ") + uc_strerror(err);
    } else if (current_ + 1 < code_size &&
               (mem_.code[current_] | mem_.code[current_ + 1] << 8) == thumb_wfi) {
        stop_.what = stop_info::kind::sleep; // libunicorn ends the run at a wait for interrupt
    } else {
        stop_.what = stop_info::kind::other;
        stop_.text = "the processor stopped unexpectedly";
    }
    return stop_;
}

} // namespace sim
