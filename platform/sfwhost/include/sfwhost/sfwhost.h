#ifndef SFWHOST_SFWHOST_H
#define SFWHOST_SFWHOST_H

/*
 * A stand-in for the host process that loads the service framework: plain C
 * functions of the host's slot types, each with its own context object, that
 * record what the framework hands them and answer from scripts. Tests
 * register them with the dispatcher the way a host would. Every function
 * copies what it keeps before it returns, as the boundary requires.
 *
 * All objects are safe to use from several threads.
 */

#include <stddef.h>
#include <stdint.h>

#include "OEMInterfaceTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Log recorder: slot LOG_Message_Callback_ID ---- */

typedef struct sfwhost_log sfwhost_log;

typedef struct {
    uint32_t instanceId;
    WeXa_LOG_Levels_t level;
    char* format; /* the format the framework passed, as received */
    char* text;   /* the formatted text */
} sfwhost_log_record;

sfwhost_log* sfwhost_log_create(void);
void sfwhost_log_destroy(sfwhost_log* log);
/* The host log function; its context is the recorder. */
void sfwhost_log_message(const void* context, uint32_t instanceId, WeXa_LOG_Levels_t level, const char* format, ...);
size_t sfwhost_log_count(sfwhost_log* log);
/* Copies record `index` into `out` (strings owned by the recorder, valid
 * until it is destroyed); 0 when there is no such record. */
int sfwhost_log_get(sfwhost_log* log, size_t index, sfwhost_log_record* out);
/* Waits until at least `count` records exist; 0 after `timeout_ms`. */
int sfwhost_log_wait(sfwhost_log* log, size_t count, unsigned timeout_ms);
/* Makes every later call of the log function wait until released, to stand
 * for a slow host. */
void sfwhost_log_block(sfwhost_log* log);
void sfwhost_log_release(sfwhost_log* log);
/* Waits until a call is held by sfwhost_log_block; 0 after `timeout_ms`. */
int sfwhost_log_wait_blocked(sfwhost_log* log, unsigned timeout_ms);
/* A function called on the logging thread with each record, before the
 * record is counted. */
typedef void (*sfwhost_log_hook)(void* data, const sfwhost_log_record* record);
void sfwhost_log_set_hook(sfwhost_log* log, sfwhost_log_hook hook, void* data);

/* ---- NVM: slot NVM_Command_Callback_ID ---- */

typedef struct sfwhost_nvm sfwhost_nvm;

typedef struct {
    WeXa_NVM_Command_t command;
    uint32_t nameSpace;
    uint32_t key;
    uint32_t length;
    int hadBuffer;
    WeXa_NVM_Results_t returned;
} sfwhost_nvm_call;

sfwhost_nvm* sfwhost_nvm_create(void);
void sfwhost_nvm_destroy(sfwhost_nvm* nvm);
/* The results of the next calls, in order; once they are used up the store
 * answers by itself: Success for a write or erase, and for a read Success
 * when the item exists, else Empty. A scripted result other than Success
 * leaves the store unchanged. */
void sfwhost_nvm_script(sfwhost_nvm* nvm, const WeXa_NVM_Results_t* results, size_t count);
WeXa_NVM_Results_t sfwhost_nvm_command(const void* context, WeXa_NVM_Command_t command, uint32_t nameSpace,
                                       uint32_t key, uint32_t length, uint8_t* buffer);
size_t sfwhost_nvm_call_count(sfwhost_nvm* nvm);
int sfwhost_nvm_get_call(sfwhost_nvm* nvm, size_t index, sfwhost_nvm_call* out);
/* Copies up to `capacity` bytes of the stored item; its full length goes to
 * `length`. 0 when the item does not exist. */
int sfwhost_nvm_read(sfwhost_nvm* nvm, uint32_t nameSpace, uint32_t key, uint8_t* out, size_t capacity,
                     size_t* length);

/* ---- Synchronous requests from a table: slot REQUEST_SyncRequest_Callback_ID ---- */

/* Fills the response record of one request type from `data`. */
typedef void (*sfwhost_answer)(const void* data, const void* requestData, void* responseData);

typedef struct {
    uint32_t reqType;
    sfwhost_answer answer;
    const void* data;
} sfwhost_sync_entry;

typedef struct sfwhost_sync sfwhost_sync;

/* The table is copied; `data` pointers must outlive the object. A request
 * type that the table does not list is recorded and left unanswered. */
sfwhost_sync* sfwhost_sync_create(const sfwhost_sync_entry* table, size_t count);
void sfwhost_sync_destroy(sfwhost_sync* sync);
void sfwhost_sync_request(const void* context, uint32_t reqType, const void* requestData, void* responseData);
size_t sfwhost_sync_call_count(sfwhost_sync* sync);
/* Request type of call `index`, 0 when there is none. */
uint32_t sfwhost_sync_call_type(sfwhost_sync* sync, size_t index);

/* Answers for the table. Text answers write a NUL-terminated text into the
 * buffer of the record, never more than its maxLength, cut if need be. */
void sfwhost_answer_identity_hint(const void* text, const void* requestData, void* responseData);
void sfwhost_answer_client_identity(const void* text, const void* requestData, void* responseData);
void sfwhost_answer_device_ident(const void* text, const void* requestData, void* responseData);
void sfwhost_answer_external_ip(const void* text, const void* requestData, void* responseData);
/* `data` is an sfwhost_key: binary, may contain zero bytes. */
typedef struct {
    const uint8_t* bytes;
    uint32_t length;
} sfwhost_key;
void sfwhost_answer_psk(const void* key, const void* requestData, void* responseData);
/* `data` is a WeXa_Ifc_ClientData_t resp. WeXa_Ifc_ClientContext_t, copied. */
void sfwhost_answer_client_data(const void* data, const void* requestData, void* responseData);
/* A slow host: `data` is an sfwhost_slow_client_data; the answer waits
 * `delay_ms` before it copies `data` into the record. */
typedef struct {
    WeXa_Ifc_ClientData_t data;
    unsigned delay_ms;
} sfwhost_slow_client_data;
void sfwhost_answer_client_data_slow(const void* data, const void* requestData, void* responseData);
/* A host that has no answer: the record stays as the framework made it. */
void sfwhost_answer_nothing(const void* data, const void* requestData, void* responseData);
void sfwhost_answer_client_context(const void* data, const void* requestData, void* responseData);

/* ---- PSK table: the security requests 2000 to 2002 ---- */

/* One identity and its key; binary keys may contain zero bytes. */
typedef struct {
    const char* identity;
    const uint8_t* key;
    uint32_t length;
} sfwhost_psk_entry;

typedef struct sfwhost_psk sfwhost_psk;

/* Entries, hint and client identity are copied (null texts: nothing is
 * written for them). The answers below take the object as their `data` in
 * an sfwhost_sync table. */
sfwhost_psk* sfwhost_psk_create(const sfwhost_psk_entry* entries, size_t count, const char* hint,
                                const char* client_identity);
/* Key copies are zeroed before they are freed. */
void sfwhost_psk_destroy(sfwhost_psk* psk);
/* With `on` the answers write nothing into any record (a host without
 * answers); key requests are still recorded. */
void sfwhost_psk_set_write_nothing(sfwhost_psk* psk, int on);
/* Request 2000: the hint. 2001: the client identity. */
void sfwhost_psk_answer_hint(const void* psk, const void* requestData, void* responseData);
void sfwhost_psk_answer_client_identity(const void* psk, const void* requestData, void* responseData);
/* Request 2002: the key of the requested identity, never more bytes than the
 * record's maxLength; `length` is the key's own length (so a key longer than
 * the buffer reports more than it wrote). An unknown identity writes
 * nothing. */
void sfwhost_psk_answer_key(const void* psk, const void* requestData, void* responseData);
/* The identities of the key requests so far, in order. */
size_t sfwhost_psk_asked_count(sfwhost_psk* psk);
/* Copies identity `index` into `out`, cut to `capacity`; 0 when there is none. */
int sfwhost_psk_asked_identity(sfwhost_psk* psk, size_t index, char* out, size_t capacity);

/* ---- Event recorder: slot EVENT_SendEvent_Callback_ID ---- */

typedef struct sfwhost_events sfwhost_events;

typedef struct {
    SendEventType_t evt;
    int hadData;
    uint8_t state;  /* ServiceRunningState: the State byte */
    char* marker;   /* PerformanceMarkerEvent: a copy of the text */
} sfwhost_event_record;

sfwhost_events* sfwhost_events_create(void);
void sfwhost_events_destroy(sfwhost_events* events);
void sfwhost_events_send(const void* context, SendEventType_t evt, const void* eventData);
size_t sfwhost_events_count(sfwhost_events* events);
int sfwhost_events_get(sfwhost_events* events, size_t index, sfwhost_event_record* out);

#ifdef __cplusplus
}
#endif

#endif
