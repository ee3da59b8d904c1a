// Console byte transport for the simulator. A terminal is put in raw mode and always restored,
// however the program ends; output is buffered and flushed at line ends and before any wait.
#include "console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr uint8_t quit_char = 0x1d;  // Ctrl-]
constexpr uint8_t reset_char = 0x14; // Ctrl-T: the reset button

volatile sig_atomic_t reset_signalled = 0; // SIGUSR1: the reset button, for scripts

void on_reset_signal(int) {
    reset_signalled = 1;
}

// xterm's title stack: the status line sets the window title, so the title the terminal had is
// pushed at start and popped at exit.
constexpr char title_push[] = "\033[22;0t";
constexpr char title_pop[] = "\033[23;0t";

termios saved_termios;
bool termios_saved = false;
bool title_pushed = false;
int saved_in_flags = -1; // stdin's flags before O_NONBLOCK; a terminal shares them with the shell

void write_all(int fd, const char *s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w <= 0) return;
        s += w;
        n -= (size_t)w;
    }
}

void restore_terminal() {
    if (title_pushed) {
        write_all(1, title_pop, sizeof title_pop - 1);
        title_pushed = false;
    }
    if (saved_in_flags >= 0) {
        fcntl(0, F_SETFL, saved_in_flags);
        saved_in_flags = -1;
    }
    if (termios_saved) {
        tcsetattr(0, TCSAFLUSH, &saved_termios);
        termios_saved = false;
    }
}

void on_fatal_signal(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

bool console::open(bool use_pty) {
    if (use_pty) {
        int fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
            std::perror("kestrel-sim: cannot create a pseudo-terminal");
            return false;
        }
        const char *name = ptsname(fd);
        // Raw line discipline on the slave side, so the serial program sees exact bytes.
        int slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave >= 0) {
            termios t;
            if (tcgetattr(slave, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(slave, TCSANOW, &t);
            }
            // Kept open so the master does not report a hang-up before a client connects.
        }
        std::fprintf(stderr, "kestrel-sim: console on %s\n", name);
        kind_ = kind::pty;
        in_fd_ = out_fd_ = fd;
    } else if (isatty(0)) {
        kind_ = kind::terminal;
        if (tcgetattr(0, &saved_termios) == 0) {
            termios raw = saved_termios;
            cfmakeraw(&raw);
            termios_saved = true;
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT})
                signal(sig, on_fatal_signal);
            tcsetattr(0, TCSAFLUSH, &raw);
            write_all(1, title_push, sizeof title_push - 1);
            title_pushed = true;
            std::fprintf(stderr,
                         "kestrel-sim: console on this terminal; Ctrl-] quits, Ctrl-T resets\r\n");
        }
    } else {
        kind_ = kind::stream;
    }
    std::atexit(restore_terminal);
    signal(SIGUSR1, on_reset_signal);
    signal(SIGPIPE, SIG_IGN); // a reader that went away drops the output; the board runs on
    int flags = fcntl(in_fd_, F_GETFL);
    if (flags >= 0) {
        if (in_fd_ == 0) saved_in_flags = flags;
        fcntl(in_fd_, F_SETFL, flags | O_NONBLOCK);
    }
    return true;
}

void console::close() {
    // The shell's prompt goes on a line of its own, not after the board's last output.
    if (kind_ == kind::terminal && last_out_ != '\n') {
        write_byte('\r');
        write_byte('\n');
    }
    flush();
    restore_terminal();
}

void console::fill(int timeout_ms) {
    if (in_pos_ < in_len_ || ended_) return;
    if (timeout_ms > 0) {
        flush();
        pollfd p{in_fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return;
    }
    ssize_t n = read(in_fd_, in_buf_, sizeof in_buf_);
    if (n > 0) {
        in_len_ = (size_t)n;
        in_pos_ = 0;
        scan_keys(0);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // End of a pipe or file. A pty with no client reads EIO: that is no end, it may connect.
        if (kind_ == kind::stream) ended_ = true;
    }
}

void console::scan_keys(size_t from) {
    // From a pipe or a file every byte is data; a person at a terminal or a serial program on
    // the pty has the two keys. The reset button acts at once and its byte goes; Ctrl-] stays
    // in place, so that what was typed before it still reaches the firmware.
    if (kind_ == kind::stream) return;
    size_t out = from;
    for (size_t i = from; i < in_len_; ++i) {
        uint8_t b = in_buf_[i];
        if (b == reset_char) {
            reset_ = true;
        } else {
            in_buf_[out++] = b;
        }
    }
    in_len_ = out;
}

void console::check_keys() {
    if (kind_ == kind::stream || ended_) return;
    if (in_pos_ > 0) { // make room at the end
        for (size_t i = in_pos_; i < in_len_; ++i)
            in_buf_[i - in_pos_] = in_buf_[i];
        in_len_ -= in_pos_;
        in_pos_ = 0;
    }
    if (in_len_ == sizeof in_buf_) return; // full: the firmware reads before more is looked at
    ssize_t n = read(in_fd_, in_buf_ + in_len_, sizeof in_buf_ - in_len_);
    if (n > 0) {
        size_t from = in_len_;
        in_len_ += (size_t)n;
        scan_keys(from);
    }
}

bool console::quit_waiting() const {
    if (kind_ == kind::stream) return false;
    for (size_t i = in_pos_; i < in_len_; ++i)
        if (in_buf_[i] == quit_char) return true;
    return false;
}

bool console::take_reset_request() {
    bool r = reset_ || reset_signalled;
    reset_ = false;
    reset_signalled = 0;
    return r;
}

int console::poll_byte() {
    fill(0);
    if (quit_ || in_pos_ >= in_len_) return -1;
    uint8_t b = in_buf_[in_pos_++];
    if (kind_ != kind::stream && b == quit_char) {
        quit_ = true;
        return -1;
    }
    ++bytes_read_;
    return b;
}

void console::wait_input(int ms) {
    fill(ms);
}

void console::write_byte(uint8_t b) {
    last_out_ = b;
    out_buf_[out_len_++] = b;
    if (out_len_ == sizeof out_buf_ || b == '\n') flush();
}

void console::flush() {
    size_t done = 0;
    while (done < out_len_) {
        ssize_t n = write(out_fd_, out_buf_ + done, out_len_ - done);
        if (n > 0) {
            done += (size_t)n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{out_fd_, POLLOUT, 0};
            // Nobody reading the pseudo-terminal: like a serial line with no listener, the
            // bytes are lost rather than holding up the board.
            if (poll(&p, 1, 100) == 0 && kind_ == kind::pty) break;
        } else {
            break; // the reader went away: the output is dropped, the board runs on
        }
    }
    out_len_ = 0;
}

} // namespace sim
