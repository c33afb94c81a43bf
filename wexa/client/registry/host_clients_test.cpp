#include "registry/host_clients.h"


#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/rest/client.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/request.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "registry/test/fake_registry.h"
#include "test/process_memory.h"
#include "wexa/config/configuration_manager.h"
#include "wexa/service.h"
#include "wexa/service_registry.h"

namespace {

using wexa::config::Configuration;
using wexa::detail::AcceptValue;
using wexa::detail::DeriveHostConfiguration;
using wexa::detail::HostClients;

Configuration::WexaVersions versions(std::initializer_list<std::string> items)
{
    return Configuration::WexaVersions(items, ara::rest::GetDefaultAllocator());
}

std::vector<ara::rest::config::Configuration::HeaderField> headers_of(const ara::rest::config::Configuration& c)
{
    return {c.GetDefaultHeaders().begin(), c.GetDefaultHeaders().end()};
}

TEST(WexaHostClients, accept_names_json_then_each_protocol_version)
{
    EXPECT_EQ(AcceptValue(versions({})), "application/json");
    EXPECT_EQ(AcceptValue(versions({"1", "2"})),
              "application/json, application/vnd.wexa.v1+json, application/vnd.wexa.v2+json");
}

TEST(WexaHostClients, derived_configuration_keeps_tls_settings_and_headers)
{
    Configuration registry("reg.example:8443");
    ara::rest::config::Binding binding("reg.example", 8443);
    binding.SetCryptoPolicy(ara::rest::config::CryptoPolicy::kMandatory);
    binding.SetCACertificatePath("/ca.pem");
    registry.SetBindings(std::vector<ara::rest::config::Binding>{ara::rest::config::Binding("other", 1), binding});
    registry.SetTlsManifest("/manifest.json");
    registry.SetWexaVersions(versions({"3"}));

    ara::rest::config::CertificateData certificate;
    certificate.SetCertificateFilename("/client.pem");
    certificate.SetPrivateKeyFilename("/client.key");
    certificate.SetPrivateKeyPassphrase("secret");
    binding.SetCertificateData(certificate);
    registry.SetBindings(std::vector<ara::rest::config::Binding>{ara::rest::config::Binding("other", 1), binding});

    const std::string accept = "application/json, application/vnd.wexa.v3+json";
    const struct {
        bool credentials;
        std::vector<ara::rest::config::Configuration::HeaderField> given;
        std::vector<ara::rest::config::Configuration::HeaderField> derived;
    } cases[] = {
        {true, {}, {{"Accept", accept}}},
        {true, {{"X", "1"}, {"Accept", "text/plain"}}, {{"X", "1"}, {"Accept", "text/plain"}}},
        {true, {{"accept", "text/plain"}}, {{"accept", "text/plain"}, {"Accept", accept}}},
        {true, {{"Authorization", "Bearer a"}, {"Cookie", "c=1"}}, {{"Authorization", "Bearer a"}, {"Cookie", "c=1"}, {"Accept", accept}}},
        // A host that may not have the credentials gets the other fields.
        {false,
         {{"authorization", "Bearer a"}, {"X", "1"}, {"Proxy-Authorization", "b"}, {"COOKIE", "c=1"}},
         {{"X", "1"}, {"Accept", accept}}},
    };
    for (const auto& c : cases) {
        registry.SetDefaultHeaders(c.given);
        const Configuration derived = DeriveHostConfiguration(registry, "svc.example", 9000, c.credentials);
        EXPECT_EQ(derived.GetId(), "svc.example:9000");
        EXPECT_EQ(headers_of(derived), c.derived);
        EXPECT_EQ(derived.GetTlsManifest(), "/manifest.json");
        ASSERT_FALSE(derived.GetBindings().empty());
        const auto& own = derived.GetBindings().front();
        EXPECT_EQ(own.GetHost(), "svc.example");
        EXPECT_EQ(own.GetPort(), 9000);
        EXPECT_EQ(own.GetCryptoPolicy(), ara::rest::config::CryptoPolicy::kMandatory);
        EXPECT_EQ(own.GetCACertificatePath(), "/ca.pem");
        const auto& held = own.GetCertificateData();
        EXPECT_EQ(held.GetCertificateFilename(), c.credentials ? "/client.pem" : "");
        EXPECT_EQ(held.GetPrivateKeyFilename(), c.credentials ? "/client.key" : "");
        EXPECT_EQ(held.GetPrivateKeyPassphrase(), c.credentials ? "secret" : "");
    }
}

TEST(WexaHostClients, registry_credentials_reach_its_own_host_and_the_allowed_ones_only)
{
    // Three peers on loopback hosts of their own, one more on the
    // registry's host, all announced by the registry.
    wexa::test::FakeRegistry foreign({"--address", "127.0.0.2"});
    wexa::test::FakeRegistry allowed({"--address", "127.0.0.3"});
    wexa::test::FakeRegistry own_host;
    ASSERT_TRUE(foreign.Started() && allowed.Started() && own_host.Started())
        << foreign.Errors() << allowed.Errors() << own_host.Errors();
    const auto at = [](const char* host, const wexa::test::FakeRegistry& peer) {
        return std::string(host) + ":" + std::to_string(peer.Port());
    };
    wexa::test::FakeRegistry site({"--announce", at("127.0.0.2", foreign), "--announce", at("127.0.0.3", allowed),
                                   "--announce", at("127.0.0.1", own_host)});
    ASSERT_TRUE(site.Started()) << site.Errors();

    const std::string registry_key = "127.0.0.1:" + std::to_string(site.Port());
    Configuration registry(registry_key);
    registry.SetBindings(std::vector<ara::rest::config::Binding>{ara::rest::config::Binding("127.0.0.1", site.Port())});
    registry.SetDefaultHeaders(std::vector<ara::rest::config::Configuration::HeaderField>{
        {"Authorization", "Bearer registry-secret"}});
    wexa::config::ConfigurationManager::Instance().Add(registry);

    const auto view =
        ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(ara::rest::Uri::Builder(site.Base() + "/announced/").ToUri());
    view->SetCredentialHosts({"127.0.0.3"});
    ASSERT_TRUE(view->Refresh(false));
    const auto services = view->GetServices(false);
    ASSERT_EQ(services.size(), 3u);
    for (const auto& service : services) {
        ASSERT_TRUE(service->GetClient());
        ara::rest::Request get(ara::rest::RequestMethod::kGet, "http://" + service->GetUri().GetHost() + ":" +
                                                                  std::to_string(service->GetUri().GetPort()) +
                                                                  "/pinned/");
        EXPECT_NO_THROW(service->GetClient()->Send(get).get());
    }
    const std::string with = "Bearer registry-secret";
    ASSERT_EQ(site.WaitForRequests(1).size(), 1u);
    EXPECT_EQ(site.Credentials(), std::vector<std::string>{with});
    const struct {
        const wexa::test::FakeRegistry& peer;
        std::string seen;
    } peers[] = {{foreign, "-"}, {allowed, with}, {own_host, with}};
    for (const auto& p : peers) {
        ASSERT_EQ(p.peer.WaitForRequests(1).size(), 1u);
        EXPECT_EQ(p.peer.Credentials(), std::vector<std::string>{p.seen});
    }
}

TEST(WexaHostClients, one_client_per_host_and_registry_running_with_the_derived_configuration)
{
    wexa::test::FakeRegistry server;
    ASSERT_TRUE(server.Started());
    const std::string registry_key = "registry.invalid:" + std::to_string(server.Port());
    Configuration registry(registry_key);
    registry.SetBindings(std::vector<ara::rest::config::Binding>{ara::rest::config::Binding("registry.invalid", 1)});
    registry.SetWexaVersions(versions({"1", "2"}));
    wexa::config::ConfigurationManager::Instance().Add(registry);

    HostClients first(registry_key);
    HostClients second(registry_key);
    const auto client = first.FindOrCreateClient("127.0.0.1", server.Port());
    EXPECT_EQ(first.FindOrCreateClient("127.0.0.1", server.Port()), client);
    EXPECT_NE(second.FindOrCreateClient("127.0.0.1", server.Port()), client);
    EXPECT_EQ(first.Snapshot().size(), 1u);
    client->SetUnknownEventNotificationHandler([](const std::string&, const ara::rest::ogm::Object&) {});
    ASSERT_TRUE(client->IsUnknownEventNotificationHandlerSet());
    first.ClearUnknownEventHandlers();
    EXPECT_FALSE(client->IsUnknownEventNotificationHandlerSet());

    // What the client runs with: the derived configuration, not a plain one.
    const auto stored = ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>::Instance().Get(
        "127.0.0.1:" + std::to_string(server.Port()));
    const std::string accept = "application/json, application/vnd.wexa.v1+json, application/vnd.wexa.v2+json";
    EXPECT_EQ(headers_of(stored), (std::vector<ara::rest::config::Configuration::HeaderField>{{"Accept", accept}}));

    ara::rest::Request get(ara::rest::RequestMethod::kGet, server.Base() + "/pinned/");
    ASSERT_TRUE(client->Send(get).get());
    const auto log = server.WaitForRequests(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "GET /pinned/ inm=- accept=" + accept);

    // The JSON serializer reads the vendor types, each once however often
    // clients are made.
    HostClients third(registry_key);
    third.FindOrCreateClient("127.0.0.2", server.Port());
    const auto* json = ara::rest::serialize::SerializerRegistry::Instance().Get("application/json");
    ASSERT_NE(json, nullptr);
    const auto& types = json->GetMimeTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "application/vnd.wexa.v1+json"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "application/vnd.wexa.v2+json"), 1);
}

TEST(WexaHostClients, an_unknown_registry_key_fails_and_leaves_nothing)
{
    HostClients clients("nobody.invalid:1");
    EXPECT_THROW(clients.FindOrCreateClient("127.0.0.1", 1), ara::rest::ConfigurationException);
    EXPECT_TRUE(clients.Snapshot().empty());
}

TEST(WexaHostClients, make_client_keeps_a_stored_configuration)
{
    ara::rest::config::Configuration known("127.0.0.9:77");
    known.SetDefaultHeaders(std::vector<ara::rest::config::Configuration::HeaderField>{{"X-Kept", "yes"}});
    auto& store = ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>::Instance();
    store.Add(known);
    EXPECT_TRUE(HostClients::MakeClient("127.0.0.9", 77));
    EXPECT_EQ(headers_of(store.Get("127.0.0.9:77")),
              (std::vector<ara::rest::config::Configuration::HeaderField>{{"X-Kept", "yes"}}));

    EXPECT_TRUE(HostClients::MakeClient("127.0.0.9", 78));
    const auto plain = store.Get("127.0.0.9:78");
    ASSERT_EQ(plain.GetBindings().size(), 1u);
    EXPECT_EQ(plain.GetBindings().front().GetHost(), "127.0.0.9");
    EXPECT_EQ(plain.GetBindings().front().GetPort(), 78);
}

std::size_t thread_count()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

ara::rest::Uri registry_uri(const wexa::test::FakeRegistry& registry)
{
    return ara::rest::Uri::Builder(registry.Base() + "/services/").ToUri();
}

TEST(WexaHostClients, hosts_no_longer_announced_are_let_go_with_their_threads_and_configuration)
{
    // Services each on a port of its own that moves at every listing, so
    // that every listing lets every host go. Each host's client holds some
    // 16 KiB of heap and a thread: three listings' worth of clients kept
    // would show in the figures below many times over, and each costs a
    // thread's start and stop, which on two loaded cores are what takes
    // the time.
    constexpr int hosts = 200;
    const auto id = [](int listing, int host) { return "127.0.0.1:" + std::to_string(20000 + listing * hosts + host); };
    wexa::test::FakeRegistry site(
        {"--items", std::to_string(hosts), "--page-size", std::to_string(hosts), "--moving-ports"});
    ASSERT_TRUE(site.Started()) << site.Errors();
    const auto registry = ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(registry_uri(site));
    auto& store = wexa::config::ConfigurationManager::Instance();
    wexa::ServiceRegistry::SetMaxHostClients(2 * hosts);
    const std::unique_ptr<void, void (*)(void*)> restore(
        nullptr, [](void*) { wexa::ServiceRegistry::SetMaxHostClients(HostClients::kDefaultLimit); });
    ASSERT_TRUE(registry->Refresh(false));
    ASSERT_EQ(registry->GetServices(false).size(), static_cast<std::size_t>(hosts));
    EXPECT_EQ(registry->GetHostClientCount(), static_cast<std::size_t>(hosts));
    EXPECT_NO_THROW(store.Get(id(0, 0)));
    // One listing that moves every host before the figures are taken: the
    // clients made while as many go bring what this build keeps for the
    // threads it has run (the C library's stack cache; under
    // ThreadSanitizer traces and shadow, more when earlier cases left fewer
    // threads) to the level of this work. The figures after it are what
    // letting hosts go adds, whatever ran before in the process.
    ASSERT_TRUE(registry->Refresh(false));
    const std::size_t threads = thread_count();
    const std::size_t rss = wexa::test::RssBytes();
    const std::size_t heap = wexa::test::HeapBytes();
    for (int refresh = 0; refresh < 3; ++refresh) {
        ASSERT_TRUE(registry->Refresh(false));
    }
    const auto services = registry->GetServices(false);
    ASSERT_EQ(services.size(), static_cast<std::size_t>(hosts));
    EXPECT_EQ(registry->GetHostClientCount(), static_cast<std::size_t>(hosts));
    for (const auto& service : services) {
        ASSERT_TRUE(service->GetClient());
    }
    EXPECT_LE(thread_count(), threads + 10);
    EXPECT_LE(wexa::test::RssBytes(), rss + wexa::test::kRssSlack);
    // Some 300 KiB differ between two such figures; the 600 clients let go
    // hold about 10 MiB.
    EXPECT_LE(wexa::test::HeapBytes(), heap + 4u * 1024 * 1024);
    // The first listing's hosts left no configuration behind; the current
    // one's are there.
    EXPECT_THROW(store.Get(id(0, 0)), ara::rest::ConfigurationException);
    EXPECT_THROW(ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>::Instance().Get(
                     id(0, hosts - 1)),
                 ara::rest::ConfigurationException);
    EXPECT_NO_THROW(store.Get(id(4, 0)));
}

TEST(WexaHostClients, past_the_limit_an_idle_client_goes_and_one_in_use_is_never_taken)
{
    wexa::test::FakeRegistry site({"--items", "40", "--page-size", "40", "--moving-ports"});
    ASSERT_TRUE(site.Started()) << site.Errors();
    wexa::ServiceRegistry::SetMaxHostClients(25);
    const auto registry = ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(registry_uri(site));
    const bool fetched = registry->Refresh(false);
    wexa::ServiceRegistry::SetMaxHostClients(HostClients::kDefaultLimit);
    ASSERT_TRUE(fetched);
    // Each parsed service holds its client: the hosts past the limit are
    // refused, never a client in use taken away.
    EXPECT_EQ(registry->GetServices(false).size(), 25u);
    EXPECT_EQ(registry->GetHostClientCount(), 25u);

    // Clients that nothing holds any more make room.
    HostClients hosts(registry->GetRegistryKey());
    HostClients::SetLimit(2);
    auto first = hosts.FindOrCreateClient("127.0.0.1", 30001);
    auto second = hosts.FindOrCreateClient("127.0.0.1", 30002);
    EXPECT_THROW(hosts.FindOrCreateClient("127.0.0.1", 30003), ara::rest::ConfigurationException);
    first.reset();
    auto third = hosts.FindOrCreateClient("127.0.0.1", 30003);
    HostClients::SetLimit(HostClients::kDefaultLimit);
    EXPECT_EQ(hosts.Size(), 2u);
    EXPECT_EQ(hosts.FindOrCreateClient("127.0.0.1", 30002), second);
}

} // namespace
