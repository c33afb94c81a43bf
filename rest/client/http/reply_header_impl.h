#pragma once

// The header of a reply as the request sender builds it from an HTTP
// response: status, the URI that was asked, and the response's fields. The
// names that the transport reserves against applications (Content-Length,
// Connection, Date, ...) are what a server sends, so a reply keeps them;
// line breaks and NUL are still refused.

#include <cstdint>
#include <string>

#include "ara/rest/header.h"

namespace ara::rest::impl {

class ReplyHeaderImpl : public ReplyHeader {
public:
    // The fields are set in the map's order (Header::Set checks each).
    ReplyHeaderImpl(std::uint16_t status, const Uri& uri, const Header::FieldMap& fields);
    ~ReplyHeaderImpl() override;

    void Validate(const std::string& name) const override;
    using ReplyHeader::Validate;
};

} // namespace ara::rest::impl
