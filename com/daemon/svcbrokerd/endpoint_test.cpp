/*
 * Checks how the socket endpoint text is put together and exactly where its length limit lies, for
 * both path and abstract names. A test logger records the incident and throws in place of ending
 * the process, which makes the fatal case observable.
 */
#include "endpoint.h"

#include <gtest/gtest.h>

#include "options.h"
#include "test_logger.h"

namespace oz::com::svcbrokerd {
namespace {

using testing::Terminated;
using testing::Test_logger;

TEST(Make_uds_endpoint, empty_path_takes_the_default)
{
    Test_logger logger;
    EXPECT_EQ(make_uds_endpoint(false, "", default_sm_endpoint, logger).to_string(),
              "uds:///var/run/adaptive/ara_Com/ara_com_sm");
    // Reserved characters count only towards the limit; the text itself stays the bare prefix.
    EXPECT_EQ(make_uds_endpoint(false, "", default_gw_endpoint, logger, gateway_counter_digits).to_string(),
              "uds:///var/run/adaptive/ara_Com/ara_com_sr_gw_");
    EXPECT_EQ(make_uds_endpoint(true, "", default_sm_endpoint, logger).to_string(),
              "auds:///var/run/adaptive/ara_Com/ara_com_sm");
    EXPECT_EQ(make_uds_endpoint(false, "/tmp/x.sock", default_sm_endpoint, logger).to_string(), "uds:///tmp/x.sock");
    EXPECT_TRUE(logger.lines().empty());
}

TEST(Make_uds_endpoint, path_length_limit)
{
    struct Case {
        bool abstract;
        std::size_t path_length;
        std::size_t reserved;
        bool accepted;
    };
    const Case cases[] = {
        {false, 106, 0, true},
        {false, 107, 0, false},
        {true, 106, 0, true},
        {true, 107, 0, false},
        // Room for the largest counter that is appended to a gateway prefix.
        {false, 96, gateway_counter_digits, true},
        {false, 97, gateway_counter_digits, false},
        {true, 96, gateway_counter_digits, true},
        {true, 97, gateway_counter_digits, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "abstract " << c.abstract << " length " << c.path_length << " reserved " << c.reserved);
        // A fresh logger for each case, so the counts below start at zero.
        Test_logger logger;
        // The leading slash is part of the tested length.
        const std::string path = "/" + std::string(c.path_length - 1, 'p');
        if (c.accepted) {
            const auto endpoint = make_uds_endpoint(c.abstract, path, default_sm_endpoint, logger, c.reserved);
            EXPECT_EQ(endpoint.to_string(), (c.abstract ? "auds://" : "uds://") + path);
            EXPECT_TRUE(logger.lines().empty());
        } else {
            // The exception comes from the logger's terminate, so the std::length_error behind it
            // is not reached.
            EXPECT_THROW(make_uds_endpoint(c.abstract, path, default_sm_endpoint, logger, c.reserved), Terminated);
            // Must hold before the first line is read below.
            ASSERT_EQ(logger.lines().size(), 1u);
            EXPECT_EQ(logger.lines()[0].text, "UNIX domain socket path name too long.");
            EXPECT_EQ(logger.lines()[0].id, 0x50000007u);
            EXPECT_EQ(logger.lines()[0].severity, 0);
            EXPECT_EQ(logger.terminations(), 1);
        }
    }
}

} // namespace
} // namespace oz::com::svcbrokerd
