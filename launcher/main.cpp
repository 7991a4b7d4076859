// What the desktop entry runs: the monitor window, fed by the LAN's UPnP
// gateway where nothing else reports to this machine. It listens on the
// status port for a moment first; if a report comes (a user unit, another
// agent, a router), or a user unit of the agent is active, or another
// program holds the port, it becomes the monitor and nothing more. Only
// where all is quiet does it start tobrix-agent --upnp auto, sending to this
// machine alone, for the window's lifetime. The window itself never sends.
// Plain C++ on the C library, like the agent: no Qt, no Python.
#include "statuslayout.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the port is watched before the agent is started: a sender
// reporting once a second (the agent's default, the simulator's) is heard
// at least once however its reports fall, with a margin for a loaded
// machine; every 0.1 s more delays the window as long.
constexpr milliseconds ListenTime {1500};
// systemctl answers within some milliseconds; a user manager that hangs must
// not hold the window up for its D-Bus timeout of 25 s.
constexpr milliseconds SystemctlTime {1000};

enum class Feed {
    Heard, // a well-formed report arrived, or the port is another's
    Quiet, // nothing that counts within ListenTime
};

// Where the monitor and the agent are: the folder that holds both, relative
// to this program's own (TOBRIX_LAUNCHER_BINDIR, set by CMake from the
// install dirs), so that any install prefix works. Without /proc, their
// names alone are looked up in PATH.
std::string program(const char *name)
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return name;
    std::string path(self, static_cast<std::size_t>(length));
    path.erase(path.rfind('/') + 1);
    return path + TOBRIX_LAUNCHER_BINDIR + "/" + name;
}

void execute(const std::string &path, char *const arguments[])
{
    if (path.find('/') == std::string::npos)
        execvp(path.c_str(), arguments);
    else
        execv(path.c_str(), arguments);
}

// Whether one of the agent's user units runs: the user set up a feed, even
// one that sends elsewhere or seldom, and the window adds none. No systemd,
// no user manager or no answer in time counts as none.
bool unitActive()
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        char *const arguments[] = {const_cast<char *>("systemctl"),
                                   const_cast<char *>("--user"),
                                   const_cast<char *>("is-active"),
                                   const_cast<char *>("--quiet"),
                                   const_cast<char *>("tobrix-agent.service"),
                                   const_cast<char *>("tobrix-agent-upnp.service"),
                                   nullptr};
        execvp(arguments[0], arguments);
        _exit(127);
    }
    const Clock::time_point deadline = Clock::now() + SystemctlTime;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    return done == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool isReport(const unsigned char *bytes, ssize_t size)
{
    return size == StatusLayout::DatagramSize && ((bytes[0] << 8) | bytes[1]) == StatusLayout::DatagramTag;
}

// Listens where the window will, as the window does (any IPv4 address, no
// shared port). A port already bound is another monitor's, or a program
// that reads the reports: the window says so itself, and a second agent
// would only feed it twice.
Feed listen()
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return Feed::Quiet;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(StatusLayout::StatusPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const bool held = errno == EADDRINUSE;
        close(socket);
        return held ? Feed::Heard : Feed::Quiet;
    }
    Feed feed = Feed::Quiet;
    const Clock::time_point deadline = Clock::now() + ListenTime;
    for (Clock::time_point now = Clock::now(); now < deadline && feed == Feed::Quiet; now = Clock::now()) {
        pollfd ready {socket, POLLIN, 0};
        const auto wait = std::chrono::duration_cast<milliseconds>(deadline - now).count() + 1;
        if (poll(&ready, 1, static_cast<int>(wait)) <= 0)
            continue;
        // One byte more than a report, and MSG_TRUNC for the true size: a
        // longer datagram is no report, as for the window.
        unsigned char bytes[StatusLayout::DatagramSize + 1];
        const ssize_t size = recv(socket, bytes, sizeof bytes, MSG_TRUNC | MSG_DONTWAIT);
        if (isReport(bytes, size))
            feed = Feed::Heard;
    }
    close(socket);
    return feed;
}

// The agent as the window's child-to-be: this process becomes the monitor
// in a moment, and the kernel sends the agent SIGTERM when the thread that
// forked it ends, which after the exec is the window's main thread, however
// it ends (the window closed, killed, crashed). SIGTERM makes the agent save
// the month and exit. Its state file is the one the user unit keeps, so the
// month counts on across windows and into the unit; the file's lock keeps a
// second agent off it.
void startAgent()
{
    const pid_t window = getpid();
    const pid_t child = fork();
    if (child != 0)
        return; // the window's side; a failed fork leaves it listening alone
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != window)
        _exit(0); // the window is gone already
    const std::string agent = program("tobrix-agent");
    const std::string to = "127.0.0.1:" + std::to_string(StatusLayout::StatusPort);
    char *const arguments[] = {const_cast<char *>("tobrix-agent"), const_cast<char *>("--upnp"),
                               const_cast<char *>("auto"),         const_cast<char *>("--to"),
                               const_cast<char *>(to.c_str()),     nullptr};
    execute(agent, arguments);
    std::fprintf(stderr, "tobrix-launcher: cannot run %s: %s\n", agent.c_str(), std::strerror(errno));
    _exit(127);
}

} // namespace

int main()
{
    if (!unitActive() && listen() == Feed::Quiet)
        startAgent();
    const std::string monitor = program("tobrix-monitor");
    char *const arguments[] = {const_cast<char *>("tobrix-monitor"), nullptr};
    execute(monitor, arguments);
    std::fprintf(stderr, "tobrix-launcher: cannot run %s: %s\n", monitor.c_str(), std::strerror(errno));
    return 127;
}
