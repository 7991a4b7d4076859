#include "agent.h"

#include <csignal>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t saveRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

void requestSave(int)
{
    saveRequested = 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // SIGTERM and SIGINT save the state and end with status 0. SIGHUP, which
    // a closing terminal or a service manager's reload sends, saves the
    // state and goes on: ending with 0 there would leave a unit with
    // Restart=on-failure stopped. Without SA_RESTART each signal also cuts
    // the sleep between reports short, so it takes effect at once.
    struct sigaction action
    { };
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = requestSave;
    sigaction(SIGHUP, &action, nullptr);

    return runAgent(std::vector<std::string>(argv, argv + argc), stopRequested, stdout, stderr, &saveRequested);
}
