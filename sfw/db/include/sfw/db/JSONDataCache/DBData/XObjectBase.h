#ifndef SFW_DB_DBDATA_XOBJECTBASE_H
#define SFW_DB_DBDATA_XOBJECTBASE_H

// Identity of the service database's objects, services and resources: a row
// id, a name and a UUID. A UUID keeps its canonical text (lower case,
// hyphenated) whatever text it was set from; the empty text and the null
// UUID both count as empty.

#include "sfw/db/JSONDataCache/DBData/aDBTableEntry.h"

#include <Poco/UUID.h>

#include <string>

namespace Wexa {
namespace DBData {

class UUID {
public:
    UUID() = default;
    // Poco::SyntaxException "Invalid UUID string: " + text when the text is
    // no UUID; the empty text gives the null UUID.
    explicit UUID(const std::string& text);
    explicit UUID(const Poco::UUID& uuid);

    // False, and nothing changes, for a text that is no UUID.
    bool assign(const std::string& text);
    bool assign(const Poco::UUID& uuid);

    operator const std::string&() const { return svalue; }  // NOLINT: read as its text
    operator const Poco::UUID&() const { return value; }    // NOLINT: read as its value
    const std::string& toString() const { return svalue; }
    const Poco::UUID& get() const { return value; }
    bool isEmpty() const { return value == Poco::UUID::null(); }
    void swap(UUID& other) noexcept;

private:
    Poco::UUID value;
    std::string svalue;
};

class XObjectBase : public aDBTableEntry {
public:
    XObjectBase() = default;
    XObjectBase(const XObjectBase&) = default;
    XObjectBase& operator=(const XObjectBase&) = default;
    ~XObjectBase() override;

    const std::string& getName() const { return name; }
    void setName(const std::string& text) { name = text; }
    const UUID& getId() const { return uuid; }
    const std::string& getUUID() const { return uuid.toString(); }
    void setId(const UUID& id) { uuid = id; }
    void setUUID(const UUID& id) { uuid = id; }
    // A new random (version 4) UUID from the one generator of the process.
    void generateId();

protected:
    void swapIdentity(XObjectBase& other) noexcept;

private:
    std::string name;
    UUID uuid;
};

}  // namespace DBData
}  // namespace Wexa

#endif
