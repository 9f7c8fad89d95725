// A 64-bit ELF file read whole, with bounds-checked access to its sections:
// what the export and linkage tests read of the built shared objects.
#pragma once

#include <elf.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class ElfFile {
public:
    // Reads path; a file that is missing, short or not 64-bit ELF is a test
    // failure, and the file then has no sections.
    explicit ElfFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!At(0, sizeof(header_))) {
            ADD_FAILURE() << path << " is missing or too short";
            return;
        }
        std::memcpy(&header_, bytes_.data(), sizeof(header_));
        if (std::memcmp(header_.e_ident, ELFMAG, SELFMAG) != 0 ||
            header_.e_ident[EI_CLASS] != ELFCLASS64) {
            ADD_FAILURE() << path << " is not a 64-bit ELF file";
            header_.e_shnum = 0;
        }
    }

    // size bytes at offset, or null where they are not all inside the file.
    const char *At(size_t offset, size_t size) const
    {
        if (offset > bytes_.size() || size > bytes_.size() - offset)
            return nullptr;
        return bytes_.data() + offset;
    }

    // The NUL-ended string at offset, or null where it does not end inside
    // the file.
    const char *String(size_t offset) const
    {
        const char *s = At(offset, 1);
        return s && std::memchr(s, '\0', bytes_.size() - offset) ? s : nullptr;
    }

    // Calls visit(entry, string table) for each entry of type T in every
    // section of the given type, from entry index first on; visit returns
    // false to end the section.
    template <typename T, typename Visit>
    void ForEachEntry(uint32_t section_type, size_t first, Visit visit) const
    {
        for (size_t i = 0; i < header_.e_shnum; i++) {
            const Elf64_Shdr sh = Section(i);
            if (sh.sh_type != section_type)
                continue;
            const Elf64_Shdr strtab = Section(sh.sh_link);
            for (size_t k = first; k < sh.sh_size / sizeof(T); k++) {
                T entry;
                const char *p = At(sh.sh_offset + k * sizeof(entry), sizeof(entry));
                if (!p)
                    break;
                std::memcpy(&entry, p, sizeof(entry));
                if (!visit(entry, strtab))
                    break;
            }
        }
    }

private:
    Elf64_Shdr Section(size_t i) const
    {
        Elf64_Shdr sh{};
        if (const char *p = At(header_.e_shoff + i * header_.e_shentsize, sizeof(sh)))
            std::memcpy(&sh, p, sizeof(sh));
        return sh;
    }

    std::vector<char> bytes_;
    Elf64_Ehdr header_{};
};
