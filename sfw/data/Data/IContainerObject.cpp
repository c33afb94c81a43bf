/*
 * Parses an object's specification text into JSON on first request and keeps the result under
 * m_specMutex. Copies take over the pointer, so they share the parsed object.
 */
#include "sfw/data/Data/IContainerObject.h"

#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

namespace Wexa {
namespace Data {

IContainerObject::IContainerObject(const IContainerObject& other)
{
    Poco::FastMutex::ScopedLock lock(other.m_specMutex);
    m_specObj = other.m_specObj;
}

IContainerObject& IContainerObject::operator=(const IContainerObject& other)
{
    if (&other != this) {
        // The two locks are held one after the other, not together, so a = b and b = a on two
        // threads cannot deadlock.
        Poco::JSON::Object::Ptr copy;
        {
            Poco::FastMutex::ScopedLock lock(other.m_specMutex);
            copy = other.m_specObj;
        }
        Poco::FastMutex::ScopedLock lock(m_specMutex);
        m_specObj = copy;
    }
    return *this;
}

const Poco::JSON::Object::Ptr& IContainerObject::getSpecificationAsJSON() const
{
    // Concurrent first callers get one and the same object.
    Poco::FastMutex::ScopedLock lock(m_specMutex);
    if (m_specObj.isNull()) {
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler());
        // If parsing throws, m_specObj stays null and the next call tries again.
        Poco::JSON::Object::Ptr parsed = parser.parse(getSpecificationAsString()).extract<Poco::JSON::Object::Ptr>();
        m_specObj = parsed;
    }
    return m_specObj;
}

}  // namespace Data
}  // namespace Wexa
