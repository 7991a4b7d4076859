#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A host's IPv4 address by its name, looked up on a thread of its own, so
// that a resolver that does not answer holds a request no longer than the
// request's deadline. getaddrinfo() bounds nothing itself: glibc's waits
// 5 s for each server and tries each twice (resolv.conf's timeout and
// attempts), and musl has no getaddrinfo_a() to ask it without blocking.
// One lookup at a time; one that ends after its request gave up is kept
// for the next. A name found is kept until forget(), which a connection
// that failed calls; a name not found is looked up again after
// failureHoldNanoseconds, so that one poll's several requests cost one
// lookup between them.
class HostLookup
{
public:
    // Writes the address in network order; false when the name has none.
    using Resolver = bool (*)(const char *name, std::uint32_t &address);
    static bool systemResolver(const char *name, std::uint32_t &address);

    explicit HostLookup(Resolver resolver = systemResolver);
    ~HostLookup();
    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

    enum class Result {
        Found,   // address holds it
        Missing, // the resolver knows no address for the name
        Pending, // the deadline came first (or another name's lookup is under way)
    };
    // deadline: monotonic nanoseconds.
    Result find(const std::string &name, std::int64_t deadline, std::uint32_t &address);
    // The address found for the name failed: the next find looks it up anew.
    void forget(const std::string &name);

    static constexpr std::int64_t failureHoldNanoseconds = 1000000000;

private:
    struct Shared;
    std::shared_ptr<Shared> shared; // also held by a lookup under way, which may outlive this
};
