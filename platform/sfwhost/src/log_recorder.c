#include "sfwhost/sfwhost.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "deadline.h"

struct sfwhost_log {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    sfwhost_log_record* records;
    size_t count;
    size_t capacity;
    int blocked;
    int held;
    sfwhost_log_hook hook;
    void* hook_data;
};

sfwhost_log* sfwhost_log_create(void)
{
    sfwhost_log* log = calloc(1, sizeof *log);
    if (log == NULL) {
        return NULL;
    }
    pthread_mutex_init(&log->mutex, NULL);
    sfwhost_cond_init(&log->changed);
    return log;
}

void sfwhost_log_destroy(sfwhost_log* log)
{
    if (log == NULL) {
        return;
    }
    for (size_t i = 0; i < log->count; ++i) {
        free(log->records[i].format);
        free(log->records[i].text);
    }
    free(log->records);
    pthread_cond_destroy(&log->changed);
    pthread_mutex_destroy(&log->mutex);
    free(log);
}

static char* copy_text(const char* text)
{
    const size_t n = strlen(text) + 1;
    char* copy = malloc(n);
    if (copy != NULL) {
        memcpy(copy, text, n);
    }
    return copy;
}

void sfwhost_log_message(const void* context, uint32_t instanceId, WeXa_LOG_Levels_t level, const char* format, ...)
{
    sfwhost_log* log = (sfwhost_log*)context;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(NULL, 0, format, args);
    va_end(args);
    char* text = malloc(n < 0 ? 1 : (size_t)n + 1);
    if (text != NULL) {
        if (n < 0) {
            text[0] = '\0';
        } else {
            vsnprintf(text, (size_t)n + 1, format, again);
        }
    }
    va_end(again);

    pthread_mutex_lock(&log->mutex);
    while (log->blocked) {
        log->held = 1;
        pthread_cond_broadcast(&log->changed);
        pthread_cond_wait(&log->changed, &log->mutex);
    }
    log->held = 0;
    const sfwhost_log_hook hook = log->hook;
    void* const hook_data = log->hook_data;
    pthread_mutex_unlock(&log->mutex);

    sfwhost_log_record record = {instanceId, level, copy_text(format), text};
    /* The hook runs before the record is published, so a waiter that sees
     * the record knows the hook is done with it. */
    if (hook != NULL) {
        hook(hook_data, &record);
    }

    pthread_mutex_lock(&log->mutex);
    if (log->count == log->capacity) {
        const size_t capacity = log->capacity == 0 ? 16 : log->capacity * 2;
        sfwhost_log_record* grown = realloc(log->records, capacity * sizeof *grown);
        if (grown == NULL) {
            pthread_mutex_unlock(&log->mutex);
            free(record.format);
            free(text);
            return;
        }
        log->records = grown;
        log->capacity = capacity;
    }
    log->records[log->count++] = record;
    pthread_cond_broadcast(&log->changed);
    pthread_mutex_unlock(&log->mutex);
}

size_t sfwhost_log_count(sfwhost_log* log)
{
    pthread_mutex_lock(&log->mutex);
    const size_t count = log->count;
    pthread_mutex_unlock(&log->mutex);
    return count;
}

int sfwhost_log_get(sfwhost_log* log, size_t index, sfwhost_log_record* out)
{
    pthread_mutex_lock(&log->mutex);
    const int found = index < log->count;
    if (found) {
        *out = log->records[index];
    }
    pthread_mutex_unlock(&log->mutex);
    return found;
}

int sfwhost_log_wait(sfwhost_log* log, size_t count, unsigned timeout_ms)
{
    const struct timespec deadline = sfwhost_deadline(timeout_ms);
    pthread_mutex_lock(&log->mutex);
    int rc = 0;
    while (log->count < count && rc != ETIMEDOUT) {
        rc = pthread_cond_timedwait(&log->changed, &log->mutex, &deadline);
    }
    const int reached = log->count >= count;
    pthread_mutex_unlock(&log->mutex);
    return reached;
}

void sfwhost_log_block(sfwhost_log* log)
{
    pthread_mutex_lock(&log->mutex);
    log->blocked = 1;
    pthread_mutex_unlock(&log->mutex);
}

void sfwhost_log_release(sfwhost_log* log)
{
    pthread_mutex_lock(&log->mutex);
    log->blocked = 0;
    pthread_cond_broadcast(&log->changed);
    pthread_mutex_unlock(&log->mutex);
}

int sfwhost_log_wait_blocked(sfwhost_log* log, unsigned timeout_ms)
{
    const struct timespec deadline = sfwhost_deadline(timeout_ms);
    pthread_mutex_lock(&log->mutex);
    int rc = 0;
    while (!log->held && rc != ETIMEDOUT) {
        rc = pthread_cond_timedwait(&log->changed, &log->mutex, &deadline);
    }
    const int held = log->held;
    pthread_mutex_unlock(&log->mutex);
    return held;
}

void sfwhost_log_set_hook(sfwhost_log* log, sfwhost_log_hook hook, void* data)
{
    pthread_mutex_lock(&log->mutex);
    log->hook = hook;
    log->hook_data = data;
    pthread_mutex_unlock(&log->mutex);
}
