#include "RegistrationCheck.h"

#include <Poco/JSON/Array.h>

#include <cstddef>
#include <vector>

namespace Wexa {
namespace ServiceRegistry {

namespace {

// The keys the discovery files the texts under, as "key=value" items.
constexpr std::size_t nameKeyLength = sizeof("otherserv=") - 1;
constexpr std::size_t versionKeyLength = sizeof("version=") - 1;
constexpr std::size_t categoryKeyLength = sizeof("category=") - 1;
constexpr std::size_t maxItemLength = 255;
// An SD message holds at most 1212 bytes; its header, entry, endpoint and
// the discovery's own items take under 100, so this leaves room to spare.
constexpr std::size_t maxAnnouncedBytes = 1024;

bool isDigits(const std::string& text)
{
    if (text.empty() || text.size() > 9) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::vector<std::string> splitAtDots(const std::string& text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        pieces.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) {
            return pieces;
        }
        start = dot + 1;
    }
}

// The texts of an array, false when an element is no text.
bool announcedTexts(const Poco::JSON::Array::Ptr& array, std::vector<std::string>& out)
{
    for (const auto& element : *array) {
        if (element.isEmpty() || !element.isString()) {
            return false;
        }
        out.push_back(element.extract<std::string>());
    }
    return true;
}

}  // namespace

bool isAnnounceableVersion(const std::string& version)
{
    const std::string numbers = !version.empty() && version[0] == '~' ? version.substr(1) : version;
    const std::vector<std::string> pieces = splitAtDots(numbers);
    if (pieces.size() < 2 || pieces.size() > 3) {
        return false;
    }
    for (const std::string& piece : pieces) {
        if (!isDigits(piece)) {
            return false;
        }
    }
    return std::stoul(pieces[0]) <= 255 && versionKeyLength + version.size() <= maxItemLength;
}

bool isAnnounceableCategory(const std::string& category)
{
    if (category.empty() || category[0] == ' ' || categoryKeyLength + category.size() > maxItemLength) {
        return false;
    }
    for (const char c : category) {
        if (c < 0x20 || c > 0x7E || c == '=') {
            return false;
        }
    }
    return true;
}

std::string checkAnnouncedTexts(const Poco::JSON::Object& service)
{
    std::size_t announced = 0;
    const Poco::Dynamic::Var name = service.get("name");
    if (!name.isEmpty() && name.isString()) {
        const std::size_t length = nameKeyLength + name.extract<std::string>().size();
        if (length > maxItemLength) {
            return "Service could not register. Invalid name.";
        }
        announced += 1 + length;
    }
    if (service.isArray("versions")) {
        std::vector<std::string> versions;
        if (!announcedTexts(service.getArray("versions"), versions)) {
            return "Service could not register. Invalid versions.";
        }
        for (const std::string& version : versions) {
            if (!isAnnounceableVersion(version)) {
                return "Service could not register. Invalid versions.";
            }
            announced += 1 + versionKeyLength + version.size();
        }
    }
    if (service.has("serviceCategories")) {
        std::vector<std::string> categories;
        if (!service.isArray("serviceCategories") || !announcedTexts(service.getArray("serviceCategories"), categories)) {
            return "Service could not register. Invalid serviceCategories.";
        }
        for (const std::string& category : categories) {
            if (!isAnnounceableCategory(category)) {
                return "Service could not register. Invalid serviceCategories.";
            }
            announced += 1 + categoryKeyLength + category.size();
        }
    }
    if (announced > maxAnnouncedBytes) {
        return "Service could not register. ServiceObject too large to announce.";
    }
    return std::string();
}

}  // namespace ServiceRegistry
}  // namespace Wexa
