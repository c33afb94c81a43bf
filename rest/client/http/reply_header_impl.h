#pragma once

// The header of a reply as the request sender builds it from an HTTP
// response: status, the URI that was asked, and the response's fields. The
// names that the transport reserves against applications (Content-Length,
// Connection, Date, ...) are what a server sends, so a reply keeps them;
// line breaks and NUL are still refused.

#include <cstdint>
#include <memory>
#include <string>

#include "ara/rest/header.h"
#include "ara/rest/net/http_message.h"

namespace ara::rest::impl {

// The URI a reply header reads in place, kept alive by the header: a base
// before ReplyHeader, so it is there before the header reads it and goes
// after it.
struct KeptUri {
    std::shared_ptr<const Uri> kept;
};

class ReplyHeaderImpl : private KeptUri, public ReplyHeader {
public:
    // The fields are set in the map's order (Header::Set checks each).
    ReplyHeaderImpl(std::uint16_t status, const Uri& uri, const Header::FieldMap& fields);
    // The fields of a response in their order; of names equal but for case
    // the first is kept and the others are dropped unchecked.
    ReplyHeaderImpl(std::uint16_t status, const Uri& uri, const net::HttpMessage& response);
    // The same, reading a URI that is shared and never changed in place
    // instead of copying it, with the fields moved out of a response the
    // client's response parser read, and stored unchecked: that parser
    // takes names of token bytes only and ends a value at its first control
    // byte, and the one field the client writes into a parsed response
    // itself is a decoded body's Content-Length in digits: none of them
    // would fail the checks of Set. The response's fields are left empty.
    struct Parsed {
        net::HttpMessage& response;
    };
    ReplyHeaderImpl(std::uint16_t status, std::shared_ptr<const Uri> uri, Parsed parsed);
    ~ReplyHeaderImpl() override;

    void Validate(const std::string& name) const override;
    using ReplyHeader::Validate;
};

// The shared-URI header above, owned as its base with a destroy function of
// its own: converting the owning pointer of the derived type instead wraps
// its destroy function in another one, made on the heap per reply.
Pointer<ReplyHeader> MakeReplyHeader(Allocator* allocator, std::uint16_t status, std::shared_ptr<const Uri> uri,
                                     ReplyHeaderImpl::Parsed parsed);

} // namespace ara::rest::impl
