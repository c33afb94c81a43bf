// POST and DELETE requests from fuzzed input over a small mapping service:
// the first byte picks the method (even POST, odd DELETE), the text up to
// the first newline is the request target and the rest is the body. The
// request is served the way the worker serves it. Every request gets
// exactly one answer with a known status; a success of a creation carries a
// Location; and the database still answers GET with 200 afterwards.

#include "../../Mapping/test/shop_fixture.h"
#include "sfw/db/DataMessages/RequestExchange.h"
#include "sfw/util/Message/MessageSync.h"

#include <Poco/AutoPtr.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SocketAddress.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

class FuzzRequest : public Poco::Net::HTTPServerRequest {
public:
    FuzzRequest(const std::string& method, const std::string& target, const std::string& body)
        : m_body(body), m_address("127.0.0.1", 8080), m_params(new Poco::Net::HTTPServerParams)
    {
        setMethod(method);
        setURI(target);
        if (!body.empty()) {
            setContentLength(static_cast<std::streamsize>(body.size()));
        }
    }
    std::istream& stream() override { return m_body; }
    const Poco::Net::SocketAddress& clientAddress() const override { return m_address; }
    const Poco::Net::SocketAddress& serverAddress() const override { return m_address; }
    const Poco::Net::HTTPServerParams& serverParams() const override { return *m_params; }
    Poco::Net::HTTPServerResponse& response() const override { return m_response; }
    bool secure() const override { return false; }

private:
    std::istringstream m_body;
    Poco::Net::SocketAddress m_address;
    Poco::AutoPtr<Poco::Net::HTTPServerParams> m_params;
    mutable Wexa::BufferedServerResponse m_response;
};

struct Service {
    Service() : db(8080, &handler), cache(db.cache.get()), http(sync, cache) {}

    Wexa::Util::MessageSync sync;
    sfw_db_shop_test::RecordingDataHandler handler;
    sfw_db_shop_test::ShopDb db;
    Wexa::Mapping::MappingServiceJSONDataCache* cache;
    sfw_db_shop_test::ShopHandler http;
};

int serve(Service& service, const std::string& method, const std::string& target, const std::string& body,
          std::string* location = nullptr)
{
    FuzzRequest request(method, target, body);
    Wexa::BufferedServerResponse response;
    service.http.processRequestSync(request, response);
    if (!response.sent()) {
        std::abort();
    }
    if (location != nullptr) {
        *location = response.has("Location") ? response.get("Location") : "";
    }
    return static_cast<int>(response.getStatus());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Service* service = new Service;
    if (size == 0) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t newline = input.find('\n');
    const std::string target = input.substr(0, newline);
    const std::string body = newline == std::string::npos ? "" : input.substr(newline + 1);
    const std::string method = (data[0] % 2 == 0) ? "POST" : "DELETE";
    service->handler.createAnswer = static_cast<Wexa::Mapping::OperationResult::Enum>((data[0] / 2) % 6);
    service->handler.updateAnswer = service->handler.createAnswer;
    service->handler.deleteAnswer = service->handler.createAnswer;

    static const std::set<int> known{200, 201, 202, 400, 403, 404, 405, 411, 412, 413, 415, 500};
    std::string location;
    const int status = serve(*service, method, target, body, &location);
    if (known.count(status) == 0) {
        std::abort();
    }
    if (method == "POST" && status == 201 && location.find("/shop/") != 0) {
        std::abort();
    }
    if (serve(*service, "GET", "/shop/items", "") != 200) {
        std::abort();
    }
    return 0;
}
