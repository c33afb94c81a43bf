#pragma once

// A request body the server cannot take, with the status that says why:
// 413 when it inflates beyond the body limit, 415 for a content coding the
// server does not know, 400 for a coding that does not decode or a body that
// is no object. The request handler answers with that status instead of the
// 500 of a failing handler, because the fault lies with the client.

#include <cstdint>
#include <string>

#include "ara/rest/exception.h"

namespace ara::rest::impl {

class RequestBodyError : public SerializationException {
public:
    RequestBodyError(std::uint16_t status, const std::string& message) : SerializationException(message), m_status(status) {}
    std::uint16_t GetStatus() const noexcept { return m_status; }

private:
    std::uint16_t m_status;
};

// The largest request body the server reads or inflates, in bytes.
inline constexpr std::size_t kMaxRequestBodySize = 1048576;

} // namespace ara::rest::impl
