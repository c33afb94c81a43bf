#ifndef SFW_DATA_DATA_ICONTAINEROBJECT_H
#define SFW_DATA_DATA_ICONTAINEROBJECT_H

// What services and resources share: a JSON specification text, parsed
// once on first use, and their data as a JSON array.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Mutex.h>

#include <string>

namespace Wexa {
namespace Data {

class IContainerObject {
public:
    virtual const std::string& getSpecificationAsString() const = 0;
    virtual Poco::JSON::Array::Ptr getDataAsJSON(int expand) const = 0;

    // Parsed at the first call and kept; a text that is no JSON object
    // raises the parser's or the conversion's exception and caches nothing.
    const Poco::JSON::Object::Ptr& getSpecificationAsJSON() const;

protected:
    IContainerObject() = default;
    IContainerObject(const IContainerObject& other);
    IContainerObject& operator=(const IContainerObject& other);
    virtual ~IContainerObject() = default;

private:
    mutable Poco::JSON::Object::Ptr m_specObj;
    mutable Poco::FastMutex m_specMutex;
};

}  // namespace Data
}  // namespace Wexa

#endif
