#pragma once

// The base of every UDS service handler. One handler object serves its
// service identifier for all testers and keeps one context per conversation
// (keyed by the conversation's name), the meeting point of the worker that
// runs the conversation's request and the thread that cancels it.
//
// Per request, on a worker of the service manager: set_service_table,
// prepare_context, execute, finish_request (the context is told that the
// request finished, then the conversation ends the request). `mutex` guards
// only the context table; contexts live in their own map nodes for the life
// of the handler, so references to them stay valid without the lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "dcm/acceptance/acceptance.h"
#include "dcm/conversation/conversation.h"
#include "dcm/service_config.h"
#include "dcm/service_handler/context.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::service_handler {

namespace interfaces {

class Service_handler_if {
public:
    virtual ~Service_handler_if() = default;
    virtual void prepare_context(conversation::Conversation& conversation) = 0;
    virtual void execute(conversation::Conversation& conversation) = 0;
    virtual void finish_request(conversation::Conversation& conversation) = 0;
    // `result`: 1 when the response was transmitted, 0 when not.
    virtual void transmit_confirmation(const std::string& conversation_name, int result) = 0;
    virtual void retention() = 0;
    virtual void shutdown() = 0;
    // Ready when the conversation's running request has finished; cancelling
    // the same request again gives the same future.
    virtual context::Cancel_future cancel(conversation::Conversation& conversation) = 0;
    virtual bool has_sub_function(std::uint8_t sid) = 0;
    virtual void set_service_table(const services::Service_table* table) = 0;
    virtual Uds_response_code_type verify(const Uds_message& request) = 0;
    virtual Uds_response_code_type run(conversation::Conversation& conversation) = 0;
    virtual void send_negative_response(conversation::Conversation& conversation, Uds_response_code_type code) = 0;
};

} // namespace interfaces

template <typename T>
class Service_handler : public interfaces::Service_handler_if {
public:
    explicit Service_handler(std::unique_ptr<acceptance::Acceptance> acceptance)
        : acceptance(std::move(acceptance)), access_check(*this->acceptance)
    {}

    void prepare_context(conversation::Conversation& conversation) override
    {
        std::lock_guard lock(mutex);
        const auto [entry, inserted] = contexts.try_emplace(conversation.get_name());
        if (!inserted) {
            entry->second.reset();
        }
    }

    void finish_request(conversation::Conversation& conversation) override
    {
        acceptance->confirm_unanswered(conversation);
        get_service_context(conversation).notify_finished();
        conversation.stop_request();
    }

    void transmit_confirmation(const std::string& conversation_name, int result) override
    {
        acceptance->set_confirmation_result(conversation_name, result != 0);
    }

    void retention() override {}
    void shutdown() override { acceptance->shutdown(); }

    context::Cancel_future cancel(conversation::Conversation& conversation) override
    {
        OZ_DM_LOG_INFO("Service_handler::cancel");
        context::Service_context<T>* found = nullptr;
        {
            std::lock_guard lock(mutex);
            const auto entry = contexts.find(conversation.get_name());
            if (entry != contexts.end()) {
                found = &entry->second;
            }
        }
        if (found == nullptr) {
            // The request never reached this handler: nothing to wait for.
            return context::ready_cancel_future();
        }
        return found->request_cancel();
    }

    void set_service_table(const services::Service_table* table) override
    {
        service_table.store(table);
        access_check.set_service_table(table);
    }
    const services::Service_table* get_service_table() const { return service_table.load(); }

    Uds_response_code_type verify(const Uds_message&) override { return 0; }

    // Sends first, then tells the validating applications the outcome.
    void send_negative_response(conversation::Conversation& conversation, Uds_response_code_type code) override
    {
        const bool suppressed = conversation.send_negative_response(code);
        acceptance->wait_for_confirmation(conversation, get_service_context(conversation), code, suppressed);
    }

    bool has_service_context(conversation::Conversation& conversation)
    {
        std::lock_guard lock(mutex);
        return contexts.contains(conversation.get_name());
    }

    context::Service_context<T>& get_service_context(conversation::Conversation& conversation)
    {
        std::lock_guard lock(mutex);
        return contexts.at(conversation.get_name());
    }

protected:
    // Workers of different conversations set it; read it once per use.
    std::atomic<const services::Service_table*> service_table{nullptr};
    std::unique_ptr<acceptance::Acceptance> acceptance;
    acceptance::Service_access_check access_check;

private:
    std::mutex mutex;
    std::unordered_map<std::string, context::Service_context<T>> contexts;
};

} // namespace oz::dm::dcm::service_handler
