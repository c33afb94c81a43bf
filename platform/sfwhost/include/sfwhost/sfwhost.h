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
/* A function called, on the logging thread, after each record is taken. */
typedef void (*sfwhost_log_hook)(void* data, const sfwhost_log_record* record);
void sfwhost_log_set_hook(sfwhost_log* log, sfwhost_log_hook hook, void* data);

#ifdef __cplusplus
}
#endif

#endif
