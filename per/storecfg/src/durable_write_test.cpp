/*
 * Runs write_file_durably and its companion check replacement_problem against real directories,
 * files and permissions. The first tests cover what a successful write leaves behind: content,
 * mode, a kept previous version and no stray temporary. The next ones force failures and look at
 * the step, error number and text that Durable_write_error carries, and at the untouched target.
 * The last test puts the check's answer next to the outcome of the write for a table of owners and
 * folder modes, first as an unprivileged user and then as root.
 */
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configuration_helper/durable_write.h"
#include "configuration_helper/file_system.h"
#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace {

namespace ch = configuration_helper;
using ch::Durable_write_step;

// Takes the bare names directly inside the directory, subdirectories and hidden files included. A
// set makes the comparison independent of the order in which the file system lists them.
std::set<std::string> names_in(const std::string& directory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(DurableWrite, ReplacesTheContentAndLeavesNothingElse)
{
    nx::testing::Temp_dir dir;
    const auto path = dir.write("data", "old");
    ch::Durable_write_options options;
    options.mode = 0640;
    ch::write_file_durably(path, "new", options);

    EXPECT_EQ(ch::get_file_content(path), "new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, but keeps setuid, setgid and
    // sticky, so an extra special bit would fail the comparison too.
    EXPECT_EQ(info.st_mode & 07777, 0640U);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"data"});
}

TEST(DurableWrite, FixedTemporaryAndKeptPreviousVersion)
{
    nx::testing::Temp_dir dir;
    const auto path = dir.file("stats");
    std::vector<std::string> seen_before_sync;
    ch::Durable_write_options options;
    options.temporary = path + "~";
    options.keep_previous_as = path + ".old";
    // The hook is handed the temporary's name. Reading the file here shows that the new content is
    // already complete under that name before the sync step.
    options.before_sync = [&](const std::string& temporary) {
        seen_before_sync.push_back(temporary + "=" + ch::get_file_content(temporary));
    };

    ch::write_file_durably(path, "one", options);
    // The first write finds no earlier version, so there is nothing to keep: a missing target must
    // neither fail the write nor produce stats.old.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"stats"});
    ch::write_file_durably(path, "two", options);

    EXPECT_EQ(ch::get_file_content(path), "two");
    EXPECT_EQ(ch::get_file_content(path + ".old"), "one");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"stats", "stats.old"}));
    EXPECT_EQ(seen_before_sync, (std::vector<std::string>{path + "~=one", path + "~=two"}));
}

TEST(DurableWrite, NamesTheFailedStepAndLeavesTheTargetAlone)
{
    // One way to make the write fail. The step, the error number and the start of the message are
    // all compared, so a failure at another system call than the intended one does not pass.
    struct Case {
        const char* name;
        // Prepares the directory; returns the target.
        std::function<std::string(const nx::testing::Temp_dir&, ch::Durable_write_options&)> prepare;
        Durable_write_step step;
        int error;
        const char* call;
    };
    const std::vector<Case> table{
        {"unnamed temporary in a missing directory", [](const auto& dir, auto&) { return dir.file("missing/data"); },
         Durable_write_step::create, ENOENT, "open("},
        {"fixed temporary in a missing directory",
         [](const auto& dir, auto& options) {
             options.temporary = dir.file("missing/data~");
             return dir.write("data", "old");
         },
         Durable_write_step::create, ENOENT, "open("},
        {"previous version kept in a missing directory",
         [](const auto& dir, auto& options) {
             // The target must exist here, since a first write would have no previous version to
             // move and would not reach this rename.
             options.keep_previous_as = dir.file("missing/data.old");
             return dir.write("data", "old");
         },
         Durable_write_step::keep_previous, ENOENT, "rename("},
        {"target is a directory that is not empty",
         [](const auto& dir, auto&) {
             // A regular file cannot be renamed over a directory, so the last step fails after the
             // new content has been written to the temporary.
             std::filesystem::create_directories(dir.file("data/inner"));
             return dir.file("data");
         },
         Durable_write_step::rename, EISDIR, "rename("},
    };
    for (const auto& test : table) {
        nx::testing::Temp_dir dir;
        ch::Durable_write_options options;
        const auto target = test.prepare(dir, options);
        // Taken after prepare has made its files, so any difference seen later comes from the
        // write alone.
        const auto before = names_in(dir.path());
        try {
            ch::write_file_durably(target, "new", options);
            ADD_FAILURE() << test.name << ": no error";
        } catch (const ch::Durable_write_error& error) {
            EXPECT_EQ(error.step(), test.step) << test.name;
            EXPECT_EQ(error.code().value(), test.error) << test.name;
            // rfind with position 0 can match only at the very start, which makes this a test for
            // a prefix; the rest of the message is free to vary.
            EXPECT_EQ(std::string(error.what()).rfind(test.call, 0), 0U) << test.name << ": " << error.what();
        }
        // An equal listing means that the failed write removed the unnamed temporary it may have
        // created, and that the target kept its name.
        EXPECT_EQ(names_in(dir.path()), before) << test.name;
        // Only cases that placed a regular file have old content to compare; the others have a
        // missing target or a directory.
        if (std::filesystem::is_regular_file(target)) {
            EXPECT_EQ(ch::get_file_content(target), "old") << test.name;
        }
    }
}

TEST(DurableWrite, FailedWriteOfAFixedTemporary)
{
    // Every write to /dev/full fails with ENOSPC; being a fixed name, the
    // temporary is not removed afterwards.
    if (::access("/dev/full", W_OK) != 0) {
        NX_SKIP_MISSING("a writable /dev/full");
    }
    nx::testing::Temp_dir dir;
    const auto path = dir.write("data", "old");
    ch::Durable_write_options options;
    // The device can be opened, so the create step passes and the failure is reported for the
    // write step.
    options.temporary = "/dev/full";
    try {
        ch::write_file_durably(path, "new", options);
        ADD_FAILURE() << "no error";
    } catch (const ch::Durable_write_error& error) {
        EXPECT_EQ(error.step(), Durable_write_step::write);
        EXPECT_EQ(error.code().value(), ENOSPC);
        EXPECT_EQ(error.path(), "/dev/full");
    }
    EXPECT_EQ(ch::get_file_content(path), "old");
    EXPECT_TRUE(ch::file_exists("/dev/full"));
}

TEST(DurableWrite, ReadOnlyDirectoryFailsToCreateTheTemporary)
{
    nx::testing::Temp_dir dir;
    const auto path = dir.write("data", "old");
    // The target itself is writable for everyone, so the refusal can come only from the directory,
    // where the temporary has to be created. Mode 0755 still lets the other user reach the file.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);

    EXPECT_EQ(nx::testing::run_as_nobody([&] {
                  try {
                      ch::write_file_durably(path, "new");
                  } catch (const ch::Durable_write_error& error) {
                      return error.step() == Durable_write_step::create && error.code().value() == EACCES;
                  }
                  return false;
              }),
              0);
    EXPECT_EQ(ch::get_file_content(path), "old");
}

// The check tells before the write what would keep the write from replacing
// a name or keeping an owner: for each case, run as another user than root,
// it names its reason exactly where the write fails and is empty exactly
// where the write lands. Root acts for any owner, gives a file to anyone and
// writes to any folder: nothing stands in its way.
TEST(DurableWrite, TheCheckFindsWhatWouldFailTheWrite)
{
    // Giving files to other users with chown and switching to another user both need root.
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to switch to an unprivileged user");
    }
    // Has to be the user that run_as_nobody switches to: the folders below are built around it,
    // and one expected reason contains the number 65534.
    constexpr uid_t nobody = 65534;
    constexpr gid_t nogroup = 65534; // nobody's only group
    constexpr uid_t stranger = 12345;
    constexpr gid_t other_group = 4242;
    nx::testing::Temp_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Without a group argument the owner's number serves as the group too. The final mode is set
    // by chmod because the mode given to mkdir is filtered through the umask.
    const auto folder = [&](const std::string& name, uid_t owner, mode_t mode, gid_t group = gid_t(-1)) {
        const std::string path = dir.file(name);
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, group == gid_t(-1) ? owner : group), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    const auto place = [](const std::string& path, uid_t owner, gid_t group = gid_t(-1), mode_t mode = 0666) {
        nx::testing::write_file(path, "old");
        EXPECT_EQ(::chown(path.c_str(), owner, group == gid_t(-1) ? owner : group), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    // In a sticky folder a name may be replaced only by the owner of the file, the owner of the
    // folder or root. Thus nobody can replace just its own files in roots, but a stranger's file
    // as well in nobodys, which it owns. The folder open has no sticky bit, and closed grants
    // others no write permission.
    const std::string roots = folder("roots", 0, 01777);
    const std::string nobodys = folder("nobodys", nobody, 01777);
    const std::string open = folder("open", 0, 0777);
    const std::string closed = folder("closed", 0, 0755);
    // A store its owner shares with a group, and a folder that gives its
    // new files its own group.
    const std::string shared = folder("shared", stranger, 0770, nogroup);
    // The setgid bit hands group 4242 to new files, so nobody can keep that group here without
    // being a member of it.
    const std::string grouped = folder("grouped", 0, 02777, other_group);
    struct Case {
        std::string path;
        ch::Durable_write_options options;
        // Compared as a prefix, so a case may leave out the tail of the message.
        std::string reason; // how the check's answer begins; empty: none
    };
    const auto fixed = [](const std::string& temporary, const std::string& kept) {
        ch::Durable_write_options options;
        options.temporary = temporary;
        options.keep_previous_as = kept;
        return options;
    };
    // Asks the write to leave the new file with this owner and group instead of whatever a newly
    // created file would get.
    const auto keeping = [](uid_t owner, gid_t group) {
        ch::Durable_write_options options;
        options.owner = std::make_pair(owner, group);
        return options;
    };
    const std::string link = roots + "/link";
    // The link belongs to root and its target to nobody. A rename replaces the link itself, so the
    // expected reason names user 0, the link's owner.
    ASSERT_EQ(::symlink(place(roots + "/target", nobody).c_str(), link.c_str()), 0);
    // Mode 0660 lets nobody change this file in place through its group, but replacing it would
    // create a file owned by 65534 instead of 12345.
    const std::string group_store = place(shared + "/store", stranger, nogroup, 0660);
    // Building the table also creates the files. The case "fresh" has no target on purpose: with
    // no previous version to move, root's fresh.old is not in the way, whereas the same setup with
    // an existing target, "kept", is refused.
    const std::vector<Case> cases = {
        {place(roots + "/theirs", 0), {}, "its folder " + roots + " is sticky and the file belongs to user 0"},
        {link, {}, "its folder " + roots + " is sticky and the file belongs to user 0"},
        {place(roots + "/own", nobody), {}, ""},
        {place(nobodys + "/strangers", stranger), {}, ""},
        {place(open + "/theirs", 0), {}, ""},
        {place(closed + "/theirs", 0), {}, "its folder " + closed + " takes no new file (Permission denied)"},
        {place(roots + "/stats", nobody), fixed(place(roots + "/stats~", 0), ""),
         "its folder " + roots + " is sticky and the temporary file " + roots +
             "/stats~, left there, belongs to user 0"},
        {place(roots + "/kept", nobody), fixed(roots + "/kept~", place(roots + "/kept.old", 0)),
         "its folder " + roots + " is sticky and its previous version " + roots + "/kept.old belongs to user 0"},
        {roots + "/fresh", fixed(roots + "/fresh~", place(roots + "/fresh.old", 0)), ""},
        {place(open + "/elsewhere", nobody), fixed(closed + "/elsewhere~", ""),
         "the folder " + closed + " of its temporary file takes no new file"},
        {group_store, keeping(stranger, nogroup),
         "the file belongs to user 12345, and a write replaces it by a new file of this process's user 65534"},
        {place(open + "/other_group", nobody, other_group), keeping(nobody, other_group),
         "the file belongs to group 4242, and a write replaces it by a new file"},
        {place(open + "/own_group", nobody, nogroup), keeping(nobody, nogroup), ""},
        {place(grouped + "/given", nobody, other_group), keeping(nobody, other_group), ""},
    };
    // Asks the check first, because a write that lands replaces the file and with it the owner the
    // check looks at.
    const auto agrees = [&](const Case& c, bool privileged) {
        const std::string problem = ch::replacement_problem(c.path, c.options);
        bool written = true;
        try {
            ch::write_file_durably(c.path, "new", c.options);
        } catch (const ch::Durable_write_error&) {
            written = false;
        }
        const std::string& expected = privileged ? std::string() : c.reason;
        // An empty expected reason is a prefix of any text, so the last comparison is needed to
        // reject an unexpected objection. For roots/theirs as nobody, the problem is not empty,
        // written is false and the prefix fits: all three parts hold.
        const bool agreed =
            problem.empty() == written && problem.rfind(expected, 0) == 0 && expected.empty() == problem.empty();
        if (!agreed) {
            // The run as nobody gives one combined result for the whole table, so this output
            // tells which case disagreed.
            std::cerr << c.path << ": written " << written << ", the check says \"" << problem << "\"\n";
        }
        return agreed;
    };
    EXPECT_EQ(nx::testing::run_as_nobody([&] {
                  bool all = true;
                  for (const auto& c : cases) {
                      // The call stands before "&& all" so that the remaining cases still run
                      // after one has failed.
                      all = agrees(c, false) && all;
                  }
                  return all;
              }),
              0);
    EXPECT_EQ(ch::get_file_content(roots + "/theirs"), "old");
    EXPECT_EQ(ch::get_file_content(group_store), "old");
    // Root repeats the table on the files the first run left behind, and no objection is expected
    // for any of them.
    for (const auto& c : cases) {
        EXPECT_TRUE(agrees(c, true)) << c.path;
    }
    // Every write kept what it was asked to keep.
    for (const auto& c : cases) {
        struct stat status {};
        if (c.options.owner && ::stat(c.path.c_str(), &status) == 0) {
            // For group_store this expects 12345 and 65534 although root did the writing.
            EXPECT_EQ(std::make_pair(status.st_uid, status.st_gid), *c.options.owner) << c.path;
        }
    }
    EXPECT_EQ(ch::get_file_content(group_store), "new");
}

} // namespace
