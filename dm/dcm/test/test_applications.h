#pragma once

// Application stand-ins behind the application interfaces, so that the DCM
// runs in one process without the communication runtime: a GenericUDSService
// application whose behaviour depends on the service identifier, and
// conversation interface handlers that only record.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "dcm/app_interface/app_interface_factory.h"
#include "dcm/conversation/conversation.h"

namespace oz::dm::dcm::testing {

// 0xBA answers at once with the request data; 0xBB waits until released or
// cancelled; 0xBC throws; 0xBE answers after `slow_for`; 0xBF without data
// ignores cancels for `ignore_cancel_for`, then refuses with 0x10, and with
// data behaves as 0xBB.
class Generic_application final : public app_interface::Generic_uds_service_interface {
public:
    void start_find_service() override {}
    void stop_find_service() override {}
    std::pair<Uds_response_code_type, app_interface::Bytes>
    handle_message(std::uint8_t sid, const app_interface::Bytes& data, const Meta_info& meta,
                   const app_interface::Context& context) override
    {
        {
            std::lock_guard lock(mutex);
            last_meta = meta;
        }
        ++calls;
        if (sid == 0xBF && !data.empty()) {
            sid = 0xBB;
        }
        switch (sid) {
        case 0xBB: {
            std::unique_lock lock(mutex);
            while (!released) {
                if (context.is_cancel_requested()) {
                    ++cancelled_calls;
                    return {0x10, {}};
                }
                changed.wait_for(lock, std::chrono::milliseconds(1));
            }
            return {0, data};
        }
        case 0xBC:
            throw std::runtime_error("application fault");
        case 0xBE:
            std::this_thread::sleep_for(slow_for);
            return {0, data};
        case 0xBF:
            std::this_thread::sleep_for(ignore_cancel_for);
            return {0x10, {}};
        default:
            return {0, data};
        }
    }
    void cancel(const Meta_info&) override { ++cancels; }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::atomic<int> calls{0};
    std::atomic<int> cancels{0};
    std::atomic<int> cancelled_calls{0};
    std::chrono::milliseconds slow_for{0};
    std::chrono::milliseconds ignore_cancel_for{0};
    Meta_info meta()
    {
        std::lock_guard lock(mutex);
        return last_meta;
    }

private:
    Meta_info last_meta;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
};

class Forwarding_generic final : public app_interface::Generic_uds_service_interface {
public:
    explicit Forwarding_generic(Generic_application& application) : application(application) {}
    void start_find_service() override {}
    void stop_find_service() override {}
    std::pair<Uds_response_code_type, app_interface::Bytes>
    handle_message(std::uint8_t sid, const app_interface::Bytes& data, const Meta_info& meta,
                   const app_interface::Context& context) override
    {
        return application.handle_message(sid, data, meta, context);
    }
    void cancel(const Meta_info& meta) override { application.cancel(meta); }

private:
    Generic_application& application;
};

struct Recorded_status {
    std::atomic<std::uint8_t> activity{1};
    std::atomic<std::uint8_t> session{1};
    // Set before the DCM starts: runs inside every status update.
    std::function<void(std::uint8_t activity)> on_update;
    // What an application's Cancel of the conversation would run.
    std::function<void()> cancel;
};

class Recording_interface_handler final : public app_interface::Conversation_interface_handler {
public:
    explicit Recording_interface_handler(Recorded_status& status) : status(status) {}
    void offer_service() override {}
    void stop_offer_service() override {}
    void update_identifier(const types::DiagnosticConversationIdentifierType&) override {}
    void update_status(std::uint8_t activity, std::uint8_t session, std::uint8_t) override
    {
        status.activity = activity;
        status.session = session;
        if (status.on_update) {
            status.on_update(activity);
        }
    }
    void set_cancel_handler(std::function<void()> handler) override { status.cancel = std::move(handler); }

private:
    Recorded_status& status;
};

// What the ServiceValidation applications saw: every confirmation with the
// request's meta information as the application reads it then.
struct Validation_log {
    std::vector<std::pair<types::ConfirmationStatusType, Meta_info>> confirmations()
    {
        std::lock_guard lock(mutex);
        return confirmed;
    }
    std::atomic<int> validations{0};
    std::mutex mutex;
    std::vector<std::pair<types::ConfirmationStatusType, Meta_info>> confirmed;
};

// A ServiceValidation application that accepts every request.
class Recording_validation final : public app_interface::Service_validation_interface {
public:
    explicit Recording_validation(Validation_log& log) : log(log) {}
    void start_find_service() override {}
    void stop_find_service() override {}
    Uds_response_code_type validate(conversation::Conversation&, const app_interface::Context&) override
    {
        ++log.validations;
        return 0;
    }
    void confirmation(types::ConfirmationStatusType status, conversation::Conversation& conversation) override
    {
        Meta_info meta = conversation.get_request_meta_info();
        std::lock_guard lock(log.mutex);
        log.confirmed.emplace_back(status, std::move(meta));
    }

private:
    Validation_log& log;
};

class Test_factory final : public app_interface::App_interface_factory {
public:
    explicit Test_factory(Generic_application& application) : application(application) {}
    std::unique_ptr<app_interface::Service_validation_interface>
    create_service_validation_interface(const std::string&) override
    {
        return std::make_unique<Recording_validation>(validations);
    }
    std::unique_ptr<app_interface::Generic_uds_service_interface>
    create_generic_uds_service_interface(const std::string&) override
    {
        return std::make_unique<Forwarding_generic>(application);
    }
    std::unique_ptr<app_interface::Conversation_interface_handler>
    create_conversation_interface_handler(const std::string& id) override
    {
        return std::make_unique<Recording_interface_handler>(statuses[id.back() - '0']);
    }

    Generic_application& application;
    std::array<Recorded_status, 10> statuses;
    Validation_log validations;
};

} // namespace oz::dm::dcm::testing
