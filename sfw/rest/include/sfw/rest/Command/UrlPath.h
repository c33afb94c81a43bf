#ifndef SFW_REST_COMMAND_URLPATH_H
#define SFW_REST_COMMAND_URLPATH_H

// The address of a framework REST request: the URI split into service,
// resource and element, what the path addresses (its characteristic), and
// the decoded query parameters. A path that is not recognised, or a query
// that cannot be decoded, is INVALID, never an exception; only a URI text
// that does not parse throws (the URI library's exception) when built from
// text.

#include <Poco/URI.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Wexa {
namespace Command {

class UrlPath {
public:
    enum Characteristic : uint32_t {
        INVALID = 0,
        ROOT = 1,
        ROOT_ID = 2,
        SERVICE = 3,
        SERVICE_ID = 4,
        SERVICE_SPEC = 5,
        SERVICE_RIGHTS = 6,
        SERVICE_RESOURCE = 7,
        SERVICE_RESOURCE_ID = 8,
        SERVICE_RESOURCE_SPEC = 9,
        SERVICE_RESOURCE_OBJECT = 0x0FFFFFFF,
        SERVICE_RESOURCE_ELEMENT = 0x0FFFFFFF
    };

    using QueryParameterMap = std::multimap<std::string, std::string>;
    using QueryParameters = Poco::URI::QueryParameters;

    static const std::string URI_ROOT;
    static const std::string URI_ROOT_API;
    static const std::string RESERVED_KEY_ID;
    static const std::string RESERVED_KEY_SPEC;
    static const std::string RESERVED_KEY_RIGHTS;
    static const std::string QUERY_WILDCARD;
    static const std::string QUERY_WILDCARD_HTML;
    static const std::string QUERY_FREETEXT_SEARCH;
    static const std::string QUERY_FIELDS;
    static const std::string QUERY_SORTBY;
    static const std::string QUERY_PAGING_OFFSET;
    static const std::string QUERY_PAGING_LIMIT;
    static const std::string QUERY_EXPAND;

    UrlPath();
    explicit UrlPath(const Poco::URI& input);
    explicit UrlPath(const std::string& input);

    const std::string& getService() const { return service; }
    const std::string& getResource() const { return resource; }
    const std::string& getElement() const { return element; }
    const Poco::URI& getUri() const { return uri; }
    Characteristic getCharacteristic() const { return characteristic; }

    bool isValid() const { return characteristic != INVALID; }
    void setCharacteristicInvalid() { characteristic = INVALID; }

    // Case-insensitive comparisons of the stored names.
    bool isServiceEqual(const std::string& name) const;
    bool isResourceEqual(const std::string& name) const;
    bool isElementEqual(const std::string& name) const;

    bool isReservedKeyword() const { return isReservedKeyword(characteristic); }
    static bool isReservedKeyword(Characteristic value);

    bool hasQueryParameter(const std::string& name) const;
    std::vector<std::string> getQueryParameters(const std::string& name) const;
    // Decoded anew from the URI; the URI library's exception for a bad
    // percent-encoding.
    QueryParameters getQueryParameters() const;

    // Same characteristic and byte-equal names; URI and query do not count.
    bool operator==(const UrlPath& other) const;
    bool operator!=(const UrlPath& other) const { return !(*this == other); }
    // A strict weak order: by level first (an invalid path as level -1),
    // then by element, resource and service name (an empty name first).
    // Paths of one level with the same names are equivalent, so paths
    // equal under == always are.
    bool operator<(const UrlPath& other) const;

    static int getCharacteristicLevel(Characteristic value);
    // The level of b minus the level of a.
    static int compareCharacteristic(Characteristic a, Characteristic b);

protected:
    Poco::URI uri;
    std::string service;
    std::string resource;
    std::string element;
    Characteristic characteristic = INVALID;
    QueryParameterMap queryParameter;

private:
    void parse();
};

}  // namespace Command
}  // namespace Wexa

#endif
