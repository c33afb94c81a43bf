// The hypervisor update interface: the key-value records of the kernel
// command line and sysfs, the command and status blocks, the device finder
// over a folder laid out like the kernel's, and the command sequences
// against hvsim, the stand-in for the hypervisor's two partitions.
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/installer_configuration.h"
#include "fs/file.h"
#include "hv/command_block.h"
#include "hv/device.h"
#include "hv/device_finder.h"
#include "hv/hypervisor_updater.h"
#include "hv/key_values.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/signal_rain.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "service/test_support.h"

namespace {

using namespace ara::ucm;
using nx::testing::Child_process;
using nx::testing::read_file;
using nx::testing::Temp_dir;
using nx::testing::write_file;

// The later root value replaces the earlier one, and "opt=a=b" splits into "opt" and "a=b". With a
// blank as delimiter the closing line break is ordinary text, so it stays in the last value;
// trimming is left to the caller.
TEST(Hv_key_values, SplitsAtTheFirstSeparatorAndKeepsFlagsAndLineBreaks)
{
    std::istringstream line("console=ttyS0 root=/dev/mmcblk0p2 quiet opt=a=b root=/dev/vda inactive_root=/dev/vdb\n");
    const auto values = hv::parse_key_values(line, '=', ' ');
    EXPECT_EQ(hv::get_value(values, "root"), "/dev/vda");
    EXPECT_EQ(hv::get_value(values, "quiet"), "true");
    EXPECT_EQ(hv::get_value(values, "opt"), "a=b");
    EXPECT_EQ(hv::get_value(values, "inactive_root"), "/dev/vdb\n");
    EXPECT_FALSE(hv::has_key(values, "missing"));
    EXPECT_EQ(hv::get_value(values, "missing"), "");

    // The blank line between the two line breaks is an empty record. It has no separator, so it
    // becomes a flag under the empty key instead of ending the parse.
    std::istringstream uevent("MAJOR=8\n\nPARTNAME=upd:cmd\n");
    const auto records = hv::parse_key_values(uevent, '=', '\n');
    EXPECT_EQ(hv::get_value(records, "PARTNAME"), "upd:cmd");
    EXPECT_EQ(hv::get_value(records, ""), "true");
}

TEST(Hv_blocks, CommandBlocksCarryTagCodeIdAndSectors)
{
    // 1025 bytes fill two sectors of 512 and begin a third, so the count is 3. The tag takes bytes
    // 0 to 7, the command code starts at byte 8, the ID at 24 and the sector count at 32.
    const auto block = hv::make_command_block("commit_update", "app1234", 1025);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 8), std::string(hv::block_tag));
    const std::vector<std::uint8_t> head(block.begin() + 8, block.begin() + 40);
    const std::vector<std::uint8_t> expected{10, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,   0,   0,   0,   0,
                                             'a', 'p', 'p', '1', '2', '3', '4', 0, 3, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(head, expected);
    EXPECT_TRUE(std::all_of(block.begin() + 40, block.end(), [](auto byte) { return byte == 0; }));
    // Byte 32 is the low byte of the sector count. Exactly 1024 bytes give 2, with no extra sector
    // for a size that divides evenly, and an empty image gives 0.
    EXPECT_EQ(hv::make_command_block("commit_update", "x", 1024)[32], 2);
    EXPECT_EQ(hv::make_command_block("commit_update", "x", 0)[32], 0);

    // Only commit_update carries ID and size; the finishing commands share
    // one code.
    const auto clear = hv::make_command_block("clear_status", "", 4096);
    // The size of 4096 passed above leaves no trace: behind the code the whole block is zero.
    EXPECT_EQ(clear[8], 11);
    EXPECT_TRUE(std::all_of(clear.begin() + 16, clear.end(), [](auto byte) { return byte == 0; }));
    for (const char* name : {"finalize_update", "rollback_update", "cancel_update"}) {
        EXPECT_EQ(hv::make_command_block(name, "", 0)[8], 19) << name;
    }

    // The ID field has 8 bytes and keeps one for the closing zero, so "app1234" with 7 characters
    // fits and "app12345" with 8 does not.
    try {
        hv::make_command_block("commit_update", "app12345", 1);
        ADD_FAILURE() << "an 8-byte ID was taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Update image ID app12345 exceeds maximum field size of 8");
    }
    // The length is checked for every command tried here, even clear_status, whose block would not
    // carry the ID.
    EXPECT_THROW(hv::make_command_block("clear_status", "12345678", 0), std::invalid_argument);
    try {
        hv::make_command_block("reboot", "", 0);
        ADD_FAILURE() << "an unknown command was taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Unknown hypervisor update command");
    }
}

TEST(Hv_blocks, StatusIsTheLowByteBehindTheTag)
{
    hv::Status_block block{};
    std::copy(hv::block_tag.begin(), hv::block_tag.end(), block.begin());
    // The neighbouring byte is set as well: a status read as a wider little-endian number would
    // come out as 257 instead of 1.
    block[16] = 0x01;
    block[17] = 0x01;
    EXPECT_EQ(hv::parse_status_block(block.data(), block.size()), 1);
    block[16] = 7;
    EXPECT_EQ(hv::parse_status_block(block.data(), block.size()), 7);
    // A block short by one byte and a block with a wrong tag both give 0, which the updater takes
    // as "no status yet" and polls on, not as a failure the hypervisor reported.
    EXPECT_EQ(hv::parse_status_block(block.data(), block.size() - 1), 0) << "short read";
    block[0] = 'X';
    EXPECT_EQ(hv::parse_status_block(block.data(), block.size()), 0) << "wrong tag";
}

// A configuration over a temporary A/B tree with the given polling.
std::shared_ptr<Installer_configuration> configuration(const Temp_dir& dir, unsigned interval, unsigned polls)
{
    // The two polling values are set in the document before it is written, and it is written after
    // lay_out, so they are in the file by the time Installer_configuration is given its path.
    auto document = ucm_test::configuration_for(dir.path());
    document["hv_status_poll_interval_in_millisec"] = interval;
    document["hv_status_poll_max_count"] = polls;
    ucm_test::lay_out(dir.path(), dir.file("ara_UCM.json"));
    write_file(dir.file("ara_UCM.json"), document.dump());
    return std::make_shared<Installer_configuration>(dir.file("ara_UCM.json"), dir.file("public.pem"), "/");
}

// Lays out one block entry as sysfs does: a folder named after the device with a "uevent" file in
// it. Partitions get their own folder directly below sys, beside their disk.
void add_entry(const std::string& sys, const std::string& name, const std::string& text)
{
    fs::File(sys + "/" + name).create_directories();
    write_file(sys + "/" + name + "/uevent", text);
}

// Gives each test an empty sysfs folder and an empty device folder, and captures the log, since
// the finder reports missing pieces there instead of throwing.
class Hv_finder : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::File(sys).create_directories();
        fs::File(dev).create_directories();
    }

    // The command line stream lives only during this call, so the finder has to take both root
    // names from it while it is constructed. Entries and nodes must be in place before the call
    // for the same reason: the lookup happens here.
    hv::Device_finder_impl find(const std::string& command_line = "root=/dev/vda inactive_root=/dev/vdb\n")
    {
        std::istringstream in(command_line);
        return hv::Device_finder_impl(sys, in, dev);
    }

    // The folder must be declared before sys and dev, whose initializers ask it for their paths.
    Temp_dir dir{"hv_finder_"};
    std::string sys = dir.file("sys");
    std::string dev = dir.file("dev");
    nx::testing::Log_capture log;
};

TEST_F(Hv_finder, FindsBothPartitionsByNameAndTrimsTheRootValues)
{
    // The whole disk has no PARTNAME and must be passed over. The two partitions list their keys
    // in opposite order, so a match may not depend on PARTNAME coming before or after DEVNAME.
    add_entry(sys, "sda", "DEVNAME=sda\n");
    add_entry(sys, "sda1", "DEVNAME=sda1\nPARTNAME=upd:cmd\n");
    add_entry(sys, "sda2", "PARTNAME=upd:storage\nDEVNAME=sda2\n");
    // Plain empty files stand for the device nodes; they only have to exist for the device to
    // count as available.
    write_file(dev + "/sda1", "");
    write_file(dev + "/sda2", "");
    auto finder = find();
    // The paths are not part of the Device interface. A cast to a reference throws std::bad_cast
    // if the finder holds another type, which fails the test at once.
    auto& device = dynamic_cast<hv::Device_impl&>(finder.get_device());
    EXPECT_TRUE(device.is_available());
    EXPECT_EQ(device.get_command_path(), dev + "/sda1");
    EXPECT_EQ(device.get_storage_path(), dev + "/sda2");
    EXPECT_EQ(finder.get_root_partition(false), "/dev/vda");
    EXPECT_EQ(finder.get_root_partition(true), "/dev/vdb") << "the command line's line break is not part of a name";
}

TEST_F(Hv_finder, RootsNamedByUuidAreTheNodesTheirLinksPointTo)
{
    write_file(dev + "/vda2", "");
    write_file(dev + "/vdb1", "");
    fs::File(dev + "/disk/by-partuuid").create_directories();
    fs::File(dev + "/disk/by-uuid").create_directories();
    // A relative link is resolved from the folder that holds it, so two steps up from
    // "disk/by-partuuid" lead back to the device folder, as with the links on a real system.
    std::filesystem::create_symlink("../../vda2", dev + "/disk/by-partuuid/0a1b2c3d-02");
    std::filesystem::create_symlink("../../vdb1", dev + "/disk/by-uuid/5E2F-C0DE");
    // The expected nodes are made canonical because the temporary folder may itself be reached
    // through a link, and a resolved name would then differ from the path written here.
    const std::string vda2 = std::filesystem::canonical(dev + "/vda2").string();
    const std::string vdb1 = std::filesystem::canonical(dev + "/vdb1").string();
    struct Case {
        const char* value;
        std::string device;
        bool logged;
    };
    // A PARTUUID in capitals still finds its lower-case link, while a UUID has to match the link's
    // spelling. Values that name no link keep the unresolved path and log an error. That holds for
    // "../../vda2" too, although this path leads to an existing node: the text behind "UUID="
    // counts as a link name, not as a path to follow.
    const std::vector<Case> cases{
        {"/dev/vda", "/dev/vda", false},
        {"PARTUUID=0a1b2c3d-02", vda2, false},
        {"PARTUUID=0A1B2C3D-02", vda2, false},
        {"UUID=5E2F-C0DE", vdb1, false},
        {"UUID=5e2f-c0de", dev + "/disk/by-uuid/5e2f-c0de", true},
        {"PARTUUID=ffff-01", dev + "/disk/by-partuuid/ffff-01", true},
        {"PARTUUID=", dev + "/disk/by-partuuid", true},
        {"UUID=..", dev + "/disk/by-uuid/..", true},
        {"UUID=../../vda2", dev + "/disk/by-uuid/../../vda2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The log is emptied for each case; otherwise the error of an earlier case could satisfy
        // the check of a later one.
        log.clear();
        const auto finder = find(std::string("root=/dev/vda inactive_root=") + c.value + "\n");
        EXPECT_EQ(finder.get_root_partition(true), c.device);
        EXPECT_EQ(finder.get_root_partition(false), "/dev/vda");
        // Comparing with the flag checks both directions: an unresolved name must be logged, and a
        // resolved one must not be.
        EXPECT_EQ(log.contains(ara::log::LogLevel::kError, std::string("The root partition ") + c.value), c.logged)
            << ::testing::PrintToString(log.texts());
    }
}

TEST_F(Hv_finder, MissingPiecesLeaveTheDeviceUnavailableWithTheReason)
{
    // Each arrange function starts from empty folders and builds, or removes, just enough for its
    // reason to be the one reported.
    struct Case {
        const char* what;
        std::function<void(const std::string& sys, const std::string& dev)> arrange;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"no sysfs folder", [](const std::string& s, const std::string&) { fs::File(s).remove_all(); },
         "System device directory path is incorrect"},
        {"no command partition entry",
         [](const std::string& s, const std::string& d) {
             // The storage partition is complete here, with entry and node; the absent command
             // entry alone is enough to make the interface unavailable.
             add_entry(s, "sda2", "DEVNAME=sda2\nPARTNAME=upd:storage\n");
             write_file(d + "/sda2", "");
         },
         "Device entries are not found in the given directory"},
        {"no storage node",
         [](const std::string& s, const std::string& d) {
             add_entry(s, "sda1", "DEVNAME=sda1\nPARTNAME=upd:cmd\n");
             add_entry(s, "sda2", "DEVNAME=sda2\nPARTNAME=upd:storage\n");
             write_file(d + "/sda1", "");
         },
         "System doesn't have L4Re hypervisor update device"},
        {"no command node",
         [](const std::string& s, const std::string& d) {
             add_entry(s, "sda1", "DEVNAME=sda1\nPARTNAME=upd:cmd\n");
             add_entry(s, "sda2", "DEVNAME=sda2\nPARTNAME=upd:storage\n");
             write_file(d + "/sda2", "");
         },
         "System doesn't have L4Re hypervisor command device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders are rebuilt for every case, so entries and nodes of the case before cannot
        // supply the piece that this one leaves out.
        fs::File(sys).remove_all();
        fs::File(dev).remove_all();
        fs::File(sys).create_directories();
        fs::File(dev).create_directories();
        c.arrange(sys, dev);
        log.clear();
        auto finder = find("root=/dev/vda");
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kInfo, std::string("HV interface not available: ") + c.reason))
            << ::testing::PrintToString(log.texts());
        auto& device = finder.get_device();
        // The device of a failed lookup can still be called, and it refuses each request instead
        // of throwing. Callers therefore need no check of their own before they use it.
        EXPECT_FALSE(device.send_command("clear_status", ""));
        std::istringstream image("bytes");
        EXPECT_FALSE(device.write_storage(image));
        // 2 is neither 0 nor 1, so the updater's get_last_status would return false at the first
        // reading instead of polling a device that is not there.
        EXPECT_EQ(device.read_status(), 2);
        // The root names come from the command line alone, so they are known even when the update
        // partitions are not.
        EXPECT_EQ(finder.get_root_partition(false), "/dev/vda");
        EXPECT_EQ(finder.get_root_partition(true), "") << "no inactive_root on the command line";
    }
}

// An image whose reading fails midway is a failed write, never a short
// image whose size a commit would announce as whole.
TEST(Hv_device, AReadErrorOfTheImageFailsTheWrite)
{
    // Delivers the given number of zero bytes in chunks of at most 4096 and then throws. By
    // default an std::istream catches what its buffer throws while reading and sets badbit, which
    // is how a read error differs from a plain end of the image.
    class Failing_buffer final : public std::streambuf {
    public:
        explicit Failing_buffer(std::size_t good) : left(good) {}

    protected:
        int_type underflow() override
        {
            if (left == 0) {
                throw std::runtime_error("read error");
            }
            const std::size_t count = std::min(left, chunk.size());
            left -= count;
            // The stream calls underflow again only once this area is used up, so left counts the
            // bytes not yet handed out.
            setg(chunk.data(), chunk.data(), chunk.data() + count);
            return traits_type::to_int_type(chunk[0]);
        }

    private:
        std::size_t left;
        std::array<char, 4096> chunk{};
    };
    Temp_dir dir{"ucm_hv_device_"};
    write_file(dir.file("cmd"), "");
    write_file(dir.file("storage"), "");
    hv::Device_impl device(dir.file("cmd"), dir.file("storage"));

    // Three full chunks, 12288 bytes, are read without trouble and the fourth request fails, so
    // the error comes after data has already been delivered.
    Failing_buffer failing(3 * 4096);
    std::istream cut(&failing);
    EXPECT_FALSE(device.write_storage(cut));

    // The same device takes a complete image after the failed one, so a read error does not make
    // it unusable.
    std::istringstream whole(std::string(10000, 'x'));
    EXPECT_TRUE(device.write_storage(whole));
    // Only the image's own 10000 bytes are compared, because the file may be longer: the failed
    // write before it had up to 12288 bytes to write.
    EXPECT_EQ(read_file(dir.file("storage")).substr(0, 10000), std::string(10000, 'x'));
}

// The status is read from the command device: a whole status block gives
// its status, a short one reads as no status (0).
TEST(Hv_device, StatusIsReadFromTheCommandDeviceAndAShortBlockIsNone)
{
    Temp_dir dir{"ucm_hv_device_"};
    hv::Status_block block{};
    std::copy(hv::block_tag.begin(), hv::block_tag.end(), block.begin());
    // Byte 16 holds the status. The block starts at the beginning of the command device's file,
    // where read_status expects it.
    block[16] = 1;
    const std::string whole(reinterpret_cast<const char*>(block.data()), block.size());
    write_file(dir.file("cmd"), whole);
    write_file(dir.file("storage"), "");
    hv::Device_impl device(dir.file("cmd"), dir.file("storage"));
    EXPECT_EQ(device.read_status(), 1);
    // The same device object is asked again after the file has changed, so each call has to read
    // the block afresh and not repeat the 1 from before.
    write_file(dir.file("cmd"), whole.substr(0, whole.size() - 1));
    EXPECT_EQ(device.read_status(), 0);
}

// A device that records what it is asked, answering from a script.
class Recording_device final : public hv::Device {
public:
    // Records the call as "name(parameter)", the form the tests compare with. clear_status has an
    // answer of its own, so a test can let either the first or the second step of a sequence fail.
    bool send_command(const std::string& name, const std::string& parameter) override
    {
        calls.push_back(name + "(" + parameter + ")");
        return name == "clear_status" ? clear_answer : command_answer;
    }
    bool write_storage(std::istream&) override
    {
        calls.push_back("write_storage");
        return true;
    }
    std::uint8_t read_status() override
    {
        calls.push_back("read_status");
        // A used-up script reads as 0, no status, so an updater that polls too long shows up as
        // extra recorded calls and not as an error here.
        if (statuses.empty()) {
            return 0;
        }
        const auto status = statuses.front();
        statuses.erase(statuses.begin());
        return status;
    }

    std::vector<std::string> calls;
    std::vector<std::uint8_t> statuses;
    bool clear_answer = true;
    bool command_answer = true;
};

// Keeps the device as a public member: the test scripts and inspects it directly while the updater
// reaches the same object through the interface.
class Recording_finder final : public hv::Device_finder {
public:
    hv::Device& get_device() override { return device; }
    std::string get_root_partition(bool) const override { return {}; }
    Recording_device device;
};

TEST(Hv_updater, EverySequenceClearsFirstAndPollsBoundedly)
{
    Temp_dir dir("hv_updater_");
    // An interval of 0 skips the pauses, so the three polls are counted without the test having to
    // wait.
    const auto config = configuration(dir, 0, 3);
    auto finder = std::make_shared<Recording_finder>();
    auto& device = finder->device;
    hv::Hypervisor_updater updater(finder, config);

    // The first reading and the first poll give 0, the second poll gives 1. That makes three
    // readings, and the third poll permitted by the configuration is not used.
    device.statuses = {0, 0, 1};
    EXPECT_TRUE(updater.commit_update("app"));
    EXPECT_EQ(device.calls, (std::vector<std::string>{"clear_status()", "commit_update(app)", "read_status",
                                                      "read_status", "read_status"}));

    // Pairs each method with the command name it must send, so two methods with their names
    // exchanged would be noticed.
    const std::vector<std::pair<const char*, bool (hv::Hypervisor_updater::*)()>> finishing{
        {"finalize_update", &hv::Hypervisor_updater::finalize_update},
        {"rollback_update", &hv::Hypervisor_updater::rollback_update},
        {"cancel_update", &hv::Hypervisor_updater::cancel_update}};
    for (const auto& [name, call] : finishing) {
        device.calls.clear();
        // Any status other than 0 and 1 is a final failure: one reading is recorded, although
        // three polls were still available.
        device.statuses = {5};
        EXPECT_FALSE((updater.*call)()) << name << ": a failure status";
        EXPECT_EQ(device.calls, (std::vector<std::string>{"clear_status()", std::string(name) + "()", "read_status"}));
    }

    // No status: the first reading and three polls, then failure.
    device.calls.clear();
    device.statuses.clear();
    EXPECT_FALSE(updater.finalize_update());
    // Two calls for clear and command, then four readings: one at once and one after each of the
    // three polls.
    EXPECT_EQ(device.calls.size(), 2u + 4u);

    // A failed clear or command ends the sequence before any reading.
    device.calls.clear();
    device.clear_answer = false;
    EXPECT_FALSE(updater.commit_update("app"));
    EXPECT_EQ(device.calls, std::vector<std::string>{"clear_status()"});
    device.calls.clear();
    device.clear_answer = true;
    device.command_answer = false;
    EXPECT_FALSE(updater.rollback_update());
    EXPECT_EQ(device.calls, (std::vector<std::string>{"clear_status()", "rollback_update()"}));

    // With no polls only the first reading counts.
    Temp_dir other("hv_updater_");
    // This updater shares the finder, and so the recording device, with the one above; only its
    // polling differs.
    hv::Hypervisor_updater once(finder, configuration(other, 0, 0));
    device.calls.clear();
    device.command_answer = true;
    // The 1 would arrive with the second reading, which never takes place, so the three calls are
    // clear, command and one reading.
    device.statuses = {0, 1};
    EXPECT_FALSE(once.finalize_update());
    EXPECT_EQ(device.calls.size(), 3u);
}

// The pause between two readings ends at one point in time: signals that
// fall during it, each handler working for a while, neither start it again
// nor lengthen it. A signal comes 10 ms after the one before, once the
// pause waits again, and its handler works 8 ms: a pause resumed with the
// time it had left sleeps about 2 ms of every 10 ms, so its 300 ms last
// about 1.5 s (on two loaded cores, where the signals come later, mostly
// still over a second); one started again at each signal never ends while
// they fall, and they fall for 10 s. Signals at a steady pace would keep
// the thread in its handlers on a loaded machine, however it waits.
TEST(Hv_updater, SignalsDuringAPauseDoNotLengthenIt)
{
    Temp_dir dir("hv_updater_");
    auto finder = std::make_shared<Recording_finder>();
    // With no status scripted and a single poll, finalize_update reads 0, pauses once for 300 ms,
    // reads 0 again and returns false. Its running time is therefore almost entirely the one
    // pause.
    hv::Hypervisor_updater updater(finder, configuration(dir, 300, 1));
    std::promise<std::chrono::steady_clock::duration> done;
    // Waiting on the future has a time limit, which joining the thread has not: a pause that never
    // ends is reported after 10 seconds instead of hanging the test.
    auto took = done.get_future();
    std::jthread polling([&] {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(updater.finalize_update());
        done.set_value(std::chrono::steady_clock::now() - start);
    });
    nx::testing::Signal_rain rain(polling.native_handle(), std::chrono::milliseconds(10), SIGUSR2,
                                  std::chrono::milliseconds(8), nx::testing::Signal_rain::Pace::while_asleep);
    const bool ended = took.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const int signals = rain.sent();
    // The signals stop before the join because the thread's handle is valid only until then. It
    // also lets a pause that starts again at each signal finally run out, so that the join
    // returns.
    rain.stop();
    polling.join();
    ASSERT_TRUE(ended) << "the pause outlasted " << signals << " signals";
    // About 30 on an idle machine; on two loaded cores a handful.
    EXPECT_GT(signals, 0);
    const auto pause = took.get();
    // The limit lies between the 300 ms of a correct pause and the roughly 1.5 s of one resumed
    // with its remaining time, leaving room for a slow machine.
    EXPECT_LT(pause, std::chrono::milliseconds(1000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(pause).count() << " ms for a pause of 300 ms, "
        << signals << " signals";
}

// hvsim beside the code under test, its partitions found through a sysfs
// folder as on the target.
class Hv_simulator : public ::testing::Test {
protected:
    // Starts hvsim with the test's own options behind the common ones. The default polling allows
    // 300 times 10 ms, about 3 seconds, for an answer.
    void start(const std::vector<std::string>& options, unsigned interval = 10, unsigned polls = 300)
    {
        fs::File(dir.file("sys")).create_directories();
        fs::File(dir.file("dev")).create_directories();
        std::vector<std::string> arguments{HVSIM_BINARY, "--dev", dir.file("dev"), "--sys", dir.file("sys"),
                                           "--journal", dir.file("journal")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        sim = std::make_unique<Child_process>(arguments);
        // The finder looks for the partitions only once, in its constructor, so hvsim has to
        // report that it is ready before the finder is made.
        ASSERT_TRUE(sim->wait_for_output("ready\n")) << sim->errors();
        config = configuration(dir, interval, polls);
        std::istringstream command_line("root=/dev/vda");
        finder = std::make_shared<hv::Device_finder_impl>(dir.file("sys"), command_line, dir.file("dev"));
        updater = std::make_unique<hv::Hypervisor_updater>(finder, config);
    }

    // The commands hvsim saw that wait for an answer, in order.
    std::vector<std::string> answered_commands() const
    {
        std::vector<std::string> lines;
        for (const auto& line : nx::testing::split(read_file(dir.file("journal")), '\n')) {
            // Finding the word at position 0 is a test for a prefix. Finalize, rollback and cancel
            // share one command code, so the journal shows each of them as "finish_update"; other
            // lines, such as those of clear_status, are left out.
            if (line.rfind("commit_update", 0) == 0 || line.rfind("finish_update", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Members are destroyed in reverse order: updater and finder go first, then the child process,
    // and last the folder it works in.
    Temp_dir dir{"hv_sim_"};
    std::unique_ptr<Child_process> sim;
    std::shared_ptr<Installer_configuration> config;
    std::shared_ptr<hv::Device_finder> finder;
    std::unique_ptr<hv::Hypervisor_updater> updater;
};

TEST_F(Hv_simulator, ImageThenCommitThenFinalizeInOrder)
{
    // The answer comes after 50 ms and the polls are 10 ms apart, so the first readings find no
    // status and success depends on the polling.
    start({"--delay-ms", "50"});
    const std::string image(1025, 'i');
    std::istringstream in(image);
    ASSERT_TRUE(updater->write_image(in));
    EXPECT_EQ(read_file(dir.file("dev/hvstorage")), image);
    EXPECT_TRUE(updater->commit_update("part1"));
    EXPECT_TRUE(updater->finalize_update());
    // The 3 is the sector count of 1025 bytes. commit_update is given only the ID, so the size
    // must come from the image written before it through the same device.
    EXPECT_EQ(answered_commands(), (std::vector<std::string>{"commit_update part1 3", "finish_update"}));
    EXPECT_TRUE(updater->rollback_update());
    EXPECT_TRUE(updater->cancel_update());
    EXPECT_EQ(answered_commands().size(), 4u);
}

TEST_F(Hv_simulator, FailureStatusAndSilenceAreFailures)
{
    // commit fails, finalize succeeds, rollback meets silence.
    start({"--answers", "3,1,0"}, 5, 20);
    std::istringstream in("image");
    ASSERT_TRUE(updater->write_image(in));
    EXPECT_FALSE(updater->commit_update("part1"));
    EXPECT_TRUE(updater->finalize_update());
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(updater->rollback_update());
    // Each pause lasts at least its full interval, so twenty of 5 ms cannot take less than 100 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100))
        << "twenty polls of 5 ms were waited for";
    EXPECT_EQ(answered_commands().size(), 3u);
}

TEST_F(Hv_simulator, AnAnswerLaterThanThePollsIsNotWaitedFor)
{
    // Five polls of 10 ms give up after about 50 ms, long before the answer is due at 2000 ms.
    start({"--delay-ms", "2000"}, 10, 5);
    EXPECT_FALSE(updater->finalize_update());
}

} // namespace
