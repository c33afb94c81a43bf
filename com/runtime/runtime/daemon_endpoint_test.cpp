#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "component_impl.h"
#include "daemon_endpoint.h"
#include "test_support.h"

namespace oz::com::runtime {
namespace {

using oz::com::service::net::Endpoint;

const std::string default_uds = std::string("uds://") + default_daemon_socket_path;
const std::string default_auds = std::string("auds://") + default_daemon_socket_path;

// Sets or clears one environment variable for the scope and restores it.
class Environment_variable {
public:
    Environment_variable(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        apply(value);
    }
    ~Environment_variable() { apply(m_old); }

    Environment_variable(const Environment_variable&) = delete;
    Environment_variable& operator=(const Environment_variable&) = delete;

private:
    void apply(const std::optional<std::string>& value)
    {
        if (value) {
            ::setenv(m_name, value->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

    const char* m_name;
    std::optional<std::string> m_old;
};

struct Environment_case {
    const char* name;
    std::optional<std::string> abstract_uds;
    std::optional<std::string> broker;
    std::string expected;
};

void PrintTo(const Environment_case& c, std::ostream* os) { *os << c.name; }

class Daemon_endpoint_from_environment : public ::testing::TestWithParam<Environment_case> {};

TEST_P(Daemon_endpoint_from_environment, builds_the_text_and_the_root_uses_it)
{
    const auto& param = GetParam();
    Environment_variable abstract_uds("NX_ARACOM_ABSTRACT_UDS", param.abstract_uds);
    Environment_variable broker("NX_ARASVCBROKERD", param.broker);

    EXPECT_EQ(daemon_endpoint_text_from_environment(), param.expected);

    Component_impl root(std::make_shared<test::Recording_logger>(), false, {});
    EXPECT_EQ(root.get_daemon_endpoint(), Endpoint::from_string(param.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Daemon_endpoint_from_environment,
    ::testing::Values(Environment_case{"neither", std::nullopt, std::nullopt, default_uds},
                      Environment_case{"abstract_empty", std::string(), std::nullopt, default_auds},
                      Environment_case{"abstract_any_value", std::string("0"), std::nullopt, default_auds},
                      Environment_case{"broker_path", std::nullopt, std::string("/tmp/x"), "uds:///tmp/x"},
                      Environment_case{"broker_empty", std::nullopt, std::string(), "uds://"},
                      Environment_case{"both", std::string(), std::string("broker"), "auds://broker"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Daemon_endpoint, given_endpoint_wins_over_the_environment)
{
    Environment_variable broker("NX_ARASVCBROKERD", std::string("/tmp/x"));
    const Endpoint given = Endpoint::from_string("uds:///tmp/given");
    Component_impl root(std::make_shared<test::Recording_logger>(), false, given);
    EXPECT_EQ(root.get_daemon_endpoint(), given);
}

TEST(Daemon_endpoint, stub_mode_leaves_it_unset)
{
    Component_impl with_endpoint(std::make_shared<test::Recording_logger>(), true,
                                 Endpoint::from_string("uds:///tmp/given"));
    Component_impl without(std::make_shared<test::Recording_logger>(), true, {});
    EXPECT_EQ(with_endpoint.get_daemon_endpoint().protocol(), Endpoint::protocol_none);
    EXPECT_EQ(without.get_daemon_endpoint().protocol(), Endpoint::protocol_none);
}

TEST(Daemon_endpoint, singleton_text_ignores_the_environment)
{
    Environment_variable abstract_uds("NX_ARACOM_ABSTRACT_UDS", std::string());
    Environment_variable broker("NX_ARASVCBROKERD", std::string("/tmp/x"));
    EXPECT_EQ(singleton_endpoint_text(""), default_uds);
    EXPECT_EQ(singleton_endpoint_text("tcp://127.0.0.1#1234"), "tcp://127.0.0.1#1234");
    // Not validated here: a text that does not parse gives the unset endpoint.
    EXPECT_EQ(singleton_endpoint_text("bogus"), "bogus");
    EXPECT_EQ(Endpoint::from_string(singleton_endpoint_text("bogus")).protocol(), Endpoint::protocol_none);
}

TEST(Daemon_endpoint, socket_path_text)
{
    EXPECT_EQ(endpoint_text_for_socket_path("", true), default_auds);
    EXPECT_EQ(endpoint_text_for_socket_path("", false), default_uds);
    EXPECT_EQ(endpoint_text_for_socket_path("/tmp/s", false), "uds:///tmp/s");
    EXPECT_EQ(endpoint_text_for_socket_path("/tmp/s", true), "auds:///tmp/s");
}

} // namespace
} // namespace oz::com::runtime
