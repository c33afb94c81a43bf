/*
 * Builds a folder that only its owner may pass, with a readable file below it, and has cat read
 * that file as nobody. The plain run must fail; the same command behind the words from
 * reachable_by_every_user must succeed and leave the folder's mode alone. The last checks cover a
 * path that needs no help and one that is itself closed.
 */
#include "nx/testing/reach.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;

mode_t mode_of(const std::string& path)
{
    struct stat status {};
    // A failed stat gives 0, which cannot be mistaken for the 0700 expected below.
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(Reachable_by_every_user, opens_a_closed_folder_on_the_way_to_another_user_and_changes_nothing)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to run a program as another user");
    }
    const std::string setpriv = nx::testing::find_program("setpriv");
    if (setpriv.empty()) {
        NX_SKIP_MISSING("setpriv, to run a program as another user");
    }
    // Like a checkout in root's home: a closed folder, an open one in it.
    nx::testing::Temp_dir dir("reach_test_");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string closed = dir.file("home");
    const std::string open = closed + "/proj";
    ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    std::ofstream(open + "/file") << "reached\n";
    ASSERT_EQ(::chmod((open + "/file").c_str(), 0644), 0);
    const std::vector<std::string> as_nobody = {setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                                nx::testing::find_program("cat"), open + "/file"};

    // The control run: without this refusal, the success further down would prove nothing.
    nx::testing::Child_process refused(as_nobody);
    ASSERT_TRUE(refused.wait_for_exit(30s));
    EXPECT_FALSE(refused.exited_with(0)) << "the folder is not closed: " << refused.output();

    std::vector<std::string> command = nx::testing::reachable_by_every_user({open + "/file", open});
    ASSERT_FALSE(command.empty());
    // The returned words are a command prefix, so the program to run goes behind them.
    command.insert(command.end(), as_nobody.begin(), as_nobody.end());
    nx::testing::Child_process reached(command);
    ASSERT_TRUE(reached.wait_for_exit(30s));
    EXPECT_TRUE(reached.exited_with(0)) << reached.errors();
    EXPECT_EQ(reached.output(), "reached\n");
    EXPECT_EQ(mode_of(closed), 0700u);

    EXPECT_TRUE(nx::testing::reachable_by_every_user({dir.path()}).empty());
    // Now the requested folder itself is closed, not just one on the way to it, and that is an
    // error.
    ASSERT_EQ(::chmod(open.c_str(), 0700), 0);
    EXPECT_THROW(nx::testing::reachable_by_every_user({open}), std::runtime_error);
}

} // namespace
