// pkgmand as a real process: in a private mount namespace whose /etc and
// /run are the test's (its fixed paths "//etc/adaptive/ara_UCM.json" and
// the registry socket stay as they are), beside a real svcbrokerd and
// persistd, with this process as a client on the generated proxy.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ara/ucm/PackageManagement.h"
#include "fs/file.h"
#include "installer/installer_test_support.h"
#include "nx/persistency/reporting.h"
#include "nx/testing/child_process.h"
#include "nx/testing/churn.h"
#include "nx/testing/dlt_daemon.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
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
            NX_SKIP_MISSING("a private mount namespace");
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
        // The socket file is there from its bind on; a client is taken once
        // the daemon listens, and a runtime whose connect is refused ends.
        ASSERT_TRUE(nx::testing::eventually(
            [&] {
                return read_file(dir.file("svcbrokerd.log")).find("daemon listening: success") != std::string::npos;
            },
            long_wait))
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
        EXPECT_EQ(log.find("ThreadSanitizer"), std::string::npos) << log;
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

    // With `empty_adaptive`, /etc/adaptive is an empty folder for pkgmand:
    // the private root lays the fake root over the machine's /etc, so
    // without that a configuration file of the machine's would show through.
    // `environment`: "NAME=value" entries added to the daemon's.
    std::unique_ptr<Child_process> start_pkgmand(const std::string& log = "pkgmand.log", bool empty_adaptive = false,
                                                 std::vector<std::string> environment = {})
    {
        Child_process::Options options;
        options.output_path = dir.file(log);
        options.unset_environment = {"NOTIFY_SOCKET"};
        options.add_environment = std::move(environment);
        std::vector<std::string> command{unshare, "-m", "sh", PRIVATE_ROOT_SCRIPT, fake};
        if (empty_adaptive) {
            command.insert(command.end(), {"sh", "-c",
                                           "mkdir -p /run/empty_adaptive && mount --bind /run/empty_adaptive "
                                           "/etc/adaptive && exec \"$0\"",
                                           PKGMAND_BINARY});
        } else {
            command.emplace_back(PKGMAND_BINARY);
        }
        return std::make_unique<Child_process>(command, std::move(options));
    }

    // pkgmand under `strace -f` writing to `trace`, in a namespace whose
    // /proc/cmdline is the file `command_line`.
    std::unique_ptr<Child_process> start_traced_pkgmand(const std::string& command_line, const std::string& trace,
                                                        const std::string& strace)
    {
        Child_process::Options options;
        options.output_path = dir.file("pkgmand.log");
        options.unset_environment = {"NOTIFY_SOCKET"};
        // The leak check cannot run under ptrace.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.add_environment = {std::string("ASAN_OPTIONS=") + (asan == nullptr ? "" : asan) + ":detect_leaks=0"};
        const std::string lay_over = "mount --bind \"$1\" /proc/cmdline && shift && exec sh \"$@\"";
        return std::make_unique<Child_process>(
            std::vector<std::string>{unshare, "-m", "sh", "-c", lay_over, "sh", command_line, PRIVATE_ROOT_SCRIPT, fake,
                                     strace, "-f", "-qq", "-o", trace, "-e", traced_calls, PKGMAND_BINARY},
            std::move(options));
    }

    static constexpr const char* traced_calls =
        "trace=openat,open,creat,mkdir,mkdirat,link,linkat,symlink,symlinkat,unlink,unlinkat,rename,renameat,"
        "renameat2,rmdir,truncate";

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
        auto child = start_pkgmand("pkgmand_config.log", c.content.empty());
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
    const std::string package = read_file(suite + "/packages/good.pkg");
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
    EXPECT_EQ(read_file(dir.file("db/transferred/2/conf/settings.txt")), "level=3\n") << "folders move too";
    EXPECT_FALSE(nx::testing::exists(dir.file("db/transferring/2")));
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

// SIGINT ends the daemon as SIGTERM does: the offer goes and the daemon
// shuts down with status 0.
TEST_F(Pkgmand, EitherTerminationSignalWithdrawsTheOfferAndExits0)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        const std::string log_name = "pkgmand_signal_" + std::to_string(signal) + ".log";
        auto child = start_pkgmand(log_name);
        ASSERT_TRUE(find_pkgmand()) << read_file(dir.file(log_name));
        child->kill(signal);
        ASSERT_TRUE(child->wait_for_exit(long_wait)) << signal;
        const std::string log = read_file(dir.file(log_name));
        EXPECT_EQ(child->exit_code(), 0) << signal << ": " << log;
        EXPECT_TRUE(nx::testing::eventually([] { return Proxy::find_service("ucm").empty(); }, long_wait))
            << signal << ": the offer is withdrawn";
    }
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
    // persistd's log writer thread writes the line a little after the answer.
    EXPECT_TRUE(nx::testing::eventually([&] {
        return read_file(dir.file("persistd.log")).find("report_bytes_written - ucm, 300") != std::string::npos;
    })) << read_file(dir.file("persistd.log"));

    // persistd withdraws its offer when it ends: the find then reports no
    // instance and the proxy goes, so a report answers false at once and
    // keeps its bytes instead of calling a service that is gone. Until that
    // notification arrives a report may fail on the old proxy.
    stop(persistd);
    reporter->add_written_bytes(50);
    nx::testing::Log_capture log;
    ASSERT_TRUE(nx::testing::eventually(
        [&] {
            try {
                return !reporter->send_report();
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return false;
            }
        },
        long_wait));
    EXPECT_TRUE(log.contains_text("Cannot report usage statistics to per: service not available"));
    EXPECT_EQ(reporter->get_bytes_written(), 50U);
    // Offered again: a new proxy, and the kept bytes go with the next report.
    ASSERT_NO_FATAL_FAILURE(start_persistd());
    reporter->add_written_bytes(25);
    ASSERT_TRUE(nx::testing::eventually(
        [&] {
            if (reporter->send_report()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
        },
        long_wait));
    EXPECT_TRUE(nx::testing::eventually([&] {
        return read_file(dir.file("persistd.log")).find("report_bytes_written - ucm, 75") != std::string::npos;
    })) << read_file(dir.file("persistd.log"));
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
// With `rootfs` a root file-system image goes with it.
std::string build_package(const Temp_dir& dir, const std::string& fake, std::string& image,
                          const std::string& rootfs = {})
{
    const std::string python = nx::testing::find_program("python3");
    const std::string tar = nx::testing::find_program("tar");
    if (python.empty() || tar.empty() || nx::testing::find_program("openssl").empty()) {
        return {};
    }
    std::string errors;
    // The program's keys, made once: generating RSA keys is the slow part.
    const std::string keys = pkg_test::keys().path();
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
    json manifest = {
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
    std::vector<std::string> command{tar,     "--format=ustar", "-czf",  dir.file("payload.tar.gz"), "-C", payload,
                                     "cluster_nav.json", "nav.img",   "nav.tar", "hvp.img"};
    if (!rootfs.empty()) {
        manifest["cluster"]["containers"].push_back(
            {{"name", "rootfs"}, {"version", "1.0.0"}, {"action", "install"}, {"type", "kernel_rfs"},
             {"image", "rfs.img"}});
        nx::testing::write_file(payload + "/rfs.img", rootfs);
        command.push_back("rfs.img");
    }
    nx::testing::write_file(payload + "/cluster_nav.json", manifest.dump());
    EXPECT_TRUE(run_program(command, &errors)) << errors;
    EXPECT_TRUE(run_program({python, TEST_PACKAGES_SCRIPT, "wrap", keys + "/key.pem", dir.file("payload.tar.gz"),
                             dir.file("nav.pkg")},
                            &errors))
        << errors;
    return read_file(dir.file("nav.pkg"));
}

// hvsim as the hypervisor: its device names lead from "/dev" into the
// test's folder, where pkgmand finds them through the configured sysfs.
// `options` go on its command line.
std::unique_ptr<Child_process> start_hvsim(const Temp_dir& dir, const std::vector<std::string>& options = {})
{
    ara::ucm::fs::File(dir.file("sys")).create_directories();
    ara::ucm::fs::File(dir.file("hvdev")).create_directories();
    std::vector<std::string> command{HVSIM_BINARY, "--dev", dir.file("hvdev"), "--sys", dir.file("sys"), "--journal",
                                     dir.file("hvjournal"), "--devname-prefix", ".." + dir.file("hvdev") + "/"};
    command.insert(command.end(), options.begin(), options.end());
    auto hvsim = std::make_unique<Child_process>(command);
    EXPECT_TRUE(hvsim->wait_for_output("ready\n")) << hvsim->errors();
    return hvsim;
}

// Start, transfer in 64 KiB blocks, TransferExit: the new session's id.
std::uint32_t transferred_session(Proxy& ucm, const std::string& package, const std::string& daemon_log)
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
    return id;
}

// transferred_session, then InstallUpdate.
std::uint32_t transfer_and_install(Proxy& ucm, const std::string& package, const std::string& daemon_log)
{
    const std::uint32_t id = transferred_session(ucm, package, daemon_log);
    auto installed = ucm.InstallUpdate(id);
    EXPECT_NO_THROW(get(installed)) << read_file(daemon_log);
    return id;
}

// The first bytes of a block device.
std::string read_device(const std::string& path, std::size_t size)
{
    std::ifstream in(path, std::ios::binary);
    std::string content(size, '\0');
    in.read(content.data(), static_cast<std::streamsize>(size));
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

// The entry names of a folder, sorted.
std::vector<std::string> listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The commands hvsim saw and answered, in order: a clear_status written
// right before the next command may go unseen, so it is left out.
std::vector<std::string> hv_commands(const Temp_dir& dir)
{
    std::vector<std::string> lines;
    for (const auto& line : nx::testing::split(read_file(dir.file("hvjournal")), '\n')) {
        // The updater does not wait for a clear_status to be taken: the
        // command behind it may overwrite it, which the device allows.
        if (!line.empty() && line != "clear_status" && line != "clear_status (overwritten)") {
            lines.push_back(line);
        }
    }
    return lines;
}

// The pid of the one child of a process (the daemon below its strace).
pid_t child_of(pid_t parent)
{
    const auto children = nx::testing::split(
        read_file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"), ' ');
    return children.empty() || children.front().empty() ? 0 : static_cast<pid_t>(std::stoi(children.front()));
}

// Every file below `folder` with its content ("->" and the target for a
// link), to show that a tree did not change.
std::map<std::string, std::string> snapshot(const std::string& folder)
{
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (entry.is_symlink()) {
            found[path] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            found[path] = read_file(path);
        } else {
            found[path] = "folder";
        }
    }
    return found;
}

// What TransferExit answered: "result N" or "failed N".
std::string transfer(Proxy& ucm, std::uint32_t id, const std::string& package, std::size_t announce,
                     std::size_t send)
{
    auto started = ucm.TransferStart(id, static_cast<std::uint32_t>(announce));
    EXPECT_EQ(get(started).result, ara::ucm::TransferStartResult::kSuccess) << id;
    std::uint32_t counter = 1;
    for (std::size_t offset = 0; offset < send; offset += 65536) {
        const auto begin = package.begin() + static_cast<std::ptrdiff_t>(offset);
        const auto end = package.begin() + static_cast<std::ptrdiff_t>(std::min(send, offset + 65536));
        auto sent = ucm.TransferData(id, std::vector<std::uint8_t>(begin, end), counter++);
        if (failure_code(std::move(sent)) != 0) {
            break;
        }
    }
    auto exited = ucm.TransferExit(id);
    try {
        return "result " + std::to_string(static_cast<int>(get(exited).result));
    } catch (const Failed& error) {
        return "failed " + std::to_string(error.error_code_1);
    }
}

// One daemon, under strace and with a kernel command line of the test's
// naming its root partitions, serves a whole update: hostile packages
// first, which change nothing outside their session's folders, then a
// signed package that installs into the inactive side and commits.
TEST_F(Pkgmand, InstallsAndCommitsASignedPackage)
{
    const std::string strace = nx::testing::find_program("strace");
    if (strace.empty()) {
        NX_SKIP_MISSING("strace watches the daemon (tools/deps.sh installs it)");
    }
    // The root partitions: loop devices where the machine lends them.
    const std::string active_file = dir.write("active.part", std::string(4096, 'A'));
    const std::string inactive_file = dir.write("inactive.part", std::string(4096, '0'));
    ucm_install_test::Loop_device active(active_file);
    ucm_install_test::Loop_device inactive(inactive_file);
    const bool with_roots = !active.path.empty() && !inactive.path.empty();
    if (!with_roots) {
        const std::string missing = active.problem.empty() ? inactive.problem : active.problem;
        if (nx::testing::missing_capability_fails()) {
            NX_SKIP_MISSING(missing + ", for the root partitions");
        }
        // Outside CI the rest still runs, and says what it leaves out.
        std::cout << "InstallsAndCommitsASignedPackage runs without root partitions: "
                  << nx::testing::missing_capability_message(missing) << std::endl;
    }
    const std::string command_line =
        dir.write("cmdline", with_roots ? "BOOT_IMAGE=/vmlinuz root=" + active.path + " inactive_root=" +
                                              inactive.path + " ro quiet\n"
                                        : "BOOT_IMAGE=/vmlinuz ro quiet\n");
    std::string image;
    const std::string package = build_package(dir, fake, image, with_roots ? std::string(4096, 'N') : std::string{});
    if (package.empty()) {
        NX_SKIP_MISSING("python3, tar and openssl build the package");
    }
    // The hostile suite, signed with the daemon's key, aims at a canary.
    const std::string suite = dir.file("suite");
    const std::string canary = dir.write("canary", "canary\n");
    std::filesystem::create_directories(suite);
    for (const char* name : {"key.pem", "other_key.pem"}) {
        std::filesystem::copy_file(pkg_test::keys().file(name), suite + "/" + name);
    }
    pkg_test::run_script({"suite", suite, canary});
    const json index = json::parse(read_file(suite + "/index.json"));

    const auto hvsim = start_hvsim(dir);
    ASSERT_NO_FATAL_FAILURE(start_persistd());
    const std::string trace = dir.file("trace");
    pkgmand = start_traced_pkgmand(command_line, trace, strace);
    auto ucm = find_pkgmand();
    ASSERT_TRUE(ucm) << read_file(dir.file("pkgmand.log"));

    // Hostile and broken packages, each in a session of its own.
    const std::vector<std::string> hostile = {
        "bad_version",   "flipped_digest", "flipped_signature", "flipped_payload", "wrong_key",
        "not_gzip",      "dotdot",         "dotdot_inside",     "absolute",        "symlink",
        "hardlink",      "gnu_long_name",  "no_manifest",       "bad_manifest",    "unknown_type_manifest",
        "no_end_marker", "cut_at_block",   "extra_digest",      "short",           "too_long"};
    // One client holds at most 16 sessions: each is closed once its
    // package has been refused.
    std::vector<std::uint32_t> ids;
    const auto trees_before = snapshot(dir.file("data"));
    const auto containers_before = snapshot(dir.file("containers"));
    const std::size_t trace_start = read_file(trace).size();
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        auto started = ucm->Start();
        ids.push_back(get(started).id);
        ASSERT_NE(ids.back(), 0U) << hostile[i];
        const auto& entry = index.at(hostile[i]);
        const std::string outcome = transfer(*ucm, ids[i], read_file(suite + "/packages/" + hostile[i] + ".pkg"),
                                             entry.at("announce"), entry.at("send"));
        EXPECT_NE(outcome, "result 0") << hostile[i];
        EXPECT_FALSE(nx::testing::exists(dir.file("db/transferred/" + std::to_string(ids[i])))) << hostile[i];
        auto closed = ucm->Close(ids[i]);
        closed.wait_for(long_wait);
    }
    const std::string window = read_file(trace).substr(trace_start);
    EXPECT_EQ(read_file(canary), "canary\n");
    EXPECT_EQ(snapshot(dir.file("data")), trees_before);
    EXPECT_EQ(snapshot(dir.file("containers")), containers_before);
    // The daemon as seen by strace: whatever it opened for writing, made,
    // linked or removed lies in a hostile session's stage or image folders.
    // Beside them only the phase folder of the stages is made, each Start
    // stores the session counter, and the log library looks for its log
    // daemon's FIFO.
    const char* const log_folder = std::getenv("DLT_PIPE_DIR");
    std::vector<std::string> inside{dir.file("db/transferring") + "\"", dir.file("db/ucm_data.json"),
                                    std::string(log_folder != nullptr ? log_folder : "/tmp") + "/dlt\""};
    for (const auto id : ids) {
        for (const char* folder : {"db/transferring/", "containers/", "images/"}) {
            inside.push_back(dir.file(folder + std::to_string(id)) + "/");
            inside.push_back(dir.file(folder + std::to_string(id)) + "\"");
        }
    }
    std::size_t stage_changes = 0;
    for (const auto& line : nx::testing::split(window, '\n')) {
        const bool opens = line.find("open") != std::string::npos || line.find("creat(") != std::string::npos;
        const bool writes = !opens || line.find("O_WRONLY") != std::string::npos ||
                            line.find("O_RDWR") != std::string::npos || line.find("O_CREAT") != std::string::npos;
        if (!writes || line.find('(') == std::string::npos) {
            continue;
        }
        if (line.find(dir.file("db/transferring/")) != std::string::npos) {
            ++stage_changes;
        }
        const bool allowed = std::any_of(inside.begin(), inside.end(), [&](const std::string& folder) {
            return line.find("\"" + folder) != std::string::npos;
        });
        EXPECT_TRUE(allowed) << line;
    }
    EXPECT_GE(stage_changes, hostile.size()) << "the trace saw the stages being made:\n" << window;

    // The signed package: installed into the mirror, the primary kept.
    const std::uint32_t id = transfer_and_install(*ucm, package, dir.file("pkgmand.log"));
    EXPECT_EQ(read_file(dir.file("containers/b/navapp/nav.img")), image) << "the mirror holds the image";
    EXPECT_EQ(read_file(dir.file("data/b/per/nav.json")), "{\"zoom\":3}");
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/a/navapp"))) << "the primary is kept";
    EXPECT_EQ(read_file(dir.file("hvdev/hvstorage")), std::string(1000, 'h'));
    EXPECT_EQ(hv_commands(dir), std::vector<std::string>{"commit_update hvp 2"}) << read_file(dir.file("hvjournal"));
    if (with_roots) {
        // The command line's inactive root took the new root file system.
        EXPECT_EQ(read_device(inactive.path, 4096), std::string(4096, 'N'));
        EXPECT_EQ(read_device(active.path, 4096), std::string(4096, 'A'));
    }

    // The system switches to what was installed; then the commit.
    ucm_test::activate(dir.path(), "b");
    ::unlink(dir.file("containers/primary").c_str());
    ::symlink(dir.file("containers/b").c_str(), dir.file("containers/primary").c_str());
    auto committed = ucm->CommitUpdate(id);
    ASSERT_NO_THROW(get(committed)) << read_file(dir.file("pkgmand.log"));
    EXPECT_EQ(inode_of(dir.file("containers/a/navapp/nav.img")), inode_of(dir.file("containers/b/navapp/nav.img")));
    EXPECT_EQ(inode_of(dir.file("data/a/per/nav.json")), inode_of(dir.file("data/b/per/nav.json")));
    EXPECT_TRUE(run_program({nx::testing::find_program("cmp"), dir.file("containers/a/navapp/nav.img"),
                             dir.file("containers/b/navapp/nav.img")}));
    if (with_roots) {
        // The running root is copied onto the inactive one.
        EXPECT_EQ(read_device(inactive.path, 4096), std::string(4096, 'A'));
    }
    // The hypervisor saw the image committed by the install and finalized
    // by the commit, nothing else.
    EXPECT_EQ(hv_commands(dir), (std::vector<std::string>{"commit_update hvp 2", "finish_update"}))
        << read_file(dir.file("hvjournal"));

    // The installation database and the committed folder on disk.
    json navapp = {{"action", "install"},
                   {"file_locations", {{"app_config_for_PM_KVS", {"nav.json"}}}},
                   {"image", "nav.img"},
                   {"name", "navapp"},
                   {"type", "ap_app"},
                   {"version", "1.0.0"}};
    json hvp = {{"action", "install"}, {"file_locations", nullptr}, {"image", "hvp.img"},
                {"name", "hvp"},       {"type", "partition"},      {"version", "1.0.0"}};
    // Containers stand in the order of their keys (name, then version).
    json containers = json::array({hvp, navapp});
    if (with_roots) {
        containers.push_back({{"action", "install"}, {"file_locations", nullptr}, {"image", "rfs.img"},
                              {"name", "rootfs"},    {"type", "kernel_rfs"},     {"version", "1.0.0"}});
    }
    const json database = {{"clusters",
                            json::array({{{"cluster",
                                           {{"action", "install"},
                                            {"cluster_name", "nav"},
                                            {"containers", containers},
                                            {"dependencies", nullptr},
                                            {"version", "1.0.0"}}}}})}};
    EXPECT_EQ(read_file(dir.file("db/committed/installation_database.json")), database.dump(4));
    EXPECT_EQ(listing(dir.file("db/committed")),
              (std::vector<std::string>{"cluster_nav.json", "installation_database.json"}))
        << "no backup is left";
    EXPECT_EQ(read_file(dir.file("db/committed/cluster_nav.json")),
              read_file(dir.file("payload/cluster_nav.json")));
    EXPECT_TRUE(listing(dir.file("db/installed/" + std::to_string(id))).empty()) << "the committed session's mark";
    EXPECT_EQ(json::parse(read_file(dir.file("db/ucm_data.json")))["session_id"], id);

    auto versions = ucm->GetVersions();
    const auto listed = get(versions).versions;
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].name, "nav");
    EXPECT_EQ(listed[0].version, "1.0.0");
    // The installed cluster's containers in the database's order; a cluster
    // that is not installed has one "None" entry.
    auto executables = ucm->GetExecutables("nav");
    std::vector<std::string> named;
    for (const auto& entry : get(executables).executables) {
        named.push_back(entry.name + " " + entry.version + (entry.extra_data.empty() ? "" : " with extra data"));
    }
    std::vector<std::string> expected{"hvp 1.0.0", "navapp 1.0.0"};
    if (with_roots) {
        expected.emplace_back("rootfs 1.0.0");
    }
    EXPECT_EQ(named, expected);
    auto not_installed = ucm->GetExecutables("radio");
    const auto none = get(not_installed).executables;
    ASSERT_EQ(none.size(), 1U);
    EXPECT_EQ(none[0].name + " " + none[0].version, "None None");
    EXPECT_TRUE(none[0].extra_data.empty());
    auto closed = ucm->Close(id);
    EXPECT_NO_THROW(get(closed)) << read_file(dir.file("pkgmand.log"));
    EXPECT_EQ(inode_of(dir.file("containers/a/navapp/nav.img")), inode_of(dir.file("containers/b/navapp/nav.img")))
        << "Close keeps the shared inodes";

    // The daemon itself is stopped, not its strace, so that the exit
    // status is the daemon's.
    ucm.reset();
    const pid_t daemon = child_of(pkgmand->pid());
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    ASSERT_TRUE(pkgmand->wait_for_exit(long_wait));
    EXPECT_EQ(pkgmand->exit_code(), 0) << read_file(dir.file("pkgmand.log"));
    if (with_roots) {
        inactive.release();
        active.release();
    }
}

TEST_F(Pkgmand, AfterARestartInInstallWaitingCloseRollsBack)
{
    std::string image;
    const std::string package = build_package(dir, fake, image);
    if (package.empty()) {
        NX_SKIP_MISSING("python3, tar and openssl build the package");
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

// Answers the command hvsim left unanswered (--answers 0) with success, as
// the hypervisor does: the status word in bytes 16-23 of the command file.
void answer_hypervisor(const Temp_dir& dir)
{
    std::fstream command(dir.file("hvdev/hvcmd"), std::ios::in | std::ios::out | std::ios::binary);
    const char success[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    command.seekp(16);
    command.write(success, sizeof success);
}

// The sum of N over the daemon's lines "Ucm_service: N queued requests
// dropped".
std::size_t dropped_requests(const std::string& log)
{
    const std::string prefix = "Ucm_service: ";
    const std::string suffix = " queued requests dropped";
    std::size_t sum = 0;
    for (const auto& line : nx::testing::split(log, '\n')) {
        const auto end = line.find(suffix);
        const auto begin = end == std::string::npos ? end : line.rfind(prefix, end);
        if (begin != std::string::npos) {
            sum += std::stoul(line.substr(begin + prefix.size(), end - begin - prefix.size()));
        }
    }
    return sum;
}

// A client's requests that wait for the workers (Close, InstallUpdate,
// CommitUpdate) wait for no turn once it has hung up: while an
// installation step is held (the hypervisor silent until the test answers
// for it), clients queue requests one after the other and hang up, and the
// queue drains with each one's connection while the step still runs. Of
// the three workers one runs the step and two hold the first two requests,
// which wait for it; every other request goes unrun. The daemon's lines
// (info) are read back through a private dlt-daemon.
TEST_F(Pkgmand, TheQueuedRequestsOfAClientThatHungUpGoWithItsConnection)
{
    for (const char* tool : {"dlt-daemon", "dlt-receive", "stdbuf"}) {
        if (nx::testing::find_program(tool).empty()) {
            NX_SKIP_MISSING(std::string(tool) + " reads the daemon's log back");
        }
    }
    std::string image;
    const std::string package = build_package(dir, fake, image);
    if (package.empty()) {
        NX_SKIP_MISSING("python3, tar and openssl build the package");
    }
    // The daemon waits up to 5 minutes for the hypervisor's answer.
    json configuration = ucm_test::configuration_for(dir.path());
    configuration["hv_status_poll_interval_in_millisec"] = 100;
    configuration["hv_status_poll_max_count"] = 3000;
    nx::testing::write_file(configuration_file, configuration.dump());
    const auto hvsim = start_hvsim(dir, {"--answers", "0"});
    ASSERT_NO_FATAL_FAILURE(start_persistd());
    const nx::testing::Dlt_daemon dlt(dir, "ContextLogLevel = 6\n");
    ASSERT_TRUE(dlt.ready()) << dlt.problem();
    pkgmand = start_pkgmand("pkgmand.log", false, {"DLT_PIPE_DIR=" + dir.path(), "NX_LOG_LEVEL=info"});
    auto ucm = find_pkgmand();
    ASSERT_TRUE(ucm) << read_file(dir.file("pkgmand.log"));
    const std::uint32_t id = transferred_session(*ucm, package, dir.file("pkgmand.log"));
    auto installed = ucm->InstallUpdate(id);
    // Whatever fails below, the step ends before the daemon is stopped.
    struct Answered_at_end {
        const Temp_dir& dir;
        ~Answered_at_end() { answer_hypervisor(dir); }
    } const answered_at_end{dir};
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return read_file(dir.file("hvjournal")).find("commit_update hvp") != std::string::npos; }, long_wait))
        << "the install waits for the hypervisor: " << dlt.received();

    // The handlers' first lines.
    const auto arrived = [&] {
        const std::string text = dlt.received();
        return nx::testing::occurrences(text, "Ucm_service: close session, ID ") +
            nx::testing::occurrences(text, "Ucm_service: install update, session ID ") +
            nx::testing::occurrences(text, "Ucm_service: commit update, session ID ");
    };
    constexpr std::size_t clients = 4;
    // Below a client's share of the queue (256), so that none is refused.
    constexpr std::size_t requests = 250;
    ASSERT_TRUE(nx::testing::eventually([&] { return arrived() == 1; }, long_wait)) << "this client's InstallUpdate";
    for (std::size_t client = 0; client < clients; ++client) {
        Child_process hostile({UCM_HOSTILE_CLIENT, registry, "queue-and-hang-up", std::to_string(requests)});
        ASSERT_TRUE(hostile.wait_for_output("ready " + std::to_string(requests) + "\n", long_wait))
            << hostile.output() << hostile.errors();
        // Each request has reached its handler, and so the workers' queue,
        // before the client goes.
        ASSERT_TRUE(nx::testing::eventually([&] { return arrived() == 1 + (client + 1) * requests; }, long_wait))
            << arrived() - 1 << " requests arrived of client " << client;
        hostile.close_stdin();
        ASSERT_TRUE(hostile.wait_for_exit(long_wait));
    }
    EXPECT_TRUE(
        nx::testing::eventually([&] { return dropped_requests(dlt.received()) == clients * requests - 2; }, long_wait))
        << dropped_requests(dlt.received()) << " dropped of " << clients * requests;
    EXPECT_NE(installed.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the queue drained while the step ran";
    // An InstallUpdate that never ran leaves no progress value behind.
    auto progress = ucm->GetProgress(0x70000004U);
    EXPECT_EQ(get(progress).progress, 255);

    answer_hypervisor(dir);
    EXPECT_NO_THROW(get(installed)) << dlt.received();
    auto status = ucm->CurrentStatus.Get();
    EXPECT_EQ(get(status), ara::ucm::events::CurrentStatusEventDataType::BUSY) << "installed, waiting for its commit";
}

// One table of attacks: a client process of its own (ucm_hostile_client)
// attacks pkgmand through the runtime as any application could, while this
// process, a well-behaved client, starts a session and opens a transfer
// beside it. The attacker holds no more than its share, so the
// well-behaved client is served at once while the attack goes on; the
// daemon's memory stays bounded; what the attacker held it gives up when
// its connection ends. Failures that the attacker can repeat at will are
// logged at most once a second each.
//
// The attackers run as users of their own (this test is root): shares are
// counted per user as well as per process. They are members of the
// daemons' group, whose sockets (mode 0660 less the umask) they reach
// through these folders, and make their own endpoints beside the gateway
// prefix; pkgmand runs with a umask that leaves its group that access, as
// a platform that serves other users' applications runs it.
class Pkgmand_attacks : public Pkgmand {
protected:
    void SetUp() override
    {
        Pkgmand::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
        users = nx::testing::free_user_ids(3);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(::chmod(registry.c_str(), 0660), 0);
    }

    std::unique_ptr<Child_process> start_shared_pkgmand(const std::string& log, std::vector<std::string> environment)
    {
        const mode_t umask = ::umask(0007);
        auto started = start_pkgmand(log, false, std::move(environment));
        ::umask(umask);
        return started;
    }

    // The hostile client as this test's user (root) with `arguments`.
    std::vector<std::string> hostile_of_this_user(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command{UCM_HOSTILE_CLIENT, registry};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }

    // The hostile client as the user `user` with `arguments`.
    std::vector<std::string> hostile(std::size_t user, const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command{UCM_HOSTILE_CLIENT, "--as",
                                         std::to_string(users.at(user).uid) + ":" + std::to_string(users.at(user).gid) +
                                             ":" + std::to_string(::getegid()),
                                         registry};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }

    std::vector<nx::testing::Hostile_attack::User> users;

    // Memory freed is what the daemon holds no more: the address
    // sanitizer's quarantine of freed blocks would otherwise count too.
    static std::string small_quarantine()
    {
        const char* asan = std::getenv("ASAN_OPTIONS");
        return std::string("ASAN_OPTIONS=") + (asan == nullptr ? "" : asan) + ":quarantine_size_mb=4";
    }

    static std::size_t error_lines(const std::string& log)
    {
        const auto lines = nx::testing::split(log, '\n');
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find(" error ") != std::string::npos;
        }));
    }

    // Time until a Start answers an id and a transfer opens in it, asked
    // every 200 ms; nullopt when not within `bound`. The session is closed
    // again.
    std::optional<std::chrono::milliseconds> time_to_transfer(Proxy& ucm, std::chrono::seconds bound)
    {
        const auto begin = std::chrono::steady_clock::now();
        std::uint32_t id = 0;
        while (std::chrono::steady_clock::now() - begin < bound) {
            if (id == 0) {
                auto started = ucm.Start();
                id = get(started).id;
            }
            if (id != 0) {
                auto opened = ucm.TransferStart(id, 1024);
                try {
                    if (get(opened).result == ara::ucm::TransferStartResult::kSuccess) {
                        const auto took = std::chrono::steady_clock::now() - begin;
                        auto closed = ucm.Close(id);
                        closed.wait_for(long_wait);
                        return std::chrono::duration_cast<std::chrono::milliseconds>(took);
                    }
                } catch (const Failed&) {
                    // The session gave up its place meanwhile.
                    id = 0;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return std::nullopt;
    }
};

// The UNIX socket `pid` listens on whose path begins with `prefix` (its
// inter-process endpoint); empty when there is none.
std::string listening_socket(pid_t pid, const std::string& prefix)
{
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("socket:[")) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    // "Num RefCount Protocol Flags Type St Inode Path": flags 00010000 listen.
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string number, references, protocol, flags, type, state, inode, path;
        fields >> number >> references >> protocol >> flags >> type >> state >> inode >> path;
        if (flags == "00010000" && inodes.count(inode) > 0 && path.starts_with(prefix)) {
            return path;
        }
    }
    return {};
}

// The first frame a consumer sends on a provider's inter-process socket,
// as the hostile peer's escapes: a connect of no handle for `instance` of
// `service` (header: magic, interface 17, method 0, payload length).
std::string ipc_connect_frame(const std::string& service, const std::string& instance)
{
    std::string payload;
    const auto add = [&](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            payload.push_back(static_cast<char>(value >> (8 * i)));
        }
    };
    const auto text = [&](const std::string& value) {
        add(value.size(), 4);
        payload += value;
    };
    add(0xFFFF, 2);
    add(0, 2);
    text(service);
    text(instance);
    add(0, 2);
    add(1, 4);
    add(0, 4);
    const std::string body = payload;
    payload.clear();
    add(0x5D3A, 2);
    add(17, 2);
    add(0, 2);
    add(body.size(), 4);
    payload += body;
    return nx::testing::escaped(payload);
}

// Four client processes of two users that hold their share of transfers
// each hold all four; once one of them has gone, its place is free at once,
// long before the 30 s deadline of a transfer without a verified header.
TEST_F(Pkgmand_attacks, AClientsPlacesGoWithItsConnection)
{
    ASSERT_NO_FATAL_FAILURE(start_persistd());
    pkgmand = start_shared_pkgmand("pkgmand.log", {});
    auto ucm = find_pkgmand();
    ASSERT_TRUE(ucm) << read_file(dir.file("pkgmand.log"));
    const auto holder = [&](const std::string& name, std::size_t user) {
        Child_process::Options options;
        options.stderr_path = dir.file(name + ".log");
        auto child = std::make_unique<Child_process>(hostile(user, {"hold-transfers", "4"}), std::move(options));
        EXPECT_TRUE(child->wait_for_output("ready 1\n", long_wait))
            << child->output() << read_file(dir.file(name + ".log"));
        return child;
    };
    auto first = holder("first", 0);
    const auto first_opened = std::chrono::steady_clock::now();
    auto second = holder("second", 1);
    auto third = holder("third", 0);
    auto fourth = holder("fourth", 1);
    auto started = ucm->Start();
    const std::uint32_t id = get(started).id;
    ASSERT_NE(id, 0U);
    auto refused = ucm->TransferStart(id, 1024);
    EXPECT_EQ(get(refused).result, ara::ucm::TransferStartResult::kInsufficientMemory) << "four transfers are open";

    first->close_stdin();
    EXPECT_TRUE(first->wait_for_exit(long_wait));
    EXPECT_TRUE(nx::testing::eventually([&] {
        auto opened = ucm->TransferStart(id, 1024);
        return get(opened).result == ara::ucm::TransferStartResult::kSuccess;
    })) << "the gone client's transfers kept their places";
    EXPECT_LT(std::chrono::steady_clock::now() - first_opened, std::chrono::seconds(28))
        << "freed by the deadline, not with the connection";
    for (auto* other : {&second, &third, &fourth}) {
        (*other)->close_stdin();
        EXPECT_TRUE((*other)->wait_for_exit(long_wait));
    }
    ucm.reset();
    pkgmand->kill(SIGTERM);
    ASSERT_TRUE(pkgmand->wait_for_exit(long_wait));
    EXPECT_EQ(pkgmand->exit_code(), 0) << read_file(dir.file("pkgmand.log"));
}

// The processes of one user hold at most that user's quarter of the
// sessions together, however many they are, and a client of another user
// is served beside them: this test's own client (root) starts a session
// and opens a transfer in time, and another user's process holds its
// share too. Several users at once each hold their quarter, and the rest
// is left to the others.
TEST_F(Pkgmand_attacks, TheProcessesOfOneUserCannotLockOtherUsersOut)
{
    using std::chrono::seconds;
    struct Row {
        const char* what;
        // Hostile processes per user, each asking for every session.
        std::vector<int> processes;
        // What each user then holds.
        std::vector<std::size_t> held;
    };
    const Row rows[] = {
        {"many processes of one user, one of another", {6, 1}, {64, 16}},
        {"several users at once", {5, 5, 5}, {64, 64, 64}},
    };
    ASSERT_NO_FATAL_FAILURE(start_persistd());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string log_name = std::string("pkgmand_users_") + std::to_string(row.processes.size()) + ".log";
        pkgmand = start_shared_pkgmand(log_name, {small_quarantine()});
        auto ucm = find_pkgmand();
        ASSERT_TRUE(ucm) << read_file(dir.file(log_name));
        const auto idle = nx::testing::process_usage(pkgmand->pid());
        ASSERT_TRUE(idle);

        // One after the other, each holding what it got while the next
        // one asks: a process starting under a sanitizer on a busy machine
        // must not miss its provider's opening deadline.
        std::vector<std::unique_ptr<Child_process>> attackers;
        std::vector<std::size_t> held(row.processes.size());
        for (std::size_t user = 0; user < row.processes.size(); ++user) {
            for (int i = 0; i < row.processes[user]; ++i) {
                Child_process::Options options;
                options.stderr_path = dir.file("hostile_" + std::to_string(user) + "_" + std::to_string(i) + ".log");
                const std::string log = options.stderr_path;
                auto& attacker = *attackers.emplace_back(
                    std::make_unique<Child_process>(hostile(user, {"hold-sessions", "256"}), std::move(options)));
                // The whole line "ready <n>".
                const auto ready = [&] {
                    const auto output = attacker.output();
                    const auto at = output.find("ready ");
                    return at != std::string::npos && output.find('\n', at) != std::string::npos ? at
                                                                                                 : std::string::npos;
                };
                ASSERT_TRUE(nx::testing::eventually([&] { return ready() != std::string::npos; }, long_wait))
                    << "user " << user << " process " << i << ": " << attacker.output() << read_file(log)
                    << read_file(dir.file(log_name));
                held[user] += std::stoul(attacker.output().substr(ready() + 6));
            }
        }
        EXPECT_EQ(held, row.held);

        const auto served = time_to_transfer(*ucm, seconds(15));
        EXPECT_TRUE(served) << "another user's client was not served";
        const auto attacked = nx::testing::process_usage(pkgmand->pid());
        ASSERT_TRUE(attacked);
        EXPECT_LT(attacked->rss_kib - idle->rss_kib, 64 * 1024) << "the daemon's memory stays bounded";
        std::cout << "[ figures  ] " << row.what << ": sessions held per user " << ::testing::PrintToString(held)
                  << ", the other user served after "
                  << (served ? std::to_string(served->count()) + " ms" : std::string("-")) << "; daemon memory "
                  << idle->rss_kib << " KiB idle, " << attacked->rss_kib << " KiB under attack" << std::endl;
        for (auto& attacker : attackers) {
            attacker->close_stdin();
        }
        for (auto& attacker : attackers) {
            EXPECT_TRUE(attacker->wait_for_exit(long_wait));
        }
        attackers.clear();
        ucm.reset();
        pkgmand->kill(SIGTERM);
        ASSERT_TRUE(pkgmand->wait_for_exit(long_wait));
        EXPECT_EQ(pkgmand->exit_code(), 0) << read_file(dir.file(log_name));
        pkgmand.reset();
    }
}

TEST_F(Pkgmand_attacks, OneClientCannotLockTheOthersOut)
{
    using std::chrono::seconds;
    struct Row {
        std::vector<std::string> attack;
        // What the attacker's share lets it hold ("ready <n>").
        std::string holds;
    };
    // Within this time the well-behaved client is served, during the attack
    // and after it; far below the 30 s deadlines, for a slow machine.
    const auto served_within = seconds(15);
    const Row rows[] = {
        {{"hold-sessions", "256"}, "ready 16"},
        {{"hold-transfers", "4"}, "ready 1"},
        {{"flood-starts"}, "ready 1"},
        {{"flood-requests"}, "ready 0"},
    };
    ASSERT_NO_FATAL_FAILURE(start_persistd());
    const std::string sanitizer = small_quarantine();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.attack.front());
        const std::string log_name = "pkgmand_" + row.attack.front() + ".log";
        const std::string log = dir.file(log_name);
        pkgmand = start_shared_pkgmand(log_name, {sanitizer});
        auto ucm = find_pkgmand();
        ASSERT_TRUE(ucm) << read_file(log);
        const auto idle = nx::testing::process_usage(pkgmand->pid());
        ASSERT_TRUE(idle);

        const auto command = hostile(0, row.attack);
        Child_process::Options options;
        options.stderr_path = dir.file("hostile.log");
        auto attacker = std::make_unique<Child_process>(command, std::move(options));
        ASSERT_TRUE(attacker->wait_for_output(row.holds + "\n", long_wait))
            << attacker->output() << read_file(dir.file("hostile.log"));
        const auto attack_began = std::chrono::steady_clock::now();
        const std::size_t lines_before = error_lines(read_file(log));

        const auto during = time_to_transfer(*ucm, served_within);
        EXPECT_TRUE(during) << "not served within " << served_within.count() << " s during the attack";
        auto versions = ucm->GetVersions();
        EXPECT_EQ(versions.wait_for(seconds(10)), std::future_status::ready) << "other requests are answered";
        const auto attacked = nx::testing::process_usage(pkgmand->pid());
        ASSERT_TRUE(attacked);
        EXPECT_LT(attacked->rss_kib - idle->rss_kib, 64 * 1024) << "the daemon's memory stays bounded";

        // Each attack lasts 3 s at least, so that its log lines count.
        std::this_thread::sleep_until(attack_began + seconds(3));
        attacker->close_stdin();
        EXPECT_TRUE(attacker->wait_for_exit(long_wait));
        const auto attack_seconds =
            std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - attack_began).count() + 1;
        const std::size_t lines = error_lines(read_file(log)) - lines_before;
        EXPECT_LE(lines, static_cast<std::size_t>(10 * attack_seconds)) << "error lines over " << attack_seconds
                                                                         << " s: " << attacker->output();
        attacker.reset();
        const auto after = time_to_transfer(*ucm, served_within);
        EXPECT_TRUE(after) << "not served within " << served_within.count() << " s once the attacker had gone";
        std::cout << "[ figures  ] " << row.attack.front() << ": served during the attack after "
                  << (during ? std::to_string(during->count()) + " ms" : std::string("-")) << ", after it after "
                  << (after ? std::to_string(after->count()) + " ms" : std::string("more than 90 s"))
                  << "; daemon memory " << idle->rss_kib << " KiB idle, " << attacked->rss_kib
                  << " KiB under attack; " << lines << " error lines in " << attack_seconds << " s" << std::endl;
        ucm.reset();
        pkgmand->kill(SIGTERM);
        ASSERT_TRUE(pkgmand->wait_for_exit(long_wait));
        EXPECT_EQ(pkgmand->exit_code(), 0) << read_file(log);
        pkgmand.reset();
        const std::string written = read_file(log);
        for (const char* report : {"AddressSanitizer", "ThreadSanitizer", "runtime error:"}) {
            EXPECT_EQ(written.find(report), std::string::npos) << written;
        }
    }
}

// The well-behaved client (root) is a process of the attacker's own user:
// one process holding every session or transfer it may leaves its user's
// next process a session and a transfer (an open session or transfer is in
// use, never handed over, so a process holds less than its user may).
TEST_F(Pkgmand_attacks, AnotherProcessOfTheAttackersUserIsServedWhileOneHoldsAllItMay)
{
    struct Row {
        std::vector<std::string> attack;
        std::string holds;
    };
    const Row rows[] = {
        {{"hold-sessions", "256"}, "ready 16"},
        {{"hold-transfers", "4"}, "ready 1"},
    };
    ASSERT_NO_FATAL_FAILURE(start_persistd());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.attack.front());
        const std::string log_name = "pkgmand_own_user_" + row.attack.front() + ".log";
        pkgmand = start_shared_pkgmand(log_name, {small_quarantine()});
        auto ucm = find_pkgmand();
        ASSERT_TRUE(ucm) << read_file(dir.file(log_name));
        Child_process::Options options;
        options.stderr_path = dir.file("hostile_own_user.log");
        auto attacker = std::make_unique<Child_process>(hostile_of_this_user(row.attack), std::move(options));
        // Its whole line, whatever it holds: the client is asked at once,
        // well before the 30 s deadline of a transfer without a header.
        ASSERT_TRUE(nx::testing::eventually(
            [&] {
                const auto output = attacker->output();
                const auto at = output.find("ready ");
                return at != std::string::npos && output.find('\n', at) != std::string::npos;
            },
            long_wait))
            << attacker->output() << read_file(dir.file("hostile_own_user.log"));
        EXPECT_EQ(attacker->output().substr(0, attacker->output().find('\n')), row.holds);
        const auto served = time_to_transfer(*ucm, std::chrono::seconds(15));
        EXPECT_TRUE(served) << "another process of the attacker's user was not served";
        std::cout << "[ figures  ] " << row.attack.front() << " by a process of the client's user: "
                  << attacker->output().substr(0, attacker->output().find('\n')) << ", the client served after "
                  << (served ? std::to_string(served->count()) + " ms" : std::string("-")) << std::endl;
        attacker->close_stdin();
        EXPECT_TRUE(attacker->wait_for_exit(long_wait));
        attacker.reset();
        ucm.reset();
        pkgmand->kill(SIGTERM);
        ASSERT_TRUE(pkgmand->wait_for_exit(long_wait));
        EXPECT_EQ(pkgmand->exit_code(), 0) << read_file(dir.file(log_name));
        pkgmand.reset();
    }
}

// Processes of another user that connect to pkgmand's inter-process socket
// and go, half asking for its service and half saying nothing, while this
// test's client starts a session and opens a transfer: pkgmand's threads
// stay as they were, its descriptors within the user's share of that
// socket, and both come back once they have gone.
TEST_F(Pkgmand_attacks, AClientOfAnotherUserIsServedWhileOneUsersProcessesConnectAndGo)
{
    ASSERT_NO_FATAL_FAILURE(start_persistd());
    pkgmand = start_shared_pkgmand("pkgmand.log", {small_quarantine()});
    auto ucm = find_pkgmand();
    ASSERT_TRUE(ucm) << read_file(dir.file("pkgmand.log"));
    ASSERT_TRUE(time_to_transfer(*ucm, std::chrono::seconds(15))) << "not served before the churn";
    const std::string socket = listening_socket(pkgmand->pid(), dir.file("gw_"));
    ASSERT_NE(socket, "") << "pkgmand's inter-process socket";
    const nx::testing::Churn churn{.target = "unix:" + socket,
                                   .first_message = ipc_connect_frame("ara::ucm::PackageManagement", "ucm"),
                                   // A process's 4 places.
                                   .connections = 4,
                                   .user = users.at(0),
                                   .groups = {::getegid()},
                                   .duration = std::chrono::seconds(3)};
    // The user's 64 and one accepted past it.
    const nx::testing::Churn_bounds bounds{.threads = 0, .descriptors = 64 + 1};
    const auto outcome = nx::testing::churn_beside(pkgmand->pid(), churn, bounds, [&]() -> std::string {
        return time_to_transfer(*ucm, std::chrono::seconds(15)) ? "" : "no transfer opened within 15 s";
    });
    std::cout << "[ figures  ] churn on " << socket << ": " << outcome.figures << std::endl;
    EXPECT_EQ(outcome.problems, "") << read_file(dir.file("pkgmand.log")).substr(0, 4000);
    ucm.reset();
    pkgmand->kill(SIGTERM);
    ASSERT_TRUE(pkgmand->wait_for_exit(long_wait));
    EXPECT_EQ(pkgmand->exit_code(), 0) << read_file(dir.file("pkgmand.log"));
}

} // namespace
