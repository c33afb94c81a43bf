#pragma once

// Secure storage in the trusted execution environment: small data items,
// named by a storage type and an item number, kept by the secure-storage
// trusted application. Every call is bounded to about 2 seconds and
// serialised with the other calls of the same user, across processes.

#include <stddef.h>
#include <stdint.h>

#if defined(NX_TEESTORE_BUILD)
#define SECSTORAGE_API __attribute__((visibility("default")))
#else
#define SECSTORAGE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Storage areas; their values are the trusted application's.
typedef enum SecStorage_Type { SecStorage_Type_Last = 0x7FFFFFFF } SecStorage_Type_t;

typedef enum SecStorage_Result {
    SecStorage_Ok = 0,
    SecStorage_ShortBuffer = 2,
    SecStorage_GeneralError = 3,
    SecStorage_BadParameters = 5,
    SecStorage_ItemNotFound = 8,
    // Write, read and size also hand on the application's own status.
    SecStorage_Result_Last = 0x7FFFFFFF
} SecStorage_Result_t;

// Connects early; every other call connects by itself when needed.
SECSTORAGE_API SecStorage_Result_t SecStorage_Init(void);
// Ends the connection; a later call starts over.
SECSTORAGE_API void SecStorage_Deinit(void);
SECSTORAGE_API SecStorage_Result_t SecStorage_Write(SecStorage_Type_t storageType, uint8_t itemId, const uint8_t* data,
                                                    size_t size);
// `length`: the buffer's capacity on entry, the bytes delivered on return.
SECSTORAGE_API SecStorage_Result_t SecStorage_Read(SecStorage_Type_t storageType, uint8_t itemId, uint8_t* buffer,
                                                   size_t* length);
SECSTORAGE_API SecStorage_Result_t SecStorage_GetSize(SecStorage_Type_t storageType, uint8_t itemId, size_t* size);
// Both texts stay valid until the next call of this function.
SECSTORAGE_API SecStorage_Result_t SecStorage_GetVersionInfo(const char** taVersion, const char** libVersion);

// The TEE client result as a storage result.
SECSTORAGE_API SecStorage_Result_t tee_to_sec(unsigned int result);
// Copies only when the source fits: 0, else 2 (short buffer) and nothing copied.
SECSTORAGE_API SecStorage_Result_t safe_memcpy(void* destination, unsigned long destination_length, const void* source,
                                               unsigned long source_length);

#ifdef __cplusplus
}
#endif
