#include "bounded_text_iarchive.h"

#include <stdexcept>

// The reader's templates, instantiated for this archive as Boost's own
// archives are in its library.
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_text_iarchive.ipp>
#include <boost/archive/impl/text_iarchive_impl.ipp>

namespace nx::iam {

Bounded_text_iarchive::Bounded_text_iarchive(std::istringstream& stream)
    : text_iarchive_impl<Bounded_text_iarchive>(stream, 0), m_stream(stream)
{
    init();
}

void Bounded_text_iarchive::load(std::string& text)
{
    std::size_t size = 0;
    *this >> size;
    // A blank separates the length from the characters.
    const std::streamsize left = m_stream.rdbuf()->in_avail();
    if (size > 0 && (left <= 0 || size > static_cast<std::size_t>(left) - 1)) {
        throw std::runtime_error("archive string of " + std::to_string(size) + " bytes where " +
                                 std::to_string(left > 0 ? left - 1 : 0) + " are left");
    }
    is.get();
    text.resize(size);
    if (size > 0) {
        is.read(text.data(), static_cast<std::streamsize>(size));
    }
}

} // namespace nx::iam

template class boost::archive::detail::archive_serializer_map<nx::iam::Bounded_text_iarchive>;
template class boost::archive::basic_text_iarchive<nx::iam::Bounded_text_iarchive>;
template class boost::archive::text_iarchive_impl<nx::iam::Bounded_text_iarchive>;
