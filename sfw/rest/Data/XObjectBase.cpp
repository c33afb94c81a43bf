#include "sfw/rest/Data/XObjectBase.h"

#include "RestLog.h"

#include <limits>
#include <set>

namespace Wexa {
namespace Data {

const std::string XObjectBase::KEY_NAME = "name";
const std::string XObjectBase::KEY_ID = "id";
const std::string XObjectBase::KEY_URI = "uri";
const std::string ServiceBase::KEY_PRIVILEGES = "privileges";
const std::string ServiceBase::KEY_SERVICE_CATEGORIES = "serviceCategories";
const std::string ServiceBase::KEY_VERSIONS = "versions";
const std::string ServiceBase::KEY_PORT = "port";
const std::string ServiceBase::KEY_DESCRIPTION = "description";
const std::string ResourceBase::KEY_DESCRIPTION = "description";

std::unordered_multiset<XObjectId> XObjectBase::m_knownIds;
std::mutex XObjectBase::m_mtxKnownIds;

// Every id an object holds has one entry in the registry; giving it up
// removes that one entry, so copies that still hold it stay registered.

XObjectBase::XObjectBase(XObjectId id)
{
    resetId(id);
}

XObjectBase::XObjectBase(const XObjectBase& other) : m_objId(other.m_objId)
{
    if (m_objId != -1) {
        const std::lock_guard<std::mutex> lock(m_mtxKnownIds);
        m_knownIds.insert(m_objId);
    }
}

XObjectBase::XObjectBase(XObjectBase&& other) noexcept : m_objId(other.m_objId)
{
    // The entry moves with the id.
    other.m_objId = -1;
}

XObjectBase& XObjectBase::operator=(const XObjectBase& other)
{
    if (this != &other) {
        resetId(-1);
        m_objId = other.m_objId;
        if (m_objId != -1) {
            const std::lock_guard<std::mutex> lock(m_mtxKnownIds);
            m_knownIds.insert(m_objId);
        }
    }
    return *this;
}

XObjectBase& XObjectBase::operator=(XObjectBase&& other) noexcept
{
    if (this != &other) {
        resetId(-1);
        m_objId = other.m_objId;
        other.m_objId = -1;
    }
    return *this;
}

XObjectBase::~XObjectBase()
{
    resetId(-1);
}

void XObjectBase::resetId(XObjectId id)
{
    bool duplicate = false;
    {
        const std::lock_guard<std::mutex> lock(m_mtxKnownIds);
        if (m_objId != -1) {
            const auto it = m_knownIds.find(m_objId);
            if (it != m_knownIds.end()) {
                m_knownIds.erase(it);
            }
            m_objId = -1;
        }
        if (id == -1) {
            return;
        }
        duplicate = m_knownIds.count(id) != 0;
        m_knownIds.insert(id);
        m_objId = id;
    }
    if (duplicate) {
        SFW_REST_LOG(Poco::Message::PRIO_NOTICE, "Duplicate XObject ID");
    }
}

XObjectId XObjectBase::selectNextId()
{
    static XObjectId last = -1;
    const std::lock_guard<std::mutex> lock(m_mtxKnownIds);
    if (m_knownIds.size() >= static_cast<size_t>(std::numeric_limits<XObjectId>::max())) {
        throw Poco::PoolOverflowException("XObject-ID limit reached");
    }
    XObjectId candidate = last;
    do {
        candidate = candidate == std::numeric_limits<XObjectId>::max() ? std::numeric_limits<XObjectId>::min()
                                                                       : candidate + 1;
        if (candidate == -1) {
            candidate = 0;
        }
    } while (m_knownIds.count(candidate) != 0);
    last = candidate;
    return candidate;
}

bool XObjectBase::isXObjectAttribute(const std::string& attrname)
{
    static const std::set<std::string> names = {KEY_ID, KEY_NAME, KEY_URI};
    return names.count(attrname) != 0;
}

bool XObjectBase::operator<(const XObjectBase& other) const
{
    const std::string a = getName();
    const std::string b = other.getName();
    if (a != b) {
        return a < b;
    }
    return getId() < other.getId();
}

bool XObjectBase::operator>(const XObjectBase& other) const
{
    const std::string a = getName();
    const std::string b = other.getName();
    if (a != b) {
        return a > b;
    }
    return getId() > other.getId();
}

bool XObjectBase::operator==(const XObjectBase& other) const
{
    return getId() == other.getId();
}

bool XObjectBase::operator!=(const XObjectBase& other) const
{
    return !(*this == other);
}

ElementBase::ElementBase(const std::string& service, const std::string& resource, XObjectId id)
    : XObjectBase(id), m_serviceName(service), m_resourceName(resource)
{
}

ElementBase::ElementBase(const Poco::URI& uri, XObjectId id) : XObjectBase(id)
{
    initialize(uri, nullptr);
}

ElementBase::ElementBase(const XObjectBase& other) : XObjectBase(other)
{
    initialize(other.getUri(), nullptr);
}

ElementBase::ElementBase(XObjectBase&& other) : XObjectBase(std::move(other))
{
    initialize(other.getUri(), nullptr);
}

void ElementBase::initialize(const std::string& service, const std::string& resource)
{
    m_serviceName = service;
    m_resourceName = resource;
}

void ElementBase::initialize(const Poco::URI& uri, std::string* uuid)
{
    std::vector<std::string> segments;
    uri.getPathSegments(segments);
    if (segments.size() != 3) {
        SFW_REST_LOG(Poco::Message::PRIO_ERROR,
                     "Failed to get Element infos from invalid path - needs to be in format: "
                     "<service>/<resource>/<uuid>");
        throw Poco::InvalidArgumentException("Invalid Element URI");
    }
    m_serviceName = segments[0];
    m_resourceName = segments[1];
    if (uuid != nullptr) {
        *uuid = segments[2];
    }
}

}  // namespace Data
}  // namespace Wexa
