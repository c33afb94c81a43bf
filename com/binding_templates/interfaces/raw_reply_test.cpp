// Replies that a generated proxy cannot read, from a provider that answers
// with fixed bytes as a mismatched peer would.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "oz/com/cpp_binding/skeleton/method_dispatcher.h"
#include "oz/com/cpp_binding/skeleton/method_processor.h"
#include "oz/com/cpp_binding/skeleton/pport.h"
#include "oz/com/exceptions.h"
#include "oz/com/runtime/thread_pool_factory.h"
#include "oz/dm/data_element_uint8/DataElement_uint8.h"
#include "oz/dm/doip/VINInformation.h"
#include "test_support.h"

namespace oz::com::binding_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace oz::com::cpp_binding::skeleton;

// Answers every method with the same code and bytes.
class Raw_provider {
public:
    // The handlers registered here capture this, so the object must stay in place until the
    // destructor has stopped the dispatcher.
    Raw_provider(const char* service_id, std::uint32_t description, std::uint8_t code, Bytes reply)
        : m_port(service_id, "raw", description),
          m_dispatcher(std::make_shared<Method_dispatcher>(
              m_port,
              make_method_processor(
                  oz::com::cpp_binding::Method_call_processing_mode::event,
                  oz::com::runtime::Component_singleton::get_thread_pool_factory()->get_thread_pool(1))))
    {
        // The upper 16 bits of the description are taken as the number of methods and the lower
        // ones are ignored: 0x50002 would register ids 0 to 4.
        for (std::uint16_t id = 0; id < (description >> 16); ++id) {
            m_dispatcher->register_method(id,
                                          [this, code, reply](std::uint16_t, Method_dispatcher::Reply answer,
                                                              nx::com::runtime::Serialized_payload) {
                                              // Each answer gets its own copy of the bytes behind
                                              // a new shared pointer, so one handler can answer
                                              // many calls. The request is not looked at.
                                              m_dispatcher->reply_method(answer, std::make_shared<Bytes>(reply), code);
                                          });
        }
        // The handlers are in place and the dispatcher runs before the offer makes the service
        // visible, so a proxy that finds it can call at once.
        m_dispatcher->start();
        m_port.start_offer();
    }
    ~Raw_provider()
    {
        // Reverse of the start: the offer goes first so that no new caller finds a dispatcher that
        // has stopped.
        m_port.stop_offer();
        m_dispatcher->stop();
    }

private:
    Pport m_port;
    // Declared after m_port because its initializer uses the port, and members are built in
    // declaration order.
    std::shared_ptr<Method_dispatcher> m_dispatcher;
};

class Raw_reply_test : public Stub_runtime_test {};

// Gives 0 when the future holds a value, so 0 means that no transport error came. Exceptions of
// other types pass through and fail the test.
template <typename Future>
std::uint8_t transport_code_of(Future& future)
{
    EXPECT_TRUE(ready(future));
    try {
        future.get();
    } catch (const oz::com::Transport_exception& error) {
        return error.code();
    }
    return 0;
}

TEST_F(Raw_reply_test, vin_record_shorter_than_seventeen_bytes_fails_the_call)
{
    using oz::dm::doip::proxy::VINInformationProxy;
    // The length field says 16 and 16 bytes follow, so the reply is consistent in itself and only
    // the fixed size of seventeen is missed.
    Bytes short_record{0, 0, 0, 16};
    short_record.resize(4 + 16, 0x41);
    Raw_provider provider(oz::dm::doip::VINInformation::service_id, oz::dm::doip::VINInformation::description, 0,
                          short_record);
    VINInformationProxy proxy(find_one<VINInformationProxy>("raw"));

    auto read = proxy.Read({});
    // The provider answered with the success code 0; the error arises while the proxy reads the
    // payload.
    EXPECT_EQ(transport_code_of(read), 0x8A);
    const auto records = capture.containing("\"Method_call_deserializer_exception\"");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records.front().text.find("PRS_SOMEIP_00900"), std::string::npos) << records.front().text;
}

TEST_F(Raw_reply_test, vin_record_of_seventeen_bytes_is_read)
{
    using oz::dm::doip::proxy::VINInformationProxy;
    // Length 17, then 'A' + 0 to 'A' + 16, which is 'A' to 'Q'. Distinct letters would show a byte
    // that is lost or shifted.
    Bytes record{0, 0, 0, 17};
    for (std::uint8_t i = 0; i < 17; ++i) {
        record.push_back(static_cast<std::uint8_t>('A' + i));
    }
    Raw_provider provider(oz::dm::doip::VINInformation::service_id, oz::dm::doip::VINInformation::description, 0,
                          record);
    VINInformationProxy proxy(find_one<VINInformationProxy>("raw"));

    auto read = proxy.Read({});
    // Checked first because get() would block on a reply that never comes.
    ASSERT_TRUE(ready(read));
    const auto vin = read.get().vin;
    EXPECT_EQ(std::string(vin.begin(), vin.end()), "ABCDEFGHIJKLMNOPQ");
}

TEST_F(Raw_reply_test, empty_success_reply_for_a_byte_output_is_a_transport_error)
{
    using oz::dm::data_element_uint8::proxy::DataElement_uint8Proxy;
    Raw_provider provider(oz::dm::data_element_uint8::DataElement_uint8::service_id,
                          oz::dm::data_element_uint8::DataElement_uint8::description, 0, {});
    DataElement_uint8Proxy proxy(find_one<DataElement_uint8Proxy>("raw"));

    auto read = proxy.Read({});
    EXPECT_EQ(transport_code_of(read), 0x8A);
    const auto records = capture.containing("\"Method_call_deserializer_exception\"");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records.front().text.find("Read beyond the end of the data buffer"), std::string::npos);
    // The record keeps the code the provider sent, 0, while the caller sees 0x8A.
    EXPECT_NE(records.front().text.find("\"5_error_code\":0"), std::string::npos);
}

} // namespace
} // namespace oz::com::binding_test
