/*
 * Connects the application interfaces used by the request handling to service proxies, with one
 * class for each kind of service. Each class holds an Instance, which finds the service and hands
 * out its proxy, or null while there is none. Calls that need an answer block the caller in
 * wait_for_reply() and turn exceptions into a response code; cancels and confirmations go to
 * Instance::hold() and are not waited for. The instance id reaches the discovery only through
 * start_find_service(), so that has to come before the calls.
 */
#include "dcm/app_interface/app_interface_factory.h"

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "dcm/conversation/conversation.h"
#include "oz/dm/data_element_uint8/DataElement_uint8.h"
#include "oz/dm/foundation/logging.h"
#include "oz/dm/foundation/service_discovery.h"
#include "oz/dm/genericuds/GenericUDSService.h"
#include "oz/dm/securityaccess/SecurityAccess.h"
#include "oz/dm/servicevalidation/ServiceValidation.h"

namespace oz::dm::dcm::app_interface {

namespace {

// The answer when the application gives no code of its own: no proxy, an unexpected exception, or
// a cancelled wait, except in the data element read.
constexpr Uds_response_code_type general_reject = 0x10;

// An application error that carries 0 is a refusal without a code of its
// own, never a success.
Uds_response_code_type refusal(types::UDSResponseCodeType code)
{
    // For example, 0x22 is passed on as it is, while 0 becomes 0x10; returned unchanged, 0 would
    // look like success to the caller.
    const auto value = static_cast<Uds_response_code_type>(code);
    return value == 0 ? general_reject : value;
}

// Waits for the reply in 1 ms slices; false when the request was cancelled
// meanwhile.
// The wait ends with the answer or with the request's cancel, which the
// conversation gives when its response-pending supervision runs out (the
// final 0x10), when a tester of higher priority takes it over, at the
// retention or at the shutdown; only a configuration without that limit (0
// or 255 response pendings) lets an application that never answers hold
// the worker until then.
template <typename Future>
bool wait_for_reply(const Future& future, const Context& context)
{
    // The future is checked before the cancel, so a reply that is ready wins over a cancel given
    // at the same time. True only means that get() will not block: it may still throw, which the
    // catch blocks of the callers handle.
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        if (context.is_cancel_requested()) {
            return false;
        }
    }
    return true;
}

// One service instance: its discovery and its fire-and-forget calls. A
// released future withdraws its call, so each is kept until answered: a
// Confirmation right after another must not take the first one back before
// the application ran it.
template <typename Proxy>
class Instance {
public:
    // Only stores the id; the search begins with start().
    explicit Instance(std::string id) : id(std::move(id)) {}
    void start() { discovery.start_find_service(id); }
    void stop() { discovery.stop_find_service(); }
    // Asked anew for each call, since a service can come and go. Callers have to check for null
    // and do not keep the pointer beyond the call.
    Proxy* available() { return discovery.is_service_available() ? discovery.get_proxy() : nullptr; }
    template <typename Future>
    void hold(Future future)
    {
        // On the heap the future keeps its address while the list grows and shifts. As
        // shared_ptr<void>, futures of different types fit into one list, and each is still
        // destroyed as its own type.
        auto holder = std::make_shared<Future>(std::move(future));
        // Declared before the lock and therefore destroyed after it is released: the futures given
        // up here end without the mutex held, so whatever their destructors do cannot hold up
        // another hold().
        std::vector<std::shared_ptr<void>> done;
        std::lock_guard lock(mutex);
        // Answered calls go first, so that they do not count towards the bound. Copying the
        // pointer into done keeps the future alive past its removal from the list.
        std::erase_if(held, [&](const Held& call) {
            if (!call.answered()) {
                return false;
            }
            done.push_back(call.future);
            return true;
        });
        // An application that never answers must not make the list grow
        // without end: past the bound the oldest call is given up.
        if (held.size() >= max_held) {
            // With 64 calls still open the oldest goes, and the new one makes it 64 again. Had one
            // of them been answered, 63 would be left and none given up.
            done.push_back(held.front().future);
            held.erase(held.begin());
        }
        // Taken before holder is moved from, which leaves it null. The plain pointer in the lambda
        // stays valid because the same Held owns the future, and the wait of zero seconds only
        // asks for the state without blocking.
        const Future* call = holder.get();
        held.push_back(Held{std::move(holder), [call] {
                                return call->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                            }});
    }

private:
    struct Held {
        std::shared_ptr<void> future;
        std::function<bool()> answered;
    };
    static constexpr std::size_t max_held = 64;

    std::string id;
    foundation::Service_discovery<Proxy> discovery;
    std::mutex mutex;
    // Oldest first: new calls are added at the back and removal keeps the order, so front() is the
    // one to give up.
    std::vector<Held> held;
};

class Security_access_impl final : public Security_access_interface {
    using Proxy = securityaccess::proxy::SecurityAccessProxy;
    using Failed = securityaccess::SecurityAccess::UDSServiceFailed;

public:
    explicit Security_access_impl(const std::string& id) : instance(id) {}
    void start_find_service() override { instance.start(); }
    void stop_find_service() override { instance.stop(); }

    Uds_response_code_type get_seed(const Bytes& data_record, const Meta_info& meta, Bytes& seed,
                                    const Context& context) override
    {
        OZ_DM_LOG_INFO("Security_access_interface_impl::get_seed");
        Proxy* proxy = instance.available();
        if (proxy == nullptr) {
            OZ_DM_LOG_ERROR("Security_access_interface_impl::get_seed: Service not available");
            return general_reject;
        }
        try {
            auto future = proxy->GetSeed(data_record, meta);
            // On a cancel the return releases the local future, which withdraws the call; an
            // answer that comes later is not taken.
            if (!wait_for_reply(future, context)) {
                OZ_DM_LOG_INFO("Security_access_interface_impl::get_seed: Cancelled");
                return general_reject;
            }
            const auto output = future.get();
            // Appended, not assigned: bytes already in seed stay in front. The paths that return a
            // code other than 0 leave seed as it was.
            seed.insert(seed.end(), output.seed.begin(), output.seed.end());
            return 0;
        } catch (const Failed& e) {
            // The application's own refusal, thrown by get(). This catch has to stay ahead of the
            // general one, which would take the error first if its type derives from
            // std::exception, and the code would be lost.
            OZ_DM_LOG_INFO("Security_access_interface_impl::get_seed: Caught UDS NRC code " +
                           std::to_string(static_cast<int>(e.seed_failed_code)));
            return refusal(e.seed_failed_code);
        } catch (const std::exception& e) {
            OZ_DM_LOG_ERROR(std::string("Security_access_interface_impl::get_seed: Caught a \"") + e.what() +
                            "\" exception");
        } catch (...) {
            OZ_DM_LOG_ERROR("Security_access_interface_impl::get_seed: Caught an unknown exception");
        }
        // Reached only after one of the two general catch blocks has logged the exception.
        return general_reject;
    }

    Uds_response_code_type compare_key(const Bytes& key, const Meta_info& meta, std::uint8_t& result,
                                       const Context& context) override
    {
        OZ_DM_LOG_INFO("Security_access_interface_impl::compare_key");
        Proxy* proxy = instance.available();
        if (proxy == nullptr) {
            OZ_DM_LOG_ERROR("Security_access_interface_impl::compare_key: Service not available");
            return general_reject;
        }
        try {
            auto future = proxy->CompareKey(key, meta);
            if (!wait_for_reply(future, context)) {
                OZ_DM_LOG_INFO("Security_access_interface_impl::compare_key: Cancelled");
                return general_reject;
            }
            // The return value 0 only says that the application answered. What it found out about
            // the key is in result, so the caller has to look at both; result is not written when
            // the call fails.
            result = static_cast<std::uint8_t>(future.get().result);
            return 0;
        } catch (const Failed& e) {
            OZ_DM_LOG_INFO("Security_access_interface_impl::compare_key: Caught UDS NRC code " +
                           std::to_string(static_cast<int>(e.key_failed_code)));
            return refusal(e.key_failed_code);
        } catch (const std::exception& e) {
            OZ_DM_LOG_ERROR(std::string("Security_access_interface_impl::compare_key: Caught a \"") + e.what() +
                            "\" exception");
        } catch (...) {
            OZ_DM_LOG_ERROR("Security_access_interface_impl::compare_key: Caught an unknown exception");
        }
        return general_reject;
    }

    void cancel(const Meta_info& meta) override
    {
        OZ_DM_LOG_INFO("Security_access_interface_impl::cancel");
        Proxy* proxy = instance.available();
        if (proxy == nullptr) {
            return;
        }
        try {
            OZ_DM_LOG_INFO("Security_access_interface_impl::cancel: call proxy->Cancel");
            // The future must not be dropped here, although nobody waits for it: the cancel could
            // be withdrawn before the application ran it.
            instance.hold(proxy->Cancel(meta));
        } catch (const std::exception& e) {
            OZ_DM_LOG_ERROR(std::string("Security_access_interface_impl::cancel: Caught a \"") + e.what() +
                            "\"exception");
        } catch (...) {
            OZ_DM_LOG_ERROR("Security_access_interface_impl::cancel: Caught an unknown exception");
        }
    }

private:
    Instance<Proxy> instance;
};

class Generic_uds_service_impl final : public Generic_uds_service_interface {
    using Proxy = genericuds::proxy::GenericUDSServiceProxy;
    using Failed = genericuds::GenericUDSService::UDSServiceFailed;

public:
    explicit Generic_uds_service_impl(const std::string& id) : instance(id) {}
    void start_find_service() override { instance.start(); }
    void stop_find_service() override { instance.stop(); }

    std::pair<Uds_response_code_type, Bytes> handle_message(std::uint8_t sid, const Bytes& request_data,
                                                            const Meta_info& meta, const Context& context) override
    {
        OZ_DM_LOG_INFO("Generic_uds_service_interface_impl::handle_message");
        Proxy* proxy = instance.available();
        if (proxy == nullptr) {
            OZ_DM_LOG_ERROR("Generic_uds_service_interface_impl::handle_message: Service not available");
            return {general_reject, {}};
        }
        try {
            auto future = proxy->HandleMessage(sid, request_data, meta);
            if (!wait_for_reply(future, context)) {
                OZ_DM_LOG_INFO("Generic_uds_service_interface_impl::handle_message: canceled");
                return {general_reject, {}};
            }
            // Only this return carries response bytes. The refusals and failures in this method
            // pair their code with an empty buffer.
            return {0, future.get().response_data};
        } catch (const Failed& e) {
            OZ_DM_LOG_INFO("Generic_uds_service_interface_impl::handle_message: Caught UDS NRC code " +
                           std::to_string(static_cast<int>(e.response_code)));
            return {refusal(e.response_code), {}};
        } catch (const std::exception& e) {
            OZ_DM_LOG_ERROR(std::string("Generic_uds_service_interface_impl::handle_message: Caught a \"") + e.what() +
                            "\"exception");
        } catch (...) {
            OZ_DM_LOG_ERROR("Generic_uds_service_interface_impl::handle_message: Caught an unknown exception");
        }
        return {general_reject, {}};
    }

    // Gives the caller no sign of failure: without a proxy there is nobody to tell, and an
    // exception is only logged.
    void cancel(const Meta_info& meta) override
    {
        OZ_DM_LOG_INFO("Generic_uds_service_interface_impl::cancel");
        Proxy* proxy = instance.available();
        if (proxy == nullptr) {
            return;
        }
        try {
            instance.hold(proxy->Cancel(meta));
        } catch (const std::exception& e) {
            OZ_DM_LOG_ERROR(std::string("Generic_uds_service_interface_impl::cancel: Caught a \"") + e.what() +
                            "\"exception");
        } catch (...) {
            OZ_DM_LOG_ERROR("Generic_uds_service_interface_impl::cancel: Caught an unknown exception");
        }
    }

private:
    Instance<Proxy> instance;
};

class Service_validation_impl final : public Service_validation_interface {
    using Proxy = servicevalidation::proxy::ServiceValidationProxy;
    using Failed = servicevalidation::ServiceValidation::UDSServiceFailed;

public:
    explicit Service_validation_impl(const std::string& id) : instance(id) {}
    void start_find_service() override { instance.start(); }
    void stop_find_service() override { instance.stop(); }

    Uds_response_code_type validate(conversation::Conversation& conversation, const Context& context) override
    {
        Proxy* proxy = instance.available();
        // Here a missing service is a refusal: a configured validation whose application cannot be
        // reached stops the request with 0x10. Only a validation without a configured id passes
        // unasked, and that is decided earlier, in Service_validation::validate().
        if (proxy == nullptr || conversation.get_request() == nullptr) {
            return general_reject;
        }
        try {
            auto future =
                proxy->Validate(conversation.get_request()->get_payload(), conversation.get_request_meta_info());
            if (!wait_for_reply(future, context)) {
                OZ_DM_LOG_INFO("Service_validation_interface_impl::validate: Cancelled");
                return general_reject;
            }
            // No value is taken from the reply, but get() has to be called: it throws the
            // application's refusal, which would otherwise go unnoticed and count as consent.
            future.get();
            return 0;
        } catch (const Failed& e) {
            OZ_DM_LOG_INFO("Service_validation_interface_impl::validate: Caught UDS NRC code " +
                           std::to_string(static_cast<int>(e.response_code)));
            return refusal(e.response_code);
        } catch (const std::exception& e) {
            OZ_DM_LOG_ERROR(std::string("Service_validation_interface_impl::validate: Caught a \"") + e.what() +
                            "\"exception");
        } catch (...) {
            OZ_DM_LOG_ERROR("Service_validation_interface_impl::validate: Caught an unknown exception");
        }
        return general_reject;
    }

    void confirmation(types::ConfirmationStatusType status, conversation::Conversation& conversation) override
    {
        Proxy* proxy = instance.available();
        // The status is dropped when the service is gone; it is not kept for a later delivery.
        if (proxy == nullptr) {
            return;
        }
        try {
            OZ_DM_LOG_INFO("Service_validation_interface_impl::confirmation: call proxy->Confirmation");
            instance.hold(proxy->Confirmation(status, conversation.get_request_meta_info()));
        } catch (...) {
            // Nothing thrown by the call leaves this method, so Service_validation::confirm() goes
            // on to the next application in its list and its caller can still erase the entry.
            OZ_DM_LOG_ERROR("Service_validation_interface_impl::confirmation: Caught an unknown exception");
        }
    }

private:
    Instance<Proxy> instance;
};

class Data_element_impl final : public Data_element_interface {
    using Proxy = data_element_uint8::proxy::DataElement_uint8Proxy;

public:
    explicit Data_element_impl(const std::string& id) : instance(id) {}
    void start_find_service() override { instance.start(); }
    void stop_find_service() override { instance.stop(); }

    Uds_response_code_type read(conversation::Conversation& conversation, const Context& context,
                                std::uint8_t& value) override
    {
        Proxy* proxy = instance.available();
        if (proxy == nullptr) {
            OZ_DM_LOG_ERROR("Data_element_interface_impl::read: Data element proxy is not available");
            return general_reject;
        }
        try {
            auto future = proxy->Read(conversation.get_request_meta_info());
            if (!wait_for_reply(future, context)) {
                OZ_DM_LOG_INFO("Data_element_interface_impl::read: Cancelled");
                // Unlike the other calls, a cancelled read does not return 0x10, which here stands
                // for a missing service or a failed read. In none of these cases is value written.
                return no_processing_no_response;
            }
            value = future.get().data_element;
            return 0;
        } catch (const std::future_error& e) {
            // There is no catch for a refusal with a code here: whatever the application throws is
            // logged and ends as 0x10.
            OZ_DM_LOG_ERROR("Data_element_interface_impl::read: proxy read: Caught a future_error with code \"" +
                            e.code().message() + "\"\nMessage: \"" + e.what() + "\"");
        } catch (...) {
            OZ_DM_LOG_ERROR("Data_element_interface_impl::read: proxy read: Caught an unknown exception");
        }
        return general_reject;
    }

    void cancel(conversation::Conversation& conversation) override
    {
        OZ_DM_LOG_INFO("Data_element_interface_impl::cancel");
        Proxy* proxy = instance.available();
        if (proxy == nullptr) {
            return;
        }
        try {
            instance.hold(proxy->Cancel(conversation.get_request_meta_info()));
        } catch (const std::exception& e) {
            OZ_DM_LOG_ERROR(std::string("Data_element_interface_impl::cancel: Caught a \"") + e.what() +
                            "\" exception");
        } catch (...) {
            OZ_DM_LOG_ERROR("Data_element_interface_impl::cancel: Caught an unknown exception");
        }
    }

private:
    Instance<Proxy> instance;
};

} // namespace

std::unique_ptr<Service_validation_interface>
App_interface_factory::create_service_validation_interface(const std::string& id)
{
    // An Instance holds a mutex and can be neither copied nor moved, so the object is built in
    // place on the heap, and the caller owns it. The caller also has to start the discovery.
    return std::make_unique<Service_validation_impl>(id);
}

std::unique_ptr<Generic_uds_service_interface>
App_interface_factory::create_generic_uds_service_interface(const std::string& id)
{
    return std::make_unique<Generic_uds_service_impl>(id);
}

std::unique_ptr<Security_access_interface>
App_interface_factory::create_security_access_interface(const std::string& id)
{
    return std::make_unique<Security_access_impl>(id);
}

std::unique_ptr<Data_element_interface> App_interface_factory::create_data_element_interface(const std::string& id)
{
    // Each call makes a separate object with its own discovery and its own list of open calls,
    // even for an id used before. Sharing one per id is left to the caller, as
    // Service_validation::add_interface() does for validations.
    return std::make_unique<Data_element_impl>(id);
}

} // namespace oz::dm::dcm::app_interface
