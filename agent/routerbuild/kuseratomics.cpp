// ARMv5 has no atomic instructions, so compilers turn atomic operations into
// calls of __sync_* functions. GCC's runtime has them; zig's compiler-rt does
// not, and a static ARMv5 agent fails to link without them. Linux maps a
// compare-and-swap into every ARM process at a fixed address (the "kuser
// helpers", on in every OpenWrt kernel for ARMv5), atomic on any CPU and
// also across cores; these two are built on it. Linked into ARMv5 builds
// only (TOBRIX_AGENT_KUSER_ATOMICS).

#include <cstdint>

namespace {

// Returns 0 where *ptr held oldValue and now holds newValue.
using KuserCmpxchg = int (*)(std::int32_t oldValue, std::int32_t newValue, volatile std::int32_t *ptr);
constexpr std::uintptr_t kuserCmpxchgAddress = 0xffff0fc0;

int kuserCmpxchg(std::int32_t oldValue, std::int32_t newValue, volatile std::int32_t *ptr)
{
    return reinterpret_cast<KuserCmpxchg>(kuserCmpxchgAddress)(oldValue, newValue, ptr);
}

} // namespace

// The compiler's own names: defined under other names, as compilers refuse a
// definition of a name they treat as built in.
extern "C" {

std::int32_t tobrixCompareAndSwap4(volatile std::int32_t *ptr, std::int32_t expected,
                                   std::int32_t desired) __asm__("__sync_val_compare_and_swap_4");
std::int32_t tobrixCompareAndSwap4(volatile std::int32_t *ptr, std::int32_t expected, std::int32_t desired)
{
    for (;;) {
        const std::int32_t current = *ptr;
        if (current != expected)
            return current;
        if (kuserCmpxchg(expected, desired, ptr) == 0)
            return expected;
    }
}

std::int32_t tobrixFetchAndAdd4(volatile std::int32_t *ptr, std::int32_t value) __asm__("__sync_fetch_and_add_4");
std::int32_t tobrixFetchAndAdd4(volatile std::int32_t *ptr, std::int32_t value)
{
    for (;;) {
        const std::int32_t old = *ptr;
        // Unsigned: the sum wraps as the instruction would, never overflows.
        if (kuserCmpxchg(old, std::int32_t(std::uint32_t(old) + std::uint32_t(value)), ptr) == 0)
            return old;
    }
}
}
