#include "wifireader.h"

#ifdef TOBRIX_HAVE_NL80211

#include <linux/nl80211.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>

#include <cerrno>
#include <cstring>

namespace {

struct Reply
{
    int command = 0; // what to read the messages as
    WifiLink *link = nullptr;
    int status = 1; // 1 while waiting, 0 when done, a negative errno on error
};

int onValid(nl_msg *message, void *context)
{
    auto *reply = static_cast<Reply *>(context);
    const nlmsghdr *header = nlmsg_hdr(message);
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
        nl_socket_free(socket);
}

bool WifiReader::available()
{
    return true;
}

bool WifiReader::connect(std::string *error)
{
    if (socket)
        return true;
    socket = nl_socket_alloc();
    if (!socket || genl_connect(socket) < 0 || (family = genl_ctrl_resolve(socket, "nl80211")) < 0) {
        if (error)
            *error = "nl80211 is not available";
        if (socket)
            nl_socket_free(socket);
        socket = nullptr;
        return false;
    }
    return true;
}

bool WifiReader::ask(int ifindex, int command, bool dump, WifiLink &link, std::string *error)
{
    nl_msg *message = nlmsg_alloc();
    nl_cb *callbacks = nl_cb_alloc(NL_CB_DEFAULT);
    Reply reply;
    reply.command = command;
    reply.link = &link;
    bool ok = message && callbacks &&
        genlmsg_put(message, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, dump ? NLM_F_DUMP : 0, std::uint8_t(command), 0) &&
        nla_put_u32(message, NL80211_ATTR_IFINDEX, std::uint32_t(ifindex)) == 0;
    if (ok) {
        nl_cb_set(callbacks, NL_CB_VALID, NL_CB_CUSTOM, onValid, &reply);
        nl_cb_set(callbacks, NL_CB_FINISH, NL_CB_CUSTOM, onFinish, &reply);
        nl_cb_set(callbacks, NL_CB_ACK, NL_CB_CUSTOM, onAck, &reply);
        nl_cb_err(callbacks, NL_CB_CUSTOM, onError, &reply);
        ok = nl_send_auto(socket, message) >= 0;
        while (ok && reply.status > 0)
            ok = nl_recvmsgs(socket, callbacks) >= 0;
        ok = ok && reply.status == 0;
    }
    if (!ok && error)
        *error =
            std::string("nl80211 did not answer: ") + (reply.status < 0 ? std::strerror(-reply.status) : "no reply");
    nl_cb_put(callbacks);
    nlmsg_free(message);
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
        nl_socket_free(socket);
        socket = nullptr;
        return false;
    }
    // Not associated: no access point, and the interface's SSID is stale.
    if (fresh.bssid == std::array<std::uint8_t, 6> {})
        fresh = WifiLink();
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
