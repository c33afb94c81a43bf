#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nx/com/interface.h"
#include "oz/com/cpp_binding/skeleton/method_dispatcher.h"

namespace oz::com::cpp_binding::skeleton {

// Base of the generated method objects of a skeleton: registers the method's
// handler and sends its replies. The handler stays registered after the
// object is gone.
class Method_impl_base : nx::com::Interface {
public:
    Method_impl_base(std::uint16_t method_id, Method_dispatcher::Handler handler, Method_dispatcher& dispatcher);
    ~Method_impl_base() override;

    Method_impl_base(const Method_impl_base&) = delete;
    Method_impl_base& operator=(const Method_impl_base&) = delete;

    void reply_method(Method_dispatcher::Reply& reply, const std::shared_ptr<std::vector<std::uint8_t>>& payload,
                      std::uint8_t code) const;

protected:
    std::uint16_t m_method_id;
    Method_dispatcher& m_dispatcher;
};

} // namespace oz::com::cpp_binding::skeleton
