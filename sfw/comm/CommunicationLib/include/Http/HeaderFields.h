/*
 * Spells out once, as shared constants, the HTTP field names that a client sends with cross-origin
 * and conditional requests and those that a server answers with.
 */
#pragma once

// Header names of the CORS and cache helpers.

namespace Wexa::Net::Header {

// These are plain C strings, so == between two of them compares addresses; compare through a
// std::string or a text comparison instead.
inline constexpr const char* FIELD_REQUEST_ORIGIN = "Origin";
inline constexpr const char* FIELD_REQUEST_METHOD = "Access-Control-Request-Method";
inline constexpr const char* FIELD_REQUEST_HEADER = "Access-Control-Request-Headers";
inline constexpr const char* FIELD_RESPONSE_ALLOW_ORIGIN = "Access-Control-Allow-Origin";
inline constexpr const char* FIELD_RESPONSE_ALLOW_METHODS = "Access-Control-Allow-Methods";
inline constexpr const char* FIELD_RESPONSE_ALLOW_HEADERS = "Access-Control-Allow-Headers";
inline constexpr const char* FIELD_RESPONSE_EXPOSE_HEADERS = "Access-Control-Expose-Headers";
inline constexpr const char* FIELD_RESPONSE_ALLOW_CREDETIALS = "Access-Control-Allow-Credentials";
inline constexpr const char* FIELD_REQUEST_IF_NONE_MATCH = "If-None-Match";
inline constexpr const char* FIELD_RESPONSE_ETAG = "ETag";

} // namespace Wexa::Net::Header
