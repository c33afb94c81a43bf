#include "oz/com/bridge/someip/sd/serialization/component.h"

#include "deserializer_impl.h"
#include "serializer_impl.h"

namespace oz::com::bridge::someip::sd::serialization {

namespace {

class Component_impl final : public Component {
public:
    explicit Component_impl(std::shared_ptr<oz::com::service::logging::Logger> logger) : m_logger(std::move(logger)) {}

    std::unique_ptr<Deserializer> create_deserializer() override
    {
        return std::make_unique<Deserializer_impl>(m_logger);
    }
    std::unique_ptr<Serializer> create_serializer(std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                                                  Serializer::Message_callback callback,
                                                  std::size_t max_message_size) override
    {
        return std::make_unique<Serializer_impl>(std::move(buffers), std::move(callback), max_message_size);
    }

private:
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
};

} // namespace

std::shared_ptr<Component> create_component(std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    return std::make_shared<Component_impl>(std::move(logger));
}

} // namespace oz::com::bridge::someip::sd::serialization
