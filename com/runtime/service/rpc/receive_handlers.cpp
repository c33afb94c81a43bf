#include "connection_impl.h"

#include <utility>

#include "oz/com/service/rpc/proto.h"

namespace oz::com::service::rpc {

using Control = net::Connection::Control;

// Once the connection is gone, a connecting-side stream ends at its next
// delivery.
net::Receive_handler Connection_impl::connecting_receive_handler(const std::shared_ptr<Connection_impl>& connection)
{
    return [weak = std::weak_ptr<Connection_impl>(connection)](net::Result::Code code,
                                                               nx::com::runtime::Payload_view&& view) -> Control {
        const auto self = weak.lock();
        if (!self) {
            return {0, Control::stop};
        }
        const std::size_t next = self->receive(code, std::move(view));
        return {next, next != 0 ? Control::proceed : Control::finish, self->awaits_payload()};
    };
}

// Once the connection is gone, an accepted stream goes on reading and
// discarding one header's worth at a time until the peer closes.
net::Receive_handler Connection_impl::accepting_receive_handler(const std::shared_ptr<Connection_impl>& connection)
{
    return [weak = std::weak_ptr<Connection_impl>(connection)](net::Result::Code code,
                                                               nx::com::runtime::Payload_view&& view) -> Control {
        const auto self = weak.lock();
        if (!self) {
            return {proto::header_size, Control::proceed};
        }
        const std::size_t next = self->receive(code, std::move(view));
        return {next, Control::proceed, self->awaits_payload()};
    };
}

} // namespace oz::com::service::rpc
