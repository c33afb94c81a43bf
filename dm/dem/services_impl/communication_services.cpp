#include "dem/services_impl/communication_services.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dem/dtc/dtc.h"
#include "dem/event/event.h"
#include "dem/service_manager/diagnostic_request_dcm_dem_interface.h"
#include "dem/services_impl/wrapper_log_texts.h"
#include "dem/thread_pools/dem_thread_pool_interface.h"
#include "oz/dm/dem/DTCInformation.h"
#include "oz/dm/dem/DiagnosticEvent.h"
#include "oz/dm/dem/DiagnosticEventMemory.h"
#include "oz/dm/dem/DiagnosticMonitor.h"
#include "oz/dm/dem/DiagnosticServer.h"
#include "oz/dm/dem/Indicator.h"
#include "oz/dm/dem/OperationCycle.h"
#include "oz/dm/dem/clear_condition/ClearCondition.h"
#include "oz/dm/dem/enable_condition/EnableCondition.h"
#include "oz/dm/data_element_uint16/DataElement_uint16.h"
#include "oz/dm/data_element_uint32/DataElement_uint32.h"
#include "oz/dm/data_element_uint8/DataElement_uint8.h"
#include "oz/dm/data_element_vector_uint8/DataElement_vector_uint8.h"
#include "oz/dm/foundation/logging.h"
#include "oz/dm/foundation/service_discovery.h"

namespace oz::dm::dem {

namespace {

using Mode = oz::com::cpp_binding::Method_call_processing_mode;

template <typename T>
nx::com::Future<T> ready(T value)
{
    nx::com::Promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

// Runs `read` on pool 0, where the objects it reads are owned, and answers
// with its result.
template <typename T, typename Read>
nx::com::Future<T> on_pool0(Dem_thread_pool_interface* pool, std::uint16_t task, Read read)
{
    nx::com::Promise<T> promise;
    auto result = promise.get_future();
    if (pool == nullptr) {
        promise.set_value(T{});
        return result;
    }
    pool->post_task(Dem_task{
        task, [read = std::move(read), promise = std::move(promise)]() mutable { promise.set_value(read()); }, false});
    return result;
}

// Creation, offer and withdrawal of one skeleton; failures of the middleware
// are logged here and never leave the wrapper.
template <typename Interface, typename Skeleton>
class Skeleton_holder : public Interface {
public:
    Skeleton_holder(Wrapper_kind kind, std::uint32_t id, std::string port_instance_id)
        : texts(wrapper_log_texts(kind, id)), port_instance_id(std::move(port_instance_id))
    {}

    // The one failure that leaves the wrapper: a DEM that runs without one
    // of its configured services would look healthy while nobody reaches it.
    void create_skeleton() override
    {
        try {
            skeleton.reset();
            skeleton = make_skeleton();
        } catch (const std::exception& error) {
            OZ_DM_LOG_ERROR(texts.error("create_skeleton", error.what()));
            throw std::runtime_error("no skeleton for port instance \"" + port_instance_id + "\": " + error.what());
        }
    }
    void offer_service() override
    {
        guarded("offer_service", [&](auto& s) {
            log_info(texts.offer_begin);
            s.OfferService();
            log_info(texts.offer_done);
        });
    }
    void stop_offer_service() override
    {
        guarded("stop_offer_service", [&](auto& s) {
            log_info(texts.stop_begin);
            s.StopOfferService();
            log_info(texts.stop_done);
        });
    }
    bool has_skeleton() const override { return skeleton != nullptr; }

protected:
    virtual std::unique_ptr<Skeleton> make_skeleton()
    {
        return std::make_unique<Skeleton>(nx::com::runtime::Instance_id(port_instance_id), Mode::event);
    }
    // Runs `operation` on the skeleton; false after logging when the
    // middleware refused, or when there is no skeleton yet.
    template <typename Operation>
    bool guarded(const char* name, Operation&& operation)
    {
        try {
            if (!skeleton) {
                throw std::logic_error("no skeleton created");
            }
            operation(*skeleton);
            return true;
        } catch (const std::exception& error) {
            OZ_DM_LOG_ERROR(texts.error(name, error.what()));
        } catch (...) {
            OZ_DM_LOG_ERROR(texts.error(name, nullptr));
        }
        return false;
    }
    static void log_info(const std::string& line)
    {
        if (!line.empty()) {
            OZ_DM_LOG_INFO(line);
        }
    }

    Wrapper_log_texts texts;
    std::string port_instance_id;
    std::unique_ptr<Skeleton> skeleton;
};

class Operation_cycle_wrapper final :
    public Skeleton_holder<Operation_cycle_service_wrapper, skeleton::OperationCycleSkeleton> {
public:
    using Skeleton_holder::Skeleton_holder;
    void update_state(std::uint8_t state) override
    {
        guarded("update_state", [&](auto& s) { s.State.Update(state); });
    }
    void register_set_handler(Set_handler handler) override
    {
        guarded("register_set_handler", [&](auto& s) {
            log_info(texts.set_handler_begin);
            s.State.RegisterSetHandler(
                [handler = std::move(handler)](const std::uint8_t& requested) { return handler(requested); });
        });
    }
};

class Indicator_wrapper final : public Skeleton_holder<Indicator_service_wrapper, skeleton::IndicatorSkeleton> {
public:
    using Skeleton_holder::Skeleton_holder;
    void update_indicator_status(std::uint8_t status) override
    {
        guarded("update_indicator_status",
                [&](auto& s) { s.IndicatorStatus.Update(static_cast<types::IndicatorStatusType>(status)); });
    }
    void register_get_handler(Get_handler handler) override
    {
        guarded("register_get_handler", [&](auto& s) {
            log_info(texts.get_handler_begin);
            s.IndicatorStatus.RegisterGetHandler(std::move(handler));
            log_info(texts.get_handler_done);
        });
    }
};

// The DiagnosticEvent methods read the event on pool 0.
class Event_skeleton final : public skeleton::DiagnosticEventSkeleton {
public:
    using DiagnosticEventSkeleton::DiagnosticEventSkeleton;
    nx::com::Future<DiagnosticEvent::FaultDetectionCounter::Output> FaultDetectionCounter() override
    {
        return on_pool0<DiagnosticEvent::FaultDetectionCounter::Output>(
            pool.load(), task_id::fault_detection_counter_getter, [event = event.load()] {
                return DiagnosticEvent::FaultDetectionCounter::Output{event ? event->get_fault_detection_counter()
                                                                            : std::int8_t{0}};
            });
    }
    nx::com::Future<DiagnosticEvent::GetDTCOfEvent::Output> GetDTCOfEvent(const types::DTCFormatType& format) override
    {
        return on_pool0<DiagnosticEvent::GetDTCOfEvent::Output>(
            pool.load(), task_id::event_status_getter, [event = event.load(), format] {
                return DiagnosticEvent::GetDTCOfEvent::Output{
                    event ? event->get_dtc_of_event(static_cast<std::uint8_t>(format)) : 0U};
            });
    }
    nx::com::Future<DiagnosticEvent::GetDebouncingOfEvent::Output> GetDebouncingOfEvent() override
    {
        return on_pool0<DiagnosticEvent::GetDebouncingOfEvent::Output>(
            pool.load(), task_id::debouncing_getter, [event = event.load()] {
                return DiagnosticEvent::GetDebouncingOfEvent::Output{event ? event->get_debouncing_status()
                                                                           : std::uint8_t{0}};
            });
    }
    std::atomic<Event*> event{nullptr};
    std::atomic<Dem_thread_pool_interface*> pool{nullptr};
};

class Diagnostic_event_wrapper final : public Skeleton_holder<Diagnostic_event_service_wrapper, Event_skeleton> {
public:
    using Skeleton_holder::Skeleton_holder;
    bool update_event_status(std::uint8_t status) override
    {
        return guarded("update", [&](auto& s) { s.EventStatus.Update(status); });
    }
    void set_event(Event& bound, Dem_thread_pool_interface& pool0) override
    {
        if (skeleton) {
            skeleton->event.store(&bound);
            skeleton->pool.store(&pool0);
        }
    }
};

class Dtc_information_skeleton final : public skeleton::DTCInformationSkeleton {
public:
    using DTCInformationSkeleton::DTCInformationSkeleton;
    nx::com::Future<DTCInformation::GetCurrentStatus::Output> GetCurrentStatus(const std::uint32_t& number) override
    {
        return on_pool0<DTCInformation::GetCurrentStatus::Output>(
            pool.load(), task_id::dtc_status_getter, [dtcs = dtcs.load(), number] {
                DTCInformation::GetCurrentStatus::Output output{};
                if (dtcs != nullptr) {
                    if (auto found = dtcs->find(number); found != dtcs->end()) {
                        output.status = found->second->get_status();
                    }
                }
                return output;
            });
    }
    std::atomic<const std::map<std::uint32_t, Dtc*>*> dtcs{nullptr};
    std::atomic<Dem_thread_pool_interface*> pool{nullptr};
};

class Dtc_information_wrapper final :
    public Skeleton_holder<Dtc_information_service_wrapper, Dtc_information_skeleton> {
public:
    using Skeleton_holder::Skeleton_holder;
    bool send_dtc_status_changed(const Dtc_status_change& change) override
    {
        return guarded("send_dtc_status_changed", [&](auto& s) {
            s.DTCStatusChanged.Send(
                types::DTCStatusChangedType{change.dtc_number, change.old_status, change.new_status});
        });
    }
    void set_references(const std::map<std::uint32_t, Dtc*>& dtcs, Dem_thread_pool_interface& pool0) override
    {
        if (skeleton) {
            skeleton->dtcs.store(&dtcs);
            skeleton->pool.store(&pool0);
        }
    }
};

// Event memories are cleared through the communication core only.
class Event_memory_skeleton final : public skeleton::DiagnosticEventMemorySkeleton {
public:
    using DiagnosticEventMemorySkeleton::DiagnosticEventMemorySkeleton;
    nx::com::Future<void> Clear(const std::uint32_t&) override
    {
        nx::com::Promise<void> promise;
        promise.set_exception(std::make_exception_ptr(DiagnosticEventMemory::ClearFailedReason(0)));
        return promise.get_future();
    }
};

class Diagnostic_memory_wrapper final :
    public Skeleton_holder<Diagnostic_event_memory_service_wrapper, Event_memory_skeleton> {
public:
    using Skeleton_holder::Skeleton_holder;
    bool update_number_of_stored_events(std::uint32_t count) override
    {
        return guarded("update_number_of_stored_events", [&](auto& s) { s.NumberOfStoredEventEntries.Update(count); });
    }
};

template <typename Skeleton>
class Condition_wrapper final : public Skeleton_holder<Condition_service_wrapper, Skeleton> {
public:
    using Skeleton_holder<Condition_service_wrapper, Skeleton>::Skeleton_holder;
    bool update_state(bool state) override
    {
        return this->guarded("update_state", [&](auto& s) { s.State.Update(state); });
    }
    void register_get_handler(Condition_service_wrapper::Get_handler handler) override
    {
        this->guarded("register_get_handler", [&](auto& s) {
            this->log_info(this->texts.get_handler_begin);
            s.State.RegisterGetHandler(std::move(handler));
            this->log_info(this->texts.get_handler_done);
        });
    }
    void register_set_handler(Condition_service_wrapper::Set_handler handler) override
    {
        this->guarded("register_set_handler", [&](auto& s) {
            this->log_info(this->texts.set_handler_begin);
            s.State.RegisterSetHandler(
                [handler = std::move(handler)](const bool& requested) { return handler(requested); });
        });
    }
};

class Server_skeleton final : public skeleton::DiagnosticServerSkeleton {
public:
    using DiagnosticServerSkeleton::DiagnosticServerSkeleton;
    nx::com::Future<void> EnableControlDTC() override
    {
        nx::com::Promise<void> promise;
        auto result = promise.get_future();
        auto* target = service_manager.load();
        if (target == nullptr) {
            // Nothing attached: the caller must not take the call for done.
            promise.set_exception(std::make_exception_ptr(std::runtime_error("no DTC setting control attached")));
            return result;
        }
        bool switched_on = false;
        try {
            // Waited for without a time-out: the answer comes from pool 0,
            // the event manager's own worker, whose every task is bounded
            // (each of its waits for an application or the storage has a
            // time-out) and which breaks the promise at once once stopped.
            // A time-out here would tell the application "not switched on"
            // while the switch it asked for still happens after the answer.
            switched_on = target->control_dtc_settings(true).get();
        } catch (const std::exception&) {
            // The DEM stopped before it answered.
        }
        if (switched_on) {
            promise.set_value();
        } else {
            promise.set_exception(std::make_exception_ptr(std::runtime_error("DTC setting not switched on")));
        }
        return result;
    }
    std::atomic<Diagnostic_request_dcm_dem_interface*> service_manager{nullptr};
};

class Diagnostic_server_wrapper final : public Skeleton_holder<Diagnostic_server_service_wrapper, Server_skeleton> {
public:
    explicit Diagnostic_server_wrapper(std::string port)
        : Skeleton_holder(Wrapper_kind::diagnostic_server, 0, std::move(port))
    {}
    bool update(types::ControlDtcStatusType status) override
    {
        return guarded("update", [&](auto& s) { s.ControlDTCStatus.Update(status); });
    }
    void set_dcm_dem_interface(Diagnostic_request_dcm_dem_interface& manager) override
    {
        if (skeleton) {
            skeleton->service_manager.store(&manager);
        }
    }
};

// An application's DiagnosticMonitor: found by its instance id, subscribed
// once found; each update hands out only the samples that arrived since the
// last one, so that no result is reported twice.
class Monitor_proxy final :
    public Diagnostic_monitor_proxy,
    public foundation::Service_discovery<proxy::DiagnosticMonitorProxy> {
public:
    static constexpr std::size_t cache_size = 32;
    static constexpr std::uint8_t newest_of_last_update = 1;

    static constexpr std::chrono::milliseconds reply_timeout{2000};

    explicit Monitor_proxy(std::string port_instance_id) : port_instance_id(std::move(port_instance_id)) {}
    // The subscription's receive handler may still run on its strand while
    // this object goes (the proxy, and with it the subscription, belongs to
    // the base and is destroyed last): it reaches only the shared receivers,
    // which from here on call nobody, and a call under way ends first.
    ~Monitor_proxy() override
    {
        stop_discovery();
        std::unique_lock lock(receivers->mutex);
        receivers->closed = true;
        receivers->idle.wait(lock, [&] { return receivers->running == 0; });
        receivers->handlers.clear();
    }

    bool is_monitor_available() override { return is_service_available(); }
    void update() override
    {
        if (auto* monitor = available_proxy()) {
            monitor->MonitorAction.update();
        }
    }
    std::vector<std::shared_ptr<const std::uint8_t>> get_cached_samples() override
    {
        std::vector<std::shared_ptr<const std::uint8_t>> samples;
        if (auto* monitor = available_proxy()) {
            for (const auto& sample : monitor->MonitorAction.get_cached_samples()) {
                if (sample) {
                    samples.push_back(std::make_shared<const std::uint8_t>(static_cast<std::uint8_t>(*sample)));
                }
            }
        }
        return samples;
    }
    // Nobody waits for the reply: a silent application must hold no worker
    // of the pool that also runs captures and clear flushes. The call lives
    // only as long as its future, so the proxy keeps each one until it was
    // answered or its time-out passed; both are looked at, and a failure or
    // time-out logged, when the next InitMonitor goes out.
    void InitMonitor(std::uint8_t reason) override
    {
        auto* monitor = available_proxy();
        if (monitor == nullptr) {
            OZ_DM_LOG_ERROR("Diagnostic_monitor_proxy_impl::init_monitor: Diagnostic monitor proxy does not exist");
            return;
        }
        try {
            auto call = monitor->InitMonitor(static_cast<types::InitMonitorReasonType>(reason));
            std::lock_guard lock(calls_mutex);
            settle_calls();
            calls.push_back(Pending_call{std::move(call), std::chrono::steady_clock::now() + reply_timeout});
        } catch (const std::exception& error) {
            OZ_DM_LOG_ERROR(std::string("Diagnostic_monitor_proxy_impl::init_monitor: Caught a \"") + error.what() +
                            "\"exception");
        }
    }
    void add_receive_handler(std::function<void()> handler) override
    {
        std::lock_guard lock(receivers->mutex);
        receivers->handlers.push_back(std::move(handler));
    }
    void start_discovery() override
    {
        if (!started.exchange(true)) {
            start_find_service(port_instance_id);
        }
    }
    void stop_discovery() override
    {
        if (started.exchange(false)) {
            stop_find_service();
            end_subscription();
        }
    }

protected:
    void on_find_service_result(proxy::DiagnosticMonitorProxy* monitor) override
    {
        if (monitor == nullptr || subscribed) {
            return;
        }
        subscribed = true;
        try {
            monitor->MonitorAction.set_receive_handler([shared = receivers] { shared->notify(); });
            monitor->MonitorAction.subscribe(newest_of_last_update, cache_size);
        } catch (const std::exception& error) {
            OZ_DM_LOG_ERROR(std::string("Diagnostic_monitor_proxy_impl::subscribe: Caught a \"") + error.what() +
                            "\"exception");
        }
    }

private:
    // After the find ended, whose strand alone subscribes: no sample is
    // delivered to the DEM once it stopped listening.
    void end_subscription()
    {
        auto* monitor = get_proxy();
        if (!subscribed || monitor == nullptr) {
            return;
        }
        subscribed = false;
        try {
            monitor->MonitorAction.unset_receive_handler();
            monitor->MonitorAction.unsubscribe();
        } catch (const std::exception& error) {
            OZ_DM_LOG_ERROR(std::string("Diagnostic_monitor_proxy_impl::unsubscribe: Caught a \"") + error.what() +
                            "\"exception");
        }
    }
    proxy::DiagnosticMonitorProxy* available_proxy() { return is_service_available() ? get_proxy() : nullptr; }

    struct Receivers {
        std::mutex mutex;
        std::condition_variable idle;
        std::vector<std::function<void()>> handlers;
        unsigned running = 0;
        bool closed = false;

        void notify()
        {
            std::vector<std::function<void()>> current;
            {
                std::lock_guard lock(mutex);
                if (closed) {
                    return;
                }
                current = handlers;
                ++running;
            }
            // Counted off also when a handler throws.
            struct Done {
                Receivers& self;
                ~Done()
                {
                    std::lock_guard lock(self.mutex);
                    if (--self.running == 0) {
                        self.idle.notify_all();
                    }
                }
            } done{*this};
            for (auto& handler : current) {
                handler();
            }
        }
    };

    struct Pending_call {
        nx::com::Future<void> reply;
        std::chrono::steady_clock::time_point deadline;
    };

    // Drops the calls that were answered or timed out (under calls_mutex).
    void settle_calls()
    {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(calls, [&](Pending_call& call) {
            if (call.reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
                try {
                    call.reply.get();
                } catch (const std::exception& error) {
                    OZ_DM_LOG_ERROR(std::string("Diagnostic_monitor_proxy_impl::init_monitor: the reply failed: ") +
                                    error.what());
                } catch (...) {
                    OZ_DM_LOG_ERROR("Diagnostic_monitor_proxy_impl::init_monitor: the reply failed");
                }
                return true;
            }
            if (now >= call.deadline) {
                OZ_DM_LOG_ERROR("Diagnostic_monitor_proxy_impl::init_monitor: no reply within " +
                                std::to_string(reply_timeout.count()) + " ms");
                return true;
            }
            return false;
        });
    }

    std::string port_instance_id;
    std::atomic<bool> started{false};
    bool subscribed = false; // touched on the find's strand, or once it ended
    std::shared_ptr<Receivers> receivers = std::make_shared<Receivers>();
    // Go before the base's proxy that the calls went through.
    std::mutex calls_mutex;
    std::vector<Pending_call> calls;
};

// An application's DataElement service of one data kind, found by its
// instance id once the first handler is bound to it.
template <typename Proxy, typename T>
class Data_element_service final : public Data_element_proxy, public foundation::Service_discovery<Proxy> {
public:
    Data_element_service(std::string port_instance_id, Data_element_kind kind)
        : port_instance_id(std::move(port_instance_id)), data_kind(kind)
    {}
    ~Data_element_service() override { stop_discovery(); }

    Data_element_kind kind() const override { return data_kind; }
    using Data_element_proxy::bind;
    bool bind(External_data_element_data_type_handler<T>& handler, Dem_thread_pool_interface& pool2) override
    {
        handler.set_proxy([this] { return this->is_service_available(); },
                          [this](const Meta_info& meta) {
                              return found().Read(meta).then(
                                  [](auto answer) -> T { return std::move(answer.get().data_element); });
                          },
                          [this](const Meta_info& meta) { return found().Cancel(meta); }, &pool2);
        return true;
    }
    void start_discovery() override
    {
        if (!started.exchange(true)) {
            this->start_find_service(port_instance_id);
        }
    }
    void stop_discovery() override
    {
        if (started.exchange(false)) {
            this->stop_find_service();
        }
    }

private:
    // The handler asks for availability first; the service may go in between.
    Proxy& found()
    {
        auto* proxy = this->is_service_available() ? this->get_proxy() : nullptr;
        if (proxy == nullptr) {
            throw std::runtime_error("Service not available exception");
        }
        return *proxy;
    }

    std::string port_instance_id;
    Data_element_kind data_kind;
    std::atomic<bool> started{false};
};

class Communication_service_factory final : public Service_factory {
public:
    std::unique_ptr<Operation_cycle_service_wrapper> create_operation_cycle_wrapper(std::uint32_t id,
                                                                                    const std::string& port) override
    {
        return std::make_unique<Operation_cycle_wrapper>(Wrapper_kind::operation_cycle, id, port);
    }
    std::unique_ptr<Indicator_service_wrapper> create_indicator_wrapper(std::uint32_t id,
                                                                        const std::string& port) override
    {
        return std::make_unique<Indicator_wrapper>(Wrapper_kind::indicator, id, port);
    }
    std::unique_ptr<Diagnostic_event_service_wrapper> create_diagnostic_event_wrapper(std::uint32_t id,
                                                                                      const std::string& port) override
    {
        return std::make_unique<Diagnostic_event_wrapper>(Wrapper_kind::diagnostic_event, id, port);
    }
    std::unique_ptr<Dtc_information_service_wrapper> create_dtc_information_wrapper(std::uint32_t id,
                                                                                    const std::string& port) override
    {
        return std::make_unique<Dtc_information_wrapper>(Wrapper_kind::dtc_information, id, port);
    }
    std::unique_ptr<Diagnostic_event_memory_service_wrapper>
    create_diagnostic_memory_wrapper(std::uint32_t id, const std::string& port) override
    {
        return std::make_unique<Diagnostic_memory_wrapper>(Wrapper_kind::diagnostic_event_memory, id, port);
    }
    std::unique_ptr<Condition_service_wrapper> create_condition_wrapper(Condition_service_kind kind, std::uint32_t id,
                                                                        const std::string& port) override
    {
        if (kind == Condition_service_kind::clear) {
            return std::make_unique<Condition_wrapper<clear_condition::skeleton::ClearConditionSkeleton>>(
                Wrapper_kind::clear_condition, id, port);
        }
        return std::make_unique<Condition_wrapper<enable_condition::skeleton::EnableConditionSkeleton>>(
            Wrapper_kind::enable_condition, id, port);
    }
    std::unique_ptr<Diagnostic_server_service_wrapper>
    create_diagnostic_server_wrapper(const std::string& port) override
    {
        return std::make_unique<Diagnostic_server_wrapper>(port);
    }
    std::unique_ptr<Data_element_proxy> create_data_element_proxy(std::uint32_t, const std::string& port,
                                                                  Data_element_kind kind) override
    {
        switch (kind) {
        case Data_element_kind::uint8:
            return std::make_unique<
                Data_element_service<data_element_uint8::proxy::DataElement_uint8Proxy, std::uint8_t>>(port, kind);
        case Data_element_kind::uint16:
            return std::make_unique<
                Data_element_service<data_element_uint16::proxy::DataElement_uint16Proxy, std::uint16_t>>(port, kind);
        case Data_element_kind::uint32:
            return std::make_unique<
                Data_element_service<data_element_uint32::proxy::DataElement_uint32Proxy, std::uint32_t>>(port, kind);
        case Data_element_kind::vector_uint8:
            break;
        }
        return std::make_unique<Data_element_service<data_element_vector_uint8::proxy::DataElement_vector_uint8Proxy,
                                                     std::vector<std::uint8_t>>>(port, Data_element_kind::vector_uint8);
    }
    std::unique_ptr<Diagnostic_monitor_proxy> create_monitor_proxy(std::uint32_t, const std::string& port,
                                                                   Dem_thread_pool_interface&) override
    {
        return std::make_unique<Monitor_proxy>(port);
    }
};

} // namespace

std::unique_ptr<Service_factory> create_communication_service_factory()
{
    return std::make_unique<Communication_service_factory>();
}

} // namespace oz::dm::dem
