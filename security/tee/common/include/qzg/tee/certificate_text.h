#pragma once

// Splits a text of certificates, each a PEM block or DER bytes, with the
// crypto library's own decoders: one certificate is decoded after another
// from where the last one ended.

#include <cstddef>
#include <string>
#include <vector>

#include <botan/x509cert.h>

namespace qzg::tee {

struct Certificate_text {
    std::vector<Botan::X509_Certificate> certificates; // in text order
    // Failed decodings that left text behind them (a damaged block).
    std::size_t damaged = 0;
    // The text ended inside a certificate (a block without its END line, DER
    // cut short): a failed decoding that used up the rest of the text, which
    // held more than white space.
    bool cut_short = false;
};

Certificate_text split_certificates(const std::string& text);

} // namespace qzg::tee
