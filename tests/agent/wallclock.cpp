// A wall clock the test sets, preloaded into the agent: time(),
// gettimeofday() and CLOCK_REALTIME read whole seconds since the epoch from
// the file named by TOBRIX_WALLCLOCK, afresh at each call, so that the test
// can step the clock while the agent runs; every other clock is the
// kernel's. libfaketime would do the same but moves absolute sleeps on the
// monotonic clock by the shift as well, which stalls the agent's schedule.

#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

bool wallSeconds(time_t &seconds)
{
    const char *path = std::getenv("TOBRIX_WALLCLOCK");
    const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return false;
    char text[32];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    char *end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text)
        return false;
    seconds = time_t(value);
    return true;
}

} // namespace

extern "C" {

int clock_gettime(clockid_t clock, timespec *now)
{
    using Real = int (*)(clockid_t, timespec *);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "clock_gettime"));
    time_t seconds = 0;
    if ((clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) && wallSeconds(seconds)) {
        now->tv_sec = seconds;
        now->tv_nsec = 0;
        return 0;
    }
    return real(clock, now);
}

time_t time(time_t *result)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (result)
        *result = now.tv_sec;
    return now.tv_sec;
}

int gettimeofday(timeval *now, void *)
{
    timespec exact {};
    clock_gettime(CLOCK_REALTIME, &exact);
    now->tv_sec = exact.tv_sec;
    now->tv_usec = exact.tv_nsec / 1000;
    return 0;
}
}
