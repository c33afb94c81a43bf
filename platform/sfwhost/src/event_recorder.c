#include "sfwhost/sfwhost.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

struct sfwhost_events {
    pthread_mutex_t mutex;
    sfwhost_event_record* records;
    size_t count;
};

sfwhost_events* sfwhost_events_create(void)
{
    sfwhost_events* events = calloc(1, sizeof *events);
    if (events != NULL) {
        pthread_mutex_init(&events->mutex, NULL);
    }
    return events;
}

void sfwhost_events_destroy(sfwhost_events* events)
{
    if (events == NULL) {
        return;
    }
    for (size_t i = 0; i < events->count; ++i) {
        free(events->records[i].marker);
    }
    free(events->records);
    pthread_mutex_destroy(&events->mutex);
    free(events);
}

void sfwhost_events_send(const void* context, SendEventType_t evt, const void* eventData)
{
    sfwhost_events* events = (sfwhost_events*)context;
    /* The record is the framework's only during the call: copy now. */
    sfwhost_event_record record = {evt, eventData != NULL, 0, NULL};
    if (eventData != NULL && evt == ServiceRunningState) {
        record.state = ((const WeXa_Ifc_ServiceRunningState_t*)eventData)->State;
    }
    if (eventData != NULL && evt == PerformanceMarkerEvent) {
        const char* text = ((const WeXa_Ifc_PerformanceMarkerEvent_t*)eventData)->event;
        if (text != NULL) {
            const size_t n = strlen(text) + 1;
            record.marker = malloc(n);
            if (record.marker != NULL) {
                memcpy(record.marker, text, n);
            }
        }
    }
    pthread_mutex_lock(&events->mutex);
    sfwhost_event_record* grown = realloc(events->records, (events->count + 1) * sizeof *grown);
    if (grown != NULL) {
        events->records = grown;
        events->records[events->count++] = record;
    } else {
        free(record.marker);
    }
    pthread_mutex_unlock(&events->mutex);
}

size_t sfwhost_events_count(sfwhost_events* events)
{
    pthread_mutex_lock(&events->mutex);
    const size_t count = events->count;
    pthread_mutex_unlock(&events->mutex);
    return count;
}

int sfwhost_events_get(sfwhost_events* events, size_t index, sfwhost_event_record* out)
{
    pthread_mutex_lock(&events->mutex);
    const int found = index < events->count;
    if (found) {
        *out = events->records[index];
    }
    pthread_mutex_unlock(&events->mutex);
    return found;
}
