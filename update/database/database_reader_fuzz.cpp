// Any bytes as "installation_database.json": the reader answers entries or
// refuses with std::invalid_argument, and what it answers writes out and
// reads back as the same document.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "database/installation_database.h"

namespace {

// A folder of its own, removed with its two files when the run ends.
struct Workspace {
    Workspace()
    {
        std::string pattern = "/tmp/ucm_database_fuzz_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            __builtin_trap();
        }
        path = pattern;
    }
    ~Workspace()
    {
        ::unlink((path + "/db.json").c_str());
        ::unlink((path + "/again.json").c_str());
        ::rmdir(path.c_str());
    }
    std::string path;
};

const std::string& folder()
{
    static const Workspace workspace;
    return workspace.path;
}

void write(const std::string& name, const void* data, std::size_t size)
{
    std::ofstream out(folder() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using ara::ucm::Installation_database;
    write("db.json", data, size);
    try {
        const auto entries = Installation_database::read_entries(folder(), "db.json");
        const std::string text = Installation_database::to_json(entries).dump(4);
        write("again.json", text.data(), text.size());
        const auto again = Installation_database::read_entries(folder(), "again.json");
        if (Installation_database::to_json(again).dump(4) != text) {
            __builtin_trap();
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
