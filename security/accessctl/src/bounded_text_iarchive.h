#pragma once

// A Boost text archive reader for texts that come from a peer. The stock
// reader sizes a string by the length the text declares before it reads a
// byte of it, so a few bytes declaring gigabytes make it allocate and fill
// them. This one refuses a declared length beyond the bytes still left in
// its stream, before anything is allocated; every string of the archive
// (its signature, a request's address) goes through it. It reads the stock
// text format unchanged.

#include <sstream>
#include <string>

#include <boost/archive/text_iarchive.hpp>

namespace nx::iam {

class Bounded_text_iarchive : public boost::archive::text_iarchive_impl<Bounded_text_iarchive> {
public:
    // Reads the header at once; throws std::runtime_error (a length past the
    // end) or boost::archive::archive_exception on a malformed text.
    explicit Bounded_text_iarchive(std::istringstream& stream);
    ~Bounded_text_iarchive() override = default;

    // Boost's loaders call these on the most derived archive.
    using text_iarchive_impl<Bounded_text_iarchive>::load;
    void load(std::string& text);

private:
    std::istringstream& m_stream;
};

} // namespace nx::iam
