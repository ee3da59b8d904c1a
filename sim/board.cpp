// The virtual board. Devices are polled registers; faults of any kind (invalid or unaligned
// access, undefined instruction, a fault with no handler, the halt loop of reset_cpu) end the
// run with a report, so a run never hangs silently.
#include "board.h"

#include "armv6m.h"
#include "lockstep.h"
#include "unicorn_engine.h"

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

constexpr unsigned polls_before_waiting = 64; // empty UART reads in a row: the board is idle
constexpr int idle_wait_ms = 10;
constexpr uint32_t bkpt_exit = 0; // `bkpt 0`: the image asks to end the run with status r0

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

const char *access_kind(stop_info::access how) {
    switch (how) {
        case stop_info::access::read: return "read of unmapped memory";
        case stop_info::access::write: return "write to unmapped memory";
        case stop_info::access::fetch: return "instruction fetch from unmapped memory";
        case stop_info::access::write_read_only: return "write to read-only memory";
        case stop_info::access::fetch_non_exec:
            return "instruction fetch from non-executable memory";
    }
    return "invalid memory access";
}

} // namespace

board::~board() {
    finish();
}

bool board::setup(const options &opt, console &con) {
    opt_ = opt;
    con_ = &con;
    std::string error;
    if (!image_.load(opt.firmware, error)) {
        std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
        return false;
    }
    for (const auto &f : image_.functions) {
        if (f.name == "reset_cpu()" || f.name == "reset_cpu" || f.name == "_Z9reset_cpuv") {
            reset_cpu_start_ = f.address & ~1u;
            reset_cpu_end_ = reset_cpu_start_ + f.size;
        }
    }
    if (opt.clock == options::clock::automatic)
        real_clock_ = con.get_kind() != console::kind::stream; // a person is at a terminal or pty
    else
        real_clock_ = opt.clock == options::clock::real;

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
        if (n)
            std::memcpy(in_code ? &code_[a - code_base] : &ram_[a - ram_base], seg.bytes.data(), n);
    }

    if (opt.lockstep)
        cpu_.reset(new lockstep);
    else if (opt.engine == options::engine::unicorn)
        cpu_.reset(new unicorn_engine);
    else
        cpu_.reset(new armv6m);
    memory_map mem{code_.data(), ram_.data(), flash_};
    if (!cpu_->setup(mem, *this, error)) {
        std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
        return false;
    }
    cpu_->code_written(code_base, code_size);
    if (!opt.profile_file.empty()) {
        profile_ = std::make_unique<profile>(code_size);
        cpu_->set_pc_counts(profile_->counts());
    }
    return true;
}

std::string board::registers() {
    static const char *names[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                  "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    cpu_state s;
    cpu_->get_state(s);
    std::string out;
    char buf[40];
    for (int i = 0; i < 17; ++i) {
        std::snprintf(buf, sizeof buf, "  %-4s 0x%08x", i < 16 ? names[i] : "xpsr",
                      i < 16 ? s.r[i] : s.xpsr);
        out += buf;
        if ((i + 1) % 4 == 0) out += "\n";
    }
    out += "\n  called from " + image_.function_at(s.r[14] & ~1u) + "\n";
    return out;
}

void board::stop(int status, const std::string &report) {
    if (stopped_) return;
    stopped_ = true;
    status_ = status;
    report_ = report;
    cpu_->request_stop();
}

uint32_t board::read_ticks() {
    uint64_t subticks;
    if (real_clock_) {
        // A firmware that does nothing but read the clock is waiting: let the host core rest a
        // little between reads instead of spinning (wall time passes either way).
        if (instructions_ - last_tick_read_at_ < 2000) {
            if (++clock_polls_ > 256) {
                usleep(100);
                // Resting makes the firmware slow: look at the keys every few milliseconds here.
                if ((clock_polls_ & 31) == 0) check_host();
            }
        } else {
            clock_polls_ = 0;
        }
        last_tick_read_at_ = instructions_;
        subticks = (now_ns() - start_ns_) * 32768 / 1000000000u;
    } else {
        // Reading the counter costs a little virtual time, so a loop that only waits for the
        // clock reaches its end after few instructions.
        ++tick_reads_;
        subticks = (instructions_ - instructions_at_reset_) * 32768 / virtual_rate +
                   tick_reads_ * tick_read_cost_subticks;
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

uint32_t board::device_read(uint32_t address, unsigned, uint64_t count) {
    instructions_ = count;
    if (stopped_) return 0xffffffffu;
    if (address == uart_data) return read_uart();
    if (address == tick_counter) return read_ticks();
    return 0;
}

void board::device_write(uint32_t address, unsigned, uint32_t value, uint64_t count) {
    instructions_ = count;
    if (stopped_ || address != uart_data) return;
    empty_polls_ = 0;
    con_->write_byte((uint8_t)value);
}

bool board::periodic(uint64_t count) {
    instructions_ = count;
    check_host();
    return !stopped_ && !reset_pending_;
}

void board::check_host() {
    con_->flush();
    con_->check_keys();
    // Ctrl-] ends the run once the firmware has read what came before it; when it has not read
    // a byte between two looks that both saw the key waiting, it is busy (and may never read
    // again): the run ends then.
    bool reads_stalled = con_->bytes_read() == bytes_read_at_check_;
    bytes_read_at_check_ = con_->bytes_read();
    bool quit_waiting = con_->quit_waiting();
    if (con_->quit_requested() || (quit_waiting && quit_seen_ && reads_stalled)) {
        stop(0, "");
        return;
    }
    quit_seen_ = quit_waiting;
    if (con_->take_reset_request()) {
        reset_pending_ = true;
        cpu_->request_stop();
        return;
    }
    check_deadline();
}

void board::reset_processor() {
    uint32_t sp = 0, entry = 0;
    std::memcpy(&sp, &code_[0], 4);
    std::memcpy(&entry, &code_[4], 4);
    cpu_state s;
    s.r[13] = sp;
    s.r[15] = entry & ~1u;
    cpu_->set_state(s);
    instructions_at_reset_ = instructions_;
    tick_reads_ = 0;
    start_ns_ = now_ns();
    reset_pending_ = false;
}

std::string board::describe_stop(const stop_info &s, int &status) {
    char buf[200];
    status = 2;
    switch (s.what) {
        case stop_info::kind::limit:
            if (!stopped_ && opt_.stop_after) {
                status = stopped_after_status;
                plain_report_ = true;
                std::snprintf(buf, sizeof buf, "kestrel-sim: stopped after %llu instructions\n",
                              (unsigned long long)opt_.stop_after);
                return buf;
            }
            status = status_;
            return report_;
        case stop_info::kind::none:
        case stop_info::kind::requested: status = status_; return report_;
        case stop_info::kind::bkpt: {
            if (s.value == bkpt_exit) {
                cpu_state st;
                cpu_->get_state(st);
                status = (int)(st.r[0] & 0xff);
                return "";
            }
            std::snprintf(buf, sizeof buf, "breakpoint instruction bkpt #%u", s.value);
            return buf;
        }
        case stop_info::kind::halt:
            status = 3;
            return "the board halted: " + image_.function_at(s.pc) +
                   (is_reset_request(s.pc)
                        ? " spins for ever (a reset request; this board cannot reset)"
                        : " spins for ever");
        case stop_info::kind::sleep:
            status = 3;
            return "the board sleeps for ever: " + image_.function_at(s.pc) +
                   " waits for an interrupt (wfi), and this board has none";
        case stop_info::kind::lockup:
            status = 3;
            return "lock-up: a fault with no handler sent the processor to the vector table";
        case stop_info::kind::memory:
            if (s.how == stop_info::access::write || s.how == stop_info::access::write_read_only)
                std::snprintf(buf, sizeof buf, "%s: address 0x%08x, %u bytes, value 0x%x",
                              access_kind(s.how), s.address, s.size, s.value);
            else
                std::snprintf(buf, sizeof buf, "%s: address 0x%08x, %u bytes", access_kind(s.how),
                              s.address, s.size);
            return buf;
        case stop_info::kind::unaligned:
            std::snprintf(buf, sizeof buf, "unaligned memory access: %s address 0x%08x, %u bytes",
                          s.how == stop_info::access::write ? "write to" : "read of", s.address,
                          s.size);
            return s.text.empty() ? std::string(buf) : std::string(buf) + "\n" + s.text;
        case stop_info::kind::undefined: return "undefined or unsupported instruction";
        case stop_info::kind::svc: return "supervisor call (no handler on this board)";
        case stop_info::kind::invstate:
            return "invalid processor state (branch to an ARM-mode address)";
        case stop_info::kind::other: return s.text;
    }
    return "the processor stopped";
}

int board::run() {
    reset_processor();
    if (opt_.timeout_s > 0) deadline_ns_ = start_ns_ + (uint64_t)(opt_.timeout_s * 1e9);
    // With --stop-after the core ends the run after exactly that many instructions, wherever
    // it is (a power cut); stores to the flash are in the image already. The count is of all
    // instructions, across resets.
    const stop_info *stop;
    for (;;) {
        stop = &cpu_->run(opt_.stop_after ? opt_.stop_after : UINT64_MAX);
        instructions_ = cpu_->instructions();
        con_->flush();
        if (stopped_) break;
        // A reset request with --on-reset restart, or the reset button: start afresh.
        if (stop->what == stop_info::kind::halt && is_reset_request(stop->pc) &&
            opt_.restart_on_reset)
            reset_pending_ = true;
        if (!reset_pending_) break;
        reset_processor();
    }
    const stop_info &st = *stop;
    int status;
    std::string report = describe_stop(st, status);
    stopped_ = true;
    status_ = status;
    report_ = report;
    if (!report_.empty() && !plain_report_) {
        uint32_t pc = st.pc;
        char where[64];
        std::snprintf(where, sizeof where, "\n  at pc 0x%08x in ", pc);
        report_ = "kestrel-sim: " + report_ + where + image_.function_at(pc) + "\n" + registers();
    }
    return status_;
}

bool board::write_profile(std::string &error) const {
    return !profile_ || profile_->write(opt_.profile_file, image_, error);
}

void board::finish() {
    cpu_.reset();
    if (flash_) {
        if (flash_fd_ >= 0) {
            msync(flash_, flash_size, MS_SYNC);
            ::close(flash_fd_);
            flash_fd_ = -1;
        }
        munmap(flash_, flash_size);
        flash_ = nullptr;
    }
}

} // namespace sim
