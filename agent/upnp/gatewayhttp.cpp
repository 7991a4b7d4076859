#include "gatewayhttp.h"

#include "monotonicclock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A reply's status line and headers; a gateway's are a few hundred bytes.
constexpr std::size_t largestHead = std::size_t(8) * 1024;

// Milliseconds left until the deadline, for poll(); 0 when it has passed.
int millisecondsLeft(std::int64_t deadline)
{
    const std::int64_t left = deadline - monotonicNanoseconds();
    if (left <= 0)
        return 0;
    const std::int64_t ms = (left + 999999) / 1000000;
    return ms > 60000 ? 60000 : int(ms);
}

// Waits for the socket to be ready for events within the deadline; what
// poll() said of it, 0 when the deadline came first.
short ready(int socket, short events, std::int64_t deadline)
{
    for (;;) {
        const int ms = millisecondsLeft(deadline);
        if (ms == 0)
            return 0;
        pollfd entry {socket, events, 0};
        const int n = ::poll(&entry, 1, ms);
        if (n > 0)
            return entry.revents;
        if (n < 0 && errno != EINTR)
            return 0;
    }
}

bool sameText(const std::string &a, const char *b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The framing of a reply's body, from its head.
struct Head
{
    int status = 0;
    bool chunked = false;
    bool hasLength = false;
    std::uint64_t length = 0;
    bool keepAlive = false; // the server leaves the connection open after it
};

bool parseHead(const std::string &text, Head &head)
{
    // "HTTP/1.1 200 OK"
    if (text.compare(0, 7, "HTTP/1.") != 0 || text.size() < 12 || text[8] != ' ')
        return false;
    const bool http11 = text[7] == '1';
    for (int i = 9; i < 12; ++i)
        if (text[std::size_t(i)] < '0' || text[std::size_t(i)] > '9')
            return false;
    head.status = std::stoi(text.substr(9, 3));
    head.keepAlive = http11;
    std::size_t at = text.find("\r\n");
    while (at != std::string::npos && at + 2 < text.size()) {
        const std::size_t end = text.find("\r\n", at + 2);
        const std::string line = text.substr(at + 2, end == std::string::npos ? end : end - at - 2);
        at = end;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = trimmed(line.substr(0, colon));
        const std::string value = trimmed(line.substr(colon + 1));
        if (sameText(name, "content-length")) {
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
                return false;
            // Two lengths that differ are a reply no one can frame.
            const std::uint64_t length = std::stoull(value);
            if (head.hasLength && head.length != length)
                return false;
            head.hasLength = true;
            head.length = length;
        } else if (sameText(name, "transfer-encoding")) {
            head.chunked = value.size() >= 7 && sameText(value.substr(value.size() - 7), "chunked");
            if (!head.chunked)
                return false;
        } else if (sameText(name, "connection")) {
            if (sameText(value, "close"))
                head.keepAlive = false;
            else if (sameText(value, "keep-alive"))
                head.keepAlive = true;
        }
    }
    return true;
}

// Takes a chunked body apart as its bytes come: the body so far, and
// whether the last chunk has been seen.
class Unchunker
{
public:
    enum class Step { More, Done, Bad };
    Step feed(const char *data, std::size_t size, std::string &body)
    {
        std::size_t at = 0;
        while (at < size) {
            if (state == State::Data) {
                const std::size_t take = std::min<std::size_t>(size - at, std::size_t(left));
                body.append(data + at, take);
                at += take;
                left -= take;
                if (left == 0)
                    state = State::DataEnd;
                continue;
            }
            // The other states read lines.
            const char c = data[at++];
            if (c != '\n') {
                if (line.size() >= 256)
                    return Step::Bad;
                line += c;
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::string text = line;
            line.clear();
            switch (state) {
            case State::Size: {
                const std::string digits = trimmed(text.substr(0, text.find(';')));
                if (digits.empty() || digits.size() > 8 ||
                    digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    return Step::Bad;
                left = std::stoull(digits, nullptr, 16);
                state = left == 0 ? State::Trailer : State::Data;
                break;
            }
            case State::DataEnd:
                if (!text.empty())
                    return Step::Bad;
                state = State::Size;
                break;
            case State::Trailer:
                if (text.empty())
                    return at == size ? Step::Done : Step::Bad;
                break;
            case State::Data:
                break;
            }
        }
        return Step::More;
    }

private:
    enum class State { Size, Data, DataEnd, Trailer };
    State state = State::Size;
    std::uint64_t left = 0; // bytes of the current chunk still to come
    std::string line;       // a size or trailer line so far
};

} // namespace

GatewayHttp::GatewayHttp(HostLookup::Resolver resolver)
    : lookup(resolver)
{ }

GatewayHttp::~GatewayHttp()
{
    drop();
}

void GatewayHttp::drop()
{
    if (socket >= 0)
        ::close(socket);
    socket = -1;
}

void GatewayHttp::dropClosed(bool ended)
{
    // miniupnpd closes after every reply. Once its end has arrived, a
    // reset ends this side in one packet; a close would send a FIN, wait
    // for its ACK and put the gateway's socket into TIME_WAIT, all of it
    // kernel work charged to whoever sends, for every request. Where the
    // end has not come yet, the connection is closed as usual.
    char byte;
    if (ended || ::recv(socket, &byte, 1, 0) == 0) {
        const linger reset {1, 0};
        setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    drop();
}

bool GatewayHttp::parseUrl(const std::string &url, Target &target)
{
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    const std::size_t slash = url.find('/', scheme.size());
    const std::string authority = url.substr(scheme.size(), slash == std::string::npos ? slash : slash - scheme.size());
    target.path = slash == std::string::npos ? std::string("/") : url.substr(slash);
    if (authority.empty() || authority.find_first_of("@[]%?#\\ \t\r\n") != std::string::npos ||
        target.path.find_first_of(" \t\r\n") != std::string::npos)
        return false;
    const std::size_t colon = authority.find(':');
    target.host = authority.substr(0, colon);
    target.port = 80;
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long number = std::stoul(port);
        if (number == 0 || number > 65535)
            return false;
        target.port = std::uint16_t(number);
    }
    return !target.host.empty();
}

bool GatewayHttp::connectTo(const Target &target, std::int64_t deadline, Reply &failure)
{
    failure.outcome = Outcome::Unreachable;
    if (socket >= 0 && peerHost == target.host && peerPort == target.port)
        return true;
    in_addr address {};
    const bool named = inet_pton(AF_INET, target.host.c_str(), &address) != 1;
    if (named) {
        // A name, given on the command line (discovery follows addresses
        // only): its lookup is bounded by the deadline too.
        switch (lookup.find(target.host, deadline, address.s_addr)) {
        case HostLookup::Result::Found:
            break;
        case HostLookup::Result::Missing:
            return false;
        case HostLookup::Result::Pending:
            failure.outcome = Outcome::TimedOut;
            failure.lookingUp = true;
            return false;
        }
    }
    drop();
    // No TCP_NODELAY: each request leaves in one send(), after the reply to
    // the one before has acknowledged it, so Nagle's algorithm never holds
    // one back.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(target.port);
    to.sin_addr = address;
    if (::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        int error = errno;
        if (error == EINPROGRESS) {
            const short events = ready(s, POLLOUT, deadline);
            if (events == 0) {
                ::close(s);
                if (named)
                    lookup.forget(target.host);
                failure.outcome = Outcome::TimedOut;
                return false;
            }
            // A connect that failed raises POLLERR; one that succeeded
            // leaves nothing to ask.
            error = 0;
            if (events & (POLLERR | POLLHUP)) {
                socklen_t size = sizeof error;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
            }
        }
        if (error != 0) {
            ::close(s);
            // The name may have moved to another address meanwhile.
            if (named)
                lookup.forget(target.host);
            return false;
        }
    }
    socket = s;
    peerHost = target.host;
    peerPort = target.port;
    return true;
}

GatewayHttp::Reply GatewayHttp::exchange(const Target &target, const std::string &request, std::size_t cap,
                                         std::int64_t deadline)
{
    Reply reply;
    // A kept connection the server has since closed fails at once, before
    // a byte of the reply: then once more on a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = socket >= 0;
        if (!connectTo(target, deadline, reply))
            return reply;
        bool sent = true;
        for (std::size_t at = 0; at < request.size();) {
            const ssize_t n = ::send(socket, request.data() + at, request.size() - at, MSG_NOSIGNAL);
            if (n > 0) {
                at += std::size_t(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!ready(socket, POLLOUT, deadline)) {
                    drop();
                    reply.outcome = Outcome::TimedOut;
                    return reply;
                }
            } else {
                sent = false;
                break;
            }
        }
        if (!sent) {
            drop();
            if (reused)
                continue;
            reply.outcome = Outcome::Broken;
            return reply;
        }

        std::string head;
        std::string &body = reply.body;
        Head framing;
        bool inBody = false;
        bool received = false;
        Unchunker chunks;
        std::size_t total = 0; // bytes received
        char buffer[4096];
        auto failed = [&](Outcome outcome) {
            drop();
            Reply failure;
            failure.outcome = outcome;
            failure.bytes = total;
            failure.unframed = inBody && !framing.chunked && !framing.hasLength;
            return failure;
        };
        bool ended = false; // the server's end of the connection has arrived
        for (;;) {
            const short events = ready(socket, POLLIN | POLLRDHUP, deadline);
            if (events == 0)
                return failed(Outcome::TimedOut);
            ended = events & POLLRDHUP;
            const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                if (!received && reused) {
                    drop();
                    break; // the kept connection was closed: once more
                }
                // The end of the connection ends a body without a frame.
                if (inBody && !framing.chunked && !framing.hasLength) {
                    dropClosed(true);
                    reply.outcome = Outcome::Answered;
                    reply.status = framing.status;
                    return reply;
                }
                return failed(Outcome::Broken);
            }
            received = true;
            total += std::size_t(n);
            std::string rest;
            const char *data = buffer;
            std::size_t size = std::size_t(n);
            if (!inBody) {
                head.append(buffer, size);
                size = 0;
                // Interim replies ("100 Continue") come before the real one.
                for (;;) {
                    const std::size_t end = head.find("\r\n\r\n");
                    if (end == std::string::npos) {
                        if (head.size() > largestHead)
                            return failed(Outcome::Broken);
                        break;
                    }
                    Head parsed;
                    if (!parseHead(head.substr(0, end), parsed))
                        return failed(Outcome::Broken);
                    head.erase(0, end + 4);
                    if (parsed.status >= 100 && parsed.status < 200)
                        continue;
                    framing = parsed;
                    inBody = true;
                    rest.swap(head);
                    data = rest.data();
                    size = rest.size();
                    break;
                }
                if (inBody && framing.hasLength && framing.length > cap)
                    return failed(Outcome::TooLarge);
            }
            if (!inBody)
                continue;
            bool done = false;
            if (framing.chunked) {
                const Unchunker::Step step = chunks.feed(data, size, body);
                if (step == Unchunker::Step::Bad)
                    return failed(Outcome::Broken);
                done = step == Unchunker::Step::Done;
            } else {
                if (framing.hasLength && body.size() + size > framing.length) {
                    // More than the length said: not a reply to trust.
                    return failed(Outcome::Broken);
                }
                body.append(data, size);
                done = framing.hasLength && body.size() == framing.length;
            }
            if (body.size() > cap)
                return failed(Outcome::TooLarge);
            if (done) {
                if (!framing.keepAlive)
                    dropClosed(ended);
                reply.outcome = Outcome::Answered;
                reply.status = framing.status;
                return reply;
            }
        }
    }
    reply = Reply();
    reply.outcome = Outcome::Broken;
    return reply;
}

GatewayHttp::Reply GatewayHttp::get(const std::string &url, std::size_t cap, std::int64_t deadline)
{
    Target target;
    if (!parseUrl(url, target))
        return Reply();
    const std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host +
        (target.port != 80 ? ":" + std::to_string(target.port) : std::string()) +
        "\r\nUser-Agent: tobrix-agent\r\nAccept: text/xml, application/xml\r\n\r\n";
    return exchange(target, request, cap, deadline);
}

GatewayHttp::Reply GatewayHttp::soap(const std::string &controlUrl, const std::string &serviceType,
                                     const std::string &action, std::size_t cap, std::int64_t deadline)
{
    Target target;
    if (!parseUrl(controlUrl, target))
        return Reply();
    // As simpleUPnPcommand writes it (prefixes s and u, CRLF after the XML
    // declaration and the envelope), so that a gateway that answers
    // miniupnpc answers this too.
    const std::string body = "<?xml version=\"1.0\"?>\r\n"
                             "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                             "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                             "<s:Body><u:" +
        action + " xmlns:u=\"" + serviceType + "\"></u:" + action + "></s:Body></s:Envelope>\r\n";
    const std::string request = "POST " + target.path + " HTTP/1.1\r\nHost: " + target.host +
        (target.port != 80 ? ":" + std::to_string(target.port) : std::string()) +
        "\r\nUser-Agent: tobrix-agent\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nContent-Type: text/xml\r\nSOAPAction: \"" + serviceType + "#" + action + "\"\r\n\r\n" + body;
    return exchange(target, request, cap, deadline);
}
