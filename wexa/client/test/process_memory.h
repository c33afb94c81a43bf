#pragma once

// What the client tests read of their own process's memory: the resident
// set, the bytes held on the heap now, and the slack a bound on the
// resident set needs under AddressSanitizer.

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator statistics (their header does not come with g++).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace wexa::test {

#if defined(__SANITIZE_ADDRESS__)
// Freed blocks stay resident in AddressSanitizer's quarantine (256 MiB).
inline constexpr std::size_t kRssSlack = (64u + 256u) * 1024 * 1024;
#elif defined(__SANITIZE_THREAD__)
// ThreadSanitizer keeps the shadow of every page once touched and the
// traces of ended threads resident.
inline constexpr std::size_t kRssSlack = (64u + 256u) * 1024 * 1024;
#else
inline constexpr std::size_t kRssSlack = 64u * 1024 * 1024;
#endif

inline std::size_t RssBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The bytes the program holds on the heap now (not what the allocator keeps
// for later, nor a sanitizer's quarantine).
inline std::size_t HeapBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

} // namespace wexa::test
