#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "dcm/app_interface/app_interface_factory.h"
#include "oz/dm/diagnosticconversation/DiagnosticConversation.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::app_interface {

namespace {

using Conversation_skeleton_base = diagnosticconversation::skeleton::DiagnosticConversationSkeleton;

// The skeleton whose Cancel runs the conversation's cancel handler on a
// thread of its own and answers when it has run. The runtime's thread
// returns to the pool at once: a stop of the offer waits for the calls that
// run, and the handler (the conversation's return to its default session)
// publishes through the interface handler, which may be stopping the offer.
class Conversation_skeleton final : public Conversation_skeleton_base {
public:
    explicit Conversation_skeleton(const std::string& id)
        : Conversation_skeleton_base(nx::com::runtime::Instance_id(id),
                                     oz::com::cpp_binding::Method_call_processing_mode::event)
    {}
    ~Conversation_skeleton() override { wait_for_cancel(); }

    nx::com::Future<void> Cancel() override
    {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            handler = cancel_handler;
        }
        auto promise = std::make_shared<nx::com::Promise<void>>();
        nx::com::Future<void> answer = promise->get_future();
        if (!handler) {
            promise->set_value();
            return answer;
        }
        std::future<void> previous;
        {
            std::lock_guard lock(task_mutex);
            previous = std::exchange(running_cancel, std::async(std::launch::async, [handler, promise] {
                                         try {
                                             handler();
                                             promise->set_value();
                                         } catch (...) {
                                             promise->set_exception(std::current_exception());
                                         }
                                     }));
        }
        // A second Cancel holds its runtime thread until the first one ran,
        // which is the conversation's cancel: its waits for the handler and
        // for the confirmation are bounded (the cancel limit, P2*).
        if (previous.valid()) {
            previous.wait();
        }
        return answer;
    }

    // Returns when no Cancel task runs any more.
    void wait_for_cancel()
    {
        std::future<void> last;
        {
            std::lock_guard lock(task_mutex);
            last = std::move(running_cancel);
        }
        if (last.valid()) {
            last.wait();
        }
    }

    std::mutex mutex;
    std::function<void()> cancel_handler;

private:
    std::mutex task_mutex;
    std::future<void> running_cancel;
};

class Conversation_interface_handler_impl final : public Conversation_interface_handler {
public:
    explicit Conversation_interface_handler_impl(const std::string& id) : skeleton(id) {}
    // A Cancel task still running publishes through this object.
    ~Conversation_interface_handler_impl() override { skeleton.wait_for_cancel(); }

    void offer_service() override
    {
        std::lock_guard lock(mutex);
        skeleton.Identifier.Update(identifier);
        skeleton.Status.Update(status);
        published = true;
        try {
            skeleton.OfferService();
        } catch (const std::exception& e) {
            OZ_DM_LOG_ERROR(std::string("Conversation_interface_handler_impl::offer_service: ") + e.what());
        }
    }
    // Without the mutex: stopping waits for the calls that run, and a
    // Cancel's handler publishes through update_status. Once the offer has
    // stopped no Cancel can come; the one that runs ends before the
    // conversation may go.
    void stop_offer_service() override
    {
        try {
            skeleton.StopOfferService();
        } catch (const std::exception& e) {
            OZ_DM_LOG_ERROR(std::string("Conversation_interface_handler_impl::stop_offer_service: ") + e.what());
        }
        skeleton.wait_for_cancel();
    }
    void update_identifier(const types::DiagnosticConversationIdentifierType& value) override
    {
        OZ_DM_LOG_INFO("Conversation_interface_handler_impl::update_identifier");
        std::lock_guard lock(mutex);
        if (published && value == identifier) {
            return;
        }
        identifier = value;
        skeleton.Identifier.Update(identifier);
    }
    void update_status(std::uint8_t activity, std::uint8_t session, std::uint8_t level) override
    {
        OZ_DM_LOG_INFO("Conversation_interface_handler_impl::update_status");
        const types::DiagnosticConversationStatusType value{activity != 0, std::to_string(session),
                                                            std::to_string(level)};
        std::lock_guard lock(mutex);
        if (published && value == status) {
            return;
        }
        status = value;
        skeleton.Status.Update(status);
    }
    void set_cancel_handler(std::function<void()> handler) override
    {
        std::lock_guard lock(skeleton.mutex);
        skeleton.cancel_handler = std::move(handler);
    }

private:
    std::mutex mutex;
    Conversation_skeleton skeleton;
    types::DiagnosticConversationIdentifierType identifier{};
    types::DiagnosticConversationStatusType status{true, "1", "0"};
    bool published = false;
};

} // namespace

std::unique_ptr<Conversation_interface_handler>
App_interface_factory::create_conversation_interface_handler(const std::string& id)
{
    return std::make_unique<Conversation_interface_handler_impl>(id);
}

} // namespace oz::dm::dcm::app_interface
