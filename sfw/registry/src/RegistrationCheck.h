#ifndef SFW_REGISTRY_REGISTRATIONCHECK_H
#define SFW_REGISTRY_REGISTRATIONCHECK_H

// What a registration may carry into the node's announcements. Its name,
// versions and categories become configuration items of SOME/IP-SD ("key=
// value", printable ASCII, one "=" each, at most 255 bytes), so a text that
// would break an item, or a record whose items would not fit one datagram,
// is refused at the registration instead of spoiling the announcements.

#include <Poco/JSON/Object.h>

#include <string>

namespace Wexa {
namespace ServiceRegistry {

// Empty when the object may be announced; otherwise the reason, the
// message of the 400 answer.
std::string checkAnnouncedTexts(const Poco::JSON::Object& service);

// "[~]major.minor[.patch]": decimal numbers, major at most 255.
bool isAnnounceableVersion(const std::string& version);
// Printable ASCII, not empty, no "=", no leading blank.
bool isAnnounceableCategory(const std::string& category);

}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
