// Our ARMv6-M core. Each halfword of code memory has a decoded record (operation, registers,
// immediate or branch target), filled the first time the processor executes there; the run
// loop fetches the record for pc and jumps straight to its operation (computed goto).
// Code memory is read-only to the program, so records go stale only when the host loads code.
#include "armv6m.h"

#include <cstring>

namespace sim {

namespace {

// The order carries meaning. execute() indexes its label table by these values, so an entry added
// or moved here needs the same change there. The fourteen conditional branches from op_beq to
// op_ble follow the architecture's condition codes 0 to 13, because decode() computes op_beq +
// cond.
enum op : uint8_t {
    op_decode, // not decoded yet
    op_fetch_fault,
    op_lockup,
    op_halt,
    op_sleep,
    op_undefined,
    op_bkpt,
    op_svc,
    op_nop,
    op_lsl_imm,
    op_movs_reg, // LSL #0
    op_lsr_imm,
    op_asr_imm,
    op_add_reg,
    op_sub_reg,
    op_add_imm,
    op_sub_imm,
    op_movs_imm,
    op_cmp_imm,
    op_and,
    op_eor,
    op_lsl_reg,
    op_lsr_reg,
    op_asr_reg,
    op_adc,
    op_sbc,
    op_ror,
    op_tst,
    op_rsb,
    op_cmp_reg,
    op_cmn,
    op_orr,
    op_mul,
    op_bic,
    op_mvn,
    op_add_hi,
    op_add_hi_pc, // ADD pc, rm: a branch
    op_cmp_hi,
    op_mov_hi,
    op_mov_hi_pc, // MOV pc, rm: a branch
    op_bx,
    op_blx,
    op_mov_const,  // rd = imm, no flags (ADR)
    op_add_imm_nf, // rd = rn + imm, no flags (ADD rd, sp, #imm; ADD/SUB sp, #imm)
    op_ldr_reg,
    op_str_reg,
    op_strh_reg,
    op_strb_reg,
    op_ldrsb_reg,
    op_ldrh_reg,
    op_ldrb_reg,
    op_ldrsh_reg,
    op_ldr_imm,
    op_str_imm,
    op_ldrb_imm,
    op_strb_imm,
    op_ldrh_imm,
    op_strh_imm,
    op_ldr_lit, // imm = the literal's address
    op_sxth,
    op_sxtb,
    op_uxth,
    op_uxtb,
    op_rev,
    op_rev16,
    op_revsh,
    op_push,
    op_pop,
    op_pop_pc,
    op_stm,
    op_ldm,
    op_cps,
    op_beq,
    op_bne,
    op_bcs,
    op_bcc,
    op_bmi,
    op_bpl,
    op_bvs,
    op_bvc,
    op_bhi,
    op_bls,
    op_bge,
    op_blt,
    op_bgt,
    op_ble,
    op_b,
    op_bl,
    op_msr,
    op_mrs,
    op_count
};

// The test for 4 is needed because shifting a 32-bit value by 32 is undefined. Size 1 gives 0xff,
// size 2 gives 0xffff.
constexpr uint32_t size_mask(unsigned size) {
    return size >= 4 ? ~0u : (1u << 8 * size) - 1;
}

// The memcpy calls avoid alignment and aliasing assumptions about the host buffer. Bytes are taken
// in host order, so the host must be little-endian for the guest to see its own byte order.
inline uint32_t load_host(uintptr_t p, unsigned size) {
    const uint8_t *b = (const uint8_t *)p;
    switch (size) {
        case 1: return b[0];
        case 2: {
            uint16_t v;
            std::memcpy(&v, b, 2);
            return v;
        }
        default: {
            uint32_t v;
            std::memcpy(&v, b, 4);
            return v;
        }
    }
}

// Stores the low `size` bytes of v and drops the rest, so the fast path can pass a whole register
// without masking it first.
inline void store_host(uintptr_t p, unsigned size, uint32_t v) {
    uint8_t *b = (uint8_t *)p;
    switch (size) {
        case 1: b[0] = (uint8_t)v; break;
        case 2: {
            uint16_t h = (uint16_t)v;
            std::memcpy(b, &h, 2);
            break;
        }
        default: std::memcpy(b, &v, 4); break;
    }
}

} // namespace

// One record per halfword of code, plus end records that no instruction owns. Straight-line
// execution past the last halfword lands on an end record and faults there, so stepping to the
// next record needs no bounds check.
armv6m::armv6m() : cache_(code_size / 2 + 2) {
    for (auto &d : cache_)
        d = {op_decode, 0, 0, 0, 0};
    cache_[code_size / 2] = {op_fetch_fault, 0, 0, 0, 0};
    cache_[code_size / 2 + 1] = {op_fetch_fault, 0, 0, 0, 0};
}

// Fills the page tables used by the load and store paths. An entry of zero means that the page is
// not directly accessible and sends the access to slow_read or slow_write. The entries point into
// the caller's buffers, so these must stay in place while the core runs.
bool armv6m::setup(const memory_map &mem, engine_host &host, std::string &) {
    mem_ = mem;
    host_ = &host;
    // Each table entry is the host address of the page minus the guest address of the page, so
    // the host address of any byte is entry + guest address.
    auto map = [&](uint32_t base, uint32_t size, uint8_t *host_mem, bool writable) {
        for (uint32_t a = base; a < base + size; a += 1u << page_shift) {
            uintptr_t bias = (uintptr_t)(host_mem + (a - base)) - a;
            read_page_[a >> page_shift] = bias;
            if (writable) write_page_[a >> page_shift] = bias;
        }
    };
    // Code gets no write entry. A store there therefore leaves the fast path and ends in
    // slow_write as a fault, which is what lets decoded records stay valid while the program runs.
    map(code_base, code_size, mem.code, false);
    map(ram_base, ram_size, mem.ram, true);
    map(flash_base, flash_size, mem.flash, true);
    return true;
}

void armv6m::get_state(cpu_state &s) {
    std::memcpy(s.r, r_, sizeof r_);
    // The copied r_[15] is only a scratch value left by the high-register instructions; the real
    // position is in pc_, so it replaces the copy.
    s.r[15] = pc_;
    // Each flag member holds just 0 or 1, so shifting is enough to build the word. Bit 24 is the
    // Thumb bit, which is set at all times on this architecture.
    s.xpsr = n_ << 31 | z_ << 30 | c_ << 29 | v_ << 28 | 1u << 24;
    s.primask = primask_;
    s.control = control_;
}

void armv6m::set_state(const cpu_state &s) {
    std::memcpy(r_, s.r, sizeof r_);
    // The two low bits of sp read as zero on this architecture, and the other instructions that
    // write sp keep them clear. Bit 0 of the pc is dropped on the next line because records are
    // indexed by halfword.
    r_[13] &= ~3u;
    pc_ = s.r[15] & ~1u;
    n_ = s.xpsr >> 31 & 1;
    z_ = s.xpsr >> 30 & 1;
    c_ = s.xpsr >> 29 & 1;
    v_ = s.xpsr >> 28 & 1;
    primask_ = s.primask & 1;
    control_ = s.control & 3;
}

// Must be called after the host changes code memory, or the run loop goes on executing the old
// records. The start is rounded down to a halfword: address 0x101 with size 2 resets the records
// at 0x100 and 0x102, and the one at 0xfe as well. The 64-bit counter keeps address + size from
// wrapping.
void armv6m::code_written(uint32_t address, uint32_t size) {
    for (uint64_t a = address & ~1u; a < (uint64_t)address + size && a < code_size; a += 2) {
        cache_[a / 2] = {op_decode, 0, 0, 0, 0};
        // A 32-bit instruction starting in the halfword before also changes.
        if (a >= 2) cache_[a / 2 - 1] = {op_decode, 0, 0, 0, 0};
    }
}

// Clears the whole stop record first, so callers must fill in the access, address, size and value
// after this call, not before.
void armv6m::fault(stop_info::kind what, uint32_t pc) {
    stop_ = {};
    stop_.what = what;
    stop_.pc = pc;
}

// Handles the loads that the page table cannot serve: misaligned, device or unmapped. Returns
// false with stop_ filled in on a fault, and the run loop then abandons the instruction. Alignment
// is tested first, so a misaligned device access faults without reaching the host.
bool armv6m::slow_read(uint32_t address, unsigned size, uint32_t &value, uint32_t pc) {
    if (address & (size - 1)) {
        fault(stop_info::kind::unaligned, pc);
        stop_.how = stop_info::access::read;
        stop_.address = address;
        stop_.size = size;
        return false;
    }
    // One unsigned comparison checks both ends of the range: an address below device_base wraps to
    // a large number and fails the test.
    if (address - device_base < device_size) {
        value = host_->device_read(address, size, at_access_);
        // The host may return more bits than were asked for; trimming them keeps the promise that
        // loads are zero-extended.
        if (size < 4) value &= (1u << 8 * size) - 1;
        return true;
    }
    uintptr_t b = read_page_[address >> page_shift];
    if (b) { // an aligned access that the fast path did not take (cannot happen, but cheap)
        value = load_host(b + address, size);
        return true;
    }
    fault(stop_info::kind::memory, pc);
    stop_.how = stop_info::access::read;
    stop_.address = address;
    stop_.size = size;
    return false;
}

// Counterpart of slow_read for stores. The value is cut to the access size first, so that the log,
// the device and the fault record agree: a byte store of 0x1234 is seen as 0x34 in all three.
bool armv6m::slow_write(uint32_t address, unsigned size, uint32_t value, uint32_t pc) {
    if (size < 4) value &= (1u << 8 * size) - 1;
    if (address & (size - 1)) {
        fault(stop_info::kind::unaligned, pc);
        stop_.how = stop_info::access::write;
        stop_.address = address;
        stop_.size = size;
        stop_.value = value;
        return false;
    }
    if (address - device_base < device_size) {
        // The write is logged before the host sees it, and only once the alignment check has
        // passed, so a faulting store leaves no entry.
        if (write_log_) write_log_->push_back({address, size, value});
        host_->device_write(address, size, value, at_access_);
        return true;
    }
    uintptr_t b = write_page_[address >> page_shift];
    if (b) {
        if (write_log_) write_log_->push_back({address, size, value});
        store_host(b + address, size, value);
        return true;
    }
    fault(stop_info::kind::memory, pc);
    // Code memory is readable but has no write entry, so a store to it arrives here and is
    // reported apart from a store to an unmapped address.
    stop_.how = address < code_base + code_size ? stop_info::access::write_read_only
                                                : stop_info::access::write;
    stop_.address = address;
    stop_.size = size;
    stop_.value = value;
    return false;
}

// Serves MRS. The flags come from the members, so the run loop has to write its local copies back
// before calling.
uint32_t armv6m::read_special(unsigned sysm) {
    switch (sysm) {
        case 0:
        case 1:
        case 2:
        case 3: return n_ << 31 | z_ << 30 | c_ << 29 | v_ << 28; // thread mode: IPSR 0
        // r_[13] is whichever stack pointer is in use and other_sp_ is the idle one. Bit 1 of
        // control_ says which is which: when it is set, the process stack is active and the main
        // stack pointer sits in other_sp_.
        case 8: return control_ & 2 ? other_sp_ : r_[13];
        case 9: return control_ & 2 ? r_[13] : other_sp_;
        case 16: return primask_;
        case 20: return control_;
        default: return 0;
    }
}

// Serves MSR. Unprivileged code can change the flags, but its writes to the stack pointers,
// PRIMASK and CONTROL are ignored without a fault. Once a program sets bit 0 of CONTROL it
// therefore cannot clear it again by this route.
void armv6m::write_special(unsigned sysm, uint32_t value) {
    bool privileged = !(control_ & 1);
    switch (sysm) {
        case 0:
        case 1:
        case 2:
        case 3:
            n_ = value >> 31 & 1;
            z_ = value >> 30 & 1;
            c_ = value >> 29 & 1;
            v_ = value >> 28 & 1;
            break;
        case 8:
            if (!privileged) break;
            if (control_ & 2)
                other_sp_ = value & ~3u;
            else
                r_[13] = value & ~3u;
            break;
        case 9:
            if (!privileged) break;
            if (control_ & 2)
                r_[13] = value & ~3u;
            else
                other_sp_ = value & ~3u;
            break;
        case 16:
            if (privileged) primask_ = value & 1;
            break;
        case 20:
            if (!privileged) break;
            // The swap is done only when the selection bit really changes. With control_ 0 and
            // value 2 the exclusive-or is 2, so r_[13] and other_sp_ trade places; writing 2 a
            // second time gives 0 and leaves both alone. Swapping regardless would activate the
            // wrong stack.
            if ((value ^ control_) & 2) { // switch stacks
                uint32_t t = r_[13];
                r_[13] = other_sp_;
                other_sp_ = t;
            }
            control_ = value & 3;
            break;
        default: break;
    }
}

// Turns the instruction at pc into a record. By convention a is the destination, or the register
// being stored, b the first operand or base, and c the second operand. Anything that depends on pc
// is resolved here once, since a record belongs to one address.
void armv6m::decode(uint32_t pc, decoded &d) {
    // Starting from op_undefined means that each early return below, for an encoding that is not
    // recognised, yields an undefined-instruction stop.
    d = {op_undefined, 0, 0, 0, 0};
    if (pc < vector_table_end) {
        d.op = op_lockup;
        return;
    }
    uint32_t hw;
    {
        uint16_t h;
        std::memcpy(&h, mem_.code + pc, 2);
        hw = h;
    }
    unsigned lo3 = hw & 7, mid3 = hw >> 3 & 7, top3 = hw >> 6 & 7, r8 = hw >> 8 & 7;
    uint32_t imm8 = hw & 0xff;
    // The top five bits pick the instruction group. Groups 0x00 to 0x1c are complete in 16 bits;
    // the remaining three values fall out of the switch and are decoded with a second halfword.
    switch (hw >> 11) {
        case 0x00: // LSL imm
            d = {(hw >> 6 & 31) ? op_lsl_imm : op_movs_reg, (uint8_t)lo3, (uint8_t)mid3, 0,
                 hw >> 6 & 31};
            return;
        case 0x01:   // LSR imm (0 means 32)
        case 0x02: { // ASR imm
            uint32_t n = hw >> 6 & 31;
            d = {(hw >> 11) == 1 ? op_lsr_imm : op_asr_imm, (uint8_t)lo3, (uint8_t)mid3, 0,
                 n ? n : 32};
            return;
        }
        case 0x03: {
            static const uint8_t ops[4] = {op_add_reg, op_sub_reg, op_add_imm, op_sub_imm};
            // The same three bits are a register number in two of these forms and an immediate in
            // the other two. Both fields are filled, and each operation reads the one it needs.
            d = {ops[hw >> 9 & 3], (uint8_t)lo3, (uint8_t)mid3, (uint8_t)top3, top3};
            return;
        }
        case 0x04: d = {op_movs_imm, (uint8_t)r8, 0, 0, imm8}; return;
        case 0x05: d = {op_cmp_imm, 0, (uint8_t)r8, 0, imm8}; return;
        case 0x06: d = {op_add_imm, (uint8_t)r8, (uint8_t)r8, 0, imm8}; return;
        case 0x07: d = {op_sub_imm, (uint8_t)r8, (uint8_t)r8, 0, imm8}; return;
        case 0x08:
            if (!(hw & 0x400)) { // data processing: rdn = lo3, rm = mid3
                // Indexed by bits 9 to 6. The destination is also the first operand, so it goes
                // into both a and b.
                static const uint8_t ops[16] = {
                    op_and, op_eor, op_lsl_reg, op_lsr_reg, op_asr_reg, op_adc, op_sbc, op_ror,
                    op_tst, op_rsb, op_cmp_reg, op_cmn,     op_orr,     op_mul, op_bic, op_mvn};
                d = {ops[hw >> 6 & 15], (uint8_t)lo3, (uint8_t)lo3, (uint8_t)mid3, 0};
                return;
            }
            {
                // High registers and branch-exchange: rdn = D:lo3, rm = bits 6:3.
                uint8_t rdn = (uint8_t)((hw >> 4 & 8) | lo3), rm = (uint8_t)(hw >> 3 & 15);
                switch (hw >> 8 & 3) {
                    case 0:
                        d = {rdn == 15 ? op_add_hi_pc : op_add_hi, rdn, rdn, rm, pc + 4};
                        return;
                    case 1: d = {op_cmp_hi, 0, rdn, rm, pc + 4}; return;
                    case 2: d = {rdn == 15 ? op_mov_hi_pc : op_mov_hi, rdn, 0, rm, pc + 4}; return;
                    case 3:
                        if (hw & 7) return; // should-be-zero bits
                        d = {(hw & 0x80) ? op_blx : op_bx, 0, 0, rm, pc + 4};
                        return;
                }
            }
            return;
        case 0x09: // LDR literal
            // The base is pc + 4 rounded down to a word. At pc 0x102 with imm8 3, 0x106 becomes
            // 0x104, and adding 12 gives the address 0x110.
            d = {op_ldr_lit, (uint8_t)r8, 0, 0, ((pc + 4) & ~3u) + imm8 * 4};
            return;
        case 0x0a:
        case 0x0b: {
            static const uint8_t ops[8] = {op_str_reg, op_strh_reg, op_strb_reg, op_ldrsb_reg,
                                           op_ldr_reg, op_ldrh_reg, op_ldrb_reg, op_ldrsh_reg};
            d = {ops[hw >> 9 & 7], (uint8_t)lo3, (uint8_t)mid3, (uint8_t)top3, 0};
            return;
        }
        case 0x0c: d = {op_str_imm, (uint8_t)lo3, (uint8_t)mid3, 0, (hw >> 6 & 31) * 4}; return;
        case 0x0d: d = {op_ldr_imm, (uint8_t)lo3, (uint8_t)mid3, 0, (hw >> 6 & 31) * 4}; return;
        case 0x0e: d = {op_strb_imm, (uint8_t)lo3, (uint8_t)mid3, 0, hw >> 6 & 31}; return;
        case 0x0f: d = {op_ldrb_imm, (uint8_t)lo3, (uint8_t)mid3, 0, hw >> 6 & 31}; return;
        case 0x10: d = {op_strh_imm, (uint8_t)lo3, (uint8_t)mid3, 0, (hw >> 6 & 31) * 2}; return;
        case 0x11: d = {op_ldrh_imm, (uint8_t)lo3, (uint8_t)mid3, 0, (hw >> 6 & 31) * 2}; return;
        case 0x12: d = {op_str_imm, (uint8_t)r8, 13, 0, imm8 * 4}; return;
        case 0x13: d = {op_ldr_imm, (uint8_t)r8, 13, 0, imm8 * 4}; return;
        case 0x14: d = {op_mov_const, (uint8_t)r8, 0, 0, ((pc + 4) & ~3u) + imm8 * 4}; return;
        case 0x15: d = {op_add_imm_nf, (uint8_t)r8, 13, 0, imm8 * 4}; return;
        case 0x16:
        case 0x17: // miscellaneous
            switch (hw >> 8 & 15) {
                case 0x0:
                    // Subtraction is stored as a wrapped addition, so one operation covers both
                    // directions. 0xb082 has bit 7 set and a count of 2, which gives 0xfffffff8;
                    // adding that lowers sp by 8.
                    d = {op_add_imm_nf, 13, 13, 0,
                         (hw & 0x80) ? 0u - (hw & 0x7f) * 4 : (hw & 0x7f) * 4};
                    return;
                case 0x2: {
                    static const uint8_t ops[4] = {op_sxth, op_sxtb, op_uxth, op_uxtb};
                    d = {ops[hw >> 6 & 3], (uint8_t)lo3, 0, (uint8_t)mid3, 0};
                    return;
                }
                case 0x4:
                case 0x5: {
                    // Bit 8 of the encoding stands for lr, so it moves to bit 14 and the bit
                    // position equals the register number. The register count goes into c, which
                    // lets the push find its lowest address before it stores anything.
                    uint32_t list = imm8 | (hw & 0x100 ? 1u << 14 : 0);
                    d = {op_push, 0, 0, (uint8_t)__builtin_popcount(list), list};
                    return;
                }
                case 0x6:
                    // The mask ignores bit 4 only, which tells the two accepted forms apart:
                    // 0xb662 enables interrupts and gives 0, 0xb672 disables them and gives 1.
                    // That bit is the new PRIMASK value.
                    if ((hw & 0xffef) == 0xb662) d = {op_cps, 0, 0, 0, hw >> 4 & 1};
                    return;
                case 0xa: {
                    static const uint8_t ops[4] = {op_rev, op_rev16, op_undefined, op_revsh};
                    d = {ops[hw >> 6 & 3], (uint8_t)lo3, 0, (uint8_t)mid3, 0};
                    return;
                }
                case 0xc:
                case 0xd:
                    // Here bit 8 stands for pc, not lr. It also selects a separate operation,
                    // because loading pc ends in a branch.
                    d = {(hw & 0x100) ? op_pop_pc : op_pop, 0, 0, 0,
                         imm8 | (hw & 0x100 ? 1u << 15 : 0)};
                    return;
                case 0xe: d = {op_bkpt, 0, 0, 0, imm8}; return;
                case 0xf:
                    // Hints: NOP, YIELD, WFE, WFI, SEV. This board has no interrupts, so WFI
                    // would sleep for ever: the run ends there. Events are not modelled: WFE
                    // goes on at once, as it may.
                    if ((hw & 0xf) == 0 && (hw >> 4 & 0xf) <= 4)
                        d.op = (hw >> 4 & 0xf) == 3 ? op_sleep : op_nop;
                    return;
                default: return;
            }
            return;
        case 0x18: d = {op_stm, 0, (uint8_t)r8, 0, imm8}; return;
        case 0x19: d = {op_ldm, 0, (uint8_t)r8, 0, imm8}; return;
        case 0x1a:
        case 0x1b: {
            unsigned cond = hw >> 8 & 15;
            if (cond == 14) return; // UDF
            if (cond == 15) {
                d = {op_svc, 0, 0, 0, imm8};
                return;
            }
            // The offset counts halfwords from pc + 4 and is sign-extended from 8 bits. At pc
            // 0x200 with imm8 0xfc it is -4 halfwords, or -8 bytes, so the target is 0x1fc.
            uint32_t target = pc + 4 + (uint32_t)((int32_t)(int8_t)imm8 * 2);
            d = {(uint8_t)(op_beq + cond), 0, 0, 0, target};
            return;
        }
        case 0x1c: {
            // Shifting left by 21 puts the sign bit of the 11-bit field at bit 31; shifting back
            // by only 20 leaves the field already doubled.
            int32_t off = (int32_t)(hw << 21) >> 20; // imm11 * 2, sign-extended
            uint32_t target = pc + 4 + (uint32_t)off;
            // A branch to itself can never make progress here, as no interrupt can break the loop,
            // so it becomes a halt. 0xe7fe holds -2 halfwords, or -4 bytes, which cancels the + 4.
            d = {target == pc ? op_halt : op_b, 0, 0, 0, target};
            return;
        }
        default: break;
    }
    // 32-bit instructions.
    if (pc + 2 >= code_size) {
        d.op = op_fetch_fault;
        return;
    }
    uint32_t hw2;
    {
        uint16_t h;
        std::memcpy(&h, mem_.code + pc + 2, 2);
        hw2 = h;
    }
    if ((hw & 0xf800) == 0xf000 && (hw2 & 0xd000) == 0xd000) { // BL
        // The two J bits are stored combined with the sign, and undoing that yields bits 23 and 22
        // of the offset. For 0xf000 0xf802, S is 0 and J1 and J2 are 1, so I1 and I2 are 0, the
        // offset is 4 and the target is pc + 8.
        uint32_t s = hw >> 10 & 1, j1 = hw2 >> 13 & 1, j2 = hw2 >> 11 & 1;
        uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
        uint32_t imm = s << 24 | i1 << 23 | i2 << 22 | (hw & 0x3ff) << 12 | (hw2 & 0x7ff) << 1;
        // The offset has 25 bits, so moving it up and back down by 7 copies bit 24 through the
        // upper bits.
        int32_t off = (int32_t)(imm << 7) >> 7;
        d = {op_bl, 0, 0, 0, pc + 4 + (uint32_t)off};
        return;
    }
    if ((hw & 0xfff0) == 0xf380 && (hw2 & 0xd000) == 0x8000) { // MSR
        d = {op_msr, 0, (uint8_t)(hw & 15), (uint8_t)(hw2 & 0xff), 0};
        return;
    }
    if (hw == 0xf3ef && (hw2 & 0xf000) == 0x8000) { // MRS
        d = {op_mrs, (uint8_t)(hw2 >> 8 & 15), 0, (uint8_t)(hw2 & 0xff), 0};
        return;
    }
    // Barriers need no work because this core finishes each memory access before it starts the
    // next instruction.
    if (hw == 0xf3bf && (hw2 & 0xfff0) >= 0x8f40 && (hw2 & 0xfff0) <= 0x8f60) { // DSB DMB ISB
        d = {op_nop, 1, 0, 0, 0};                                               // a = 1: 32-bit
        return;
    }
    d.op = op_undefined;
}

// Runs until something stops the program. `limit` is compared with the running total in count_,
// not with the instructions of this call, so a caller that wants n more must pass the current
// count plus n. A stop requested before the call is forgotten.
const stop_info &armv6m::run(uint64_t limit) {
    stop_ = {};
    stop_requested_ = false;
    while (stop_.what == stop_info::kind::none) {
        if (count_ >= limit) {
            stop_.what = stop_info::kind::limit;
            stop_.pc = pc_;
            break;
        }
        uint64_t slice = limit - count_;
        // Short slices give the host a regular chance to step in. With count_ at 0 and a limit of
        // 3000000, an undisturbed run takes slices of 1048576, 1048576 and 902848 instructions.
        if (slice > (1u << 20)) slice = 1u << 20;
        // Logging and profiling are template parameters, so the tests for them vanish from the
        // loop when they are off. The choice is made again for each slice.
        if (write_log_ && pc_counts_)
            execute<true, true>(slice); // lockstep with a profile
        else if (write_log_)
            execute<true, false>(slice);
        else if (pc_counts_)
            execute<false, true>(slice);
        else
            execute<false, false>(slice);
        if (stop_.what != stop_info::kind::none) break;
        // Reached only when the slice ended without a fault; a fault takes precedence over a stop
        // requested during the same slice.
        bool go_on = !stop_requested_;
        if (go_on && count_ >= next_periodic_) {
            next_periodic_ = count_ + (1u << 20);
            go_on = host_->periodic(count_);
        }
        if (!go_on) {
            stop_.what = stop_info::kind::requested;
            stop_.pc = pc_;
        }
    }
    return stop_;
}

// The run loop. `budget` instructions at most; `done` counts those dispatched.
template <bool Log, bool Profile> void armv6m::execute(uint64_t budget) {
    // Must list one label for each value of op, in the same order, because the dispatch jumps
    // through this table without any check.
    static const void *const labels[op_count] = {
        &&l_decode,    &&l_fetch_fault, &&l_lockup,   &&l_halt,      &&l_sleep,    &&l_undefined,
        &&l_bkpt,      &&l_svc,         &&l_nop,      &&l_lsl_imm,   &&l_movs_reg, &&l_lsr_imm,
        &&l_asr_imm,   &&l_add_reg,     &&l_sub_reg,  &&l_add_imm,   &&l_sub_imm,  &&l_movs_imm,
        &&l_cmp_imm,   &&l_and,         &&l_eor,      &&l_lsl_reg,   &&l_lsr_reg,  &&l_asr_reg,
        &&l_adc,       &&l_sbc,         &&l_ror,      &&l_tst,       &&l_rsb,      &&l_cmp_reg,
        &&l_cmn,       &&l_orr,         &&l_mul,      &&l_bic,       &&l_mvn,      &&l_add_hi,
        &&l_add_hi_pc, &&l_cmp_hi,      &&l_mov_hi,   &&l_mov_hi_pc, &&l_bx,       &&l_blx,
        &&l_mov_const, &&l_add_imm_nf,  &&l_ldr_reg,  &&l_str_reg,   &&l_strh_reg, &&l_strb_reg,
        &&l_ldrsb_reg, &&l_ldrh_reg,    &&l_ldrb_reg, &&l_ldrsh_reg, &&l_ldr_imm,  &&l_str_imm,
        &&l_ldrb_imm,  &&l_strb_imm,    &&l_ldrh_imm, &&l_strh_imm,  &&l_ldr_lit,  &&l_sxth,
        &&l_sxtb,      &&l_uxth,        &&l_uxtb,     &&l_rev,       &&l_rev16,    &&l_revsh,
        &&l_push,      &&l_pop,         &&l_pop_pc,   &&l_stm,       &&l_ldm,      &&l_cps,
        &&l_beq,       &&l_bne,         &&l_bcs,      &&l_bcc,       &&l_bmi,      &&l_bpl,
        &&l_bvs,       &&l_bvc,         &&l_bhi,      &&l_bls,       &&l_bge,      &&l_blt,
        &&l_bgt,       &&l_ble,         &&l_b,        &&l_bl,        &&l_msr,      &&l_mrs};

    uint32_t *const r = r_;
    decoded *const cache = cache_.data();
    const uintptr_t *const rpage = read_page_;
    const uintptr_t *const wpage = write_page_;
    // The position in code memory is the decoded record itself: pc = 2 * (d - cache).
    const decoded *d = cache + (pc_ < code_size ? pc_ >> 1 : 0);
    uint32_t pc = pc_; // only where the run leaves code memory
    // The flags live in locals for speed, and the members catch up only at the end of the slice or
    // around MSR and MRS. During a device access the host can therefore find old values in the
    // flag members and in pc_, while the registers are current, since r points straight at them.
    uint32_t nf = n_, zf = z_, cf = c_, vf = v_;
    // The difference start - budget is the number of instructions charged so far. Macros that
    // change one of the two must keep this difference right.
    uint64_t start = budget;

#define PC() ((uint32_t)(d - cache) * 2)
    // Instructions completed before the current one.
#define DONE_BEFORE() (count_ + (start - budget) - 1)
// Ends the slice once the current instruction is complete, keeping the count right.
#define STOP_AFTER_THIS()                                                                          \
    do {                                                                                           \
        start -= budget;                                                                           \
        budget = 0;                                                                                \
    } while (0)
// Charges the instruction before running it, so the handlers that stop without completing give the
// unit back. The profile is not corrected in that case: it counts dispatches. Its index can reach
// code_size / 2, the first end record, so the array needs at least one entry more than there are
// halfwords.
#define DISPATCH()                                                                                 \
    do {                                                                                           \
        if (__builtin_expect(budget == 0, 0)) goto out;                                            \
        --budget;                                                                                  \
        if (Profile) ++pc_counts_[d - cache];                                                      \
        goto *labels[d->op];                                                                       \
    } while (0)
#define NEXT()                                                                                     \
    do {                                                                                           \
        ++d;                                                                                       \
        DISPATCH();                                                                                \
    } while (0)
// Expects an even target. One outside code memory has no record, so it is kept in pc and the fetch
// faults there; the branch itself still counts as completed.
#define BRANCH(target)                                                                             \
    do {                                                                                           \
        uint32_t t_ = (target);                                                                    \
        if (__builtin_expect(t_ >= code_size, 0)) {                                                \
            pc = t_;                                                                               \
            goto fetch_outside;                                                                    \
        }                                                                                          \
        d = cache + (t_ >> 1);                                                                     \
        DISPATCH();                                                                                \
    } while (0)
#define SETNZ(x)                                                                                   \
    do {                                                                                           \
        uint32_t x_ = (x);                                                                         \
        nf = x_ >> 31;                                                                             \
        zf = x_ == 0;                                                                              \
    } while (0)
// A load of `size` bytes from `addr` into `dst` (zero-extended).
#define LOAD(size, addr, dst)                                                                      \
    do {                                                                                           \
        uint32_t a_ = (addr);                                                                      \
        uintptr_t b_ = rpage[a_ >> page_shift];                                                    \
        if (__builtin_expect(b_ != 0 && (a_ & (size - 1)) == 0, 1)) {                              \
            dst = load_host(b_ + a_, size);                                                        \
        } else {                                                                                   \
            uint32_t v_ = 0;                                                                       \
            at_access_ = DONE_BEFORE();                                                            \
            if (!slow_read(a_, size, v_, PC())) goto faulted;                                      \
            dst = v_;                                                                              \
            if (stop_requested_) STOP_AFTER_THIS();                                                \
        }                                                                                          \
    } while (0)
// The fast path needs a mapped, writable page and an aligned address; everything else goes through
// slow_write, which does its own logging. at_access_ is set before that call because the host
// receives it with a device write. A stop requested by the host takes effect once the whole
// instruction is done.
#define STORE(size, addr, val)                                                                     \
    do {                                                                                           \
        uint32_t a_ = (addr), s_ = (val);                                                          \
        uintptr_t b_ = wpage[a_ >> page_shift];                                                    \
        if (__builtin_expect(b_ != 0 && (a_ & (size - 1)) == 0, 1)) {                              \
            if (Log) write_log_->push_back({a_, size, s_ & size_mask(size)});                      \
            store_host(b_ + a_, size, s_);                                                         \
        } else {                                                                                   \
            at_access_ = DONE_BEFORE();                                                            \
            if (!slow_write(a_, size, s_, PC())) goto faulted;                                     \
            if (stop_requested_) STOP_AFTER_THIS();                                                \
        }                                                                                          \
    } while (0)
// Add with carry: the result and all four flags.
#define ADDC(x, y, carry, dst)                                                                     \
    do {                                                                                           \
        uint32_t x_ = (x), y_ = (y);                                                               \
        uint64_t u_ = (uint64_t)x_ + y_ + (carry);                                                 \
        uint32_t res_ = (uint32_t)u_;                                                              \
        cf = (uint32_t)(u_ >> 32);                                                                 \
        vf = ((~(x_ ^ y_) & (x_ ^ res_)) >> 31);                                                   \
        SETNZ(res_);                                                                               \
        dst = res_;                                                                                \
    } while (0)

    // d was set to the first record for lack of a better one, so this test has to come before the
    // first dispatch, or the program would silently continue at address 0.
    if (pc_ >= code_size) goto fetch_outside; // started outside code memory
    DISPATCH();

// The record is filled in place and its operation entered directly, not through DISPATCH, which
// would charge the budget and the profile a second time.
l_decode:
    decode(PC(), *(decoded *)d);
    goto *labels[d->op];
// This and the stopping operations below return the unit that the dispatch took, because the
// instruction has not completed.
l_fetch_fault:
    ++budget;
    pc = PC();
    goto fetch_outside;
l_lockup:
    ++budget;
    fault(stop_info::kind::lockup, PC());
    goto out;
// pc stays on the branch and the count does not move, so running again from this state halts at
// once.
l_halt:
    ++budget;
    fault(stop_info::kind::halt, PC());
    goto out;
l_sleep:
    ++budget;
    fault(stop_info::kind::sleep, PC());
    goto out;
l_undefined:
    ++budget;
    fault(stop_info::kind::undefined, PC());
    goto out;
// The operand is stored after fault(), which clears the record. pc still points at the
// instruction, so a host that wants to continue has to move it forward first; otherwise the same
// stop repeats.
l_bkpt:
    ++budget;
    fault(stop_info::kind::bkpt, PC());
    stop_.value = d->imm;
    goto out;
// No exception is entered: the call number goes to the host, with pc left on the SVC itself.
l_svc:
    ++budget;
    fault(stop_info::kind::svc, PC());
    stop_.value = d->imm;
    goto out;
l_nop:
    d += d->a ? 2 : 1;
    DISPATCH();

// The shift is 1 to 31 here, because decode() turns a shift of 0 into op_movs_reg. That keeps 32 -
// imm within the valid range. The carry is the last bit shifted out, and V is left as it was.
l_lsl_imm : {
    uint32_t x = r[d->b];
    cf = x >> (32 - d->imm) & 1;
    x <<= d->imm;
    SETNZ(x);
    r[d->a] = x;
    NEXT();
}
l_movs_reg : {
    uint32_t x = r[d->b];
    SETNZ(x);
    r[d->a] = x;
    NEXT();
}
// n is 1 to 32. A shift by 32 is undefined in C++, so that case is written out: the result is 0
// and the carry is bit 31.
l_lsr_imm : {
    uint32_t x = r[d->b], n = d->imm;
    cf = x >> (n - 1) & 1;
    x = n == 32 ? 0 : x >> n;
    SETNZ(x);
    r[d->a] = x;
    NEXT();
}
l_asr_imm : {
    int32_t x = (int32_t)r[d->b];
    uint32_t n = d->imm;
    cf = (uint32_t)(x >> (n - 1)) & 1;
    x = n == 32 ? x >> 31 : x >> n;
    SETNZ((uint32_t)x);
    r[d->a] = (uint32_t)x;
    NEXT();
}
// Overflow is set when both operands have the same sign and the result has the other. 0x7fffffff +
// 1 gives 0x80000000 with V 1 and C 0.
l_add_reg:
    ADDC(r[d->b], r[d->c], 0u, r[d->a]);
    NEXT();
// Subtraction is done as x + ~y + 1, which makes the carry mean that no borrow occurred. 5 - 3
// carries out of bit 31 and leaves 2 with C 1; 3 - 5 gives 0xfffffffe with C 0.
l_sub_reg:
    ADDC(r[d->b], ~r[d->c], 1u, r[d->a]);
    NEXT();
l_add_imm:
    ADDC(r[d->b], d->imm, 0u, r[d->a]);
    NEXT();
l_sub_imm:
    ADDC(r[d->b], ~d->imm, 1u, r[d->a]);
    NEXT();
l_movs_imm:
    r[d->a] = d->imm;
    SETNZ(d->imm);
    NEXT();
l_cmp_imm : {
    uint32_t t;
    ADDC(r[d->b], ~d->imm, 1u, t);
    (void)t;
    NEXT();
}
l_and : {
    uint32_t x = r[d->b] & r[d->c];
    SETNZ(x);
    r[d->a] = x;
    NEXT();
}
l_eor : {
    uint32_t x = r[d->b] ^ r[d->c];
    SETNZ(x);
    r[d->a] = x;
    NEXT();
}
// Only the low byte of the register counts. A shift of 0 keeps the carry, 32 puts bit 0 of the
// operand into it, and anything larger clears both result and carry. N and Z are set in every
// case.
l_lsl_reg : {
    uint32_t x = r[d->b], n = r[d->c] & 0xff;
    if (n == 0) {
    } else if (n < 32) {
        cf = x >> (32 - n) & 1;
        x <<= n;
    } else {
        cf = n == 32 ? x & 1 : 0;
        x = 0;
    }
    SETNZ(x);
    r[d->a] = x;
    NEXT();
}
l_lsr_reg : {
    uint32_t x = r[d->b], n = r[d->c] & 0xff;
    if (n == 0) {
    } else if (n < 32) {
        cf = x >> (n - 1) & 1;
        x >>= n;
    } else {
        cf = n == 32 ? x >> 31 : 0;
        x = 0;
    }
    SETNZ(x);
    r[d->a] = x;
    NEXT();
}
// From 32 upwards the result is the sign repeated through all bits, and the carry is that same
// sign bit.
l_asr_reg : {
    int32_t x = (int32_t)r[d->b];
    uint32_t n = r[d->c] & 0xff;
    if (n == 0) {
    } else if (n < 32) {
        cf = (uint32_t)(x >> (n - 1)) & 1;
        x >>= n;
    } else {
        x >>= 31;
        cf = (uint32_t)x & 1;
    }
    SETNZ((uint32_t)x);
    r[d->a] = (uint32_t)x;
    NEXT();
}
// The old carry enters the sum before the new one is stored. That lets a program chain words: ADDS
// on the low halves, then ADCS on the high halves.
l_adc:
    ADDC(r[d->b], r[d->c], cf, r[d->a]);
    NEXT();
l_sbc:
    ADDC(r[d->b], ~r[d->c], cf, r[d->a]);
    NEXT();
// A nonzero multiple of 32 leaves the value alone but still sets the carry from bit 31. The test
// on k avoids an undefined shift by 32.
l_ror : {
    uint32_t x = r[d->b], n = r[d->c] & 0xff;
    if (n != 0) {
        uint32_t k = n & 31;
        if (k) x = x >> k | x << (32 - k);
        cf = x >> 31;
    }
    SETNZ(x);
    r[d->a] = x;
    NEXT();
}
l_tst:
    SETNZ(r[d->b] & r[d->c]);
    NEXT();
l_rsb: // NEGS rd, rm: the register operand is in c
    ADDC(~r[d->c], 0u, 1u, r[d->a]);
    NEXT();
l_cmp_reg : {
    uint32_t t;
    ADDC(r[d->b], ~r[d->c], 1u, t);
    (void)t;
    NEXT();
}
l_cmn : {
    uint32_t t;
    ADDC(r[d->b], r[d->c], 0u, t);
    (void)t;
    NEXT();
}
l_orr : {
    uint32_t x = r[d->b] | r[d->c];
    SETNZ(x);
    r[d->a] = x;
    NEXT();
}
l_mul : { // MULS rdm, rn, rdm: C and V unchanged
    uint32_t x = r[d->b] * r[d->c];
    SETNZ(x);
    r[d->a] = x;
    NEXT();
}
l_bic : {
    uint32_t x = r[d->b] & ~r[d->c];
    SETNZ(x);
    r[d->a] = x;
    NEXT();
}
l_mvn : {
    uint32_t x = ~r[d->c];
    SETNZ(x);
    r[d->a] = x;
    NEXT();
}
// High-register forms read pc as the instruction's address + 4 (kept in imm).
l_add_hi : {
    // r[15] does not follow the program, so it is refreshed here in case pc is one of the
    // operands.
    r[15] = d->imm;
    uint32_t x = r[d->b] + r[d->c];
    r[d->a] = d->a == 13 ? x & ~3u : x;
    NEXT();
}
// The result becomes the new pc with bit 0 dropped. Unlike BX, this form does not use that bit to
// select the instruction set.
l_add_hi_pc:
    r[15] = d->imm;
    BRANCH((r[15] + r[d->c]) & ~1u);
l_cmp_hi : {
    r[15] = d->imm;
    uint32_t t;
    ADDC(r[d->b], ~r[d->c], 1u, t);
    (void)t;
    NEXT();
}
l_mov_hi : {
    r[15] = d->imm;
    uint32_t x = r[d->c];
    r[d->a] = d->a == 13 ? x & ~3u : x;
    NEXT();
}
l_mov_hi_pc:
    r[15] = d->imm;
    BRANCH(r[d->c] & ~1u);
l_bx : {
    r[15] = d->imm;
    uint32_t t = r[d->c];
    // Bit 0 of the target must be set to stay in Thumb state. If it is clear, the run stops with
    // pc at the target, and the branch is counted as done.
    if (!(t & 1)) {
        pc = t;
        goto invstate;
    }
    BRANCH(t & ~1u);
}
l_blx : {
    r[15] = d->imm;
    // The target is read before lr is overwritten, since the operand may be lr itself. imm is the
    // instruction's address + 4, so a BLX at 0x200 leaves 0x203 in lr: the next instruction at
    // 0x202 with the Thumb bit set.
    uint32_t t = r[d->c];
    r[14] = (d->imm - 2) | 1;
    if (!(t & 1)) {
        pc = t;
        goto invstate;
    }
    BRANCH(t & ~1u);
}
l_mov_const:
    r[d->a] = d->imm;
    NEXT();
l_add_imm_nf:
    r[d->a] = r[d->b] + d->imm;
    NEXT();

// Here and in the loads below, the value goes through a temporary and reaches the register only
// after LOAD succeeds, so a fault leaves the destination unchanged.
l_ldr_reg : {
    uint32_t v;
    LOAD(4, r[d->b] + r[d->c], v);
    r[d->a] = v;
    NEXT();
}
l_str_reg:
    STORE(4, r[d->b] + r[d->c], r[d->a]);
    NEXT();
l_strh_reg:
    STORE(2, r[d->b] + r[d->c], r[d->a]);
    NEXT();
l_strb_reg:
    STORE(1, r[d->b] + r[d->c], r[d->a]);
    NEXT();
// LOAD zero-extends, so the sign is added here: a byte 0x80 becomes 0xffffff80.
l_ldrsb_reg : {
    uint32_t v;
    LOAD(1, r[d->b] + r[d->c], v);
    r[d->a] = (uint32_t)(int32_t)(int8_t)v;
    NEXT();
}
l_ldrh_reg : {
    uint32_t v;
    LOAD(2, r[d->b] + r[d->c], v);
    r[d->a] = v;
    NEXT();
}
l_ldrb_reg : {
    uint32_t v;
    LOAD(1, r[d->b] + r[d->c], v);
    r[d->a] = v;
    NEXT();
}
l_ldrsh_reg : {
    uint32_t v;
    LOAD(2, r[d->b] + r[d->c], v);
    r[d->a] = (uint32_t)(int32_t)(int16_t)v;
    NEXT();
}
l_ldr_imm : {
    uint32_t v;
    LOAD(4, r[d->b] + d->imm, v);
    r[d->a] = v;
    NEXT();
}
l_str_imm:
    STORE(4, r[d->b] + d->imm, r[d->a]);
    NEXT();
l_ldrb_imm : {
    uint32_t v;
    LOAD(1, r[d->b] + d->imm, v);
    r[d->a] = v;
    NEXT();
}
l_strb_imm:
    STORE(1, r[d->b] + d->imm, r[d->a]);
    NEXT();
l_ldrh_imm : {
    uint32_t v;
    LOAD(2, r[d->b] + d->imm, v);
    r[d->a] = v;
    NEXT();
}
l_strh_imm:
    STORE(2, r[d->b] + d->imm, r[d->a]);
    NEXT();
l_ldr_lit : {
    uint32_t v;
    LOAD(4, d->imm, v);
    r[d->a] = v;
    NEXT();
}
l_sxth:
    r[d->a] = (uint32_t)(int32_t)(int16_t)r[d->c];
    NEXT();
l_sxtb:
    r[d->a] = (uint32_t)(int32_t)(int8_t)r[d->c];
    NEXT();
l_uxth:
    r[d->a] = r[d->c] & 0xffff;
    NEXT();
l_uxtb:
    r[d->a] = r[d->c] & 0xff;
    NEXT();
l_rev:
    r[d->a] = __builtin_bswap32(r[d->c]);
    NEXT();
// Swaps the bytes within each halfword: 0x11223344 becomes 0x22114433.
l_rev16 : {
    uint32_t x = r[d->c];
    r[d->a] = (x >> 8 & 0x00ff00ffu) | (x << 8 & 0xff00ff00u);
    NEXT();
}
// Swaps the low two bytes and sign-extends the result, ignoring the upper half: 0x80 becomes
// 0x8000 and then 0xffff8000.
l_revsh : {
    uint32_t x = r[d->c];
    r[d->a] = (uint32_t)(int32_t)(int16_t)(uint16_t)((x >> 8 & 0xff) | (x << 8 & 0xff00));
    NEXT();
}

// PUSH: the lowest register goes to the lowest address; sp changes only when every store
// went through.
l_push : {
    // With sp at 0x20001000, pushing r4 and lr gives a count of 2 and a new sp of 0x20000ff8; r4
    // is stored there and lr at 0x20000ffc. If a later store faults, the earlier ones remain in
    // memory.
    uint32_t list = d->imm, sp = r[13] - 4 * (uint32_t)d->c, a = sp;
    for (unsigned i = 0; i < 15; ++i) {
        if (list >> i & 1) {
            STORE(4, a, r[i]);
            a += 4;
        }
    }
    r[13] = sp;
    NEXT();
}
l_pop : {
    uint32_t list = d->imm, a = r[13];
    // Loaded words wait here until all of them have arrived, so a fault part of the way leaves the
    // registers and sp as they were.
    uint32_t vals[8];
    for (unsigned i = 0; i < 8; ++i) {
        if (list >> i & 1) {
            LOAD(4, a, vals[i]);
            a += 4;
        }
    }
    for (unsigned i = 0; i < 8; ++i)
        if (list >> i & 1) r[i] = vals[i];
    r[13] = a;
    NEXT();
}
l_pop_pc : {
    uint32_t list = d->imm, a = r[13], t;
    uint32_t vals[8];
    for (unsigned i = 0; i < 8; ++i) {
        if (list >> i & 1) {
            LOAD(4, a, vals[i]);
            a += 4;
        }
    }
    // pc was stored at the highest address, so it is read last. Registers and sp are updated
    // before its bit 0 is checked, because the pop has completed even when the new pc is unusable.
    LOAD(4, a, t);
    a += 4;
    for (unsigned i = 0; i < 8; ++i)
        if (list >> i & 1) r[i] = vals[i];
    r[13] = a;
    if (!(t & 1)) {
        pc = t;
        goto invstate;
    }
    BRANCH(t & ~1u);
}
// STM rn!, {list}: the registers as they were before the instruction; rn written back after.
l_stm : {
    uint32_t list = d->imm, a = r[d->b];
    for (unsigned i = 0; i < 8; ++i) {
        if (list >> i & 1) {
            STORE(4, a, r[i]);
            a += 4;
        }
    }
    // Writing the base back only here means that a fault in the loop leaves it unchanged, and that
    // a base in the list is stored with its old value.
    r[d->b] = a;
    NEXT();
}
// LDM rn!, {list}: no write-back when rn is in the list (it gets the loaded value).
l_ldm : {
    uint32_t list = d->imm, a = r[d->b];
    uint32_t vals[8];
    for (unsigned i = 0; i < 8; ++i) {
        if (list >> i & 1) {
            LOAD(4, a, vals[i]);
            a += 4;
        }
    }
    // The write-back comes before the loaded values are copied, so when rn is in the list its
    // loaded value overwrites the address.
    r[d->b] = a;
    for (unsigned i = 0; i < 8; ++i)
        if (list >> i & 1) r[i] = vals[i];
    NEXT();
}
l_cps:
    if (!(control_ & 1)) primask_ = d->imm;
    NEXT();

// BRANCH ends in a jump, so NEXT is reached only when the condition fails. The target was worked
// out by decode().
#define COND_BRANCH(label, cond)                                                                   \
    label:                                                                                         \
    if (cond) BRANCH(d->imm);                                                                      \
    NEXT();
    // After a compare, C means unsigned greater or equal, and N different from V means signed
    // less. Comparing 0x80000000 with 1 gives N 0, V 1 and C 1, so both BLT and BCS are taken.
    COND_BRANCH(l_beq, zf)
    COND_BRANCH(l_bne, !zf)
    COND_BRANCH(l_bcs, cf)
    COND_BRANCH(l_bcc, !cf)
    COND_BRANCH(l_bmi, nf)
    COND_BRANCH(l_bpl, !nf)
    COND_BRANCH(l_bvs, vf)
    COND_BRANCH(l_bvc, !vf)
    COND_BRANCH(l_bhi, cf && !zf)
    COND_BRANCH(l_bls, !cf || zf)
    COND_BRANCH(l_bge, nf == vf)
    COND_BRANCH(l_blt, nf != vf)
    COND_BRANCH(l_bgt, !zf && nf == vf)
    COND_BRANCH(l_ble, zf || nf != vf)
l_b:
    BRANCH(d->imm);
l_bl:
    // The return address must be computed before BRANCH moves d. It skips the 32-bit instruction
    // and carries the Thumb bit.
    r[14] = (PC() + 4) | 1;
    BRANCH(d->imm);
l_msr:
    // write_special works on the members, so the local flags are saved before the call and read
    // back after it. Without the first step, a write to another register would bring back old
    // flags; without the second, a write to the flags would be lost.
    n_ = nf, z_ = zf, c_ = cf, v_ = vf;
    write_special(d->c, r[d->b]);
    nf = n_, zf = z_, cf = c_, vf = v_;
    d += 2;
    DISPATCH();
l_mrs:
    // The flags may be what is being read, so the members are brought up to date first. Nothing
    // needs reloading, as read_special changes no state.
    n_ = nf, z_ = zf, c_ = cf, v_ = vf;
    r[d->a] = read_special(d->c);
    d += 2;
    DISPATCH();

fetch_outside:
    // A branch (or the last instruction) took pc out of code memory: the fetch faults there.
    fault(stop_info::kind::memory, pc);
    // An address that exists but holds data or devices is reported apart from one where nothing is
    // mapped.
    stop_.how =
        pc - ram_base < ram_size || pc - flash_base < flash_size || pc - device_base < device_size
            ? stop_info::access::fetch_non_exec
            : stop_info::access::fetch;
    stop_.address = pc;
    stop_.size = 2;
    goto out_at_pc;
invstate:
    // An interworking branch to an address with bit 0 clear: the chip leaves Thumb state and
    // faults on the next fetch. The branch itself has completed.
    fault(stop_info::kind::invstate, pc);
    goto out_at_pc;
faulted:
    ++budget; // the faulting instruction does not complete
    goto out;

// Both a used-up budget and a stop arrive here. d is on the next instruction in the first case and
// on the stopping one in the second, so a later run resumes from the right place.
out:
    pc = PC();
out_at_pc:
    // Whatever the way out, the local state has to be written back here, as the next slice and
    // get_state() read only the members.
    pc_ = pc;
    n_ = nf, z_ = zf, c_ = cf, v_ = vf;
    count_ += start - budget;
#undef DONE_BEFORE
#undef PC
#undef DISPATCH
#undef STOP_AFTER_THIS
#undef NEXT
#undef BRANCH
#undef SETNZ
#undef LOAD
#undef STORE
#undef ADDC
#undef COND_BRANCH
}

} // namespace sim
