/*
 * Covers the path helpers with tables, and the file queries, directory creation, renaming, syncing
 * and reading with real files in temporary directories. Failures are checked by error number and
 * by the start of the message, and where something is logged, through a log capture created before
 * the call.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configuration_helper/executable_path.h"
#include "configuration_helper/file_system.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace {

namespace ch = configuration_helper;
using ara::log::LogLevel;

TEST(PathText, AddSlash)
{
    const std::vector<std::pair<std::string, std::string>> table{
        {"", ""}, {"/tmp/", "/tmp/"}, {"/tmp", "/tmp/"}, {"a", "a/"}, {"/", "/"},
    };
    for (const auto& [path, expected] : table) {
        EXPECT_EQ(ch::add_slash(path), expected) << path;
    }
}

TEST(PathText, ContainingDirectory)
{
    // The rows pin the edge cases. For "a//b" the name is at 3, the separator at 2 and the last
    // directory character at 0, giving "a/". Paths without any name, such as "/" or "//", have no
    // containing directory, while "/abc" has "/".
    const std::vector<std::pair<std::string, std::string>> table{
        {"/a/b/c", "/a/b/"},
        {"/a/b//c/", "/a/b/"},
        {"/abc", "/"},
        {"abc", ""},
        {"a/b", "a/"},
        {"/", ""},
        {"", ""},
        {"//", ""},
        {"a//b", "a/"},
        {"//x", "/"},
        {"/run/persistd.sock", "/run/"},
    };
    for (const auto& [path, expected] : table) {
        EXPECT_EQ(ch::get_containing_directory(path), expected) << path;
    }
}

TEST(FileQueries, ExistingEmptyAndMissingFiles)
{
    nx::testing::Temp_dir dir;
    const auto full = dir.write("full", "data");
    const auto empty = dir.write("empty", "");
    const auto missing = dir.file("missing");

    EXPECT_TRUE(ch::file_exists(full));
    // Directories count as existing too, which make_dirs relies on.
    EXPECT_TRUE(ch::file_exists(dir.path()));
    EXPECT_FALSE(ch::file_exists(missing));

    EXPECT_FALSE(ch::file_is_empty(full));
    EXPECT_TRUE(ch::file_is_empty(empty));
    // Missing and empty are the same answer here; only file_exists tells them apart.
    EXPECT_TRUE(ch::file_is_empty(missing));

    EXPECT_TRUE(ch::is_readable(full));
    EXPECT_TRUE(ch::is_writable(full));
    EXPECT_FALSE(ch::is_readable(missing));
    EXPECT_FALSE(ch::is_writable(missing));
}

TEST(FileQueries, PermissionsAsUnprivilegedUser)
{
    // Root passes these access checks whatever the mode bits say, so the refusals show only for
    // another user.
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to switch to an unprivileged user");
    }
    // The directory must be open to other users, or the queries would fail on the way to the files
    // instead of on the files' own modes.
    nx::testing::Temp_dir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto read_only = dir.write("read_only", "x");
    ::chmod(read_only.c_str(), 0444);
    const auto secret = dir.write("secret", "x");
    ::chmod(secret.c_str(), 0600);

    EXPECT_EQ(nx::testing::run_as_nobody([&] {
                  return ch::is_readable(read_only) && !ch::is_writable(read_only) && !ch::is_readable(secret) &&
                      !ch::is_writable(dir.path());
              }),
              0);
}

TEST(FileQueries, WorkingAndExecutableDirectory)
{
    EXPECT_EQ(ch::get_working_directory(), std::filesystem::current_path().string());
    const auto directory = ch::get_executable_directory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
    // The directory has to be a leading part of the executable's path, its closing slash included.
    EXPECT_EQ(ch::get_executable_path().rfind(directory, 0), 0U);
}

TEST(ReadLink, LongTargetsAreCutAndFailuresRaise)
{
    nx::testing::Temp_dir dir;
    // The slash and 1499 letters make 1500 characters, of which read_link returns the first 1000.
    // A symbolic link may name a target that does not exist.
    const std::string target = "/" + std::string(1499, 't');
    const auto link = dir.file("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(ch::read_link(link), target.substr(0, 1000));

    const auto short_link = dir.file("short");
    ASSERT_EQ(::symlink("/etc/x", short_link.c_str()), 0);
    EXPECT_EQ(ch::read_link(short_link), "/etc/x");

    const auto missing = dir.file("missing");
    try {
        static_cast<void>(ch::read_link(missing));
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        // Comparing whole error codes also fixes the category, which for read_link is the generic
        // one and not the system one used elsewhere.
        EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
        EXPECT_EQ(std::string(error.what()).rfind("readlink(\"" + missing + "\") failed", 0), 0U);
    }
}

TEST(MakeDirs, CreatesEveryMissingLevel)
{
    nx::testing::Temp_dir dir;

    // The trailing slash makes the loop create the last level, so the final step must accept that
    // it already exists.
    ch::make_dirs(dir.file("x/y/"), 0755);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("x/y")));
    ch::make_dirs(dir.file("x/y/"), 0755); // all there: nothing to do

    // Relative paths start from the working directory.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    ch::make_dirs("a/b/c", 0755);
    // The working directory belongs to the whole process, so it is put back before anything else
    // uses a relative path.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/c")));

    // A file in the way is not detected up front; mkdir fails below it.
    dir.write("file", "");
    try {
        ch::make_dirs(dir.file("file/sub"), 0755);
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOTDIR);
        EXPECT_EQ(std::string(error.what()).rfind("mkdir('" + dir.file("file/sub") + "')", 0), 0U);
    }
    // Unlike make_dirs, make_dir treats an existing directory as an error.
    EXPECT_THROW(ch::make_dir(dir.file("x"), 0755), std::system_error);
}

TEST(Rename, MovesExistingIgnoresMissingRaisesOnFailure)
{
    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir;

    // Renaming a missing file does nothing, and in particular creates no target.
    EXPECT_NO_THROW(ch::rename(dir.file("missing"), dir.file("target")));
    EXPECT_FALSE(ch::file_exists(dir.file("target")));

    const auto stats = dir.write("stats", "1");
    ch::rename(stats, dir.file("stats.old"));
    EXPECT_FALSE(ch::file_exists(stats));
    EXPECT_EQ(ch::get_file_content(dir.file("stats.old")), "1");

    // A file cannot take the name of a directory, which gives a failure that does not depend on
    // permissions and so also occurs for root.
    std::filesystem::create_directories(dir.file("busy/inner"));
    try {
        ch::rename(dir.file("stats.old"), dir.file("busy"));
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EISDIR);
        EXPECT_EQ(std::string(error.what()).rfind("rename()", 0), 0U);
    }
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kError,
                                std::string("Statistics file renaming failed! ") + std::strerror(EISDIR)));
}

TEST(Fdatasync, SyncsExistingIgnoresMissing)
{
    nx::testing::Temp_dir dir;
    // Nothing to sync is not a failure, in line with the handling of a missing file in rename.
    EXPECT_NO_THROW(ch::fdatasync(dir.file("missing")));
    EXPECT_NO_THROW(ch::fdatasync(dir.write("stats", "data")));
}

TEST(Content, Sha1AndFileContent)
{
    // Known SHA-1 values of the empty text and of "abc"; the comparison also fixes lower-case
    // digits.
    EXPECT_EQ(ch::get_sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(ch::get_sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");

    nx::testing::Temp_dir dir;
    // The length is given because the text contains a null character; without it the string would
    // end after "a". The newline and the byte 0xff show that reading changes nothing.
    const std::string binary("a\0b\n\xff", 5);
    EXPECT_EQ(ch::get_file_content(dir.write("bin", binary)), binary);
    EXPECT_EQ(ch::get_file_content(dir.file("missing")), "");
    EXPECT_EQ(ch::initial_data_hash_key(), "initial_data_hash");
}

TEST(Journaling, FailuresAreOnlyLogged)
{
    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir;
    const auto missing = dir.file("missing");
    EXPECT_NO_THROW(ch::set_journaling_mode_to_file(missing));
    // Two messages are expected: one names the file whose mode could not be set, the other carries
    // the text of the exception raised when opening it.
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kError, "failed to set FS_JOURNAL_DATA_FL mode to file:" + missing));
    EXPECT_TRUE(log.contains_prefix(LogLevel::kError, "File_descriptor::File_descriptor(int)"));
    // On a file system without the flag the ioctl fails; either way nothing is raised.
    EXPECT_NO_THROW(ch::set_journaling_mode_to_file(dir.write("stats", "x")));
}

} // namespace
