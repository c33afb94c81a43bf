// What sets the two libraries apart: libtlssock has no drop at all.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "nx/testing/child_process.h"

namespace {

// The exported names of a library that hold `fragment`.
std::string exported_with(const std::string& library, const std::string& fragment)
{
    const std::string nm = nx::testing::find_program("nm");
    if (nm.empty()) {
        // Not empty, so the comparison with "" fails and shows the cause.
        return "nm missing";
    }
    // -D lists the dynamic symbols, -C demangles them so that C++ names can be searched, and
    // --defined-only leaves out what the library merely imports.
    nx::testing::Child_process listing({nm, "-D", "-C", "--defined-only", library});
    EXPECT_TRUE(listing.wait_for_exit());
    std::string found;
    std::size_t start = 0;
    const std::string text = listing.output();
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.find(fragment) != std::string::npos) {
            found += line + "\n";
        }
        // A last line without a newline is still examined; start then moves to the end of the text
        // and the loop stops.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return found;
}

TEST(Libraries, only_the_drop_build_exports_drop_operations)
{
    for (const char* fragment : {"dropTLS", "Droppable", "try_drop"}) {
        EXPECT_EQ(exported_with(TLSSOCK_LIBRARY, fragment), "") << fragment;
        EXPECT_NE(exported_with(TLSSOCK_DROP_LIBRARY, fragment), "") << fragment;
    }
    EXPECT_NE(exported_with(TLSSOCK_LIBRARY, "qzg::tls::initTLSLib()"), "");
}

TEST(Libraries, a_plug_in_compiled_for_the_other_build_does_not_load)
{
    // The matching plug-in is the control: it shows that loading works here, so that the refusal
    // below can be put down to the marker symbol.
    void* matched = ::dlopen(TLSSOCK_ABI_MATCHED, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(matched, nullptr) << ::dlerror();
    EXPECT_EQ(::dlopen(TLSSOCK_ABI_MIXED, RTLD_NOW | RTLD_LOCAL), nullptr);
    // Fetched straight after the failed dlopen, since dlerror() reports the latest error and
    // clears it.
    const char* reason = ::dlerror();
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(std::string(reason).find("nx_tlssock_abi_drop"), std::string::npos) << reason;
}

} // namespace
