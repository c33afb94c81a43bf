// Out-of-line destructors of the proxy-side interfaces, so that their virtual
// tables and type information exist once, inside the library.

#include "oz/com/cpp_binding/proxy/event_ptr_base.h"
#include "oz/com/cpp_binding/proxy/event_subscriber.h"
#include "oz/com/cpp_binding/proxy/required_event_base.h"

namespace oz::com::cpp_binding::proxy {

Event_ptr_base::~Event_ptr_base() = default;
Event_subscriber::~Event_subscriber() = default;
Required_event_base::~Required_event_base() = default;

} // namespace oz::com::cpp_binding::proxy
