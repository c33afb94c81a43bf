// An Accept header of arbitrary bytes: the version check never throws for a
// service with one version, a version it reads prints back as what it read,
// and a match means the same major and minor number and a patch number no
// greater than the service's.

#include "sfw/service/VersionCheck.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/SocketAddress.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using Wexa::Service::VersionCheck;

class AcceptOnlyRequest : public Poco::Net::HTTPServerRequest {
public:
    std::istream& stream() override { return m_body; }
    const Poco::Net::SocketAddress& clientAddress() const override { return m_address; }
    const Poco::Net::SocketAddress& serverAddress() const override { return m_address; }
    const Poco::Net::HTTPServerParams& serverParams() const override { throw Poco::NotImplementedException(); }
    Poco::Net::HTTPServerResponse& response() const override { throw Poco::NotImplementedException(); }
    bool secure() const override { return false; }

private:
    std::istringstream m_body;
    Poco::Net::SocketAddress m_address;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    AcceptOnlyRequest request;
    request.set("Accept", text);

    VersionCheck::VersionTuple requested;
    const bool named = VersionCheck::getVersionFromRequest(request, requested);
    if (named) {
        VersionCheck::VersionTuple again;
        const std::string printed = std::to_string(requested.majorNo) + "." + std::to_string(requested.minorNo) +
                                    "." + std::to_string(requested.patchNo);
        if (!VersionCheck::parseVersionString(printed, again) || again.majorNo != requested.majorNo ||
            again.minorNo != requested.minorNo || again.patchNo != requested.patchNo) {
            std::abort();
        }
    }
    const VersionCheck::VersionTuple supported(1, 2, 3);
    const bool matches = VersionCheck::acceptedVersionMatches(request, VersionCheck::Versions{"1.2.3"});
    const bool expected = !named || (requested.majorNo == 1 && requested.minorNo == 2 && requested.patchNo <= 3);
    if (matches != expected || (named && requested.isPatchCompatibleTo(supported) != expected)) {
        std::abort();
    }
    return 0;
}
