// Arbitrary bytes from a peer, fed to both ends of the inter-process path the
// way a stream connection delivers them. Must never crash, leak or read out
// of bounds; a bad frame may only end this one connection, and stopping a
// connection afterwards must always complete.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../../service/rpc/connection_impl.h"
#include "nx/com/runtime/service_handle.h"
#include "oz/com/connector/client.h"
#include "oz/com/connector/client_dispatcher.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/connector/service.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/endpoint.h"
#include "provided_service_connection.h"
#include "required_service_connection.h"
#include "../../service/rpc/fuzz_support.h"

namespace {

using namespace oz::com::service;
using nx::com::runtime::Event_state;
using nx::com::runtime::Payload_view;
using nx::com::runtime::Serialized_payload;
using rpc::fuzz::Quiet_logger;
using rpc::fuzz::Sink_stream;
using Service_state = nx::com::runtime::Client::Service_state;

// The result is stored before the future is handed out, so whoever waits on it never blocks. The
// shared state outlives the local promise.
template <typename T>
nx::com::Future<T> ready(T value)
{
    nx::com::Promise<T> promise;
    auto future = promise.get_future();
    promise.set_value(std::move(value));
    return future;
}

// A separate overload, because the template above needs a value to store.
nx::com::Future<void> ready()
{
    nx::com::Promise<void> promise;
    auto future = promise.get_future();
    promise.set_value();
    return future;
}

// Reports the same ids whatever the consumer asked for. Provided_service_connection compares
// repeated connects with the ids of the request, not with these.
class Instance final : public nx::com::runtime::Service_instance {
public:
    const nx::com::runtime::Instance_id& get_instance_id() const override { return m_instance; }
    const nx::com::runtime::Service_id& get_service_id() const override { return m_service; }
    // There is no implementation to return a reference to, so code that asks for one ends the run
    // visibly.
    nx::com::runtime::detail::Service_instance_impl& access_impl() override { std::abort(); }

private:
    nx::com::runtime::Service_id m_service{"svc"};
    nx::com::runtime::Instance_id m_instance{"1"};
};

class Subscription final : public nx::com::runtime::Service_finder::Subscription_handle {};

// Every connect finds its instance at once.
class Finder final : public oz::com::connector::Service_finder {
public:
    std::vector<nx::com::runtime::Service_handle> find_service(const nx::com::runtime::Service_id&,
                                                               const nx::com::runtime::Instance_id&) override
    {
        // A one-time lookup finds nothing here; instances are delivered through start_find_service
        // alone.
        return {};
    }
    std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
    start_find_service(oz::com::connector::Find_handler handler, const nx::com::runtime::Service_id&,
                       const nx::com::runtime::Instance_id&) override
    {
        // Runs before the subscription is returned, so the receiver has to cope with a result
        // while its own call to the finder is still in progress. The handler's answer is ignored,
        // as there is nothing further to deliver.
        handler({std::make_shared<Instance>()});
        return std::make_shared<Subscription>();
    }
};

// A local service that answers at once and reports back into the client,
// including "gone" on an update request for event 7.
class Service_dispatcher final : public oz::com::connector::Gateway_service_dispatcher {
public:
    explicit Service_dispatcher(oz::com::connector::Client& client) : m_client(client) {}
    nx::com::Future<void> start() override
    {
        // Both states are reported from inside start, so the client hears them before it holds the
        // future of that start.
        m_client.service_state_changed(Service_state::connected, 0);
        m_client.service_state_changed(Service_state::offered, 0);
        return ready();
    }
    nx::com::Future<void> stop() override
    {
        // Calls into the client during its own stop, so the client has to stay alive until this
        // returns.
        m_client.service_state_changed(Service_state::not_offered, 0xFFFFFFFFu);
        return ready();
    }
    void subscribe_event(std::uint16_t event_id, bool update) override
    {
        // The state goes first, so a requested initial value reaches a client that already counts
        // as subscribed.
        m_client.event_state_changed(event_id, Event_state::subscribed);
        if (update) {
            m_client.event_updated(event_id, Serialized_payload{}, true);
        }
    }
    void unsubscribe_event(std::uint16_t event_id) override
    {
        m_client.event_state_changed(event_id, Event_state::not_subscribed);
    }
    void request_event_update(std::uint16_t event_id) override
    {
        if (event_id == 7) {
            // Last thing done: the client is gone afterwards. The connector
            // reports this from a task of its own, never from inside a call.
            m_client.service_state_changed(Service_state::disconnected, 0xFFFFFFFFu);
            return;
        }
        // Other ids are answered with an empty payload before the request returns, which takes the
        // client through a nested call.
        m_client.event_updated(event_id, Serialized_payload{}, true);
    }
    nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>
    call_method(std::uint16_t method_id, Serialized_payload payload, oz::com::connector::Reply_handler&& reply) override
    {
        // Even method ids are answered before the caller has the call's future, odd ones not at
        // all, so calls also stay open until a cancel or the stop. The reply code is the low byte
        // of the id: method 258 (0x0102) answers with code 2. The handler is tested first because
        // a call without reply may carry none.
        if (reply && (method_id & 1) == 0) {
            reply(static_cast<std::uint8_t>(method_id), std::move(payload));
        }
        // The future is valid and ready but holds a null call object, so callers must not count on
        // one being there.
        return ready<std::shared_ptr<nx::com::runtime::Method_call>>(nullptr);
    }
    oz::com::connector::Service_interface_description get_service_interface_description() const override
    {
        return {0x00020002u};
    }
    void set_identity(const oz::com::Identity&) override {}

private:
    oz::com::connector::Client& m_client;
};

// The handle, the serialization types and the description are ignored: what a dispatcher does
// depends only on the calls it gets, so an input gives the same result each time it is run.
class Service_dispatcher_factory final : public oz::com::connector::Service_dispatcher_factory {
public:
    std::shared_ptr<oz::com::connector::Service_dispatcher>
    create_service_dispatcher(oz::com::connector::Client& client, nx::com::runtime::Service_handle,
                              std::vector<std::uint32_t>,
                              oz::com::connector::Service_interface_description) const override
    {
        return std::make_shared<Service_dispatcher>(client);
    }
    std::shared_ptr<oz::com::connector::Gateway_service_dispatcher>
    create_gateway_service_dispatcher(oz::com::connector::Client& client, nx::com::runtime::Service_handle,
                                      std::vector<std::uint32_t>) const override
    {
        return std::make_shared<Service_dispatcher>(client);
    }
    std::shared_ptr<oz::com::connector::Gateway_service_dispatcher>
    create_gateway_service_dispatcher(oz::com::connector::Client& client, nx::com::runtime::Service_handle,
                                      std::vector<std::uint32_t>,
                                      oz::com::connector::Service_interface_description) const override
    {
        return std::make_shared<Service_dispatcher>(client);
    }
};

// A consumer-side dispatcher that starts at once and asks the service back
// for what a proxy would.
class Client_dispatcher final : public oz::com::connector::Gateway_client_dispatcher {
public:
    explicit Client_dispatcher(oz::com::connector::Service& service) : m_service(service) {}
    nx::com::Future<void> start() override { return ready(); }
    nx::com::Future<void> stop() override { return ready(); }
    void update_event(std::uint16_t event_id, std::vector<Serialized_payload> samples) override
    {
        touch(samples);
        // Goes back into the service while it is still delivering the update, which exercises that
        // re-entry.
        m_service.request_event_update(event_id);
    }
    void update_requested_event(std::uint16_t, std::vector<Serialized_payload> samples) override { touch(samples); }
    void update_event_subscription_state(std::uint16_t event_id, Event_state state) override
    {
        // Returns the state the service has just reported, again from inside its callback.
        m_service.event_subscription_changed(event_id, state);
    }
    void start_offer() override
    {
        // A call that is answered later, one without reply, and one that is
        // dropped at once (a cancel).
        const auto handler = m_service.get_method_call_handler();
        // Keeping the returned handle keeps the call open, so a reply decoded from the input can
        // still find it, and its payload is then read by touch.
        m_calls.push_back(handler(1, Serialized_payload{}, [](std::uint8_t, Serialized_payload p) { touch({p}); }));
        handler(2, Serialized_payload{}, {});
        // The returned handle is dropped at the end of the statement, although a reply handler was
        // given.
        handler(3, Serialized_payload{}, [](std::uint8_t, Serialized_payload) {});
    }
    void stop_offer() override {}
    nx::com::Future<void> start_local() override { return ready(); }
    // Odd event ids ask for a value on subscription and even ones do not (3 does, 4 does not), so
    // the input can reach both cases.
    bool event_update_on_subscription_requested(std::uint16_t event_id) const override { return event_id & 1; }
    void set_identity(const oz::com::Identity&) override {}

private:
    // Reads every byte the views claim, so a view out of bounds shows.
    static void touch(const std::vector<Serialized_payload>& samples)
    {
        // Volatile, so that the compiler has to carry out the reads; with an ordinary sum that
        // nobody uses it could remove the loop, and a bad view would go unnoticed.
        volatile unsigned sum = 0;
        for (const auto& sample : samples) {
            for (const std::uint8_t* byte = sample.payload.begin; byte != sample.payload.end; ++byte) {
                sum = sum + *byte;
            }
        }
    }

    oz::com::connector::Service& m_service;
    // Grows by one call with each start_offer and is released with the dispatcher, so calls may
    // still be open when the connection stops.
    std::vector<std::shared_ptr<nx::com::runtime::Method_call>> m_calls;
};

// The three creation functions return the same dispatcher, so the route by which a service is set
// up does not change what the input meets.
class Client_dispatcher_factory final : public oz::com::connector::Client_dispatcher_factory {
public:
    std::shared_ptr<oz::com::connector::Client_dispatcher>
    create_client_dispatcher(oz::com::connector::Service& service, nx::com::runtime::Service_id,
                             nx::com::runtime::Instance_id, std::vector<std::uint32_t>,
                             oz::com::connector::Service_interface_description) const override
    {
        return std::make_shared<Client_dispatcher>(service);
    }
    std::shared_ptr<oz::com::connector::Gateway_client_dispatcher>
    create_gateway_client_dispatcher(oz::com::connector::Service& service, nx::com::runtime::Service_id,
                                     nx::com::runtime::Instance_id, std::vector<std::uint32_t>,
                                     oz::com::connector::Service_interface_description) const override
    {
        return std::make_shared<Client_dispatcher>(service);
    }
    std::shared_ptr<oz::com::connector::Gateway_client_dispatcher>
    create_gateway_client_dispatcher_no_iam(oz::com::connector::Service& service, nx::com::runtime::Service_id,
                                            nx::com::runtime::Instance_id, std::vector<std::uint32_t>,
                                            oz::com::connector::Service_interface_description) const override
    {
        return std::make_shared<Client_dispatcher>(service);
    }
};

// The consumer's connection as if connect_to had opened the stream.
class Already_connected final : public rpc::Connection {
public:
    // The inner connection is shared with the fuzz entry point, which feeds bytes into the same
    // object that the consumer uses through this wrapper.
    explicit Already_connected(std::shared_ptr<rpc::Connection_impl> inner) : m_inner(std::move(inner)) {}
    // Reports success without touching the endpoint; the stream was put into the inner connection
    // when that was made.
    bool connect_to(const net::Endpoint&) override { return true; }
    void set_status_callback(Status_callback callback) override { m_inner->set_status_callback(std::move(callback)); }
    oz::com::Identity remote_identity() const override { return m_inner->remote_identity(); }
    void stop() override { m_inner->stop(); }
    void register_method_impl(std::uint16_t method_id, Method_handler handler) override
    {
        m_inner->register_method_impl(method_id, std::move(handler));
    }
    void invoke_impl(std::uint16_t method_id, rpc::Payload_bytes payload) override
    {
        m_inner->invoke_impl(method_id, std::move(payload));
    }

private:
    std::shared_ptr<rpc::Connection_impl> m_inner;
};

std::shared_ptr<rpc::Connection_impl> make_connection(const std::shared_ptr<logging::Logger>& logger,
                                                      const std::shared_ptr<oz::com::Payload_buffer_manager>& buffers)
{
    auto connection =
        std::make_shared<rpc::Connection_impl>(net::Raii_wrapper<net::Connection>(std::make_shared<Sink_stream>()),
                                               logger, std::uint16_t{17}, buffers, nullptr, std::uint32_t{1} << 20);
    // Installed at once, so a status handler is in place before the connection's user sets its own
    // in start.
    connection->install_temporary_status_handler();
    return connection;
}

// Plays the stream's part: each answer of the receive handler says how many bytes it wants next,
// and exactly that many are delivered. It ends when the handler asks for nothing, does not want to
// proceed, or wants more than is left. With 10 bytes of input, a request for 4 is served; a
// following request for 8 exceeds the remaining 6, and those are never delivered.
void feed(const std::shared_ptr<rpc::Connection_impl>& connection, const std::uint8_t* data, std::size_t size)
{
    auto handler = rpc::Connection_impl::accepting_receive_handler(connection);
    auto answer = handler(net::Result::connected, Payload_view());
    std::size_t position = 0;
    // position only advances by amounts checked here, so size - position cannot wrap around.
    while (answer.size != 0 && answer.action == net::Connection::Control::proceed && answer.size <= size - position) {
        // Each piece is a heap copy of exactly the requested length, so a read past its end leaves
        // the allocation, where a sanitizer can see it, and does not run on into the next input
        // bytes. Shared ownership lets a payload view outlive this loop.
        const auto piece = std::make_shared<std::vector<std::uint8_t>>(data + position, data + position + answer.size);
        position += answer.size;
        answer = handler(net::Result::data, Payload_view(piece));
    }
    // Sent even if the handler has already given up on the input, so a connection may hear of its
    // end twice; the disconnect counts in the entry point check that it is passed on at most once.
    handler(net::Result::closed, Payload_view());
}

void must_be_ready(nx::com::Future<void>& future)
{
    // A zero timeout only looks at the state. The dispatchers here finish their stops at once, so
    // a future that is not ready means a stop got stuck, and the abort makes the fuzzer keep the
    // input.
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The helpers shared between runs are created once. Connections are made anew for each input,
    // so handles, services and pending calls do not carry over.
    static const auto logger = std::make_shared<Quiet_logger>();
    static const auto buffers = std::make_shared<oz::com::Payload_buffer_manager>();
    static const auto finder = std::make_shared<Finder>();
    static const auto service_factory = std::make_shared<Service_dispatcher_factory>();
    static const auto client_factory = std::make_shared<Client_dispatcher_factory>();

    auto provided_rpc = make_connection(logger, buffers);
    oz::com::bridge::ipc::Provided_service_connection provider(service_factory, finder, provided_rpc, logger);
    int provider_disconnects = 0;
    provider.set_disconnect_handler([&provider_disconnects] { ++provider_disconnects; });
    provider.start();
    // After start, because that registers the methods the frames are meant to reach.
    feed(provided_rpc, data, size);
    if (provider_disconnects > 1) {
        std::abort();
    }
    // Stopped whether or not the input ended the connection, since stop has to complete in either
    // state.
    auto provider_stopped = provider.stop();
    must_be_ready(provider_stopped);

    // The same bytes now go to the consumer's end, on a connection of its own, so one input is
    // tried against both sets of handlers.
    auto required_rpc = make_connection(logger, buffers);
    oz::com::bridge::ipc::Required_service_connection consumer(
        client_factory, std::make_shared<Already_connected>(required_rpc), logger);
    int consumer_disconnects = 0;
    consumer.set_disconnect_handler([&consumer_disconnects] { ++consumer_disconnects; });
    // The endpoint is a placeholder: Already_connected ignores it and no socket is opened.
    consumer.start(net::Endpoint("/tmp/fuzz.sock", false));
    // Two services are requested before any input arrives, so that frames from the peer have
    // something to refer to. They differ in the instance id only.
    consumer.create_service("svc", "1", 1, {0});
    consumer.create_service("svc", "2", 1, {0});
    feed(required_rpc, data, size);
    if (consumer_disconnects > 1) {
        std::abort();
    }
    auto consumer_stopped = consumer.stop();
    must_be_ready(consumer_stopped);
    return 0;
}
