// Lockstep: libunicorn runs with a hook before every instruction; in the hook our core runs the
// same instruction, and the states after the previous one are compared first.
#include "lockstep.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// There is no default case, so a compiler that warns about switches can point out a kind without a
// name.
const char *kind_name(stop_info::kind k) {
    switch (k) {
        case stop_info::kind::none: return "running";
        case stop_info::kind::requested: return "stop requested by the board";
        case stop_info::kind::limit: return "instruction limit";
        case stop_info::kind::bkpt: return "breakpoint";
        case stop_info::kind::halt: return "halt";
        case stop_info::kind::sleep: return "sleep";
        case stop_info::kind::lockup: return "lock-up";
        case stop_info::kind::memory: return "memory fault";
        case stop_info::kind::unaligned: return "unaligned access fault";
        case stop_info::kind::undefined: return "undefined instruction";
        case stop_info::kind::svc: return "supervisor call";
        case stop_info::kind::invstate: return "invalid state";
        case stop_info::kind::other: return "other stop";
    }
    return "?";
}

} // namespace

// Both hosts keep a pointer back to this object, so it must stay at the same address for as long
// as the engines use them.
lockstep::lockstep() : ours_(new armv6m), theirs_(new unicorn_engine) {
    fwd_.ls = this;
    rep_.ls = this;
}

// Our core works on the board's own memory, libunicorn on copies taken here, so a store by one
// engine cannot hide a wrong or absent store by the other. The engines hold raw pointers into the
// three vectors, which must not be resized afterwards.
bool lockstep::setup(const memory_map &mem, engine_host &host, std::string &error) {
    board_ = &host;
    code_.assign(mem.code, mem.code + code_size);
    ram_.assign(mem.ram, mem.ram + ram_size);
    flash_.assign(mem.flash, mem.flash + flash_size);
    memory_map theirs{code_.data(), ram_.data(), flash_.data()};
    if (!ours_->setup(mem, fwd_, error) || !theirs_->setup(theirs, rep_, error)) return false;
    ours_->set_write_log(&our_writes_);
    theirs_->set_step_hook(on_step, this, &their_writes_);
    return true;
}

// Both engines must start from the same state, because the first step compares them before
// anything has run.
void lockstep::set_state(const cpu_state &s) {
    ours_->set_state(s);
    theirs_->set_state(s);
}

void lockstep::code_written(uint32_t address, uint32_t size) {
    if (address < code_size) {
        // Clamps the range to the end of code memory without forming address + size, which could
        // wrap. For a write of 16 bytes starting 4 bytes before the end, n is 4.
        uint32_t n = size < code_size - address ? size : code_size - address;
        // The host wrote the board's code memory; libunicorn's copy follows.
        ours_->code_written(address, n);
        theirs_->code_written(address, n);
    }
}

// The board sees a read once, from our core; a second read could return something else, such as
// the next console byte. The queued value is what libunicorn gets when it runs the same
// instruction.
uint32_t lockstep::forward_host::device_read(uint32_t address, unsigned size, uint64_t count) {
    uint32_t v = ls->board_->device_read(address, size, count);
    ls->reads_.push_back({address, v});
    return v;
}

// Device writes reach the board from our core alone; replay_host discards libunicorn's, so output
// does not appear twice.
void lockstep::forward_host::device_write(uint32_t address, unsigned size, uint32_t value,
                                          uint64_t count) {
    ls->board_->device_write(address, size, value, count);
}

bool lockstep::forward_host::periodic(uint64_t count) {
    return ls->board_->periodic(count);
}

// Hands out the queued values in order. An address that does not match, or an empty queue, sets
// replay_miss_, which makes the next comparison fail whatever value is returned here.
uint32_t lockstep::replay_host::device_read(uint32_t address, unsigned, uint64_t) {
    if (ls->reads_taken_ >= ls->reads_.size() || ls->reads_[ls->reads_taken_].address != address) {
        ls->replay_miss_ = true;
        return 0xffffffffu;
    }
    return ls->reads_[ls->reads_taken_++].value;
}

void lockstep::on_step(void *user, uint32_t address) {
    ((lockstep *)user)->step(address);
}

std::string lockstep::describe(const stop_info &s) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s at pc 0x%08x", kind_name(s.what), s.pc);
    std::string out = buf;
    if (s.what == stop_info::kind::memory || s.what == stop_info::kind::unaligned) {
        std::snprintf(buf, sizeof buf, " (address 0x%08x, %u bytes)", s.address, s.size);
        out += buf;
    }
    if (!s.text.empty()) out += " (" + s.text + ")";
    return out;
}

// Compares what the last instruction did in both engines: registers, flags, memory writes and
// device reads. It has to run before our core goes on to the next instruction, while both have
// completed the same number. On a difference, `why` receives the full report.
bool lockstep::same_after_step(std::string &why) {
    cpu_state a, b;
    ours_->get_state(a);
    // Only MSR and CPS change PRIMASK and CONTROL; they are read from libunicorn after those.
    bool special = (last_insn_[0] & 0xfff0) == 0xf380 || (last_insn_[0] & 0xffe0) == 0xb660;
    // The first comparison reads everything, so differing start values are noticed. In the other
    // branch PRIMASK and CONTROL are copied from our core and compare equal by construction. As
    // examples, the halfwords 0xb662 and 0xb672 both give 0xb660 under the mask and take the full
    // read.
    if (special || compared_ == 0) {
        theirs_->get_state(b);
    } else {
        theirs_->get_core_state(b);
        b.primask = a.primask;
        b.control = a.control;
    }
    bool same = std::memcmp(a.r, b.r, sizeof a.r) == 0 && a.xpsr == b.xpsr &&
                a.primask == b.primask && a.control == b.control;
    // The sizes are checked first, so the index is valid in both logs. Order counts: the same two
    // stores the other way round are a difference.
    bool writes_same = our_writes_.size() == their_writes_.size();
    for (size_t i = 0; writes_same && i < our_writes_.size(); ++i) {
        const auto &w = our_writes_[i];
        const auto &x = their_writes_[i];
        writes_same = w.address == x.address && w.size == x.size && w.value == x.value;
    }
    // Fewer reads by libunicorn leave queue entries untaken; an extra one finds the queue used up
    // and sets replay_miss_.
    bool reads_same = reads_taken_ == reads_.size() && !replay_miss_;
    // The logs are emptied on agreement so that they cover one instruction at a time. On a
    // difference they are kept, as the report below prints them.
    if (same && writes_same && reads_same) {
        our_writes_.clear();
        their_writes_.clear();
        reads_.clear();
        reads_taken_ = 0;
        ++compared_;
        return true;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "lockstep: the engines differ after the instruction at 0x%08x (%04x %04x), "
                  "instruction %" PRIu64 "\n",
                  last_pc_, last_insn_[0], last_insn_[1], ours_->instructions());
    why = buf;
    why += "          our core     libunicorn\n";
    static const char *names[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                  "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    auto line = [&](const char *name, uint32_t x, uint32_t y) {
        std::snprintf(buf, sizeof buf, "  %-7s 0x%08x   0x%08x%s\n", name, x, y,
                      x != y ? "   <--" : "");
        why += buf;
    };
    for (int i = 0; i < 16; ++i)
        line(names[i], a.r[i], b.r[i]);
    line("xpsr", a.xpsr, b.xpsr);
    line("primask", a.primask, b.primask);
    line("control", a.control, b.control);
    auto writes = [&](const char *who, auto &log) {
        why += std::string("  memory writes by ") + who + ":";
        if (log.empty()) why += " none";
        for (const auto &w : log) {
            // The value is padded to two hex digits per byte, so a halfword 0x1f prints as 0x001f.
            std::snprintf(buf, sizeof buf, " [0x%08x]=0x%0*x", w.address, (int)w.size * 2, w.value);
            why += buf;
        }
        why += "\n";
    };
    writes("our core", our_writes_);
    writes("libunicorn", their_writes_);
    if (!reads_same)
        why += "  device reads differ (libunicorn read a device our core did not, or fewer)\n";
    return false;
}

// Reports the last instruction both engines were given, not the one about to run. Setting
// differed_ turns later step() calls into no-ops.
void lockstep::differ(const std::string &why) {
    differed_ = true;
    stop_ = {};
    stop_.what = stop_info::kind::other;
    stop_.pc = last_pc_;
    stop_.text = why;
    theirs_->stop_now();
}

// Called before libunicorn runs the instruction at `address`. For instructions A then B, step(A)
// compares the start states and runs A on our core; libunicorn runs A; step(B) compares the
// results of A and runs B on our core. Our core is thus one instruction ahead whenever this
// returns without a stop.
void lockstep::step(uint32_t address) {
    if (differed_ || stop_.what != stop_info::kind::none) return;
    // Reaching another step means libunicorn got through the instruction that stopped our core.
    if (ours_stopped_) {
        // Our core stopped at the instruction libunicorn has just completed.
        if (ours_stop_.what == stop_info::kind::unaligned) {
            stop_ = ours_stop_;
            stop_.text = "lockstep: an expected difference: libunicorn performs unaligned "
                         "accesses, the chip (and our core) fault";
            theirs_->stop_now();
            return;
        }
        differ("lockstep: our core stopped with " + describe(ours_stop_) +
               ", libunicorn went on to 0x" + [&] {
                   char b[16];
                   std::snprintf(b, sizeof b, "%08x", address);
                   return std::string(b);
               }());
        return;
    }
    std::string why;
    // This comes before the two ending checks below, so the last instruction of a run is compared
    // as well.
    if (!same_after_step(why)) {
        differ(why);
        return;
    }
    if (finish_after_next_) {
        stop_ = ours_stop_;
        theirs_->stop_now();
        return;
    }
    // The limit is a total, not a number for this run: if it has already been reached, nothing
    // more is executed. The pc reported is that of the next instruction.
    if (ours_->instructions() >= limit_) {
        stop_ = {};
        stop_.what = stop_info::kind::limit;
        stop_.pc = address;
        theirs_->stop_now();
        return;
    }
    last_pc_ = address;
    last_insn_[0] = last_insn_[1] = 0;
    // Outside code memory the halfwords stay 0: the report shows 0000 0000, and the comparison
    // does not treat the instruction as special.
    if (address + 3 < code_size) std::memcpy(last_insn_, code_.data() + address, 4);
    // run() takes a total, so one more than the present count executes a single instruction: after
    // 41 it is given 42. The normal outcome is therefore kind::limit.
    const stop_info &s = ours_->run(ours_->instructions() + 1);
    switch (s.what) {
        case stop_info::kind::limit: break;
        case stop_info::kind::requested:
            // The instruction completed; let libunicorn run it too before ending.
            ours_stop_ = s;
            finish_after_next_ = true;
            break;
        case stop_info::kind::halt:
        case stop_info::kind::sleep:
        case stop_info::kind::lockup:
        case stop_info::kind::invstate:
            // Board rules that stop before the next fetch: nothing more to compare.
            stop_ = s;
            theirs_->stop_now();
            break;
        // Faults, breakpoints and the like are not final yet. libunicorn now tries the same
        // instruction: if it stops too, run() compares the two stops; if it goes on, the next
        // step() reports that.
        default:
            ours_stop_ = s;
            ours_stopped_ = true;
            break;
    }
}

// libunicorn drives the run and our core follows from the step hook. libunicorn gets no limit of
// its own, since step() checks `limit_`.
const stop_info &lockstep::run(uint64_t limit) {
    limit_ = limit;
    stop_ = {};
    ours_stopped_ = finish_after_next_ = false;
    const stop_info &t = theirs_->run();
    // A stop decided in the hook takes precedence; what libunicorn returned is then just the
    // effect of stop_now().
    if (differed_ || stop_.what != stop_info::kind::none) return stop_;
    if (ours_stopped_) {
        // The kinds must match, and for a memory fault also the address and the type of access,
        // for a breakpoint the immediate. When they agree, our core's stop is the one handed to
        // the caller.
        bool same = t.what == ours_stop_.what;
        if (same && t.what == stop_info::kind::memory)
            same = t.address == ours_stop_.address && t.how == ours_stop_.how;
        if (same && t.what == stop_info::kind::bkpt) same = t.value == ours_stop_.value;
        if (same) {
            stop_ = ours_stop_;
            return stop_;
        }
        differ("lockstep: the engines stop differently at 0x" +
               [&] {
                   char b[16];
                   std::snprintf(b, sizeof b, "%08x", last_pc_);
                   return std::string(b);
               }() +
               ": our core " + describe(ours_stop_) + ", libunicorn " + describe(t));
        return stop_;
    }
    differ("lockstep: libunicorn stopped with " + describe(t) + " where our core went on");
    return stop_;
}

} // namespace sim
