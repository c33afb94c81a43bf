// Transmit sockets whose set-up fails: the socket is closed again, open
// reports false and the lines name what was wrong.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config.h"
#include "nx/testing/log_capture.h"
#include "sockets.h"

namespace oz::udpnm {
namespace {

using ara::log::LogLevel;

TEST(NmTxSocket, SetUpFailuresCloseTheSocketAndSayWhy)
{
    struct Row {
        const char* what;
        bool ipv6;
        NmSocketConfig config;
        std::vector<std::pair<LogLevel, std::string>> lines;
    };
    NmSocketConfig bad_source;
    bad_source.MulticastGroup = "239.1.2.3";
    bad_source.Port = 30490;
    bad_source.SourceIP = "not-an-address";
    bad_source.SourcePort = 30491;
    NmSocketConfig bad_v6_source;
    bad_v6_source.MulticastGroup = "ff02::1";
    bad_v6_source.SourceIP = "fe80::zz";
    const std::vector<Row> rows = {
        {"IPv4 source that is no address",
         false,
         bad_source,
         {{LogLevel::kError, "Could not bind IPV4 Tx UDP socket to Source IP and port not-an-address -> 30491"},
          {LogLevel::kFatal, "Could not setup IPV4 UDP Tx socket for Port 30490"},
          {LogLevel::kError, "Could not setup UDP Tx socket"}}},
        {"IPv6 source that is no address",
         true,
         bad_v6_source,
         {{LogLevel::kError, "Could not setup Source IP for IPV6 Tx UDP socket fe80::zz"},
          {LogLevel::kError, "Could not setup UDP Tx socket"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        nx::testing::Log_capture log;
        NmUdpTxSocket v4;
        NmUdpTxSocketIpv6 v6;
        NmTxSocket& socket = row.ipv6 ? static_cast<NmTxSocket&>(v6) : v4;
        EXPECT_FALSE(socket.open(row.config));
        for (const auto& [level, text] : row.lines) {
            EXPECT_TRUE(log.contains(level, text)) << text;
        }
        // Closed on the failure: nothing goes out, and a second close is harmless.
        const std::uint8_t byte = 0;
        EXPECT_FALSE(socket.send(&byte, 1));
        socket.close();
    }
}

// The group text that is no IPv6 address is named with the descriptor.
TEST(NmTxSocket, AnIpv4GroupOnAnIpv6SocketNamesDescriptorAndGroup)
{
    nx::testing::Log_capture log;
    NmSocketConfig config;
    config.MulticastGroup = "239.1.2.3";
    NmUdpTxSocketIpv6 socket;
    EXPECT_FALSE(socket.open(config));
    const auto lines = log.containing(" 239.1.2.3 does not contain a character string representing a valid network "
                                      "address in the specified address family.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().text.rfind("Could not set up IPV6 UDP Tx socket ", 0), 0u) << lines.front().text;
}

} // namespace
} // namespace oz::udpnm
