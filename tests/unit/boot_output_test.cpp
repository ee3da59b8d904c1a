// The start-up report's 512-byte cap: writes join whole while they fit below the room left for
// the truncation text; the write that does not fit is cut so that the report, with
// "[truncated due to length]" and "\n", is exactly 512 bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_capture.h"
#include "py/misc.h"
#include "py/romtext.h"
#include "supervisor/shared/boot_output.h"
#include "genhdr/kversion.generated.h"
#include "supervisor/port.h"
#include "supervisor/shared/interpreter.h"
#include "supervisor/shared/run_loop.h"
#include "supervisor/shared/serial.h"

namespace {

constexpr const char marker[] = "[truncated due to length]";

// Collects a sequence of writes by the plan, as the console output path does.
std::string collect(const std::vector<std::string> &writes) {
    std::string report;
    size_t room = decompress_length(KO_ERROR_TEXT("[truncated due to length]"));
    for (const auto &w : writes) {
        boot_output_step step = boot_output_plan(report.size(), w.size(), room);
        report.append(w, 0, step.take);
        if (step.truncate) {
            report += marker;
            report += "\n";
            break;
        }
    }
    return report;
}

TEST(BootOutputTest, MarkerRoomIsItsLengthAndNewline) {
    EXPECT_EQ(decompress_length(KO_ERROR_TEXT("[truncated due to length]")), 26u);
}

TEST(BootOutputTest, TruncatesToExactly512) {
    struct Case {
        std::vector<size_t> writes;
        size_t expect_len;
        bool truncated;
    } cases[] = {
        {{100, 200}, 300, false},    {{486}, 486, false}, // exactly at the room: whole
        {{487}, 512, true},                               // one byte more: cut
        {{600}, 512, true},                               // boot.py printing 600 bytes
        {{480, 6}, 486, false},      {{480, 7}, 512, true},
        {{486, 1}, 512, true}, // room used up: the next byte closes the report
        {{10, 1000, 10}, 512, true}, {{0, 0}, 0, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> writes;
        char ch = 'a';
        for (size_t n : c.writes)
            writes.push_back(std::string(n, ch++));
        std::string r = collect(writes);
        EXPECT_EQ(r.size(), c.expect_len);
        bool truncated =
            r.size() >= 26 && r.compare(r.size() - 26, 26, std::string(marker) + "\n") == 0;
        EXPECT_EQ(truncated, c.truncated);
        if (c.truncated) {
            // Everything before the marker is the start of the output, unchanged.
            std::string all;
            for (const auto &w : writes)
                all += w;
            EXPECT_EQ(r.substr(0, 486), all.substr(0, 486));
        }
    }
}

TEST(BootOutputTest, ConsoleWritesFeedTheReport) {
    // boot.py printing 600 bytes: the report holds the first 486 and the marker, exactly 512
    // bytes, and the console still gets all 600.
    console_output_of([] { serial_early_init(); });
    char buf[boot_output_limit];
    vstr_t report;
    vstr_init_fixed_buf(&report, sizeof buf, buf);
    boot_output = &report;
    std::string printed;
    for (int i = 0; i < 60; ++i)
        printed += "line " + std::to_string(100 + i) + "..\n"; // 10 each
    std::string wire = console_output_of([&] {
        for (size_t at = 0; at < printed.size(); at += 37) {
            std::string chunk = printed.substr(at, 37);
            ko_hal_stdout_tx_strn(chunk.data(), chunk.size());
        }
    });
    EXPECT_EQ(boot_output, nullptr); // collecting stopped
    ASSERT_EQ(report.len, 512u);
    EXPECT_EQ(std::string(buf, 486), printed.substr(0, 486));
    EXPECT_EQ(std::string(buf + 486, 26), std::string(marker) + "\n");
    size_t newlines = 60;
    EXPECT_EQ(wire.size(), printed.size() + newlines); // every line end became "\r\n"
    // Once stopped, further output is not collected.
    console_output_of([] { ko_hal_stdout_tx_str("more"); });
    EXPECT_EQ(report.len, 512u);
}

TEST(BootOutputTest, HeaderOfTheReport) {
    // The three lines of a report with no boot.py, each ended by "\r\n".
    console_output_of([] { serial_early_init(); });
    port_heap_init();
    start_ko();
    interpreter_boot_report_start();
    vstr_t *report = boot_output;
    ASSERT_NE(report, nullptr);
    std::string wire = console_output_of([] { interpreter_print_boot_header(); });
    boot_output = nullptr;
    const std::string expected = std::string("Norvane Kestrel ") + KORU_GIT_TAG + " on " +
                                 KORU_BUILD_DATE + "; Renode Cortex-M0+ with cortex-m0+\r\n" +
                                 "Board ID:renode_cortex_m0plus\r\nUID:AF\r\n";
    EXPECT_EQ(std::string(report->buf, report->len), expected);
    EXPECT_EQ(wire, expected);
    cleanup_after_vm(KO_OBJ_NULL);
}

} // namespace
