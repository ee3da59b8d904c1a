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

    void write_byte(uint8_t b);
    void flush();

  private:
    void fill(int timeout_ms);

    kind kind_ = kind::stream;
    int in_fd_ = 0;
    int out_fd_ = 1;
    bool ended_ = false;
    bool quit_ = false;
    uint8_t in_buf_[256];
    size_t in_len_ = 0, in_pos_ = 0;
    uint8_t out_buf_[4096];
    size_t out_len_ = 0;
    uint8_t last_out_ = '\n'; // the last byte sent, to end the session on a fresh line
};

} // namespace sim
