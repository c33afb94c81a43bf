// The web-service configuration and its registry, in step with the REST
// registry, and the instance file with the seven web-service keys.

#include "wexa/config/configuration_manager.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/exception.h"
#include "config/configuration_manager_seam.h"
#include "config/instance_file.h"
#include "nx/testing/gate.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "nx/testing/temp_dir.h"
#include "test_rounds.h"

namespace wexa_config_test {

using RestRegistry = ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>;
using wexa::config::Configuration;
using wexa::config::ConfigurationManager;

// With true, ToString gives back the escapes as they were written: the "/r%20b/" of the instance
// file below compares equal as text and not as "/r b/".
std::vector<std::string> UriTexts(const Configuration& c)
{
    std::vector<std::string> texts;
    for (const auto& uri : c.GetRegistryUris()) {
        texts.push_back(uri.ToString(true));
    }
    return texts;
}

std::vector<std::string> Versions(const Configuration& c)
{
    return {c.GetWexaVersions().begin(), c.GetWexaVersions().end()};
}

// What a configuration holds when nobody set a web-service value. The same list is expected of a
// plain one, of one made from a REST part, of one derived by Get and of a file entry without these
// keys. EXPECT lets one run report each value that differs.
void ExpectWexaDefaults(const Configuration& c)
{
    EXPECT_FALSE(c.GetCors()) << "CORS is off unless configured";
    EXPECT_TRUE(c.GetCorsAllowedOrigins().empty());
    EXPECT_FALSE(c.GetIncludeTimestamp());
    EXPECT_TRUE(c.GetRegistryUris().empty());
    EXPECT_TRUE(c.GetWexaVersions().empty());
    EXPECT_EQ(c.GetDefaultSortingCriterion(), "");
    EXPECT_EQ(c.GetTlsManifest(), "");
    EXPECT_EQ(c.GetTlsLibrary(), "");
}

// A REST part that passes Validate.
ara::rest::config::Configuration RestPart(const std::string& id, std::uint16_t port)
{
    ara::rest::config::Configuration rest(id);
    // One binding with a host and a port is enough to pass; the manager's Add refuses the one with
    // an empty host further down.
    rest.SetBindings(std::vector<ara::rest::config::Binding>{ara::rest::config::Binding("127.0.0.1", port)});
    return rest;
}

TEST(WexaConfiguration, DefaultsAndCopies)
{
    ExpectWexaDefaults(Configuration("plain"));
    const Configuration from_rest(RestPart("from_rest", 8080));
    ExpectWexaDefaults(from_rest);
    EXPECT_EQ(from_rest.GetId(), "from_rest");
    ASSERT_EQ(from_rest.GetBindings().size(), 1u);

    // Each web-service value gets something other than its default, so a member that a copy left
    // behind would show as that default.
    Configuration full(RestPart("full", 8081));
    full.AddRegistryUri(ara::rest::Uri::Builder("http://registry:8000/").ToUri());
    full.AddWexaVersion("1.2");
    full.SetCors(true);
    full.AddCorsAllowedOrigin("https://app.example");
    full.SetIncludeTimestamp(true);
    full.SetDefaultSortingCriterion("name");
    full.SetTlsManifest("/m.json");
    full.SetTlsLibrary("/lib/libtlschan.so");
    // Both ways of copying must carry the REST part and the web-service part alike. The first also
    // gives the copy an id of its own, the second keeps "full".
    for (const Configuration& copy : {Configuration("renamed", full), Configuration(full)}) {
        EXPECT_EQ(UriTexts(copy), (std::vector<std::string>{"http://registry:8000/"}));
        EXPECT_EQ(Versions(copy), (std::vector<std::string>{"1.2"}));
        EXPECT_TRUE(copy.GetCors());
        EXPECT_EQ(copy.GetCorsAllowedOrigins().size(), 1u);
        EXPECT_TRUE(copy.GetIncludeTimestamp());
        EXPECT_EQ(copy.GetDefaultSortingCriterion(), "name");
        EXPECT_EQ(copy.GetTlsManifest(), "/m.json");
        EXPECT_EQ(copy.GetTlsLibrary(), "/lib/libtlschan.so");
        EXPECT_EQ(copy.GetBindings().size(), 1u);
    }
    EXPECT_EQ(Configuration("renamed", full).GetId(), "renamed");
    // Assignment replaces the id too: "x" becomes "full".
    Configuration assigned("x");
    assigned = full;
    EXPECT_EQ(assigned.GetId(), "full");
    EXPECT_EQ(assigned.GetTlsLibrary(), "/lib/libtlschan.so");
}

TEST(WexaConfigurationManager, BothWaysInAreTheOneRegistry)
{
    // Compares addresses, not contents. Were these two objects, a file loaded through the base
    // type's Configure would stay unseen by a Get on ConfigurationManager, which is how the
    // instance file tests below read it.
    EXPECT_EQ(&ConfigurationManager::Instance(),
              &ara::rest::config::ConfigurationManagerType<Configuration>::Instance());
}

TEST(WexaConfigurationManager, AddReachesBothRegistriesAndReplacesInPlace)
{
    auto& manager = ConfigurationManager::Instance();
    // The two entries differ in a REST value (port 9001 or 9002) and in a web-service value
    // ("first" or "second"), so an Add that replaced just one of the two parts would be seen.
    Configuration first(RestPart("twice", 9001));
    first.SetDefaultSortingCriterion("first");
    manager.Add(first);
    Configuration second(RestPart("twice", 9002));
    second.SetDefaultSortingCriterion("second");
    manager.Add(second);
    EXPECT_EQ(manager.Get("twice").GetDefaultSortingCriterion(), "second");
    EXPECT_EQ(manager.Get("twice").GetBindings().front().GetPort(), 9002);
    EXPECT_EQ(RestRegistry::Instance().Get("twice").GetBindings().front().GetPort(), 9002);

    // A failed validation changes neither.
    Configuration invalid("twice");
    // Takes the id that is already held, with an empty host. An Add that wrote before it validated
    // would leave a port other than 9002 in one of the registries.
    invalid.SetBindings(std::vector<ara::rest::config::Binding>{ara::rest::config::Binding("", 1)});
    EXPECT_THROW(manager.Add(invalid), ara::rest::ConfigurationException);
    EXPECT_EQ(manager.Get("twice").GetBindings().front().GetPort(), 9002);
    EXPECT_EQ(RestRegistry::Instance().Get("twice").GetBindings().front().GetPort(), 9002);
}

// A Remove takes its own entry out wherever it stands (first, between,
// last) and leaves every other one whole, in both registries.
TEST(WexaConfigurationManager, ARemoveLeavesTheOtherEntriesWhole)
{
    auto& manager = ConfigurationManager::Instance();
    // The ids to remove stand at 0, 2 and 4 and the kept ones at 1 and 3, so each kept entry has
    // removed neighbours on both sides.
    const std::vector<std::string> ids = {"gone.first", "kept.a", "gone.between", "kept.b", "gone.last"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Configuration entry(RestPart(ids[i], static_cast<std::uint16_t>(9100 + i)));
        // The id is stored again as the sorting criterion and the port follows from the index
        // (kept.a has 9101, kept.b 9103). An entry that got its neighbour's content would then
        // disagree with its own id.
        entry.SetDefaultSortingCriterion(ids[i]);
        manager.Add(entry);
    }
    for (const char* id : {"gone.first", "gone.between", "gone.last"}) {
        EXPECT_TRUE(manager.Remove(id)) << id;
        // The second call finds nothing left and says so by false, not by an exception.
        EXPECT_FALSE(manager.Remove(id)) << id;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].starts_with("gone.")) {
            EXPECT_THROW(manager.Get(ids[i]), ara::rest::ConfigurationException) << ids[i];
            EXPECT_THROW(RestRegistry::Instance().Get(ids[i]), ara::rest::ConfigurationException) << ids[i];
            continue;
        }
        EXPECT_EQ(manager.Get(ids[i]).GetDefaultSortingCriterion(), ids[i]);
        EXPECT_EQ(manager.Get(ids[i]).GetBindings().front().GetPort(), 9100 + i);
        EXPECT_EQ(RestRegistry::Instance().Get(ids[i]).GetBindings().front().GetPort(), 9100 + i);
        // The registries live as long as the process, so the kept entries are taken out here and
        // don't stay for the tests that run later.
        manager.Remove(ids[i]);
    }
}

TEST(WexaConfigurationManager, AnIdOnlyTheRestRegistryKnowsIsDerivedOnce)
{
    // Added to the REST registry alone, past the web-service one; the Get below has to build its
    // entry from this part and the defaults.
    RestRegistry::Instance().Add(RestPart("rest_only", 9100));
    auto& manager = ConfigurationManager::Instance();
    const Configuration derived = manager.Get("rest_only");
    ExpectWexaDefaults(derived);
    EXPECT_EQ(derived.GetBindings().front().GetPort(), 9100);

    // From now on this registry holds it: later REST-only changes stay out.
    RestRegistry::Instance().Add(RestPart("rest_only", 9101));
    // Still 9100 although the REST registry now has 9101: the first Get stored what it derived,
    // and later ones answer from that.
    EXPECT_EQ(manager.Get("rest_only").GetBindings().front().GetPort(), 9100);

    // The second id differs from a known one only in case and must not be found: ids are compared
    // exactly. The element type is std::string because the expected message is put together from
    // it.
    for (const std::string id : {"nobody_knows", "REST_ONLY"}) {
        try {
            (void)manager.Get(id);
            ADD_FAILURE() << id;
        } catch (const ara::rest::ConfigurationException& e) {
            // The text names the id as the caller wrote it, also when neither registry holds it.
            EXPECT_EQ(e.what(), "Configuration for instance '" + id + "' not found");
        }
    }
}

// A Get that derives an id known only to the REST registry meets an Add of
// that id on another thread: whichever comes first, the added content is
// what both registries hold afterwards, never the derived defaults nor the
// REST part the Get started from.
TEST(WexaConfigurationManager, ADeriveThatMeetsAnAddLeavesTheAddedContent)
{
    auto& manager = ConfigurationManager::Instance();
    const int rounds = nx::testing::rounds(300, 3000);
    for (int round = 0; round < rounds; ++round) {
        // A new id for each round. Once derived or added, an id stays in the web-service registry,
        // and a later Get would no longer take the deriving path that this test needs.
        const std::string id = "derive_meets_add_" + std::to_string(round);
        // Port 9200 marks the REST part the Get starts from and 9201 the added content, so the
        // port alone tells which of the two won.
        RestRegistry::Instance().Add(RestPart(id, 9200));
        Configuration added(RestPart(id, 9201));
        added.SetDefaultSortingCriterion("added");
        // Both threads count down and wait here, so that the Get and the Add start as close
        // together as possible and either may come first.
        std::latch start(2);
        std::thread deriving([&] {
            start.arrive_and_wait();
            (void)manager.Get(id);
        });
        start.arrive_and_wait();
        manager.Add(added);
        // Joined before the first ASSERT below. A failing ASSERT returns from the test, and
        // destroying a thread that is still joinable ends the whole process.
        deriving.join();
        // A derived entry stored over the added one would show an empty criterion and port 9200.
        // The REST registry is asked as well, since the Add has to win in both.
        const Configuration held = manager.Get(id);
        ASSERT_EQ(held.GetDefaultSortingCriterion(), "added") << "round " << round;
        ASSERT_EQ(held.GetBindings().front().GetPort(), 9201) << "round " << round;
        ASSERT_EQ(RestRegistry::Instance().Get(id).GetBindings().front().GetPort(), 9201) << "round " << round;
    }
}

// Whether the web-service registry holds the id itself (its Get would
// derive it from the REST registry).
bool WexaKnows(const std::string& id)
{
    // The qualified name calls the base type's Get and not the one of ConfigurationManager. The
    // latter would store an entry for an id it finds in the REST registry, so the question itself
    // would change the answer.
    try {
        (void)ConfigurationManager::Instance().ara::rest::config::ConfigurationManagerType<Configuration>::Get(id);
        return true;
    } catch (const ara::rest::ConfigurationException&) {
        return false;
    }
}

// Reads absence from the exception that Get throws. Together with WexaKnows it shows whether a
// Remove reached both registries or only one.
bool RestKnows(const std::string& id)
{
    try {
        (void)RestRegistry::Instance().Get(id);
        return true;
    } catch (const ara::rest::ConfigurationException&) {
        return false;
    }
}

// Clears the seam when the test ends, also after a failed assertion.
struct StepHookScope {
    // The hook is one setting for the whole process, so only one such scope should be alive at a
    // time: a second would replace the hook of the first, and its end would clear it.
    explicit StepHookScope(std::function<void(wexa::config::detail::RegistryStep, const std::string&)> hook)
    {
        wexa::config::detail::SetRegistryStepHook(std::move(hook));
    }
    ~StepHookScope() { wexa::config::detail::SetRegistryStepHook({}); }
    // A copy would clear the hook at its own end, while the first object is still in scope and its
    // test still relies on it.
    StepHookScope(const StepHookScope&) = delete;
    StepHookScope& operator=(const StepHookScope&) = delete;
};

// A Get that derives an entry, and an Add, held between the two registries
// while another thread removes that id: the Remove waits for the held call
// and then takes the id out of both. Coming in between, it left the id in
// the registry the held call wrote second.
TEST(WexaConfigurationManager, ARemoveMeetingACallHeldBetweenTheRegistriesLeavesThemAgreeing)
{
    using wexa::config::detail::RegistryStep;
    auto& manager = ConfigurationManager::Instance();
    // One call to hold and the step it is held at. The two must fit: a Get stops at `derived`, an
    // Add at `added_here`. With the wrong step the gate would never be reached.
    struct Row {
        const char* name;
        RegistryStep held_at;
        std::function<void(const std::string& id)> held_call;
    };
    const Row rows[] = {
        {"a Get deriving", RegistryStep::derived, [&](const std::string& id) { (void)manager.Get(id); }},
        {"an Add", RegistryStep::added_here,
         [&](const std::string& id) { manager.Add(Configuration(RestPart(id, 9301))); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = std::string("held_between_") + (row.held_at == RegistryStep::derived ? "get" : "add");
        // The Get has nothing to derive without this entry. For the Add it is an older entry (port
        // 9300, the Add brings 9301), so the Remove has something to take out of the REST registry
        // in both rows.
        RestRegistry::Instance().Add(RestPart(id, 9300));

        // Declared before the gate and the seam, and so destroyed after them. A future from
        // std::async waits in its destructor for its call to end; destroyed first on an early
        // return, it would wait for a call that the gate still holds.
        std::future<void> held;
        std::future<bool> removed;
        std::atomic<pid_t> remover{0};
        nx::testing::Gate between;
        // The hook is called for either step and whatever id is in hand. Only the call of this row
        // may stop at the gate, hence the check of both.
        const StepHookScope seam([&](RegistryStep step, const std::string& at) {
            if (step == row.held_at && at == id) {
                between.pass();
            }
        });
        held = std::async(std::launch::async, [&] { row.held_call(id); });
        // From here on the held call is known to stand between the two registries. Starting the
        // Remove earlier could let it run before that call and prove nothing.
        ASSERT_TRUE(between.wait_held());
        removed = std::async(std::launch::async, [&] {
            // The kernel's thread id, by which thread_sleeps looks the thread up. It is stored
            // before the Remove, so 0 means that the thread has not come this far.
            remover = static_cast<pid_t>(::syscall(SYS_gettid));
            return manager.Remove(id);
        });
        // Done at once, or waiting for the held call to end.
        ASSERT_TRUE(nx::testing::eventually([&] {
            return removed.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                   (remover.load() != 0 && nx::testing::thread_sleeps(remover.load()));
        }));
        between.open();
        // Waits for the held call and rethrows what it threw, so a failing Get or Add is not taken
        // for a success.
        held.get();
        // True because the id was there when the Remove got its turn. An entry found in either
        // registry after this was written once the Remove had passed.
        EXPECT_TRUE(removed.get());
        EXPECT_FALSE(WexaKnows(id)) << "the web-service registry kept it";
        EXPECT_FALSE(RestKnows(id)) << "the REST registry kept it";
    }
}

TEST(WexaInstanceFile, AllSevenKeysReachBothRegistries)
{
    const nx::testing::Temp_dir dir("wexa_config_");
    // Each web-service key has a value other than its default, next to REST keys and one unknown
    // key, which must not stop the loading. The second instance has none of them.
    const std::string path = dir.write("wexa_server.json", R"([
  {
    "id": "seven_keys",
    "bindings": [{"host": "127.0.0.1", "port": 18080}],
    "keepalive": true,
    "service_registries": ["http://registry.local:8000/registry/", "http://127.0.0.1:8001/r%20b/"],
    "wexa_versions": ["2.1", "1.0"],
    "cors": true,
    "cors_allowed_origins": ["https://app.example", "http://127.0.0.1:8080"],
    "include_timestamp": true,
    "default_sorting_criterion": "-name",
    "tls_manifest": "/etc/adaptive/tls_manifest.json",
    "tls_library": "/usr/lib/libtlschan.so",
    "a_key_nobody_reads": {"ignored": true}
  },
  {"id": "no_wexa_keys", "bindings": [{"host": "::1", "port": 18081}]}
])");
    // Loaded through the base type and read through ConfigurationManager, which works because both
    // are the same object.
    ASSERT_TRUE(ara::rest::config::ConfigurationManagerType<Configuration>::Instance().Configure(path));

    const Configuration c = ConfigurationManager::Instance().Get("seven_keys");
    EXPECT_EQ(UriTexts(c),
              (std::vector<std::string>{"http://registry.local:8000/registry/", "http://127.0.0.1:8001/r%20b/"}));
    // In the order of the file, "2.1" before "1.0": the versions are not sorted.
    EXPECT_EQ(Versions(c), (std::vector<std::string>{"2.1", "1.0"}));
    EXPECT_TRUE(c.GetCors());
    EXPECT_EQ(std::vector<std::string>(c.GetCorsAllowedOrigins().begin(), c.GetCorsAllowedOrigins().end()),
              (std::vector<std::string>{"https://app.example", "http://127.0.0.1:8080"}));
    EXPECT_TRUE(c.GetIncludeTimestamp());
    EXPECT_EQ(c.GetDefaultSortingCriterion(), "-name");
    EXPECT_EQ(c.GetTlsManifest(), "/etc/adaptive/tls_manifest.json");
    EXPECT_EQ(c.GetTlsLibrary(), "/usr/lib/libtlschan.so");
    EXPECT_TRUE(c.IsKeepAlive());

    // The REST registry has its own entry from the same load, with the REST keys of the file.
    const auto rest = RestRegistry::Instance().Get("seven_keys");
    EXPECT_TRUE(rest.IsKeepAlive());
    ASSERT_EQ(rest.GetBindings().size(), 1u);
    EXPECT_EQ(rest.GetBindings().front().GetPort(), 18080);

    // Values of the first instance must not run over into the second one of the same file.
    ExpectWexaDefaults(ConfigurationManager::Instance().Get("no_wexa_keys"));
    EXPECT_EQ(RestRegistry::Instance().Get("no_wexa_keys").GetBindings().front().GetHost(), "::1");

    // An empty path, a missing file and a directory are each answered with false and not with an
    // exception, unlike a file whose text is wrong.
    EXPECT_FALSE(ara::rest::config::ConfigurationManagerType<Configuration>::Instance().Configure(""));
    EXPECT_FALSE(ara::rest::config::ConfigurationManagerType<Configuration>::Instance().Configure(dir.file("none")));
    EXPECT_FALSE(ara::rest::config::ConfigurationManagerType<Configuration>::Instance().Configure(dir.path()));
}

// Two instance files naming the same forty instances, loaded on two
// threads at once while a third reads those instances: every entry read,
// during and after, is one file's whole entry, never a mix of both.
TEST(WexaInstanceFile, TwoFilesLoadedAtOnceLeaveEachEntryWhole)
{
    const nx::testing::Temp_dir dir("wexa_config_");
    constexpr int kIds = 40;
    const auto file = [&](const std::string& name, int port, const std::string& criterion) {
        std::string text = "[";
        for (int i = 0; i < kIds; ++i) {
            text += std::string(i == 0 ? "" : ",") + R"({"id":"both_files_)" + std::to_string(i) +
                    R"(","bindings":[{"host":"127.0.0.1","port":)" + std::to_string(port) +
                    R"(}],"default_sorting_criterion":")" + criterion + R"("})";
        }
        return dir.write(name, text + "]");
    };
    const std::string first = file("first.json", 9301, "first");
    const std::string second = file("second.json", 9302, "second");
    // The port comes from the REST part and the criterion from the web-service part. Only the
    // pairs 9301 with "first" and 9302 with "second" exist in a file; 9301 with "second" would be
    // an entry made of both.
    const auto whole = [](const Configuration& c) {
        const auto port = c.GetBindings().front().GetPort();
        return (port == 9301 && c.GetDefaultSortingCriterion() == "first") ||
               (port == 9302 && c.GetDefaultSortingCriterion() == "second");
    };
    auto& manager = ConfigurationManager::Instance();
    // The number of loaders still at work. The reader goes on until it is 0, so it reads during
    // the whole of both loads.
    std::atomic<int> loading{2};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (loading.load() > 0) {
            for (int i = 0; i < kIds; ++i) {
                try {
                    if (!whole(manager.Get("both_files_" + std::to_string(i)))) {
                        ++mixed;
                    }
                } catch (const ara::rest::ConfigurationException&) {
                    // Not loaded yet.
                }
            }
        }
    });
    std::latch start(2);
    std::vector<std::thread> loaders;
    for (const auto* path : {&first, &second}) {
        // `path` is captured by value because the loop variable is gone before the thread may have
        // read it. The strings it points to outlive the threads, which are joined below.
        loaders.emplace_back([&, path] {
            start.arrive_and_wait();
            // EXPECT and not ASSERT: an ASSERT that fails would return before the count goes down,
            // and the reader would never end.
            EXPECT_TRUE(manager.Configure(*path));
            --loading;
        });
    }
    for (auto& loader : loaders) {
        loader.join();
    }
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    // Which file won is left open and may differ from one id to the next; each entry only has to
    // be whole.
    for (int i = 0; i < kIds; ++i) {
        EXPECT_TRUE(whole(manager.Get("both_files_" + std::to_string(i)))) << i;
    }
}

TEST(WexaInstanceFile, WrongTextsAreRefusedNamingWhatIsWrong)
{
    struct Case {
        std::string text;
        std::string error;
    };
    // A correct REST part, so that the web-service key after it is the only thing wrong in the
    // entry.
    const std::string rest = R"("bindings": [{"host": "127.0.0.1", "port": 1}])";
    // The first three rows fail one step after another: "[" doesn't parse, "{}" parses but is no
    // array, "[]" is an array without entries. The others have one key each with a value of the
    // wrong JSON type.
    const Case cases[] = {
        {"[", "Configuration file parsing failed, details: "},
        {"{}", "Configuration file is invalid, root element must be an array"},
        {"[]", "Configuration file does not contain any configurations"},
        {R"([{"id": "e", )" + rest + R"(, "cors": "no"}])", "Configuration 'e': 'cors' must be true or false"},
        {R"([{"id": "e", )" + rest + R"(, "cors_allowed_origins": "*"}])",
         "Configuration 'e': 'cors_allowed_origins' must be an array of strings"},
        {R"([{"id": "e", )" + rest + R"(, "include_timestamp": 1}])",
         "Configuration 'e': 'include_timestamp' must be true or false"},
        {R"([{"id": "e", )" + rest + R"(, "service_registries": "http://r/"}])",
         "Configuration 'e': 'service_registries' must be an array of strings"},
        {R"([{"id": "e", )" + rest + R"(, "wexa_versions": [1]}])",
         "Configuration 'e': 'wexa_versions' must be an array of strings"},
        {R"([{"id": "e", )" + rest + R"(, "default_sorting_criterion": null}])",
         "Configuration 'e': 'default_sorting_criterion' must be a string"},
        {R"([{"id": "e", )" + rest + R"(, "tls_manifest": []}])", "Configuration 'e': 'tls_manifest' must be a string"},
        {R"([{"id": "e", )" + rest + R"(, "tls_library": false}])", "Configuration 'e': 'tls_library' must be a string"},
    };
    for (const auto& c : cases) {
        int added = 0;
        try {
            // Calls the reader directly with a counting function, so no registry is touched and
            // the count shows whether an entry was handed over before the error.
            wexa::config::ReadInstanceText(c.text, [&](const Configuration&) { ++added; });
            ADD_FAILURE() << c.text;
        } catch (const ara::rest::ConfigurationException& e) {
            // rfind with position 0 finds the text only at the very start, so this compares the
            // beginning. The details after a parse error come from the JSON library and are not
            // fixed here.
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
        EXPECT_EQ(added, 0) << c.text;
    }
}

} // namespace wexa_config_test
