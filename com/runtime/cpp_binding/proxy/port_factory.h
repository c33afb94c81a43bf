#pragma once

#include <memory>

namespace oz::com::cpp_binding {

namespace proxy {
class Client_port_factory;
} // namespace proxy

// The process-wide source of ports; holds the table of client ports.
class Port_factory_impl {
public:
    Port_factory_impl();
    virtual ~Port_factory_impl();

    Port_factory_impl(const Port_factory_impl&) = delete;
    Port_factory_impl& operator=(const Port_factory_impl&) = delete;

    virtual std::shared_ptr<proxy::Client_port_factory> get_client_port_factory() const;

private:
    std::shared_ptr<proxy::Client_port_factory> m_client_port_factory;
};

class Port_factory {
public:
    // The process's one factory, made on first use and never destroyed, so
    // one table of client ports serves the whole process.
    static std::shared_ptr<Port_factory_impl> get_port_factory();
};

} // namespace oz::com::cpp_binding
