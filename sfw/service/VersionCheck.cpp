#include "sfw/service/VersionCheck.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/NumberParser.h>
#include <Poco/RegularExpression.h>

namespace Wexa {

size_t splitString(const std::string& text, std::vector<std::string>& parts)
{
    parts.clear();
    std::string::size_type start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        if (dot == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    return parts.size();
}

namespace Service {

namespace {

const std::string acceptHeaderString = "Accept";
const Poco::RegularExpression acceptApplicationPattern(R"(application/vnd\.wexa\.v\d+\.\d+\.\d+\+json)", 0, true);
const Poco::RegularExpression versionTriplePattern(R"(\d+\.\d+\.\d+)", 0, true);
const std::string msgErrorNoApiVersion = "Service does not support any API versions";
const std::string msgErrorMultipleApiVersions = "Handling of multiple API versions simultaneously not implemented";

// A part of digits (and ',' separators) that fits 32 bits.
bool parseVersionPart(const std::string& part, uint32_t& value)
{
    unsigned parsed = 0;
    if (!Poco::NumberParser::tryParseUnsigned(part, parsed, ',')) {
        return false;
    }
    value = parsed;
    return true;
}

void checkVersionCount(size_t count)
{
    if (count == 0) {
        throw Poco::RuntimeException(msgErrorNoApiVersion);
    }
    if (count > 1) {
        throw Poco::NotImplementedException(msgErrorMultipleApiVersions);
    }
}

template <typename Versions>
bool matches(const Poco::Net::HTTPServerRequest& request, const Versions& versions)
{
    VersionCheck::VersionTuple requested;
    if (!VersionCheck::getVersionFromRequest(request, requested)) {
        return true;
    }
    VersionCheck::VersionTuple supported;
    if (!VersionCheck::parseServiceVersion(versions, supported)) {
        return false;
    }
    return requested.isPatchCompatibleTo(supported);
}

}  // namespace

const std::string VersionCheck::msgVersionNotImplemented =
    R"({"type":"error","code":404,"message":"Requested version not implemented"})";

bool VersionCheck::VersionTuple::isPatchCompatibleTo(const VersionTuple& supportedVersion) const
{
    return majorNo == supportedVersion.majorNo && minorNo == supportedVersion.minorNo &&
           patchNo <= supportedVersion.patchNo;
}

bool VersionCheck::acceptedVersionMatches(const Poco::Net::HTTPServerRequest& request, const SharedVersions& versions)
{
    return matches(request, versions);
}

bool VersionCheck::acceptedVersionMatches(const Poco::Net::HTTPServerRequest& request, const Versions& versions)
{
    return matches(request, versions);
}

bool VersionCheck::getVersionFromRequest(const Poco::Net::HTTPServerRequest& request, VersionTuple& version)
{
    if (!request.has(acceptHeaderString)) {
        return false;
    }
    std::string mediaType;
    if (acceptApplicationPattern.extract(request.get(acceptHeaderString), mediaType) == 0) {
        return false;
    }
    std::string triple;
    if (versionTriplePattern.extract(mediaType, triple) == 0) {
        return false;
    }
    return parseVersionString(triple, version);
}

bool VersionCheck::parseServiceVersion(const SharedVersions& versions, VersionTuple& version)
{
    checkVersionCount(versions.size());
    return versions.front() && parseVersionString(*versions.front(), version);
}

bool VersionCheck::parseServiceVersion(const Versions& versions, VersionTuple& version)
{
    checkVersionCount(versions.size());
    return parseVersionString(versions.front(), version);
}

bool VersionCheck::parseVersionString(const std::string& text, VersionTuple& version)
{
    std::vector<std::string> parts;
    if (splitString(text, parts) != 3) {
        return false;
    }
    return parseVersionPart(parts[0], version.majorNo) && parseVersionPart(parts[1], version.minorNo) &&
           parseVersionPart(parts[2], version.patchNo);
}

}  // namespace Service
}  // namespace Wexa
