#ifndef SFW_HOST_TEST_HOST_LAYOUT_H
#define SFW_HOST_TEST_HOST_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A record's size ("Name") or a field's offset ("Name.field"). */
struct host_layout_item {
    const char* name;
    size_t value;
};

const struct host_layout_item* host_layout_c11(size_t* count);
const uint32_t* host_values_c11(size_t* count);

#ifdef __cplusplus
}
#endif

#endif
