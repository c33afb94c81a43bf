/*
 * Checks key lookup, deletion and the three kinds of access through a factory for storage "S".
 * SetUp installs a configuration with two keys, one with a file and one without, and each test
 * then makes its own factory from it. The configuration has to be installed first, because a
 * factory copies its paths on construction. Results are judged by accessor state, by file content
 * and by the captured log.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ara/per/file_proxy_accessor_factory.h"
#include "configuration_helper/client_configuration_manager.h"
#include "configuration_helper/file_system.h"
#include "file_proxy_factory_impl.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"

namespace {

using Mode = ara::per::BasicOperations::OpenMode;
using ara::log::LogLevel;
using configuration_helper::file_exists;
using configuration_helper::get_file_content;

// Gives each test a k1 whose file holds "first" and a k2 that is configured but has no file.
class FileProxyFactory : public ::testing::Test {
protected:
    void SetUp() override
    {
        k1 = dir.write("k1.txt", "first");
        // This only forms a path; the file appears when a test creates it.
        k2 = dir.file("k2.txt");
        // k2 is listed before k1 on purpose for KeysAndExistence, which expects the keys back in
        // sorted order.
        configuration_helper::ClientConfigurationManager::create_instance(nlohmann::json{
            {"kvsbackend", "json"},
            {"fileproxymappings",
             {{{"shortname", "S"},
               {"files", {{{"shortname", "k2"}, {"path", k2}}, {{"shortname", "k1"}, {"path", k1}}}}}}},
        });
        // Drops what the setup itself logged, so the line counts in the tests cover only their own
        // calls.
        log.clear();
    }

    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir;
    std::string k1;
    std::string k2;
};

TEST_F(FileProxyFactory, KeysAndExistence)
{
    const auto factory = ara::per::CreateFileAccessorFactory("S");
    EXPECT_EQ(factory->GetAllKeys(), (std::vector<std::string>{"k1", "k2"}));
    EXPECT_TRUE(factory->HasKey("k1"));
    EXPECT_FALSE(factory->HasKey("k2"));
    EXPECT_FALSE(factory->HasKey("unknown"));

    const auto unknown = ara::per::CreateFileAccessorFactory("unknown");
    EXPECT_TRUE(unknown->GetAllKeys().empty());

    EXPECT_TRUE(log.contains_in("PM", LogLevel::kInfo, "FileProxyFactory(S).FileProxyFactoryImpl()"));
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kInfo, "FileProxyFactory(S).GetAllKeys()"));
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kInfo, "FileProxyFactory(S).HasKey(k1)"));
}

TEST_F(FileProxyFactory, PathsComeFromTheSnapshot)
{
    ara::per::FileProxyFactoryImpl factory("S");
    // The new configuration has no file mappings, so the lookups below can succeed only from the
    // paths the factory already holds.
    configuration_helper::ClientConfigurationManager::create_instance(nlohmann::json{{"kvsbackend", "json"}});
    EXPECT_EQ(factory.get_path("k1"), k1);
    EXPECT_EQ(factory.get_path("unknown"), "");
    EXPECT_TRUE(factory.HasKey("k1"));
}

TEST_F(FileProxyFactory, DeleteKey)
{
    const auto factory = ara::per::CreateFileAccessorFactory("S");
    factory->DeleteKey("k1");
    EXPECT_FALSE(file_exists(k1));
    EXPECT_FALSE(factory->HasKey("k1"));

    // The file is already gone, so the second deletion takes the failure branch and warns instead
    // of throwing.
    factory->DeleteKey("k1");
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kWarn, "failed to remove " + k1));
    factory->DeleteKey("unknown");
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kWarn, "failed to remove "));
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kInfo, "FileProxyFactory(S).DeleteKey(unknown)"));
}

TEST_F(FileProxyFactory, ReadAccess)
{
    const auto factory = ara::per::CreateFileAccessorFactory("S");
    auto reader = factory->CreateReadAccess("k1");
    ASSERT_TRUE(reader->good());
    std::string word;
    *reader >> word;
    EXPECT_EQ(word, "first");

    // One line from the one-argument form and one from the form it calls.
    EXPECT_EQ(log.count_in("PM", LogLevel::kInfo, "FileProxyFactory(S).CreateReadAccess(k1)"), 2U);

    // k2 is configured but has no file, and a reader does not create one. The temporary accessor
    // lives until the end of this statement.
    EXPECT_FALSE(static_cast<bool>(*factory->CreateReadAccess("k2")));
    EXPECT_FALSE(factory->CreateReadAccess("unknown")->good());
}

TEST_F(FileProxyFactory, WriteAccess)
{
    const auto factory = ara::per::CreateFileAccessorFactory("S");
    {
        // The writer must be destroyed before the content is compared, since nothing in this block
        // flushes it.
        auto writer = factory->CreateWriteAccess("k1");
        *writer << std::string("second");
    }
    EXPECT_EQ(get_file_content(k1), "second");
    {
        auto writer = factory->CreateWriteAccess("k1", Mode::append);
        *writer << std::string("+third") << ara::per::endl;
    }
    EXPECT_EQ(get_file_content(k1), "second+third\n");
    {
        // A missing file is created by a writer.
        auto writer = factory->CreateWriteAccess("k2");
        EXPECT_TRUE(writer->good());
    }
    EXPECT_TRUE(factory->HasKey("k2"));
    EXPECT_FALSE(factory->CreateWriteAccess("unknown")->good());
    // Two lines come from the call without a mode, which forwards to the other form, and one from
    // the append call: 2 + 1 = 3.
    EXPECT_EQ(log.count_in("PM", LogLevel::kInfo, "FileProxyFactory(S).CreateWriteAccess(k1)"), 3U);
}

TEST_F(FileProxyFactory, ReadWriteAccess)
{
    const auto factory = ara::per::CreateFileAccessorFactory("S");
    // The default mode is in combined with out, which needs an existing file and must not create
    // k2.
    EXPECT_TRUE(factory->CreateRWAccess("k2")->fail());
    EXPECT_FALSE(file_exists(k2));

    auto accessor = factory->CreateRWAccess("k1");
    ASSERT_TRUE(accessor->good());
    char buffer[5];
    // Reading exactly the 5 characters of the file does not touch its end, so the position stays
    // known at 5 and the "!" lands right behind "first".
    EXPECT_EQ(accessor->read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "first");
    *accessor << std::string("!");
    accessor->fsync();
    EXPECT_EQ(get_file_content(k1), "first!");

    // Adding truncate lets the same key be opened although its file is missing.
    auto created = factory->CreateRWAccess("k2", Mode::in | Mode::out | Mode::truncate);
    EXPECT_TRUE(created->good());
    EXPECT_TRUE(factory->HasKey("k2"));
}

} // namespace
