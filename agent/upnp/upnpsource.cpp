#include "upnpsource.h"

#include "counterstep.h"
#include "faultlog.h"
#include "monotonicclock.h"
#include "printable.h"
#include "statefile.h"
#include "statewords.h"
#include "trafficmeter.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

// The asking thread takes a request, polls, and leaves the poll here. It
// holds this with a shared pointer: a poll stuck in the network when the
// agent ends cannot touch freed memory, and the process's end stops it.
struct UpnpSource::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    bool wanted = false;             // a read asks for a poll
    bool busy = false;               // a poll is under way
    bool quit = false;               // the source is gone
    std::optional<GatewayPoll> done; // a poll that no read has taken yet
    std::unique_ptr<GatewayClient> client;

    void serve()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return wanted || quit; });
            if (quit)
                return;
            wanted = false;
            busy = true;
            lock.unlock();
            GatewayPoll poll = client->poll();
            lock.lock();
            done = std::move(poll);
            busy = false;
            changed.notify_all();
        }
    }
};

UpnpSource::UpnpSource(std::unique_ptr<GatewayClient> client, const std::string &target, FaultLog &log,
                       std::int64_t waitNanoseconds)
    : shared(std::make_shared<Shared>())
    , target(printable(target, 120))
    , log(log)
    , waitNanoseconds(waitNanoseconds)
{
    shared->client = std::move(client);
    // The asking thread takes no signals: SIGTERM and SIGINT must reach the
    // main thread, whose sleep they cut short, and a SIGPIPE from a gateway
    // that closed its connection turns into a failed request (EPIPE).
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread([shared = shared] { shared->serve(); }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

UpnpSource::~UpnpSource()
{
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->quit = true;
    shared->changed.notify_all();
}

std::string UpnpSource::fileName() const
{
    // The UDN's characters are all safe in a file name (see usableUdn), a
    // leading dot included, as the name starts with the prefix.
    return udn.empty() ? std::string() : "upnp-" + udn;
}

void UpnpSource::enter(Condition condition, const std::string &message)
{
    if (condition == current)
        return;
    if (condition == Condition::Fine) {
        if (current != Condition::Starting)
            log.warn("the gateway " + location + " answers again");
    } else {
        log.warn(message);
    }
    current = condition;
}

SourceReading UpnpSource::read(StatusReport &report)
{
    // No user name unless a PPP gateway tells one: the login name of this
    // machine is not the connection's.
    report.username.clear();
    std::optional<GatewayPoll> poll;
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        if (!shared->busy && !shared->done) {
            shared->wanted = true;
            shared->changed.notify_all();
        }
        shared->changed.wait_for(lock, std::chrono::nanoseconds(waitNanoseconds),
                                 [this] { return shared->done.has_value(); });
        poll.swap(shared->done);
    }
    if (poll)
        return take(*poll, report);
    // Still asking: nothing is known of this interval. The report says at
    // once that no answer came; the log waits for the poll's outcome, or
    // says it when a gateway that worked is slow for several reads running.
    if (++pendingReads == slowReads && current == Condition::Fine)
        enter(Condition::NoAnswer,
              "the gateway " + location + " has not answered for " + std::to_string(slowReads) + " reports");
    SourceReading reading;
    reading.unreadMeansDown = false;
    reading.state = udn.empty() ? noGatewayState : noAnswerState;
    // A poll late for a read or two is no outage yet.
    reading.cause = pendingReads >= slowReads ? LinkCause::NoAnswer : LinkCause::Unread;
    return reading;
}

SourceReading UpnpSource::take(const GatewayPoll &poll, StatusReport &report)
{
    pendingReads = 0;
    for (const auto &[kind, message] : poll.notes)
        log.fail(kind, message);
    SourceReading reading;
    reading.unreadMeansDown = false;
    if (!poll.found) {
        reading.state = noGatewayState;
        reading.cause = LinkCause::NoAnswer;
        std::string message;
        if (target != "auto")
            message = "no Internet gateway answers at " + target + "; trying again";
        else if (location.empty())
            message = "no UPnP Internet gateway found on the LAN; looking again";
        else
            message = "the gateway " + location + " is gone; looking for one on the LAN again";
        enter(Condition::NoGateway, message);
        return reading;
    }

    follow(poll);

    const GatewayReading answer = readGatewayAnswers(poll.answers, poll.statusAgeNanoseconds);
    reading.state = gatewayStateWord(answer);
    switch (answer.fault) {
    case GatewayReading::Fault::None:
        break;
    case GatewayReading::Fault::NoAnswer:
        reading.cause = LinkCause::NoAnswer;
        enter(Condition::NoAnswer, "the gateway " + location + " does not answer: " + answer.faultDetail);
        return reading;
    case GatewayReading::Fault::Refused:
        enter(Condition::Refused, "the gateway " + location + " refuses: " + answer.faultDetail);
        return reading;
    case GatewayReading::Fault::Garbage:
        enter(Condition::Garbage, "the gateway " + location + " makes no sense: " + answer.faultDetail);
        return reading;
    }
    enter(Condition::Fine, std::string());

    const std::int64_t at = poll.readAtNanoseconds != 0 ? poll.readAtNanoseconds : monotonicNanoseconds();
    CounterSample sample;
    if (count(answer, at, sample))
        reading.state = stuckCountersState;
    reading.counters = sample;
    reading.readAtNanoseconds = at;
    report.uptime = answer.uptime;
    if (answer.address)
        report.publicIP = *answer.address;
    if (answer.userName)
        report.username = *answer.userName;
    return reading;
}

namespace {

// A key for a gateway whose UDN cannot be one: where its description is,
// "at-HOST-PORT", so that two such gateways keep two months. Empty where
// the location makes no usable key either.
std::string keyOfLocation(const std::string &location)
{
    const std::string scheme = "http://";
    if (location.compare(0, scheme.size(), scheme) != 0)
        return std::string();
    const std::size_t end = location.find('/', scheme.size());
    std::string authority = location.substr(scheme.size(), end == std::string::npos ? end : end - scheme.size());
    const std::size_t colon = authority.find(':');
    if (colon == std::string::npos)
        authority += ":80";
    authority[authority.find(':')] = '-';
    return usableUdn("at-" + authority).value_or(std::string());
}

} // namespace

void UpnpSource::follow(const GatewayPoll &poll)
{
    std::string key = usableUdn(poll.udn).value_or(std::string());
    if (key.empty()) {
        key = keyOfLocation(poll.location);
        if (key.empty())
            key = "unknown-udn";
        log.fail("udn: " + poll.location,
                 "the gateway at " + poll.location + " gives an unusable UDN \"" + printable(poll.udn, 80) +
                     "\"; its month is kept under " + key);
    }
    if (key == udn && poll.location == location && poll.identity == identity)
        return;
    // Another gateway has another key, and the agent another month for it;
    // the same UDN at another place, or of another make, model or serial
    // number, may be another box (firmwares share default UUIDs) or the
    // same one on a new port or after an update: the counters tell.
    if (key != udn)
        counters = GatewayCounters();
    else
        counters.restart();
    udn = key;
    location = poll.location;
    identity = poll.identity;
    placeCrc = crc32(poll.location.data(), poll.location.size());
    boxCrc = crc32(poll.identity.data(), poll.identity.size());
    linkLimit = 0;
    recent.clear();
    log.warn("using the UPnP Internet gateway " + udn + " at " + location);
}

bool UpnpSource::count(const GatewayReading &answer, std::int64_t nanoseconds, CounterSample &sample)
{
    // A link is said to carry what its layer 1 carries; twice that leaves
    // room for counts of framing. A stated rate only ever raises the
    // limit: miniupnpd, where it cannot read the WAN device's speed (a PPP
    // or VLAN device, a namespace's veth), states a default of its own far
    // below what the line carries.
    const std::uint64_t stated = std::max(answer.linkRxLimit, answer.linkTxLimit);
    if (stated != 0)
        linkLimit = std::max(stated > UINT64_MAX / 2 ? UINT64_MAX : stated * 2, GatewayCounters::defaultLimit);
    if (counters.lastCounted())
        first.reset();
    else
        first = First {answer, nanoseconds};
    readWall = std::time(nullptr);
    readAt = nanoseconds;
    const GatewayCounters::Totals totals = update(answer, nanoseconds);
    takeOwnRates(totals, answer, nanoseconds, sample);
    return counted(totals, answer, sample);
}

GatewayCounters::Totals UpnpSource::update(const GatewayReading &answer, std::int64_t nanoseconds)
{
    return counters.update(answer.rxCounter, answer.txCounter, answer.uptime, nanoseconds, linkLimit,
                           answer.wideTotals);
}

namespace {

// Whether a gateway's own rate and the counters' steps over the last
// seconds tell of the same traffic: within a factor of two, or both below
// what a rate's averaging over a few seconds differs by when traffic
// starts or stops.
bool agrees(std::uint32_t own, std::uint32_t steps)
{
    constexpr std::uint32_t small = 16384;
    return (own <= small && steps <= small) ||
        (std::uint64_t(own) <= 2 * std::uint64_t(steps) && std::uint64_t(steps) <= 2 * std::uint64_t(own));
}

} // namespace

void UpnpSource::takeOwnRates(const GatewayCounters::Totals &totals, const GatewayReading &answer,
                              std::int64_t nanoseconds, CounterSample &sample)
{
    // AVM's rates average a few seconds; so do the steps they are checked
    // against. A restart, a new start or a step not counted breaks the
    // series.
    constexpr std::int64_t window = 5 * std::int64_t(1000000000);
    if (!answer.gatewayRxRate || !answer.gatewayTxRate) {
        recent.clear();
        return;
    }
    if (totals.generation != recentGeneration || totals.rebase || totals.beyondLimit || totals.held || totals.stuck) {
        recent.clear();
        recentGeneration = totals.generation;
    }
    recent.push_back({nanoseconds, totals.rx, totals.tx});
    while (recent.size() > 2 && nanoseconds - recent[1].nanoseconds >= window)
        recent.pop_front();
    const Step &oldest = recent.front();
    const std::int64_t span = nanoseconds - oldest.nanoseconds;
    if (span < window / 5)
        return;
    const std::uint32_t rxSteps = bytesPerSecond(totals.rx - oldest.rx, span);
    const std::uint32_t txSteps = bytesPerSecond(totals.tx - oldest.tx, span);
    if (agrees(*answer.gatewayRxRate, rxSteps) && agrees(*answer.gatewayTxRate, txSteps)) {
        sample.rxRate = answer.gatewayRxRate;
        sample.txRate = answer.gatewayTxRate;
    }
}

bool UpnpSource::counted(const GatewayCounters::Totals &totals, const GatewayReading &answer, CounterSample &sample)
{
    sample.rxBytes = totals.rx;
    sample.txBytes = totals.tx;
    sample.up = answer.link == GatewayLink::Connected;
    sample.carrier = sample.up;
    // A restarted gateway's counters are new ones, as a re-created
    // interface's are: counted whole, with no rate for the interval.
    sample.series = totals.generation;
    sample.linkRestarted = totals.uptimeWentBack;
    sample.rebase = totals.rebase;

    if (totals.beyondLimit)
        log.warn("the gateway " + location + " counts a step of " + std::to_string(answer.rxCounter) + "/" +
                 std::to_string(answer.txCounter) + " bytes that its link cannot have carried; not counted");
    if (totals.slip)
        log.warn("the gateway " + location + " answered one poll with lower counters and then went on; not counted");
    stuckReadings = totals.stuck && sample.up ? stuckReadings + 1 : 0;
    if (stuckReadings >= stuckSaid) {
        log.fail("the gateway's counting",
                 "the gateway " + location + " counts no more: its counters stand at " +
                     std::to_string(answer.rxCounter) + "/" + std::to_string(answer.txCounter) +
                     "; nothing is counted until they move");
        return true;
    }
    if (!totals.stuck)
        log.clear("the gateway's counting");
    return false;
}

namespace {

// The counters note: "gateway-1:RX:TX:UPTIME:WALL:WIDE:PLACE:BOX", the
// reading's counters, its uptime, when it was taken (wall clock, seconds),
// 1 for 64-bit totals, and the CRC-32 of the description's URL and of the
// box's identity.
constexpr const char *noteFormat =
    "gateway-1:%" SCNu64 ":%" SCNu64 ":%" SCNu32 ":%" SCNd64 ":%d:%8" SCNx32 ":%8" SCNx32 "%n";

struct Note
{
    GatewayCounters::Reading reading;
    std::int64_t wall = 0;
    std::uint32_t place = 0;
    std::uint32_t box = 0;
};

std::optional<Note> parseNote(const std::string &text)
{
    Note note;
    int wide = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), noteFormat, &note.reading.rx, &note.reading.tx, &note.reading.uptime, &note.wall,
                    &wide, &note.place, &note.box, &used) != 7 ||
        std::size_t(used) != text.size() || (wide != 0 && wide != 1))
        return std::nullopt;
    note.reading.wide = wide == 1;
    return note;
}

} // namespace

std::string UpnpSource::countersNote() const
{
    const std::optional<GatewayCounters::Reading> last = counters.lastCounted();
    if (!last)
        return std::string();
    // By the wall clock of the newest reading, which the one counted from
    // may be older than (a step back held, a stuck counter).
    const std::int64_t age = (readAt - last->nanoseconds) / 1000000000;
    char note[160];
    std::snprintf(note, sizeof note,
                  "gateway-1:%" PRIu64 ":%" PRIu64 ":%" PRIu32 ":%" PRId64 ":%d:%08" PRIx32 ":%08" PRIx32, last->rx,
                  last->tx, last->uptime, std::int64_t(readWall) - age, last->wide ? 1 : 0, placeCrc, boxCrc);
    return note;
}

bool UpnpSource::resume(const SavedState &saved, std::time_t now, std::optional<CounterSample> &sample)
{
    const std::optional<Note> note = parseNote(saved.countersNote);
    // A reading already counted from beyond the first cannot be counted
    // again; nor can a gap whose length a wall clock cannot be believed
    // for, nor another box under the UDN.
    if (!note || saved.bootId != bootId() || saved.series <= 0 || (counters.lastCounted() && !first) ||
        note->box != boxCrc || note->wall > now ||
        monthOf(std::time_t(note->wall)) < TrafficMeter::earliestBelievedMonth ||
        monthOf(now) < TrafficMeter::earliestBelievedMonth)
        return false;
    const std::int64_t gap = now - note->wall;
    const std::int64_t at = first ? first->nanoseconds : monotonicNanoseconds();
    GatewayCounters::Reading then = note->reading;
    then.nanoseconds = at - (gap > INT64_MAX / 1000000000 ? INT64_MAX / 2 : gap * 1000000000);
    // A gateway that went on shows at least the uptime it had plus the gap,
    // but for the wall clock's and the uptime's whole seconds and a little
    // drift over long gaps.
    const std::int64_t slack = 10 + gap / 100;
    const std::int64_t reached = std::int64_t(then.uptime) + gap - slack;
    const auto uptime = std::uint32_t(std::clamp<std::int64_t>(reached, then.uptime, UINT32_MAX));
    counters.resume(then, saved.rxCounter, saved.txCounter, saved.series, uptime);
    recent.clear();
    // Somewhere else, the same box carries on or this is a new start, as
    // while running (see follow()).
    if (note->place != placeCrc)
        counters.restart();
    log.warn("counting on from the gateway's counters saved " + std::to_string(gap) + " s ago");
    if (first) {
        const First taken = *first;
        first.reset();
        CounterSample resumed;
        // The same reading again: what it said of stuck counters is said
        // once.
        if (stuckReadings > 0)
            --stuckReadings;
        counted(update(taken.answer, taken.nanoseconds), taken.answer, resumed);
        if (sample)
            sample = resumed;
    }
    return true;
}
