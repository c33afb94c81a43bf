// The gzip and tar stages on archives made by `tar --format=ustar` and
// `gzip`, and on hand-made headers for what those tools never write.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"
#include "pkg/gzip_stream.h"
#include "pkg/tar_inflater.h"
#include "pkg/tar_stream.h"
#include "service/usage_reporting.h"

namespace {

using ara::ucm::Event_data;
using ara::ucm::Observer;
using ara::ucm::io::Gzip_inflating_ostream;
using ara::ucm::io::Gzip_inflating_streambuf;
using ara::ucm::io::Tar_inflating_ostream;
using ara::ucm::pkg::File_available;
using ara::ucm::pkg::File_ready_to_write;
using ara::ucm::pkg::Tar_block;
using ara::ucm::pkg::Tar_inflater;
using nx::testing::read_file;
using nx::testing::Temp_dir;

// The ASSERT macros return from this function only, so a caller that must stop on failure wraps
// the call in ASSERT_NO_FATAL_FAILURE.
void run(const std::vector<std::string>& command)
{
    std::vector<std::string> resolved = command;
    resolved[0] = nx::testing::find_program(command[0]);
    nx::testing::Child_process child(resolved);
    ASSERT_TRUE(child.wait_for_exit(std::chrono::seconds(60)));
    ASSERT_TRUE(child.exited_with(0)) << command[0] << ": " << child.errors();
}

// What the inflater announced, in order: "header <name>" and "inflated
// <path>". Optionally sends members to another directory.
struct Recorder {
    std::vector<std::string> events;
    // Empty by default. Copied into the event, an empty string leaves the member in the stage
    // folder.
    std::string redirect;
};

// Serves both events and tells them apart by the type of the data, so one Recorder holds them in
// the order they came.
class Recording_observer final : public Observer {
public:
    Recording_observer(std::string name, Recorder& into) : Observer(std::move(name)), recorder(into) {}
    void update(const std::shared_ptr<Event_data>& data) override
    {
        if (auto* ready = dynamic_cast<File_ready_to_write*>(data.get())) {
            recorder.events.push_back("header " + ready->file_name);
            ready->target_directory = recorder.redirect;
        } else if (const auto* available = dynamic_cast<const File_available*>(data.get())) {
            recorder.events.push_back("inflated " + available->path);
        }
    }

private:
    // Not owned: the Recorder must outlive the inflater that holds this observer.
    Recorder& recorder;
};

// The tar stage over `stage`, with a recorder on both events.
std::unique_ptr<Tar_inflating_ostream> tar_stage(const std::string& stage, Recorder& recorder)
{
    // Observers are attached before the move, since the stream gives only const access to its
    // inflater afterwards.
    auto inflater = std::make_unique<Tar_inflater>(stage);
    inflater->attach("file_header_received", std::make_unique<Recording_observer>("header", recorder));
    inflater->attach("file_inflated", std::make_unique<Recording_observer>("inflated", recorder));
    return std::make_unique<Tar_inflating_ostream>(std::move(inflater));
}

// Writes in uneven pieces, then flushes.
void pour(std::ostream& out, const std::string& data)
{
    // 777 is no multiple of 512, so headers and data are split across writes and the stage has to
    // join them again. The loop stops at the first failed write.
    for (std::size_t offset = 0; offset < data.size() && out.good(); offset += 777) {
        out.write(data.data() + offset, static_cast<std::streamsize>(std::min<std::size_t>(777, data.size() - offset)));
    }
    // Pushes out what is still buffered; a rest shorter than a block shows up as an error only
    // here.
    out.flush();
}

// A header block as a tar writer would make it, checksum included.
Tar_block header(const std::string& name, std::size_t size, char type, const std::string& magic = "ustar")
{
    // Starts all zero, so fields not set below, the prefix among them, read as empty. Names are
    // cut at 100 bytes and then carry no NUL.
    Tar_block block{};
    std::memcpy(block.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(reinterpret_cast<char*>(block.data() + 100), 8, "%07o", 0644);
    // Eleven octal digits and a NUL fill the 12-byte field.
    std::snprintf(reinterpret_cast<char*>(block.data() + 124), 12, "%011zo", size);
    block[156] = static_cast<std::uint8_t>(type);
    // "ustar" leaves the sixth byte zero, which is the POSIX magic. The GNU form "ustar  " puts a
    // space there, so its prefix field is not read.
    std::memcpy(block.data() + 257, magic.data(), std::min<std::size_t>(magic.size(), 6));
    // The field must hold spaces while the sum is taken, as has_valid_checksum counts it that way.
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const auto byte : block) {
        sum += byte;
    }
    // Six digits and a NUL; the eighth byte stays a space.
    std::snprintf(reinterpret_cast<char*>(block.data() + 148), 8, "%06o", sum);
    return block;
}

std::string text(const Tar_block& block)
{
    return {reinterpret_cast<const char*>(block.data()), block.size()};
}

// Pads with zeros to whole blocks: 5 bytes become 512, 513 become 1024, and empty content stays
// empty.
std::string data_blocks(const std::string& content)
{
    std::string padded = content;
    padded.resize((content.size() + 511) / 512 * 512, '\0');
    return padded;
}

// Two zero blocks, the least that ends an archive.
const std::string end_marker(1024, '\0');

// The stage lies one level inside the temporary folder, so a member that climbs out with ".."
// lands where strays() can find it. `dir` is declared first because `stage` is built from it.
class Tar_stage : public ::testing::Test {
protected:
    Temp_dir dir{"ucm_tar_"};
    std::string stage = dir.file("stage");
    Recorder recorder;

    void SetUp() override { std::filesystem::create_directories(stage); }

    // Every path below the test folder outside the stage and `allowed`.
    std::vector<std::string> strays(const std::vector<std::string>& allowed = {}) const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            const std::string path = entry.path().string();
            // rfind with position 0 tests for a prefix, so the stage folder itself counts as
            // inside along with its contents.
            bool inside = path.rfind(stage, 0) == 0;
            for (const auto& folder : allowed) {
                inside = inside || path.rfind(folder, 0) == 0;
            }
            if (!inside) {
                found.push_back(path);
            }
        }
        return found;
    }
};

TEST_F(Tar_stage, UnpacksAnArchiveOfTheTarToolWithItsEventsInOrder)
{
    const std::string tree = dir.file("tree");
    std::filesystem::create_directories(tree + "/sub/deeper");
    // A fixed seed gives the same contents on each run.
    std::mt19937 random(3);
    // The sizes sit on the block edges: part of a block, exactly one, one byte more, many blocks,
    // and none.
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"one", 1}, {"sub/block", 512}, {"sub/block_and_one", 513}, {"sub/deeper/big", 100000}, {"empty", 0}};
    for (const auto& [name, size] : files) {
        std::string content(size, '\0');
        for (auto& c : content) {
            c = static_cast<char>(random());
        }
        nx::testing::write_file(tree + "/" + name, content);
    }
    // A name over 100 characters goes into the ustar prefix field.
    const std::string long_folder = "sub/" + std::string(90, 'p');
    // The full member name is 94 + 16 = 110 characters, too long for the 100-byte name field.
    std::filesystem::create_directories(tree + "/" + long_folder);
    nx::testing::write_file(tree + "/" + long_folder + "/long_named_file", "long\n");
    ASSERT_NO_FATAL_FAILURE(run({"tar", "--format=ustar", "-C", tree, "-cf", dir.file("a.tar"), "one", "empty", "sub"}));
    const std::string archive = read_file(dir.file("a.tar"));
    // A record is 20 blocks, so zero blocks can follow the end marker; the inflater has to accept
    // them.
    ASSERT_EQ(archive.size() % 10240, 0U) << "padded to whole records";

    auto tar = tar_stage(stage, recorder);
    pour(*tar, archive);
    EXPECT_TRUE(tar->good());
    EXPECT_TRUE(tar->is_at_end());
    for (const auto& [name, size] : files) {
        // The inflater goes straight to the next header for a member of size 0, without making a
        // file.
        if (size == 0) {
            EXPECT_FALSE(nx::testing::exists(stage + "/" + name)) << "an empty member makes no file";
            continue;
        }
        EXPECT_EQ(read_file(stage + "/" + name), read_file(tree + "/" + name)) << name;
    }
    EXPECT_EQ(read_file(stage + "/" + long_folder + "/long_named_file"), "long\n");

    // Each written member: its header event before, its inflated event after.
    std::vector<std::string> expected;
    // Events come in pairs. substr(7) drops "header " and leaves the name, from which the path in
    // the second event must follow.
    for (std::size_t i = 0; i + 1 < recorder.events.size(); i += 2) {
        const std::string name = recorder.events[i].substr(7);
        EXPECT_EQ(recorder.events[i + 1], "inflated " + stage + "/" + name);
    }
    // Five files have content: four from the list and the long-named one. Folders and the empty
    // file are not announced.
    EXPECT_EQ(recorder.events.size(), 2 * 5U);
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "header empty"), 0);
}

TEST_F(Tar_stage, AnObserverChoosesTheTargetDirectory)
{
    // The folder does not exist yet; the inflater makes it, parents included, once the observer
    // has named it.
    recorder.redirect = dir.file("images/7");
    auto tar = tar_stage(stage, recorder);
    pour(*tar, text(header("app.img", 3, '0')) + data_blocks("abc") + end_marker);
    EXPECT_TRUE(tar->good() && tar->is_at_end());
    EXPECT_EQ(read_file(dir.file("images/7/app.img")), "abc");
    EXPECT_FALSE(nx::testing::exists(stage + "/app.img"));
    EXPECT_EQ(recorder.events.back(), "inflated " + dir.file("images/7/app.img"));
}

// A detached observer comes back by its name and hears nothing more; one
// that is not attached cannot be detached.
TEST_F(Tar_stage, ADetachedObserverIsGivenBackAndHearsNoMore)
{
    auto inflater = std::make_unique<Tar_inflater>(stage);
    inflater->attach("file_header_received", std::make_unique<Recording_observer>("header", recorder));
    inflater->attach("file_inflated", std::make_unique<Recording_observer>("inflated", recorder));
    // Detaching hands the observer back to the caller. It takes the event as well as the
    // observer's name, so the one on the header event stays.
    const auto detached = inflater->detach("file_inflated", "inflated");
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(detached->get_name(), "inflated");
    try {
        inflater->detach("file_inflated", "inflated");
        ADD_FAILURE() << "detached twice";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Observer inflated is not registered in publisher, cannot detach");
    }
    Tar_inflating_ostream tar(std::move(inflater));
    pour(tar, text(header("app.img", 3, '0')) + data_blocks("abc") + end_marker);
    EXPECT_TRUE(tar.good() && tar.is_at_end());
    EXPECT_EQ(read_file(stage + "/app.img"), "abc");
    // The member is still written in full, but only its header event is recorded.
    EXPECT_EQ(recorder.events, std::vector<std::string>{"header app.img"});
}

TEST_F(Tar_stage, SkipsAPaxHeaderAndTakesTheRealName)
{
    // The path in the record differs from the real header's name, so the file turns up as "file"
    // only if the pax data is ignored.
    const std::string records = "30 path=ignored/by/this/reader\n";
    auto tar = tar_stage(stage, recorder);
    pour(*tar, text(header("PaxHeaders/file", records.size(), 'x')) + data_blocks(records) +
                   text(header("file", 4, '0')) + data_blocks("data") + end_marker);
    EXPECT_TRUE(tar->good() && tar->is_at_end());
    EXPECT_EQ(read_file(stage + "/file"), "data");
}

// Every structure error and every member that could reach outside the
// stage fails the stream, and nothing lands outside the stage.
TEST_F(Tar_stage, FailsTheStreamOnEveryStructureErrorAndUnsafeMember)
{
    // Stands beside the stage, just where "../canary" points, so a write that got out would change
    // its text.
    const std::string canary = dir.write("canary", "canary\n");
    Tar_block bad_sum = header("file", 4, '0');
    // Turns 'f' into 'g', which raises the sum by one while the stored checksum stays.
    bad_sum[0] = 'g';
    Tar_block bad_size = header("file", 4, '0');
    // Byte 130 lies in the size field, which covers 124 to 135, and '9' is no octal digit.
    bad_size[130] = '9';
    // Recomputes the checksum of an edited header.
    const auto resum = [](Tar_block block) {
        // With a matching checksum the block gets past that test, so the size check is what
        // refuses it.
        std::memset(block.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (const auto byte : block) {
            sum += byte;
        }
        std::snprintf(reinterpret_cast<char*>(block.data() + 148), 8, "%06o", sum);
        return block;
    };
    const std::string file = data_blocks("evil\n");
    struct Case {
        std::string what;
        std::string archive;
    };
    // The cases fail at different steps: the checksum, the size digits, the name, the kind, the
    // order of headers and, in the last one, the flush that finds 100 bytes left over.
    const std::vector<Case> cases = {
        {"bad checksum", text(bad_sum) + file + end_marker},
        {"size not octal", text(resum(bad_size)) + file + end_marker},
        {"parent folder", text(header("../canary", 5, '0')) + file + end_marker},
        {"parent inside", text(header("sub/../../canary", 5, '0')) + file + end_marker},
        {"parent folder entry", text(header("../newdir", 0, '5')) + end_marker},
        {"absolute", text(header(canary, 5, '0')) + file + end_marker},
        {"symbolic link", text(header("link", 0, '2')) + text(header("link", 5, '0')) + file + end_marker},
        {"hard link", text(header("link", 0, '1')) + end_marker},
        {"GNU long name", text(header("././@LongLink", 200, 'L', "ustar  ")) + data_blocks(std::string(200, 'n')) +
                              end_marker},
        {"device", text(header("dev", 0, '3')) + end_marker},
        {"second pax header", text(header("x1", 0, 'x')) + text(header("x2", 0, 'x')) + end_marker},
        {"empty name", text(header("", 5, '0')) + file + end_marker},
        {"not whole blocks", text(header("file", 5, '0')) + file.substr(0, 100)},
    };
    // Each case gets a new stream, because a failed one takes no more data. The stage folder is
    // shared, which works since none of the members gets a file there.
    for (const auto& c : cases) {
        auto tar = tar_stage(stage, recorder);
        pour(*tar, c.archive);
        EXPECT_TRUE(tar->bad()) << c.what;
        EXPECT_FALSE(tar->is_at_end()) << c.what;
        EXPECT_EQ(read_file(canary), "canary\n") << c.what;
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(strays({canary}).empty()) << c.what << ": " << strays({canary}).front();
    }
}

// Archives that list only files, as `tar --no-recursion` with file names
// makes them: the folders on the way are made inside the stage.
TEST_F(Tar_stage, MakesTheFoldersThatTheArchiveDoesNotList)
{
    // The two names cover "./" at the start, which the inflater skips, and a folder, a, that both
    // files need and the second finds already made.
    const std::string tree = dir.file("tree");
    std::filesystem::create_directories(tree + "/a/b/c");
    nx::testing::write_file(tree + "/a/b/c/deep", "deep\n");
    nx::testing::write_file(tree + "/a/top", "top\n");
    ASSERT_NO_FATAL_FAILURE(run({"tar", "--format=ustar", "--no-recursion", "-C", tree, "-cf", dir.file("files.tar"),
                                 "./a/b/c/deep", "a/top"}));
    auto tar = tar_stage(stage, recorder);
    // A folder entry whose own parent has no entry either, then the tool's
    // archive.
    pour(*tar, text(header("x/y/", 0, '5')) + read_file(dir.file("files.tar")));
    // The hand-made folder entry has no end marker of its own; the one in the tool's archive ends
    // the whole stream.
    EXPECT_TRUE(tar->good() && tar->is_at_end());
    EXPECT_EQ(read_file(stage + "/a/b/c/deep"), "deep\n");
    EXPECT_EQ(read_file(stage + "/a/top"), "top\n");
    EXPECT_TRUE(std::filesystem::is_directory(stage + "/x/y"));
    // The test's own source tree and archive also lie outside the stage and are not strays.
    const std::vector<std::string> tools = {tree, dir.file("files.tar")};
    EXPECT_TRUE(strays(tools).empty()) << strays(tools).front();
}

// A folder on the way that is a file or a link out of the stage fails the
// member; nothing is made through the link.
TEST_F(Tar_stage, AFolderOnTheWayMustBeARealFolder)
{
    // The link points here. The folder starts empty, so anything made through the link would show.
    const std::string outside = dir.file("outside");
    std::filesystem::create_directories(outside);
    struct Case {
        std::string what;
        std::string planted;
        std::string member;
        char type;
    };
    const std::vector<Case> cases = {
        {"file in the way", "plain", "plain/file", '0'},
        {"link in the way", "link", "link/file", '0'},
        {"link deeper in the way", "link", "link/sub/file", '0'},
        {"folder entry through a link", "link", "link/sub/", '5'},
    };
    // The stage is built anew for each case. remove_all deletes a link itself and does not follow
    // it, so `outside` survives.
    for (const auto& c : cases) {
        std::filesystem::remove_all(stage);
        std::filesystem::create_directories(stage);
        if (c.planted == "plain") {
            nx::testing::write_file(stage + "/plain", "plain");
        } else {
            std::filesystem::create_directory_symlink(outside, stage + "/link");
        }
        auto tar = tar_stage(stage, recorder);
        // A folder entry has size 0 and no data blocks; data after it would be read as the next
        // header.
        const std::string data = c.type == '0' ? data_blocks("evil\n") : std::string{};
        pour(*tar, text(header(c.member, c.type == '0' ? 5 : 0, c.type)) + data + end_marker);
        EXPECT_TRUE(tar->bad()) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(outside)) << c.what;
    }
}

// A folder already has the member's name. make_member_folders leaves out the last component of a
// file's name, so the failure has to come from the file itself.
TEST_F(Tar_stage, AMemberThatCannotBeWrittenFailsTheStream)
{
    std::filesystem::create_directories(stage + "/taken");
    auto tar = tar_stage(stage, recorder);
    pour(*tar, text(header("taken", 5, '0')) + data_blocks("12345") + end_marker);
    EXPECT_TRUE(tar->bad());
}

// Sums what Io_stats passes on, so the test can read the bytes booked; the other calls do nothing.
class Byte_counter final : public ara::ucm::report::Reporting {
public:
    void start() override {}
    void stop() override {}
    void add_written_bytes(std::uint64_t count) override { bytes += count; }
    bool send_report() override { return true; }
    std::uint64_t bytes = 0;
};

// The bytes that reach the disk are booked, also those of a member that
// fails half-way; nothing is booked for what was never written.
TEST_F(Tar_stage, BooksTheBytesWrittenToDisk)
{
    // Shared, because the statistics hold the counter too while the test reads it after the
    // streams are gone.
    auto counter = std::make_shared<Byte_counter>();
    auto& stats = ara::ucm::Io_stats::get_instance();
    // The instance is shared by the whole process, so counts from earlier tests must not leak in.
    stats.reset();
    stats.set_reporting(counter);
    {
        auto tar = tar_stage(stage, recorder);
        // 700 + 1 = 701 bytes are booked although the data fills three blocks: padding is never
        // written.
        pour(*tar, text(header("a", 700, '0')) + data_blocks(std::string(700, 'a')) + text(header("b", 1, '0')) +
                       data_blocks("b") + end_marker);
        EXPECT_TRUE(tar->good());
    }
    EXPECT_EQ(counter->bytes, 701U);
    {
        // Two blocks of a three-block member arrive before the archive is cut
        // off: 1024 bytes are on disk.
        auto tar = tar_stage(stage, recorder);
        // The member never completes, so its bytes are booked by the destructor of its state. The
        // inner scope makes that happen before the check.
        pour(*tar, text(header("c", 1500, '0')) + data_blocks(std::string(1024, 'c')));
    }
    EXPECT_EQ(counter->bytes, 701U + 1024U);
    stats.reset();
}

TEST_F(Tar_stage, EverythingAfterTheEndMarkerIsIgnored)
{
    auto tar = tar_stage(stage, recorder);
    // The second member is well formed, so it would be unpacked if the inflater still read blocks
    // after the marker.
    pour(*tar, text(header("a", 1, '0')) + data_blocks("a") + end_marker + text(header("b", 1, '0')) +
                   data_blocks("b"));
    EXPECT_TRUE(tar->good() && tar->is_at_end());
    EXPECT_FALSE(nx::testing::exists(stage + "/b"));
}

// The gzip stage over a plain string stream.
class Gzip_stage : public ::testing::Test {
protected:
    Temp_dir dir{"ucm_gzip_"};

    std::string gzip_of(const std::string& content)
    {
        nx::testing::write_file(dir.file("data"), content);
        // gzip does not overwrite an existing output file unasked, and a test calls this more than
        // once.
        std::filesystem::remove(dir.file("data.gz"));
        // -n keeps the file name and time out of the header. gzip replaces the input with data.gz,
        // so the input is written anew on each call.
        run({"gzip", "-n", dir.file("data")});
        return read_file(dir.file("data.gz"));
    }
};

TEST_F(Gzip_stage, InflatesToTheEndAndIgnoresWhatFollows)
{
    std::mt19937 random(5);
    std::string mixed(300000, '\0');
    // Only every third byte is random and the rest stay zero, so the data shrinks but not to
    // almost nothing.
    for (std::size_t i = 0; i < mixed.size(); i += 3) {
        mixed[i] = static_cast<char>(random());
    }
    // Ten MiB of zeros: each 1 KiB of input fills the output array many
    // times over.
    for (const std::string& content : {std::string("short"), mixed, std::string(10 * 1048576, '\0')}) {
        const std::string compressed = gzip_of(content);
        // gzip files may be joined end to end, yet here a second member counts as trailing data
        // and is ignored like any garbage.
        for (const std::string& tail : {std::string(), std::string("garbage after the end"), gzip_of("second member")}) {
            std::ostringstream inflated;
            Gzip_inflating_ostream gzip(inflated);
            pour(gzip, compressed + tail);
            EXPECT_TRUE(gzip.good());
            EXPECT_TRUE(gzip.is_finished());
            // Compares inside EXPECT_TRUE so that a mismatch prints the two sizes rather than
            // megabytes of content.
            EXPECT_TRUE(inflated.str() == content) << content.size() << " inflated to " << inflated.str().size();
        }
    }
}

TEST_F(Gzip_stage, FailsOnCorruptOrNonGzipInputAndStopsAtAFailedTarget)
{
    std::string corrupt = gzip_of(std::string(100000, 'a'));
    // Without a stored name the gzip header is 10 bytes long, so byte 12 lies in the compressed
    // data: the header is accepted and the inflating fails.
    corrupt[12] = static_cast<char>(0xFF);
    std::string zlib_wrapped(1000, '\0');
    uLongf length = zlib_wrapped.size();
    const std::string plain = "plain";
    // compress() writes the zlib wrapper, which has no gzip header. `length` goes in as the room
    // available and comes back as the bytes used.
    compress(reinterpret_cast<Bytef*>(zlib_wrapped.data()), &length, reinterpret_cast<const Bytef*>(plain.data()),
             plain.size());
    zlib_wrapped.resize(length);
    for (const std::string& input : {corrupt, zlib_wrapped}) {
        std::ostringstream inflated;
        Gzip_inflating_ostream gzip(inflated);
        pour(gzip, input);
        EXPECT_TRUE(gzip.bad());
        EXPECT_FALSE(gzip.is_finished());
    }
    std::ostringstream failed;
    // The target is broken before the first byte, so valid gzip input must fail as well.
    failed.setstate(std::ios::badbit);
    Gzip_inflating_ostream gzip(failed);
    pour(gzip, gzip_of("data"));
    EXPECT_TRUE(gzip.bad()) << "a failed next stage stops this one";

    std::ostringstream sink;
    // An allocator that returns null makes zlib's set-up fail, which the constructor has to report
    // by throwing.
    EXPECT_THROW(Gzip_inflating_streambuf(sink, [](voidpf, uInt, uInt) -> voidpf { return nullptr; }),
                 std::invalid_argument);
}

} // namespace
