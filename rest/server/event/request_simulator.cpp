// The request simulator and its recording response.

#include "event/request_simulator.h"

#include "ara/rest/exception.h"
#include "ara/rest/ogm/copy.h"

namespace ara::rest::event {

FakeHttpResponse::FakeHttpResponse(impl::HttpServerRequest& request) : impl::HttpServerResponse(request) {}

FakeHttpResponse::~FakeHttpResponse() = default;

std::future<void> FakeHttpResponse::MakeDummyTask() const
{
    std::promise<void> promise;
    promise.set_value();
    return promise.get_future();
}

std::future<void> FakeHttpResponse::Send(const ObjectPointer& object)
{
    // A copy as it is now: the handler may change its own object afterwards.
    m_object = object ? ogm::Copy(*object, GetDefaultAllocator()) : ObjectPointer();
    return MakeDummyTask();
}

std::future<void> FakeHttpResponse::Send(ObjectPointer&& object)
{
    m_object = std::move(object);
    return MakeDummyTask();
}

std::future<void> FakeHttpResponse::Send(ArrayPointer&& array)
{
    m_array = std::move(array);
    return MakeDummyTask();
}

std::future<void> FakeHttpResponse::Send(const std::string& body)
{
    m_data = body;
    return MakeDummyTask();
}

void FakeHttpResponse::SetRawMessage(bool raw)
{
    m_raw_message = raw;
}

std::string FakeHttpResponse::ReleaseData()
{
    std::string data = std::move(m_data);
    m_data.clear();
    return data;
}

std::uint16_t RequestSimulator::Simulate(const Uri& uri)
{
    impl::HttpServerRequest request(uri, RequestMethod::kWebsocket);
    FakeHttpResponse response(request);
    std::uint16_t status = 0;
    {
        const ServerRequest request_handle(request);
        ServerReply reply_handle(response);
        if (!m_handler) {
            throw LogicException("RequestHandler has not been defined");
        }
        m_handler(request_handle, reply_handle);
        status = reply_handle.GetHeader().GetStatus();
    }
    m_object = response.ReleaseObject();
    m_array = response.ReleaseArray();
    m_data = response.ReleaseData();
    m_raw_message = response.IsRawMessage();
    return status;
}

} // namespace ara::rest::event
