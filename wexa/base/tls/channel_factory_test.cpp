// The factory on a stand-in plug-in loaded by path: which libraries it
// loads, what it asks the TLS manager for each connection, and when it
// refuses a connection rather than let it run in plain text.

#include "wexa/tls/channel_factory.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ara/rest/exception.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "tls/test/fake_tls_manager.h"
#include "wexa/tls/tls_manager_channel.h"
#include "wexa/config/configuration.h"
#include "wexa/config/configuration_manager.h"

namespace wexa_tls_factory_test {

using ara::rest::config::Binding;
using ara::rest::config::CryptoPolicy;
using nx::tls_manager::Policy;
using wexa::tls::testing::Fake_journal;

using Factory = wexa::tls::ChannelFactory;

// The policy defaults to kOff, so a test that names none leaves the choice between TLS and plain
// text to the factory and the TLS manager.
Binding binding(const std::string& host, std::uint16_t port, CryptoPolicy policy = CryptoPolicy::kOff)
{
    Binding result(host, port);
    result.SetCryptoPolicy(policy);
    return result;
}

class ChannelFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded here first, so that the factory's load finds it and the
        // test sees the journal of the very library the factory uses.
        m_plugin = ::dlopen(WEXA_FAKE_TLS_MANAGER, RTLD_NOW);
        // A fatal failure in SetUp keeps the test body from running, so no test meets a null
        // journal.
        ASSERT_NE(m_plugin, nullptr) << ::dlerror();
        auto journal = reinterpret_cast<wexa::tls::testing::Fake_journal_function>(
            ::dlsym(m_plugin, wexa::tls::testing::fake_journal_symbol));
        ASSERT_NE(journal, nullptr);
        m_journal = journal();
        // The journal is a static of the plug-in, which this fixture never unloads, so calls and
        // answers set by an earlier test in the process would still be there.
        m_journal->clear();
        m_manifest = m_dir.write("manifest.txt", "fake manifest");
    }

    // An instance on 127.0.0.1:443 with the given TLS manager.
    std::string instance(const std::string& manifest, const std::string& library)
    {
        // The counter gives each call within a test an id of its own, so a loop over refusal()
        // registers a new instance for every library.
        const std::string id = "wexa_tls_factory_" + std::to_string(++m_instances);
        wexa::config::Configuration configuration(id);
        configuration.SetBindings(std::vector<Binding>{Binding("127.0.0.1", 443)});
        configuration.SetTlsManifest(manifest);
        configuration.SetTlsLibrary(library);
        wexa::config::ConfigurationManager::Instance().Add(configuration);
        return id;
    }

    void configure(Factory& factory, const std::string& manifest, const std::string& library)
    {
        // The factory is handed only the instance's id. The manifest and library paths reach it
        // through the ConfigurationManager, where instance() has put them.
        factory.Configure(ara::rest::config::Configuration(instance(manifest, library)));
    }

    // Configure's refusal, with its text.
    std::string refusal(const std::string& manifest, const std::string& library)
    {
        // A fresh factory for each attempt, so neither an earlier refusal nor an earlier component
        // can affect the result.
        Factory factory;
        try {
            configure(factory, manifest, library);
        } catch (const ara::rest::ConfigurationException& e) {
            // A Configure that throws must leave the factory unconfigured.
            EXPECT_FALSE(factory.IsConfigured());
            return e.what();
        }
        // Stands for "no exception"; tests compare against this word. The factory ends with this
        // call, so an accepted component is released again before the caller sees the answer.
        return "accepted";
    }

    // Makes a plug-in that differs from the real one only in path and permissions, so a refusal
    // can be put down to those.
    std::string copy_of_plugin(const std::string& name, mode_t mode)
    {
        const std::string path = m_dir.file(name);
        std::filesystem::copy_file(WEXA_FAKE_TLS_MANAGER, path, std::filesystem::copy_options::overwrite_existing);
        // Set explicitly, because the checks under test read the mode bits and the copy's own mode
        // would depend on the source file.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    nx::testing::Temp_dir m_dir{"wexa_tls_factory_"};
    // Not closed by the fixture, which keeps m_journal pointing at live memory.
    void* m_plugin = nullptr;
    // Owned by the plug-in. Tests read its calls and set its policy and make_channels to steer the
    // answers.
    Fake_journal* m_journal = nullptr;
    std::string m_manifest;
    int m_instances = 0;
};

TEST_F(ChannelFactoryTest, WithoutTlsManagerOnlyBindingsWithoutMandatoryTlsRunPlain)
{
    Factory factory;
    configure(factory, "", "");
    // Two empty paths are no error: Configure returns normally and the factory simply has no
    // component.
    EXPECT_FALSE(factory.IsConfigured());
    // An empty result means that the connection runs without TLS. That is allowed for kOff here
    // and for kOptional below.
    EXPECT_FALSE(factory.MakeClient(binding("127.0.0.2", 50000), binding("127.0.0.1", 443), {}));
    EXPECT_FALSE(factory.MakeServer(binding("127.0.0.1", 443, CryptoPolicy::kOptional), binding("127.0.0.2", 5), {}));
    nx::testing::Log_capture log;
    // The mandatory policy stands on the first argument, the local binding, for server and client
    // alike. With no component to ask, the factory must throw, since an empty result would let the
    // connection run plain.
    EXPECT_THROW(factory.MakeServer(binding("127.0.0.1", 443, CryptoPolicy::kMandatory), binding("127.0.0.2", 5), {}),
                 ara::rest::CryptoException);
    EXPECT_THROW(factory.MakeClient(binding("127.0.0.2", 5, CryptoPolicy::kMandatory), binding("127.0.0.1", 443), {}),
                 ara::rest::CryptoException);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "no TLS manager is configured"));
    EXPECT_TRUE(m_journal->calls.empty());
}

TEST_F(ChannelFactoryTest, LoadsOnlyAbsolutePathsToFilesNobodyElseCanChange)
{
    // The exception has the same text for every cause. The actual reason goes only to the log,
    // which is why each row below also names a piece of the logged message.
    const std::string expected_prefix = "Could not initialize TLS manager with manifest: " + m_manifest + " and library: ";
    const std::string text_file = m_dir.write("not_a_library.so", "text");
    ::chmod(text_file.c_str(), 0644);
    // The rows follow the order of the loader's checks: not absolute (the first two), not found,
    // not a regular file, writable by others (0775 has the group's write bit, 0757 everybody's),
    // then failures of dlopen and of dlsym. The text file gets mode 0644 so that it passes the
    // permission check and fails only in dlopen.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "refused"},
        {"libwexabase_fake_tls_manager.so", "refused"},
        {m_dir.file("missing.so"), "refused"},
        {m_dir.path(), "refused"},
        {copy_of_plugin("group_writable.so", 0775), "writable by group or others"},
        {copy_of_plugin("world_writable.so", 0757), "writable by group or others"},
        {text_file, "cannot load TLS manager library"},
        {WEXA_NOT_A_TLS_MANAGER, "has no"},
    };
    for (const auto& [library, logged] : refused) {
        // One capture for each row, so that a message logged for an earlier library cannot satisfy
        // this one.
        nx::testing::Log_capture log;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(refusal(m_manifest, library), expected_prefix + library);
        // The reason belongs in the logger and must not be printed to standard output.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << library;
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, logged)) << library;
    }
    // A private file in a directory that others may write to.
    const std::string open_dir = m_dir.file("open");
    ASSERT_EQ(::mkdir(open_dir.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask, 0777 becoming 0755 under 022, so chmod sets the write
    // bits. There is no sticky bit, without which the loader refuses such a directory.
    ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
    // Mode 0700 passes the check of the file itself, which leaves the directory as the only ground
    // for refusal.
    const std::string inside = copy_of_plugin("open/private.so", 0700);
    {
        nx::testing::Log_capture log;
        EXPECT_EQ(refusal(m_manifest, inside), expected_prefix + inside);
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "directory " + open_dir + " writable by group or others"));
    }
    EXPECT_TRUE(m_journal->calls.empty());
    // The same file, owned and writable by this user only, loads.
    EXPECT_EQ(refusal(m_manifest, copy_of_plugin("private.so", 0700)), "accepted");
}

TEST_F(ChannelFactoryTest, RefusesALibraryOfAnotherUser)
{
    // Only root may give a file away with chown.
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to give the library another owner");
    }
    const std::string library = copy_of_plugin("foreign.so", 0755);
    // 65534 is neither root nor the effective user, which is root here. Mode 0755 gives no write
    // access to others, so the owner alone decides.
    ASSERT_EQ(::chown(library.c_str(), 65534, 65534), 0);
    nx::testing::Log_capture log;
    EXPECT_NE(refusal(m_manifest, library), "accepted");
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "owned by uid 65534"));
}

TEST_F(ChannelFactoryTest, ALibraryIsLoadedOnlyByARouteNobodyElseCanChange)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to give links and folders another owner");
    }
    // A private library in a private folder, named through links: in a
    // sticky folder open to everybody, and in a folder of another user.
    const std::string library = copy_of_plugin("private.so", 0700);
    const std::string sticky = m_dir.file("sticky");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    // The sticky bit makes the difference to the open directory of the earlier test: others may
    // add entries but not rename or replace ours, so the loader accepts it.
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string foreign_folder = m_dir.file("foreign");
    ASSERT_EQ(::mkdir(foreign_folder.c_str(), 0755), 0);
    const auto link = [&](const std::string& name, const std::string& target, uid_t owner) {
        const std::string path = m_dir.file(name);
        EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
        // lchown changes the link itself, where chown would follow it and change the library's
        // owner.
        EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
        return path;
    };
    const std::string foreign_copy = copy_of_plugin("foreign/copy.so", 0755);
    // The links are made while this table is built. relative.so must be resolved from the sticky
    // folder, where ".." leads back to the library. to_theirs.so is root's own link, but the
    // second link it leads to is checked as well and is the one named in the log. In the foreign
    // folder the directory is refused before the link or the copy in it is looked at.
    const struct {
        std::string path;
        std::string logged;  // empty: loaded
    } cases[] = {
        {link("sticky/own.so", library, 0), ""},
        {link("sticky/relative.so", "../private.so", 0), ""},
        {link("sticky/theirs.so", library, 65534), "symbolic link " + sticky + "/theirs.so owned by uid 65534"},
        {link("sticky/to_theirs.so", sticky + "/theirs.so", 0), "symbolic link " + sticky + "/theirs.so owned by uid"},
        {link("foreign/link.so", library, 0), "directory " + foreign_folder + " owned by uid 65534"},
        {foreign_copy, "directory " + foreign_folder + " owned by uid 65534"},
    };
    // Handed over once its contents are in place. The mode stays 0755, so the new owner is the
    // only reason to refuse it.
    ASSERT_EQ(::chown(foreign_folder.c_str(), 65534, 65534), 0);
    for (const auto& one : cases) {
        nx::testing::Log_capture log;
        const std::string answer = refusal(m_manifest, one.path);
        if (one.logged.empty()) {
            EXPECT_EQ(answer, "accepted") << one.path;
        } else {
            EXPECT_NE(answer, "accepted") << one.path;
            EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, one.logged)) << one.path;
        }
    }
}

TEST_F(ChannelFactoryTest, AComponentThatIsNotMadeIsAConfigurationError)
{
    // The fake answers null for a manifest that begins with "fail", though the library itself
    // loads.
    const std::string failing = m_dir.write("failing.txt", "fail");
    EXPECT_EQ(refusal(failing, WEXA_FAKE_TLS_MANAGER),
              "Could not initialize TLS manager with manifest: " + failing + " and library: " WEXA_FAKE_TLS_MANAGER);
    // Exactly one entry: the plug-in was reached, was asked once and was not asked again after its
    // null answer.
    EXPECT_EQ(m_journal->calls, std::vector<std::string>{"create_component fail"});
    try {
        Factory factory;
        // This id was never added to the ConfigurationManager, so the lookup fails before any TLS
        // path is known.
        factory.Configure(ara::rest::config::Configuration("wexa_tls_factory_nowhere"));
        FAIL() << "an unknown instance was configured";
    } catch (const ara::rest::ConfigurationException& e) {
        EXPECT_STREQ("Configuration for instance 'wexa_tls_factory_nowhere' not found", e.what());
    }
}

TEST_F(ChannelFactoryTest, AsksForTheServerAsServerAndTheClientAsClient)
{
    // Held by pointer so that the test can end the factory's life below and see what that
    // releases.
    auto factory = std::make_unique<Factory>();
    configure(*factory, m_manifest, WEXA_FAKE_TLS_MANAGER);
    EXPECT_TRUE(factory->IsConfigured());
    auto client = factory->MakeClient(binding("127.0.0.2", 50000), binding("127.0.0.1", 443), {});
    ASSERT_TRUE(client);
    auto server = factory->MakeServer(binding("10.0.0.1", 8443), binding("10.0.0.9", 40000), {});
    ASSERT_TRUE(server);
    const std::vector<std::string> asked = {"create_component fake manifest",
                                            "create_client 4 127.0.0.1 443 127.0.0.2 tls",
                                            "register",
                                            "create_server 4 10.0.0.1 8443 10.0.0.9 tls",
                                            "register"};
    EXPECT_EQ(m_journal->calls, asked);
    client.reset();
    server.reset();
    // Each channel adds one "destruct", so five entries become seven.
    EXPECT_EQ(m_journal->calls.size(), asked.size() + 2);
    EXPECT_EQ(m_journal->calls.back(), "destruct");

    // A second configuration replaces the component; the factory's end
    // releases the last one.
    configure(*factory, m_manifest, WEXA_FAKE_TLS_MANAGER);
    // Being the last entry, the old component's release comes after the new one's creation.
    EXPECT_EQ(m_journal->calls.back(), "component destruct");
    // Both paths empty: the component stays.
    configure(*factory, "", "");
    EXPECT_TRUE(factory->IsConfigured());
    // Emptied so that the comparison below proves a single release, with no component left over
    // from the first configuration.
    m_journal->calls.clear();
    factory.reset();
    EXPECT_EQ(m_journal->calls, std::vector<std::string>{"component destruct"});
}

TEST_F(ChannelFactoryTest, NumericAddressesOfTheRemoteFamilyOnly)
{
    Factory factory;
    configure(factory, m_manifest, WEXA_FAKE_TLS_MANAGER);
    // Drops the "create_component" entry, so that front() is the request made next.
    m_journal->calls.clear();
    // The scopes "%lo" and "%2" are dropped before parsing, so neither has to name a real
    // interface. The bytes are written in decimal: fe80 gives 254.128.
    EXPECT_TRUE(factory.MakeServer(binding("fe80::1%lo", 443), binding("fe80::2%2", 5000), {}));
    EXPECT_EQ(m_journal->calls.front(),
              "create_server 16 254.128.0.0.0.0.0.0.0.0.0.0.0.0.0.1 443 254.128.0.0.0.0.0.0.0.0.0.0.0.0.0.2 tls");
    m_journal->calls.clear();
    // 61 zeros and "::1" make 64 characters before the scope, one more than the 63 allowed.
    const std::string long_scoped = std::string(61, '0') + "::1%lo";
    ASSERT_EQ(long_scoped.find('%'), 64U);
    const std::vector<std::pair<Binding, Binding>> refused = {
        {binding("127.0.0.1", 443), binding("::1", 5000)},    // remote IPv6, local IPv4
        {binding("::1", 443), binding("127.0.0.2", 5000)},    // remote IPv4, local IPv6
        {binding("localhost", 443), binding("127.0.0.2", 5000)}, // names are not resolved
        {binding(long_scoped, 443), binding("::2", 5000)},
        {binding("127.0.0.1", 443), binding("127.0.0.256", 5000)},
    };
    for (const auto& [local, remote] : refused) {
        try {
            factory.MakeServer(local, remote, {});
            ADD_FAILURE() << local.GetHost() << " " << remote.GetHost() << " were taken";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(EINVAL, std::system_category())) << e.what();
        }
    }
    // Both addresses are parsed before the TLS manager is asked, so a bad one leaves no request
    // behind.
    EXPECT_TRUE(m_journal->calls.empty());
}

// Plain text waiting for a handshake is held up to the instance's buffer
// limit, not without bound.
TEST_F(ChannelFactoryTest, ChannelsHoldAtMostTheInstancesBufferLimit)
{
    Factory factory;
    // Done by hand instead of through configure(), because the limit has to be set on the
    // configuration object before the factory reads it.
    ara::rest::config::Configuration rest(instance(m_manifest, WEXA_FAKE_TLS_MANAGER));
    rest.SetMaxBufferSize(8);
    factory.Configure(rest);
    auto channel = factory.MakeClient(binding("127.0.0.2", 5), binding("127.0.0.1", 443), {});
    ASSERT_TRUE(channel);
    channel->Open();
    const std::string text = "12345678";
    // The test reports no state through the callbacks, so the handshake never completes and the
    // text stays pending. Eight bytes fill the limit exactly.
    channel->Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // The ninth byte is refused as a whole: the pending size checked below is still 8.
    EXPECT_THROW(channel->Send(reinterpret_cast<const std::uint8_t*>(text.data()), 1), ara::rest::CryptoException);
    EXPECT_EQ(static_cast<wexa::tls::TlsManagerChannel&>(*channel).GetPendingSize(), 8U);
}

TEST_F(ChannelFactoryTest, TheTlsManagersAnswerDecidesUnlessTheBindingDemandsTls)
{
    Factory factory;
    configure(factory, m_manifest, WEXA_FAKE_TLS_MANAGER);
    // With no channel made, the policy the fake reports is all the factory has to go by.
    m_journal->make_channels = false;
    m_journal->policy = Policy::no_tls;
    EXPECT_FALSE(factory.MakeClient(binding("127.0.0.2", 5), binding("127.0.0.1", 80), {}));
    EXPECT_FALSE(factory.MakeServer(binding("127.0.0.1", 80, CryptoPolicy::kOptional), binding("127.0.0.2", 5), {}));
    // The TLS manager says no_tls, but the binding's own demand wins and plain text is refused.
    EXPECT_THROW(factory.MakeServer(binding("127.0.0.1", 80, CryptoPolicy::kMandatory), binding("127.0.0.2", 5), {}),
                 ara::rest::CryptoException);
    // Without a channel, no_tls is the one answer that permits plain text. Even optional and
    // unknown must throw, although the bindings here are kOff.
    for (const Policy policy : {Policy::tls_mandatory, Policy::optional, Policy::unknown}) {
        m_journal->policy = policy;
        EXPECT_THROW(factory.MakeClient(binding("127.0.0.2", 5), binding("127.0.0.1", 443), {}),
                     ara::rest::CryptoException);
        EXPECT_THROW(factory.MakeServer(binding("127.0.0.1", 443), binding("127.0.0.2", 5), {}),
                     ara::rest::CryptoException);
    }
}

} // namespace wexa_tls_factory_test
