#pragma once

// What a server answered to a client's request: the reply header (status,
// URI finally addressed, fields) and the body as text or object graph. The
// futures are deferred: their work runs on the thread that waits for them.

#include <future>
#include <iosfwd>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/header.h"
#include "ara/rest/ogm/object.h"

namespace ara::rest {

namespace impl {
class ReplyImpl;
}

class Reply {
public:
    explicit Reply(Pointer<impl::ReplyImpl> impl);
    virtual ~Reply();
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    const ReplyHeader& GetHeader() const;
    std::future<const ogm::Object&> GetObject() const;
    std::future<Pointer<ogm::Object>> ReleaseObject();
    std::future<const std::string&> GetBinary() const;
    std::future<Pointer<std::string>> ReleaseBinary();
    std::string ToString() const;

private:
    Pointer<impl::ReplyImpl> m_impl;
};

std::ostream& operator<<(std::ostream& out, const Reply& reply);

} // namespace ara::rest
