/*
 * Builds a small database with the services "media" and "books" and gives tests short calls to
 * insert, change and read its objects. The constructor fills the service map first and then
 * creates the cache over it; the other methods go through that cache. Objects are addressed by row
 * id, and a missing object or attribute throws, so a broken setup can't pass for a test result.
 * The free functions at the end build array values and turn JSON into forms that are easy to
 * compare.
 */
#include "cache_fixture.h"

#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/AttributeIndex.h"
#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Stringifier.h>

#include <sstream>

namespace sfw_db_cache_test {

using namespace Wexa::DBData;

namespace {

Attribute::Ptr attribute(const std::string& name, AttributeType type, bool isArray = false)
{
    return new Attribute(name, type, isArray);
}

// Gives every resource the string attributes "id", "name" and "uri" that insertion fills in, then
// adds the listed ones. A listed attribute with one of those three names would replace the default
// definition, since it is assigned later.
Resource::Ptr addResource(Service& service, const std::string& name, const std::vector<Attribute::Ptr>& attributes)
{
    Resource::Ptr resource = new Resource(service);
    resource->setName(name);
    resource->generateId();
    resource->setDescription("the " + name);
    resource->setSpec("{\"resource\":\"" + name + "\"}");
    Element::Ptr element = new Element(*resource);
    element->setName(name + "-element");
    AttributeMap map;
    for (const auto& entry : {"id", "name", "uri"}) {
        map[entry] = attribute(entry, AttrType_String);
    }
    for (const auto& entry : attributes) {
        map[entry->getName()] = entry;
    }
    element->setAttributes(std::move(map));
    resource->setElement(element);
    service.addResource(resource);
    return resource;
}

// The service is entered in the map before it has resources; the returned pointer refers to the
// same service, so resources added afterwards are seen through the map too.
Service::Ptr addService(ServiceMap& services, const std::string& name, Poco::UInt16 port)
{
    Service::Ptr service = new Service;
    service->setName(name);
    service->generateId();
    service->setPort(port);
    service->setDescription(name + " service");
    service->setSpec("{\"service\":\"" + name + "\"}");
    service->setVersions({new std::string("1.0.0")});
    service->setServiceCategories({new std::string("infotainment")});
    service->setPrivileges({new std::string("read")});
    services[name] = service;
    return service;
}

// Records the path of each member, joining levels with "." and marking array elements with "[]".
// For {"a":{"b":1},"c":[{"d":2},3]} the set is a, a.b, c and c[].d. Elements of the same shape
// yield the same paths once, and an array directly inside an array isn't entered.
void collectPaths(const Poco::JSON::Object& object, const std::string& prefix, std::set<std::string>& paths)
{
    for (const auto& member : object) {
        const std::string path = prefix + member.first;
        paths.insert(path);
        if (member.second.type() == typeid(Poco::JSON::Object::Ptr)) {
            collectPaths(*member.second.extract<Poco::JSON::Object::Ptr>(), path + ".", paths);
        } else if (member.second.type() == typeid(Poco::JSON::Array::Ptr)) {
            for (const auto& element : *member.second.extract<Poco::JSON::Array::Ptr>()) {
                if (element.type() == typeid(Poco::JSON::Object::Ptr)) {
                    collectPaths(*element.extract<Poco::JSON::Object::Ptr>(), path + "[].", paths);
                }
            }
        }
    }
}

}  // namespace

// The albums cover scalar values of several types, an array of texts, and single and array
// references. An artist's "friend" can point to another artist, or back to the first, which makes
// chains and cycles for testing the selection depth.
Media_db::Media_db()
{
    Service::Ptr media = addService(m_services, "media", 8080);
    addResource(*media, "albums",
                {attribute("title", AttrType_String), attribute("year", AttrType_Integer),
                 attribute("rating", AttrType_Number), attribute("live", AttrType_Boolean),
                 attribute("copies", AttrType_IntegerUnsigned), attribute("tags", AttrType_String, true),
                 attribute("artist", AttrType_Object), attribute("guests", AttrType_Object, true)});
    addResource(*media, "artists", {attribute("title", AttrType_String), attribute("friend", AttrType_Object)});
    Service::Ptr books = addService(m_services, "books", 8081);
    addResource(*books, "shelf", {attribute("title", AttrType_String)});
    m_cache.reset(new Wexa::JSONDataCache::JSONDataCache(m_services));
}

DbId Media_db::insert(const std::string& resource, const std::string& uuid, const std::string& service)
{
    // A local copy, because the insertion writes the UUID it used back into its argument.
    std::string given = uuid;
    DbId id = INVALID_DBID;
    if (!m_cache->insertXObject(service, resource, given, id)) {
        throw Poco::IllegalStateException("insert into " + service + "/" + resource + " refused");
    }
    return id;
}

std::string Media_db::uuidOf(DbId id)
{
    // Depth -1 is enough, as the UUID belongs to the object itself, and it avoids resolving
    // references, which could prune dangling ones from the store.
    const XObject::Ptr object = m_cache->selectXObject(id, -1);
    if (!object) {
        throw Poco::NotFoundException("no object " + std::to_string(id));
    }
    return object->getId().toString();
}

// Selects the object only to learn the attribute definition and record id, then sends a new record
// with the same ids through the normal update. The result is that of the update, so tests can
// check refusals as well.
bool Media_db::set(DbId id, const std::string& name, const Poco::Dynamic::Var& value, bool allowDelete)
{
    const XObject::Ptr object = m_cache->selectXObject(id, -1);
    if (!object || !object->getValue(name)) {
        throw Poco::NotFoundException("no attribute " + name + " of " + std::to_string(id));
    }
    const AttributeValuePtr stored = object->getValue(name);
    AttributeValue record(id, stored->getAttribute(), stored->getDBID());
    record.setValue(value, false);
    return m_cache->updateCacheAttributeValueById(record, allowDelete);
}

// The depth decides what a reference looks like: from 0 upwards it comes back as the selected
// object, while at -1 a non-default attribute comes back cleared.
Poco::Dynamic::Var Media_db::valueOf(DbId id, const std::string& name, int depth)
{
    const XObject::Ptr object = m_cache->selectXObject(id, depth);
    if (!object || !object->getValue(name)) {
        throw Poco::NotFoundException("no attribute " + name + " of " + std::to_string(id));
    }
    return object->getValue(name)->getValue();
}

// Asks the attribute's index directly instead of reading objects, so a test can check that the
// index agrees with the store after an update or deletion. It looks only in the "media" service.
std::vector<DbId> Media_db::indexed(const std::string& resource, const std::string& name,
                                    const Poco::Dynamic::Var& value)
{
    const Element::Ptr element = m_cache->selectElement("media", resource);
    std::vector<DbId> ids;
    for (const auto& entry : element->getIndexes().at(name)->find(value)) {
        ids.push_back(entry.getXObjId());
    }
    return ids;
}

// Wraps the elements in the pointer type that the array update extracts; a plain vector inside a
// Var would be refused there.
AttributeValue::ValueArrayPtr cacheArray(const std::vector<Poco::Dynamic::Var>& elements)
{
    return new AttributeValue::ValueArray(elements.begin(), elements.end());
}

std::set<std::string> memberPaths(const Poco::JSON::Object& object)
{
    std::set<std::string> paths;
    collectPaths(object, std::string(), paths);
    return paths;
}

std::string compactJson(const Poco::Dynamic::Var& json)
{
    std::ostringstream out;
    Poco::JSON::Stringifier::stringify(json, out, 0, -1);
    std::string text = out.str();
    // The stringifier writes "/" as "\/", so the backslash is dropped to let tests compare plain
    // paths. After the erase, the position is that of the slash itself, and the search goes on
    // from there: "\/media\/albums" becomes "/media/albums".
    for (size_t at = text.find("\\/"); at != std::string::npos; at = text.find("\\/", at)) {
        text.erase(at, 1);
    }
    return text;
}

}  // namespace sfw_db_cache_test
