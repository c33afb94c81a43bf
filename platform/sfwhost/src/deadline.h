#ifndef SFWHOST_DEADLINE_H
#define SFWHOST_DEADLINE_H

#include <pthread.h>
#include <time.h>

/* Condition variables of the stand-in wait on the monotonic clock, so that a
 * change of the wall clock neither ends nor stretches a wait. */
static inline void sfwhost_cond_init(pthread_cond_t* cond)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

static inline struct timespec sfwhost_deadline(unsigned timeout_ms)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += timeout_ms / 1000u;
    now.tv_nsec += (long)(timeout_ms % 1000u) * 1000000L;
    if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1000000000L;
    }
    return now;
}

#endif
