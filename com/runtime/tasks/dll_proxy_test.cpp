#include "oz/com/dll_proxy.h"

#include <gtest/gtest.h>

namespace oz::com {
namespace {

TEST(Dll_proxy, missing_library_leaves_null_handle_and_error_text)
{
    Dll_proxy dll("/nonexistent/libnothing_here.so");
    EXPECT_EQ(dll.handle, nullptr);
    EXPECT_FALSE(dll.error.empty());

    // Must not fall back to the symbols already loaded in the process.
    EXPECT_EQ(dll.get_function_address("malloc"), nullptr);
    EXPECT_TRUE(dll.parse_error());
    EXPECT_FALSE(dll.error.empty());
}

TEST(Dll_proxy, finds_present_symbols_and_reports_absent_ones)
{
    Dll_proxy dll("libm.so.6");
    ASSERT_NE(dll.handle, nullptr) << dll.error;
    EXPECT_TRUE(dll.error.empty());

    void* cos_address = dll.get_function_address("cos");
    EXPECT_NE(cos_address, nullptr);
    EXPECT_FALSE(dll.parse_error());
    EXPECT_TRUE(dll.error.empty());

    EXPECT_EQ(dll.get_function_address("no_such_function_in_libm"), nullptr);
    EXPECT_TRUE(dll.parse_error());
    EXPECT_NE(dll.error.find("no_such_function_in_libm"), std::string::npos);
}

} // namespace
} // namespace oz::com
