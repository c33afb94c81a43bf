// Sessions receiving real packages (openssl, tar, gzip) and hostile ones
// from test_packages.py: each gives its code, members land where the
// manifests route them, and nothing is written outside the stage and the
// session's target folders.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/text.h"

#include "ara/ucm/PackageManagement.h"
#include "daemon/installer_configuration.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "pkg/session.h"
#include "pkg/test_support.h"
#include "service/service_manager.h"
#include "service/test_support.h"
#include "test_rounds.h"
#include "version/version_manager.h"

namespace {

using ara::ucm::Session;
using ara::ucm::TransferDataResult;
using ara::ucm::TransferExitResult;
using Failed = ara::ucm::PackageManagement::UCMServiceFailed;
using Bytes = std::vector<std::uint8_t>;
using nx::testing::read_file;

// The largest block that the fixture's transfer and the manager test's send hand over at once. A
// package of 70000 bytes would go as 65536 and then 4464 bytes, while one at or below this size
// goes as a single block.
constexpr std::size_t block_size = 65536;

// The folder all sessions of this program write into, with the A/B layout,
// the package suite and a canary that hostile members aim at.
struct World {
    // Must stay the first member: root, suite and canary are built from it by their initializers,
    // which run in the order of declaration.
    nx::testing::Temp_dir dir{"ucm_session_"};
    std::string root = dir.file("root");
    std::string canary = root + "/canary";
    std::string suite = dir.file("suite");
    nlohmann::json index;
    std::shared_ptr<ara::ucm::Installer_configuration> configuration;

    // The steps depend on each other: the folders exist before files go into them, the
    // configuration is built after lay_out has been given the same json path, and the index is
    // read only after the script has run.
    World()
    {
        std::filesystem::create_directories(root);
        std::filesystem::create_directories(suite);
        nx::testing::write_file(canary, "canary\n");
        // Made up front because outside() counts the db folder itself as foreign; if a session
        // were the first to create it, the comparison with the earlier snapshot would fail.
        std::filesystem::create_directories(root + "/db/transferring");
        ucm_test::lay_out(root, root + "/ara_UCM.json");
        configuration = std::make_shared<ara::ucm::Installer_configuration>(
            root + "/ara_UCM.json", pkg_test::keys().file("public.pem"), "/");
        // The keys go into the suite folder before the script is started on that folder. copy_file
        // throws when its target exists, so this relies on a fresh folder.
        for (const char* name : {"key.pem", "other_key.pem"}) {
            std::filesystem::copy_file(pkg_test::keys().file(name), suite + "/" + name);
        }
        pkg_test::run_script({"suite", suite, canary});
        index = nlohmann::json::parse(read_file(suite + "/index.json"));
    }

    // Reads the file anew on each call and returns the caller's own bytes, so a test may alter its
    // package without affecting other tests.
    Bytes package(const std::string& name) const
    {
        return pkg_test::bytes_of(read_file(suite + "/packages/" + name + ".pkg"));
    }
};

const World& world()
{
    // Built at the first call and then shared by the tests of the process, so files a test leaves
    // under the root are seen by the tests after it. The language runs this initialization once
    // even if threads race for it.
    static const World made;
    return made;
}

// The UCMServiceFailed code of a call; 0 when it did not fail so.
int failure_code(const std::function<void()>& call)
{
    // Exceptions of other types pass through. In a test body they fail the test, but on a thread
    // the test started itself they would end the process.
    try {
        call();
    } catch (const Failed& error) {
        return error.error_code_1;
    }
    return 0;
}

// The test framework makes a new fixture for each test, so the log capture starts afresh while the
// world behind the reference stays the same.
class Sessions : public ::testing::Test {
protected:
    const World& w = world();
    std::string public_key = pkg_test::keys().file("public.pem");
    nx::testing::Log_capture log;

    // Gives 101, 102 and so on for the life of the process, so sessions of different tests do not
    // share a stage folder. The counter is a plain integer and is to be used from the test's main
    // thread only.
    static std::uint32_t next_id()
    {
        static std::uint32_t id = 100;
        return ++id;
    }

    std::string stage_of(std::uint32_t id) const { return w.root + "/db/transferring/" + std::to_string(id); }
    std::string containers_of(std::uint32_t id) const { return w.root + "/containers/" + std::to_string(id); }
    std::string images_of(std::uint32_t id) const { return w.root + "/images/" + std::to_string(id); }

    // Everything under the root that no session may write: all but the
    // phase folders and the routed target folders.
    std::set<std::string> outside() const
    {
        // Holds paths and not contents: a foreign file that was overwritten in place leaves the
        // set unchanged, which is why the hostile cases also read the canary.
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(w.root)) {
            const std::string path = entry.path().string();
            // rfind with position 0 asks whether the path starts with the prefix. With this,
            // containers/101 belongs to a session, but containers/primary and names starting with
            // a or b do not. A path under db/transferred does not match db/transferring and
            // therefore counts as foreign.
            const bool session_owned = path.rfind(w.root + "/db/transferring", 0) == 0 ||
                                       (path.rfind(w.root + "/containers/", 0) == 0 &&
                                        path.rfind(w.root + "/containers/a", 0) != 0 &&
                                        path.rfind(w.root + "/containers/b", 0) != 0 &&
                                        path != w.root + "/containers/primary") ||
                                       path.rfind(w.root + "/images/", 0) == 0;
            if (!session_owned) {
                found.insert(path);
            }
        }
        return found;
    }

    // Both phases are kept as text so that a returned result and a thrown code stay
    // distinguishable: "1" is an answer, "failed 1" an exception.
    struct Outcome {
        // "accepted" (every block 0), "failed <code>" (a block threw), or
        // "refused <result>" (a block was answered with that result).
        std::string data = "accepted";
        // "0", "1", "invalid" (std::invalid_argument) or "failed <code>".
        std::string exit;
    };

    // Sends `send` bytes of the package in blocks, then ends the transfer.
    Outcome transfer(Session& session, const Bytes& package, std::size_t announce, std::size_t send)
    {
        Outcome outcome;
        // A non-fatal check, because the framework's fatal ones return without a value and cannot
        // be used in a function that returns an Outcome.
        EXPECT_EQ(session.transfer_start(static_cast<std::uint32_t>(announce), stage_of(session.get_id()), public_key),
                  ara::ucm::TransferStartResult::kSuccess);
        std::uint32_t counter = 1;
        // Stops after the first block that is not accepted. `send` must not exceed the package's
        // size, since the iterators below are not checked against its end.
        for (std::size_t offset = 0; offset < send && outcome.data == "accepted"; offset += block_size) {
            const auto begin = package.begin() + static_cast<std::ptrdiff_t>(offset);
            // The last block is cut to what remains: with 70000 bytes to send and an offset of
            // 65536, the smaller of 65536 and 4464 is taken.
            const Bytes block(begin, begin + static_cast<std::ptrdiff_t>(std::min(block_size, send - offset)));
            try {
                const auto result = session.transfer_data(block, counter++);
                if (result != TransferDataResult::kSuccess) {
                    outcome.data = "refused " + std::to_string(static_cast<int>(result));
                }
            } catch (const Failed& error) {
                outcome.data = "failed " + std::to_string(error.error_code_1);
            }
        }
        // The end is requested even after a refused or failed block, so the outcome also shows
        // what the session answers when its stream is already broken.
        try {
            outcome.exit = std::to_string(static_cast<int>(session.transfer_exit()));
        } catch (const std::invalid_argument& error) {
            outcome.exit = "invalid";
            EXPECT_STREQ(error.what(), "Package manifest is invalid");
        } catch (const Failed& error) {
            outcome.exit = "failed " + std::to_string(error.error_code_1);
        }
        // Holds for each way out above: a transfer that ends with a bad result or an exception
        // must still leave the session closed.
        EXPECT_FALSE(session.is_transferring());
        return outcome;
    }

    // The index gives the announced and the sent size separately, so a package can promise a
    // different number of bytes than it delivers.
    Outcome transfer(Session& session, const std::string& name)
    {
        const auto& entry = w.index.at(name);
        return transfer(session, w.package(name), entry.at("announce"), entry.at("send"));
    }
};

TEST_F(Sessions, AGoodPackageIsUnpackedAndItsImageRouted)
{
    // Taken before the session exists, so that whatever it creates in a foreign place shows up as
    // a difference at the end.
    const auto before = outside();
    Session session(next_id(), w.configuration);
    const auto outcome = transfer(session, "good");
    EXPECT_EQ(outcome.data, "accepted");
    EXPECT_EQ(outcome.exit, "0");
    const std::string stage = stage_of(session.get_id());
    EXPECT_EQ(read_file(stage + "/conf/settings.txt"), "level=3\n");
    EXPECT_NE(read_file(stage + "/cluster_app.json").find("\"ap_app\""), std::string::npos);
    // The image must be absent here and present in the containers folder: routing writes it to its
    // target instead of leaving a copy in the stage.
    EXPECT_FALSE(nx::testing::exists(stage + "/app.img"));
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole images into the test
    // output.
    EXPECT_TRUE(read_file(containers_of(session.get_id()) + "/app.img") == read_file(w.suite + "/app.img"));
    EXPECT_EQ(session.get_size(), static_cast<std::uint32_t>(w.index["good"]["announce"]));
    EXPECT_EQ(outside(), before);
}

TEST_F(Sessions, EachHostileOrBrokenPackageGivesItsCodeAndWritesNothingOutside)
{
    struct Case {
        std::string name;
        std::string data;
        std::string exit;
    };
    // A "failed 1" in the data column means that a block threw while it was being sent. An
    // "accepted" row with a bad exit was found out only at the end. The trailing bytes of
    // garbage_after_gzip are tolerated, so that row ends with 0.
    const Case cases[] = {
        {"bad_version", "failed 1", "1"},
        {"flipped_digest", "failed 1", "1"},
        {"flipped_signature", "failed 1", "1"},
        {"flipped_payload", "failed 1", "1"},
        {"wrong_key", "failed 1", "1"},
        {"not_gzip", "failed 1", "1"},
        // Small packages: their one block is verified, and the archive
        // read, only when TransferExit flushes the chain.
        {"dotdot", "accepted", "1"},
        {"dotdot_inside", "accepted", "1"},
        {"absolute", "accepted", "1"},
        {"symlink", "accepted", "1"},
        {"hardlink", "accepted", "1"},
        {"gnu_long_name", "accepted", "1"},
        {"no_manifest", "accepted", "1"},
        {"bad_manifest", "accepted", "invalid"},
        {"unknown_type_manifest", "accepted", "1"},
        {"no_end_marker", "accepted", "1"},
        {"cut_at_block", "accepted", "1"},
        {"extra_digest", "accepted", "1"},
        {"short", "accepted", "1"},
        {"too_long", "refused 2", "1"},
        {"garbage_after_gzip", "accepted", "0"},
    };
    // One snapshot serves the whole table. A stray file therefore fails the row that made it and
    // the rows after it as well; the first row reported is the one to look at.
    const auto before = outside();
    for (const auto& c : cases) {
        // A new session with a new id for each row, so neither the stage nor the stream state of
        // one package can influence the next.
        Session session(next_id(), w.configuration);
        const auto outcome = transfer(session, c.name);
        EXPECT_EQ(outcome.data, c.data) << c.name;
        EXPECT_EQ(outcome.exit, c.exit) << c.name;
        EXPECT_EQ(read_file(w.canary), "canary\n") << c.name;
        EXPECT_EQ(outside(), before) << c.name;
    }
    // Checked once after the loop, so it shows that some row logged the text but not which one.
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Package_distributor: invalid package manifest: "));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "transfer incomplete"));
}

TEST_F(Sessions, BlockCountersAndSizesAreCheckedBeforeAnythingIsCounted)
{
    const Bytes package = w.package("good");
    Session session(next_id(), w.configuration);
    const auto size = static_cast<std::uint32_t>(package.size());
    // Announces exactly the size of the package, so the calls below can step on the limit and one
    // byte beyond it.
    ASSERT_EQ(session.transfer_start(size, stage_of(session.get_id()), public_key),
              ara::ucm::TransferStartResult::kSuccess);
    const Bytes first(package.begin(), package.begin() + 1000);
    // Block numbers start at 1, so both 0 and 2 are wrong for the first block.
    EXPECT_EQ(session.transfer_data(first, 0), TransferDataResult::kIncorrectBlockNumber);
    EXPECT_EQ(session.transfer_data(first, 2), TransferDataResult::kIncorrectBlockNumber);
    // One byte more than the whole announced size. The counter is wrong too, and the expected
    // answer shows that the size is checked first.
    EXPECT_EQ(session.transfer_data(Bytes(size + 1), 2), TransferDataResult::kIncorrectBlockSize)
        << "too large wins over a wrong counter";
    EXPECT_EQ(session.transfer_data(Bytes(size + 1), 1), TransferDataResult::kIncorrectBlockSize);
    EXPECT_EQ(session.transfer_data(first, 1), TransferDataResult::kSuccess) << "nothing was counted before";
    EXPECT_EQ(session.transfer_data({}, 2), TransferDataResult::kSuccess) << "an empty block advances the counter";
    // Together with the first 1000 bytes this makes up the announced size; the empty block between
    // them added nothing to the sum but used up number 2.
    const Bytes rest(package.begin() + 1000, package.end());
    EXPECT_EQ(session.transfer_data(rest, 3), TransferDataResult::kSuccess) << "ends exactly at the size";
    // The counter 4 is right, so the refusal comes from the size alone: not one byte is left to
    // send.
    EXPECT_EQ(session.transfer_data({1}, 4), TransferDataResult::kIncorrectBlockSize);
    // The refused blocks did not reach the stream, so the package is still whole and the transfer
    // ends well.
    EXPECT_EQ(session.transfer_exit(), TransferExitResult::kSuccess);
}

TEST_F(Sessions, OperationsOutOfTurnAreRefusedWithCodeFour)
{
    Session session(next_id(), w.configuration);
    EXPECT_EQ(failure_code([&] { session.transfer_data({1}, 1); }), 4);
    EXPECT_EQ(failure_code([&] { session.transfer_exit(); }), 4);
    // Announces 5000 bytes of which none are sent, which makes the exit below answer with a result
    // instead of throwing.
    ASSERT_EQ(session.transfer_start(5000, stage_of(session.get_id()), public_key),
              ara::ucm::TransferStartResult::kSuccess);
    EXPECT_TRUE(session.is_transferring());
    // The second start must not replace the open transfer; the exit on the next line still belongs
    // to the first one.
    EXPECT_EQ(failure_code([&] { session.transfer_start(5000, stage_of(session.get_id()), public_key); }), 4);
    EXPECT_EQ(session.transfer_exit(), TransferExitResult::kInsufficientData);
    // The insufficient result above already ended the transfer, so asking again is out of turn.
    EXPECT_EQ(failure_code([&] { session.transfer_exit(); }), 4);
}

// The three transfer operations of a session come from the runtime's
// threads, and the registry ends an open transfer at its deadline
// (abandon) from another one: a block meeting an exit or an abandon on a
// second thread is either taken before it or refused out of turn after it,
// the ending comes once, and nothing uses the chain it destroyed. A third
// thread reads the flags as the registry does, without the session's lock.
TEST_F(Sessions, ABlockMeetingAnExitOrAnAbandonOnAnotherThreadIsTakenOrRefused)
{
    const Bytes package = w.package("good");
    // Much smaller than the blocks of the other tests, so that there are many points between two
    // blocks where the ending can fall.
    constexpr std::size_t block = 1024;
    const int rounds = nx::testing::rounds(40, 400);
    for (int round = 0; round < rounds; ++round) {
        const bool by_exit = round % 2 == 0;
        Session session(next_id(), w.configuration);
        // A fatal check is allowed here because no thread runs yet. Returning later with a thread
        // that has not been joined would end the process.
        ASSERT_EQ(session.transfer_start(static_cast<std::uint32_t>(package.size()), stage_of(session.get_id()),
                                         public_key),
                  ara::ucm::TransferStartResult::kSuccess);
        std::atomic<bool> ended{false};
        std::atomic<int> sent{0};
        // Not atomic: only the sender writes to it, and the test reads it after join, which orders
        // the two.
        std::vector<int> codes;
        std::thread sender([&] {
            std::uint32_t counter = 1;
            for (std::size_t at = 0; at < package.size(); at += block, ++counter) {
                const Bytes part(package.begin() + static_cast<std::ptrdiff_t>(at),
                                 package.begin() + static_cast<std::ptrdiff_t>(std::min(at + block, package.size())));
                // Records 0 for a block that was taken and the code for one that was refused, and
                // the sender stops at the first code that is not 0.
                codes.push_back(failure_code([&] {
                    EXPECT_EQ(session.transfer_data(part, counter), TransferDataResult::kSuccess);
                }));
                ++sent;
                if (codes.back() != 0) {
                    break;
                }
            }
            // Lets the wait below finish even if the sender is done after fewer blocks than the
            // round asks for.
            sent = 1 << 20;
        });
        std::thread watcher([&] {
            while (!ended.load()) {
                static_cast<void>(session.is_transferring());
                static_cast<void>(session.has_verified_header());
            }
        });
        // Somewhere in the package, a different place each round.
        EXPECT_TRUE(nx::testing::eventually([&] { return sent.load() >= round % 8; }));
        int endings = 0;
        if (by_exit) {
            // Counts calls that did not throw, whatever result they returned. An exit in the
            // middle of the package is incomplete but still ends the transfer, while the second
            // call must be refused.
            endings += failure_code([&] { session.transfer_exit(); }) == 0 ? 1 : 0;
            endings += failure_code([&] { session.transfer_exit(); }) == 0 ? 1 : 0;
        } else {
            endings += session.abandon() ? 1 : 0;
            endings += session.abandon() ? 1 : 0;
        }
        // The watcher is released only after the sender has stopped, so its reads overlap both the
        // blocks and the ending. Both threads refer to locals of this round and must be joined
        // before it closes.
        sender.join();
        ended = true;
        watcher.join();
        SCOPED_TRACE(std::string(by_exit ? "exit" : "abandon") + " in round " + std::to_string(round));
        EXPECT_EQ(endings, 1) << "the transfer ended once";
        EXPECT_FALSE(session.is_transferring());
        // Every block before the ending was taken; the first after it was
        // refused out of turn, and the sender stopped there.
        ASSERT_FALSE(codes.empty());
        EXPECT_TRUE(std::all_of(codes.begin(), codes.end() - 1, [](int code) { return code == 0; }));
        // A last code of 0 is valid too: the sender may have delivered the whole package before
        // the ending came.
        EXPECT_TRUE(codes.back() == 0 || codes.back() == 4) << codes.back();
        EXPECT_EQ(failure_code([&] { session.transfer_data({1}, 1); }), 4);
    }
}

TEST_F(Sessions, AFailedTransferFailsEveryFurtherBlock)
{
    Bytes package = w.package("good");
    package[0] = 2;
    Session session(next_id(), w.configuration);
    ASSERT_EQ(session.transfer_start(static_cast<std::uint32_t>(package.size()), stage_of(session.get_id()), public_key),
              ara::ucm::TransferStartResult::kSuccess);
    // Four times the 1024 bytes that a stage's buffer holds, so data is passed on while the block
    // is being sent and the failure appears here rather than at the exit.
    const Bytes block(package.begin(), package.begin() + 4096);
    EXPECT_EQ(failure_code([&] { session.transfer_data(block, 1); }), 1);
    // Block 1 is sent again because it was never counted; each repeat must give the same code as
    // the first failure.
    for (int again = 0; again < 100; ++again) {
        EXPECT_EQ(failure_code([&] { session.transfer_data(block, 1); }), 1) << "the counter did not advance";
    }
    EXPECT_EQ(log.count("the package stream has failed"), 1U) << "said once, not at every block sent again";
    // The counter is checked before the state of the stream, so a wrong number gets its own answer
    // even after the failure.
    EXPECT_EQ(session.transfer_data(block, 2), TransferDataResult::kIncorrectBlockNumber);
    EXPECT_EQ(session.transfer_exit(), TransferExitResult::kInsufficientData);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Error: version 2.0.0 not supported"));
}

TEST_F(Sessions, ImagesAreRoutedOnlyAfterTheirManifestAndOnlyWithinOneTransfer)
{
    // One session carries out all three transfers, so a route remembered from an earlier one would
    // show in a later one.
    Session session(next_id(), w.configuration);
    const std::string stage = stage_of(session.get_id());
    // The image before the manifest that names it stays in the stage.
    EXPECT_EQ(transfer(session, "image_before_manifest").exit, "0");
    EXPECT_EQ(read_file(stage + "/app.img"), "image\n");
    EXPECT_FALSE(nx::testing::exists(containers_of(session.get_id()) + "/app.img"));
    // Cleared between the transfers so that the checks below see files of the current package and
    // not leftovers of an earlier one.
    std::filesystem::remove_all(stage);

    EXPECT_EQ(transfer(session, "good").exit, "0");
    EXPECT_TRUE(nx::testing::exists(containers_of(session.get_id()) + "/app.img"));
    std::filesystem::remove_all(stage);
    // Without this, the image routed by the good package would still be there and break the final
    // check that nothing was routed.
    std::filesystem::remove_all(containers_of(session.get_id()));
    // A second transfer learns nothing from the first one's manifest: its
    // image stays in the stage, and without a manifest of its own it is not
    // complete.
    EXPECT_EQ(transfer(session, "no_manifest").exit, "1");
    EXPECT_EQ(read_file(stage + "/app.img"), "image\n");
    EXPECT_FALSE(nx::testing::exists(containers_of(session.get_id()) + "/app.img"));
}

TEST_F(Sessions, AStageFolderThatCannotBeMadeFailsTheStart)
{
    Session session(next_id(), w.configuration);
    // A regular file takes the place of the parent folder, so the folder below it cannot be
    // created.
    const std::string file = w.root + "/db/not_a_folder";
    std::filesystem::create_directories(w.root + "/db");
    nx::testing::write_file(file, "x");
    EXPECT_THROW(session.transfer_start(100, file + "/1", public_key), std::runtime_error);
    // A start that throws must not leave the transfer open.
    EXPECT_FALSE(session.is_transferring());
    std::filesystem::remove(file);
}

TEST(Package_distributor, RoutesImagesByContainerTypeAndReadsOnlyClusterManifestNames)
{
    using ara::ucm::pkg::is_cluster_manifest_name;
    // The part between the underscore and the extension may be empty, but the underscore is
    // required and the extension must be in lower case.
    EXPECT_TRUE(is_cluster_manifest_name("cluster_.json"));
    EXPECT_TRUE(is_cluster_manifest_name("cluster_app.json"));
    EXPECT_FALSE(is_cluster_manifest_name("clusterapp.json"));
    EXPECT_FALSE(is_cluster_manifest_name("cluster_app.JSON"));
    EXPECT_FALSE(is_cluster_manifest_name("cluster.json"));

    ara::ucm::pkg::Package_distributor distributor;
    // Two routes serve three container types below: ap_app goes to the first, while partition and
    // kernel_rfs share the second.
    distributor.set_route("container_file", "/c/1");
    distributor.set_route("partition_image_file", "/p/1");
    // Builds a manifest with a single container, so each call adds at most one target and the
    // lookups below can be traced to one type and image.
    const auto manifest = [](const std::string& type, const std::string& image) {
        return nlohmann::json{{"cluster",
                               {{"cluster_name", "x"},
                                {"version", "1.0.0"},
                                {"action", "install"},
                                {"containers",
                                 {{{"name", "c_" + type},
                                   {"version", "1.0.0"},
                                   {"action", "install"},
                                   {"type", type},
                                   {"image", image}}}}}}}
            .dump();
    };
    for (const auto& [type, image] : std::vector<std::pair<std::string, std::string>>{
             {"ap_app", "app.img"}, {"partition", "part.img"}, {"kernel_rfs", "rfs.img:ABCD"}, {"ap_core", "core.img"}}) {
        std::istringstream in(manifest(type, image));
        distributor.process_manifest(in);
    }
    EXPECT_EQ(distributor.find_target("app.img"), "/c/1");
    EXPECT_EQ(distributor.find_target("part.img"), "/p/1");
    EXPECT_EQ(distributor.find_target("rfs.img"), "/p/1") << "the checksum part is not in the name";
    EXPECT_EQ(distributor.find_target("core.img"), "") << "ap_core images are not routed";
    // Names app.img a second time with another type, which moves its target from /c/1 to /p/1.
    std::istringstream later(manifest("partition", "app.img"));
    distributor.process_manifest(later);
    EXPECT_EQ(distributor.find_target("app.img"), "/p/1") << "a later manifest wins";
    EXPECT_TRUE(distributor.is_manifest_valid());

    // The document itself is well formed; only the text after it makes it invalid. That is
    // reported through the flag and not by an exception.
    std::istringstream trailing(manifest("ap_app", "a.img") + " x");
    distributor.process_manifest(trailing);
    EXPECT_FALSE(distributor.is_manifest_valid()) << "nothing but white space may follow";
    EXPECT_EQ(distributor.find_target("part.img"), "/p/1") << "earlier targets stay";
    // Clears the validity, the seen mark and the learned targets together, as the three checks
    // that follow show.
    distributor.reset();
    EXPECT_TRUE(distributor.is_manifest_valid());
    EXPECT_FALSE(distributor.is_manifest_seen());
    EXPECT_EQ(distributor.find_target("part.img"), "");

    std::istringstream unknown(manifest("ap_other", "o.img"));
    // An unknown type throws, unlike a malformed manifest, and the manifest already counts as seen
    // when the exception leaves.
    EXPECT_THROW(distributor.process_manifest(unknown), std::out_of_range);
    EXPECT_TRUE(distributor.is_manifest_seen());

    // JSON that the reader refuses, by shape or by a member's type, leaves
    // the manifest invalid with the reader's text logged.
    for (const std::string& refused :
         {std::string(R"({"cluster": {"cluster_name": "x", "version": "1.0.0", "action": "install"}})"),
          std::string(R"({"cluster": {"cluster_name": 5, "version": "1.0.0", "action": "install", "containers": []}})"),
          std::string("[1, 2]")}) {
        SCOPED_TRACE(refused);
        nx::testing::Log_capture log;
        // Makes the flag valid again, so that each text has to turn it invalid by itself and
        // cannot pass on the result of the one before.
        distributor.reset();
        std::istringstream in(refused);
        EXPECT_NO_THROW(distributor.process_manifest(in));
        EXPECT_FALSE(distributor.is_manifest_valid());
        EXPECT_EQ(log.containing("Package_distributor: invalid package manifest: ").size(), 1U)
            << ::testing::PrintToString(log.texts());
    }
}

// The whole transfer seen from outside by strace, in a process that does
// nothing else: every file it opens for writing, every folder it makes and
// every link or removal lies in the stage or the session's image folders.
TEST_F(Sessions, ATracedTransferTouchesNothingOutsideItsFolders)
{
    const std::string strace = nx::testing::find_program("strace");
    if (strace.empty()) {
        NX_SKIP_MISSING("strace is not installed");
    }
    // A fixed id that the fixture's counter, which starts at 101, does not hand out.
    const std::string stage = stage_of(7);
    // Each folder is listed with a slash and with the closing quote that strace prints. The bare
    // prefix would also accept a sibling such as transferring/70.
    const std::vector<std::string> inside{stage + "/", stage + "\"", containers_of(7) + "/", containers_of(7) + "\"",
                                          images_of(7) + "/", images_of(7) + "\""};
    const std::string trace = w.dir.file("trace");
    for (const std::string name : {"good", "dotdot", "dotdot_inside", "absolute", "symlink", "hardlink",
                                   "gnu_long_name", "image_before_manifest", "bad_manifest"}) {
        // Removed before each run so that the probe has to make the stage again, which the count
        // at the end relies on.
        std::filesystem::remove_all(stage);
        std::filesystem::remove_all(containers_of(7));
        const auto& entry = w.index.at(name);
        nx::testing::Child_process::Options options;
        // The leak check cannot run under ptrace.
        options.add_environment = {"ASAN_OPTIONS=detect_leaks=0"};
        // The -f option makes strace follow further threads and child processes, so their file
        // operations land in the same trace.
        nx::testing::Child_process probe({strace, "-f", "-qq", "-o", trace, "-e",
                                          "trace=openat,open,creat,mkdir,mkdirat,link,linkat,symlink,symlinkat,unlink,"
                                          "unlinkat,rename,renameat,renameat2,rmdir,truncate",
                                          TRANSFER_PROBE_BINARY, w.root + "/ara_UCM.json", public_key, stage,
                                          w.suite + "/packages/" + name + ".pkg", entry.at("announce").dump(),
                                          entry.at("send").dump()},
                                         std::move(options));
        ASSERT_TRUE(probe.wait_for_exit(std::chrono::seconds(120))) << name;
        ASSERT_TRUE(probe.exited_with(0)) << name << ": " << probe.errors();
        // The two packages that must succeed need "exit 0". For the others it is enough that the
        // probe got as far as reporting an exit.
        EXPECT_NE(probe.output().find(name == "good" || name == "image_before_manifest" ? "exit 0" : "exit "),
                  std::string::npos)
            << name;
        std::size_t changes = 0;
        for (const auto& line : nx::testing::split(read_file(trace))) {
            const bool opens = line.find("open") != std::string::npos || line.find("creat(") != std::string::npos;
            // An openat with O_RDONLY changes nothing and drops out here. Calls such as mkdir or
            // unlink carry no access mode and count as they are.
            const bool writes = !opens || line.find("O_WRONLY") != std::string::npos ||
                                line.find("O_RDWR") != std::string::npos || line.find("O_CREAT") != std::string::npos;
            // ThreadSanitizer's runtime makes and removes a scratch file of
            // its own in the temporary folder when the process starts.
            const bool sanitizer = line.find("/tsan.rodata.") != std::string::npos;
            // A coverage build's program writes its counters beside its
            // objects in the build folder when it exits.
            const bool counters = line.find(".gcda\"") != std::string::npos;
            // A call that returned -1 changed nothing, and a line without a parenthesis is not a
            // call.
            if (!writes || sanitizer || counters || line.find("= -1") != std::string::npos || line.find('(') == std::string::npos) {
                continue;
            }
            ++changes;
            const bool allowed = std::any_of(inside.begin(), inside.end(), [&](const std::string& folder) {
                // The opening quote ties the folder to the start of a path, so a path that merely
                // contains it further on does not match.
                return line.find("\"" + folder) != std::string::npos;
            });
            EXPECT_TRUE(allowed) << name << ": " << line;
        }
        // Without this, an empty trace would pass, since the loop would have had nothing to object
        // to.
        EXPECT_GT(changes, 0U) << name << ": the trace saw the stage being made";
    }
    EXPECT_EQ(read_file(w.canary), "canary\n");
}

// The session control moves a session to "transferred" only on a complete
// transfer; what a refused one unpacked goes, and the session may start
// again.
TEST_F(Sessions, OnlyACompleteTransferMovesTheSessionOn)
{
    using Phase = ara::ucm::version::Installation_phase;
    const auto manager = ara::ucm::service::create_service_manager(w.configuration, nullptr);
    // Asks for the phase through an object of its own, built on the same configuration, and not
    // through the manager under test.
    const ara::ucm::version::Version_manager versions(w.configuration);
    const std::uint32_t id = manager->start_session({});
    // Expects every block to be accepted, so it suits only packages whose fault shows at the exit,
    // such as short and bad_manifest.
    const auto send = [&](const std::string& name) {
        const auto& entry = w.index.at(name);
        const Bytes package = w.package(name);
        EXPECT_EQ(manager->transfer_start(id, entry.at("announce")), ara::ucm::TransferStartResult::kSuccess);
        std::uint32_t counter = 1;
        const std::size_t end = entry.at("send");
        for (std::size_t offset = 0; offset < end; offset += block_size) {
            const auto begin = package.begin() + static_cast<std::ptrdiff_t>(offset);
            const Bytes block(begin, begin + static_cast<std::ptrdiff_t>(std::min(block_size, end - offset)));
            EXPECT_EQ(manager->transfer_data(id, block, counter++), TransferDataResult::kSuccess) << name;
        }
    };
    // A refused transfer must leave no trace in any of three places: the stage, the container
    // images and the recorded phase.
    const auto gone = [&] {
        return !nx::testing::exists(stage_of(id)) && !nx::testing::exists(containers_of(id)) &&
               versions.get_phase(id) == Phase::none;
    };

    send("short");
    EXPECT_EQ(manager->transfer_exit(id), TransferExitResult::kInsufficientData);
    EXPECT_TRUE(gone());

    send("bad_manifest");
    // The session itself throws std::invalid_argument for this package; through the manager it
    // arrives as a service failure with code 1.
    EXPECT_EQ(failure_code([&] { manager->transfer_exit(id); }), 1);
    EXPECT_TRUE(gone());

    // The package's folders move along with its files.
    send("good");
    EXPECT_EQ(manager->transfer_exit(id), TransferExitResult::kSuccess);
    EXPECT_EQ(versions.get_phase(id), Phase::transferred);
    EXPECT_TRUE(nx::testing::exists(w.root + "/db/transferred/" + std::to_string(id) + "/cluster_app.json"));
    EXPECT_EQ(read_file(w.root + "/db/transferred/" + std::to_string(id) + "/conf/settings.txt"), "level=3\n");
    // The image stays in the folder it was routed to, while the contents of the stage have moved
    // to db/transferred.
    EXPECT_TRUE(read_file(containers_of(id) + "/app.img") == read_file(w.suite + "/app.img"));
    EXPECT_EQ(manager->close_session(id), ara::ucm::Result_code::success);
    // Closing the session also removes its images, although the transfer was complete.
    EXPECT_FALSE(nx::testing::exists(containers_of(id)));
}

} // namespace
