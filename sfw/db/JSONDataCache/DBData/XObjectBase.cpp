#include "sfw/db/JSONDataCache/DBData/XObjectBase.h"
#include "sfw/rest/Data/UuidText.h"

#include <Poco/Exception.h>
#include <Poco/UUIDGenerator.h>

#include <utility>

namespace Wexa {
namespace DBData {

UUID::UUID(const std::string& text)
{
    if (!assign(text)) {
        throw Poco::SyntaxException("Invalid UUID string: " + text);
    }
}

UUID::UUID(const Poco::UUID& uuid)
{
    assign(uuid);
}

bool UUID::assign(const std::string& text)
{
    if (text.empty()) {
        value = Poco::UUID::null();
        svalue.clear();
        return true;
    }
    Poco::UUID parsed;
    if (!Data::parseUuidText(text, parsed)) {
        return false;
    }
    // The canonical text, whatever case or form the text had: texts are
    // compared and searched as they are stored.
    value = parsed;
    svalue = parsed.toString();
    return true;
}

bool UUID::assign(const Poco::UUID& uuid)
{
    value = uuid;
    svalue = uuid.toString();
    return true;
}

void UUID::swap(UUID& other) noexcept
{
    std::swap(value, other.value);
    svalue.swap(other.svalue);
}

XObjectBase::~XObjectBase() = default;

void XObjectBase::generateId()
{
    // One generator for the process; its creation is safe against
    // concurrent first calls, and it locks itself.
    static Poco::UUIDGenerator generator;
    uuid.assign(generator.createRandom());
}

void XObjectBase::swapIdentity(XObjectBase& other) noexcept
{
    const DbId mine = getDBID();
    const DbId theirs = other.getDBID();
    aDBTableEntry& self = *this;
    aDBTableEntry& peer = other;
    self = aDBTableEntry();
    peer = aDBTableEntry();
    self.setDBID(theirs);
    peer.setDBID(mine);
    name.swap(other.name);
    uuid.swap(other.uuid);
}

}  // namespace DBData
}  // namespace Wexa
