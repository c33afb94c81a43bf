#include "sfwhost/sfwhost.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    uint32_t nameSpace;
    uint32_t key;
    uint8_t* bytes;
    size_t length;
} item;

struct sfwhost_nvm {
    pthread_mutex_t mutex;
    item* items;
    size_t item_count;
    WeXa_NVM_Results_t* script;
    size_t script_count;
    size_t script_next;
    sfwhost_nvm_call* calls;
    size_t call_count;
};

sfwhost_nvm* sfwhost_nvm_create(void)
{
    sfwhost_nvm* nvm = calloc(1, sizeof *nvm);
    if (nvm != NULL) {
        pthread_mutex_init(&nvm->mutex, NULL);
    }
    return nvm;
}

void sfwhost_nvm_destroy(sfwhost_nvm* nvm)
{
    if (nvm == NULL) {
        return;
    }
    for (size_t i = 0; i < nvm->item_count; ++i) {
        free(nvm->items[i].bytes);
    }
    free(nvm->items);
    free(nvm->script);
    free(nvm->calls);
    pthread_mutex_destroy(&nvm->mutex);
    free(nvm);
}

void sfwhost_nvm_script(sfwhost_nvm* nvm, const WeXa_NVM_Results_t* results, size_t count)
{
    pthread_mutex_lock(&nvm->mutex);
    free(nvm->script);
    nvm->script = count ? malloc(count * sizeof *results) : NULL;
    nvm->script_count = nvm->script ? count : 0;
    if (nvm->script) {
        memcpy(nvm->script, results, count * sizeof *results);
    }
    nvm->script_next = 0;
    pthread_mutex_unlock(&nvm->mutex);
}

static item* find(sfwhost_nvm* nvm, uint32_t nameSpace, uint32_t key)
{
    for (size_t i = 0; i < nvm->item_count; ++i) {
        if (nvm->items[i].nameSpace == nameSpace && nvm->items[i].key == key) {
            return &nvm->items[i];
        }
    }
    return NULL;
}

static WeXa_NVM_Results_t apply(sfwhost_nvm* nvm, WeXa_NVM_Command_t command, uint32_t nameSpace, uint32_t key,
                                uint32_t length, const uint8_t* buffer)
{
    item* found = find(nvm, nameSpace, key);
    switch (command) {
    case NVMCmd_Read:
        return found ? NVM_Result_Success : NVM_Result_Empty;
    case NVMCmd_Erase:
        if (found) {
            free(found->bytes);
            *found = nvm->items[--nvm->item_count];
        }
        return NVM_Result_Success;
    case NVMCmd_Write: {
        uint8_t* copy = malloc(length ? length : 1);
        if (copy == NULL || (length && buffer == NULL)) {
            free(copy);
            return NVM_Result_Fail;
        }
        if (length) {
            memcpy(copy, buffer, length);
        }
        if (found == NULL) {
            item* grown = realloc(nvm->items, (nvm->item_count + 1) * sizeof *grown);
            if (grown == NULL) {
                free(copy);
                return NVM_Result_Fail;
            }
            nvm->items = grown;
            found = &nvm->items[nvm->item_count++];
            found->nameSpace = nameSpace;
            found->key = key;
        } else {
            free(found->bytes);
        }
        found->bytes = copy;
        found->length = length;
        return NVM_Result_Success;
    }
    }
    return NVM_Result_Fail;
}

WeXa_NVM_Results_t sfwhost_nvm_command(const void* context, WeXa_NVM_Command_t command, uint32_t nameSpace,
                                       uint32_t key, uint32_t length, uint8_t* buffer)
{
    sfwhost_nvm* nvm = (sfwhost_nvm*)context;
    pthread_mutex_lock(&nvm->mutex);
    WeXa_NVM_Results_t result;
    if (nvm->script_next < nvm->script_count) {
        result = nvm->script[nvm->script_next++];
        if (result == NVM_Result_Success) {
            apply(nvm, command, nameSpace, key, length, buffer);
        }
    } else {
        result = apply(nvm, command, nameSpace, key, length, buffer);
    }
    sfwhost_nvm_call* grown = realloc(nvm->calls, (nvm->call_count + 1) * sizeof *grown);
    if (grown != NULL) {
        nvm->calls = grown;
        sfwhost_nvm_call call = {command, nameSpace, key, length, buffer != NULL, result};
        nvm->calls[nvm->call_count++] = call;
    }
    pthread_mutex_unlock(&nvm->mutex);
    return result;
}

size_t sfwhost_nvm_call_count(sfwhost_nvm* nvm)
{
    pthread_mutex_lock(&nvm->mutex);
    const size_t count = nvm->call_count;
    pthread_mutex_unlock(&nvm->mutex);
    return count;
}

int sfwhost_nvm_get_call(sfwhost_nvm* nvm, size_t index, sfwhost_nvm_call* out)
{
    pthread_mutex_lock(&nvm->mutex);
    const int found = index < nvm->call_count;
    if (found) {
        *out = nvm->calls[index];
    }
    pthread_mutex_unlock(&nvm->mutex);
    return found;
}

int sfwhost_nvm_read(sfwhost_nvm* nvm, uint32_t nameSpace, uint32_t key, uint8_t* out, size_t capacity,
                     size_t* length)
{
    pthread_mutex_lock(&nvm->mutex);
    const item* found = find(nvm, nameSpace, key);
    if (found != NULL) {
        *length = found->length;
        memcpy(out, found->bytes, found->length < capacity ? found->length : capacity);
    }
    pthread_mutex_unlock(&nvm->mutex);
    return found != NULL;
}
