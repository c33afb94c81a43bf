/*
 * Tests the storage front end in two ways. KeyValueStorage is opened by name against real JSON and
 * SQLite files chosen through the configuration, which covers backend selection and durability.
 * KeyValueStorageBase is given a Scripted_backend, whose flags and counters show how read-only
 * state, backend failures and moves are handled. Several tests close the storage in an inner scope
 * and check afterwards, because the destructor also syncs and logs.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ara/per/key_value_storage.h"
#include "ara/per/key_value_storage_backend.h"
#include "configuration_helper/client_configuration_manager.h"
#include "test_support.h"

namespace ara::per {
namespace {

using kvstore_test::Log_capture;
using kvstore_test::Temp_dir;
using Level = ara::log::LogLevel;
using Keys = std::vector<std::string>;

// Has to run before a KeyValueStorage is constructed, since opening by name looks up the backend
// and path here. A later call takes the place of the earlier configuration, which
// OpeningFailuresReachTheCaller relies on.
void configure(const nlohmann::json& configuration)
{
    configuration_helper::ClientConfigurationManager::create_instance(configuration);
}

// A backend whose answers the test decides: read-only state and failures.
class Scripted_backend : public KeyValueStorageBase::Impl {
public:
    bool read_only = false;
    bool fail = false;
    // The counters go up after check() has passed, so they count successful calls and not
    // attempts.
    int syncs = 0;
    int sets = 0;

    // Does not consult the fail flag, so a failing backend still gets past the read-only test and
    // breaks in the operation itself.
    bool isReadOnly() const override { return read_only; }
    std::vector<std::string> getAllKeys() const override
    {
        check();
        return {"k"};
    }
    bool hasKey(const std::string&) const override
    {
        check();
        return true;
    }
    KvsType getValue(const std::string&) const override
    {
        check();
        return KvsType(1);
    }
    void setValue(const std::string&, const KvsType&) override
    {
        check();
        ++sets;
    }
    void removeKey(const std::string&) override { check(); }
    void removeAllKeys() override { check(); }
    void syncToLocalStorage() override
    {
        check();
        ++syncs;
    }
    bool ExtIsReadOnly() const override { return isReadOnly(); }
    // Differs from the 0 the JSON backend reports, so a test can see that the number really came
    // from this object.
    std::uint8_t ExtGetErrorCode() const override { return 7; }

private:
    // Throws a plain standard exception and none of the storage's own types, so a storage
    // exception seen by a test must come from the translation in KeyValueStorageBase.
    void check() const
    {
        if (fail) {
            throw std::runtime_error("backend broke");
        }
    }
};

// Returns the message of whatever standard exception the call throws. The marker for a call that
// throws nothing equals none of the expected texts, so such a call fails the comparison.
template <typename F>
std::string error_of(F&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

TEST(KeyValueStorage, JsonBackendFromConfiguration)
{
    Temp_dir dir;
    const std::string path = dir.file("store.json");
    // The file has to be there before the storage can sync to it, and zero length counts as a
    // storage without keys.
    kvstore_test::write_file(path, "");
    configure({{"kvsbackend", "json"}, {"kvsdbmappings", {{{"shortname", "store"}, {"path", path}}}}});
    Log_capture log;
    {
        KeyValueStorage storage("store");
        storage.SetValue("k", KvsType(5));
        EXPECT_TRUE(storage.HasKey("k"));
        EXPECT_EQ(storage.GetValue("k").GetSInt(), 5);
        EXPECT_EQ(storage.GetAllKeys(), Keys{"k"});
        EXPECT_FALSE(storage.ExtIsReadOnly());
        EXPECT_EQ(storage.ExtGetErrorCode(), 0);
        // SetValue changed memory only; the file is still as empty as it was created.
        EXPECT_EQ(kvstore_test::read_file(path), "");
    }
    // Closing the storage made the change durable.
    EXPECT_NE(kvstore_test::read_file(path).find("\"sint32\": 5"), std::string::npos);
    EXPECT_TRUE(log.contains(Level::kInfo, "KeyValueStorage(store).KeyValueStorageBase()"));
    EXPECT_TRUE(log.contains(Level::kInfo, "KeyValueStorage(store).SetValue(k)"));
    EXPECT_TRUE(log.contains(Level::kInfo, "KeyValueStorage(store).~KeyValueStorageBase()"));

    // A second object has nothing but the file to read from, so finding 5 shows that the
    // destructor's sync stored it.
    KeyValueStorage again("store");
    EXPECT_EQ(again.GetValue("k").GetSInt(), 5);
    again.RemoveKey("k");
    again.SyncToStorage();
    // Removing the last key leaves an empty array and not an empty file.
    EXPECT_EQ(kvstore_test::read_file(path), "[]");
}

TEST(KeyValueStorage, SqliteBackendFromPortProperties)
{
    Temp_dir dir;
    const std::string path = dir.file("store.db");
    kvstore_test::write_file(path, "");
    // This storage is found by its port name in kvs_properties, whereas the JSON test uses a short
    // name in kvsdbmappings.
    configure({{"kvsbackend", "sqlite"}, {"kvs_properties", {{{"port_name", "db"}, {"db_path", path}}}}});
    {
        KeyValueStorage storage("db");
        storage.SetValue("k", KvsType("v"));
    }
    // Opened after the first object is gone, so the value must have come from the database file.
    KeyValueStorage storage("db");
    EXPECT_EQ(storage.GetValue("k").GetString(), "v");
    storage.RemoveAllKeys();
    EXPECT_TRUE(storage.GetAllKeys().empty());
}

TEST(KeyValueStorage, OpeningFailuresReachTheCaller)
{
    // The backend is valid but no mapping exists, so the name cannot be resolved to a path.
    configure({{"kvsbackend", "json"}});
    EXPECT_THROW(KeyValueStorage("unknown"), ExceptionStorageLocationNotFound);
    // Backend names are compared with their case, so "JSON" is not "json".
    configure({{"kvsbackend", "JSON"}});
    EXPECT_EQ(error_of([] { KeyValueStorage storage("any"); }),
              "invalid kvs backend specified. use 'daemon', 'json' or 'sqlite'");
    configure({{"kvsbackend", "daemon"}, {"application_id", "app"}, {"unix_domain_socket_path", "/nonexistent/sock"}});
    // Only the start of the message is compared, with rfind at position 0, since the rest depends
    // on the system's connect error.
    EXPECT_EQ(error_of([] {
                  KeyValueStorage storage("any");
              }).rfind("KeyValueStorageDaemon::connectToDaemon() failed: Socket::connect(...)", 0),
              0U);
}

TEST(KeyValueStorage, EmptyKeyIsRefusedBeforeAnythingElse)
{
    auto backend = std::make_shared<Scripted_backend>();
    // Two reasons to refuse apply at once. The logic error caught below shows that the key is
    // tested before the read-only state.
    backend->read_only = true;
    KeyValueStorageBase storage("s", backend);
    try {
        storage.SetValue("", KvsType(1));
        FAIL();
    } catch (const ExceptionLogicError& e) {
        EXPECT_STREQ(e.what(), "Cannot execute SetValue(): key is empty.");
    }
    EXPECT_EQ(backend->sets, 0);
}

TEST(KeyValueStorage, ReadOnlyStorageRefusesChanges)
{
    auto backend = std::make_shared<Scripted_backend>();
    backend->read_only = true;
    Log_capture log;
    {
        KeyValueStorageBase storage("ro", backend);
        // The refusal is thrown inside SetValue's own try block, so it arrives wrapped in the
        // general message.
        EXPECT_EQ(error_of([&] { storage.SetValue("k", KvsType(1)); }),
                  "KeyValueStorageBase::SetValue(k) got exception: Cannot execute SetValue(): database is read only.");
        EXPECT_THROW(storage.SetValue("k", KvsType(1)), ExceptionPhysicalStorageError);
        storage.RemoveKey("k");
        storage.RemoveAllKeys();
        storage.SyncToStorage();
        EXPECT_TRUE(storage.ExtIsReadOnly());
        EXPECT_EQ(storage.ExtGetErrorCode(), 7);
    }
    EXPECT_EQ(backend->sets, 0);
    // Checked after the scope has ended, so it covers the explicit SyncToStorage as well as the
    // destructor: neither reaches a read-only backend.
    EXPECT_EQ(backend->syncs, 0);
    EXPECT_TRUE(log.contains(Level::kWarn, "Cannot execute SetValue(): database is read only."));
    EXPECT_TRUE(log.contains(Level::kWarn, "RemoveKey() cannot remove key: k. database is read only"));
    EXPECT_TRUE(log.contains(Level::kWarn, "RemoveAllKeys cannot remove any key. database is read only"));
}

TEST(KeyValueStorage, BackendFailuresPerOperation)
{
    auto backend = std::make_shared<Scripted_backend>();
    backend->fail = true;
    Log_capture log;
    {
        KeyValueStorageBase storage("s", backend);
        KvsType value = storage.GetValue("k");
        // The backend broke, yet the caller sees the same status as for a key that does not exist.
        EXPECT_EQ(value.GetStatus(), KvsType::Status::kNotFound);
        EXPECT_FALSE(storage.HasKey("k"));
        EXPECT_NO_THROW(storage.RemoveKey("k"));
        EXPECT_NO_THROW(storage.RemoveAllKeys());
        // SetValue, SyncToStorage and GetAllKeys report the backend's text behind their own
        // prefix, while the four calls above swallow it.
        EXPECT_EQ(error_of([&] { storage.SetValue("k", KvsType(1)); }),
                  "KeyValueStorageBase::SetValue(k) got exception: backend broke");
        EXPECT_EQ(error_of([&] { storage.SyncToStorage(); }),
                  "KeyValueStorageBase::SyncToStorage() got exception: backend broke");
        EXPECT_EQ(error_of([&] { (void)storage.GetAllKeys(); }),
                  "KeyValueStorageBase::GetAllKeys() got exception: backend broke");
        EXPECT_THROW(storage.SyncToStorage(), ExceptionPhysicalStorageError);
    }
    EXPECT_TRUE(log.contains(Level::kWarn, "KeyValueStorageBase::GetValue(k) got exception: backend broke"));
    EXPECT_TRUE(log.contains(Level::kWarn, "KeyValueStorage(s).HasKey(k) got exception: backend broke"));
    EXPECT_TRUE(log.contains(Level::kWarn, "KeyValueStorageBase::RemoveKey(k) got exception: backend broke"));
    EXPECT_TRUE(log.contains(Level::kWarn, "KeyValueStorageBase::RemoveAllKey() got exception: backend broke"));
    EXPECT_TRUE(log.contains(Level::kError, "KeyValueStorageBase::SyncToStorage() got exception: backend broke"));
    EXPECT_TRUE(log.contains(Level::kError, "KeyValueStorageBase::GetAllKeys() got exception: backend broke"));
    // The destructor's final sync failed quietly.
    EXPECT_TRUE(log.contains(Level::kWarn, "KeyValueStorageBase::~KeyValueStorageBase() got exception: backend broke"));
}

TEST(KeyValueStorage, MissingStorageFilePassesThroughSync)
{
    Temp_dir dir;
    const std::string path = dir.file("gone.json");
    kvstore_test::write_file(path, "");
    configure({{"kvsbackend", "json"}, {"kvsdbmappings", {{{"shortname", "gone"}, {"path", path}}}}});
    KeyValueStorage storage("gone");
    storage.SetValue("k", KvsType(1));
    // Deletes the file beneath an open storage, so the next sync finds no location to write to.
    std::remove(path.c_str());
    // The type matters here: other backend errors would arrive as ExceptionPhysicalStorageError.
    EXPECT_THROW(storage.SyncToStorage(), ExceptionStorageLocationNotFound);
    storage.RemoveAllKeys();
    // Puts the file back for the destructor's sync. The storage is destroyed before dir, as locals
    // go in reverse order of declaration, so the directory still exists at that point.
    kvstore_test::write_file(path, "");
}

TEST(KeyValueStorage, MovedFromObjectHasNoBackend)
{
    auto backend = std::make_shared<Scripted_backend>();
    Log_capture log;
    KeyValueStorageBase first("s", backend);
    KeyValueStorageBase second(std::move(first));
    // The message starts with a source location that varies with the code, so the operation name
    // and this ending are what is compared.
    const std::string ending = "() Implementation is a nullptr. Using invalid object after std::move?";
    // NOLINTBEGIN(bugprone-use-after-move)
    EXPECT_EQ(first.GetValue("k").GetStatus(), KvsType::Status::kNotFound);
    EXPECT_TRUE(log.contains(Level::kError, "GetValue" + ending));
    EXPECT_FALSE(first.HasKey("k"));
    const std::string set_error = error_of([&] { first.SetValue("k", KvsType(1)); });
    EXPECT_NE(set_error.find("SetValue" + ending), std::string::npos);
    EXPECT_THROW(first.SetValue("k", KvsType(1)), ExceptionLogicError);
    EXPECT_THROW(first.SyncToStorage(), ExceptionLogicError);
    EXPECT_THROW((void)first.GetAllKeys(), ExceptionLogicError);
    EXPECT_THROW((void)first.ExtIsReadOnly(), ExceptionLogicError);
    EXPECT_THROW((void)first.ExtGetErrorCode(), ExceptionLogicError);
    // The remove operations log the missing backend and return, unlike the throwing calls above.
    EXPECT_NO_THROW(first.RemoveKey("k"));
    EXPECT_NO_THROW(first.RemoveAllKeys());
    // NOLINTEND(bugprone-use-after-move)
    second.SetValue("k", KvsType(1));
    // The count of 1 also shows that the two SetValue calls on the moved-from object did not reach
    // the backend.
    EXPECT_EQ(backend->sets, 1);
}

TEST(KeyValueStorage, MoveAssignmentSyncsTheFormerBackend)
{
    auto former = std::make_shared<Scripted_backend>();
    auto other = std::make_shared<Scripted_backend>();
    KeyValueStorageBase target("a", former);
    KeyValueStorageBase source("b", other);
    target = std::move(source);
    // The sync happens during the assignment, while the former backend is still attached to
    // target. The test's own pointer keeps it alive, so the counter can be read afterwards.
    EXPECT_EQ(former->syncs, 1);
    target.SetValue("k", KvsType(1));
    // Writes now go to the backend taken over from source.
    EXPECT_EQ(other->sets, 1);
}

} // namespace
} // namespace ara::per
