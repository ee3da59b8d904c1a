// Writing a run's instruction profile: per-address counts summed per ELF function symbol.
#include "profile.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <cerrno>

namespace sim {

namespace {
// Reduces the per-halfword counters to a text report with two tables, one by function and one by
// address. The first comes from a single pass that walks the counters and the address-sorted
// function list together, so an unsorted list would put counts in the wrong place. Percentages in
// both are shares of the same total, which includes code that belongs to no function.
constexpr size_t hottest_addresses = 100;
}

bool profile::write(const std::string &path, const elf_image &image, std::string &error) const {
    struct row {
        uint64_t count;
        std::string name;
    };
    std::vector<row> rows;
    uint64_t total = 0, unknown = 0;
    const auto &fns = image.functions; // sorted by address
    size_t f = 0;
    uint64_t current = 0;
    for (size_t slot = 0; slot < counts_.size(); ++slot) {
        uint64_t n = counts_[slot];
        if (n == 0) continue;
        total += n;
        uint32_t address = (uint32_t)slot * 2;
        while (f + 1 < fns.size() && fns[f + 1].address <= address) {
            // The finished function's sum must be stored before f moves on, since current belongs
            // to fns[f]. Functions with no counts get no row.
            if (current) rows.push_back({current, image.function_at(fns[f].address)});
            current = 0;
            ++f;
        }
        // A symbol of size 0 still covers one halfword: at 0x200 it takes slot 0x100 and nothing
        // after. Addresses before the first function, or in a gap between two, go to unknown.
        if (f < fns.size() && address >= fns[f].address &&
            address < fns[f].address + std::max<uint32_t>(fns[f].size, 2))
            current += n;
        else
            unknown += n;
    }
    // No later symbol follows the last function to trigger the store in the loop.
    if (current && f < fns.size()) rows.push_back({current, image.function_at(fns[f].address)});
    if (unknown) rows.push_back({unknown, "(code outside any function symbol)"});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const row &a, const row &b) { return a.count > b.count; });

    FILE *out = std::fopen(path.c_str(), "w");
    if (!out) {
        error = "cannot write profile " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fprintf(out, "# instructions executed per function, %" PRIu64 " in all\n", total);
    std::fprintf(out, "# %14s %7s %7s  function\n", "instructions", "share", "cumul.");
    double cumulative = 0;
    for (const auto &r : rows) {
        double share = total ? 100.0 * (double)r.count / (double)total : 0;
        cumulative += share;
        std::fprintf(out, "%16" PRIu64 " %6.2f%% %6.2f%%  %s\n", r.count, share, cumulative,
                     r.name.c_str());
    }
    // The hottest code addresses, for reading beside a disassembly of the image.
    std::vector<std::pair<uint64_t, uint32_t>> hot;
    for (size_t slot = 0; slot < counts_.size(); ++slot)
        if (counts_[slot]) hot.push_back({counts_[slot], (uint32_t)slot * 2});
    size_t shown = std::min<size_t>(hot.size(), hottest_addresses);
    // Orders just the entries to be printed; the rest stay in no particular order, as do ties.
    std::partial_sort(hot.begin(), hot.begin() + (std::ptrdiff_t)shown, hot.end(),
                      [](const auto &a, const auto &b) { return a.first > b.first; });
    std::fprintf(out, "\n# the %zu hottest code addresses\n# %14s %7s  address\n", shown,
                 "instructions", "share");
    for (size_t i = 0; i < shown; ++i) {
        double share = total ? 100.0 * (double)hot[i].first / (double)total : 0;
        std::fprintf(out, "%16" PRIu64 " %6.2f%%  0x%08x %s\n", hot[i].first, share,
                     hot[i].second, image.function_at(hot[i].second).c_str());
    }
    // Buffered text may reach the file only now, so a full disk can first show here.
    bool ok = std::fclose(out) == 0;
    if (!ok) error = "cannot write profile " + path + ": " + std::strerror(errno);
    return ok;
}

} // namespace sim
