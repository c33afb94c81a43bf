// libFuzzer target over the INI reader: any file is read or refused; a file
// that is read gives only keys and values without white space.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/query_ini_fuzz_" + std::to_string(::getpid()) + ".ini";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto settings = std::make_shared<ini_file_reader::Settings>();
    ini_file_reader::IniFileReader reader;
    if (reader.ReadIniFile(path, settings) >= 0) {
        for (const auto& [key, value] : *settings) {
            if ((key + value).find_first_of(" \t\r\n\v\f") != std::string::npos) {
                std::abort();
            }
        }
    }
    ::unlink(path.c_str());
    return 0;
}
