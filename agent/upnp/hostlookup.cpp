#include "hostlookup.h"

#include "monotonicclock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

struct HostLookup::Shared
{
    std::mutex mutex;
    std::condition_variable ended;
    Resolver resolver = nullptr;
    std::string name;          // of the lookup under way, or of the last one
    bool running = false;      // a lookup is under way
    bool known = false;        // the last lookup of name ended and is still good
    bool found = false;        // it gave an address
    std::uint32_t address = 0; // network order, when found
    std::int64_t endedAt = 0;  // monotonic ns when it ended

    // Both refer to the copies std::thread keeps until this returns.
    static void run(const std::shared_ptr<Shared> &shared, const std::string &name)
    {
        std::uint32_t address = 0;
        const bool found = shared->resolver(name.c_str(), address);
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->running = false;
        shared->known = true;
        shared->found = found;
        shared->address = address;
        shared->endedAt = monotonicNanoseconds();
        shared->ended.notify_all();
    }
};

bool HostLookup::systemResolver(const char *name, std::uint32_t &address)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return false;
    address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

HostLookup::HostLookup(Resolver resolver)
    : shared(std::make_shared<Shared>())
{
    shared->resolver = resolver;
}

HostLookup::~HostLookup() = default;

HostLookup::Result HostLookup::find(const std::string &name, std::int64_t deadline, std::uint32_t &address)
{
    Shared &s = *shared;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.running && s.name != name)
        return Result::Pending;
    const bool stale =
        s.known && s.name == name && !s.found && monotonicNanoseconds() - s.endedAt >= failureHoldNanoseconds;
    if (!s.running && (s.name != name || !s.known || stale)) {
        s.name = name;
        s.running = true;
        s.known = false;
        // The thread inherits this one's signal mask: the asking thread's,
        // which takes none.
        std::thread(Shared::run, shared, name).detach();
    }
    for (;;) {
        if (s.known) {
            if (!s.found)
                return Result::Missing;
            address = s.address;
            return Result::Found;
        }
        const std::int64_t left = deadline - monotonicNanoseconds();
        if (left <= 0)
            return Result::Pending;
        s.ended.wait_for(lock, std::chrono::nanoseconds(left));
    }
}

void HostLookup::forget(const std::string &name)
{
    const std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->running && shared->name == name)
        shared->known = false;
}
