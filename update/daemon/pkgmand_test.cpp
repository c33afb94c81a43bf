// pkgmand as a real process: in a private mount namespace whose /etc and
// /run are the test's (its fixed paths "//etc/adaptive/ara_UCM.json" and
// the registry socket stay as they are), beside a real svcbrokerd and
// persistd, with this process as a client on the generated proxy.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ara/ucm/PackageManagement.h"
#include "fs/file.h"
#include "nx/persistency/reporting.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "oz/com/runtime/component_singleton.h"
#include "pkg/test_support.h"
#include "service/test_support.h"
#include "service/usage_reporting.h"

namespace {

using nlohmann::json;
using nx::testing::Child_process;
using nx::testing::read_file;
using nx::testing::Temp_dir;
using Proxy = ara::ucm::proxy::PackageManagementProxy;
using Failed = ara::ucm::PackageManagement::UCMServiceFailed;

constexpr auto long_wait = std::chrono::seconds(60);

bool is_socket(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_socket(path, error);
}

template <typename T>
T get(nx::com::Future<T>& future)
{
    if (future.wait_for(long_wait) != std::future_status::ready) {
        throw std::runtime_error("no answer");
    }
    return future.get();
}

// The UCMServiceFailed code of a failed call; 0 when it did not fail so.
template <typename T>
int failure_code(nx::com::Future<T> future)
{
    try {
        get(future);
    } catch (const Failed& error) {
        const std::uint8_t codes[] = {error.error_code_1,  error.error_code_2,  error.error_code_3,
                                      error.error_code_4,  error.error_code_5,  error.error_code_6,
                                      error.error_code_7,  error.error_code_8,  error.error_code_9,
                                      error.error_code_10, error.error_code_11, error.error_code_12};
        for (const auto code : codes) {
            EXPECT_EQ(code, codes[0]) << "all twelve codes are the same";
        }
        return codes[0];
    }
    return 0;
}

class Pkgmand : public ::testing::Test {
protected:
    void SetUp() override
    {
        unshare = nx::testing::find_program("unshare");
        Child_process probe({unshare, "-m", "true"});
        if (unshare.empty() || !probe.wait_for_exit() || !probe.exited_with(0)) {
            GTEST_SKIP() << "no private mount namespace here";
        }
        ara::ucm::fs::File(fake + "/etc/adaptive").create_directories();
        // The daemon's fixed key path; the folder is laid over the machine's
        // when the daemon starts, so the key must be there first.
        std::filesystem::copy_file(pkg_test::keys().file("public.pem"), fake + "/etc/adaptive/public.pem");
        ara::ucm::fs::File(fake + "/run/adaptive/ara_Com").create_directories();
        ucm_test::lay_out(dir.path(), configuration_file);
        Child_process::Options options;
        options.output_path = dir.file("svcbrokerd.log");
        options.unset_environment = {"NOTIFY_SOCKET"};
        broker = std::make_unique<Child_process>(
            std::vector<std::string>{SVCBROKERD_BINARY, "-d", "-e", registry, "-g", dir.file("gw_"), "--log_mode",
                                     "console"},
            std::move(options));
        ASSERT_TRUE(nx::testing::eventually([&] { return is_socket(registry); }, long_wait))
            << read_file(dir.file("svcbrokerd.log"));
    }

    void TearDown() override
    {
        // The client leaves first: a runtime that loses its registry ends
        // the process.
        runtime.reset();
        stop(pkgmand);
        stop(persistd);
        stop(broker);
        const std::string log = read_file(dir.file("pkgmand.log"));
        EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("runtime error:"), std::string::npos) << log;
    }

    static void stop(std::unique_ptr<Child_process>& child)
    {
        if (child) {
            child->kill(SIGTERM);
            child->wait_for_exit(long_wait);
            child.reset();
        }
    }

    std::unique_ptr<Child_process> start_pkgmand(const std::string& log = "pkgmand.log")
    {
        Child_process::Options options;
        options.output_path = dir.file(log);
        options.unset_environment = {"NOTIFY_SOCKET"};
        return std::make_unique<Child_process>(
            std::vector<std::string>{unshare, "-m", "sh", PRIVATE_ROOT_SCRIPT, fake, PKGMAND_BINARY},
            std::move(options));
    }

    void start_persistd()
    {
        const std::string per = dir.file("per");
        for (const char* sub : {"/db", "/limits", "/stats"}) {
            ara::ucm::fs::File(per + sub).create_directories();
        }
        const json settings = {{"unix_domain_socket_path", per + "/persistd.sock"},
                               {"com_socket_name", registry},
                               {"database_base_dir", per + "/db"},
                               {"limits", per + "/limits"},
                               {"flash_protection", false},
                               {"stats", per + "/stats/statistics.json"},
                               {"instance_id", "ucm_test"},
                               {"caching_settings", {{"cache_size", "1M"}, {"default_cache_usage", false}}}};
        nx::testing::write_file(per + "/persistd.json", settings.dump());
        Child_process::Options options;
        options.output_path = dir.file("persistd.log");
        options.unset_environment = {"NOTIFY_SOCKET"};
        persistd = std::make_unique<Child_process>(
            std::vector<std::string>{PERSISTD_BINARY, "--config", per + "/persistd.json"}, std::move(options));
        ASSERT_TRUE(nx::testing::eventually([&] { return is_socket(per + "/persistd.sock"); }, long_wait))
            << read_file(dir.file("persistd.log"));
    }

    std::unique_ptr<Proxy> find_pkgmand()
    {
        if (!runtime) {
            runtime = std::make_unique<oz::com::runtime::Component_singleton>(registry, false);
        }
        std::vector<Proxy::Handle_type> found;
        nx::testing::eventually(
            [&] {
                found = Proxy::find_service("ucm");
                return !found.empty();
            },
            long_wait);
        return found.empty() ? nullptr : std::make_unique<Proxy>(found.front());
    }

    std::string unshare;
    Temp_dir dir{"pkgmand_test_"};
    std::string fake = dir.file("fake");
    std::string registry = fake + "/run/adaptive/ara_Com/ara_com_sm";
    std::string configuration_file = fake + "/etc/adaptive/ara_UCM.json";
    std::unique_ptr<Child_process> broker;
    std::unique_ptr<Child_process> persistd;
    std::unique_ptr<Child_process> pkgmand;
    std::unique_ptr<oz::com::runtime::Component_singleton> runtime;
};

TEST_F(Pkgmand, ConfigurationErrorsExit78)
{
    struct Case {
        std::string what;
        std::string content;
        std::string first_line;
    };
    json no_key = ucm_test::configuration_for(dir.path());
    no_key.erase("cluster_app_path");
    const Case cases[] = {
        {"missing file", "", "Failed to open JSON file //etc/adaptive/ara_UCM.json"},
        {"missing key", no_key.dump(), "Configuration file missing key: "},
        {"not JSON", "{", "Configuration file has JSON format error: "},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(configuration_file);
        if (!c.content.empty()) {
            nx::testing::write_file(configuration_file, c.content);
        }
        auto child = start_pkgmand("pkgmand_config.log");
        ASSERT_TRUE(child->wait_for_exit(long_wait)) << c.what;
        EXPECT_EQ(child->exit_code(), 78) << c.what;
        const std::string log = read_file(dir.file("pkgmand_config.log"));
        EXPECT_NE(log.find(c.first_line), std::string::npos) << c.what << ": " << log;
        EXPECT_NE(log.find("Failed to load UCM configuration file. Exiting..."), std::string::npos) << log;
    }
}

TEST_F(Pkgmand, WithoutTheCommunicationDaemonSaysSoAndExits70)
{
    stop(broker);
    auto child = start_pkgmand("pkgmand_alone.log");
    ASSERT_TRUE(child->wait_for_exit(long_wait));
    const std::string log = read_file(dir.file("pkgmand_alone.log"));
    EXPECT_EQ(child->exit_code(), 70) << log;
    EXPECT_NE(log.find("pkgmand: the communication daemon (svcbrokerd) is not reachable at "
                       "/var/run/adaptive/ara_Com/ara_com_sm: "),
              std::string::npos)
        << log;
}

TEST_F(Pkgmand, ServesSessionsAndStopsOnSigterm)
{
    ASSERT_NO_FATAL_FAILURE(start_persistd());
    pkgmand = start_pkgmand();
    auto ucm = find_pkgmand();
    ASSERT_TRUE(ucm) << read_file(dir.file("pkgmand.log"));

    auto status = ucm->CurrentStatus.Get();
    EXPECT_EQ(get(status), ara::ucm::events::CurrentStatusEventDataType::READY);
    auto versions = ucm->GetVersions();
    const auto listed = get(versions).versions;
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].name, "None");
    EXPECT_EQ(listed[0].version, "None");

    auto started = ucm->Start();
    const std::uint32_t id = get(started).id;
    EXPECT_EQ(id, 1U);
    auto again = ucm->Start();
    EXPECT_EQ(get(again).id, 2U);
    EXPECT_EQ(json::parse(read_file(dir.file("db/ucm_data.json")))["session_id"], 2);

    // A transfer that ends short is answered 1, and what it brought goes.
    EXPECT_EQ(failure_code(ucm->TransferData(id, {1, 2, 3}, 1)), 4) << "no transfer is open";
    auto transfer_started = ucm->TransferStart(id, 1024);
    EXPECT_EQ(get(transfer_started).result, ara::ucm::TransferStartResult::kSuccess);
    EXPECT_EQ(failure_code(ucm->TransferStart(id, 1024)), 4) << "one is open";
    auto sent = ucm->TransferData(id, {1, 2, 3}, 1);
    EXPECT_EQ(get(sent).result, ara::ucm::TransferDataResult::kSuccess);
    auto ended = ucm->TransferExit(id);
    EXPECT_EQ(get(ended).result, ara::ucm::TransferExitResult::kInsufficientData);
    EXPECT_FALSE(nx::testing::exists(dir.file("db/transferring/1")));
    EXPECT_EQ(failure_code(ucm->TransferStart(999, 1024)), 3);
    auto progress = ucm->GetProgress(id);
    EXPECT_EQ(get(progress).progress, 255);
    auto log = ucm->GetLog(id);
    EXPECT_TRUE(get(log).log.empty());
    EXPECT_EQ(failure_code(ucm->SetLogLevel(id, 3)), 3);
    EXPECT_EQ(failure_code(ucm->CancelUpdate(id)), 3);
    EXPECT_EQ(failure_code(ucm->Close(id)), 3) << "a session without data has nothing to close";

    // A signed package (openssl, tar, gzip) streams into session 2 and
    // reaches "transferred", its image routed by its manifest.
    const std::string suite = dir.file("suite");
    std::filesystem::create_directories(suite);
    for (const char* name : {"key.pem", "other_key.pem"}) {
        std::filesystem::copy_file(pkg_test::keys().file(name), suite + "/" + name);
    }
    pkg_test::run_script({"suite", suite, dir.file("canary")});
    const std::string package = read_file(suite + "/packages/good_flat.pkg");
    auto good_started = ucm->TransferStart(2, static_cast<std::uint32_t>(package.size()));
    EXPECT_EQ(get(good_started).result, ara::ucm::TransferStartResult::kSuccess);
    std::uint32_t counter = 1;
    for (std::size_t offset = 0; offset < package.size(); offset += 65536) {
        const std::string block = package.substr(offset, 65536);
        auto accepted = ucm->TransferData(2, {block.begin(), block.end()}, counter++);
        ASSERT_EQ(get(accepted).result, ara::ucm::TransferDataResult::kSuccess) << offset;
    }
    auto good_ended = ucm->TransferExit(2);
    EXPECT_EQ(get(good_ended).result, ara::ucm::TransferExitResult::kSuccess) << read_file(dir.file("pkgmand.log"));
    EXPECT_TRUE(nx::testing::exists(dir.file("db/transferred/2/cluster_app.json")));
    EXPECT_TRUE(read_file(dir.file("containers/2/app.img")) == read_file(suite + "/app.img"));
    // Its manifest then replaced by one that is no cluster manifest, it is
    // refused by the installer: InstallUpdate answers with an error, and the
    // phase changes on the way are reported to persistd as "ucm".
    nx::testing::write_file(dir.file("db/transferred/2/cluster_app.json"), "{}");
    EXPECT_EQ(failure_code(ucm->InstallUpdate(2)), 1);
    auto result = ucm->GetInstallationResult(2);
    EXPECT_EQ(get(result).result, ara::ucm::InstallationResult::kRejected);
    auto install_log = ucm->GetLog(2);
    const auto lines = get(install_log).log;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().level, 2);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
        return line.message.find("Result of 'preprocess': invalid_manifest") != std::string::npos;
    })) << lines.back().message;
    auto closed = ucm->Close(2);
    EXPECT_NO_THROW(get(closed));
    EXPECT_FALSE(nx::testing::exists(dir.file("db/rolledback/2")));
    EXPECT_TRUE(nx::testing::eventually(
        [&] { return read_file(dir.file("persistd.log")).find("report_bytes_written - ucm") != std::string::npos; },
        long_wait))
        << read_file(dir.file("persistd.log"));

    pkgmand->kill(SIGTERM);
    ASSERT_TRUE(pkgmand->wait_for_exit(long_wait));
    EXPECT_EQ(pkgmand->exit_code(), 0) << read_file(dir.file("pkgmand.log"));
}

TEST_F(Pkgmand, FailedOfferExits70)
{
    pkgmand = start_pkgmand();
    ASSERT_TRUE(find_pkgmand());
    // The instance is taken: the second daemon cannot serve it, and says so.
    auto second = start_pkgmand("second.log");
    ASSERT_TRUE(second->wait_for_exit(long_wait));
    EXPECT_EQ(second->exit_code(), 70) << read_file(dir.file("second.log"));
    EXPECT_NE(read_file(dir.file("second.log")).find("instance identifier already in use"), std::string::npos)
        << read_file(dir.file("second.log"));
}

// The reporter of the daemon against a real persistd: the bytes added
// since the last answered report arrive in persistd's statistics.
TEST_F(Pkgmand, ReporterBooksBytesAtPersistd)
{
    runtime = std::make_unique<oz::com::runtime::Component_singleton>(registry, false);
    auto reporter =
        std::make_shared<ara::ucm::report::Per_reporting<nx::persistency::proxy::reportingProxy>>("ucm");
    reporter->start();
    reporter->add_written_bytes(100);
    EXPECT_FALSE(reporter->send_report()) << "persistd is not running yet";
    ASSERT_NO_FATAL_FAILURE(start_persistd());
    reporter->add_written_bytes(200);
    // Until persistd's offer reaches the find, each try logs that the
    // service is not there; a try every 100 ms keeps that short.
    ASSERT_TRUE(nx::testing::eventually(
        [&] {
            if (reporter->send_report()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
        },
        long_wait));
    EXPECT_EQ(reporter->get_bytes_written(), 0U);
    EXPECT_NE(read_file(dir.file("persistd.log")).find("report_bytes_written - ucm, 300"), std::string::npos)
        << read_file(dir.file("persistd.log"));
    reporter->stop();
}

// Runs a program to its end; true when it exited with 0.
bool run_program(const std::vector<std::string>& arguments, std::string* errors = nullptr)
{
    Child_process child(arguments);
    const bool done = child.wait_for_exit(long_wait) && child.exited_with(0);
    if (errors != nullptr) {
        *errors = child.errors() + child.output();
    }
    return done;
}

ino_t inode_of(const std::string& path)
{
    struct ::stat record {};
    return ::stat(path.c_str(), &record) == 0 ? record.st_ino : 0;
}

// A signed package from outside tools (openssl, tar, gzip): an
// application with a configuration archive and a partition image. Empty
// when the tools are missing.
std::string build_package(const Temp_dir& dir, const std::string& fake, std::string& image)
{
    const std::string python = nx::testing::find_program("python3");
    const std::string tar = nx::testing::find_program("tar");
    if (python.empty() || tar.empty() || nx::testing::find_program("openssl").empty()) {
        return {};
    }
    std::string errors;
    const std::string keys = dir.file("keys");
    ara::ucm::fs::File(keys).create_directories();
    EXPECT_TRUE(run_program({python, TEST_PACKAGES_SCRIPT, "keys", keys}, &errors)) << errors;
    nx::testing::write_file(fake + "/etc/adaptive/public.pem", read_file(keys + "/public.pem"));

    const std::string payload = dir.file("payload");
    ara::ucm::fs::File(payload + "/config").create_directories();
    nx::testing::write_file(payload + "/config/nav.json", "{\"zoom\":3}");
    EXPECT_TRUE(run_program({tar, "--format=ustar", "-cf", payload + "/nav.tar", "-C", payload + "/config", "nav.json"},
                            &errors))
        << errors;
    image.assign(200000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 7 % 251);
    }
    nx::testing::write_file(payload + "/nav.img", image);
    nx::testing::write_file(payload + "/hvp.img", std::string(1000, 'h'));
    const json manifest = {
        {"cluster",
         {{"cluster_name", "nav"},
          {"version", "1.0.0"},
          {"action", "install"},
          {"containers",
           {{{"name", "navapp"},
             {"version", "1.0.0"},
             {"action", "install"},
             {"type", "ap_app"},
             {"image", "nav.img"},
             {"config", "nav.tar"},
             {"file_locations", {{"app_config_for_PM_KVS", {"nav.json"}}}}},
            {{"name", "hvp"}, {"version", "1.0.0"}, {"action", "install"}, {"type", "partition"},
             {"image", "hvp.img"}}}},
          {"dependencies", json::array()}}}};
    nx::testing::write_file(payload + "/cluster_nav.json", manifest.dump());
    EXPECT_TRUE(run_program({tar, "--format=ustar", "-czf", dir.file("payload.tar.gz"), "-C", payload,
                             "cluster_nav.json", "nav.img", "nav.tar", "hvp.img"},
                            &errors))
        << errors;
    EXPECT_TRUE(run_program({python, TEST_PACKAGES_SCRIPT, "wrap", keys + "/key.pem", dir.file("payload.tar.gz"),
                             dir.file("nav.pkg")},
                            &errors))
        << errors;
    return read_file(dir.file("nav.pkg"));
}

// hvsim as the hypervisor: its device names lead from "/dev" into the
// test's folder, where pkgmand finds them through the configured sysfs.
std::unique_ptr<Child_process> start_hvsim(const Temp_dir& dir)
{
    ara::ucm::fs::File(dir.file("sys")).create_directories();
    ara::ucm::fs::File(dir.file("hvdev")).create_directories();
    auto hvsim = std::make_unique<Child_process>(
        std::vector<std::string>{HVSIM_BINARY, "--dev", dir.file("hvdev"), "--sys", dir.file("sys"), "--journal",
                                 dir.file("hvjournal"), "--devname-prefix", ".." + dir.file("hvdev") + "/"});
    EXPECT_TRUE(hvsim->wait_for_output("ready\n")) << hvsim->errors();
    return hvsim;
}

// Start, transfer in 64 KiB blocks, TransferExit, InstallUpdate.
std::uint32_t transfer_and_install(Proxy& ucm, const std::string& package, const std::string& daemon_log)
{
    auto started = ucm.Start();
    const std::uint32_t id = get(started).id;
    auto transfer = ucm.TransferStart(id, static_cast<std::uint32_t>(package.size()));
    EXPECT_EQ(get(transfer).result, ara::ucm::TransferStartResult::kSuccess);
    std::uint32_t counter = 1;
    for (std::size_t offset = 0; offset < package.size(); offset += 65536) {
        const auto end = std::min(package.size(), offset + 65536);
        auto sent = ucm.TransferData(id, std::vector<std::uint8_t>(package.begin() + static_cast<std::ptrdiff_t>(offset),
                                                                   package.begin() + static_cast<std::ptrdiff_t>(end)),
                                     counter++);
        EXPECT_EQ(get(sent).result, ara::ucm::TransferDataResult::kSuccess) << offset;
    }
    auto exited = ucm.TransferExit(id);
    EXPECT_NO_THROW(get(exited)) << read_file(daemon_log);
    auto installed = ucm.InstallUpdate(id);
    EXPECT_NO_THROW(get(installed)) << read_file(daemon_log);
    return id;
}

TEST_F(Pkgmand, InstallsAndCommitsASignedPackage)
{
    std::string image;
    const std::string package = build_package(dir, fake, image);
    if (package.empty()) {
        GTEST_SKIP() << "python3, tar and openssl build the package";
    }
    const auto hvsim = start_hvsim(dir);
    ASSERT_NO_FATAL_FAILURE(start_persistd());
    pkgmand = start_pkgmand();
    auto ucm = find_pkgmand();
    ASSERT_TRUE(ucm) << read_file(dir.file("pkgmand.log"));
    const std::uint32_t id = transfer_and_install(*ucm, package, dir.file("pkgmand.log"));
    EXPECT_EQ(read_file(dir.file("containers/b/navapp/nav.img")), image) << "the mirror holds the image";
    EXPECT_EQ(read_file(dir.file("data/b/per/nav.json")), "{\"zoom\":3}");
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/a/navapp"))) << "the primary is kept";
    EXPECT_EQ(read_file(dir.file("hvdev/hvstorage")), std::string(1000, 'h'));
    EXPECT_NE(read_file(dir.file("hvjournal")).find("commit_update hvp 2"), std::string::npos)
        << read_file(dir.file("hvjournal"));

    // The system switches to what was installed; then the commit.
    ucm_test::activate(dir.path(), "b");
    ::unlink(dir.file("containers/primary").c_str());
    ::symlink(dir.file("containers/b").c_str(), dir.file("containers/primary").c_str());
    auto committed = ucm->CommitUpdate(id);
    ASSERT_NO_THROW(get(committed)) << read_file(dir.file("pkgmand.log"));
    EXPECT_EQ(inode_of(dir.file("containers/a/navapp/nav.img")), inode_of(dir.file("containers/b/navapp/nav.img")));
    EXPECT_EQ(inode_of(dir.file("data/a/per/nav.json")), inode_of(dir.file("data/b/per/nav.json")));
    EXPECT_NE(read_file(dir.file("hvjournal")).find("finish_update"), std::string::npos);
    auto versions = ucm->GetVersions();
    const auto listed = get(versions).versions;
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].name, "nav");
    EXPECT_EQ(listed[0].version, "1.0.0");
    auto closed = ucm->Close(id);
    EXPECT_NO_THROW(get(closed)) << read_file(dir.file("pkgmand.log"));
}

TEST_F(Pkgmand, AfterARestartInInstallWaitingCloseRollsBack)
{
    std::string image;
    const std::string package = build_package(dir, fake, image);
    if (package.empty()) {
        GTEST_SKIP() << "python3, tar and openssl build the package";
    }
    const auto hvsim = start_hvsim(dir);
    ASSERT_NO_FATAL_FAILURE(start_persistd());
    pkgmand = start_pkgmand();
    auto ucm = find_pkgmand();
    ASSERT_TRUE(ucm) << read_file(dir.file("pkgmand.log"));
    const std::uint32_t id = transfer_and_install(*ucm, package, dir.file("pkgmand.log"));
    ASSERT_TRUE(nx::testing::exists(dir.file("containers/b/navapp/nav.img")));

    pkgmand->kill(SIGTERM);
    ASSERT_TRUE(pkgmand->wait_for_exit(long_wait));
    EXPECT_EQ(pkgmand->exit_code(), 0);
    ucm.reset();
    pkgmand = start_pkgmand("pkgmand_again.log");
    ucm = find_pkgmand();
    ASSERT_TRUE(ucm) << read_file(dir.file("pkgmand_again.log"));
    EXPECT_TRUE(nx::testing::eventually([&] {
        auto status = ucm->CurrentStatus.Get();
        return get(status) == ara::ucm::events::CurrentStatusEventDataType::BUSY;
    })) << "the installed session waits for its commit";

    // Without the switch to the new software, Close takes it back out.
    auto closed = ucm->Close(id);
    EXPECT_NO_THROW(get(closed)) << read_file(dir.file("pkgmand_again.log"));
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/b/navapp"))) << read_file(dir.file("pkgmand_again.log"));
    EXPECT_FALSE(nx::testing::exists(dir.file("data/b/per/nav.json")));
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/a/navapp")));
    EXPECT_TRUE(nx::testing::eventually([&] {
        const auto journal = nx::testing::split(read_file(dir.file("hvjournal")), '\n');
        return std::count(journal.begin(), journal.end(), "finish_update") == 1;
    })) << "the partition update is rolled back: " << read_file(dir.file("hvjournal"));
}

} // namespace
