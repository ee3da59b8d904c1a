// ELF reader for board images: checks the header, collects PT_LOAD segments by physical address
// (so initialised data is loaded where the reset entry copies it from) and the function symbols.
#include "elf_image.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <sstream>

namespace sim {

// Works on an in-memory copy of the file. The headers and symbols are copied out with memcpy, so
// their alignment in the file does not matter. Segments and functions are appended, so start from
// an empty object; after a failure, segments stored before the bad entry are still there.
bool elf_image::load(const std::string &path, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string data = ss.str();
    // The length is compared with what is left after `off` rather than added to it, so huge values
    // cannot wrap round. With 100 bytes of data, off 90 and len 20 fail because 20 > 10.
    auto fits = [&](uint64_t off, uint64_t len) {
        return off <= data.size() && len <= data.size() - off;
    };

    Elf32_Ehdr eh;
    if (!fits(0, sizeof eh)) {
        error = path + " is not an ELF file";
        return false;
    }
    std::memcpy(&eh, data.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM) {
        error = path + " is not a 32-bit little-endian ARM ELF file";
        return false;
    }
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph;
        // The table is stepped by the entry size the file states, which may exceed the struct but
        // not fall short of it. The 64-bit product cannot wrap.
        uint64_t off = eh.e_phoff + (uint64_t)i * eh.e_phentsize;
        if (eh.e_phentsize < sizeof ph || !fits(off, sizeof ph)) {
            error = path + ": bad program header table";
            return false;
        }
        std::memcpy(&ph, data.data() + off, sizeof ph);
        // A segment without bytes in the file, such as purely zeroed data, has nothing to copy.
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
        if (!fits(ph.p_offset, ph.p_filesz)) {
            error = path + ": segment outside the file";
            return false;
        }
        elf_segment seg;
        seg.load_address = ph.p_paddr;
        seg.bytes.assign(data.begin() + ph.p_offset, data.begin() + ph.p_offset + ph.p_filesz);
        segments.push_back(std::move(seg));
    }
    if (segments.empty()) {
        error = path + " has nothing to load";
        return false;
    }

    // Function symbols: optional, only for reports.
    if (eh.e_shoff && eh.e_shentsize >= sizeof(Elf32_Shdr)) {
        for (unsigned i = 0; i < eh.e_shnum; ++i) {
            Elf32_Shdr sh;
            uint64_t off = eh.e_shoff + (uint64_t)i * eh.e_shentsize;
            // From here on a malformed table costs names, not the load: the loops break or move on
            // and the result stays true.
            if (!fits(off, sizeof sh)) break;
            std::memcpy(&sh, data.data() + off, sizeof sh);
            if (sh.sh_type != SHT_SYMTAB || !fits(sh.sh_offset, sh.sh_size)) continue;
            Elf32_Shdr strtab;
            // In a symbol table's header, sh_link is the index of the section holding its strings.
            uint64_t soff = eh.e_shoff + (uint64_t)sh.sh_link * eh.e_shentsize;
            if (sh.sh_link >= eh.e_shnum || !fits(soff, sizeof strtab)) continue;
            std::memcpy(&strtab, data.data() + soff, sizeof strtab);
            if (!fits(strtab.sh_offset, strtab.sh_size)) continue;
            for (uint64_t p = 0; p + sizeof(Elf32_Sym) <= sh.sh_size; p += sizeof(Elf32_Sym)) {
                Elf32_Sym sym;
                std::memcpy(&sym, data.data() + sh.sh_offset + p, sizeof sym);
                // Refusing name offsets outside the string table also keeps the subtraction below
                // from wrapping.
                if (ELF32_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_name >= strtab.sh_size)
                    continue;
                const char *name = data.data() + strtab.sh_offset + sym.st_name;
                // The name may lack a terminator, so the search for one ends with the table: at
                // offset 45 of 50, at most 5 characters are taken.
                size_t max = strtab.sh_size - sym.st_name;
                // Bit 0 of a function's value marks Thumb code and is not part of the address:
                // 0x101 is stored as 0x100.
                functions.push_back(
                    {sym.st_value & ~1u, sym.st_size, std::string(name, strnlen(name, max))});
            }
        }
        // function_at() searches by halves and depends on this order.
        std::sort(functions.begin(), functions.end(),
                  [](const elf_symbol &a, const elf_symbol &b) { return a.address < b.address; });
    }
    return true;
}

std::string elf_image::function_at(uint32_t address) const {
    // Finds the first function starting beyond `address`; the one before it is the candidate. With
    // functions at 0x100 (size 0x20) and 0x200, address 0x110 steps back to 0x100 and matches,
    // while 0x130 lies in the gap and gives "?".
    auto it = std::upper_bound(functions.begin(), functions.end(), address,
                               [](uint32_t a, const elf_symbol &s) { return a < s.address; });
    if (it == functions.begin()) return "?";
    --it;
    // A symbol of size 0 still matches its own start address.
    if (address >= it->address + std::max<uint32_t>(it->size, 1)) return "?";
    int status = 0;
    // The demangler allocates the result with malloc, hence the free() below. When it fails, the
    // name is returned as stored.
    char *plain = abi::__cxa_demangle(it->name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !plain) return it->name;
    std::string out = plain;
    std::free(plain);
    return out;
}

} // namespace sim
