#include "dcm/service_handler/did/did_handler_dataidentifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "nx/testing/log_capture.h"

namespace oz::dm::dcm::services::did {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An extension object whose read can be held until it is cancelled.
struct Object final : foundation::extension::Extension_data_identifier {
    void start_find_service(const std::string& instance) override { instances.push_back(instance); }
    void stop() override { ++stops; }
    std::uint8_t read(const Meta_info&, Bytes& data) override
    {
        if (hold) {
            entered.set_value();
            while (!cancelled) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        data = answer;
        return code;
    }
    std::uint8_t write(const Meta_info&, Bytes& data) override
    {
        written = data;
        return code;
    }
    bool cancel(const Meta_info&) override
    {
        cancelled = true;
        return true;
    }
    Bytes answer{0x01, 0x02};
    std::uint8_t code = 0;
    bool hold = false;
    std::atomic<bool> cancelled{false};
    std::promise<void> entered;
    Bytes written;
    std::vector<std::string> instances;
    int stops = 0;
};

// DID 0xF190 has an object; 0x1234 is announced without one.
struct Extensions final : foundation::extension::Extension_manager {
    foundation::extension::Extension_data_identifier* find_did_extension(std::uint16_t did) override
    {
        return did == 0xF190 ? &object : nullptr;
    }
    std::mutex* find_did_mutex(std::uint16_t did) override { return did == 0xF190 || did == 0x1234 ? &mutex : nullptr; }
    Object object;
    std::mutex mutex;
};

Did_config config(std::uint16_t did, const char* instance)
{
    Did_config c({}, {}, did);
    c.interface = Did_interface_type::diagnostic_identifier;
    c.service_instance_id = instance;
    return c;
}

TEST(Did_handler_dataidentifier, dids_are_bound_once_to_their_objects_and_started_and_stopped_with_them)
{
    nx::testing::Log_capture log;
    Extensions extensions;
    Did_handler_dataidentifier handler(extensions);
    handler.add_did(config(0xF190, "first"));
    handler.add_did(config(0xF190, "second"));
    handler.add_did(config(0x1234, "none"));
    EXPECT_TRUE(log.contains_text("Did_handler::set_config: Did 61840 is duplicated"));
    EXPECT_EQ(handler.get_extension(0xF190), &extensions.object);
    EXPECT_EQ(handler.get_extension(0x1234), nullptr);
    handler.init();
    EXPECT_EQ(extensions.object.instances, std::vector<std::string>{"first"});
    handler.shutdown();
    EXPECT_EQ(extensions.object.stops, 1);

    // A DID without an object answers 0x10 and calls nothing.
    EXPECT_EQ(handler.read(config(0x1234, "none"), {}), (std::pair<std::uint8_t, Bytes>{0x10, {}}));
    EXPECT_TRUE(log.contains_text("Did_handler_dataidentifier::read: No extension/mutex available for DID 4660"));
    EXPECT_EQ(handler.write(config(0x1234, "none"), {0x2E, 0x12, 0x34, 0x05}, {}), 0x10);
    handler.cancel(config(0x1234, "none"), {});
    EXPECT_TRUE(log.contains_text("Did_handler_dataidentifier::cancel: No extension available for DID 4660"));
    EXPECT_FALSE(extensions.object.cancelled);
}

TEST(Did_handler_dataidentifier, reads_and_writes_pass_the_object_s_code_and_bytes)
{
    Extensions extensions;
    Did_handler_dataidentifier handler(extensions);
    handler.add_did(config(0xF190, "first"));
    EXPECT_EQ(handler.read(config(0xF190, "first"), {}), (std::pair<std::uint8_t, Bytes>{0, {0x01, 0x02}}));
    // A negative code comes back with whatever the object left.
    extensions.object.code = 0x22;
    EXPECT_EQ(handler.read(config(0xF190, "first"), {}), (std::pair<std::uint8_t, Bytes>{0x22, {0x01, 0x02}}));
    extensions.object.code = 0;
    const std::vector<std::pair<Bytes, Bytes>> writes{
        {{0x2E, 0xF1, 0x90, 0x05}, {0x05}}, {{0x2E, 0xF1, 0x90}, {}}, {{0x2E}, {}}};
    for (const auto& [payload, record] : writes) {
        EXPECT_EQ(handler.write(config(0xF190, "first"), payload, {}), 0);
        EXPECT_EQ(extensions.object.written, record);
    }
}

TEST(Did_handler_dataidentifier, a_busy_did_is_refused_at_once_and_a_cancel_reaches_the_running_read)
{
    nx::testing::Log_capture log;
    Extensions extensions;
    Did_handler_dataidentifier handler(extensions);
    handler.add_did(config(0xF190, "first"));
    extensions.object.hold = true;
    auto running = std::async(std::launch::async, [&] { return handler.read(config(0xF190, "first"), {}); });
    extensions.object.entered.get_future().wait();
    EXPECT_EQ(handler.read(config(0xF190, "first"), {}), (std::pair<std::uint8_t, Bytes>{0x10, {}}));
    EXPECT_EQ(handler.write(config(0xF190, "first"), {0x2E, 0xF1, 0x90, 0x01}, {}), 0x10);
    EXPECT_TRUE(log.contains_text("Did_handler_dataidentifier::read: Extension busy processing another request!"));
    EXPECT_TRUE(log.contains_text("Did_handler_dataidentifier::write: Extension busy processing another request!"));
    handler.cancel(config(0xF190, "first"), {});
    ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(running.get().first, 0);
    // The lock went with the read.
    extensions.object.hold = false;
    EXPECT_EQ(handler.read(config(0xF190, "first"), {}).first, 0);
}

} // namespace
} // namespace oz::dm::dcm::services::did
