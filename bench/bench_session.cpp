// Whole-program figures of the monitor, taken from outside: the programs run
// unchanged, with bench/probe preloaded to say when the first frame was shown
// (see probe.cpp). Needs an X display (bench/run-all.sh starts Xvfb).
//
//   bench_session startup PROBE ROUNDS MONITOR FLOOR MINIMAL
//       Start-up time (exec to first frame shown) and peak resident memory of
//       the monitor, of the floor program with the same form and of a
//       minimal window, started in turns, ROUNDS times each after one
//       warm-up round; medians and medians of the per-round ratios.
//   bench_session idle PROBE SECONDS MONITOR SIMULATOR
//       CPU time the monitor uses while the simulator sends it one report a
//       second for SECONDS seconds: as it starts, and resized to a maximized
//       1920 x 1050 and 3840 x 2100 with the SNR chart shown, and 1920 x 1050
//       logical at scale 1.5 and 2 (QT_SCALE_FACTOR), as on a HiDPI screen
//       (the display must be 3840 x 2100 or larger).
//
// The tables go to stdout; what is being measured goes to stderr as it runs.

#include "benchstats.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h> // NOLINT(modernize-deprecated-headers): kill() is POSIX, not in <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

long long monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void sleepMs(long ms)
{
    timespec pause {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_session: %s\n", what);
    std::exit(2);
}

// The first and third quartiles, as "a–b": how far single rounds stray from
// the median, which matters when a median lies close to its target.
std::string middleHalf(const std::vector<double> &values)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.2f–%.2f", quantile(values, 0.25), quantile(values, 0.75));
    return text;
}

struct Child
{
    pid_t pid = -1;
    int reports = -1;    // read end of the probe's pipe
    std::string pending; // report text not yet split into lines
};

// Starts a program with its output discarded. With a probe, the probe reports
// on a pipe, and the child itself writes "exec <ns>" just before exec.
Child spawn(const std::vector<std::string> &argv, const char *probe, long quitMs,
            const std::vector<std::pair<std::string, std::string>> &environment)
{
    int pipeFds[2] = {-1, -1};
    if (probe && pipe2(pipeFds, O_CLOEXEC) != 0)
        fail("no pipe");
    const pid_t pid = fork();
    if (pid < 0)
        fail("no fork");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char *> args;
        args.reserve(argv.size() + 1);
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (probe) {
            const int fd = dup(pipeFds[1]); // the copy stays open across exec
            setenv("TOBRIX_PROBE_FD", std::to_string(fd).c_str(), 1);
            setenv("LD_PRELOAD", probe, 1);
            if (quitMs >= 0)
                setenv("TOBRIX_PROBE_QUIT_MS", std::to_string(quitMs).c_str(), 1);
            for (const auto &[name, value] : environment) {
                if (value.empty())
                    unsetenv(name.c_str());
                else
                    setenv(name.c_str(), value.c_str(), 1);
            }
            const std::string line = "exec " + std::to_string(monotonicNs()) + "\n";
            if (write(fd, line.data(), line.size()) < 0)
                _exit(126);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    Child child;
    child.pid = pid;
    if (probe) {
        close(pipeFds[1]);
        child.reports = pipeFds[0];
    }
    return child;
}

// The value of the next report line with this key, or -1 after timeoutMs or
// at the end of the reports.
long long awaitReport(Child &child, const std::string &key, long timeoutMs)
{
    const long long deadline = monotonicNs() + timeoutMs * 1000000LL;
    for (;;) {
        size_t end;
        while ((end = child.pending.find('\n')) != std::string::npos) {
            const std::string line = child.pending.substr(0, end);
            child.pending.erase(0, end + 1);
            if (line.compare(0, key.size() + 1, key + " ") == 0)
                return std::atoll(line.c_str() + key.size() + 1);
        }
        const long long left = (deadline - monotonicNs()) / 1000000LL;
        if (left <= 0)
            return -1;
        pollfd p {child.reports, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(child.reports, buffer, sizeof buffer);
        if (n <= 0)
            return -1;
        child.pending.append(buffer, size_t(n));
    }
}

struct Exit
{
    bool clean = false; // exited by itself with status 0
    long maxRssKiB = 0; // peak resident memory
    double cpuS = 0;    // user and system time
};

Exit reap(Child &child, long timeoutMs)
{
    const long long deadline = monotonicNs() + timeoutMs * 1000000LL;
    int status = 0;
    rusage usage {};
    pid_t done;
    while ((done = wait4(child.pid, &status, WNOHANG, &usage)) == 0 && monotonicNs() < deadline)
        sleepMs(10);
    if (done == 0) {
        kill(child.pid, SIGKILL);
        wait4(child.pid, &status, 0, &usage);
    }
    if (child.reports >= 0)
        close(child.reports);
    Exit e;
    e.clean = done == child.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    e.maxRssKiB = usage.ru_maxrss;
    e.cpuS = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return e;
}

// CPU time of every thread of a running process, in ns, from the scheduler's
// own account (finer than the clock ticks of /proc/PID/stat).
long long cpuNs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    long long total = 0;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        FILE *f = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
        if (!f)
            continue;
        long long ns = 0;
        if (std::fscanf(f, "%lld", &ns) == 1)
            total += ns;
        std::fclose(f);
    }
    closedir(dir);
    return total;
}

int startup(const char *probe, int rounds, const std::vector<std::string> &programs)
{
    // programs: the monitor, the floor with the same form, the minimal window.
    const int count = int(programs.size());
    // Per program and round: wall time and CPU time to the first frame, and
    // peak memory.
    std::vector<std::vector<double>> ms(count);
    std::vector<std::vector<double>> cpuMs(count);
    std::vector<std::vector<double>> kib(count);
    for (int r = 0; r <= rounds; ++r) {
        std::fprintf(stderr, "  start-up: %s %d of %d\n", r == 0 ? "warm-up round, then round" : "round", r, rounds);
        for (int k = 0; k < count; ++k) {
            const int p = (r + k) % count; // each goes first in turn
            // The display server and the caches settle from the last run.
            sleepMs(200);
            Child child = spawn({programs[p]}, probe, 300, {});
            const long long exec = awaitReport(child, "exec", 5000);
            const long long frame = awaitReport(child, "frame", 20000);
            const long long cpu = awaitReport(child, "cpu", 1000);
            const Exit e = reap(child, 10000);
            if (exec < 0 || frame < 0 || cpu < 0 || !e.clean)
                fail(("no first frame or no clean exit from " + programs[p]).c_str());
            if (r > 0) { // round 0 warms the caches
                ms[p].push_back((frame - exec) / 1e6);
                cpuMs[p].push_back(cpu / 1e6);
                kib[p].push_back(double(e.maxRssKiB));
            }
        }
    }
    // Medians of the per-round ratios of the monitor to program p.
    const auto ratios = [&](const std::vector<std::vector<double>> &v, int p) {
        std::vector<double> result;
        result.reserve(rounds);
        for (int r = 0; r < rounds; ++r)
            result.push_back(v[0][r] / v[p][r]);
        return result;
    };
    const std::vector<double> msRatio = ratios(ms, 1);
    const std::vector<double> cpuRatio = ratios(cpuMs, 1);
    const std::vector<double> kibRatio = ratios(kib, 1);
    const double timeRatio = median(msRatio);
    const double memoryRatio = median(kibRatio);
    std::printf("| Start-up, %d rounds | tobrix-monitor | floor: the same form, plain widgets for the charts, no socket"
                " | monitor / floor (target <= 1.05) | middle half of the rounds' ratios"
                " | minimal window: menu bar and label | monitor / minimal window (information) |\n",
                rounds);
    std::printf("|---|---|---|---|---|---|---|\n");
    std::printf("| exec to first frame shown, ms | %.1f | %.1f | %.2f %s | %s | %.1f | %.2f |\n", median(ms[0]),
                median(ms[1]), timeRatio, timeRatio <= 1.05 ? "met" : "MISSED", middleHalf(msRatio).c_str(),
                median(ms[2]), median(ratios(ms, 2)));
    // Not a target, but steadier than the clock on a busy machine: the time
    // the process itself computed, without waiting for disk, display or CPU.
    std::printf("| CPU time to the first frame, ms (for comparison) | %.1f | %.1f | %.2f | %s | %.1f | %.2f |\n",
                median(cpuMs[0]), median(cpuMs[1]), median(cpuRatio), middleHalf(cpuRatio).c_str(), median(cpuMs[2]),
                median(ratios(cpuMs, 2)));
    std::printf("| peak resident memory, MiB | %.1f | %.1f | %.2f %s | %s | %.1f | %.2f |\n", median(kib[0]) / 1024,
                median(kib[1]) / 1024, memoryRatio, memoryRatio <= 1.05 ? "met" : "MISSED",
                middleHalf(kibRatio).c_str(), median(kib[2]) / 1024, median(ratios(kib, 2)));
    return timeRatio <= 1.05 && memoryRatio <= 1.05 ? 0 : 1;
}

struct IdleCase
{
    const char *name;    // the table's row
    const char *trigger; // menu action to trigger after the first frame, or empty
    const char *size;    // WIDTHxHEIGHT (logical) to resize the window to, or empty
    const char *scale;   // QT_SCALE_FACTOR, or empty
    double target;       // per cent of one core
};

int idle(const char *probe, int seconds, const std::string &monitor, const std::string &simulator)
{
    const IdleCase cases[] = {
        {"start-up window (456 × 412), scale 1, SNR chart hidden", "", "", "", 0.5},
        {"1920 × 1050 (maximized on a 1920 × 1080 screen), scale 1, SNR chart shown", "action_SNR", "1920x1050", "",
         0.5},
        {"3840 × 2100 (maximized on a 3840 × 2160 screen), scale 1, SNR chart shown", "action_SNR", "3840x2100", "",
         0.5},
        {"1920 × 1050 logical at scale 1.5 (2880 × 1575 pixels), SNR chart shown", "action_SNR", "1920x1050", "1.5",
         0.6},
        {"1920 × 1050 logical at scale 2 (3840 × 2100 pixels), SNR chart shown", "action_SNR", "1920x1050", "2", 0.6},
    };
    std::printf("| Idle, one report a second for %d s | CPU time | share of one core | target | chart repaints |\n",
                seconds);
    std::printf("|---|---|---|---|---|\n");
    std::fflush(stdout);
    bool met = true;
    for (const IdleCase &c : cases) {
        const long settleMs = 2000;
        std::fprintf(stderr, "  idle: %s, %d s\n", c.name, seconds);
        // Qt reads QT_SCALE_FACTOR when it starts; an empty one scales nothing.
        Child window =
            spawn({monitor}, probe, settleMs + (seconds + 4) * 1000L,
                  {{"TOBRIX_PROBE_TRIGGER", c.trigger}, {"TOBRIX_PROBE_RESIZE", c.size}, {"QT_SCALE_FACTOR", c.scale}});
        if (awaitReport(window, "frame", 20000) < 0)
            fail("the monitor showed no frame");
        sleepMs(settleMs);

        Child sender = spawn({simulator, "--rate", "1", "--duration", std::to_string(seconds + 1), "--seed", "26585"},
                             nullptr, -1, {});
        sleepMs(500); // the first report is out and handled
        const long long start = monotonicNs();
        const long long cpuStart = cpuNs(window.pid);
        for (int done = 0; done < seconds; done += 10) {
            sleepMs(std::min(10, seconds - done) * 1000L);
            if (done + 10 < seconds)
                std::fprintf(stderr, "  idle: %d of %d s\n", done + 10, seconds);
        }
        const long long cpuEnd = cpuNs(window.pid);
        const long long end = monotonicNs();
        reap(sender, 10000);
        const long long paints = awaitReport(window, "paints", (seconds + 10) * 1000L);
        const Exit e = reap(window, 10000);
        if (cpuStart < 0 || cpuEnd < 0 || paints < 0 || !e.clean)
            fail("the monitor did not run through the idle period");

        const double share = 100.0 * (cpuEnd - cpuStart) / (end - start);
        met = met && share < c.target;
        std::printf("| %s | %.0f ms | %.3f %% | < %.1f %% %s | %lld |\n", c.name, (cpuEnd - cpuStart) / 1e6, share,
                    c.target, share < c.target ? "met" : "MISSED", paints);
        std::fflush(stdout);
    }
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 7 && std::strcmp(argv[1], "startup") == 0)
        return startup(argv[2], std::max(1, std::atoi(argv[3])), {argv[4], argv[5], argv[6]});
    if (argc == 6 && std::strcmp(argv[1], "idle") == 0)
        return idle(argv[2], std::max(1, std::atoi(argv[3])), argv[4], argv[5]);
    std::fprintf(stderr,
                 "usage: bench_session startup PROBE ROUNDS MONITOR FLOOR MINIMAL\n"
                 "       bench_session idle PROBE SECONDS MONITOR SIMULATOR\n");
    return 2;
}
