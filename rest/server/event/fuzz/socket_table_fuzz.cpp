// libFuzzer target: lines of the kernel's TCP socket tables. Whatever the
// line, the reader returns a row or nothing; a row's inode is decimal digits.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "event/client_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    const auto row = ara::rest::event::ParseSocketTableLine(line);
    if (row) {
        if (row->inode.empty() || row->inode.find_first_not_of("0123456789") != std::string::npos) {
            std::abort();
        }
    }
    ara::rest::event::IsLoopbackAddress(line);
    return 0;
}
