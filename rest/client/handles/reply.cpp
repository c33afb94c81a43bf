/*
 * Forwards calls on a reply to an owned ReplyImpl and lets the stream operator write what ToString
 * returns.
 */
#include "ara/rest/reply.h"

#include <ostream>

#include "ara/rest/exception.h"
#include "http/reply_impl.h"

namespace ara::rest {

// Refusing null here lets the other methods use m_impl without a check of their own.
Reply::Reply(Pointer<impl::ReplyImpl> impl) : m_impl(std::move(impl))
{
    if (!m_impl) {
        throw InvalidArgumentException("Reply implementation cannot be null");
    }
}

Reply::~Reply() = default;

const ReplyHeader& Reply::GetHeader() const
{
    return m_impl->GetHeader();
}

std::future<const ogm::Object&> Reply::GetObject() const
{
    return m_impl->GetObject();
}

// Hands the body over to the caller, so a second release yields an empty pointer.
std::future<Pointer<ogm::Object>> Reply::ReleaseObject()
{
    return m_impl->ReleaseObject();
}

std::future<const std::string&> Reply::GetBinary() const
{
    return m_impl->GetBinary();
}

std::future<Pointer<std::string>> Reply::ReleaseBinary()
{
    return m_impl->ReleaseBinary();
}

std::string Reply::ToString() const
{
    return m_impl->ToString();
}

std::ostream& operator<<(std::ostream& out, const Reply& reply)
{
    return out << reply.ToString();
}

} // namespace ara::rest
