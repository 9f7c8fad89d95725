// The dynamic symbol table of the built videoeffect.so, read from the file.
#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "effect_registry.h"
#include "elf_file.h"
#include "hook_module.h"

namespace {

struct Symbol {
    std::string name;
    int type;       // STT_*
    int binding;    // STB_*
    int visibility; // STV_*
};

// The defined global and weak symbols of the file's .dynsym section.
std::vector<Symbol> DefinedDynamicSymbols(const std::string &path)
{
    const ElfFile file(path);
    std::vector<Symbol> symbols;
    // Entry 0 is the null symbol.
    file.ForEachEntry<Elf64_Sym>(
        SHT_DYNSYM, 1, [&](const Elf64_Sym &sym, const Elf64_Shdr &strtab) {
            // Undefined symbols are imports; LOCAL ones are no exports either
            // (aarch64's linker keeps the section symbols of .init and .data in
            // .dynsym).
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL)
                return true;
            const char *name = file.String(strtab.sh_offset + sym.st_name);
            symbols.push_back({name ? name : "", ELF64_ST_TYPE(sym.st_info),
                               ELF64_ST_BIND(sym.st_info), ELF64_ST_VISIBILITY(sym.st_other)});
            return true;
        });
    return symbols;
}

std::string Demangled(const std::string &name)
{
    int status = 0;
    char *text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0)
        return name;
    std::string result = text;
    std::free(text);
    return result;
}

TEST(ModuleExports, ExactlyTheHookInterfaceAndTheEngineClass)
{
    const std::map<std::string, int> plain = {
        {"Configure", STT_FUNC},
        {"Process", STT_FUNC},
        {"Release", STT_FUNC},
        {"parse_options", STT_FUNC},
        {"show_help_options", STT_FUNC},
        {"print_error", STT_FUNC},
        {"parse_arg_file", STT_FUNC},
        {"options", STT_OBJECT},
        {"effect_width", STT_OBJECT},
        {"effect_height", STT_OBJECT},
        {"effect_type", STT_OBJECT},
        {"effect_array", STT_OBJECT},
        {"effect_array_count", STT_OBJECT},
        {"effect_brightness", STT_OBJECT},
        {"effect_contrast", STT_OBJECT},
        {"effect_saturation", STT_OBJECT},
        {"effect_eleft", STT_OBJECT},
        {"effect_etop", STT_OBJECT},
        {"effect_ewidth", STT_OBJECT},
        {"effect_eheight", STT_OBJECT},
        {"effect_blocksize", STT_OBJECT},
    };
    const std::set<std::string> class_data = {
        "vtable for CVideoEffect", "typeinfo for CVideoEffect", "typeinfo name for CVideoEffect"};
    // Every method of the class, by name: the engine's own and one for each
    // effect of the registry that has one (effects added later have none:
    // the class's interface stays as it is). The constructor and the
    // destructor come in their several ABI variants.
    std::set<std::string> methods = {
        "CVideoEffect",       "~CVideoEffect",      "CreateVideoEffect",
        "DestroyVideoEffect", "SetEffectParameter", "SetSpecialEffectType",
        "SetCpuFlag",         "SetEffectArea",      "SetSpecialEffectArray",
        "ProcessFrame",       "YUVColorAdjust",     "ConvertY",
        "ConvertUV",          "SetMosaicBlockSize",
    };
    for (const EffectInfo &e : kEffectRegistry)
        if (e.method)
            methods.insert(e.method_name);

    std::set<std::string> seen_plain, seen_methods, seen_class_data;
    int constructors = 0, destructors = 0;
    for (const Symbol &sym : DefinedDynamicSymbols(ModulePath())) {
        const std::string name = Demangled(sym.name);
        EXPECT_EQ(sym.visibility, STV_DEFAULT) << name;
        auto p = plain.find(sym.name);
        if (p != plain.end()) {
            EXPECT_EQ(sym.type, p->second) << name;
            EXPECT_EQ(sym.binding, STB_GLOBAL) << name;
            seen_plain.insert(sym.name);
            continue;
        }
        if (class_data.count(name)) {
            seen_class_data.insert(name);
            continue;
        }
        const std::string prefix = "CVideoEffect::";
        if (name.compare(0, prefix.size(), prefix) == 0 && sym.type == STT_FUNC) {
            const std::string method = name.substr(prefix.size(), name.find('(') - prefix.size());
            if (methods.count(method)) {
                seen_methods.insert(method);
                constructors += method == "CVideoEffect";
                destructors += method == "~CVideoEffect";
                continue;
            }
        }
        ADD_FAILURE() << "unexpected export " << sym.name << " (" << name << ")";
    }
    EXPECT_EQ(seen_plain.size(), plain.size());
    EXPECT_EQ(seen_class_data, class_data);
    EXPECT_EQ(seen_methods, methods);
    EXPECT_EQ(constructors, 2);
    EXPECT_EQ(destructors, 3);
}

} // namespace
