#pragma once

// What the layers above (the RPC and the SOME/IP transport, discovery and
// gateway) rely on from the socket factory and the timers, as one suite of
// tests. A layer instantiates it with the factories it actually runs on:
//
//   INSTANTIATE_TEST_SUITE_P(Mine, Transport_conformance,
//                            ::testing::Values(Transport_environment{"mine", make_sockets, make_timers}));

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace asio {
class io_context;
}

namespace oz::com::service::net {
class Socket_factory;
}

namespace oz::com::service::chrono {
class Timer_factory;
}

namespace oz::com::service::testing {

struct Transport_environment {
    std::string name;
    // Both are called once per test, with the I/O service the test runs.
    std::function<std::shared_ptr<net::Socket_factory>(std::shared_ptr<asio::io_context>)> socket_factory;
    std::function<std::shared_ptr<chrono::Timer_factory>(std::shared_ptr<asio::io_context>)> timer_factory;
};

class Transport_conformance : public ::testing::TestWithParam<Transport_environment> {};

inline std::string environment_name(const ::testing::TestParamInfo<Transport_environment>& info)
{
    return info.param.name;
}

} // namespace oz::com::service::testing
