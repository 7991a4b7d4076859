/*
 * Turns the command line into a SimulatorOptions record in which every value has been checked.
 * QCommandLineParser splits the arguments and supplies default texts, and three small helpers then
 * convert each text or reject it. Defaults take the same path as typed values, so a default must
 * satisfy the same limits. The first failed check ends the parsing with its message, and the
 * caller decides what to print and which exit status to use.
 */
#include "simulatoroptions.h"

#include "statuslayout.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cmath>
#include <optional>

namespace {

// A text the datagram can carry unchanged: Latin-1, at most areaSize bytes.
// (A command line cannot hold a zero byte, which would end the text early.)
std::optional<QString> wireText(const QString &text, int areaSize)
{
    // Latin-1 takes one byte per character, so the character count is also the byte count.
    // Characters outside Latin-1 are replaced during conversion and so differ after the round
    // trip: "é" comes back unchanged, "€" does not.
    if (text.size() > areaSize || QString::fromLatin1(text.toLatin1()) != text)
        return std::nullopt;
    return text;
}

// Both bounds are inclusive; callers that need a value strictly above 0 test that themselves. The
// isfinite check matters for NaN, which compares false with both bounds and would otherwise pass
// as in range.
std::optional<double> number(const QString &text, double low, double high)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

// Both bounds are inclusive. Signs below zero, fractions and empty text fail in the conversion
// itself, so "-1" is refused and does not wrap to a huge number.
std::optional<quint64> whole(const QString &text, quint64 low, quint64 high)
{
    bool ok = false;
    const quint64 value = text.toULongLong(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

// Works on a local record and copies it to the caller's options only after the last check, so Help
// and Error leave them untouched.
OptionsResult parseSimulatorOptions(const QStringList &arguments, SimulatorOptions &options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated router: sends status datagrams to a tobrix Router Monitor."));
    const QCommandLineOption help = parser.addHelpOption();

    // The short name is a capital H because addHelpOption() already takes -h.
    const QCommandLineOption host({"H", "host"}, "Destination IP address.", "address", "127.0.0.1");
    const QCommandLineOption port({"p", "port"}, "Destination UDP port.", "port",
                                  QString::number(StatusLayout::StatusPort));
    const QCommandLineOption rate({"r", "rate"}, "Reports per second; each moves the router on by 1/rate seconds.",
                                  "per-second", "1");
    const QCommandLineOption count({"n", "count"}, "Stop after this many datagrams.", "datagrams");
    const QCommandLineOption duration({"d", "duration"}, "Stop after this many seconds.", "seconds");
    const QCommandLineOption flood({"f", "flood"}, "Send as fast as possible (needs --count or --duration).");
    const QCommandLineOption malformed(
        {"m", "malformed"},
        "Share of malformed datagrams, 0 to 1 (wrong tag, too short, too long, random bytes "
        "in turn).",
        "share", "0");
    const QCommandLineOption seed("seed", "Seed of the values (default: random).", "number");
    const QCommandLineOption printLast("print-last",
                                       "At the end, print the newest well-formed datagram in hexadecimal.");
    const QCommandLineOption user("user", "User name, up to 16 Latin-1 characters.", "text", "demo@tobrix");
    const QCommandLineOption state("state", "Connection state, up to 16 Latin-1 characters.", "text", "Connected");
    const QCommandLineOption ssid("ssid", "Wireless network name, up to 32 Latin-1 characters.", "text", "tobrix-demo");
    const QCommandLineOption bssid("bssid", "Access point MAC address.", "xx:xx:xx:xx:xx:xx", "00:1a:2b:3c:4d:5e");
    const QCommandLineOption channel("channel", "Wireless channel, 0 to 255.", "number", "6");
    const QCommandLineOption dataRate("data-rate", "Wireless data rate in Mbit/s, 0 to 127.5 in steps of 0.5.", "mbits",
                                      "54");
    const QCommandLineOption publicIp("public-ip", "Public IPv4 address of the router.", "address", "203.0.113.7");
    const QCommandLineOption build("build", "Firmware build number.", "number", "4711");
    const QCommandLineOption hwRev("hw-rev", "Hardware revision character: 1, 2, ? (fault), u (unknown) or any other.",
                                   "char", "2");
    parser.addOptions({host, port, rate, count, duration, flood, malformed, seed, printLast, user, state, ssid, bssid,
                       channel, dataRate, publicIp, build, hwRev});

    const auto error = [](const QString &message) {
        return OptionsResult {OptionsResult::Error, message};
    };
    // parse() reports back, where process() would print and exit by itself. Help is looked at
    // after syntax errors but before any value is checked, so --help still works next to a bad
    // --port, but not next to an unknown option.
    if (!parser.parse(arguments))
        return error(parser.errorText());
    if (parser.isSet(help))
        return {OptionsResult::Help, parser.helpText()};
    if (!parser.positionalArguments().isEmpty())
        return error(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().constFirst()));

    SimulatorOptions o;

    // An address only, never a name to look up: what is sent where stays in
    // plain sight on the command line.
    if (!o.host.setAddress(parser.value(host)))
        return error(QStringLiteral("--host takes an IP address, not \"%1\"").arg(parser.value(host)));
    const auto portValue = whole(parser.value(port), 1, 65535);
    if (!portValue)
        return error(QStringLiteral("--port takes 1 to 65535"));
    o.port = quint16(*portValue);

    const auto rateValue = number(parser.value(rate), 0, 1e6);
    // Zero passes number() and has to be refused here, since StatusSender divides by the rate to
    // get the simulated seconds per report.
    if (!rateValue || *rateValue <= 0)
        return error(QStringLiteral("--rate takes a number above 0 and up to 1000000"));
    o.rate = *rateValue;
    if (parser.isSet(count)) {
        // Zero is refused because a count of 0 means no limit in SimulatorOptions. The upper bound
        // of 2^40 keeps the cast to qint64 exact.
        const auto value = whole(parser.value(count), 1, quint64(1) << 40);
        if (!value)
            return error(QStringLiteral("--count takes a whole number from 1"));
        o.count = qint64(*value);
    }
    if (parser.isSet(duration)) {
        const auto value = number(parser.value(duration), 0, 1e7);
        if (!value || *value <= 0)
            return error(QStringLiteral("--duration takes a number of seconds above 0"));
        o.duration = *value;
    }
    o.flood = parser.isSet(flood);
    // Explicit zeros were refused above, so 0 in both fields means that neither option was given.
    // A flood without a limit would run until a signal stops it.
    if (o.flood && o.count == 0 && o.duration == 0)
        return error(QStringLiteral("--flood needs --count or --duration"));
    const auto share = number(parser.value(malformed), 0, 1);
    if (!share)
        return error(QStringLiteral("--malformed takes a share from 0 to 1"));
    o.malformedShare = *share;
    if (parser.isSet(seed)) {
        // The upper bound is the largest 32-bit value, so the cast to quint32 loses nothing.
        const auto value = whole(parser.value(seed), 0, 0xffffffffu);
        if (!value)
            return error(QStringLiteral("--seed takes 0 to 4294967295"));
        o.seed = quint32(*value);
    } else {
        o.seed = QRandomGenerator::global()->generate();
    }
    o.printLast = parser.isSet(printLast);

    using namespace StatusLayout;
    RouterStatus &f = o.fixed;
    const auto userValue = wireText(parser.value(user), UsernameSize);
    const auto stateValue = wireText(parser.value(state), StateSize);
    const auto ssidValue = wireText(parser.value(ssid), SsidSize);
    if (!userValue || !stateValue || !ssidValue)
        return error(QStringLiteral("--user and --state take up to 16, --ssid up to 32 Latin-1 characters"));
    f.username = *userValue;
    f.state = *stateValue;
    f.ssid = *ssidValue;

    static const QRegularExpression mac(QStringLiteral("^[0-9a-f]{2}(:[0-9a-f]{2}){5}$"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (!mac.match(parser.value(bssid)).hasMatch())
        return error(QStringLiteral("--bssid takes six hexadecimal pairs separated by colons"));
    // The decoder writes lower case; the record sent should equal the one received.
    f.bssid = parser.value(bssid).toLower();

    const auto channelValue = whole(parser.value(channel), 0, 255);
    if (!channelValue)
        return error(QStringLiteral("--channel takes 0 to 255"));
    f.channel = qint32(*channelValue);

    // The wire counts the data rate in steps of 500 kbit/s.
    const auto mbits = number(parser.value(dataRate), 0, 255 * RateUnit / 1000.0);
    // Doubling must give a whole number: 5.5 becomes 11 and passes, 5.3 becomes 10.6 and fails.
    // The comparison can be exact because multiples of 0.5 have exact binary forms.
    if (!mbits || *mbits * 2 != std::floor(*mbits * 2))
        return error(QStringLiteral("--data-rate takes 0 to 127.5 Mbit/s in steps of 0.5"));
    // The record holds kbit/s, so 54 Mbit/s is stored as 54000.
    f.rate = quint32(std::lround(*mbits * 1000));

    QHostAddress publicAddress;
    // setAddress() accepts IPv6 as well, hence the separate protocol check. The record gets the
    // address as Qt writes it, not as it was typed.
    if (!publicAddress.setAddress(parser.value(publicIp)) || publicAddress.protocol() != QAbstractSocket::IPv4Protocol)
        return error(QStringLiteral("--public-ip takes an IPv4 address"));
    f.publicIP = publicAddress.toString();

    const auto buildValue = whole(parser.value(build), 0, 0xffffffffu);
    if (!buildValue)
        return error(QStringLiteral("--build takes 0 to 4294967295"));
    f.buildNo = quint32(*buildValue);

    const auto hwRevValue = wireText(parser.value(hwRev), 1);
    // wireText() only limits the length from above, so an empty text reaches this test and is
    // refused before at(0) reads it.
    if (!hwRevValue || hwRevValue->size() != 1)
        return error(QStringLiteral("--hw-rev takes one Latin-1 character"));
    f.hwRev = hwRevValue->at(0).toLatin1();

    // The default result has status Run and no text, which tells the caller to go ahead.
    options = o;
    return {};
}
