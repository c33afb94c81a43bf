// libFuzzer target over the TCP table reader: any text gives an inode only
// from a line whose two address columns are exactly the ones asked for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "stream_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream table(text);
    const std::string local = "0100007F:1F90";
    const std::string remote = "0100007F:D431";
    const std::string inode = mbrt_socket::FindInodeInTable(table, local, remote);
    if (!inode.empty() && (text.find(local) == std::string::npos || text.find(remote) == std::string::npos)) {
        std::abort();
    }
    return 0;
}
