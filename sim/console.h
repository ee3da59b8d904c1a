// The simulator's end of the board's console: the terminal (raw mode, Ctrl-] quits), a pipe or
// file on stdin/stdout, or a pseudo-terminal that a serial program opens (Ctrl-] quits there too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class console {
  public:
    enum class kind { terminal, stream, pty };

    // Sets up stdin/stdout, or a new pseudo-terminal when `use_pty`; prints the pty's path.
    bool open(bool use_pty);
    void close();
    kind get_kind() const { return kind_; }

    // Next received byte without waiting, or -1 when none has arrived.
    int poll_byte();
    // Waits up to `ms` for input to arrive (or for the end of the input).
    void wait_input(int ms);
    // The input is used up: end of a pipe or file. A terminal or a pty never ends.
    bool input_ended() const { return ended_; }
    // Ctrl-] was typed on the terminal or the pseudo-terminal.
    bool quit_requested() const { return quit_; }
    // Ctrl-T (the reset button) was typed on the terminal or the pty, or SIGUSR1 arrived since
    // the last call; clears the request.
    bool take_reset_request();
    // Reads what has arrived without handing it over, so that the two board keys act while the
    // firmware does not read the console. Called now and then while the board runs.
    void check_keys();
    // A Ctrl-] is among the bytes not yet handed over (the bytes before it are still data).
    bool quit_waiting() const;
    // Bytes handed to the firmware so far: whether it reads the console at all.
    uint64_t bytes_read() const { return bytes_read_; }

    void write_byte(uint8_t b);
    void flush();

  private:
    void fill(int timeout_ms);
    // Drops the board keys from in_buf_[from, in_len_), noting what they ask for.
    void scan_keys(size_t from);

    kind kind_ = kind::stream;
    int in_fd_ = 0;
    int out_fd_ = 1;
    bool ended_ = false;
    bool quit_ = false;
    bool reset_ = false;
    uint64_t bytes_read_ = 0;
    uint8_t in_buf_[256];
    size_t in_len_ = 0, in_pos_ = 0;
    uint8_t out_buf_[4096];
    size_t out_len_ = 0;
    uint8_t last_out_ = '\n'; // the last byte sent, to end the session on a fresh line
};

} // namespace sim
