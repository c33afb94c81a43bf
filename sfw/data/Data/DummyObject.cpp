/*
 * Builds a placeholder XObject for an element known just by its URI or by a JSON reference. The
 * URI is split into path segments; the first two give the type and the third is the element's id.
 * A malformed reference ends in an exception while the base arguments are computed, so no
 * half-built object comes out.
 */
#include "sfw/data/Data/XObjectReference.h"

#include "DataLog.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

namespace Wexa {
namespace Data {

using namespace Base;

namespace {

// An element URI is printable ASCII (anything else percent-encoded), so
// that the identity renders as JSON text that reads back the same.
std::vector<std::string> uriSegments(const std::string& text)
{
    // Runs on the raw text, before Poco::URI decodes the path: "%20" passes as three printable
    // characters, while a raw space (0x20) is refused.
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) {
            throw Poco::InvalidArgumentException("Invalid XObject URI");
        }
    }
    std::vector<std::string> segments;
    Poco::URI(text).getPathSegments(segments);
    return segments;
}

// "/media/albums/<id>" is of the type media.albums.albumObject under the
// path /media/albums/.
Object::Type placeholderType(const std::vector<std::string>& segments)
{
    // The callers have checked for three segments, so both indexes hold. Just one trailing 's' is
    // cut, and a name without it stays whole: "music" gives "musicObject".
    std::string name = segments[1];
    if (!name.empty() && name.back() == 's') {
        name.pop_back();
    }
    return Object::Type(name + "Object", Object::Type(segments[1], Object::Type(segments[0])));
}

Object::Type typeFromUri(const std::string& uri)
{
    const std::vector<std::string> segments = uriSegments(uri);
    if (segments.size() != 3) {
        // A reference a client sent: refused with its request's result.
        SFW_DATA_LOG(Poco::Message::PRIO_DEBUG,
                     "Invalid XObject URI. Only Element URIs with 3 segments "
                     "(service/resource/element-uuid) can be accepted");
        throw Poco::InvalidArgumentException("Invalid XObject URI");
    }
    // Constructed for its check alone; identityFromUri reads the id from the text again.
    const Poco::UUID id(segments[2]);  // throws Poco::SyntaxException for no UUID
    (void)id;
    return placeholderType(segments);
}

// The constructor's two base arguments may be evaluated in either order, so this splits the URI
// itself and lets at() check the bound.
Poco::JSON::Object::Ptr identityFromUri(const std::string& uri)
{
    const std::vector<std::string> segments = uriSegments(uri);
    Poco::JSON::Object::Ptr json = new Poco::JSON::Object();
    json->set(XObject::KEY_ID, segments.at(2));
    json->set(XObject::KEY_NAME, std::string("unidentified element"));
    json->set(XObject::KEY_URI, uri);
    return json;
}

Object::Type typeFromJSON(const Poco::JSON::Object::Ptr& json)
{
    if (json.isNull()) {
        throw Poco::NullPointerException("XObject reference from a null JSON object");
    }
    const std::string uri = json->get(XObject::KEY_URI).convert<std::string>();
    const std::vector<std::string> segments = uriSegments(uri);
    if (segments.size() != 3) {
        SFW_DATA_LOG(Poco::Message::PRIO_DEBUG,
                     "Invalid XObject. URIs needs to have 3 segments (serivce/resource/element-uuid)");
        throw Poco::InvalidArgumentException("Invalid XObject URI");
    }
    return placeholderType(segments);
}

}  // namespace

DummyObject::DummyObject(const std::string& uri) : XObject(typeFromUri(uri), identityFromUri(uri)) {}

// The type comes from the URI in the JSON; the JSON object itself goes on to XObject as it is.
DummyObject::DummyObject(const Poco::JSON::Object::Ptr& json) : XObject(typeFromJSON(json), json) {}

DummyObject::DummyObject(const XObject& other) : XObject(other) {}

}  // namespace Data
}  // namespace Wexa
