#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ara/per/exceptions.h"
#include "keyvaluestorage_json.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "test_rounds.h"
#include "test_support.h"

namespace ara::per {
namespace {

using kvstore_test::read_file;
using kvstore_test::Temp_dir;
using kvstore_test::write_file;

using Keys = std::vector<std::string>;

const char* const two_keys = R"([{"key": "a", "value": {"uint8": 1}}, {"key": "b", "value": {"string": "x"}}])";

TEST(JsonBackend, MissingFileIsNotCreated)
{
    Temp_dir dir;
    const std::string path = dir.file("missing.json");
    try {
        KeyValueStorageJson storage(path);
        FAIL();
    } catch (const ExceptionStorageLocationNotFound& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("check_database() Datatabase requested: " + path +
                            " is not found and will not be created (PSE51 requirement). Please create an empty "
                            "file to the wanted location."),
                  std::string::npos)
            << text;
    }
    EXPECT_FALSE(kvstore_test::exists(path));
    EXPECT_THROW(KeyValueStorageJson(""), ExceptionStorageLocationNotFound);
}

TEST(JsonBackend, InvalidFileFailsToOpen)
{
    Temp_dir dir;
    const std::string path = dir.file("bad.json");
    write_file(path, "{ not json");
    try {
        KeyValueStorageJson storage(path);
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        EXPECT_NE(std::string(e.what()).find("reading KeyValueStorage failed: [json.exception.parse_error"),
                  std::string::npos);
    }
}

TEST(JsonBackend, EmptyFileIsAnEmptyStorage)
{
    Temp_dir dir;
    const std::string path = dir.file("empty.json");
    write_file(path, "");
    KeyValueStorageJson storage(path);
    EXPECT_TRUE(storage.getAllKeys().empty());
    EXPECT_FALSE(storage.isReadOnly());
    EXPECT_EQ(storage.ExtGetErrorCode(), 0);
    storage.syncToLocalStorage();
    EXPECT_EQ(read_file(path), "");
    // Removing an absent key changes nothing, so the file stays untouched.
    storage.removeKey("absent");
    storage.syncToLocalStorage();
    EXPECT_EQ(read_file(path), "");
    storage.removeAllKeys();
    storage.syncToLocalStorage();
    EXPECT_EQ(read_file(path), "[]");
}

TEST(JsonBackend, OperationsKeepStorageOrder)
{
    Temp_dir dir;
    const std::string path = dir.file("s.json");
    write_file(path, two_keys);
    KeyValueStorageJson storage(path);
    EXPECT_EQ(storage.getAllKeys(), (Keys{"a", "b"}));
    EXPECT_TRUE(storage.hasKey("a"));
    EXPECT_EQ(storage.getValue("a").GetUInt(), 1U);

    storage.setValue("c", KvsType(3));
    storage.setValue("a", KvsType("replaced"));
    EXPECT_EQ(storage.getAllKeys(), (Keys{"a", "b", "c"}));
    EXPECT_EQ(storage.getValue("a").GetString(), "replaced");
    EXPECT_EQ(storage.getValue("a").GetKey(), "a");

    KvsType absent = storage.getValue("zzz");
    EXPECT_EQ(absent.GetType(), KvsType::Type::kObject);
    EXPECT_EQ(absent.GetStatus(), KvsType::Status::kNotFound);
    EXPECT_FALSE(storage.hasKey("zzz"));

    storage.removeKey("b");
    EXPECT_EQ(storage.getAllKeys(), (Keys{"a", "c"}));
    storage.syncToLocalStorage();

    KeyValueStorageJson reopened(path);
    EXPECT_EQ(reopened.getAllKeys(), (Keys{"a", "c"}));
    EXPECT_EQ(reopened.getValue("c").GetSInt(), 3);
    EXPECT_EQ(reopened.getValue("a").GetString(), "replaced");
}

TEST(JsonBackend, ValuesAreSharedWithTheCaller)
{
    Temp_dir dir;
    const std::string path = dir.file("s.json");
    write_file(path, "");
    KeyValueStorageJson storage(path);
    KvsType value(1);
    storage.setValue("k", value);
    EXPECT_EQ(value.GetKey(), "k");
    KvsType read = storage.getValue("k");
    read.AddArrayItem(KvsType(2));
    EXPECT_EQ(storage.getValue("k").GetNumberOfArrayItems(), 2U);
}

TEST(JsonBackend, DuplicateKeysFromTheFile)
{
    Temp_dir dir;
    const std::string path = dir.file("dup.json");
    write_file(path, R"([{"key": "k", "value": {"uint8": 1}}, {"key": "k", "value": {"uint8": 2}}])");
    KeyValueStorageJson storage(path);
    EXPECT_EQ(storage.getValue("k").GetUInt(), 2U);
    EXPECT_EQ(storage.getAllKeys(), (Keys{"k", "k"}));
    storage.removeKey("k");
    EXPECT_FALSE(storage.hasKey("k"));
    EXPECT_EQ(storage.getAllKeys(), (Keys{"k"}));
    storage.syncToLocalStorage();
    const std::string text = read_file(path);
    EXPECT_NE(text.find("\"uint8\": 1"), std::string::npos);
    EXPECT_EQ(text.find("\"uint8\": 2"), std::string::npos);
}

TEST(JsonBackend, DeletedFileIsNotRecreatedAtSync)
{
    Temp_dir dir;
    const std::string path = dir.file("s.json");
    write_file(path, two_keys);
    KeyValueStorageJson storage(path);
    ::unlink(path.c_str());
    storage.syncToLocalStorage(); // nothing changed: nothing to do
    storage.setValue("n", KvsType(1));
    EXPECT_THROW(storage.syncToLocalStorage(), ExceptionStorageLocationNotFound);
    EXPECT_FALSE(kvstore_test::exists(path));
    // The change is still pending: once the file is back, it is written.
    write_file(path, "");
    storage.syncToLocalStorage();
    EXPECT_EQ(KeyValueStorageJson(path).getAllKeys(), (Keys{"a", "b", "n"}));
}

TEST(JsonBackend, FailedWriteKeepsOldContentAndPendingChange)
{
    Temp_dir dir;
    const std::string path = dir.file("s.json");
    write_file(path, two_keys);
    KeyValueStorageJson storage(path);
    storage.setValue("bad", KvsType("\xff"));
    try {
        storage.syncToLocalStorage();
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("failed to write object to storage: ", 0), 0U);
    }
    EXPECT_EQ(read_file(path), two_keys);
    storage.removeKey("bad");
    storage.syncToLocalStorage();
    EXPECT_EQ(KeyValueStorageJson(path).getAllKeys(), (Keys{"a", "b"}));
}

TEST(JsonBackend, ReplacingKeepsPermissionsAndLinksAndLeavesNoTemporaries)
{
    Temp_dir dir;
    const std::string target = dir.file("target.json");
    const std::string link = dir.file("link.json");
    write_file(target, "");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    KeyValueStorageJson storage(link);
    storage.setValue("k", KvsType(1));
    storage.syncToLocalStorage();
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640U);
    EXPECT_NE(read_file(target).find("\"key\": \"k\""), std::string::npos);
    EXPECT_EQ(kvstore_test::run("ls -A " + kvstore_test::shell_quote(dir.path())), "link.json\ntarget.json\n");
}

TEST(JsonBackend, DirectoryPathFailsAtWrite)
{
    Temp_dir dir;
    const std::string sub = dir.file("sub");
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    EXPECT_THROW(KeyValueStorageJson storage(sub), ExceptionPhysicalStorageError);
}

TEST(JsonBackend, ReadOnlyAndUnreadableFiles)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to switch to an unprivileged user");
    }
    Temp_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string readable = dir.file("readonly.json");
    const std::string secret = dir.file("secret.json");
    write_file(readable, two_keys);
    write_file(secret, two_keys);
    ASSERT_EQ(::chmod(readable.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0200), 0);
    const int status = kvstore_test::run_as_nobody([&] {
        KeyValueStorageJson storage(readable);
        if (!storage.isReadOnly() || !storage.ExtIsReadOnly() || storage.getAllKeys().size() != 2) {
            return false;
        }
        try {
            KeyValueStorageJson unreadable(secret);
            return false;
        } catch (const ExceptionPhysicalStorageError& e) {
            return std::string(e.what()).find("reading KeyValueStorage failed: ") != std::string::npos;
        }
    });
    EXPECT_EQ(status, 0);
}

// A write replaces the file through a temporary file beside it, so a
// storage whose file is writable but whose folder takes no new file (its
// own, or a link's target's) could never write a change: it opens
// read-only and says why. One in a folder that does opens writable.
TEST(JsonBackend, AWritableFileInAFolderThatTakesNoNewFileOpensReadOnly)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to switch to an unprivileged user");
    }
    Temp_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string locked = dir.file("locked.json");
    write_file(locked, two_keys);
    ASSERT_EQ(::chmod(locked.c_str(), 0666), 0);
    const std::string open_folder = dir.file("open");
    ASSERT_EQ(::mkdir(open_folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open_folder.c_str(), 0777), 0);
    const std::string link = open_folder + "/link.json";
    ASSERT_EQ(::symlink(locked.c_str(), link.c_str()), 0);
    const std::string free = open_folder + "/free.json";
    write_file(free, two_keys);
    ASSERT_EQ(::chown(free.c_str(), 65534, 65534), 0);

    nx::testing::Log_capture log{nx::testing::Log_capture::Capture_only{}};
    const int status = kvstore_test::run_as_nobody([&] {
        for (const auto& path : {locked, link}) {
            KeyValueStorageJson storage(path);
            if (!storage.isReadOnly() || storage.getAllKeys().size() != 2) {
                return false;
            }
        }
        if (!log.contains(ara::log::LogLevel::kWarn, "KeyValueStorageJson: " + locked + " opens read-only: its folder " +
                                                         dir.path() + " takes no new file")) {
            return false;
        }
        KeyValueStorageJson storage(free);
        storage.setValue("c", KvsType(3));
        storage.syncToLocalStorage();
        return !storage.isReadOnly() && KeyValueStorageJson(free).hasKey("c");
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(locked), two_keys);
}

// In a sticky folder (as /tmp) the rename that replaces a file is allowed
// only to the file's owner, the folder's owner and a process with
// CAP_FOWNER: a writable file of another user there could never take a
// change, so it opens read-only and says why. The folder's owner may rename,
// but its new file could not keep the other user as its owner, so that
// user's file opens read-only for it too. Its own file opens writable and
// its syncs land.
TEST(JsonBackend, AFileOfAnotherUserInAStickyFolderOpensReadOnly)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to switch to an unprivileged user");
    }
    constexpr uid_t nobody = 65534;
    constexpr uid_t stranger = 12345;
    Temp_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const auto folder = [&](const std::string& name, uid_t owner) {
        const std::string path = dir.file(name);
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), 01777), 0);
        return path;
    };
    const auto store = [&](const std::string& path, uid_t owner) {
        write_file(path, two_keys);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), 0666), 0);
        return path;
    };
    const std::string roots = folder("roots", 0);
    const std::string theirs = store(roots + "/theirs.json", 0);
    const std::string own = store(roots + "/own.json", nobody);
    const std::string nobodys = folder("nobodys", nobody);
    const std::string strangers = store(nobodys + "/strangers.json", stranger);

    // Syncs a change and reads it back; false when the storage is read-only.
    const auto takes_a_change = [](const std::string& path, std::int32_t value) {
        KeyValueStorageJson storage(path);
        if (storage.isReadOnly()) {
            return false;
        }
        storage.setValue("c", KvsType(value));
        storage.syncToLocalStorage();
        return KeyValueStorageJson(path).getValue("c").GetSInt() == value;
    };
    nx::testing::Log_capture log{nx::testing::Log_capture::Capture_only{}};
    const int status = kvstore_test::run_as_nobody([&] {
        KeyValueStorageJson storage(theirs);
        return storage.isReadOnly() && storage.getAllKeys().size() == 2 &&
            log.contains(ara::log::LogLevel::kWarn, "KeyValueStorageJson: " + theirs + " opens read-only: its folder " +
                                                        roots + " is sticky and the file belongs to user 0") &&
            takes_a_change(own, 1) && !takes_a_change(strangers, 2) &&
            log.contains(ara::log::LogLevel::kWarn, "KeyValueStorageJson: " + strangers +
                                                        " opens read-only: the file belongs to user 12345");
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(theirs), two_keys);
    EXPECT_EQ(read_file(strangers), two_keys);
    // Root, neither the owner of the file nor of its folder, acts for any
    // owner, and the file stays the stranger's.
    EXPECT_TRUE(takes_a_change(strangers, 3));
    struct stat status_after {};
    ASSERT_EQ(::stat(strangers.c_str(), &status_after), 0);
    EXPECT_EQ(status_after.st_uid, stranger);
}

// A store its owner shares through a group (file 0660, folder 0770): a
// member's save would replace it by a file of the member's own user and
// group, and its owner could no longer open it. A member that may not give
// the new file the owner's user and group opens it read-only and says why;
// root, which may, saves and the file stays its owner's and its group's.
TEST(JsonBackend, AStoreSharedThroughAGroupStaysItsOwners)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to switch to an unprivileged user");
    }
    constexpr uid_t owner = 12345;
    constexpr gid_t group = 65534; // the member nobody's group
    Temp_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("shared");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
    const std::string store = folder + "/store.json";
    write_file(store, two_keys);
    ASSERT_EQ(::chown(store.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(store.c_str(), 0660), 0);
    const auto owner_and_group = [&] {
        struct stat status {};
        EXPECT_EQ(::stat(store.c_str(), &status), 0);
        return std::make_tuple(status.st_uid, status.st_gid, status.st_mode & 07777);
    };

    nx::testing::Log_capture log{nx::testing::Log_capture::Capture_only{}};
    const int status = kvstore_test::run_as_nobody([&] {
        KeyValueStorageJson storage(store);
        return storage.isReadOnly() && storage.getAllKeys().size() == 2 &&
            log.contains(ara::log::LogLevel::kWarn,
                         "KeyValueStorageJson: " + store +
                             " opens read-only: the file belongs to user 12345, and a write replaces it by a new "
                             "file of this process's user 65534");
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(store), two_keys);
    EXPECT_EQ(owner_and_group(), std::make_tuple(owner, group, 0660U));

    KeyValueStorageJson storage(store);
    ASSERT_FALSE(storage.isReadOnly());
    storage.setValue("c", KvsType(3));
    storage.syncToLocalStorage();
    EXPECT_EQ(owner_and_group(), std::make_tuple(owner, group, 0660U));
    EXPECT_EQ(KeyValueStorageJson(store).getValue("c").GetSInt(), 3);
}

// Two backends of one file, each on a thread of its own, do not coordinate:
// each sync replaces the file with that backend's whole image, so a reader
// at any moment finds one image or the other, never a mix or a torn file,
// and the last sync wins. Backends of other files on other threads at the
// same time are not touched.
TEST(JsonBackend, BackendsOnTwoThreadsEachWriteTheirWholeImage)
{
    Temp_dir dir;
    const std::string shared = dir.file("shared.json");
    write_file(shared, two_keys);
    const int rounds = nx::testing::rounds(100, 2000);
    std::atomic<bool> writing{true};
    std::atomic<int> mixed{0};
    std::atomic<int> reads{0};
    // Both backends have read the first image before either writes: one
    // made after the other's first sync would start from that image.
    std::latch both_read(2);
    auto write = [&](const std::string& own, const std::string& other_file) {
        KeyValueStorageJson storage(shared);
        KeyValueStorageJson alone(other_file);
        both_read.arrive_and_wait();
        for (int i = 0; i < rounds; ++i) {
            storage.setValue(own, KvsType(i));
            storage.syncToLocalStorage();
            alone.setValue("k", KvsType(i));
            alone.syncToLocalStorage();
        }
    };
    std::thread reader([&] {
        while (writing) {
            try {
                const KeyValueStorageJson now(shared);
                // "a" and "b" of the first image, and one writer's key or none.
                const bool whole = now.hasKey("a") && now.hasKey("b") && !(now.hasKey("first") && now.hasKey("second"));
                mixed += !whole;
            } catch (const std::exception&) {
                ++mixed;
            }
            ++reads;
        }
    });
    std::thread first(write, "first", dir.write("first.json", "[]"));
    write("second", dir.write("second.json", "[]"));
    first.join();
    writing = false;
    reader.join();
    EXPECT_EQ(mixed.load(), 0) << "of " << reads.load() << " reads";
    const KeyValueStorageJson last(shared);
    EXPECT_TRUE(last.hasKey("first") != last.hasKey("second"));
    for (const auto* name : {"first.json", "second.json"}) {
        EXPECT_EQ(KeyValueStorageJson(dir.file(name)).getValue("k").GetSInt(), rounds - 1);
    }
}

} // namespace
} // namespace ara::per
