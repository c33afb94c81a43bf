#include "oz/com/cpp_binding/skeleton/method_impl_base.h"

#include <utility>

namespace oz::com::cpp_binding::skeleton {

Method_impl_base::Method_impl_base(std::uint16_t method_id, Method_dispatcher::Handler handler,
                                   Method_dispatcher& dispatcher)
    : m_method_id(method_id), m_dispatcher(dispatcher)
{
    m_dispatcher.register_method(m_method_id, std::move(handler));
}

Method_impl_base::~Method_impl_base() = default;

void Method_impl_base::reply_method(Method_dispatcher::Reply& reply,
                                    const std::shared_ptr<std::vector<std::uint8_t>>& payload, std::uint8_t code) const
{
    m_dispatcher.reply_method(reply, payload, code);
}

} // namespace oz::com::cpp_binding::skeleton
