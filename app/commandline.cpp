#include "commandline.h"

#include "statuslayout.h"

#include <QCoreApplication>

CommandLine::CommandLine()
    : helpOption(QStringList {QStringLiteral("h"), QStringLiteral("help")},
                 QCoreApplication::translate("CommandLine", "Show this help and exit."))
    , versionOption(QStringList {QStringLiteral("v"), QStringLiteral("version")},
                    QCoreApplication::translate("CommandLine", "Show the version and exit."))
    , fromOption(QStringLiteral("from"),
                 QCoreApplication::translate("CommandLine",
                                             "Show only the reports sent from <address>; drop and count the rest. "
                                             "Repeat it to accept several senders. Without it, reports from any "
                                             "sender are shown."),
                 QStringLiteral("address"))
{
    parser.setApplicationDescription(
        QCoreApplication::translate("CommandLine",
                                    "Shows the status reports that a broadband router sends to UDP port %1: "
                                    "download and upload rates, signal-to-noise ratio, traffic volume and "
                                    "connection status.\n"
                                    "Qt's own options, such as -style, -stylesheet or -qwindowgeometry, apply as well.")
            .arg(StatusLayout::StatusPort));
    // Qt's options are words after a single dash (-style, -stylesheet), and
    // the first pass looks for help among them: read as bundled letters,
    // "-stylesheet" would hold an h and ask for help.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addOption(fromOption);

    // What QGuiApplication, QApplication and the X11 platform plugin take
    // out of the arguments in Qt 6 (each also after two dashes), with or
    // without a value. Only their shape is checked here; Qt acts on them.
    const char *const qtOptionsWithValue[] = {
        "platform",
        "platformpluginpath",
        "platformtheme",
        "plugin",
        "qwindowgeometry",
        "geometry",
        "qwindowtitle",
        "title",
        "qwindowicon",
        "icon",
        "session",
        "style",
        "stylesheet",
        "display",
        "name",
        "visual",
        "qmljsdebugger",
    };
    const char *const qtFlags[] = {"reverse", "testability", "widgetcount", "nograb", "dograb"};
    for (const char *name : qtOptionsWithValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : qtFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

CommandLine::Outcome CommandLine::parse(const QStringList &arguments)
{
    error.clear();
    senders.clear();
    const bool parsed = parser.parse(arguments);
    // Help and version win over everything else on the line, so that they
    // also answer when the rest is wrong.
    if (parser.isSet(helpOption))
        return ShowHelp;
    if (parser.isSet(versionOption))
        return ShowVersion;
    if (!parsed) {
        error = parser.errorText();
        return Error;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QCoreApplication::translate("CommandLine", "Unexpected argument '%1'.")
                    .arg(parser.positionalArguments().constFirst());
        return Error;
    }
    const QStringList addresses = parser.values(fromOption);
    for (const QString &text : addresses) {
        // Addresses only: a name would need a look-up that the monitor
        // otherwise never makes, and could change under it.
        const QHostAddress address(text);
        if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol) {
            error = QCoreApplication::translate("CommandLine", "--from needs an IPv4 address, not '%1'.").arg(text);
            return Error;
        }
        senders.append(address);
    }
    return Run;
}

QString CommandLine::helpText() const
{
    return parser.helpText();
}

QString CommandLine::versionText() const
{
    return QStringLiteral("tobrix-monitor ") + QCoreApplication::applicationVersion();
}
