#pragma once

// The TEE side of secure storage: one connection (context and session) to
// the secure-storage trusted application per process, and the workers that
// send its four commands. Every worker holds the connection's mutex for all
// of its TEE work, so a worker still running after its caller gave up never
// shares the connection with the next one.

#include <cstdint>
#include <vector>

#include "ara/log/logger.h"
#include "tee_secure_storage.h"

namespace nx::tee::store {

// The library's log context "TSS", in whatever logging the host application
// set up: the library never sets up logging itself, which would replace the
// application's sinks.
const ara::log::Logger& logger();

struct Async_res_value_t {
    SecStorage_Result_t result{SecStorage_GeneralError};
    std::uint32_t value{0};
};

struct Async_res_vector_t {
    SecStorage_Result_t result{SecStorage_GeneralError};
    std::vector<std::uint8_t> data;
};

// The TEE client result of connecting; 0 when connected already.
std::uint32_t tee_init();
SecStorage_Result_t SecStorage_Write_async(SecStorage_Type_t type, unsigned char item, std::vector<unsigned char> data);
Async_res_vector_t SecStorage_Read_async(SecStorage_Type_t type, unsigned char item, unsigned long capacity);
Async_res_value_t SecStorage_GetSize_async(SecStorage_Type_t type, unsigned char item);
Async_res_vector_t SecStorage_GetVersionInfo_async();
// Closes the session and the context when connected.
void tee_close();

} // namespace nx::tee::store
