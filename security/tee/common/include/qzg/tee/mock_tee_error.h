#pragma once

// Results of the TEE certificate and trust-store libraries.

namespace qzg::tee {

enum class MockTeeError : int {
    OK = 0,
    OBJECT_CREATE_ERROR = 2,
    INVALID_KEY_ID = 4,
    CRYPTO_OP_ERROR = 5,
};

} // namespace qzg::tee
