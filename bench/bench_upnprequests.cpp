// One SOAP request's cost, alone: GetTotalBytesReceived asked many times in
// a row of the same gateway, through the agent's GatewayHttp (with the
// reply parsed by miniupnpc as the agent parses it) and through miniupnpc's
// own UPNP_GetTotalBytesReceived, taking turns round by round. CPU is the
// process's own account (CLOCK_PROCESS_CPUTIME_ID), the kernel's work for
// the connections included. It tells what the agent's requests cost beside
// everything else a report does.
//   bench_upnprequests ROOT-DESCRIPTION-URL [ROUNDS [REQUESTS-A-ROUND]]
#include "gatewayhttp.h"
#include "monotonicclock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnpreplyparse.h>
#include <string>
#include <vector>

namespace {

std::int64_t cpuNanoseconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    const int requests = argc > 3 ? std::atoi(argv[3]) : 200;
    UPNPUrls urls {};
    IGDdatas data {};
    char lan[64];
    if (UPNP_GetIGDFromUrl(argv[1], &urls, &data, lan, sizeof lan) != 1) {
        std::fprintf(stderr, "bench_upnprequests: no Internet gateway at %s\n", argv[1]);
        return 1;
    }
    GatewayHttp http;
    std::vector<double> ours, theirs;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        std::int64_t began = cpuNanoseconds();
        for (int i = 0; i < requests; ++i) {
            const GatewayHttp::Reply reply =
                http.soap(urls.controlURL_CIF, data.CIF.servicetype, "GetTotalBytesReceived", 16384,
                          monotonicNanoseconds() + 3000000000);
            NameValueParserData parsed {};
            ParseNameValue(reply.body.data(), int(reply.body.size()), &parsed);
            if (reply.outcome != GatewayHttp::Outcome::Answered ||
                !GetValueFromNameValueList(&parsed, "NewTotalBytesReceived"))
                ++failed;
            ClearNameValueList(&parsed);
        }
        ours.push_back(double(cpuNanoseconds() - began) / requests / 1000);
        began = cpuNanoseconds();
        for (int i = 0; i < requests; ++i)
            UPNP_GetTotalBytesReceived(urls.controlURL_CIF, data.CIF.servicetype);
        theirs.push_back(double(cpuNanoseconds() - began) / requests / 1000);
    }
    std::printf("one GetTotalBytesReceived, CPU per request, median of %d rounds of %d: "
                "GatewayHttp %.1f us, miniupnpc %.1f us, %.2f x%s\n",
                rounds, requests, median(ours), median(theirs), median(ours) / median(theirs),
                failed ? " (some of GatewayHttp's requests FAILED)" : "");
    FreeUPNPUrls(&urls);
    return failed ? 1 : 0;
}
