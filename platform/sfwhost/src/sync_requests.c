#include "sfwhost/sfwhost.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct sfwhost_sync {
    pthread_mutex_t mutex;
    sfwhost_sync_entry* table;
    size_t table_count;
    uint32_t* calls;
    size_t call_count;
};

sfwhost_sync* sfwhost_sync_create(const sfwhost_sync_entry* table, size_t count)
{
    sfwhost_sync* sync = calloc(1, sizeof *sync);
    if (sync == NULL) {
        return NULL;
    }
    if (count) {
        sync->table = malloc(count * sizeof *table);
        if (sync->table == NULL) {
            free(sync);
            return NULL;
        }
        memcpy(sync->table, table, count * sizeof *table);
        sync->table_count = count;
    }
    pthread_mutex_init(&sync->mutex, NULL);
    return sync;
}

void sfwhost_sync_destroy(sfwhost_sync* sync)
{
    if (sync == NULL) {
        return;
    }
    free(sync->table);
    free(sync->calls);
    pthread_mutex_destroy(&sync->mutex);
    free(sync);
}

void sfwhost_sync_request(const void* context, uint32_t reqType, const void* requestData, void* responseData)
{
    sfwhost_sync* sync = (sfwhost_sync*)context;
    pthread_mutex_lock(&sync->mutex);
    uint32_t* grown = realloc(sync->calls, (sync->call_count + 1) * sizeof *grown);
    if (grown != NULL) {
        sync->calls = grown;
        sync->calls[sync->call_count++] = reqType;
    }
    sfwhost_answer answer = NULL;
    const void* data = NULL;
    for (size_t i = 0; i < sync->table_count; ++i) {
        if (sync->table[i].reqType == reqType) {
            answer = sync->table[i].answer;
            data = sync->table[i].data;
            break;
        }
    }
    pthread_mutex_unlock(&sync->mutex);
    if (answer != NULL && responseData != NULL) {
        answer(data, requestData, responseData);
    }
}

size_t sfwhost_sync_call_count(sfwhost_sync* sync)
{
    pthread_mutex_lock(&sync->mutex);
    const size_t count = sync->call_count;
    pthread_mutex_unlock(&sync->mutex);
    return count;
}

uint32_t sfwhost_sync_call_type(sfwhost_sync* sync, size_t index)
{
    pthread_mutex_lock(&sync->mutex);
    const uint32_t type = index < sync->call_count ? sync->calls[index] : 0;
    pthread_mutex_unlock(&sync->mutex);
    return type;
}

/* Writes `text` with its NUL into a buffer of `capacity` bytes, cut to fit. */
static void put_text(char* buffer, uint32_t capacity, const char* text)
{
    if (buffer == NULL || capacity == 0) {
        return;
    }
    size_t n = strlen(text);
    if (n >= capacity) {
        n = capacity - 1;
    }
    memcpy(buffer, text, n);
    buffer[n] = '\0';
}

void sfwhost_answer_identity_hint(const void* text, const void* requestData, void* responseData)
{
    (void)requestData;
    WeXa_Ifc_IdentityHint_t* hint = responseData;
    put_text(hint->pIdentityHint, hint->maxLength, text);
}

void sfwhost_answer_client_identity(const void* text, const void* requestData, void* responseData)
{
    (void)requestData;
    WeXa_Ifc_ClientIdentity_RequestByClient_t* identity = responseData;
    put_text(identity->pClientIdentity, identity->maxLength, text);
}

void sfwhost_answer_device_ident(const void* text, const void* requestData, void* responseData)
{
    (void)requestData;
    WeXa_Ifc_ClientDeviceIdent_t* ident = responseData;
    put_text(ident->ClientDeviceIdent, ident->maxLength, text);
}

void sfwhost_answer_external_ip(const void* text, const void* requestData, void* responseData)
{
    (void)requestData;
    WeXa_Ifc_IPAddress_t* address = responseData;
    put_text(address->pIpAddress, address->maxLength, text);
}

void sfwhost_answer_psk(const void* key, const void* requestData, void* responseData)
{
    (void)requestData;
    const sfwhost_key* psk = key;
    WeXa_Ifc_PSKData_t* out = responseData;
    const uint32_t n = psk->length < out->maxLength ? psk->length : out->maxLength;
    if (out->pKey != NULL) {
        memcpy(out->pKey, psk->bytes, n);
        out->length = n;
    }
}

void sfwhost_answer_client_data(const void* data, const void* requestData, void* responseData)
{
    (void)requestData;
    memcpy(responseData, data, sizeof(WeXa_Ifc_ClientData_t));
}

void sfwhost_answer_client_context(const void* data, const void* requestData, void* responseData)
{
    (void)requestData;
    memcpy(responseData, data, sizeof(WeXa_Ifc_ClientContext_t));
}

void sfwhost_answer_client_data_slow(const void* data, const void* requestData, void* responseData)
{
    (void)requestData;
    const sfwhost_slow_client_data* slow = data;
    struct timespec delay = {(time_t)(slow->delay_ms / 1000), (long)(slow->delay_ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
    memcpy(responseData, &slow->data, sizeof(WeXa_Ifc_ClientData_t));
}

void sfwhost_answer_nothing(const void* data, const void* requestData, void* responseData)
{
    (void)data;
    (void)requestData;
    (void)responseData;
}
