/*
 * Checks the ownership rules of File_descriptor, the two deletions done by Deleter, and the path
 * reported for the running program. Inner scopes end the objects' lifetimes, so the assertions
 * behind them see what the destructors did.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configuration_helper/deleter.h"
#include "configuration_helper/executable_path.h"
#include "configuration_helper/file_descriptor.h"
#include "configuration_helper/file_system.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"

namespace {

using ara::log::LogLevel;
using configuration_helper::Deleter;
using configuration_helper::File_descriptor;

TEST(FileDescriptor, OwnsAndClosesItsDescriptor)
{
    nx::testing::Temp_dir dir;
    const auto path = dir.write("f", "x");
    // Kept outside the scope, because the number is needed after its owner is gone.
    int raw = -1;
    {
        File_descriptor file(path, O_RDONLY);
        raw = file.get_raw();
        // F_GETFD serves as a probe: it returns -1 once the number no longer refers to an open
        // descriptor.
        EXPECT_NE(::fcntl(raw, F_GETFD), -1);
        File_descriptor moved(std::move(file));
        EXPECT_EQ(file.get_raw(), -1);
        EXPECT_EQ(moved.get_raw(), raw);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);

    // Move assignment swaps: the descriptor held before closes with the
    // moved-from object, the taken one with its new owner.
    int kept = -1;
    int given_up = -1;
    {
        // If target opens 5 and source opens 6, the assignment leaves target with 6 and source
        // with 5. The inner scope then closes 5 and the outer one closes 6.
        File_descriptor target(path, O_RDONLY);
        given_up = target.get_raw();
        {
            File_descriptor source(path, O_RDONLY);
            kept = source.get_raw();
            target = std::move(source);
            EXPECT_EQ(target.get_raw(), kept);
            EXPECT_EQ(source.get_raw(), given_up);
        }
        EXPECT_EQ(::fcntl(given_up, F_GETFD), -1);
        EXPECT_NE(::fcntl(kept, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(kept, F_GETFD), -1);
}

TEST(FileDescriptor, FailuresRaiseWithErrno)
{
    nx::testing::Temp_dir dir;
    try {
        File_descriptor file(dir.file("missing"), O_RDONLY);
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        // The message names the int constructor even for a path, since the path constructor
        // delegates to it.
        EXPECT_EQ(std::string(error.what()).rfind("File_descriptor::File_descriptor(int)", 0), 0U);
    }
    // Never creates the file.
    EXPECT_FALSE(configuration_helper::file_exists(dir.file("missing")));
}

TEST(FileDescriptor, FailedCloseIsLogged)
{
    nx::testing::Log_capture log;
    {
        // Owns a duplicate, so stderr itself stays open. Closing the number behind the owner's
        // back makes the destructor's own close fail with EBADF, which can only be logged there.
        File_descriptor file(::dup(STDERR_FILENO));
        ::close(file.get_raw());
    }
    EXPECT_TRUE(
        log.contains_in("PM", LogLevel::kError,
                        std::string("File_descriptor::close(m_fd) failed with error: ") + std::strerror(EBADF)));
}

TEST(Deleter, RemovesAtCreationAndAgainAtDestruction)
{
    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir;
    const auto path = dir.write("stale", "old");
    {
        Deleter deleter(path);
        EXPECT_TRUE(log.contains_in("PM", LogLevel::kWarn, "file not supposed to exist, trying to delete it: " + path));
        EXPECT_FALSE(configuration_helper::file_exists(path));
        EXPECT_FALSE(deleter.file_exists());
        EXPECT_EQ(deleter.get_path(), path);
        // Creates the file anew while the deleter is alive, so its absence after the scope is the
        // destructor's work.
        dir.write("stale", "new");
        EXPECT_TRUE(deleter.file_exists());
    }
    EXPECT_FALSE(configuration_helper::file_exists(path));
}

TEST(Deleter, MissingFileAndEmptyPathAreQuiet)
{
    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir;
    {
        Deleter missing(dir.file("none"));
        Deleter empty("");
        EXPECT_FALSE(empty.file_exists());
        empty.delete_file();
    }
    // Checked after the scope, so messages from construction, the explicit deletion and both
    // destructors would all be noticed.
    EXPECT_FALSE(log.contains_prefix(LogLevel::kWarn, "file not supposed to exist"));
    EXPECT_FALSE(log.contains_prefix(LogLevel::kError, "deletion of file"));
}

TEST(ExecutablePath, NamesThisProgram)
{
    const auto path = configuration_helper::get_executable_path();
    EXPECT_EQ(path.front(), '/');
    // Depends on the name of the test binary and has to follow if that is renamed.
    EXPECT_NE(path.find("storecfg_test"), std::string::npos) << path;
}

} // namespace
