// kestrel-sim: runs a board image on the virtual board with the console on this terminal, a
// pipe, or a pseudo-terminal. See README.md for the options.
#include "board.h"
#include "console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns the command line into a sim::options, then opens a console, sets up a board with both and
// runs it. Parsing finishes before the console is opened, so a bad argument ends the program with
// status 2 and nothing to undo. A console or board that cannot be set up gives status 1; otherwise
// the status is the one the run returns, except that a failed profile write turns 0 into 1. The
// help text goes to the stream the caller picks: stdout when it was asked for, stderr after a
// mistake.
void usage(FILE *to) {
    std::fprintf(
        to,
        "usage: kestrel-sim [options] FIRMWARE.elf\n"
        "  --flash FILE       back the 512 KiB flash with FILE (created erased when missing)\n"
        "  --clock real|virtual  board time from the wall clock or from instructions run\n"
        "  --timeout SECONDS  end the run (status 124) after this much real time\n"
        "  --pty              offer the console on a pseudo-terminal (its path is printed)\n"
        "  --count            print the number of instructions executed at exit\n"
        "  --profile FILE     write the instructions executed per function to FILE at exit\n"
        "  --stop-after N     end the run (status 4) after N instructions, as a power cut\n"
        "  --engine armv6m|unicorn  the processor: our core (the default) or libunicorn\n"
        "  --lockstep         run our core and libunicorn side by side; stop where they differ\n"
        "  --on-reset halt|restart  on a reset request halt (status 3) or start the image\n"
        "                     again with RAM and flash kept\n"
        "  -h, --help         print this help\n"
        "Ctrl-] on the terminal or the pseudo-terminal quits; Ctrl-T there is the reset\n"
        "button (SIGUSR1 presses it too).\n");
}

} // namespace

int main(int argc, char **argv) {
    sim::options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the current option and moves i onto it, so the loop does not
        // parse it again. It is taken whatever it looks like: `--flash --pty` names a file
        // `--pty`.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kestrel-sim: %s needs a value\n", a.c_str());
                usage(stderr);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--flash") {
            opt.flash_file = value();
        } else if (a == "--clock") {
            std::string c = value();
            if (c == "real")
                opt.clock = sim::options::clock::real;
            else if (c == "virtual")
                opt.clock = sim::options::clock::virt;
            else {
                std::fprintf(stderr, "kestrel-sim: --clock takes real or virtual\n");
                return 2;
            }
        } else if (a == "--timeout") {
            char *end;
            // A named string, because end points into its buffer and is read after the call. A
            // leftover character, such as the x in `5x`, leaves *end nonzero and is refused.
            std::string v = value();
            opt.timeout_s = std::strtod(v.c_str(), &end);
            if (*end || opt.timeout_s < 0) {
                std::fprintf(stderr, "kestrel-sim: bad --timeout %s\n", v.c_str());
                return 2;
            }
        } else if (a == "--stop-after") {
            char *end;
            std::string v = value();
            // strtoull accepts a minus sign and wraps, so `-1` would come back as the largest
            // 64-bit number; hence the test of v[0]. Empty text and text without digits both give
            // 0, and 0 is refused too.
            opt.stop_after = std::strtoull(v.c_str(), &end, 10);
            if (*end || v.empty() || v[0] == '-' || opt.stop_after == 0) {
                std::fprintf(stderr, "kestrel-sim: bad --stop-after %s\n", v.c_str());
                return 2;
            }
        } else if (a == "--pty") {
            opt.pty = true;
        } else if (a == "--count") {
            opt.count = true;
        } else if (a == "--profile") {
            opt.profile_file = value();
        } else if (a == "--engine") {
            std::string e = value();
            if (e == "armv6m")
                opt.engine = sim::options::engine::armv6m;
            else if (e == "unicorn")
                opt.engine = sim::options::engine::unicorn;
            else {
                std::fprintf(stderr, "kestrel-sim: --engine takes armv6m or unicorn\n");
                usage(stderr);
                return 2;
            }
        } else if (a == "--lockstep") {
            opt.lockstep = true;
        } else if (a == "--on-reset") {
            std::string r = value();
            if (r == "restart")
                opt.restart_on_reset = true;
            else if (r == "halt")
                opt.restart_on_reset = false;
            else {
                std::fprintf(stderr, "kestrel-sim: --on-reset takes halt or restart\n");
                usage(stderr);
                return 2;
            }
        } else if (a == "-h" || a == "--help") {
            // Acts at once: later arguments are not looked at, while a mistake in an earlier one
            // has already ended the program.
            usage(stdout);
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "kestrel-sim: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        } else if (opt.firmware.empty()) {
            // The image may stand before, between or after the options, as the first argument that
            // does not start with a dash.
            opt.firmware = a;
        } else {
            std::fprintf(stderr, "kestrel-sim: one firmware image only (%s)\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (opt.firmware.empty()) {
        std::fprintf(stderr, "kestrel-sim: no firmware image given\n");
        usage(stderr);
        return 2;
    }

    // Declared before the board, so the board, which is set up with it, is destroyed first.
    sim::console con;
    if (!con.open(opt.pty)) return 1;
    sim::board b;
    if (!b.setup(opt, con)) {
        con.close();
        return 1;
    }
    int status = b.run();
    con.close();
    if (!b.report().empty()) std::fprintf(stderr, "\n%s", b.report().c_str());
    if (opt.count)
        std::fprintf(stderr, "instructions: %llu\n", (unsigned long long)b.instructions());
    std::string error;
    if (!b.write_profile(error)) {
        std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
        // A status the run already set, such as 4 from --stop-after, is kept over the profile
        // error.
        if (status == 0) status = 1;
    }
    b.finish();
    return status;
}
