// The file-system layer on real files: path texts that are never
// normalised, queries that never follow a final symbolic link, error texts,
// and moves within and across devices (/dev/shm is a tmpfs of its own).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/directory.h"
#include "fs/file.h"
#include "fs/path.h"
#include "fs/syscalls.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace {

using ara::ucm::fs::Directory;
using ara::ucm::fs::File;
using ara::ucm::fs::Path;
using nx::testing::read_file;
using nx::testing::Temp_dir;
using nx::testing::write_file;

struct Path_case {
    std::string text;
    std::string to_string;
    std::string parent;
    std::string name;
    std::uint64_t depth;
};

TEST(Ucm_path, SplitsWithoutNormalising)
{
    const Path_case cases[] = {
        {"/opt/app/bin", "/opt/app/bin", "/opt/app", "bin", 3},
        {"opt/app", "opt/app", "opt", "app", 2},
        {"app", "app", "", "app", 1},
        {"/app", "/app", "/", "app", 1},
        {"/", "/", "/", "", 0},
        {"a/b/", "a/b", "a/b", "", 2},
        {"", "", "", "", 0},
        {"//etc/adaptive/ara_UCM.json", "//etc/adaptive/ara_UCM.json", "//etc/adaptive", "ara_UCM.json", 4},
        {"/a/../b", "/a/../b", "/a/..", "b", 3},
    };
    for (const auto& c : cases) {
        const Path path(c.text);
        EXPECT_EQ(path.to_string(), c.to_string) << c.text;
        EXPECT_EQ(path.get_parent(), c.parent) << c.text;
        EXPECT_EQ(path.get_filename(), c.name) << c.text;
        EXPECT_EQ(path.get_depth(), c.depth) << c.text;
    }
    EXPECT_EQ(Path("a/b/"), Path("a/b"));
    EXPECT_EQ(Path("a.tar.gz").get_stem(), "a.tar");
    EXPECT_EQ(Path("a.tar.gz").get_extension(), ".gz");
    EXPECT_EQ(Path(".hidden").get_stem(), "");
    EXPECT_EQ(Path(".hidden").get_extension(), ".hidden");
}

TEST(Ucm_path, JoinsWithOneSeparatorAtTheSeam)
{
    EXPECT_EQ((Path("") / "x").to_string(), "/x");
    EXPECT_EQ((Path("/") / "x").to_string(), "/x");
    EXPECT_EQ((Path("/a") / "/b").to_string(), "/a/b");
    EXPECT_EQ((Path("/a") / "b").to_string(), "/a/b");
    EXPECT_EQ(Path("/", "data/db").to_string(), "/data/db");
    EXPECT_EQ((Path("/", "data/db") / "/committed").to_string(), "/data/db/committed");
    EXPECT_EQ((Path("/", "/data/a")).to_string(), "//data/a");
}

class Ucm_file : public ::testing::Test {
protected:
    Temp_dir dir{"ucm_fs_test_"};
};

TEST_F(Ucm_file, QueriesDoNotFollowTheFinalLink)
{
    ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir.file("d").c_str(), dir.file("to_dir").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
    EXPECT_TRUE(File(dir.file("dangling")).exists());
    EXPECT_TRUE(File(dir.file("dangling")).is_symlink());
    EXPECT_FALSE(File(dir.file("to_dir")).is_directory());
    EXPECT_TRUE(File(dir.file("d")).is_directory());

    // Relative targets are read from the link's directory, unnormalised.
    ASSERT_EQ(::symlink("../x", dir.file("d/lib").c_str()), 0);
    EXPECT_EQ(File(dir.file("d/lib")).read_symlink(), dir.file("d/../x"));
    EXPECT_EQ(File(dir.file("to_dir")).read_symlink(), dir.file("d"));
    EXPECT_EQ(File(dir.file("d")).read_symlink(), "");
}

// The status calls go through the process-wide system-call object: a
// replacement answers every query, a null one changes nothing, and the
// default is put back at the end.
TEST_F(Ucm_file, StatusQueriesGoThroughTheReplaceableSystemCalls)
{
    struct Recording_syscalls final : ara::ucm::os::Syscalls {
        explicit Recording_syscalls(std::vector<std::string>& calls) : calls(calls) {}
        int stat(const std::string& path, struct ::stat*) override { return record("stat " + path); }
        int lstat(const std::string& path, struct ::stat*) override { return record("lstat " + path); }
        ssize_t readlink(const std::string& path, char*, std::size_t) override { return record("readlink " + path); }
        int record(const std::string& call)
        {
            calls.push_back(call);
            errno = ENOENT;
            return -1;
        }
        std::vector<std::string>& calls;
    };
    const std::string existing = dir.file("existing");
    write_file(existing, "x");
    std::vector<std::string> calls;
    File::set_syscalls(std::make_unique<Recording_syscalls>(calls));
    const bool seen = File(existing).exists();
    const auto followed = File(existing).get_status(false).result;
    File::set_syscalls(nullptr);
    const bool still_replaced = File(existing).exists();
    File::set_syscalls(std::make_unique<ara::ucm::os::Linux_syscalls>());

    EXPECT_FALSE(seen) << "the replacement answers that nothing is there";
    EXPECT_EQ(followed, -1);
    EXPECT_FALSE(still_replaced) << "a null replacement keeps the one installed";
    EXPECT_EQ(calls, (std::vector<std::string>{"lstat " + existing, "stat " + existing, "lstat " + existing}));
    EXPECT_TRUE(File(existing).exists()) << "the default is back";
}

// One file is one device and inode: a hard link is the same file, a copy is
// not, and two files of two file systems are not the same file when their
// inode numbers happen to be equal (told by system calls that say so, as
// no test can choose the inode numbers of real files).
TEST_F(Ucm_file, TheSameFileIsTheSameDeviceAndInode)
{
    const std::string original = dir.file("original");
    write_file(original, "x");
    ASSERT_EQ(::link(original.c_str(), dir.file("linked").c_str()), 0);
    write_file(dir.file("copy"), "x");
    EXPECT_TRUE(File(original).is_same_file(dir.file("linked")));
    EXPECT_FALSE(File(original).is_same_file(dir.file("copy")));
    EXPECT_FALSE(File(original).is_same_file(dir.file("missing")));

    struct Equal_inodes final : ara::ucm::os::Syscalls {
        int stat(const std::string& path, struct ::stat* record) override { return lstat(path, record); }
        int lstat(const std::string& path, struct ::stat* record) override
        {
            *record = {};
            record->st_mode = S_IFREG | 0644;
            record->st_ino = 42;
            record->st_dev = path.ends_with("mirror") ? 2 : 1;
            return 0;
        }
        ssize_t readlink(const std::string&, char*, std::size_t) override { return -1; }
    };
    File::set_syscalls(std::make_unique<Equal_inodes>());
    const bool across_devices = File("/a/primary").is_same_file("/b/mirror");
    const bool on_one_device = File("/a/primary").is_same_file("/a/primary_link");
    File::set_syscalls(std::make_unique<ara::ucm::os::Linux_syscalls>());
    EXPECT_FALSE(across_devices);
    EXPECT_TRUE(on_one_device);
}

// Whole streams in and out; a transfer of no byte (an empty or missing
// source) is a failure. get_status follows the final link only when asked.
TEST_F(Ucm_file, StreamsWholeFilesAndAnEmptyTransferFails)
{
    const File file(dir.file("data.bin"));
    std::istringstream bytes(std::string("a\0b\xff", 4));
    EXPECT_TRUE(file.write_from(bytes));
    std::ostringstream back;
    EXPECT_TRUE(file.read_into(back));
    EXPECT_EQ(back.str(), std::string("a\0b\xff", 4));
    std::istringstream shorter("x");
    EXPECT_TRUE(file.write_from(shorter));
    EXPECT_EQ(nx::testing::read_file(file.get_path()), "x") << "truncated";

    std::istringstream empty;
    EXPECT_FALSE(file.write_from(empty));
    EXPECT_EQ(file.size(), 0);
    std::ostringstream none;
    EXPECT_FALSE(file.read_into(none)) << "an empty source";
    EXPECT_FALSE(File(dir.file("missing")).read_into(none));

    ASSERT_EQ(::symlink(file.get_path().c_str(), dir.file("link").c_str()), 0);
    const auto own = File(dir.file("link")).get_status(true);
    const auto target = File(dir.file("link")).get_status(false);
    ASSERT_EQ(own.result, 0);
    ASSERT_EQ(target.result, 0);
    EXPECT_TRUE(S_ISLNK(own.status.st_mode));
    EXPECT_TRUE(S_ISREG(target.status.st_mode));
    EXPECT_NE(File(dir.file("missing")).get_status(false).result, 0);

    char buffer[4097] = {};
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(ara::ucm::fs::Path::current_directory(), std::string(buffer));
}

TEST_F(Ucm_file, CreatesAndRemovesWithTheSystemsErrorTexts)
{
    const File nested(dir.file("a/b/c"));
    EXPECT_TRUE(nested.create_directories());
    EXPECT_TRUE(nested.is_directory());
    EXPECT_FALSE(nested.create_directories());
    EXPECT_FALSE(nested.create_directory());

    write_file(dir.file("plain"), "x");
    try {
        File(dir.file("plain")).create_directory();
        ADD_FAILURE() << "a file is not a directory";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "File: Cannot create directory " + dir.file("plain") + ": " + std::strerror(EEXIST));
    }
    // An existing file: nothing to create, and no error.
    EXPECT_TRUE(File(dir.file("plain")).create_directories());

    try {
        File(dir.file("missing")).remove();
        ADD_FAILURE() << "nothing to remove";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "File: Cannot remove " + dir.file("missing") + ": " + std::strerror(ENOENT));
    }
    EXPECT_NO_THROW(File(dir.file("missing")).remove_if_exists());
    try {
        File(dir.file("a")).remove();
        ADD_FAILURE() << "not empty";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(std::strerror(ENOTEMPTY)), std::string::npos);
    }

    // A link inside the tree goes; what it points to stays.
    write_file(dir.file("kept"), "keep");
    ASSERT_EQ(::symlink(dir.file("kept").c_str(), dir.file("a/b/link").c_str()), 0);
    write_file(dir.file("a/b/c/file"), "x");
    File(dir.file("a")).remove_all();
    EXPECT_FALSE(File(dir.file("a")).exists());
    EXPECT_EQ(read_file(dir.file("kept")), "keep");
    File(dir.file("kept")).remove_all();
    EXPECT_TRUE(File(dir.file("kept")).exists());
}

TEST_F(Ucm_file, CreateDirectoriesUndoesWhatItMadeWhenOneFails)
{
    // The first level is created, the second cannot be (its name is too
    // long for the file system): the first goes again and the error is the
    // failed creation's.
    const std::string too_long(300, 'n');
    try {
        File(dir.file("a/" + too_long + "/c")).create_directories();
        ADD_FAILURE() << "the name is too long";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("File: Cannot create directory " + dir.file("a/" + too_long)),
                  std::string::npos);
    }
    EXPECT_FALSE(File(dir.file("a")).exists());
}

// A copy replaces the target's content; an empty source is a complete copy
// too. A missing source or target folder answers false and writes nothing.
TEST_F(Ucm_file, CopiesReplaceTheTargetAndRefuseWhatIsMissing)
{
    write_file(dir.file("source"), "payload");
    write_file(dir.file("target"), "a longer old content");
    EXPECT_TRUE(File(dir.file("source")).copy_to(dir.file("target")));
    EXPECT_EQ(read_file(dir.file("target")), "payload");
    EXPECT_EQ(read_file(dir.file("source")), "payload") << "the source stays";

    write_file(dir.file("empty"), "");
    EXPECT_TRUE(File(dir.file("empty")).copy_to(dir.file("target")));
    EXPECT_TRUE(File(dir.file("target")).is_regular_file());
    EXPECT_EQ(read_file(dir.file("target")), "");

    EXPECT_FALSE(File(dir.file("missing")).copy_to(dir.file("not_made")));
    EXPECT_FALSE(File(dir.file("not_made")).exists());
    EXPECT_FALSE(File(dir.file("source")).copy_to(dir.file("nowhere/target")));
    EXPECT_FALSE(File(dir.file("nowhere")).exists());

    // A symbolic link in the target's place is not written through.
    write_file(dir.file("victim"), "kept");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("link").c_str()), 0);
    EXPECT_FALSE(File(dir.file("source")).copy_to(dir.file("link")));
    EXPECT_EQ(read_file(dir.file("victim")), "kept");
}

TEST_F(Ucm_file, MovesWithinAndAcrossDevices)
{
    ASSERT_TRUE(File(dir.file("in")).create_directory());
    write_file(dir.file("in/f"), "payload");
    write_file(dir.file("in/empty"), "");
    File same(dir.file("in/f"));
    ASSERT_TRUE(same.move_to(dir.file("moved")));
    EXPECT_EQ(same.get_path(), dir.file("moved"));
    EXPECT_FALSE(File(dir.file("in/f")).exists());
    EXPECT_EQ(read_file(dir.file("moved")), "payload");

    if (File("/dev/shm").is_on_same_device(dir.path())) {
        NX_SKIP_MISSING("a second file system: the temporary folder and /dev/shm share a device");
    }
    char shm_template[] = "/dev/shm/ucm_fs_test_XXXXXX";
    ASSERT_NE(::mkdtemp(shm_template), nullptr);
    const std::string shm = shm_template;
    File across(dir.file("moved"));
    EXPECT_TRUE(across.move_to(shm + "/f"));
    EXPECT_EQ(read_file(shm + "/f"), "payload");
    EXPECT_FALSE(File(dir.file("moved")).exists());
    // An empty file is a complete copy too: it moves, nothing stays behind.
    File empty(dir.file("in/empty"));
    EXPECT_TRUE(empty.move_to(shm + "/empty"));
    EXPECT_TRUE(File(shm + "/empty").is_regular_file());
    EXPECT_FALSE(File(dir.file("in/empty")).exists());
    File(shm).remove_all();

    // Directories and links are not moved; a missing target folder refuses.
    ASSERT_EQ(::symlink(dir.file("in").c_str(), dir.file("link").c_str()), 0);
    File link(dir.file("link"));
    EXPECT_FALSE(link.move_to(dir.file("in/link2")));
    File folder(dir.file("in"));
    EXPECT_FALSE(folder.move_to(dir.file("in2")));
    write_file(dir.file("g"), "g");
    File g(dir.file("g"));
    EXPECT_FALSE(g.move_to(dir.file("nowhere/g")));
    EXPECT_TRUE(File(dir.file("g")).exists());
}

TEST_F(Ucm_file, DirectoryListsNamesAndRefusesLinksAsFiles)
{
    ASSERT_TRUE(File(dir.file("sub")).create_directory());
    write_file(dir.file("file"), "x");
    ASSERT_EQ(::symlink(dir.file("file").c_str(), dir.file("link").c_str()), 0);
    const Directory listing(dir.path());
    EXPECT_EQ(listing.get_entries().size(), 3U);
    ASSERT_EQ(listing.get_subdirectories().size(), 1U);
    EXPECT_EQ(listing.get_subdirectories().front(), "sub");
    EXPECT_TRUE(listing.open_file("file")->good());
    try {
        listing.open_file("link");
        ADD_FAILURE() << "a link is not a regular file";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Directory: Failed to open stream for file: 'link'");
    }
    try {
        Directory on_file(dir.file("file"));
        ADD_FAILURE() << "a file is not a directory";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Directory: Failed to open directory '" + dir.file("file") + "': " + std::strerror(ENOTDIR));
    }
}

// A descriptor opens with its mode's access; a value outside the three
// modes opens for reading and writing; a missing file raises.
TEST_F(Ucm_file, DescriptorsOpenWithTheirModesAccess)
{
    const std::string path = dir.file("device");
    write_file(path, "0123");
    char byte = 0;
    {
        ara::ucm::Descriptor writer(path, ara::ucm::Descriptor_mode::write);
        EXPECT_EQ(writer.write("A", 1), 1);
        EXPECT_EQ(writer.read(&byte, 1), -1) << "written only";
        EXPECT_EQ(writer.fsync(), 0);
    }
    {
        ara::ucm::Descriptor reader(path, ara::ucm::Descriptor_mode::read);
        EXPECT_EQ(reader.read(&byte, 1), 1);
        EXPECT_EQ(byte, 'A');
        EXPECT_EQ(reader.write("B", 1), -1) << "read only";
    }
    {
        ara::ucm::Descriptor both(path, static_cast<ara::ucm::Descriptor_mode>(7));
        EXPECT_EQ(both.read(&byte, 1), 1);
        EXPECT_EQ(both.write("B", 1), 1);
    }
    EXPECT_EQ(read_file(path), "AB23");
    try {
        ara::ucm::Descriptor missing(dir.file("missing"), ara::ucm::Descriptor_mode::read);
        ADD_FAILURE() << "no file";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Descriptor: Failed to open file '" + dir.file("missing") + "': " + std::strerror(ENOENT));
    }
}

// Files and paths are values used from any thread, over one process-wide
// system-call object made at the first use (the first use among these
// threads when this case runs alone): threads working at once, each in a
// folder of its own, each get exactly what they did.
TEST(Ucm_file_threads, UseTheLayerAtOnce)
{
    const Temp_dir dir("ucm_fs_threads_");
    std::vector<std::future<std::vector<std::string>>> workers;
    for (int t = 0; t < 6; ++t) {
        workers.push_back(std::async(std::launch::async, [&dir, t] {
            const std::string own = dir.file("t" + std::to_string(t));
            for (int round = 0; round < 40; ++round) {
                File(Path(own, "a/b").to_string()).create_directories();
                write_file(own + "/a/b/f", "x");
                File(own + "/a/b/f").move_to(own + "/a/g");
                File(own + "/a/b").remove_all();
            }
            return Directory(own + "/a").get_entries();
        }));
    }
    for (auto& worker : workers) {
        EXPECT_EQ(worker.get(), std::vector<std::string>{"g"});
    }
}

} // namespace
