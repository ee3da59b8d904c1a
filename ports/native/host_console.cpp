// Host devices of the native port. Options are read from a .init_array entry, which glibc calls
// with argc and argv before main, so the run loop's main stays the same on every port.
#include "host_console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

host_options host_opts;

namespace {

constexpr uint8_t quit_char = 0x1d;  // Ctrl-]
constexpr uint8_t reset_char = 0x14; // Ctrl-T: the reset button
constexpr unsigned polls_before_waiting = 64;
constexpr int idle_wait_ms = 10;
constexpr uint32_t flash_size = 512 * 1024;

// xterm's title stack: the status line sets the window title, so the title the terminal had is
// pushed at start and popped at exit.
constexpr char title_push[] = "\033[22;0t";
constexpr char title_pop[] = "\033[23;0t";

bool is_terminal;
uint8_t last_out = '\n'; // the last byte sent, to end a terminal session on a fresh line
termios saved_termios;
bool termios_saved;
int saved_in_flags = -1;
bool input_ended;
unsigned empty_polls;
uint64_t last_empty_poll_ns;
uint8_t in_buf[256];
unsigned in_len, in_pos;
uint8_t out_buf[4096];
unsigned out_len;
uint64_t start_ns;
uint64_t tick_reads;
uint8_t *flash;
int flash_fd = -1;
char **saved_argv;
bool restarted;        // this process is a restart of the board (--on-reset restart)
uint32_t initial_word; // the saved word handed over by the process before the restart

// What a restart hands to the next process: the saved word, and the console input it had
// already taken from a stream that cannot be rewound.
constexpr const char *env_restarted = "KESTREL_NATIVE_RESTART";
constexpr const char *env_pending = "KESTREL_NATIVE_PENDING_INPUT";
constexpr const char *env_flash_fd = "KESTREL_NATIVE_FLASH_FD";
int memory_flash_fd = -1; // the flash without an image file: an anonymous file

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void flush_output() {
    unsigned done = 0;
    while (done < out_len) {
        ssize_t n = write(1, out_buf + done, out_len - done);
        if (n > 0) {
            done += (unsigned)n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{1, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            break;
        }
    }
    out_len = 0;
}

void restore() {
    flush_output();
    if (termios_saved) {
        // The shell's prompt goes on a line of its own, then the saved title comes back.
        ssize_t w = last_out != '\n' ? write(1, "\r\n", 2) : 0;
        w = write(1, title_pop, sizeof title_pop - 1);
        (void)w;
        last_out = '\n';
    }
    if (termios_saved) {
        tcsetattr(0, TCSAFLUSH, &saved_termios);
        termios_saved = false;
    }
    if (saved_in_flags >= 0) {
        fcntl(0, F_SETFL, saved_in_flags);
        saved_in_flags = -1;
    }
    if (flash && flash_fd >= 0) msync(flash, flash_size, MS_SYNC);
}

void on_signal(int sig) {
    if (sig == SIGUSR1 || (sig == SIGQUIT && is_terminal)) host_restart(host_current_saved_word());
    if (sig == SIGINT && is_terminal) {
        // Ctrl-], which the terminal turns into this signal (see host_setup).
        restore();
        _exit(0);
    }
    if (sig == SIGALRM) {
        const char msg[] = "\r\nkestrel-native: timeout\n";
        flush_output();
        ssize_t r = write(2, msg, sizeof msg - 1);
        (void)r;
        restore();
        _exit(124);
    }
    restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

void usage(FILE *to) {
    std::fprintf(to,
                 "usage: kestrel-native [options]\n"
                 "  --flash FILE       back the 512 KiB flash with FILE (created erased when "
                 "missing)\n"
                 "  --clock real|virtual  board time from the wall clock or from clock reads\n"
                 "  --timeout SECONDS  end the run (status 124) after this much real time\n"
                 "  --on-reset halt|restart  on a reset request halt (status 3) or start again\n"
                 "                     with the flash kept\n"
                 "  -h, --help         print this help\n"
                 "Ctrl-] on the terminal quits; Ctrl-T there is the reset button (SIGUSR1\n"
                 "presses it too).\n");
}

[[noreturn]] void usage_error(const char *msg, const char *arg) {
    std::fprintf(stderr, "kestrel-native: %s%s\n", msg, arg ? arg : "");
    usage(stderr);
    std::exit(2);
}

void open_flash() {
    void *p;
    if (host_opts.flash_file) {
        flash_fd = open(host_opts.flash_file, O_RDWR | O_CREAT, 0644);
        struct stat st;
        if (flash_fd < 0 || fstat(flash_fd, &st) != 0) {
            std::fprintf(stderr, "kestrel-native: cannot open flash image %s: %s\n",
                         host_opts.flash_file, std::strerror(errno));
            std::exit(1);
        }
        if (flock(flash_fd, LOCK_EX | LOCK_NB) != 0) {
            std::fprintf(stderr, "kestrel-native: flash image %s is in use by another run\n",
                         host_opts.flash_file);
            std::exit(1);
        }
        bool fresh = st.st_size == 0;
        if (!fresh && st.st_size != (off_t)flash_size) {
            std::fprintf(stderr,
                         "kestrel-native: flash image %s is %lld bytes, not %u; left untouched\n",
                         host_opts.flash_file, (long long)st.st_size, flash_size);
            std::exit(1);
        }
        if (fresh && ftruncate(flash_fd, flash_size) != 0) {
            std::fprintf(stderr, "kestrel-native: cannot size flash image\n");
            std::exit(1);
        }
        p = mmap(nullptr, flash_size, PROT_READ | PROT_WRITE, MAP_SHARED, flash_fd, 0);
        if (p == MAP_FAILED) {
            std::fprintf(stderr, "kestrel-native: cannot map flash image\n");
            std::exit(1);
        }
        flash = (uint8_t *)p;
        if (fresh) std::memset(flash, 0xff, flash_size);
    } else {
        // No image file: an anonymous file, which a restart hands to the next process, so
        // that the flash lasts for the whole run as on the board.
        bool fresh = memory_flash_fd < 0;
        if (fresh) memory_flash_fd = memfd_create("kestrel-flash", 0);
        if (memory_flash_fd >= 0 && (!fresh || ftruncate(memory_flash_fd, flash_size) == 0)) {
            p = mmap(nullptr, flash_size, PROT_READ | PROT_WRITE, MAP_SHARED, memory_flash_fd, 0);
        } else {
            p = mmap(nullptr, flash_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                     0);
            fresh = true;
        }
        if (p == MAP_FAILED) std::exit(1);
        flash = (uint8_t *)p;
        if (fresh) std::memset(flash, 0xff, flash_size);
    }
}

void host_setup(int argc, char **argv, char **) {
    // Test programs linked with the core library are not the firmware: leave their stdio alone.
    const char *base = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    base = base ? base + 1 : (argc > 0 ? argv[0] : "");
    if (std::strncmp(base, "kestrel-native", 14) != 0) return;

    bool clock_given = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!std::strcmp(a, "--flash")) {
            if (!v) usage_error("--flash needs a file", nullptr);
            host_opts.flash_file = v;
            ++i;
        } else if (!std::strcmp(a, "--clock")) {
            if (!v || (std::strcmp(v, "real") && std::strcmp(v, "virtual")))
                usage_error("--clock takes real or virtual", nullptr);
            host_opts.real_clock = !std::strcmp(v, "real");
            clock_given = true;
            ++i;
        } else if (!std::strcmp(a, "--timeout")) {
            char *end;
            if (!v) usage_error("--timeout needs a number of seconds", nullptr);
            host_opts.timeout_s = std::strtod(v, &end);
            if (*end || host_opts.timeout_s < 0) usage_error("bad --timeout ", v);
            ++i;
        } else if (!std::strcmp(a, "--on-reset")) {
            if (!v || (std::strcmp(v, "halt") && std::strcmp(v, "restart")))
                usage_error("--on-reset takes halt or restart", nullptr);
            host_opts.restart_on_reset = !std::strcmp(v, "restart");
            ++i;
        } else if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            usage(stdout);
            std::exit(0);
        } else {
            usage_error("unknown argument ", a);
        }
    }
    saved_argv = argv;
    if (const char *word = std::getenv(env_restarted)) {
        restarted = true;
        initial_word = (uint32_t)std::strtoul(word, nullptr, 16);
        unsetenv(env_restarted);
    }
    if (const char *fd = std::getenv(env_flash_fd)) {
        memory_flash_fd = (int)std::strtol(fd, nullptr, 10);
        unsetenv(env_flash_fd);
    }
    if (const char *pending = std::getenv(env_pending)) {
        for (size_t i = 0; pending[i] && pending[i + 1] && in_len < sizeof in_buf; i += 2) {
            char hex[3] = {pending[i], pending[i + 1], 0};
            in_buf[in_len++] = (uint8_t)std::strtoul(hex, nullptr, 16);
        }
        unsetenv(env_pending);
    }
    is_terminal = isatty(0);
    if (!clock_given) host_opts.real_clock = is_terminal;
    open_flash();
    if (is_terminal && tcgetattr(0, &saved_termios) == 0) {
        termios raw = saved_termios;
        cfmakeraw(&raw);
        // When this is our controlling terminal and we are in its foreground, the terminal
        // itself watches for the two board keys, so they act even while the firmware does not
        // read the console: Ctrl-] as the interrupt signal (quit), Ctrl-T as the quit signal
        // (the reset button). Every other byte, Ctrl-C included, is data. Otherwise the keys
        // act when the firmware reads them (host_console_read).
        if (tcgetpgrp(0) == getpgrp()) {
            raw.c_lflag |= ISIG;
            raw.c_cc[VINTR] = quit_char;
            raw.c_cc[VQUIT] = reset_char;
            raw.c_cc[VSUSP] = _POSIX_VDISABLE;
        }
        termios_saved = true;
        tcsetattr(0, TCSAFLUSH, &raw);
        ssize_t w = write(1, title_push, sizeof title_push - 1);
        (void)w;
        std::fprintf(stderr,
                     "kestrel-native: console on this terminal; Ctrl-] quits, Ctrl-T resets\r\n");
    }
    int flags = fcntl(0, F_GETFL);
    if (flags >= 0) {
        saved_in_flags = flags;
        fcntl(0, F_SETFL, flags | O_NONBLOCK);
    }
    std::atexit(restore);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1})
        signal(sig, on_signal);
    signal(SIGPIPE, SIG_IGN); // a reader that went away drops the output; the board runs on
    // Interval timers survive exec: a restarted board keeps the deadline of the first start.
    if (host_opts.timeout_s > 0 && !restarted) {
        itimerval t{};
        t.it_value.tv_sec = (time_t)host_opts.timeout_s;
        t.it_value.tv_usec = (suseconds_t)((host_opts.timeout_s - (double)t.it_value.tv_sec) * 1e6);
        if (t.it_value.tv_sec == 0 && t.it_value.tv_usec == 0) t.it_value.tv_usec = 1;
        setitimer(ITIMER_REAL, &t, nullptr);
    }
    start_ns = now_ns();
}

__attribute__((section(".init_array"), used)) void (*const host_setup_entry)(int, char **,
                                                                             char **) = host_setup;

void fill(int timeout_ms) {
    if (in_pos < in_len || input_ended) return;
    if (timeout_ms > 0) {
        flush_output();
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return;
    }
    ssize_t n = read(0, in_buf, sizeof in_buf);
    if (n > 0) {
        in_len = (unsigned)n;
        in_pos = 0;
    } else if (!is_terminal && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
        input_ended = true;
    }
}

} // namespace

int host_console_read(void) {
    fill(0);
    if (in_pos < in_len) {
        uint8_t b = in_buf[in_pos++];
        if (is_terminal && b == quit_char) host_exit(0);
        if (is_terminal && b == reset_char) host_restart(host_current_saved_word());
        empty_polls = 0;
        return b;
    }
    // Polled again and again with nothing coming: at the end of the input the run is over;
    // otherwise wait a little for input instead of spinning. Polls far apart (a program that
    // looks at the console now and then while it computes) are not "sitting polling".
    uint64_t now = now_ns();
    if (now - last_empty_poll_ns > 20000000) empty_polls = 0;
    last_empty_poll_ns = now;
    if (++empty_polls >= polls_before_waiting) {
        empty_polls = 0;
        if (input_ended) host_exit(0);
        fill(idle_wait_ms);
    }
    return -1;
}

// The board's UART sends every byte as it is written, so the host sees a prompt, a partial line
// or the raw prompt's "OK" while the firmware goes on computing: each write goes out whole at
// once, never held back for a line end that may come much later.
void host_console_write(const uint8_t *data, uint32_t len) {
    empty_polls = 0;
    for (uint32_t i = 0; i < len; ++i) {
        out_buf[out_len++] = data[i];
        if (out_len == sizeof out_buf) flush_output();
        last_out = data[i];
    }
    flush_output();
}

void host_console_flush(void) {
    flush_output();
}

uint32_t host_tick_counter(void) {
    if (host_opts.real_clock) return (uint32_t)((now_ns() - start_ns) * 32768 / 1000000000u);
    // Virtual time: every read of the counter advances it by one subtick, so runs repeat
    // exactly and waiting costs little real time.
    return (uint32_t)++tick_reads;
}

uint8_t *host_flash(void) {
    if (!flash) open_flash();
    return flash;
}

void host_exit(int status) {
    restore();
    std::exit(status);
}

uint32_t host_initial_saved_word(void) {
    return initial_word;
}

void host_halt(const char *why) {
    flush_output();
    char msg[160];
    int n = std::snprintf(msg, sizeof msg, "\r\nkestrel-native: %s\n", why);
    if (n > 0 && write(2, msg, (size_t)n) < 0) {
    }
    host_exit(3);
}

void host_reset(uint32_t saved_word) {
    if (!host_opts.restart_on_reset) host_halt("the board halted (reset requested)");
    host_restart(saved_word);
}

void host_restart(uint32_t saved_word) {
    // Run this program again from the top, as the board starts from its reset entry: the flash
    // image, the saved word and the console input not yet read are kept, all else starts
    // afresh. Only async-signal-safe calls: the reset button arrives as a signal.
    static char word_var[64], flash_var[64], pending_var[64 + 2 * sizeof in_buf];
    static char *envp[256];
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;
    auto put = [](char *buf, size_t &at, const char *text) {
        while (*text)
            buf[at++] = *text++;
    };
    size_t at = 0;
    put(word_var, at, env_restarted);
    word_var[at++] = '=';
    for (int shift = 28; shift >= 0; shift -= 4)
        word_var[at++] = hex[(saved_word >> shift) & 15];
    word_var[at] = 0;
    envp[n++] = word_var;
    if (!host_opts.flash_file && memory_flash_fd >= 0) {
        at = 0;
        put(flash_var, at, env_flash_fd);
        flash_var[at++] = '=';
        char digits[12];
        int nd = 0;
        for (unsigned v = (unsigned)memory_flash_fd; nd == 0 || v; v /= 10)
            digits[nd++] = (char)('0' + v % 10);
        while (nd)
            flash_var[at++] = digits[--nd];
        flash_var[at] = 0;
        envp[n++] = flash_var;
    }
    unsigned unread = in_len - in_pos;
    if (unread && lseek(0, -(off_t)unread, SEEK_CUR) < 0) {
        at = 0;
        put(pending_var, at, env_pending);
        pending_var[at++] = '=';
        for (unsigned i = 0; i < unread; ++i) {
            pending_var[at++] = hex[in_buf[in_pos + i] >> 4];
            pending_var[at++] = hex[in_buf[in_pos + i] & 15];
        }
        pending_var[at] = 0;
        envp[n++] = pending_var;
    }
    for (char **e = environ; *e && n + 1 < sizeof envp / sizeof envp[0]; ++e) {
        if (std::strncmp(*e, env_restarted, std::strlen(env_restarted)) &&
            std::strncmp(*e, env_pending, std::strlen(env_pending)) &&
            std::strncmp(*e, env_flash_fd, std::strlen(env_flash_fd)))
            envp[n++] = *e;
    }
    envp[n] = nullptr;
    flush_output();
    if (termios_saved) { // the next process saves the title and sets raw mode again
        ssize_t w = write(1, title_pop, sizeof title_pop - 1);
        (void)w;
        tcsetattr(0, TCSANOW, &saved_termios); // typed input stays for the next process
    }
    if (saved_in_flags >= 0) fcntl(0, F_SETFL, saved_in_flags);
    if (flash && flash_fd >= 0) msync(flash, flash_size, MS_SYNC);
    if (flash_fd >= 0) ::close(flash_fd); // releases the lock for the next process
    execve("/proc/self/exe", saved_argv, envp);
    static const char msg[] = "kestrel-native: cannot restart\n";
    if (write(2, msg, sizeof msg - 1) < 0) {
    }
    _exit(3);
}
