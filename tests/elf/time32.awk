# Reads a linker map's cross reference table (-Wl,--cref: each symbol, its definer, then the
# objects that use it) and prints "symbol object" for each use, by an object outside the C
# library, of a call that takes or gives a 32-bit time_t. Code built with _TIME_BITS=64 calls the
# 64-bit twins (__clock_gettime64, __pthread_cond_clockwait64, ...); the C++ library, built
# without it, calls these, whose seconds overflow past 2^31.
BEGIN {
    split("clock_gettime clock_settime clock_getres clock_nanosleep nanosleep gettimeofday time " \
          "pthread_cond_timedwait pthread_cond_clockwait pthread_mutex_timedlock " \
          "pthread_mutex_clocklock pthread_rwlock_timedrdlock pthread_rwlock_timedwrlock " \
          "pthread_timedjoin_np pthread_clockjoin_np sem_timedwait sem_clockwait " \
          "timer_settime timer_gettime timerfd_settime timerfd_gettime sigtimedwait select " \
          "pselect ppoll epoll_pwait2 futimens utimensat setitimer getitimer " \
          "stat stat64 fstat fstat64 lstat lstat64 fstatat fstatat64", names, " ")
    for (i in names) {
        time32[names[i]] = 1
        time32["__" names[i]] = 1
    }
}
/^Cross Reference Table/ { table = 1; next }
!table { next }
/^[^ \t]/ { symbol = $1; next }
/^[ \t]+[^ \t]/ && symbol in time32 && $1 !~ /libc\.a\(/ { print symbol, $1 }
END { if (!table) print "no cross reference table" }
