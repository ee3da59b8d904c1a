// Instruction-level checks of the board's processor engines: each case places a few Thumb
// instructions at 0x100, sets registers, flags and memory, runs a given number of instructions
// and compares every register, the flags, memory and how the run stopped. Every case runs on
// our core and on libunicorn, so the table also pins down where the two agree; a case marked
// `ours_only` is behaviour libunicorn does not model: it performs unaligned accesses, runs
// CBZ and 32-bit Thumb-2 instructions that a Cortex-M0+ does not have, and stops at WFE. The
// firmware uses none of these.
//
// Flags are written as the top nibble of xPSR: N 8, Z 4, C 2, V 1 (F(...) below).
#include "../../sim/armv6m.h"
#include "../../sim/unicorn_engine.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace sim;

namespace {

// Numbers 0 to 15 are the real registers and index cpu_state::r directly. FLAGS, PRIMASK and
// CONTROL are extra numbers, so that one list of pairs can name special registers too. reg_of,
// set_reg and the table in reg_name all depend on this numbering, and the compare loop in run_case
// runs up to CONTROL, so CONTROL has to stay the highest.
constexpr int SP = 13, LR = 14, PC = 15, FLAGS = 16, PRIMASK = 17, CONTROL = 18;
constexpr uint32_t N = 8, Z = 4, C = 2, V = 1;
// Moves the nibble to bits 31..28, where xPSR keeps it: F(Z | C) is 6 << 28 = 0x60000000.
constexpr uint32_t F(uint32_t nzcv) {
    return nzcv << 28;
}
// code_at has to be a multiple of 4 for the pc-relative rows. The literal load at 0x100 reads pc
// as 0x104 and adds 4, giving 0x108, the fifth halfword of its code. The adr at 0x102 reads pc as
// 0x106, aligns it down to 0x104 and adds 8, giving 0x10c.
constexpr uint32_t code_at = 0x100, stack_top = 0x20001000, data = 0x20000100;

using kind = stop_info::kind;

// The rows below fill this struct by position, so the order of the fields is part of the table's
// format. The fields with defaults come last, which lets a plain arithmetic row end after
// `expect`.
struct test_case {
    const char *name;
    // Halfwords in memory order. Literal data may follow the instructions, as in the literal load
    // row; it is copied like code but not counted in `steps`.
    std::vector<uint16_t> code;
    std::vector<std::pair<int, uint32_t>> init;   // registers, FLAGS, PRIMASK, CONTROL
    // Serves both as the limit given to the engine and as the instruction count expected from a
    // run that reaches it.
    unsigned steps;                               // instructions to run
    // A register left out here must keep its starting value, because the expected state begins as
    // a copy of the initial one. FLAGS works the same way: a row for an instruction that sets
    // flags has to list them unless they end up as they began.
    std::vector<std::pair<int, uint32_t>> expect; // changed registers; pc defaults to sequential
    // Addresses have to lie inside RAM with room for four bytes, as run_case turns them into an
    // index by subtracting ram_base. RAM not listed starts as zero.
    std::vector<std::pair<uint32_t, uint32_t>> memory_before = {}; // RAM words
    // Only the listed words are compared, so a stray write elsewhere in RAM is not noticed. The
    // row for the faulting unaligned store lists its word as 0 to show that nothing was written.
    std::vector<std::pair<uint32_t, uint32_t>> memory_after = {};
    // The default, limit, means that the run ended because it had done its `steps`. A row that
    // expects another kind also changes how run_case checks pc and the instruction count.
    kind stop = kind::limit;
    bool ours_only = false;
};

// Rows that give no FLAGS rely on starting with all four clear: `bls taken on not C` needs carry
// clear, and so does `sbcs borrows when carry clear`. The latter computes 0 + ~0 + 0 = 0xffffffff
// with no carry out, hence N alone. A subtraction leaves C set when there is no borrow, so 5 - 5
// with carry set gives Z and C. A row that stops at its first instruction must list {PC, code_at},
// since the default pc is already past that instruction.
const std::vector<test_case> cases = {
    // Add and subtract with carry, compare negative: carry and overflow.
    {"adcs carry out to zero",
     {0x4148},
     {{0, 0xffffffff}, {1, 0}, {FLAGS, F(C)}},
     1,
     {{0, 0}, {FLAGS, F(Z | C)}}},
    {"adcs signed overflow from carry in",
     {0x4148},
     {{0, 0x7fffffff}, {1, 0}, {FLAGS, F(C)}},
     1,
     {{0, 0x80000000}, {FLAGS, F(N | V)}}},
    {"adcs without carry in", {0x4148}, {{0, 1}, {1, 2}}, 1, {{0, 3}, {FLAGS, 0}}},
    {"sbcs borrows when carry clear",
     {0x4188},
     {{0, 0}, {1, 0}},
     1,
     {{0, 0xffffffff}, {FLAGS, F(N)}}},
    {"sbcs signed overflow",
     {0x4188},
     {{0, 0x80000000}, {1, 1}, {FLAGS, F(C)}},
     1,
     {{0, 0x7fffffff}, {FLAGS, F(C | V)}}},
    {"sbcs equal operands, no borrow",
     {0x4188},
     {{0, 5}, {1, 5}, {FLAGS, F(C)}},
     1,
     {{0, 0}, {FLAGS, F(Z | C)}}},
    {"cmn carry to zero", {0x42c8}, {{0, 0xffffffff}, {1, 1}}, 1, {{FLAGS, F(Z | C)}}},
    {"cmn signed overflow", {0x42c8}, {{0, 0x7fffffff}, {1, 1}}, 1, {{FLAGS, F(N | V)}}},
    {"cmn two most negative",
     {0x42c8},
     {{0, 0x80000000}, {1, 0x80000000}},
     1,
     {{FLAGS, F(Z | C | V)}}},
    {"subs imm3 without borrow sets carry", {0x1e48}, {{1, 1}}, 1, {{0, 0}, {FLAGS, F(Z | C)}}},
    {"subs reg borrow",
     {0x1a88},
     {{1, 1}, {2, 2}, {FLAGS, F(C)}},
     1,
     {{0, 0xffffffff}, {FLAGS, F(N)}}},
    {"adds reg carry and overflow",
     {0x1888},
     {{1, 0x80000000}, {2, 0x80000000}},
     1,
     {{0, 0}, {FLAGS, F(Z | C | V)}}},
    {"cmp imm8 equal", {0x28c8}, {{0, 200}}, 1, {{FLAGS, F(Z | C)}}},
    {"adds imm8 wraps", {0x30c8}, {{0, 0xffffff38}}, 1, {{0, 0}, {FLAGS, F(Z | C)}}},
    {"negs zero", {0x4248}, {{1, 0}}, 1, {{0, 0}, {FLAGS, F(Z | C)}}},
    {"negs most negative overflows",
     {0x4248},
     {{1, 0x80000000}},
     1,
     {{0, 0x80000000}, {FLAGS, F(N | V)}}},
    {"negs one", {0x4248}, {{1, 1}}, 1, {{0, 0xffffffff}, {FLAGS, F(N)}}},
    {"muls keeps carry and overflow",
     {0x4348},
     {{0, 0x10000}, {1, 0x10000}, {FLAGS, F(C | V)}},
     1,
     {{0, 0}, {FLAGS, F(Z | C | V)}}},
    {"muls negative", {0x4348}, {{0, 0xffffffff}, {1, 3}}, 1, {{0, 0xfffffffd}, {FLAGS, F(N)}}},

    // Shifts by immediate: #0 is a move keeping carry, LSR/ASR #0 encode #32.
    {"lsls #0 keeps carry",
     {0x0008},
     {{1, 0x80000000}, {FLAGS, F(C)}},
     1,
     {{0, 0x80000000}, {FLAGS, F(N | C)}}},
    {"lsls #31", {0x07c8}, {{1, 3}}, 1, {{0, 0x80000000}, {FLAGS, F(N | C)}}},
    {"lsrs #1", {0x0848}, {{1, 3}}, 1, {{0, 1}, {FLAGS, F(C)}}},
    {"lsrs #32", {0x0808}, {{1, 0x80000001}}, 1, {{0, 0}, {FLAGS, F(Z | C)}}},
    {"asrs #31", {0x17c8}, {{1, 0x80000000}}, 1, {{0, 0xffffffff}, {FLAGS, F(N)}}},
    {"asrs #32 negative", {0x1008}, {{1, 0x80000000}}, 1, {{0, 0xffffffff}, {FLAGS, F(N | C)}}},
    {"asrs #32 positive", {0x1008}, {{1, 0x40000000}, {FLAGS, F(C)}}, 1, {{0, 0}, {FLAGS, F(Z)}}},
    // Shifts by register: only the low byte counts; 0 keeps carry; 32 and more.
    {"lsls by 0 keeps carry",
     {0x4088},
     {{0, 0x80000001}, {1, 0}, {FLAGS, F(C)}},
     1,
     {{FLAGS, F(N | C)}}},
    {"lsls by 256 is by 0",
     {0x4088},
     {{0, 0x80000001}, {1, 0x100}, {FLAGS, F(C)}},
     1,
     {{FLAGS, F(N | C)}}},
    {"lsls by 31", {0x4088}, {{0, 3}, {1, 31}}, 1, {{0, 0x80000000}, {FLAGS, F(N | C)}}},
    {"lsls by 32", {0x4088}, {{0, 1}, {1, 32}}, 1, {{0, 0}, {FLAGS, F(Z | C)}}},
    {"lsls by 33", {0x4088}, {{0, 1}, {1, 33}, {FLAGS, F(C)}}, 1, {{0, 0}, {FLAGS, F(Z)}}},
    {"lsrs by 32", {0x40c8}, {{0, 0x80000000}, {1, 32}}, 1, {{0, 0}, {FLAGS, F(Z | C)}}},
    {"lsrs by 33", {0x40c8}, {{0, 0xffffffff}, {1, 33}, {FLAGS, F(C)}}, 1, {{0, 0}, {FLAGS, F(Z)}}},
    {"asrs by 40 negative",
     {0x4108},
     {{0, 0x80000000}, {1, 40}},
     1,
     {{0, 0xffffffff}, {FLAGS, F(N | C)}}},
    {"asrs by 32 positive",
     {0x4108},
     {{0, 0x7fffffff}, {1, 32}, {FLAGS, F(C)}},
     1,
     {{0, 0}, {FLAGS, F(Z)}}},
    {"rors by 4", {0x41c8}, {{0, 0x12345678}, {1, 4}}, 1, {{0, 0x81234567}, {FLAGS, F(N | C)}}},
    {"rors by 36 is by 4",
     {0x41c8},
     {{0, 0x12345678}, {1, 36}},
     1,
     {{0, 0x81234567}, {FLAGS, F(N | C)}}},
    {"rors by 32 sets carry from bit 31",
     {0x41c8},
     {{0, 0x80000001}, {1, 32}},
     1,
     {{FLAGS, F(N | C)}}},
    {"rors by 0 keeps carry",
     {0x41c8},
     {{0, 1}, {1, 0}, {FLAGS, F(C | V)}},
     1,
     {{FLAGS, F(C | V)}}},

    // Logic: N and Z from the result, C and V kept.
    {"ands keeps carry",
     {0x4008},
     {{0, 0xf0}, {1, 0x0f}, {FLAGS, F(C | V)}},
     1,
     {{0, 0}, {FLAGS, F(Z | C | V)}}},
    {"bics", {0x4388}, {{0, 0xff}, {1, 0x0f}}, 1, {{0, 0xf0}, {FLAGS, 0}}},
    {"mvns", {0x43c8}, {{1, 0}}, 1, {{0, 0xffffffff}, {FLAGS, F(N)}}},
    {"tst", {0x4208}, {{0, 0x80000000}, {1, 0x80000001}}, 1, {{FLAGS, F(N)}}},
    {"movs imm8", {0x20c8}, {{FLAGS, F(C)}}, 1, {{0, 200}, {FLAGS, F(C)}}},

    // Sign and zero extension, byte reversal.
    {"sxtb", {0xb248}, {{1, 0x1280}}, 1, {{0, 0xffffff80}}},
    {"sxth", {0xb208}, {{1, 0x18000}}, 1, {{0, 0xffff8000}}},
    {"uxtb", {0xb2c8}, {{1, 0xffffff80}}, 1, {{0, 0x80}}},
    {"uxth", {0xb288}, {{1, 0xffff8001}}, 1, {{0, 0x8001}}},
    {"ldrsb", {0x5688}, {{1, data}, {2, 3}}, 1, {{0, 0xffffff80}}, {{data, 0x80000000}}},
    {"ldrsh", {0x5e88}, {{1, data}, {2, 2}}, 1, {{0, 0xffff8000}}, {{data, 0x80000000}}},
    {"ldrb at an odd address", {0x78c8}, {{1, data + 1}}, 1, {{0, 0xab}}, {{data + 4, 0xab}}},
    {"rev", {0xba08}, {{1, 0x12345678}}, 1, {{0, 0x78563412}}},
    {"rev16", {0xba48}, {{1, 0x12345678}}, 1, {{0, 0x34127856}}},
    {"revsh", {0xbac8}, {{1, 0x12345680}}, 1, {{0, 0xffff8056}}},

    // Loads and stores.
    {"strh stores the low half",
     {0x8048},
     {{0, 0x12345678}, {1, data}},
     1,
     {},
     {{data, 0}},
     {{data, 0x56780000}}},
    {"strb stores the low byte",
     {0x7048},
     {{0, 0xabcd}, {1, data}},
     1,
     {},
     {{data, 0}},
     {{data, 0x0000cd00}}},
    {"ldr sp-relative", {0x9801}, {{SP, data}}, 1, {{0, 0x77}}, {{data + 4, 0x77}}},
    {"str sp-relative", {0x9102}, {{1, 0x66}, {SP, data}}, 1, {}, {}, {{data + 8, 0x66}}},
    {"ldr literal from aligned pc",
     {0x4801, 0x46c0, 0x46c0, 0x46c0, 0x5678, 0x1234},
     {},
     1,
     {{0, 0x12345678}}},
    {"adr from aligned pc", {0x46c0, 0xa002}, {}, 2, {{0, code_at + 0xc}}},
    {"add rd, sp, #imm", {0xa802}, {{SP, stack_top}}, 1, {{0, stack_top + 8}}},
    {"add sp, #imm", {0xb004}, {{SP, stack_top}}, 1, {{SP, stack_top + 16}}},
    {"sub sp, #imm", {0xb084}, {{SP, stack_top}}, 1, {{SP, stack_top - 16}}},
    {"ldr unaligned word faults",
     {0x6808},
     {{1, data + 2}},
     1,
     {{PC, code_at}},
     {},
     {},
     kind::unaligned,
     true},
    {"ldrh odd address faults",
     {0x8808},
     {{1, data + 1}},
     1,
     {{PC, code_at}},
     {},
     {},
     kind::unaligned,
     true},
    {"str unaligned word faults",
     {0x6008},
     {{0, 1}, {1, data + 1}},
     1,
     {{PC, code_at}},
     {{data, 0}},
     {{data, 0}},
     kind::unaligned,
     true},
    {"str to code memory faults",
     {0x6008},
     {{0, 5}, {1, 0x200}},
     1,
     {{PC, code_at}},
     {},
     {},
     kind::memory},
    {"ldr from unmapped memory faults",
     {0x6808},
     {{1, 0x30000000}},
     1,
     {{PC, code_at}},
     {},
     {},
     kind::memory},

    // Load and store multiple.
    {"ldm with the base in the list: no write-back",
     {0xc803},
     {{0, data}},
     1,
     {{0, 0x11}, {1, 0x22}},
     {{data, 0x11}, {data + 4, 0x22}}},
    {"ldm write-back",
     {0xca03},
     {{2, data}},
     1,
     {{0, 0x11}, {1, 0x22}, {2, data + 8}},
     {{data, 0x11}, {data + 4, 0x22}}},
    {"stm with the base lowest in the list stores it unchanged",
     {0xc003},
     {{0, data}, {1, 7}},
     1,
     {{0, data + 8}},
     {},
     {{data, data}, {data + 4, 7}}},
    {"push and pop with pc",
     {0xb501, 0xbd02},
     {{0, 0x99}, {LR, 0x301}, {SP, stack_top}},
     2,
     {{1, 0x99}, {PC, 0x300}},
     {},
     {{stack_top - 8, 0x99}, {stack_top - 4, 0x301}}},
    {"pop three registers",
     {0xbc07},
     {{SP, data}},
     1,
     {{0, 1}, {1, 2}, {2, 3}, {SP, data + 12}},
     {{data, 1}, {data + 4, 2}, {data + 8, 3}}},
    {"push below RAM faults and leaves sp",
     {0xb401},
     {{SP, ram_base}},
     1,
     {{PC, code_at}},
     {},
     {},
     kind::memory},
    {"ldrh zero-extends", {0x5a88}, {{1, data}, {2, 2}}, 1, {{0, 0xffff}}, {{data, 0xffff0000}}},
    {"pop pc to an even address leaves thumb state",
     {0xbd00},
     {{SP, stack_top}},
     1,
     {{SP, stack_top + 4}},
     {{stack_top, 0x300}},
     {},
     kind::invstate},

    // Branches.
    {"bl forward", {0xf000, 0xfffe}, {}, 1, {{PC, code_at + 0x1000}, {LR, code_at + 5}}},
    {"bl backward", {0xf7ff, 0xffc0}, {}, 1, {{PC, code_at + 4 - 0x80}, {LR, code_at + 5}}},
    {"bl 256 KiB forward",
     {0xf040, 0xf800},
     {},
     1,
     {{PC, code_at + 4 + 0x40000}, {LR, code_at + 5}}},
    {"bl out of code memory faults at the fetch",
     {0xf3ff, 0xfffd},
     {},
     1,
     {{PC, code_at + 0x3ffffe}, {LR, code_at + 5}},
     {},
     {},
     kind::memory},
    {"add pc, rm reads pc + 4", {0x448f}, {{1, 0x10}}, 1, {{PC, code_at + 4 + 0x10}}},
    {"mov pc, rm ignores bit 0", {0x468f}, {{1, 0x201}}, 1, {{PC, 0x200}}},
    {"add rd, pc reads pc + 4", {0x4478}, {{0, 1}}, 1, {{0, code_at + 5}}},
    {"bx to a thumb address", {0x4708}, {{1, 0x201}}, 1, {{PC, 0x200}}},
    {"blx sets lr", {0x4788}, {{1, 0x201}}, 1, {{PC, 0x200}, {LR, code_at + 3}}},
    {"bx to an even address leaves thumb state",
     {0x4708},
     {{1, 0x200}},
     1,
     {},
     {},
     {},
     kind::invstate},
    {"bx into RAM faults at the fetch",
     {0x4708},
     {{1, data + 1}},
     1,
     {{PC, data}},
     {},
     {},
     kind::memory},
    {"bgt taken when N equals V", {0xdc02}, {{FLAGS, F(N | V)}}, 1, {{PC, code_at + 8}}},
    {"bgt not taken when N differs from V", {0xdc02}, {{FLAGS, F(N)}}, 1, {}},
    {"ble taken on Z", {0xdd02}, {{FLAGS, F(Z)}}, 1, {{PC, code_at + 8}}},
    {"bhi taken on C and not Z", {0xd802}, {{FLAGS, F(C)}}, 1, {{PC, code_at + 8}}},
    {"bhi not taken on C and Z", {0xd802}, {{FLAGS, F(C | Z)}}, 1, {}},
    {"bls taken on not C", {0xd902}, {}, 1, {{PC, code_at + 8}}},
    {"bge taken on N and V", {0xda02}, {{FLAGS, F(N | V)}}, 1, {{PC, code_at + 8}}},
    {"blt taken on N alone", {0xdb02}, {{FLAGS, F(N)}}, 1, {{PC, code_at + 8}}},
    {"bvs taken", {0xd602}, {{FLAGS, F(V)}}, 1, {{PC, code_at + 8}}},
    {"bcc not taken on C", {0xd302}, {{FLAGS, F(C)}}, 1, {}},
    {"bne backward", {0xd1fc}, {}, 1, {{PC, code_at + 4 - 8}}},
    {"b to itself halts before running", {0xe7fe}, {}, 1, {{PC, code_at}}, {}, {}, kind::halt},

    // High registers, special registers, hints.
    {"add high register leaves flags",
     {0x4488},
     {{8, 0xffffffff}, {1, 1}, {FLAGS, F(N)}},
     1,
     {{8, 0}}},
    {"cmp high register", {0x4588}, {{8, 5}, {1, 5}}, 1, {{FLAGS, F(Z | C)}}},
    {"mov high register", {0x4680}, {{0, 0x1234}}, 1, {{8, 0x1234}}},
    {"mov sp", {0x468d}, {{1, stack_top - 8}}, 1, {{SP, stack_top - 8}}},
    {"mrs apsr", {0xf3ef, 0x8000}, {{FLAGS, F(N | Z | C | V)}}, 1, {{0, 0xf0000000}}},
    {"msr apsr sets N and Z together", {0xf381, 0x8800}, {{1, 0xc0000000}}, 1, {{FLAGS, F(N | Z)}}},
    {"cpsid i and mrs primask", {0xb672, 0xf3ef, 0x8010}, {}, 2, {{0, 1}, {PRIMASK, 1}}},
    {"cpsie i", {0xb662}, {{PRIMASK, 1}}, 1, {{PRIMASK, 0}}},
    {"control selects the process stack",
     {0xf382, 0x8809, 0xf381, 0x8814, 0xf3ef, 0x8008},
     {{1, 2}, {2, 0x20000800}, {SP, stack_top}},
     3,
     {{CONTROL, 2}, {SP, 0x20000800}, {0, stack_top}}},
    {"hints and barriers go on",
     {0xbf40, 0xbf20, 0xbf10, 0xf3bf, 0x8f5f, 0xf3bf, 0x8f4f, 0xf3bf, 0x8f6f},
     {},
     6,
     {{PC, code_at + 18}},
     {},
     {},
     kind::limit,
     true},
    {"wfi sleeps for ever", {0xbf30}, {}, 1, {{PC, code_at}}, {}, {}, kind::sleep},
    {"bkpt stops before running", {0xbe03}, {}, 1, {{PC, code_at}}, {}, {}, kind::bkpt},
    {"svc stops", {0xdf05}, {}, 1, {{PC, code_at}}, {}, {}, kind::svc},
    {"udf is undefined", {0xde00}, {}, 1, {{PC, code_at}}, {}, {}, kind::undefined},
    {"cbz is not an ARMv6-M instruction",
     {0xb100},
     {},
     1,
     {{PC, code_at}},
     {},
     {},
     kind::undefined,
     true},
    {"32-bit data processing is undefined",
     {0xea40, 0x0001},
     {},
     1,
     {{PC, code_at}},
     {},
     {},
     kind::undefined,
     true},
};

// The rows touch only code, RAM and one unmapped address, so no device has to be modelled. Fixed
// answers keep the result of a run dependent on its row alone.
struct quiet_host final : engine_host {
    uint32_t device_read(uint32_t, unsigned, uint64_t) override { return 0; }
    void device_write(uint32_t, unsigned, uint32_t, uint64_t) override {}
    bool periodic(uint64_t) override { return true; }
};

// Reads a register by the numbering above, for the actual and the expected state alike, so both go
// through the same masking. A number that is not matched earlier falls through to control.
uint32_t reg_of(const cpu_state &s, int r) {
    if (r < 16) return s.r[r];
    // Keeps only N, Z, C and V. The other xPSR bits, such as the Thumb bit that set_reg adds, take
    // no part in the comparison.
    if (r == FLAGS) return s.xpsr & 0xf0000000u;
    if (r == PRIMASK) return s.primask;
    return s.control;
}

// Writes both the initial state and the expected one. For FLAGS it also sets bit 24, the Thumb
// bit, because an ARMv6-M core without it cannot execute instructions. F(C) is therefore stored as
// 0x21000000, and reg_of gives back 0x20000000.
void set_reg(cpu_state &s, int r, uint32_t v) {
    if (r < 16)
        s.r[r] = v;
    else if (r == FLAGS)
        s.xpsr = v | 1u << 24;
    else if (r == PRIMASK)
        s.primask = v;
    else
        s.control = v;
}

const char *reg_name(int r) {
    // Indexed by register number without a range check: 19 names for 0 to CONTROL. A new special
    // register needs its name here at the matching position.
    static const char *names[] = {"r0", "r1", "r2",    "r3",      "r4",     "r5",  "r6",
                                  "r7", "r8", "r9",    "r10",     "r11",    "r12", "sp",
                                  "lr", "pc", "flags", "primask", "control"};
    return names[r];
}

// Runs one case on one engine; returns the failures as text (empty: passed).
std::string run_case(const test_case &t, engine &e) {
    // Fresh buffers for each run, so no case sees what an earlier one stored. Code and RAM start
    // as zeros; flash starts as 0xff, the erased state.
    std::vector<uint8_t> code(code_size), ram(ram_size), flash(flash_size, 0xff);
    // Thumb code is little-endian, so the low byte goes first: 0x4148 becomes 0x48 at 0x100 and
    // 0x41 at 0x101.
    for (size_t i = 0; i < t.code.size(); ++i) {
        code[code_at + 2 * i] = (uint8_t)t.code[i];
        code[code_at + 2 * i + 1] = (uint8_t)(t.code[i] >> 8);
    }
    // Copies the word in the byte order of the host, which has to be little-endian like the board.
    // With 0x80000000 at `data`, the byte 0x80 lands at data + 3, where the ldrsb row reads it.
    for (auto [a, v] : t.memory_before)
        std::memcpy(&ram[a - ram_base], &v, 4);
    quiet_host host;
    std::string error;
    // The engine works on these vectors themselves: the memory check at the end reads `ram`
    // directly to see what was stored. They and the host live only as long as this call.
    memory_map mem{code.data(), ram.data(), flash.data()};
    // A failed setup is returned as a failure text, so it counts against this case and the
    // remaining cases still run.
    if (!e.setup(mem, host, error)) return "setup: " + error;
    cpu_state s;
    // The defaults go in before the row's own values, so a row can replace them. `push below RAM
    // faults and leaves sp` moves sp to ram_base this way.
    s.r[SP] = stack_top;
    s.r[PC] = code_at;
    for (auto [r, v] : t.init)
        set_reg(s, r, v);
    // Copied after `init` has been applied and before the run. This is what makes an unlisted
    // register mean unchanged.
    cpu_state want = s;
    // By default the instructions run in sequence (two bytes each unless 32-bit).
    uint32_t pc = code_at;
    // Works out where pc ends if nothing branches. It reads `code` once per step without a bounds
    // check, so `steps` must not exceed the instructions listed. In `hints and barriers go on`,
    // three short and three long instructions give 3 * 2 + 3 * 4 = 18 bytes.
    for (unsigned i = 0; i < t.steps; ++i) {
        uint16_t hw = t.code[(pc - code_at) / 2];
        // Top five bits of 0x1d, 0x1e or 0x1f mark the first half of a 32-bit instruction. 0xf3ef
        // >> 11 is 0x1e, so mrs takes four bytes; 0xe7fe >> 11 is 0x1c, so a plain branch takes
        // two.
        pc += (hw >> 11) >= 0x1d ? 4 : 2;
    }
    // Has to come before the expected values are applied, so that a row for a taken branch can put
    // its target over the sequential pc.
    want.r[PC] = pc;
    for (auto [r, v] : t.expect)
        set_reg(want, r, v);
    e.set_state(s);
    const stop_info &st = e.run(t.steps);
    std::string out;
    char buf[160];
    // Mismatches are collected and not returned at once, so one run reports the stop, count,
    // register and memory differences together. The kinds are printed as the numbers of their
    // enumerators.
    if (st.what != t.stop) {
        std::snprintf(buf, sizeof buf, " stopped with kind %d, not %d (pc 0x%x)", (int)st.what,
                      (int)t.stop, st.pc);
        out += buf;
    }
    // A stop before the first instruction counts none; one after a branch counts the branch.
    uint64_t want_count =
        t.stop == kind::limit || t.stop == kind::invstate || want.r[PC] != code_at ? t.steps : 0;
    // The conditional above takes the whole `||` chain as its test. For `bx into RAM faults at the
    // fetch`, the expected pc is `data`, not code_at, so the bx itself counts and 1 is expected.
    // For `udf is undefined` the expected pc is code_at and the count is 0. A fault row that
    // forgot to list PC would wrongly expect `steps` here.
    if (e.instructions() != want_count) {
        std::snprintf(buf, sizeof buf, " counted %" PRIu64 " instructions, not %" PRIu64,
                      e.instructions(), want_count);
        out += buf;
    }
    cpu_state got;
    e.get_state(got);
    // Goes over the special registers as well as r0 to pc, so an instruction that disturbs a
    // register its row does not mention is caught.
    for (int r = 0; r <= CONTROL; ++r) {
        // Where a run stops on a fault, engines may leave pc at the instruction or past it.
        if (r == PC && t.stop != kind::limit) continue;
        if (reg_of(got, r) != reg_of(want, r)) {
            std::snprintf(buf, sizeof buf, " %s=0x%08x (want 0x%08x)", reg_name(r), reg_of(got, r),
                          reg_of(want, r));
            out += buf;
        }
    }
    // Makes up for the pc skipped in the loop above: for faults and other early stops, the pc in
    // the stop record is compared instead. It is checked only if the row lists PC, and not for
    // invstate, whose rows give no pc.
    if (t.stop != kind::limit && t.stop != kind::invstate) {
        auto pc_want =
            std::find_if(t.expect.begin(), t.expect.end(), [](auto &p) { return p.first == PC; });
        if (pc_want != t.expect.end() && st.pc != pc_want->second) {
            std::snprintf(buf, sizeof buf, " stop pc 0x%08x (want 0x%08x)", st.pc, pc_want->second);
            out += buf;
        }
    }
    // Looks at the RAM buffer itself and not through the engine, so the stored bytes are what
    // counts. For the strh row, 0x5678 written at data + 2 fills the upper half of the word and
    // gives 0x56780000.
    for (auto [a, v] : t.memory_after) {
        uint32_t m;
        std::memcpy(&m, &ram[a - ram_base], 4);
        if (m != v) {
            std::snprintf(buf, sizeof buf, " [0x%08x]=0x%08x (want 0x%08x)", a, m, v);
            out += buf;
        }
    }
    return out;
}

} // namespace

// Runs the table on both engines and goes on after a failure, so one run lists all the
// differences.
int main() {
    int failed = 0, passed = 0;
    for (const auto &t : cases) {
        for (int which = 0; which < 2; ++which) {
            // Skipped runs are in neither total, so the two numbers printed at the end add up to
            // less than twice the number of cases.
            if (which == 1 && t.ours_only) continue;
            // A new engine for each run, so registers, counters and memory mappings of one case
            // cannot leak into the next.
            std::unique_ptr<engine> e;
            if (which == 0)
                e.reset(new armv6m);
            else
                e.reset(new unicorn_engine);
            std::string why = run_case(t, *e);
            if (why.empty()) {
                ++passed;
            } else {
                ++failed;
                // Names the engine as well as the case. A row that fails on one engine only points
                // at a disagreement between them; one that fails on both points at the row itself.
                std::printf("FAIL %-8s %s:%s\n", e->name(), t.name, why.c_str());
            }
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // The exit status is what tells a calling script or build that a case failed.
    return failed ? 1 : 0;
}
