#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <sstream>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "oz/dm/foundation/extension/extension_data_identifier.h"
#include "oz/dm/foundation/extension/extension_manager.h"
#include "oz/dm/foundation/extension/extension_routine_control.h"

namespace oz::dm::foundation::extension {
namespace {

using Level = ara::log::LogLevel;
using nlohmann::json;
using Lines = std::vector<std::string>;

// The plug-ins note every destroyed object and their unloading here.
class Extension_manager_test : public ::testing::Test {
protected:
    void SetUp() override { setenv("NX_EXTENSION_JOURNAL", journal.c_str(), 1); }
    void TearDown() override { unsetenv("NX_EXTENSION_JOURNAL"); }

    Lines noted() const
    {
        Lines lines;
        std::istringstream text(nx::testing::read_file(journal));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir{"dm_ext_"};
    std::string journal = dir.file("journal");
};

TEST_F(Extension_manager_test, the_first_plug_in_keeps_an_identifier_and_all_go_back_before_unloading)
{
    const std::string missing = dir.file("missing.so");
    json section{{"extensions", {missing, TEST_EXTENSION_A, TEST_EXTENSION_B}}};
    {
        Extension_manager manager;
        manager.set_config(section);
        EXPECT_TRUE(log.contains_prefix(Level::kInfo,
                                        "Extension_manager: Loading diagnostic extension: " + missing +
                                            " set_config extension_manager.cpp "));
        EXPECT_TRUE(log.contains_prefix(Level::kError, "Extension_manager::set_config: " + missing));

        ASSERT_NE(manager.find_did_extension(0x2C55), nullptr);
        ASSERT_NE(manager.find_did_extension(0x2C56), nullptr);
        EXPECT_NE(manager.find_did_mutex(0x2C55), nullptr);
        EXPECT_EQ(manager.find_did_mutex(0x2C55), manager.find_did_mutex(0x2C55));
        // Announced without an object: registered, mutex only.
        EXPECT_EQ(manager.find_did_extension(0x1234), nullptr);
        EXPECT_NE(manager.find_did_mutex(0x1234), nullptr);
        EXPECT_NE(manager.find_extension(0x0203), nullptr);
        EXPECT_NE(manager.find_rid_mutex(0x0203), nullptr);
        EXPECT_EQ(manager.find_extension(0x0204), nullptr);
        EXPECT_EQ(manager.find_rid_mutex(0x0204), nullptr);
        EXPECT_EQ(manager.find_did_extension(0x0001), nullptr);
        // b's own object for 0x2C55 went back to b at once.
        EXPECT_EQ(noted(), (Lines{"b destroy did 11349"}));
    }
    EXPECT_EQ(noted(),
              (Lines{"b destroy did 11349", "a destroy did 11349", "a destroy did 11350", "b destroy rid 515",
                     "a unloaded", "b unloaded"}));
    EXPECT_TRUE(log.contains(Level::kInfo, "Extension_manager::~Extension_manager() ~Extension_manager "));
}

TEST_F(Extension_manager_test, a_plug_in_without_routines_never_needs_its_routine_entry_points)
{
    json single{{"extensions", TEST_EXTENSION_A}};
    Extension_manager manager;
    manager.set_config(single);
    EXPECT_NE(manager.find_did_extension(0x2C56), nullptr);
    EXPECT_EQ(manager.find_extension(0x0203), nullptr);
}

TEST_F(Extension_manager_test, plug_ins_that_anyone_could_have_replaced_are_not_loaded)
{
    std::filesystem::create_directory(dir.file("open"));
    ::chmod(dir.file("open").c_str(), 0777);
    const struct {
        std::string path;
        mode_t mode;
        std::string reason;
    } cases[] = {
        {dir.file("writable.so"), 0666, "the file is writable by everyone"},
        {dir.file("open/plugin.so"), 0644, "its folder is writable by everyone"},
    };
    for (const auto& c : cases) {
        std::filesystem::copy_file(TEST_EXTENSION_A, c.path);
        ::chmod(c.path.c_str(), c.mode);
        json section{{"extensions", c.path}};
        Extension_manager manager;
        manager.set_config(section);
        EXPECT_TRUE(log.contains_prefix(Level::kError,
                                        "Extension_manager::set_config: " + c.path + ": not loaded, " + c.reason));
        EXPECT_EQ(manager.find_did_extension(0x2C55), nullptr);
    }
}

TEST_F(Extension_manager_test, sections_without_plug_ins_and_bad_entries)
{
    json null_section;
    Extension_manager manager;
    manager.set_config(null_section);
    EXPECT_EQ(null_section, (json{{"extensions", nullptr}}));
    EXPECT_EQ(manager.find_did_extension(0x2C55), nullptr);

    json not_a_path{{"extensions", {TEST_EXTENSION_B, 5}}};
    EXPECT_THROW(manager.set_config(not_a_path), json::type_error);
    EXPECT_NE(manager.find_extension(0x0203), nullptr) << "loaded before the bad entry";

    json not_an_object = json::array();
    EXPECT_THROW(manager.set_config(not_an_object), json::type_error);
}

// Request workers look identifiers up at once, without a lock, and take
// turns on an identifier's mutex: each finds what set_config registered, and
// one holder at a time is inside an identifier's mutex.
TEST_F(Extension_manager_test, workers_look_up_at_once_and_take_turns_on_an_identifier)
{
    json section{{"extensions", {TEST_EXTENSION_A, TEST_EXTENSION_B}}};
    Extension_manager manager;
    manager.set_config(section);
    Extension_data_identifier* const did = manager.find_did_extension(0x2C55);
    Extension_routine_control* const rid = manager.find_extension(0x0203);
    std::mutex* const did_mutex = manager.find_did_mutex(0x2C55);
    ASSERT_NE(did, nullptr);
    ASSERT_NE(rid, nullptr);
    ASSERT_NE(did_mutex, nullptr);
    std::atomic<int> wrong{0};
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < 4; ++t) {
            workers.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    if (manager.find_did_extension(0x2C55) != did || manager.find_extension(0x0203) != rid ||
                        manager.find_did_mutex(0x2C55) != did_mutex || manager.find_did_extension(0x0001) != nullptr) {
                        ++wrong;
                    }
                    if (did_mutex->try_lock()) {
                        overlaps += inside.fetch_add(1) != 0 ? 1 : 0;
                        inside.fetch_sub(1);
                        did_mutex->unlock();
                    }
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
}

// An object that serves none of the operations: none answers positively, none
// produces data, and a cancel is not passed on.
TEST(Extension_defaults, operations_an_object_does_not_serve_are_refused_without_data)
{
    struct Bare_did final : Extension_data_identifier {
        void start_find_service(const std::string&) override {}
        void stop() override {}
    } did;
    struct Bare_rid final : Extension_routine_control {
        void start_find_service(const std::string&) override {}
        void stop() override {}
    } rid;
    const Extension_data_identifier::Meta_info meta{{"DoIPRemoteIP", "127.0.0.1"}};
    std::vector<std::uint8_t> data{0xAA};
    EXPECT_EQ(did.read(meta, data), Extension_data_identifier::request_out_of_range);
    EXPECT_EQ(did.write(meta, data), Extension_data_identifier::request_out_of_range);
    EXPECT_EQ(data, std::vector<std::uint8_t>{0xAA});
    EXPECT_FALSE(did.cancel(meta));

    std::vector<std::uint8_t> request{0x01};
    std::vector<std::uint8_t> response;
    Extension_routine_control& routine = rid;
    EXPECT_EQ(routine.start(request, meta, response), Extension_routine_control::sub_function_not_supported);
    EXPECT_EQ(routine.stop(request, meta, response), Extension_routine_control::sub_function_not_supported);
    EXPECT_EQ(routine.request_results(request, meta, response), Extension_routine_control::sub_function_not_supported);
    EXPECT_TRUE(response.empty());
    EXPECT_FALSE(routine.cancel(meta));
}

} // namespace
} // namespace oz::dm::foundation::extension
