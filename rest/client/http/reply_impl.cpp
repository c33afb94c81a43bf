/*
 * Holds a reply's body and turns it into an object when a caller first waits for one. Each getter
 * returns a deferred future whose work uses the reply itself, so the reply must outlive the
 * future. Releasing either the object or the body sets one shared flag, after which no object is
 * made again.
 */
#include "http/reply_impl.h"

#include <sstream>
#include <utility>

#include "ara/rest/exception.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "http/masked_fields.h"

namespace ara::rest::impl {
namespace {

// Called from the initializer list, so a null header throws before a reply exists and the other
// methods can use m_header unchecked.
ReplyImpl::HeaderPointer checked_reply_header(ReplyImpl::HeaderPointer&& header)
{
    if (!header) {
        throw InvalidArgumentException("ReplyHeader cannot be null");
    }
    return std::move(header);
}

// The serializer registered for the media type, else the registry's
// default one (JSON).
const serialize::Serializer& reply_serializer(const std::string& content_type)
{
    auto& registry = serialize::SerializerRegistry::Instance();
    const serialize::Serializer* serializer = registry.Get(content_type);
    if (serializer == nullptr) {
        serializer = registry.GetDefault();
    }
    if (serializer == nullptr) {
        throw SerializationException("No serializer found for content type: " + content_type);
    }
    return *serializer;
}

} // namespace

ReplyImpl::ReplyImpl(std::string&& content_type, std::string&& body, HeaderPointer&& header)
    : m_content_type(std::move(content_type)), m_body(std::move(body)), m_header(checked_reply_header(std::move(header)))
{
}

ReplyImpl::~ReplyImpl() = default;

void ReplyImpl::InitializeObject()
{
    // Without the check of the flag, a body emptied by ReleaseBinary would pass below for an empty
    // reply and yield an empty object.
    if (m_released || m_object) {
        return;
    }
    if (m_body.empty()) {
        m_object = MakePointer<ogm::Object>(GetDefaultAllocator());
        return;
    }
    m_object = reply_serializer(m_content_type).Deserialize(m_body);
}

std::future<const ogm::Object&> ReplyImpl::GetObject()
{
    return std::async(std::launch::deferred, [this]() -> const ogm::Object& {
        InitializeObject();
        if (!m_object) {
            throw LogicException(m_released ? "Reply content was released" : "Reply body holds no object");
        }
        return *m_object;
    });
}

std::future<const std::string&> ReplyImpl::GetBinary() const
{
    return std::async(std::launch::deferred, [this]() -> const std::string& { return m_body; });
}

std::future<ReplyImpl::ObjectPointer> ReplyImpl::ReleaseObject()
{
    return std::async(std::launch::deferred, [this]() {
        // The object has to be made before the flag is set, because InitializeObject does nothing
        // once it is.
        InitializeObject();
        m_released = true;
        return std::move(m_object);
    });
}

std::future<ReplyImpl::BinaryPointer> ReplyImpl::ReleaseBinary()
{
    return std::async(std::launch::deferred, [this]() {
        m_released = true;
        auto body = MakePointer<std::string>(GetDefaultAllocator(), std::move(m_body));
        // A moved-from string has no specified content, so clearing it is what guarantees that
        // GetBinary then gives an empty text.
        m_body.clear();
        return body;
    });
}

std::string ReplyImpl::ToString() const
{
    std::ostringstream out;
    out << "Request URL: " << m_header->GetUri().ToString(false) << "\n"
        << "Response Status: " << m_header->GetStatus() << "\n"
        << MaskedFields(*m_header);
    return out.str();
}

} // namespace ara::rest::impl
