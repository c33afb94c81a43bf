#ifndef SFW_SERVICE_VERSIONCHECK_H
#define SFW_SERVICE_VERSIONCHECK_H

// Whether the one API version a service supports can serve a request that
// names application/vnd.wexa.vMAJOR.MINOR.PATCH+json in its Accept header:
// a request without a version is always served; one with a version needs
// the same major and minor number and at most the service's patch number.

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Poco {
namespace Net {
class HTTPServerRequest;
}
}  // namespace Poco

namespace Wexa {

// Splits at every '.' (empty parts included) into `parts`, cleared first;
// answers the number of parts.
size_t splitString(const std::string& text, std::vector<std::string>& parts);

namespace Service {

class VersionCheck {
public:
    // The body a caller answers a version mismatch with.
    static const std::string msgVersionNotImplemented;

    struct VersionTuple {
        VersionTuple() = default;
        VersionTuple(uint32_t major, uint32_t minor, uint32_t patch) : majorNo(major), minorNo(minor), patchNo(patch) {}

        // This is the requested version.
        bool isPatchCompatibleTo(const VersionTuple& supportedVersion) const;

        uint32_t majorNo = 0;
        uint32_t minorNo = 0;
        uint32_t patchNo = 0;
    };

    using SharedVersions = std::vector<Poco::SharedPtr<std::string>>;
    using Versions = std::vector<std::string>;

    // A service without a version, or with several, makes these throw
    // (Poco::RuntimeException, Poco::NotImplementedException), but only
    // when the request names a version.
    static bool acceptedVersionMatches(const Poco::Net::HTTPServerRequest& request, const SharedVersions& versions);
    static bool acceptedVersionMatches(const Poco::Net::HTTPServerRequest& request, const Versions& versions);

    static bool getVersionFromRequest(const Poco::Net::HTTPServerRequest& request, VersionTuple& version);
    static bool parseServiceVersion(const SharedVersions& versions, VersionTuple& version);
    static bool parseServiceVersion(const Versions& versions, VersionTuple& version);
    static bool parseVersionString(const std::string& text, VersionTuple& version);

    VersionCheck() = delete;
};

}  // namespace Service
}  // namespace Wexa

#endif
