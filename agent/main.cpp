#include "agent.h"

#include <csignal>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Without SA_RESTART the signal also cuts the sleep between reports
    // short, so the agent saves its state and ends at once.
    struct sigaction action
    { };
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    return runAgent(std::vector<std::string>(argv, argv + argc), stopRequested);
}
