#include "sfw/rest/Command/UrlPath.h"

#include "RestLog.h"
#include "TextParse.h"

#include <Poco/String.h>

namespace Wexa {
namespace Command {

namespace {

const std::string KEY_API = "api";
const std::string KEY_VERSION = "v1";
const std::string KEY_ESCAPE = "$";

// One or more of: ".", ASCII letter, digit, "_", "-", "~". Checked by hand
// so that a decoded line break at the end of a segment is not let through
// the way a "$" anchor would.
bool isSegment(const std::string& segment)
{
    if (segment.empty()) {
        return false;
    }
    for (const char c : segment) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word && c != '.' && c != '-' && c != '~') {
            return false;
        }
    }
    return true;
}

bool isKey(const std::string& segment, const std::string& key)
{
    return segment == key || segment == KEY_ESCAPE + key;
}

}  // namespace

const std::string UrlPath::URI_ROOT = "/";
const std::string UrlPath::URI_ROOT_API = "/" + KEY_API + "/" + KEY_VERSION + "/";
const std::string UrlPath::RESERVED_KEY_ID = "id";
const std::string UrlPath::RESERVED_KEY_SPEC = "spec";
const std::string UrlPath::RESERVED_KEY_RIGHTS = "accessrights";
const std::string UrlPath::QUERY_WILDCARD = "%";
const std::string UrlPath::QUERY_WILDCARD_HTML = "%25";
const std::string UrlPath::QUERY_FREETEXT_SEARCH = KEY_ESCAPE + "q";
const std::string UrlPath::QUERY_FIELDS = KEY_ESCAPE + "fields";
const std::string UrlPath::QUERY_SORTBY = KEY_ESCAPE + "sortby";
const std::string UrlPath::QUERY_PAGING_OFFSET = KEY_ESCAPE + "offset";
const std::string UrlPath::QUERY_PAGING_LIMIT = KEY_ESCAPE + "limit";
const std::string UrlPath::QUERY_EXPAND = KEY_ESCAPE + "expand";

UrlPath::UrlPath() = default;

UrlPath::UrlPath(const Poco::URI& input) : uri(input)
{
    parse();
}

UrlPath::UrlPath(const std::string& input) : uri(input)
{
    parse();
}

void UrlPath::parse()
{
    service.clear();
    resource.clear();
    element.clear();
    characteristic = INVALID;
    queryParameter.clear();

    std::vector<std::string> segments;
    uri.getPathSegments(segments);
    try {
        for (const auto& parameter : uri.getQueryParameters()) {
            queryParameter.emplace(parameter.first, parameter.second);
        }
    } catch (const Poco::SyntaxException&) {
        // A query that cannot be decoded makes an invalid request (400),
        // never an exception for the service.
        queryParameter.clear();
        return;
    }

    const std::string& path = uri.getPath();
    if (path == URI_ROOT) {
        characteristic = ROOT;
        return;
    }
    if (path.compare(0, URI_ROOT_API.size(), URI_ROOT_API) == 0 && segments.size() >= 2) {
        segments.erase(segments.begin(), segments.begin() + 2);
        SFW_REST_LOG(Poco::Message::PRIO_DEBUG, "removed API part of URI");
    }

    switch (segments.size()) {
    case 0:
        characteristic = ROOT;
        break;
    case 1:
        if (isKey(segments[0], RESERVED_KEY_ID)) {
            characteristic = ROOT_ID;
        } else if (isSegment(segments[0])) {
            service = segments[0];
            characteristic = SERVICE;
        }
        break;
    case 2:
        if (!isSegment(segments[0])) {
            break;
        }
        service = segments[0];
        if (isKey(segments[1], RESERVED_KEY_ID)) {
            characteristic = SERVICE_ID;
        } else if (isKey(segments[1], RESERVED_KEY_RIGHTS)) {
            resource = segments[1];
            characteristic = SERVICE_RESOURCE;
        } else if (isKey(segments[1], RESERVED_KEY_SPEC)) {
            resource = segments[1];
            characteristic = SERVICE_SPEC;
        } else if (isSegment(segments[1])) {
            resource = segments[1];
            characteristic = SERVICE_RESOURCE;
        }
        break;
    case 3:
        if (!isSegment(segments[0]) || !isSegment(segments[1])) {
            break;
        }
        service = segments[0];
        resource = segments[1];
        if (isKey(segments[2], RESERVED_KEY_ID)) {
            characteristic = SERVICE_RESOURCE_ID;
        } else if (isKey(segments[2], RESERVED_KEY_SPEC)) {
            characteristic = SERVICE_RESOURCE_SPEC;
        } else if (isSegment(segments[2])) {
            element = segments[2];
            characteristic = SERVICE_RESOURCE_ELEMENT;
            if (service != "cdn" && !sfw_rest::isUuidText(element)) {
                characteristic = INVALID;
            }
        }
        break;
    default:
        break;
    }
}

bool UrlPath::isServiceEqual(const std::string& name) const
{
    return Poco::toLower(service) == Poco::toLower(name);
}

bool UrlPath::isResourceEqual(const std::string& name) const
{
    return Poco::toLower(resource) == Poco::toLower(name);
}

bool UrlPath::isElementEqual(const std::string& name) const
{
    return Poco::toLower(element) == Poco::toLower(name);
}

bool UrlPath::isReservedKeyword(Characteristic value)
{
    switch (value) {
    case ROOT_ID:
    case SERVICE_ID:
    case SERVICE_SPEC:
    case SERVICE_RIGHTS:
    case SERVICE_RESOURCE_ID:
    case SERVICE_RESOURCE_SPEC:
        return true;
    default:
        return false;
    }
}

bool UrlPath::hasQueryParameter(const std::string& name) const
{
    return queryParameter.find(name) != queryParameter.end();
}

std::vector<std::string> UrlPath::getQueryParameters(const std::string& name) const
{
    std::vector<std::string> values;
    const auto range = queryParameter.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        values.push_back(it->second);
    }
    return values;
}

UrlPath::QueryParameters UrlPath::getQueryParameters() const
{
    return uri.getQueryParameters();
}

bool UrlPath::operator==(const UrlPath& other) const
{
    return characteristic == other.characteristic && service == other.service && resource == other.resource &&
           element == other.element;
}

bool UrlPath::operator<(const UrlPath& other) const
{
    // An invalid path ranks as level -1, before the root: ordering it by its
    // names against valid paths of any level would not be transitive.
    const int a = getCharacteristicLevel(characteristic);
    const int b = getCharacteristicLevel(other.characteristic);
    if (a != b) {
        return a < b;
    }
    // std::string orders the empty name before every other one.
    if (element != other.element) {
        return element < other.element;
    }
    if (resource != other.resource) {
        return resource < other.resource;
    }
    return service < other.service;
}

int UrlPath::getCharacteristicLevel(Characteristic value)
{
    switch (value) {
    case INVALID:
        return -1;
    case ROOT:
    case ROOT_ID:
        return 0;
    case SERVICE:
    case SERVICE_ID:
    case SERVICE_SPEC:
    case SERVICE_RIGHTS:
        return 1;
    case SERVICE_RESOURCE:
    case SERVICE_RESOURCE_ID:
    case SERVICE_RESOURCE_SPEC:
        return 2;
    case SERVICE_RESOURCE_ELEMENT:
        return 3;
    }
    SFW_REST_LOG(Poco::Message::PRIO_ERROR,
                 "Invalid characteristics found. " + std::to_string(static_cast<uint32_t>(value)));
    return -1;
}

int UrlPath::compareCharacteristic(Characteristic a, Characteristic b)
{
    return getCharacteristicLevel(b) - getCharacteristicLevel(a);
}

}  // namespace Command
}  // namespace Wexa
