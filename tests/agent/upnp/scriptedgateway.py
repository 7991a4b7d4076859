#!/usr/bin/env python3
"""A scripted UPnP Internet gateway for tools/upnpfirmwares.sh: SSDP answers
and HTTP (description and SOAP) in the manner of one router's firmware,
with counters that follow a script and faults switched on from outside.

    scriptedgateway.py STYLE ADDRESS CONTROL_DIR [PORT]

STYLE names a firmware below, or is captured=FILE: a description as a
device sent it, served byte for byte. ADDRESS is the LAN address it serves
on (port PORT, 49000 by default, for HTTP; 1900 for SSDP). CONTROL_DIR holds the files the test
writes and reads:
    fault     absent or one of: trickle (each SOAP reply one byte a second),
              trickle-description (the description so),
              huge (a 50 MB reply without a length, sent as fast as taken),
              unframed (a whole reply without a length, the connection held
              open), idle (the counters stand still), down (they stand and
              the connection is down); read at each request
    served    written here: one line per finished SOAP request,
              "ACTION SECONDS BYTES": how long it was open, bytes sent

The descriptions and replies are written here from the UPnP IGD:1 and IGD:2
device and service templates (UPnP Forum) and from what the named devices
are publicly documented to answer; each style says which device it imitates.
"""

import os
import re
import select
import socket
import struct
import sys
import threading
import time

IGD1 = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
IGD2 = "urn:schemas-upnp-org:device:InternetGatewayDevice:2"
CIF = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"
IP1 = "urn:schemas-upnp-org:service:WANIPConnection:1"
IP2 = "urn:schemas-upnp-org:service:WANIPConnection:2"
PPP1 = "urn:schemas-upnp-org:service:WANPPPConnection:1"
PORT = 49000


def service(kind, control):
    return ("<service><serviceType>%s</serviceType><serviceId>urn:upnp-org:serviceId:%s</serviceId>"
            "<controlURL>%s</controlURL><eventSubURL>%s/ev</eventSubURL><SCPDURL>%s.xml</SCPDURL></service>"
            % (kind, kind.split(":")[3], control, control, control))


def device(kind, udn, name, services, inner=""):
    return ("<device><deviceType>%s</deviceType><friendlyName>%s</friendlyName>"
            "<manufacturer>tobrix test</manufacturer><modelName>%s</modelName><UDN>%s</UDN>"
            "<serviceList>%s</serviceList>%s</device>"
            % (kind, name, name, udn, "".join(services), "<deviceList>%s</deviceList>" % inner if inner else ""))


def description(root_kind, udn, name, connections, wan_kind="urn:schemas-upnp-org:device:WANDevice:1",
                connection_kind="urn:schemas-upnp-org:device:WANConnectionDevice:1", cif="/upnp/control/WANCommonIFC1"):
    wan = device(wan_kind, udn + "-wan", "WANDevice", [service(CIF, cif)],
                 device(connection_kind, udn + "-wanconn", "WANConnectionDevice",
                        [service(kind, control) for kind, control in connections]))
    major = "2" if root_kind == IGD2 else "1"
    return ('<?xml version="1.0"?>\r\n<root xmlns="urn:schemas-upnp-org:device-1-0">'
            "<specVersion><major>1</major><minor>%s</minor></specVersion>%s</root>\r\n"
            % ("1" if major == "2" else "0",
               device(root_kind, udn, name, [service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3f")],
                      wan)))


# Each style: what SSDP types it answers, its description, how its HTTP
# frames replies, and per action a function of the request's number (0, 1,
# ...) giving the reply's elements, or None for a SOAP fault 401.
def counters(values):
    """The values in turn, the last for ever after."""
    return lambda n: values[min(n, len(values) - 1)]


STYLES = {}

# AVM FRITZ!Box 7590 (FRITZ!OS 7.x): igddesc.xml on port 49000, an IGD:1
# with one WANIPConnection on its DSL line, AVM's GetAddonInfos with 64-bit
# totals, HTTP/1.1 with a length and the connection kept open.
def fritz_rx(n):
    return 197786211361 + 1250000 * n


def fritz_tx(n):
    return 30680066212 + 80000 * n



STYLES["fritzbox-7590"] = dict(
    types=[IGD1, IP1, "upnp:rootdevice"],
    server="FRITZ!Box 7590 UPnP/1.0 AVM FRITZ!Box 7590 154.07.57",
    path="/igddesc.xml",
    xml=description(IGD1, "uuid:75802409-bccb-40e7-8e6c-3431c4a1b2c3", "FRITZ!Box 7590",
                    [(IP1, "/igdupnp/control/WANIPConn1")], cif="/igdupnp/control/WANCommonIFC1"),
    keepalive=True,
    chunked=False,
    actions={
        "GetAddonInfos": lambda n: [
            ("NewByteSendRate", "80000"), ("NewByteReceiveRate", "1250000"), ("NewPacketSendRate", "60"),
            ("NewPacketReceiveRate", "900"), ("NewTotalBytesSent", str(fritz_tx(n) % 2**32)),
            ("NewTotalBytesReceived", str(fritz_rx(n) % 2**32)), ("NewAutoDisconnectTime", "0"),
            ("NewIdleDisconnectTime", "1"), ("NewDNSServer1", "217.237.150.51"),
            ("NewDNSServer2", "217.237.148.22"), ("NewVoipDNSServer1", "217.237.150.51"),
            ("NewVoipDNSServer2", "217.237.148.22"), ("NewUpnpControlEnabled", "0"),
            ("NewRoutedBridgedModeBoth", "1"), ("NewX_AVM_DE_TotalBytesSent64", str(fritz_tx(n))),
            ("NewX_AVM_DE_TotalBytesReceived64", str(fritz_rx(n))),
            ("NewX_AVM_DE_WANAccessType", "DSL")],
        "GetTotalBytesReceived": lambda n: [("NewTotalBytesReceived", str(fritz_rx(n) % 2**32))],
        "GetTotalBytesSent": lambda n: [("NewTotalBytesSent", str(fritz_tx(n) % 2**32))],
        "GetStatusInfo": lambda n: [("NewConnectionStatus", "Connected"),
                                    ("NewLastConnectionError", "ERROR_NONE"), ("NewUptime", "86417")],
        "GetExternalIPAddress": lambda n: [("NewExternalIPAddress", "84.150.7.21")],
        "GetCommonLinkProperties": lambda n: [
            ("NewWANAccessType", "DSL"), ("NewLayer1UpstreamMaxBitRate", "40000000"),
            ("NewLayer1DownstreamMaxBitRate", "250000000"), ("NewPhysicalLinkStatus", "Up")],
    },
)

# An IGD:2 router (as miniupnpd with IGDv2 enabled, and the TP-Link and
# Netgear boxes that ship it, describe themselves): found only by an IGD:2
# or root device search, WANIPConnection:2, every reply chunked (as the
# BiPAC 7404VNOX that miniupnpc's sources name does with HTTP/1.1).
STYLES["igd2"] = dict(
    types=[IGD2, IP2, "upnp:rootdevice"],
    server="Linux/5.4 UPnP/2.0 MiniUPnPd/2.2.1",
    path="/rootDesc.xml",
    xml=description(IGD2, "uuid:d2b1a3c4-55e6-4f70-8a9b-0c1d2e3f4a5b", "IGD2 router",
                    [(IP2, "/ctl/IPConn")], wan_kind="urn:schemas-upnp-org:device:WANDevice:2",
                    connection_kind="urn:schemas-upnp-org:device:WANConnectionDevice:2", cif="/ctl/CmnIfCfg"),
    keepalive=False,
    chunked=True,
    actions={
        "GetTotalBytesReceived": lambda n: [("NewTotalBytesReceived", str(123456789 + 1000 * n))],
        "GetTotalBytesSent": lambda n: [("NewTotalBytesSent", str(2345678 + 100 * n))],
        "GetStatusInfo": lambda n: [("NewConnectionStatus", "Connected"),
                                    ("NewLastConnectionError", "ERROR_NONE"), ("NewUptime", "3600")],
        "GetExternalIPAddress": lambda n: [("NewExternalIPAddress", "93.184.0.9")],
    },
)

# A PPPoE line behind an idle WANIPConnection listed first, as DSL routers
# with both connection types in one WANConnectionDevice describe it (the
# Telekom Speedport and TP-Link Archer VR boxes): the IP service says
# Disconnected with no address, the PPP one carries the traffic.
STYLES["pppoe-behind-idle-ip"] = dict(
    types=[IGD1, IP1, PPP1, "upnp:rootdevice"],
    server="Linux UPnP/1.0 Speedport Smart 3",
    path="/description.xml",
    xml=description(IGD1, "uuid:5e2a7c10-8f3b-4d21-9e6a-1c2d3e4f5a6b", "Speedport",
                    [(IP1, "/upnp/control/WANIPConn1"), (PPP1, "/upnp/control/WANPPPConn1")]),
    keepalive=True,
    chunked=False,
    actions={
        "GetTotalBytesReceived": lambda n: [("NewTotalBytesReceived", str(50000000 + 20000 * n))],
        "GetTotalBytesSent": lambda n: [("NewTotalBytesSent", str(7000000 + 3000 * n))],
        "GetStatusInfo@/upnp/control/WANIPConn1": lambda n: [
            ("NewConnectionStatus", "Disconnected"), ("NewLastConnectionError", "ERROR_NONE"), ("NewUptime", "0")],
        "GetExternalIPAddress@/upnp/control/WANIPConn1": lambda n: [("NewExternalIPAddress", "0.0.0.0")],
        "GetUserName@/upnp/control/WANIPConn1": None,
        "GetStatusInfo@/upnp/control/WANPPPConn1": lambda n: [
            ("NewConnectionStatus", "Connected"), ("NewLastConnectionError", "ERROR_NONE"), ("NewUptime", "5000")],
        "GetExternalIPAddress@/upnp/control/WANPPPConn1": lambda n: [("NewExternalIPAddress", "79.200.11.4")],
        "GetUserName@/upnp/control/WANPPPConn1": lambda n: [("NewUserName", "0012345678901234567890#0001@t-online.de")],
    },
)


def plain_igd1(name, udn, rx, tx, uptime="7200"):
    """A 32-bit IGD:1 router of the many that run an older miniupnpd built
    with UPNP_STRICT: counters that wrap at 2^32, HTTP/1.1, closed after
    each reply."""
    return dict(
        types=[IGD1, IP1, "upnp:rootdevice"],
        server="Linux/2.6.36 UPnP/1.0 MiniUPnPd/1.9",
        path="/rootDesc.xml",
        xml=description(IGD1, udn, name, [(IP1, "/ctl/IPConn")], cif="/ctl/CmnIfCfg"),
        keepalive=False,
        chunked=False,
        actions={
            "GetTotalBytesReceived": lambda n: [("NewTotalBytesReceived", rx(n))],
            "GetTotalBytesSent": lambda n: [("NewTotalBytesSent", tx(n))],
            "GetStatusInfo": lambda n: [("NewConnectionStatus", "Connected"),
                                        ("NewLastConnectionError", "ERROR_NONE"), ("NewUptime", uptime)],
            "GetExternalIPAddress": lambda n: [("NewExternalIPAddress", "81.2.3.4")],
        },
    )


# The counters across 2^32: steps of 3000 and 1000 bytes, the wrap between
# the third and fourth reading.
WRAP_RX = [4294960000, 4294963000, 4294966000, 2704, 5704, 8704]
WRAP_TX = [4294966000, 4294967000, 704, 1704, 2704, 3704]
STYLES["wrap32"] = plain_igd1("wrapping router", "uuid:0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0",
                              lambda n: str(WRAP_RX[min(n, 5)]), lambda n: str(WRAP_TX[min(n, 5)]))
# Signed 32-bit counters, as some firmwares print their unsigned ones:
# -531985522 is 3762981774.
SIGNED = [-531985522, -531975522, -531965522]
STYLES["signed"] = plain_igd1("signed router", "uuid:1c2d3e4f-5061-7283-94a5-b6c7d8e9f0a1",
                              lambda n: str(SIGNED[min(n, 2)]), lambda n: "1000")
# A counter that reached 2^32 - 1 and stays there, as saturating counters do.
STYLES["stuck"] = plain_igd1("stuck router", "uuid:2d3e4f50-6172-8394-a5b6-c7d8e9f0a1b2",
                             lambda n: "4294967295", lambda n: str(100000 + 500 * n))
# A healthy router for the faults: 32-bit counters that move.
STYLES["faulty"] = plain_igd1("faulty router", "uuid:3e4f5061-7283-94a5-b6c7-d8e9f0a1b2c3",
                              lambda n: str(1000000 + 1000 * n), lambda n: str(200000 + 100 * n))


def captured(path):
    """A root description as a real device sent it, byte for byte, from a
    file (tools/upnpfirmwares.sh takes those that miniupnpc publishes in its
    sources' testdesc/, captured from the devices they are named after).
    Found by its root device's type, its connection services' types and
    upnp:rootdevice; its replies those of a PPP line with 32-bit counters,
    whichever connection service is asked."""
    xml = open(path, "rb").read()
    text = xml.decode("latin-1")
    kinds = re.findall(r"<(?:deviceType|serviceType)>\s*([^<\s]+)\s*</", text)
    connections = [k for k in kinds if re.search(r":service:WAN(IP|PPP)Connection:", k)]
    return dict(
        types=[kinds[0]] + connections + ["upnp:rootdevice"],
        server="Linux UPnP/1.0 captured",
        path="/" + os.path.basename(path),
        xml=xml,
        udn=text.split("<UDN>")[1].split("</UDN>")[0].strip(),
        keepalive=False,
        chunked=False,
        actions={
            "GetTotalBytesReceived": lambda n: [("NewTotalBytesReceived", str(3000000 + 2000 * n))],
            "GetTotalBytesSent": lambda n: [("NewTotalBytesSent", str(400000 + 500 * n))],
            "GetStatusInfo": lambda n: [("NewConnectionStatus", "Connected"),
                                        ("NewLastConnectionError", "ERROR_NONE"), ("NewUptime", "7200")],
            "GetExternalIPAddress": lambda n: [("NewExternalIPAddress", "81.2.3.5")],
            "GetUserName": lambda n: [("NewUserName", "capture@isp")],
        },
    )


def soap_body(action, kind, elements):
    if elements is None:
        return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><s:Fault>'
                "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>401</errorCode>'
                "<errorDescription>Invalid Action</errorDescription></UPnPError></detail></s:Fault></s:Body>"
                "</s:Envelope>\r\n")
    inner = "".join("<%s>%s</%s>" % (name, value, name) for name, value in elements)
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%sResponse xmlns:u="%s">%s</u:%sResponse></s:Body></s:Envelope>\r\n' % (action, kind, inner, action))


class Gateway:
    def __init__(self, style, address, control, port):
        self.style = captured(style[len("captured="):]) if style.startswith("captured=") else STYLES[style]
        self.address = address
        self.port = port
        self.control = control
        self.counts = {}
        self.lock = threading.Lock()

    def fault(self):
        try:
            with open(os.path.join(self.control, "fault")) as f:
                return f.read().strip()
        except OSError:
            return ""

    def served(self, action, began, sent):
        with self.lock, open(os.path.join(self.control, "served"), "a") as f:
            f.write("%s %.2f %d\n" % (action, time.monotonic() - began, sent))

    # -------------------------------------------------------------- SSDP
    def ssdp(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", 1900))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(self.address)))
        udn = self.style.get("udn") or self.style["xml"].split("<UDN>")[1].split("</UDN>")[0]
        while True:
            data, sender = s.recvfrom(4096)
            text = data.decode("latin-1")
            if not text.startswith("M-SEARCH"):
                continue
            st = ""
            for line in text.split("\r\n"):
                if line.lower().startswith("st:"):
                    st = line[3:].strip()
            if st not in self.style["types"] and st != "ssdp:all":
                continue
            for answered in self.style["types"] if st == "ssdp:all" else [st]:
                s.sendto(("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\nUSN: %s::%s\r\nEXT:\r\n"
                          "SERVER: %s\r\nLOCATION: http://%s:%d%s\r\n\r\n"
                          % (answered, udn, answered, self.style["server"], self.address, self.port,
                             self.style["path"])).encode(), sender)

    # -------------------------------------------------------------- HTTP
    def reply(self, connection, status, body, began, action):
        style = self.style
        fault = self.fault()
        if action is None:
            # The description is trickled on its own fault only.
            fault = "trickle" if fault == "trickle-description" else ""
        head = "HTTP/1.1 %s\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nServer: %s\r\n" % (status,
                                                                                                style["server"])
        payload = body if isinstance(body, bytes) else body.encode()
        sent = 0
        if fault == "huge":
            # 50 MB without a length, as fast as the agent takes them; it
            # is to stop reading at its cap and close.
            connection.sendall((head + "Connection: close\r\n\r\n").encode())
            block = b"<x>" + b"9" * 65530 + b"</x>"
            try:
                while sent < 50 * 1024 * 1024:
                    connection.sendall(block)
                    sent += len(block)
            except OSError:
                pass
            self.served(action, began, sent)
            return False
        if fault == "unframed":
            connection.sendall((head + "\r\n").encode() + payload)
            # Held open until the agent gives up.
            try:
                while connection.recv(4096):
                    pass
            except OSError:
                pass
            self.served(action, began, len(payload))
            return False
        if style["chunked"]:
            half = len(payload) // 2
            framed = (head + "Transfer-Encoding: chunked\r\n").encode()
            chunks = b"%x\r\n%s\r\n%x\r\n%s\r\n0\r\n\r\n" % (half, payload[:half], len(payload) - half,
                                                              payload[half:])
        else:
            framed = (head + "Content-Length: %d\r\n" % len(payload)).encode()
            chunks = payload
        framed += b"Connection: keep-alive\r\n\r\n" if style["keepalive"] else b"Connection: close\r\n\r\n"
        whole = framed + chunks
        if fault == "trickle":
            try:
                for i in range(len(whole)):
                    if self.fault() not in ("trickle", "trickle-description"):
                        break  # the fault is over: this reply ends with it
                    connection.sendall(whole[i:i + 1])
                    sent += 1
                    # A second, or until the agent closes: the time open
                    # is the agent's, not this loop's.
                    if select.select([connection], [], [], 1)[0] and not connection.recv(4096):
                        break
            except OSError:
                pass
            self.served(action or "description", began, sent)
            return False
        connection.sendall(whole)
        if action:
            self.served(action, began, len(whole))
        return style["keepalive"]

    def serve(self, connection):
        connection.settimeout(30)
        pending = b""
        try:
            while True:
                while b"\r\n\r\n" not in pending:
                    data = connection.recv(4096)
                    if not data:
                        return
                    pending += data
                head, pending = pending.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                method, path = lines[0].split(" ")[:2]
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                length = int(headers.get("content-length", "0"))
                while len(pending) < length:
                    data = connection.recv(4096)
                    if not data:
                        return
                    pending += data
                pending = pending[length:]
                began = time.monotonic()
                if method == "GET" and path == self.style["path"]:
                    keep = self.reply(connection, "200 OK", self.style["xml"], began, None)
                elif method == "POST":
                    kind, _, action = headers.get("soapaction", "").strip('"').partition("#")
                    actions = self.style["actions"]
                    key = action + "@" + path if action + "@" + path in actions else action
                    line = self.fault()
                    with self.lock:
                        n = self.counts.get(key, 0)
                        if line in ("idle", "down") and action.startswith("GetTotalBytes"):
                            # The line carries nothing: the counters stand
                            # where the last reply left them.
                            n = max(n - 1, 0)
                        else:
                            self.counts[key] = n + 1
                    if line == "down" and action in ("GetStatusInfo", "GetExternalIPAddress"):
                        elements = ([("NewConnectionStatus", "Disconnected"), ("NewLastConnectionError",
                                     "ERROR_NO_CARRIER"), ("NewUptime", "0")] if action == "GetStatusInfo"
                                    else [("NewExternalIPAddress", "0.0.0.0")])
                        keep = self.reply(connection, "200 OK", soap_body(action, kind, elements), began, action)
                    elif key not in actions or actions[key] is None:
                        keep = self.reply(connection, "500 Internal Server Error", soap_body(action, kind, None),
                                          began, action)
                    else:
                        keep = self.reply(connection, "200 OK", soap_body(action, kind, actions[key](n)), began,
                                          action)
                else:
                    connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    keep = False
                # A client that asks for the connection's end gets it, as
                # from any HTTP/1.1 server (miniupnpc asks each time).
                if not keep or headers.get("connection", "").lower() == "close":
                    return
        except OSError:
            pass
        finally:
            connection.close()

    def http(self, s):
        while True:
            connection, _ = s.accept()
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()


def main():
    style, address, control = sys.argv[1:4]
    port = int(sys.argv[4]) if len(sys.argv) > 4 else PORT
    gateway = Gateway(style, address, control, port)
    listening = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listening.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listening.bind((address, port))
    listening.listen(16)
    threading.Thread(target=gateway.ssdp, daemon=True).start()
    open(os.path.join(control, "ready"), "w").close()
    gateway.http(listening)


if __name__ == "__main__":
    main()
