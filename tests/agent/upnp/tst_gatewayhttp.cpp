// The gateway's HTTP against a server of the test's own on loopback: how
// each framing of a reply is read, where the cap and the deadline cut it,
// and that one connection is kept and taken again.
#include "gatewayhttp.h"
#include "monotonicclock.h"

#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

Q_DECLARE_METATYPE(GatewayHttp::Outcome)

namespace {

constexpr std::int64_t millisecond = 1000000;

// Answers each request with the next of its scripted replies; a reply
// ending in "\n<close>" closes the connection after it, one ending in
// "\n<hold>" keeps it open without reading on. One ending in "\n<end>"
// comes in one segment with the server's end of the connection, one
// ending in "\n<open>" leaves it open: after either, the server counts
// how the client ended its side, by a reset or in order.
class Server
{
public:
    explicit Server(std::vector<std::string> replies)
        : replies(std::move(replies))
    {
        listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listens = ::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(listening, 4) == 0;
        socklen_t size = sizeof address;
        getsockname(listening, reinterpret_cast<sockaddr *>(&address), &size);
        port = ntohs(address.sin_port);
        thread = std::thread([this] { run(); });
    }
    ~Server()
    {
        ::shutdown(listening, SHUT_RDWR);
        ::close(listening);
        thread.join();
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/ctl"; }
    std::uint16_t portNumber() const { return port; }
    int connections() const { return accepted; }
    bool listens = false; // bound and listening

private:
    void run()
    {
        std::size_t next = 0;
        for (;;) {
            const int connection = ::accept(listening, nullptr, nullptr);
            if (connection < 0)
                return;
            ++accepted;
            bool open = true;
            while (open && next < replies.size()) {
                // A request is read to its head's end and its body's length.
                std::string request;
                char buffer[4096];
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        open = false;
                        break;
                    }
                    request.append(buffer, std::size_t(n));
                }
                if (!open)
                    break;
                std::string reply = replies[next++];
                const bool close = reply.size() >= 8 && reply.compare(reply.size() - 8, 8, "\n<close>") == 0;
                const bool hold = reply.size() >= 7 && reply.compare(reply.size() - 7, 7, "\n<hold>") == 0;
                const bool end = reply.size() >= 6 && reply.compare(reply.size() - 6, 6, "\n<end>") == 0;
                const bool leftOpen = reply.size() >= 7 && reply.compare(reply.size() - 7, 7, "\n<open>") == 0;
                if (close)
                    reply.resize(reply.size() - 8);
                if (hold || leftOpen)
                    reply.resize(reply.size() - 7);
                if (end)
                    reply.resize(reply.size() - 6);
                // Held back until the shutdown, which sends it with its FIN.
                ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL | (end ? MSG_MORE : 0));
                if (end)
                    ::shutdown(connection, SHUT_WR);
                if (end || leftOpen) {
                    ssize_t n;
                    while ((n = ::recv(connection, buffer, sizeof buffer, 0)) > 0) { }
                    ++(n < 0 && errno == ECONNRESET ? resets : orderlyEnds);
                    open = false;
                }
                if (hold) {
                    // Until the client gives up.
                    while (::recv(connection, buffer, sizeof buffer, 0) > 0) { }
                    open = false;
                }
                if (close)
                    open = false;
            }
            ::close(connection);
        }
    }

    std::vector<std::string> replies;
    int listening = -1;
    std::uint16_t port = 0;
    std::atomic<int> accepted {0};

public:
    std::atomic<int> resets {0};      // connections the client ended by a reset
    std::atomic<int> orderlyEnds {0}; // and those it ended with a FIN
    std::thread thread;
};

// A resolver that answers only once the test opens it, as a DNS server
// that is slow or silent: "gateway.test" is loopback, any other name has
// no address.
struct StandInResolver
{
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        int calls = 0;
    };
    // The resolver is a plain function: what it shares with the test lives
    // here, made on first use.
    static Gate &gate()
    {
        static Gate shared;
        return shared;
    }

    static bool resolve(const char *name, std::uint32_t &address)
    {
        Gate &g = gate();
        std::unique_lock<std::mutex> lock(g.mutex);
        ++g.calls;
        g.opened.wait(lock, [&g] { return g.open; });
        if (std::strcmp(name, "gateway.test") != 0)
            return false;
        address = htonl(INADDR_LOOPBACK);
        return true;
    }
    static int called()
    {
        const std::lock_guard<std::mutex> lock(gate().mutex);
        return gate().calls;
    }
    static void letAnswer()
    {
        Gate &g = gate();
        const std::lock_guard<std::mutex> lock(g.mutex);
        g.open = true;
        g.opened.notify_all();
    }
};

} // namespace

class TestGatewayHttp : public QObject
{
    Q_OBJECT

private slots:
    void readsEachFraming_data();
    void readsEachFraming();
    void keepsOneConnection();
    void takesANewOneWhenTheKeptOneClosed();
    void refusesWhatItDoesNotFollow();
    void looksANameUpWithinTheDeadline();
    void resetsOnlyWhatTheServerEnded_data();
    void resetsOnlyWhatTheServerEnded();
};

void TestGatewayHttp::readsEachFraming_data()
{
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<GatewayHttp::Outcome>("outcome");
    QTest::addColumn<int>("status");
    QTest::addColumn<std::string>("body");

    using O = GatewayHttp::Outcome;
    const std::string none;
    QTest::newRow("length") << std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << O::Answered << 200
                            << std::string("hello");
    QTest::newRow("chunks with an extension")
        << std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n")
        << O::Answered << 200 << std::string("hello");
    QTest::newRow("an interim reply first")
        << std::string("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok") << O::Answered
        << 200 << std::string("ok");
    QTest::newRow("HTTP/1.0 to the end of the connection")
        << std::string("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\nbody\n<close>") << O::Answered << 200
        << std::string("body");
    QTest::newRow("a SOAP fault's body kept")
        << std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nfail") << O::Answered << 500
        << std::string("fail");
    QTest::newRow("a length past the cap, not read")
        << std::string("HTTP/1.1 200 OK\r\nContent-Length: 16385\r\n\r\n\n<hold>") << O::TooLarge << 0 << none;
    QTest::newRow("chunks past the cap") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4001\r\n" +
            std::string(16385, 'x') + "\r\n0\r\n\r\n"
                                         << O::TooLarge << 0 << none;
    QTest::newRow("no length past the cap")
        << "HTTP/1.1 200 OK\r\n\r\n" + std::string(40000, 'x') + "\n<close>" << O::TooLarge << 0 << none;
    QTest::newRow("two lengths") << std::string(
                                        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello")
                                 << O::Broken << 0 << none;
    QTest::newRow("more than the length")
        << std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello\n<close>") << O::Broken << 0 << none;
    QTest::newRow("closed before the length")
        << std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc\n<close>") << O::Broken << 0 << none;
    QTest::newRow("a bad chunk size")
        << std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-3\r\nabc\r\n0\r\n\r\n") << O::Broken << 0
        << none;
    QTest::newRow("another transfer coding")
        << std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc\n<close>") << O::Broken << 0 << none;
    QTest::newRow("not HTTP") << std::string("SSH-2.0-OpenSSH_9.2\r\n\r\n\n<close>") << O::Broken << 0 << none;
    QTest::newRow("no length, held open")
        << std::string("HTTP/1.1 200 OK\r\n\r\nabc\n<hold>") << O::TimedOut << 0 << none;
    QTest::newRow("a head that never ends")
        << std::string("HTTP/1.1 200 OK\r\nServer: x\n<hold>") << O::TimedOut << 0 << none;
}

void TestGatewayHttp::readsEachFraming()
{
    QFETCH(std::string, reply);
    QFETCH(GatewayHttp::Outcome, outcome);
    QFETCH(int, status);
    QFETCH(std::string, body);

    Server server({reply});
    QVERIFY(server.listens);
    GatewayHttp http;
    const std::int64_t began = monotonicNanoseconds();
    const GatewayHttp::Reply got = http.soap(server.url(), "urn:schemas-upnp-org:service:WANIPConnection:1",
                                             "GetStatusInfo", 16384, began + 300 * millisecond);
    const std::int64_t took = monotonicNanoseconds() - began;
    QCOMPARE(got.outcome, outcome);
    QCOMPARE(got.status, status);
    QCOMPARE(QByteArray::fromStdString(got.body), QByteArray::fromStdString(body));
    // The deadline ends every request, whatever the server does.
    QVERIFY2(took < 400 * millisecond, std::to_string(took / millisecond).c_str());
    if (outcome == GatewayHttp::Outcome::TimedOut) {
        QVERIFY(took >= 290 * millisecond);
        QVERIFY(got.bytes > 0);
        QCOMPARE(got.unframed, QTest::currentDataTag() == QByteArray("no length, held open"));
    }
}

// A server that keeps the connection open gets every request on it.
void TestGatewayHttp::keepsOneConnection()
{
    const std::string kept = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    Server server({kept, kept, kept});
    QVERIFY(server.listens);
    GatewayHttp http;
    for (int i = 0; i < 3; ++i) {
        const GatewayHttp::Reply got = http.get(server.url(), 1024, monotonicNanoseconds() + 300 * millisecond);
        QCOMPARE(got.outcome, GatewayHttp::Outcome::Answered);
    }
    QCOMPARE(server.connections(), 1);
}

// One that closed the kept connection meanwhile (an idle timeout, a
// restart) is asked again on a new one, once.
void TestGatewayHttp::takesANewOneWhenTheKeptOneClosed()
{
    Server server(
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok\n<close>", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nyes"});
    QVERIFY(server.listens);
    GatewayHttp http;
    QCOMPARE(http.get(server.url(), 1024, monotonicNanoseconds() + 300 * millisecond).body, std::string("ok"));
    // The server's close reaches this side.
    QTest::qSleep(50);
    const GatewayHttp::Reply again = http.get(server.url(), 1024, monotonicNanoseconds() + 300 * millisecond);
    QCOMPARE(again.outcome, GatewayHttp::Outcome::Answered);
    QCOMPARE(again.body, std::string("yes"));
    QCOMPARE(server.connections(), 2);
}

void TestGatewayHttp::refusesWhatItDoesNotFollow()
{
    GatewayHttp http;
    const std::int64_t deadline = monotonicNanoseconds() + 300 * millisecond;
    for (const char *url : {"https://127.0.0.1/", "http://user@127.0.0.1/", "http://127.0.0.1:0/",
                            "http://127.0.0.1:65536/", "http://127.0.0.1/a b", "ftp://127.0.0.1/", "http:///x"})
        QCOMPARE(http.get(url, 1024, deadline).outcome, GatewayHttp::Outcome::Unreachable);
    // Nothing listens on port 9 of loopback here.
    QCOMPARE(http.get("http://127.0.0.1:9/", 1024, deadline).outcome, GatewayHttp::Outcome::Unreachable);
    GatewayHttp::Target target;
    QVERIFY(GatewayHttp::parseUrl("http://192.168.178.1:49000", target));
    QCOMPARE(target.path, std::string("/"));
    QCOMPARE(int(target.port), 49000);
}

// A name's lookup ends with the request's deadline, not the resolver's
// timeouts; the lookup goes on, one at a time, and its late address serves
// the requests after it, each on a connection of its own as miniupnpd
// makes them, without a lookup of their own.
void TestGatewayHttp::looksANameUpWithinTheDeadline()
{
    const std::string closing = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok\n<close>";
    Server server({closing, closing, closing, closing});
    QVERIFY(server.listens);
    const std::string port = std::to_string(server.portNumber());
    const std::string named = "http://gateway.test:" + port + "/ctl";
    GatewayHttp http(StandInResolver::resolve);
    for (int i = 0; i < 2; ++i) {
        const std::int64_t began = monotonicNanoseconds();
        const GatewayHttp::Reply got = http.get(named, 1024, began + 300 * millisecond);
        const std::int64_t took = monotonicNanoseconds() - began;
        QCOMPARE(got.outcome, GatewayHttp::Outcome::TimedOut);
        QVERIFY(got.lookingUp);
        QVERIFY2(took >= 290 * millisecond && took < 400 * millisecond, std::to_string(took / millisecond).c_str());
    }
    QCOMPARE(StandInResolver::called(), 1);

    StandInResolver::letAnswer();
    for (int i = 0; i < 3; ++i) {
        const GatewayHttp::Reply got = http.get(named, 1024, monotonicNanoseconds() + 300 * millisecond);
        QCOMPARE(got.outcome, GatewayHttp::Outcome::Answered);
        QVERIFY(!got.lookingUp);
    }
    QCOMPARE(server.connections(), 3);
    // An address costs no lookup.
    QCOMPARE(http.get(server.url(), 1024, monotonicNanoseconds() + 300 * millisecond).outcome,
             GatewayHttp::Outcome::Answered);
    QCOMPARE(StandInResolver::called(), 1);

    // A name without an address fails as unreachable, once for the
    // requests that follow at once.
    const std::string missing = "http://missing.test:" + port + "/ctl";
    for (int i = 0; i < 2; ++i)
        QCOMPARE(http.get(missing, 1024, monotonicNanoseconds() + 300 * millisecond).outcome,
                 GatewayHttp::Outcome::Unreachable);
    QCOMPARE(StandInResolver::called(), 2);
}

// A reset spares the gateway a TIME_WAIT, but only a connection whose end
// the gateway sent already may get one: one it still holds open, though
// its reply said "close", is ended in order.
void TestGatewayHttp::resetsOnlyWhatTheServerEnded_data()
{
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<bool>("reset");
    const std::string closing = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok";
    QTest::newRow("ended with the reply") << closing + "\n<end>" << true;
    QTest::newRow("said close, left open") << closing + "\n<open>" << false;
    QTest::newRow("HTTP/1.0 to the end of the connection") << std::string("HTTP/1.0 200 OK\r\n\r\nok\n<end>") << true;
}

void TestGatewayHttp::resetsOnlyWhatTheServerEnded()
{
    QFETCH(std::string, reply);
    QFETCH(bool, reset);
    Server server({reply});
    QVERIFY(server.listens);
    GatewayHttp http;
    const GatewayHttp::Reply got = http.get(server.url(), 1024, monotonicNanoseconds() + 300 * millisecond);
    QCOMPARE(got.outcome, GatewayHttp::Outcome::Answered);
    QCOMPARE(got.body, std::string("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(server.resets + server.orderlyEnds, 1, 1000);
    QCOMPARE(server.resets == 1, reset);
}

QTEST_APPLESS_MAIN(TestGatewayHttp)
#include "tst_gatewayhttp.moc"
