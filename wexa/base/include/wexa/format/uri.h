#pragma once

// wexa::format::Uri: an http or https URI, or an absolute path with query
// and fragment, usable wherever the REST stack takes an ara::rest::Uri.
// Scheme and host are lower case; a relative path does not match. A text is
// checked against the pattern and parsed before anything is stored.

#include <string>

#include "ara/rest/uri.h"
#include "wexa/format/value.h"

namespace wexa::format {

class Uri : public Value, public ara::rest::Uri {
public:
    static constexpr const char* re =
        R"(^(https?:(\/\/([a-z0-9\-._~%]+|\[[a-f0-9:.]+\])(:[0-9]+)?))?(\/[a-zA-Z0-9\-._~%!$&'()*+,;=:@]+)*\/?(\?[a-zA-Z0-9\-._~%!$&'()*+,;=:@\/?]*)?(\#[a-zA-Z0-9\-._~%!$&'()*+,;=:@\/?]*)?$)";

    Uri();
    // Throws std::invalid_argument outside the pattern and
    // ara::rest::InvalidArgumentException "Invalid uri ..." for a text the
    // URI parser refuses.
    explicit Uri(const std::string& text);
    // The URI's plain text form as the value's text.
    explicit Uri(const ara::rest::Uri& uri);
    Uri(const Uri& other);
    Uri& operator=(const Uri& other);

    void SetValue(const std::string& text) override;
    void Update(const ara::rest::ogm::String& text) override;

    using Value::operator==;
    using Value::operator!=;
    using Value::operator<;
    using Value::GetValue;
};

} // namespace wexa::format
