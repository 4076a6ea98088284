/* Linked into the test programs of a ThreadSanitizer build only. std::timed_mutex::try_lock_for
 * locks through pthread_mutex_clocklock, which the ThreadSanitizer of this toolchain does not
 * intercept: it never sees the lock taken, reports its unlock as an unlock of an unlocked mutex
 * and loses the ordering the lock gives. This definition takes the call's place and forwards it
 * to pthread_mutex_timedlock, which ThreadSanitizer does intercept, with the same deadline on
 * the real-time clock. */
#define _GNU_SOURCE
#include <pthread.h>
#include <time.h>

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* abstime)
{
    struct timespec now, realtime;
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &realtime);
    long long left = (abstime->tv_sec - now.tv_sec) * 1000000000LL + (abstime->tv_nsec - now.tv_nsec);
    if (left < 0) left = 0;
    long long deadline = realtime.tv_sec * 1000000000LL + realtime.tv_nsec + left;
    struct timespec until = {(time_t)(deadline / 1000000000LL), (long)(deadline % 1000000000LL)};
    return pthread_mutex_timedlock(mutex, &until);
}
