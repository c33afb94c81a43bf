// https through the request sender and the default TLS channels, against
// openssl s_server with a test CA: the server's name is the URI's host and
// its certificate must chain to the configured CA; an https target whose
// binding asks for no TLS gets an error and never a byte in clear.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/net/address_resolver.h"
#include "ara/rest/net/connection_manager.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "ara/rest/tls/channel_factory.h"
#include "io/io_service_runner.h"
#include "nx/testing/child_process.h"
#include "nx/testing/net.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "sender/request_sender.h"
#include "sender/test/test_ca.h"

namespace ara::rest::impl {
namespace {

using nx::testing::Child_process;
using test::TestCa;

class SenderTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ca.ready) << "openssl did not make the test certificates";
        // The address the resolver finds for localhost is where the peer
        // listens, so the name check is the only thing that differs.
        address = resolver.ResolveHostAndPort("https", "localhost", port).first;
        const std::string accept =
            (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + std::to_string(port);
        server = std::make_unique<Child_process>(std::vector<std::string>{
            "/usr/bin/openssl", "s_server", "-accept", accept, "-cert", ca.path("server.pem"), "-key",
            ca.path("server.key"), "-tls1_2", "-www"});
        ASSERT_TRUE(server->wait_for_output("ACCEPT")) << server->errors();
    }

    void TearDown() override
    {
        sender.reset();
        manager.SetAcceptConnections(false);
        manager.CloseAll();
        manager.WaitUntilAllClosed();
        runner.Stop();
    }

    void configure(const std::string& host, const std::string& ca_folder)
    {
        config::Binding binding(host, port);
        binding.SetCryptoPolicy(config::CryptoPolicy::kMandatory);
        binding.SetCACertificatePath(ca.path(ca_folder));
        configuration.SetBindings(std::vector<config::Binding>{binding});
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
        manager.Configure(configuration);
        sender = std::make_unique<RequestSender>(configuration, resolver, manager, [](std::error_code) {},
                                                 GetDefaultAllocator(), false);
    }

    Pointer<Reply> get(const std::string& host)
    {
        Request request(RequestMethod::kGet, "https://" + host + ":" + std::to_string(port) + "/");
        return sender->Send(request);
    }

    TestCa ca;
    std::uint16_t port = nx::testing::free_tcp_port();
    std::string address;
    std::unique_ptr<Child_process> server;
    config::Configuration configuration{"restcli_tls_" +
                                        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    tls::ChannelFactory factory;
    IOServiceRunner runner;
    net::ConnectionManager manager{runner.GetIOService(), &factory, GetDefaultAllocator()};
    net::AddressResolver resolver{runner.GetIOService()};
    std::unique_ptr<RequestSender> sender;
};

TEST_F(SenderTls, TheRightCaAndNameGetTheAnswer)
{
    configure("localhost", "ca");
    auto reply = get("localhost");
    EXPECT_EQ(reply->GetHeader().GetStatus(), 200);
    // s_server -www answers in HTTP/1.0 and ends the body by closing.
    EXPECT_NE(reply->GetBinary().get().find("Ciphers supported in s_server binary"), std::string::npos) << reply->GetBinary().get();
}

TEST_F(SenderTls, AnotherCaIsRefused)
{
    configure("localhost", "other");
    EXPECT_ANY_THROW(get("localhost"));
}

TEST_F(SenderTls, TheNameIsTheUrisHostNotTheAddress)
{
    // The certificate names localhost only: addressed by its address the
    // same server is not the one asked for.
    configure(address, "ca");
    EXPECT_ANY_THROW(get(address));
}

TEST_F(SenderTls, HttpsToABindingWithoutTlsNeverGoesOutInClear)
{
    // A plain peer that logs whatever it reads.
    Child_process plain({"/usr/bin/python3", RESTCLI_HTTP_ORACLE});
    std::istringstream words(plain.read_until("\n"));
    std::string tag;
    std::uint16_t plain_port = 0;
    words >> tag >> plain_port;
    ASSERT_EQ(tag, "PORTS");
    configuration.SetTimeout(std::chrono::seconds(2));
    configuration.SetBindings(std::vector<config::Binding>{config::Binding("127.0.0.1", plain_port)});
    config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
    manager.Configure(configuration);
    sender = std::make_unique<RequestSender>(configuration, resolver, manager, [](std::error_code) {},
                                             GetDefaultAllocator(), false);
    Request request(RequestMethod::kGet, "https://127.0.0.1:" + std::to_string(plain_port) + "/secret");
    EXPECT_ANY_THROW(sender->Send(request));
    EXPECT_EQ(plain.output().find("REQ "), std::string::npos) << plain.output();
}

} // namespace
} // namespace ara::rest::impl
