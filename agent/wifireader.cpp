#include "wifireader.h"

#ifdef TOBRIX_HAVE_NL80211

#include <linux/nl80211.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>

namespace {

// libnl is loaded when the first Wi-Fi link is read, not at start: on a
// wired interface its two libraries would be a tenth of the agent's memory
// (measured: 1.8 MiB peak without them, 2.0 MiB with them).
struct Libnl
{
    decltype(&::nl_socket_alloc) socketAlloc = nullptr;
    decltype(&::nl_socket_free) socketFree = nullptr;
    decltype(&::genl_connect) connect = nullptr;
    decltype(&::genl_ctrl_resolve) resolve = nullptr;
    decltype(&::nlmsg_alloc) messageAlloc = nullptr;
    decltype(&::nlmsg_free) messageFree = nullptr;
    decltype(&::nlmsg_hdr) header = nullptr;
    decltype(&::genlmsg_put) put = nullptr;
    decltype(&::nla_put_u32) putU32 = nullptr;
    decltype(&::nl_cb_alloc) callbacksAlloc = nullptr;
    decltype(&::nl_cb_put) callbacksPut = nullptr;
    decltype(&::nl_cb_set) callbackSet = nullptr;
    decltype(&::nl_cb_err) callbackError = nullptr;
    decltype(&::nl_send_auto) send = nullptr;
    decltype(&::nl_recvmsgs) receive = nullptr;
};

template<typename Function> bool lookUp(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// The sonames of libnl 3, stable since 2011.
const Libnl *libnl(std::string *error)
{
    static Libnl api;
    static bool loaded = false;
    static std::string failure;
    if (loaded)
        return &api;
    if (!failure.empty()) {
        if (error)
            *error = failure;
        return nullptr;
    }
    void *core = dlopen("libnl-3.so.200", RTLD_NOW | RTLD_LOCAL);
    void *genl = core ? dlopen("libnl-genl-3.so.200", RTLD_NOW | RTLD_LOCAL) : nullptr;
    loaded = genl && lookUp(core, "nl_socket_alloc", api.socketAlloc) &&
        lookUp(core, "nl_socket_free", api.socketFree) && lookUp(genl, "genl_connect", api.connect) &&
        lookUp(genl, "genl_ctrl_resolve", api.resolve) && lookUp(core, "nlmsg_alloc", api.messageAlloc) &&
        lookUp(core, "nlmsg_free", api.messageFree) && lookUp(core, "nlmsg_hdr", api.header) &&
        lookUp(genl, "genlmsg_put", api.put) && lookUp(core, "nla_put_u32", api.putU32) &&
        lookUp(core, "nl_cb_alloc", api.callbacksAlloc) && lookUp(core, "nl_cb_put", api.callbacksPut) &&
        lookUp(core, "nl_cb_set", api.callbackSet) && lookUp(core, "nl_cb_err", api.callbackError) &&
        lookUp(core, "nl_send_auto", api.send) && lookUp(core, "nl_recvmsgs", api.receive);
    if (!loaded) {
        const char *why = dlerror();
        failure = std::string("libnl-genl-3 cannot be loaded: ") + (why ? why : "a function is missing");
        if (error)
            *error = failure;
        return nullptr;
    }
    return &api;
}

struct Reply
{
    const Libnl *api = nullptr;
    int command = 0; // what to read the messages as
    WifiLink *link = nullptr;
    int status = 1; // 1 while waiting, 0 when done, a negative errno on error
};

int onValid(nl_msg *message, void *context)
{
    auto *reply = static_cast<Reply *>(context);
    const nlmsghdr *header = reply->api->header(message);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(header);
    switch (reply->command) {
    case NL80211_CMD_GET_INTERFACE:
        readInterfaceMessage(bytes, header->nlmsg_len, *reply->link);
        break;
    case NL80211_CMD_GET_STATION:
        readStationMessage(bytes, header->nlmsg_len, *reply->link);
        break;
    case NL80211_CMD_GET_SURVEY:
        readSurveyMessage(bytes, header->nlmsg_len, *reply->link);
        break;
    }
    return NL_SKIP;
}

int onFinish(nl_msg *, void *context)
{
    static_cast<Reply *>(context)->status = 0;
    return NL_SKIP;
}

int onAck(nl_msg *, void *context)
{
    static_cast<Reply *>(context)->status = 0;
    return NL_STOP;
}

int onError(sockaddr_nl *, nlmsgerr *error, void *context)
{
    static_cast<Reply *>(context)->status = error->error;
    return NL_STOP;
}

} // namespace

WifiReader::WifiReader() = default;

WifiReader::~WifiReader()
{
    if (socket)
        libnl(nullptr)->socketFree(socket);
}

bool WifiReader::available()
{
    return true;
}

bool WifiReader::connect(std::string *error)
{
    if (socket)
        return true;
    const Libnl *api = libnl(error);
    if (!api)
        return false;
    socket = api->socketAlloc();
    if (!socket || api->connect(socket) < 0 || (family = api->resolve(socket, "nl80211")) < 0) {
        if (error)
            *error = "nl80211 is not available";
        if (socket)
            api->socketFree(socket);
        socket = nullptr;
        return false;
    }
    return true;
}

bool WifiReader::ask(int ifindex, int command, bool dump, WifiLink &link, std::string *error)
{
    const Libnl *api = libnl(error);
    nl_msg *message = api->messageAlloc();
    nl_cb *callbacks = api->callbacksAlloc(NL_CB_DEFAULT);
    Reply reply;
    reply.api = api;
    reply.command = command;
    reply.link = &link;
    bool ok = message && callbacks &&
        api->put(message, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, dump ? NLM_F_DUMP : 0, std::uint8_t(command), 0) &&
        api->putU32(message, NL80211_ATTR_IFINDEX, std::uint32_t(ifindex)) == 0;
    if (ok) {
        api->callbackSet(callbacks, NL_CB_VALID, NL_CB_CUSTOM, onValid, &reply);
        api->callbackSet(callbacks, NL_CB_FINISH, NL_CB_CUSTOM, onFinish, &reply);
        api->callbackSet(callbacks, NL_CB_ACK, NL_CB_CUSTOM, onAck, &reply);
        api->callbackError(callbacks, NL_CB_CUSTOM, onError, &reply);
        ok = api->send(socket, message) >= 0;
        while (ok && reply.status > 0)
            ok = api->receive(socket, callbacks) >= 0;
        ok = ok && reply.status == 0;
    }
    if (!ok && error)
        *error =
            std::string("nl80211 did not answer: ") + (reply.status < 0 ? std::strerror(-reply.status) : "no reply");
    if (callbacks)
        api->callbacksPut(callbacks);
    if (message)
        api->messageFree(message);
    return ok;
}

bool WifiReader::read(int ifindex, WifiLink &link, std::string *error)
{
    link = WifiLink();
    if (!connect(error))
        return false;
    WifiLink fresh;
    const bool ok = ask(ifindex, NL80211_CMD_GET_INTERFACE, false, fresh, error) &&
        ask(ifindex, NL80211_CMD_GET_STATION, true, fresh, error) &&
        ask(ifindex, NL80211_CMD_GET_SURVEY, true, fresh, error);
    if (!ok) {
        // A socket left mid-reply would hand the next question old answers.
        libnl(nullptr)->socketFree(socket);
        socket = nullptr;
        return false;
    }
    settleLink(fresh);
    link = fresh;
    return true;
}

#else

WifiReader::WifiReader() = default;
WifiReader::~WifiReader() = default;

bool WifiReader::available()
{
    return false;
}

bool WifiReader::read(int, WifiLink &link, std::string *)
{
    link = WifiLink();
    return true;
}

#endif
