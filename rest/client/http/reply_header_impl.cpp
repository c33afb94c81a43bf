#include "http/reply_header_impl.h"

namespace ara::rest::impl {

ReplyHeaderImpl::ReplyHeaderImpl(std::uint16_t status, const Uri& uri, const Header::FieldMap& fields)
    : ReplyHeader(status, uri)
{
    for (const auto& [name, value] : fields) {
        Set(name, value);
    }
}

ReplyHeaderImpl::ReplyHeaderImpl(std::uint16_t status, const Uri& uri, const net::HttpMessage& response)
    : ReplyHeader(status, uri)
{
    for (const auto& header : response) {
        if (!HasField(header.GetName())) {
            Set(header.GetName(), header.GetValue());
        }
    }
}

ReplyHeaderImpl::ReplyHeaderImpl(std::uint16_t status, std::shared_ptr<const Uri> uri,
                                 const net::HttpMessage& response)
    : KeptUri{std::move(uri)}, ReplyHeader(status, LastingUri{*kept})
{
    for (const auto& header : response) {
        if (!HasField(header.GetName())) {
            Set(header.GetName(), header.GetValue());
        }
    }
}

ReplyHeaderImpl::~ReplyHeaderImpl() = default;

void ReplyHeaderImpl::Validate(const std::string& /*name*/) const {}

} // namespace ara::rest::impl
