#include "sfwhost/sfwhost.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

struct sfwhost_psk {
    pthread_mutex_t mutex;
    char** identities;
    uint8_t** keys;
    uint32_t* lengths;
    size_t count;
    char* hint;
    char* client_identity;
    int write_nothing;
    char** asked;
    size_t asked_count;
};

static char* copy_text(const char* text)
{
    if (text == NULL) {
        return NULL;
    }
    const size_t n = strlen(text) + 1;
    char* copy = malloc(n);
    if (copy != NULL) {
        memcpy(copy, text, n);
    }
    return copy;
}

sfwhost_psk* sfwhost_psk_create(const sfwhost_psk_entry* entries, size_t count, const char* hint,
                                const char* client_identity)
{
    sfwhost_psk* psk = calloc(1, sizeof *psk);
    if (psk == NULL) {
        return NULL;
    }
    pthread_mutex_init(&psk->mutex, NULL);
    if (count) {
        psk->identities = calloc(count, sizeof *psk->identities);
        psk->keys = calloc(count, sizeof *psk->keys);
        psk->lengths = calloc(count, sizeof *psk->lengths);
        if (psk->identities == NULL || psk->keys == NULL || psk->lengths == NULL) {
            sfwhost_psk_destroy(psk);
            return NULL;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        psk->identities[i] = copy_text(entries[i].identity);
        psk->keys[i] = malloc(entries[i].length ? entries[i].length : 1);
        psk->count = i + 1;
        if (psk->identities[i] == NULL || psk->keys[i] == NULL) {
            sfwhost_psk_destroy(psk);
            return NULL;
        }
        memcpy(psk->keys[i], entries[i].key, entries[i].length);
        psk->lengths[i] = entries[i].length;
    }
    psk->hint = copy_text(hint);
    psk->client_identity = copy_text(client_identity);
    return psk;
}

void sfwhost_psk_destroy(sfwhost_psk* psk)
{
    if (psk == NULL) {
        return;
    }
    for (size_t i = 0; i < psk->count; ++i) {
        free(psk->identities[i]);
        if (psk->keys[i] != NULL) {
            memset(psk->keys[i], 0, psk->lengths[i]);
        }
        free(psk->keys[i]);
    }
    for (size_t i = 0; i < psk->asked_count; ++i) {
        free(psk->asked[i]);
    }
    free(psk->identities);
    free(psk->keys);
    free(psk->lengths);
    free(psk->asked);
    free(psk->hint);
    free(psk->client_identity);
    pthread_mutex_destroy(&psk->mutex);
    free(psk);
}

void sfwhost_psk_set_write_nothing(sfwhost_psk* psk, int on)
{
    pthread_mutex_lock(&psk->mutex);
    psk->write_nothing = on;
    pthread_mutex_unlock(&psk->mutex);
}

size_t sfwhost_psk_asked_count(sfwhost_psk* psk)
{
    pthread_mutex_lock(&psk->mutex);
    const size_t count = psk->asked_count;
    pthread_mutex_unlock(&psk->mutex);
    return count;
}

int sfwhost_psk_asked_identity(sfwhost_psk* psk, size_t index, char* out, size_t capacity)
{
    int found = 0;
    pthread_mutex_lock(&psk->mutex);
    if (index < psk->asked_count && out != NULL && capacity > 0) {
        const char* text = psk->asked[index] != NULL ? psk->asked[index] : "";
        size_t n = strlen(text);
        if (n >= capacity) {
            n = capacity - 1;
        }
        memcpy(out, text, n);
        out[n] = '\0';
        found = 1;
    }
    pthread_mutex_unlock(&psk->mutex);
    return found;
}

/* Writes `text` with its NUL into a buffer of `capacity` bytes, cut to fit. */
static void put_text(char* buffer, uint32_t capacity, const char* text)
{
    if (buffer == NULL || capacity == 0 || text == NULL) {
        return;
    }
    size_t n = strlen(text);
    if (n >= capacity) {
        n = capacity - 1;
    }
    memcpy(buffer, text, n);
    buffer[n] = '\0';
}

void sfwhost_psk_answer_hint(const void* data, const void* requestData, void* responseData)
{
    (void)requestData;
    sfwhost_psk* psk = (sfwhost_psk*)data;
    WeXa_Ifc_IdentityHint_t* hint = responseData;
    pthread_mutex_lock(&psk->mutex);
    if (!psk->write_nothing) {
        put_text(hint->pIdentityHint, hint->maxLength, psk->hint);
    }
    pthread_mutex_unlock(&psk->mutex);
}

void sfwhost_psk_answer_client_identity(const void* data, const void* requestData, void* responseData)
{
    (void)requestData;
    sfwhost_psk* psk = (sfwhost_psk*)data;
    WeXa_Ifc_ClientIdentity_RequestByClient_t* identity = responseData;
    pthread_mutex_lock(&psk->mutex);
    if (!psk->write_nothing) {
        put_text(identity->pClientIdentity, identity->maxLength, psk->client_identity);
    }
    pthread_mutex_unlock(&psk->mutex);
}

void sfwhost_psk_answer_key(const void* data, const void* requestData, void* responseData)
{
    sfwhost_psk* psk = (sfwhost_psk*)data;
    const WeXa_Ifc_ClientIdentity_t* request = requestData;
    WeXa_Ifc_PSKData_t* out = responseData;
    const char* identity = request != NULL ? request->pClientIdentity : NULL;
    pthread_mutex_lock(&psk->mutex);
    char** grown = realloc(psk->asked, (psk->asked_count + 1) * sizeof *grown);
    if (grown != NULL) {
        psk->asked = grown;
        psk->asked[psk->asked_count++] = copy_text(identity != NULL ? identity : "");
    }
    if (!psk->write_nothing && identity != NULL && out->pKey != NULL) {
        for (size_t i = 0; i < psk->count; ++i) {
            if (strcmp(psk->identities[i], identity) == 0) {
                /* A key larger than the buffer is reported with its true
                 * length and cut, as a careless host would. */
                const uint32_t n = psk->lengths[i] < out->maxLength ? psk->lengths[i] : out->maxLength;
                memcpy(out->pKey, psk->keys[i], n);
                out->length = psk->lengths[i];
                break;
            }
        }
    }
    pthread_mutex_unlock(&psk->mutex);
}
