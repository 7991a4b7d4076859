// The ARMv5 agent's atomics (agent/routerbuild/kuseratomics.cpp), run under qemu-user on
// an ARM926 by tools/routertest.sh: the results of each call, and no count
// lost while four threads add at once. Exit status 0 when all hold.

#include <cstdint>
#include <cstdio>
#include <pthread.h>

namespace {

int failures = 0;
volatile std::int32_t counter = 0;
constexpr int threads = 4;
constexpr int additions = 200000;
volatile std::int32_t started = 0;

// The C library's threads, not std::thread: libc++'s need atomics of one
// byte too, which the agent does not use.
void *add(void *)
{
    // All at once, or the first may be done before the last starts.
    __sync_fetch_and_add(&started, 1);
    while (started < threads) { }
    for (int i = 0; i < additions; ++i)
        __sync_fetch_and_add(&counter, 1);
    return nullptr;
}

void expect(bool holds, const char *what)
{
    if (!holds) {
        std::printf("kuseratomics: FAIL: %s\n", what);
        ++failures;
    }
}

} // namespace

int main()
{
    volatile std::int32_t value = 5;
    expect(__sync_val_compare_and_swap(&value, 5, 9) == 5 && value == 9, "a swap where the value was expected");
    expect(__sync_val_compare_and_swap(&value, 5, 7) == 9 && value == 9, "no swap where it was not");
    expect(__sync_fetch_and_add(&value, 3) == 9 && value == 12, "an addition returns the old value");
    value = INT32_MAX;
    expect(__sync_fetch_and_add(&value, 1) == INT32_MAX && value == INT32_MIN, "an addition wraps");

    pthread_t adders[threads];
    for (pthread_t &adder : adders)
        expect(pthread_create(&adder, nullptr, add, nullptr) == 0, "a thread starts");
    for (pthread_t adder : adders)
        pthread_join(adder, nullptr);
    expect(counter == threads * additions, "four threads adding at once lose no count");

    if (failures == 0)
        std::printf("kuseratomics: every call right, %d additions by %d threads counted\n", threads * additions,
                    threads);
    return failures == 0 ? 0 : 1;
}
