/*
 * Turns a text of certificates into a list by letting Botan decode from one shared source until it
 * is used up, noting whether failures were damage inside the text or a cut at its end.
 */
#include "qzg/tee/certificate_text.h"

#include <algorithm>
#include <cctype>

#include <botan/data_src.h>
#include <botan/exceptn.h>

namespace qzg::tee {

Certificate_text split_certificates(const std::string& text)
{
    Certificate_text result;
    Botan::DataSource_Memory source(text);
    while (!source.end_of_data()) {
        const std::size_t start = source.get_bytes_read();
        try {
            result.certificates.emplace_back(source);
        } catch (const Botan::Exception&) {
            const std::size_t stop = source.get_bytes_read();
            if (!source.end_of_data()) {
                ++result.damaged;
            } else {
                // Blanks after the last certificate also end in a failed decoding here, so a rest
                // of only white space is not cut short.
                const auto rest = text.substr(std::min(start, text.size()));
                result.cut_short = !std::all_of(rest.begin(), rest.end(),
                                                [](unsigned char c) { return std::isspace(c) != 0; });
            }
            // A decoding that used nothing would fail again at the same place.
            if (stop == start) {
                break;
            }
        }
    }
    return result;
}

} // namespace qzg::tee
