/*
 * Runs KeyValueStorageDaemon against a Fake_daemon listening on a Unix domain socket in a
 * temporary directory. A test scripts replies with on(), opens a storage, and then compares
 * results, error codes, log text and the exact requests the fake recorded. Replies and
 * configuration that matter to the opening must be in place before open(), because the constructor
 * already exchanges several messages. Most expectations on commands() therefore start with the
 * opening and IsReadOnly.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ara/per/exceptions.h"
#include "ara/per/key_value_storage.h"
#include "ara/per/kvs_type_impl.h"
#include "configuration_helper/client_configuration_manager.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/hex_converter.h"
#include "fake_daemon.h"
#include "keyvaluestorage_daemon.h"
#include "kvs_record.h"
#include "test_support.h"

namespace ara::per {
namespace {

using kvstore_test::Fake_daemon;
using kvstore_test::Log_capture;
using Action = Fake_daemon::Action;
using Level = ara::log::LogLevel;
using Commands = std::vector<std::string>;
using json = nlohmann::json;

// Generous for a loaded machine; only the tests of a silent daemon wait it out.
constexpr std::chrono::milliseconds short_timeout{2000};

std::string hex(const std::string& bytes)
{
    return configuration_helper::hex_converter::to_hex_string(bytes.data(), bytes.size());
}

// Builds the Data member the way the client does, so that whole requests can be compared. The
// value is taken by copy because write_kvs_record is handed a modifiable object.
std::string record_hex(KvsType value)
{
    std::string record;
    write_kvs_record(record, value);
    return hex(record);
}

// Starts a fake daemon and a configuration without ports for each test. Member order matters: the
// socket path needs the directory, and the daemon needs the path. On destruction the daemon goes
// first, and a storage local to the test body is gone before either, so its disconnect still finds
// a listener.
class DaemonBackend : public ::testing::Test {
protected:
    DaemonBackend() : m_socket(m_dir.file("persistd.sock")), m_daemon(std::make_unique<Fake_daemon>(m_socket))
    {
        configure(json::array());
    }

    // Sets the process-wide configuration that the client's constructor reads, so call it before
    // open(). A test that needs port settings calls it again to replace the empty list from the
    // fixture constructor.
    void configure(const json& ports)
    {
        configuration_helper::ClientConfigurationManager::create_instance(json{{"kvsbackend", "daemon"},
                                                                               {"application_id", "app"},
                                                                               {"unix_domain_socket_path", m_socket},
                                                                               {"kvs_properties", ports}});
    }

    // Uses the short timeout so that tests with a silent daemon end after about two seconds, not
    // the default thirty. An empty initial path skips the initial-data exchange entirely.
    std::unique_ptr<KeyValueStorageDaemon> open(const std::string& port = "port", const std::string& initial = "")
    {
        return std::make_unique<KeyValueStorageDaemon>(port, initial, short_timeout);
    }

    kvstore_test::Temp_dir m_dir;
    std::string m_socket;
    std::unique_ptr<Fake_daemon> m_daemon;
};

// Walks one session through each operation and then checks the messages it produced, so both the
// returned values and the wire format are pinned.
TEST_F(DaemonBackend, SessionSpeaksTheProtocol)
{
    configure(json::array({{{"port_name", "port"},
                            {"flash_protection", false},
                            {"caching_settings", {{"cache_enabled", true}, {"flush_limit", 0.5}}}}}));
    auto storage = open();
    EXPECT_FALSE(storage->isReadOnly());
    EXPECT_EQ(storage->ExtGetErrorCode(), 0);

    // The cast selects the 16-bit type; a plain 1 would be an int and the type check below would
    // fail.
    KvsType value(static_cast<unsigned short>(1));
    value.AddArrayItem(KvsType(static_cast<unsigned short>(2)));
    storage->setValue("key", value);
    KvsType back = storage->getValue("key");
    EXPECT_EQ(back.GetType(), KvsType::Type::kUInt16);
    EXPECT_EQ(back.GetStatus(), KvsType::Status::kSuccess);
    EXPECT_TRUE(back == value);
    EXPECT_TRUE(storage->hasKey("key"));
    EXPECT_FALSE(storage->hasKey("other"));
    storage->setValue("second", KvsType("v"));
    EXPECT_EQ(storage->getAllKeys(), (std::vector<std::string>{"key", "second"}));
    storage->removeKey("key");
    storage->syncToLocalStorage();
    storage->removeAllKeys();
    EXPECT_TRUE(storage->getAllKeys().empty());
    // Destroying the storage sends Disconnect, which has to be recorded before the command list is
    // compared.
    storage.reset();
    EXPECT_TRUE(m_daemon->wait_for_disconnect());

    const auto requests = m_daemon->requests();
    ASSERT_FALSE(requests.empty());
    // Comparing the whole object also catches members that should not have been sent.
    EXPECT_EQ(requests[0],
              (json{{"type", "kvs"},
                    {"app_id", "app"},
                    {"port_name", "port"},
                    {"flash_protection", false},
                    {"cache_enabled", true},
                    {"flush_limit", 0.5}}));
    // Each call costs exactly one request; the first two come from the constructor. No
    // GetInitialDataHash appears because no initial data file was given.
    EXPECT_EQ(m_daemon->commands(),
              (Commands{"<opening>", "IsReadOnly", "SetValue", "GetValue", "HasKey", "HasKey", "SetValue", "GetAllKeys",
                        "RemoveKey", "SyncToLocalStorage", "RemoveAllKeys", "GetAllKeys", "Disconnect"}));
    // Index 0 is the opening and 1 is IsReadOnly, so the first SetValue is at 2.
    EXPECT_EQ(requests[2], (json{{"Command", "SetValue"}, {"Key", hex("key")}, {"Data", record_hex(value)}}));
    EXPECT_EQ(requests[3], (json{{"Command", "GetValue"}, {"Key", hex("key")}}));
}

TEST_F(DaemonBackend, OpeningWithoutPortConfigurationSendsThreeMembers)
{
    // Has to exist before open(), since the message is logged inside the constructor.
    Log_capture log;
    auto storage = open("unconfigured");
    EXPECT_EQ(m_daemon->requests().at(0), (json{{"type", "kvs"}, {"app_id", "app"}, {"port_name", "unconfigured"}}));
    EXPECT_TRUE(log.contains(Level::kInfo, "No port configuration for \"unconfigured\"."));
}

TEST_F(DaemonBackend, ReadOnlyDaemon)
{
    // The answer must be scripted before open(), because the client asks for the state once, while
    // opening, and keeps it.
    m_daemon->on("IsReadOnly", [](const json&) { return Action::answer({{"Response", "Ok"}, {"Data", "true"}}); });
    auto storage = open();
    EXPECT_TRUE(storage->isReadOnly());
    EXPECT_TRUE(storage->ExtIsReadOnly());
}

// Feeds setValue() one refusal after another and checks the exception type, its text, the error
// code and whether the storage turned read-only. The table covers the causes updateErrorCode()
// knows, the two refusals that only setValue() itself raises, and a fatal response.
TEST_F(DaemonBackend, RefusalsBecomeErrorCodesAndExceptions)
{
    // One scripted reply to SetValue with the state expected afterwards. location_not_found
    // selects which of the two exception types must arrive.
    struct Case {
        const char* name;
        json reply;
        int code;
        bool read_only;
        bool location_not_found;
        std::string text; // exact, or the ending after the location prefix when it starts with ":"
    };
    const std::vector<Case> cases{
        {"FileDoesNotExist",
         {{"Response", "Nok"}, {"Data", "FileDoesNotExist"}},
         1,
         false,
         true,
         ": updateErrorCode() : writing kvs object to the storage failed: database file not found"},
        {"PhysicalStorageError with cause",
         {{"Response", "Nok"}, {"Data", "PhysicalStorageError"}, {"Cause", "disk"}},
         1,
         true,
         false,
         "Daemon reported error: disk"},
        {"FileIsNotWriteable without cause",
         {{"Response", "Nok"}, {"Data", "FileIsNotWriteable"}},
         1,
         true,
         false,
         ": updateErrorCode() : writing kvs object to the storage failed: cannot create SQLite database"},
        {"FatalStorageError cause word",
         {{"Response", "Nok"}, {"Data", "FatalStorageError"}, {"Cause", ""}},
         1,
         true,
         false,
         ": updateErrorCode() : writing kvs object to the storage failed: cannot create SQLite database"},
        {"WriteLimitExceeded",
         {{"Response", "Nok"}, {"Data", "WriteLimitExceeded"}},
         3,
         true,
         false,
         ": updateErrorCode() : writing kvs object to the storage failed: write limit exceeded"},
        {"DatabaseAlreadyInUse",
         {{"Response", "Nok"}, {"Data", "DatabaseAlreadyInUse"}},
         1,
         false,
         false,
         ": updateErrorCode() : Requested database is already in use: port"},
        {"CannotCreateNewThread",
         {{"Response", "Nok"}, {"Data", "CannotCreateNewThread"}, {"Cause", "EAGAIN"}},
         1,
         false,
         false,
         "Cannot create a new thread: EAGAIN"},
        // A refusal the client has no word for is still a refusal: the
        // value was not stored, and the caller must hear of it.
        {"Nok without cause",
         {{"Response", "Nok"}},
         1,
         false,
         false,
         ": setValue() : writing kvs object to the storage failed: the daemon refused the value"},
        {"Nok with an unknown cause",
         {{"Response", "Nok"}, {"Data", "NoSuchCause"}},
         1,
         false,
         false,
         ": setValue() : writing kvs object to the storage failed: the daemon refused the value"},
        {"FatalStorageError response",
         {{"Response", "FatalStorageError"}, {"Data", "FatalStorageError"}, {"Cause", "file corrupt"}},
         0,
         false,
         false,
         "file corrupt"},
    };
    // Each round opens a new storage, so neither an error code nor a read-only flag carries over
    // from the previous case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_daemon->on("SetValue", [reply = c.reply](const json&) { return Action::answer(reply); });
        auto storage = open();
        // Stays empty if setValue() returns normally. As each case expects some text, a missing
        // exception fails the comparison below.
        std::string error;
        bool not_found = false;
        try {
            storage->setValue("k", KvsType(1));
        } catch (const ExceptionStorageLocationNotFound& e) {
            not_found = true;
            error = e.what();
        } catch (const ExceptionPhysicalStorageError& e) {
            error = e.what();
        }
        EXPECT_EQ(not_found, c.location_not_found);
        if (!c.text.empty() && c.text[0] == ':') {
            // Drops the leading ": " and compares only the end, because the text before it names
            // the source location. ": setValue() : writing" becomes "setValue() : writing".
            const std::string ending = c.text.substr(2);
            EXPECT_NE(error.find("keyvaluestorage_daemon.cpp : "), std::string::npos) << error;
            // Must stop the test when it fails: the subtraction on the next line would wrap around
            // for a shorter error text.
            ASSERT_GE(error.size(), ending.size());
            EXPECT_EQ(error.substr(error.size() - ending.size()), ending);
        } else {
            EXPECT_EQ(error, c.text);
        }
        // Only the fatal response leaves code 0, because it is not a Nok and updateErrorCode()
        // counts it as answered; sendAndEvaluate() throws afterwards.
        EXPECT_EQ(storage->ExtGetErrorCode(), c.code);
        EXPECT_EQ(storage->isReadOnly(), c.read_only);
        storage.reset();
        ASSERT_TRUE(m_daemon->wait_for_disconnect());
        // The old daemon has to be gone before the new one is built on the same socket path.
        // Assignment alone would construct the new one while the old one still existed.
        m_daemon.reset();
        m_daemon = std::make_unique<Fake_daemon>(m_socket);
    }
}

// Separates an absent value (kNotFound) from one that cannot be decoded (kGeneralError); neither
// makes getValue() throw.
TEST_F(DaemonBackend, ReadsOfMissingOrBrokenValues)
{
    Log_capture log;
    auto storage = open();
    KvsType missing = storage->getValue("missing");
    EXPECT_EQ(missing.GetStatus(), KvsType::Status::kNotFound);
    // The Nok for a missing key has no cause the client knows, so it leaves code 1 without an
    // exception.
    EXPECT_EQ(storage->ExtGetErrorCode(), 1);

    // The fake's store is keyed by the hex form, as that is what requests carry.
    m_daemon->set_stored(hex("empty"), "");
    // The daemon answers Ok with an empty record here, so the kNotFound comes from reading the
    // record, as the logged deserialization error shows.
    KvsType empty = storage->getValue("empty");
    EXPECT_EQ(empty.GetStatus(), KvsType::Status::kNotFound);
    EXPECT_TRUE(log.contains(Level::kError, "Object deserialization error."));

    // Three digits do not make whole bytes, so the hex decoding fails before any record is read.
    m_daemon->set_stored(hex("odd"), "abc");
    EXPECT_EQ(storage->getValue("odd").GetStatus(), KvsType::Status::kGeneralError);
    EXPECT_TRUE(log.contains(Level::kError, "Ex: GetValue("));

    // Thirty digits are 15 whole bytes, so the hex decoding succeeds and the record reader has to
    // notice that the end is missing.
    m_daemon->set_stored(hex("cut"), record_hex(KvsType("long text")).substr(0, 30));
    EXPECT_EQ(storage->getValue("cut").GetStatus(), KvsType::Status::kGeneralError);

    KvsType object;
    storage->setValue("obj", object); // an empty object, stored
    EXPECT_EQ(storage->getValue("obj").GetType(), KvsType::Type::kObject);

    // The list holds only one terminated key. The b after the last line feed is not returned, as
    // it could be a truncated name.
    m_daemon->on("GetAllKeys", [](const json&) { return Action::answer({{"Response", "Ok"}, {"Data", "a\nb"}}); });
    EXPECT_EQ(storage->getAllKeys(), std::vector<std::string>{"a"});
    // A refusal without a cause yields an empty list, not an exception.
    m_daemon->on("GetAllKeys", [](const json&) { return Action::answer({{"Response", "Nok"}}); });
    EXPECT_TRUE(storage->getAllKeys().empty());
}

TEST_F(DaemonBackend, SilentDaemonTimesOutAndEndsTheConnection)
{
    Log_capture log;
    auto storage = open();
    // Scripted after open(), so the opening itself still gets its answers and only the SetValue
    // runs into the timeout.
    m_daemon->on("SetValue", [](const json&) { return Action::no_reply(); });
    try {
        storage->setValue("k", KvsType(1));
        FAIL() << "a request without reply returned normally";
    } catch (const ExceptionPhysicalStorageError& e) {
        EXPECT_STREQ(e.what(), "Invalid response / timeout from daemon.");
    }
    EXPECT_EQ(storage->ExtGetErrorCode(), 2);
    EXPECT_TRUE(log.contains(Level::kError, "Invalid response / timeout from daemon."));
    // The late reply can never be taken for another request's answer: the
    // connection is closed and every later request fails at once.
    EXPECT_THROW(storage->syncToLocalStorage(), std::system_error);
    // The same closed connection shows up differently: getValue() turns the failed send into a
    // status, while getAllKeys() lets the exception through.
    EXPECT_EQ(storage->getValue("k").GetStatus(), KvsType::Status::kGeneralError);
    EXPECT_THROW((void)storage->getAllKeys(), std::exception);
    // The destructor's Disconnect cannot be sent any more; that must end in a log entry, not in an
    // exception.
    storage.reset();
    EXPECT_TRUE(log.contains(Level::kError, "~KeyValueStorageDaemonexc throws "));
}

// The first request is sent but gets no reply, so the client raises its own storage exception. The
// second already fails in the send, whose std::system_error is passed on unchanged. Code 2 is set
// on both paths, by updateErrorCode() and by sendAndEvaluate().
TEST_F(DaemonBackend, VanishedDaemonFailsTheRequest)
{
    auto storage = open();
    m_daemon->on("SyncToLocalStorage", [](const json&) { return Action::hang_up(); });
    EXPECT_THROW(storage->syncToLocalStorage(), ExceptionPhysicalStorageError);
    EXPECT_EQ(storage->ExtGetErrorCode(), 2);
    EXPECT_THROW(storage->setValue("k", KvsType(1)), std::system_error);
    EXPECT_EQ(storage->ExtGetErrorCode(), 2);
}

// Text that does not parse is treated like silence: code 2 and an exception, even though bytes did
// arrive.
TEST_F(DaemonBackend, GarbageReplyIsInvalid)
{
    auto storage = open();
    m_daemon->on("RemoveKey", [](const json&) { return Action::text("not json"); });
    EXPECT_THROW(storage->removeKey("k"), ExceptionPhysicalStorageError);
    EXPECT_EQ(storage->ExtGetErrorCode(), 2);
}

// Values that cannot be encoded and keys that cannot be listed must fail while the request is
// being built.
TEST_F(DaemonBackend, OverlongKeyIsRefusedBeforeSending)
{
    auto storage = open();
    // Taken after open() so that the messages of the opening are not counted; the last check then
    // proves that none of the three calls sent anything.
    const auto before = m_daemon->requests().size();
    KvsType value(1);
    value.SetKey(std::string(70000, 'k'));
    EXPECT_THROW(storage->setValue(std::string(70000, 'k'), value), ExceptionPhysicalStorageError);
    KvsType many(0);
    // Adds 65535 items to a value that already holds 0, more than the record format accepts.
    for (int i = 1; i <= 65535; ++i) {
        many.AddArrayItem(KvsType(i));
    }
    EXPECT_THROW(storage->setValue("many", many), ExceptionPhysicalStorageError);
    // The daemon's key list ends each key with a line feed: such a key would
    // read back as two.
    try {
        storage->setValue("a\nb", KvsType(1));
        ADD_FAILURE() << "a key with a line feed was taken";
    } catch (const ExceptionPhysicalStorageError& error) {
        EXPECT_STREQ(error.what(),
                     "Cannot execute SetValue(): the key holds a line feed, which the daemon's key list cannot carry");
    }
    EXPECT_EQ(m_daemon->requests().size(), before);
}

// Covers two different failures: a daemon that refuses the opening message, and no daemon at all.
TEST_F(DaemonBackend, OpeningFailures)
{
    m_daemon->on("type", [](const json&) {
        return Action::answer({{"Response", "Nok"}, {"Data", "DatabaseAlreadyInUse"}});
    });
    try {
        open("busy");
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        EXPECT_NE(std::string(e.what()).find("Requested database is already in use: busy"), std::string::npos);
    }
    // With nobody listening, the failure now comes from connectToDaemon() before any message is
    // sent.
    m_daemon.reset();
    Log_capture log;
    try {
        open();
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        // rfind with position 0 can match only at the start, so a result of 0 means the text
        // begins with this prefix.
        EXPECT_EQ(
            std::string(e.what()).rfind("KeyValueStorageDaemon::connectToDaemon() failed: Socket::connect(...)", 0),
            0U);
    }
    EXPECT_TRUE(log.contains(Level::kError, "KeyValueStorageDaemon::connectToDaemon failed with message: \""));
}

// The constructor has to give up after the timeout instead of handing out a storage whose session
// was never confirmed.
TEST_F(DaemonBackend, SilentDaemonAtOpeningFailsTheOpening)
{
    m_daemon->on("type", [](const json&) { return Action::no_reply(); });
    EXPECT_THROW(open(), ExceptionPhysicalStorageError);
}

// Adds an initial data file with two entries. The digest is computed with the same function the
// client uses; tests that rewrite the file must not rely on m_digest, which still belongs to the
// first content.
class InitialData : public DaemonBackend {
protected:
    InitialData() : m_initial(m_dir.file("initial.json"))
    {
        // Entry b names no update method on purpose, to show which default the client sends.
        kvstore_test::write_file(m_initial, R"([{"key": "a", "value": {"uint8": 1}, "update_method": "Overwrite"},
                                               {"key": "b", "value": {"string": "x"}}])");
        m_digest = configuration_helper::get_sha1(kvstore_test::read_file(m_initial));
    }

    std::string m_initial;
    std::string m_digest;
};

// A matching digest ends the exchange after the query, so reopening does not send the values
// again.
TEST_F(InitialData, KnownDigestSendsNothing)
{
    m_daemon->on("GetInitialDataHash", [digest = m_digest](const json&) {
        return Action::answer({{"Response", "Ok"}, {"InitialDataHash", digest}});
    });
    auto storage = open("port", m_initial);
    EXPECT_EQ(m_daemon->commands(), (Commands{"<opening>", "IsReadOnly", "GetInitialDataHash"}));
}

// The digest must be the last message: sent earlier, it would mark the data as applied although
// values could still fail.
TEST_F(InitialData, NewDigestSendsEveryValueThenTheDigest)
{
    auto storage = open("port", m_initial);
    EXPECT_EQ(m_daemon->commands(),
              (Commands{"<opening>", "IsReadOnly", "GetInitialDataHash", "SetInitialValue", "SetInitialValue",
                        "SetInitialDataHash"}));
    const auto requests = m_daemon->requests();
    KvsType expected(static_cast<unsigned char>(1));
    // The value loaded from the file carries its key inside the record, so the expected one needs
    // it too for the bytes to match.
    expected.SetKey("a");
    EXPECT_EQ(requests[3],
              (json{{"Command", "SetInitialValue"},
                    {"Key", hex("a")},
                    {"UpdateMethod", "Overwrite"},
                    {"Data", record_hex(expected)}}));
    // Entry b has no update_method in the file, and KeepExisting is what goes out for it.
    EXPECT_EQ(requests[4]["UpdateMethod"], "KeepExisting");
    EXPECT_EQ(requests[5], (json{{"Command", "SetInitialDataHash"}, {"InitialDataHash", m_digest}}));
    EXPECT_EQ(storage->getValue("b").GetString(), "x");
}

// A refusal without a cause neither stops the transfer nor fails the opening: both values are
// tried, but no SetInitialDataHash follows.
TEST_F(InitialData, RefusedValueKeepsTheOldDigest)
{
    m_daemon->on("SetInitialValue", [](const json&) { return Action::answer({{"Response", "Nok"}}); });
    auto storage = open("port", m_initial);
    EXPECT_EQ(m_daemon->commands(),
              (Commands{"<opening>", "IsReadOnly", "GetInitialDataHash", "SetInitialValue", "SetInitialValue"}));
}

// An entry with an empty key stops the transfer at that entry: what comes
// after it and the digest are not sent, and the opening fails.
TEST_F(InitialData, AnEmptyKeyFailsTheOpeningAndKeepsTheOldDigest)
{
    Log_capture log;
    kvstore_test::write_file(m_initial, R"([{"key": "a", "value": {"uint8": 1}},
                                           {"key": "", "value": {"uint8": 2}},
                                           {"key": "c", "value": {"uint8": 3}}])");
    try {
        open("port", m_initial);
        ADD_FAILURE() << "an empty key";
    } catch (const ExceptionLogicError& error) {
        EXPECT_STREQ(error.what(), "Cannot execute SetInitialValue(): key is empty.");
    }
    EXPECT_TRUE(log.contains(Level::kError, "Cannot execute SetInitialValue(): key is empty."));
    // One SetInitialValue, for a, was sent before the empty key was reached; c never follows.
    EXPECT_EQ(m_daemon->commands(),
              (Commands{"<opening>", "IsReadOnly", "GetInitialDataHash", "SetInitialValue"}));
}

// An initial value whose key holds a line feed is not sent (the daemon could
// not list it); the others are, and the digest stays unrecorded.
TEST_F(InitialData, AKeyWithALineFeedIsLeftOutAndKeepsTheOldDigest)
{
    Log_capture log;
    kvstore_test::write_file(m_initial, R"([{"key": "a\nb", "value": {"uint8": 1}},
                                           {"key": "c", "value": {"uint8": 3}}])");
    auto storage = open("port", m_initial);
    EXPECT_EQ(m_daemon->commands(), (Commands{"<opening>", "IsReadOnly", "GetInitialDataHash", "SetInitialValue"}));
    // The single value sent must be c, which shows that the loop went on after skipping the first
    // entry.
    EXPECT_EQ(m_daemon->requests().back()["Key"], hex("c"));
    EXPECT_TRUE(log.contains(Level::kError, "initial value not stored: the key holds a line feed"));
}

// The digest is still queried, because the read-only check comes after the comparison. The opening
// itself succeeds and only logs the problem.
TEST_F(InitialData, ReadOnlyDatabaseGetsNoInitialData)
{
    Log_capture log;
    m_daemon->on("IsReadOnly", [](const json&) { return Action::answer({{"Response", "Ok"}, {"Data", "true"}}); });
    auto storage = open("port", m_initial);
    EXPECT_EQ(m_daemon->commands(), (Commands{"<opening>", "IsReadOnly", "GetInitialDataHash"}));
    EXPECT_TRUE(log.contains(Level::kError, "Cannot update initial data because database is read-only!"));
}

// The file is looked for before the daemon is asked, so not even GetInitialDataHash is sent.
TEST_F(InitialData, MissingFileIsAWarning)
{
    Log_capture log;
    auto storage = open("port", m_dir.file("nothing.json"));
    EXPECT_EQ(m_daemon->commands(), (Commands{"<opening>", "IsReadOnly"}));
    EXPECT_TRUE(log.contains(
        Level::kWarn, "KeyValueStorageDaemon: initial data file " + m_dir.file("nothing.json") + " does not exist"));
}

// Goes through KeyValueStorage instead of the backend class, to check that the read-only flag set
// by the first refusal makes the layer above reject the next change.
TEST_F(DaemonBackend, WriteLimitMakesTheStorageReadOnlyForTheApplication)
{
    configure(json::array({{{"port_name", "limited"}}}));
    m_daemon->on("SetValue", [](const json&) {
        return Action::answer({{"Response", "Nok"}, {"Data", "WriteLimitExceeded"}});
    });
    {
        KeyValueStorage storage("limited");
        EXPECT_THROW(storage.SetValue("k", KvsType(1)), ExceptionPhysicalStorageError);
        EXPECT_EQ(storage.ExtGetErrorCode(), 3);
        // Counted after the first refusal; an unchanged count below proves that the second
        // SetValue was rejected without asking the daemon.
        const auto sent = m_daemon->requests().size();
        try {
            storage.SetValue("k", KvsType(1));
            FAIL();
        } catch (const ExceptionPhysicalStorageError& e) {
            EXPECT_STREQ(
                e.what(),
                "KeyValueStorageBase::SetValue(k) got exception: Cannot execute SetValue(): database is read only.");
        }
        EXPECT_EQ(m_daemon->requests().size(), sent);
    }
    // Checked outside the block, because Disconnect is sent only when the storage is destroyed at
    // its end.
    EXPECT_EQ(m_daemon->commands().back(), "Disconnect");
}

} // namespace
} // namespace ara::per
