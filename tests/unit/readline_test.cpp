// The line editor against its earlier, slower form: random key streams (text, UTF-8, editing
// and control keys, escape sequences, history, completion, continuation lines) must echo the
// same bytes, leave the same buffer and end lines with the same results.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console_capture.h"
#include "objcore_support.h"
#include "py/print.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/serial.h"

#include "readline_reference.inc"

// The editor's entry points below readline(), which waits for console input (declared after the
// reference, whose own calls must not see them).
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);

namespace {

struct Editor {
    void (*init)(vstr_t *, const char *);
    int (*process)(int);
    void (*reset_history)();
};
const Editor current = {readline_init, readline_process_char, readline_init0};
const Editor reference = {old_editor::readline_init, old_editor::readline_process_char,
                          old_editor::readline_init0};

struct Session {
    std::string echo, buffers, results;
};

// Types `keys` at a fresh prompt; an entered line continues with "... " (as a compound
// statement would), any other result starts a new input.
Session type_keys(const Editor &ed, const std::string &keys) {
    Session s;
    ed.reset_history();
    vstr_t line;
    vstr_init(&line, 32);
    s.echo = console_output_of([&] {
        ed.init(&line, ">>> ");
        for (char k : keys) {
            int r = ed.process((uint8_t)k);
            if (r < 0) {
                continue;
            }
            s.results += std::to_string(r) + ",";
            s.buffers += std::string(line.buf, line.len) + "|";
            if (r == 0 && line.len < 200) {
                vstr_add_byte(&line, '\n');
                ed.init(&line, "... ");
            } else {
                vstr_reset(&line);
                ed.init(&line, ">>> ");
            }
        }
    });
    s.buffers += std::string(line.buf, line.len);
    vstr_clear(&line);
    return s;
}

// Keys and short runs of keys, separated by '|'.
const char key_table[] =
    "a|b|x|1|(|:|.| |    |\t|\r|\x7f|\b|\x01|\x02|\x04|\x05|\x0c|\x1b[A|\x1b[B|\x1b[C|"
    "\x1b[D|\x1b[H|\x1b[F|\x1b[1~|\x1b[3~|\x1b[4~|\x1b[7~|\x1b[8~|\x1bOH|\x1bOF|\x1b[9|"
    "\x1bx|\xc3\xa9|\xe2\x82\xac|\xf0\x9f\x90\x8d|\x80|\xc3|\xe2\x82|if x:|pri|"
    "import |sys.|'''|\\|if x:\r \x01z";

std::string random_keys(std::mt19937 &rng, size_t n) {
    static std::vector<std::string> keys;
    if (keys.empty()) {
        std::string table = key_table, key;
        for (char c : table + "|") {
            if (c == '|') {
                keys.push_back(key);
                key.clear();
            } else {
                key += c;
            }
        }
    }
    std::string out;
    while (out.size() < n) {
        out += keys[rng() % keys.size()];
    }
    return out;
}

class ReadlineTest : public objcore_test::CoreTest {
  protected:
    void SetUp() override {
        objcore_test::CoreTest::SetUp();
        ko_init();
        console_output_of([] { serial_early_init(); });
    }
};

TEST_F(ReadlineTest, EchoesAsTheReferenceEditorDoes) {
    std::mt19937 rng(20);
    for (int i = 0; i < 400; i++) {
        std::string keys = random_keys(rng, 10 + rng() % 120);
        Session want = type_keys(reference, keys);
        Session got = type_keys(current, keys);
        ASSERT_EQ(got.echo, want.echo) << "keys: " << testing::PrintToString(keys);
        ASSERT_EQ(got.buffers, want.buffers) << "keys: " << testing::PrintToString(keys);
        ASSERT_EQ(got.results, want.results) << "keys: " << testing::PrintToString(keys);
    }
}

TEST_F(ReadlineTest, LongLinesWithEditsInTheMiddle) {
    std::mt19937 rng(7);
    for (int i = 0; i < 20; i++) {
        std::string keys(300 + rng() % 300, 'y');
        keys += "\xc3\xa9\x1b[D\x1b[D\x1b[Dz\x7f\x1b[3~\x01q\x05\x1b[H\x1b[C\xe2\x82\xac\r";
        keys += random_keys(rng, 60);
        Session want = type_keys(reference, keys);
        Session got = type_keys(current, keys);
        ASSERT_EQ(got.echo, want.echo) << "case " << i;
        ASSERT_EQ(got.buffers, want.buffers) << "case " << i;
    }
}

} // namespace
