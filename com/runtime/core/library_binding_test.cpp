// Built only with ThreadSanitizer: libcomrt is linked there so that its calls
// of functions it defines itself never leave it. A program may load an
// uninstrumented C++ library ahead of libcomrt (Botan, which pkgmand links
// through its own libraries) that exports its own copies of the standard
// library's inline functions, the shared and weak counts' among them. Bound
// to those, the count updates of libcomrt's pointers are invisible to the
// detector, and the last release of a weak pointer frees its control block
// with no ordering it can see.

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/com/recycling_allocator.h"

namespace {

std::string library_of(const void* address)
{
    Dl_info info{};
    return ::dladdr(address, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

// The functions the file defines whose calls from inside it still go through
// its procedure linkage table, i.e. wherever the dynamic linker finds them
// first.
std::vector<std::string> own_functions_bound_at_run_time(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<char> image(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)));
    file.seekg(0);
    file.read(image.data(), static_cast<std::streamsize>(image.size()));
    Elf64_Ehdr header{};
    if (image.size() < sizeof header) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::memcpy(&header, image.data(), sizeof header);
    if (header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shoff + std::size_t{header.e_shnum} * sizeof(Elf64_Shdr) > image.size()) {
        ADD_FAILURE() << path << " has no section table this test can read";
        return {};
    }
    const auto section = [&](std::size_t index) {
        Elf64_Shdr found{};
        std::memcpy(&found, image.data() + header.e_shoff + index * header.e_shentsize, sizeof found);
        return found;
    };
    const Elf64_Shdr names = section(header.e_shstrndx);
    std::vector<std::string> bound;
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        const Elf64_Shdr relocations = section(index);
        if (relocations.sh_type != SHT_RELA ||
            std::strcmp(image.data() + names.sh_offset + relocations.sh_name, ".rela.plt") != 0) {
            continue;
        }
        const Elf64_Shdr symbols = section(relocations.sh_link);
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (std::size_t at = 0; at + sizeof(Elf64_Rela) <= relocations.sh_size; at += sizeof(Elf64_Rela)) {
            Elf64_Rela relocation{};
            std::memcpy(&relocation, image.data() + relocations.sh_offset + at, sizeof relocation);
            Elf64_Sym symbol{};
            std::memcpy(&symbol, image.data() + symbols.sh_offset + ELF64_R_SYM(relocation.r_info) * sizeof(Elf64_Sym),
                        sizeof symbol);
            if (symbol.st_shndx != SHN_UNDEF && ELF64_ST_TYPE(symbol.st_info) == STT_FUNC) {
                bound.emplace_back(image.data() + strings.sh_offset + symbol.st_name);
            }
        }
    }
    return bound;
}

TEST(Library_binding, libcomrts_calls_of_its_own_functions_are_bound_inside_it)
{
    const std::string path = library_of(reinterpret_cast<const void*>(&nx::com::recycling::allocate));
    ASSERT_NE(path.find("libcomrt"), std::string::npos) << path;
    const auto bound = own_functions_bound_at_run_time(path);
    std::string listed;
    for (std::size_t i = 0; i < bound.size() && i < 10; ++i) {
        listed += "\n  " + bound[i];
    }
    EXPECT_TRUE(bound.empty()) << bound.size() << " functions of " << path << ", e.g." << listed;
}

} // namespace
