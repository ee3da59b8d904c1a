// The virtual board on libunicorn. Devices are polled MMIO pages; faults of any kind (invalid
// access, undefined instruction, a fault with no handler, the halt loop of reset_cpu) end the
// run with a report, so a run never hangs silently.
#include "board.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr uint32_t vector_table_end = 17 * 4;
constexpr uint16_t thumb_branch_to_self = 0xe7fe; // `b .`
constexpr unsigned polls_before_waiting = 64;     // empty UART reads in a row: the board is idle
constexpr int idle_wait_ms = 10;
constexpr uint32_t bkpt_exit = 0; // `bkpt 0`: the image asks to end the run with status r0

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

const char *intr_name(uint32_t intno) {
    switch (intno) {
        case 1: return "undefined or unsupported instruction";
        case 2: return "supervisor call (no handler on this board)";
        case 3: return "instruction fetch fault";
        case 4: return "data access fault";
        case 18: return "invalid processor state (branch to an ARM-mode address)";
        case 22: return "unaligned memory access";
        default: return "processor exception";
    }
}

const char *mem_kind(uc_mem_type type) {
    switch (type) {
        case UC_MEM_READ_UNMAPPED: return "read of unmapped memory";
        case UC_MEM_WRITE_UNMAPPED: return "write to unmapped memory";
        case UC_MEM_FETCH_UNMAPPED: return "instruction fetch from unmapped memory";
        case UC_MEM_WRITE_PROT: return "write to read-only memory";
        case UC_MEM_READ_PROT: return "read of protected memory";
        case UC_MEM_FETCH_PROT: return "instruction fetch from non-executable memory";
        default: return "invalid memory access";
    }
}

} // namespace

bool board::setup(const options &opt, console &con) {
    opt_ = opt;
    con_ = &con;
    std::string error;
    if (!image_.load(opt.firmware, error)) {
        std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
        return false;
    }
    if (opt.clock == options::clock::automatic)
        real_clock_ = con.get_kind() != console::kind::stream; // a person is at a terminal or pty
    else
        real_clock_ = opt.clock == options::clock::real;

    uc_err err = uc_open(UC_ARCH_ARM, (uc_mode)(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_);
    if (err == UC_ERR_OK) err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0);
    if (err == UC_ERR_OK) err = uc_mem_map(uc_, code_base, code_size, UC_PROT_READ | UC_PROT_EXEC);
    if (err == UC_ERR_OK) err = uc_mem_map(uc_, ram_base, ram_size, UC_PROT_READ | UC_PROT_WRITE);
    if (err != UC_ERR_OK) {
        std::fprintf(stderr, "kestrel-sim: cannot set up the processor: %s\n", uc_strerror(err));
        return false;
    }

    // Flash: the raw 512 KiB image file, mapped shared so every store is in the file.
    if (!opt.flash_file.empty()) {
        flash_fd_ = ::open(opt.flash_file.c_str(), O_RDWR | O_CREAT, 0644);
        struct stat st;
        if (flash_fd_ < 0 || fstat(flash_fd_, &st) != 0) {
            std::fprintf(stderr, "kestrel-sim: cannot open flash image %s: %s\n",
                         opt.flash_file.c_str(), std::strerror(errno));
            return false;
        }
        if (flock(flash_fd_, LOCK_EX | LOCK_NB) != 0) {
            std::fprintf(stderr, "kestrel-sim: flash image %s is in use by another run\n",
                         opt.flash_file.c_str());
            return false;
        }
        bool fresh = st.st_size == 0;
        if (!fresh && st.st_size != (off_t)flash_size) {
            std::fprintf(stderr,
                         "kestrel-sim: flash image %s is %lld bytes, not %u; left untouched\n",
                         opt.flash_file.c_str(), (long long)st.st_size, flash_size);
            return false;
        }
        if (fresh && ftruncate(flash_fd_, flash_size) != 0) {
            std::fprintf(stderr, "kestrel-sim: cannot size flash image: %s\n",
                         std::strerror(errno));
            return false;
        }
        void *p = mmap(nullptr, flash_size, PROT_READ | PROT_WRITE, MAP_SHARED, flash_fd_, 0);
        if (p == MAP_FAILED) {
            std::fprintf(stderr, "kestrel-sim: cannot map flash image: %s\n", std::strerror(errno));
            return false;
        }
        flash_ = (uint8_t *)p;
        if (fresh) std::memset(flash_, 0xff, flash_size);
    } else {
        void *p =
            mmap(nullptr, flash_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        flash_ = (uint8_t *)p;
        std::memset(flash_, 0xff, flash_size);
    }
    err = uc_mem_map_ptr(uc_, flash_base, flash_size, UC_PROT_READ | UC_PROT_WRITE, flash_);
    if (err == UC_ERR_OK)
        err = uc_mmio_map(uc_, uart_data & ~0xfffu, 0x1000, uart_read, this, uart_write, this);
    if (err == UC_ERR_OK)
        err = uc_mmio_map(uc_, tick_counter & ~0xfffu, 0x1000, tick_read, this, tick_write, this);
    if (err != UC_ERR_OK) {
        std::fprintf(stderr, "kestrel-sim: cannot map devices: %s\n", uc_strerror(err));
        return false;
    }

    for (const auto &seg : image_.segments) {
        uint64_t a = seg.load_address, n = seg.bytes.size();
        bool in_code = a >= code_base && a + n <= (uint64_t)code_base + code_size;
        bool in_ram = a >= ram_base && a + n <= (uint64_t)ram_base + ram_size;
        if (!in_code && !in_ram) {
            std::fprintf(stderr,
                         "kestrel-sim: image segment at 0x%08" PRIx64 " (%" PRIu64
                         " bytes) lies outside code memory and RAM\n",
                         a, n);
            return false;
        }
        uc_mem_write(uc_, a, seg.bytes.data(), n);
    }

    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, (void *)on_block, this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, (void *)on_interrupt, this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, (void *)on_invalid, this, 1, 0);
    return true;
}

uint32_t board::reg(int id) {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

std::string board::registers() {
    static const struct {
        int id;
        const char *name;
    } regs[] = {{UC_ARM_REG_R0, "r0"},   {UC_ARM_REG_R1, "r1"},    {UC_ARM_REG_R2, "r2"},
                {UC_ARM_REG_R3, "r3"},   {UC_ARM_REG_R4, "r4"},    {UC_ARM_REG_R5, "r5"},
                {UC_ARM_REG_R6, "r6"},   {UC_ARM_REG_R7, "r7"},    {UC_ARM_REG_R8, "r8"},
                {UC_ARM_REG_R9, "r9"},   {UC_ARM_REG_R10, "r10"},  {UC_ARM_REG_R11, "r11"},
                {UC_ARM_REG_R12, "r12"}, {UC_ARM_REG_SP, "sp"},    {UC_ARM_REG_LR, "lr"},
                {UC_ARM_REG_PC, "pc"},   {UC_ARM_REG_XPSR, "xpsr"}};
    std::string out;
    char buf[40];
    int i = 0;
    for (const auto &r : regs) {
        std::snprintf(buf, sizeof buf, "  %-4s 0x%08x", r.name, reg(r.id));
        out += buf;
        if (++i % 4 == 0) out += "\n";
    }
    uint32_t lr = reg(UC_ARM_REG_LR);
    out += "\n  called from " + image_.function_at(lr & ~1u) + "\n";
    return out;
}

void board::stop(int status, const std::string &report) {
    if (stopped_) return;
    stopped_ = true;
    status_ = status;
    report_ = report;
    uc_emu_stop(uc_);
}

uint32_t board::read_ticks() {
    uint64_t subticks;
    if (real_clock_) {
        // A firmware that does nothing but read the clock is waiting: let the host core rest a
        // little between reads instead of spinning (wall time passes either way).
        if (instructions_ - last_tick_read_at_ < 2000) {
            if (++clock_polls_ > 256) usleep(100);
        } else {
            clock_polls_ = 0;
        }
        last_tick_read_at_ = instructions_;
        subticks = (now_ns() - start_ns_) * 32768 / 1000000000u;
    } else {
        // Reading the counter costs a little virtual time, so a loop that only waits for the
        // clock reaches its end after few instructions.
        ++tick_reads_;
        subticks = instructions_ * 32768 / virtual_rate + tick_reads_ * tick_read_cost_subticks;
    }
    return (uint32_t)subticks;
}

uint32_t board::read_uart() {
    int b = con_->poll_byte();
    if (b >= 0) {
        empty_polls_ = 0;
        return (uint32_t)b;
    }
    if (con_->quit_requested()) {
        stop(0, "");
        return 0xffffffffu;
    }
    // The firmware keeps asking and nothing comes: at the end of the input the run is over;
    // otherwise wait a little for input instead of spinning. Asks far apart (a program that
    // looks at the console now and then while it computes) are not "sitting polling".
    if (instructions_ - last_empty_poll_at_ > 200000) empty_polls_ = 0;
    last_empty_poll_at_ = instructions_;
    if (++empty_polls_ >= polls_before_waiting) {
        empty_polls_ = 0;
        if (con_->input_ended()) {
            stop(0, "");
        } else {
            con_->wait_input(idle_wait_ms);
            check_deadline(); // waits are long in instructions' terms: look at the clock here too
        }
    }
    return 0xffffffffu;
}

void board::check_deadline() {
    if (!deadline_ns_ || now_ns() <= deadline_ns_) return;
    char buf[96];
    if (waiting_for_input()) {
        // Nothing went wrong: the board sits at a prompt. One line, no register dump.
        std::snprintf(buf, sizeof buf,
                      "kestrel-sim: timeout after %g s; the board was idle, waiting for console "
                      "input\n",
                      opt_.timeout_s);
        plain_report_ = true;
    } else {
        std::snprintf(buf, sizeof buf, "timeout: the run took longer than %g s", opt_.timeout_s);
    }
    stop(124, buf);
}

bool board::waiting_for_input() const {
    // The firmware asked for input and got none within the last few milliseconds of its time.
    return last_empty_poll_at_ != 0 && instructions_ - last_empty_poll_at_ < 1000000;
}

uint64_t board::uart_read(uc_engine *, uint64_t offset, unsigned, void *user) {
    board *b = (board *)user;
    return offset == (uart_data & 0xfffu) ? b->read_uart() : 0;
}

void board::uart_write(uc_engine *, uint64_t offset, unsigned, uint64_t value, void *user) {
    board *b = (board *)user;
    if (offset != (uart_data & 0xfffu)) return;
    b->empty_polls_ = 0;
    b->con_->write_byte((uint8_t)value);
}

uint64_t board::tick_read(uc_engine *, uint64_t offset, unsigned, void *user) {
    board *b = (board *)user;
    return offset == (tick_counter & 0xfffu) ? b->read_ticks() : 0;
}

void board::tick_write(uc_engine *, uint64_t, unsigned, uint64_t, void *) {}

unsigned board::block_instructions(uint32_t address, uint32_t size, bool &halt) {
    block_info *cached = address < code_size ? &block_cache_[address / 2] : nullptr;
    if (cached && cached->known) {
        halt = cached->halt;
        return cached->count;
    }
    // Thumb: a halfword whose top five bits are 11101, 11110 or 11111 starts a 32-bit
    // instruction; every other halfword is one instruction.
    uint8_t code[4096];
    uint32_t n = size < sizeof code ? size : (uint32_t)sizeof code;
    unsigned count = 0;
    halt = false;
    if (uc_mem_read(uc_, address, code, n) == UC_ERR_OK) {
        for (uint32_t i = 0; i + 1 < n;) {
            uint16_t hw = (uint16_t)(code[i] | code[i + 1] << 8);
            if (i == 0 && hw == thumb_branch_to_self) halt = true;
            i += (hw >> 11) >= 0x1d ? 4 : 2;
            ++count;
        }
    }
    if (cached) *cached = {(uint16_t)count, 1, (uint8_t)halt};
    return count;
}

void board::on_block(uc_engine *, uint64_t address, uint32_t size, void *user) {
    board *b = (board *)user;
    if (b->stopped_) return;
    uint32_t pc = (uint32_t)address;
    if (pc < vector_table_end) {
        b->stop(3, "lock-up: a fault with no handler sent the processor to the vector table");
        return;
    }
    bool halt;
    b->instructions_ += b->block_instructions(pc, size, halt);
    if (halt) {
        b->stop(3, "the board halted: " + b->image_.function_at(pc) +
                       " spins for ever (a reset request; this board cannot reset)");
        return;
    }
    if ((++b->blocks_ & 0xffff) == 0) {
        b->con_->flush();
        b->check_deadline();
    }
}

void board::on_interrupt(uc_engine *uc, uint32_t intno, void *user) {
    board *b = (board *)user;
    if (intno == 7) { // BKPT
        uint32_t pc = b->reg(UC_ARM_REG_PC);
        uint16_t insn = 0;
        uc_mem_read(uc, pc, &insn, 2);
        if ((insn & 0xff) == bkpt_exit) {
            b->stop((int)(b->reg(UC_ARM_REG_R0) & 0xff), "");
            return;
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "breakpoint instruction bkpt #%u", insn & 0xff);
        b->stop(2, buf);
        return;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s (exception %u)", intr_name(intno), intno);
    b->stop(2, buf);
}

bool board::on_invalid(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t value,
                       void *user) {
    board *b = (board *)user;
    char buf[160];
    if (type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT) {
        std::snprintf(buf, sizeof buf, "%s: address 0x%08" PRIx64 ", %d bytes, value 0x%" PRIx64,
                      mem_kind(type), address, size, (uint64_t)value);
    } else {
        std::snprintf(buf, sizeof buf, "%s: address 0x%08" PRIx64 ", %d bytes", mem_kind(type),
                      address, size);
    }
    b->stop(2, buf);
    return false;
}

int board::run() {
    uint32_t sp = 0, entry = 0;
    uc_mem_read(uc_, 0, &sp, 4);
    uc_mem_read(uc_, 4, &entry, 4);
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    start_ns_ = now_ns();
    if (opt_.timeout_s > 0) deadline_ns_ = start_ns_ + (uint64_t)(opt_.timeout_s * 1e9);
    // With --stop-after the core counts every instruction itself and ends the run after exactly
    // that many, wherever it is (a power cut); stores to the flash are in the image already.
    uc_err err = uc_emu_start(uc_, entry | 1, 0xffffffffu, 0, opt_.stop_after);
    con_->flush();
    if (!stopped_ && err == UC_ERR_OK && opt_.stop_after) {
        stopped_ = true;
        status_ = stopped_after_status;
        plain_report_ = true;
        char buf[96];
        std::snprintf(buf, sizeof buf, "kestrel-sim: stopped after %llu instructions\n",
                      (unsigned long long)opt_.stop_after);
        report_ = buf;
    }
    if (!stopped_ && err != UC_ERR_OK) {
        stopped_ = true;
        status_ = 2;
        report_ = err == UC_ERR_INSN_INVALID
                      ? std::string("undefined or unsupported instruction")
                      : std::string("the processor stopped: ") + uc_strerror(err);
    } else if (!stopped_) {
        stopped_ = true;
        status_ = 2;
        report_ = "the processor stopped unexpectedly";
    }
    if (!report_.empty() && !plain_report_) {
        uint32_t pc = reg(UC_ARM_REG_PC);
        char where[64];
        std::snprintf(where, sizeof where, "\n  at pc 0x%08x in ", pc);
        report_ = "kestrel-sim: " + report_ + where + image_.function_at(pc) + "\n" + registers();
    }
    return status_;
}

void board::finish() {
    if (flash_ && flash_fd_ >= 0) {
        msync(flash_, flash_size, MS_SYNC);
        munmap(flash_, flash_size);
        ::close(flash_fd_);
        flash_fd_ = -1;
        flash_ = nullptr;
    }
    if (uc_) {
        uc_close(uc_);
        uc_ = nullptr;
    }
}

} // namespace sim
