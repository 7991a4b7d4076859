#include "startup.h"

#include "commandline.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

// Exit status when no window can be made, as the manual page says.
constexpr int NoWindow = 1;

struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QString text;
};

const char *nameInMessages = "tobrix-monitor";
QtMessageHandler passOn = nullptr;
QList<HeldMessage> *heldMessages = nullptr; // while a StartMessages holds them

void holdStartMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        // Qt gives up on every platform plugin it tried; its abort would
        // end with status 134 and a core file.
        Startup::sayNoDisplay();
        std::_Exit(NoWindow);
    }
    heldMessages->append({type, QByteArray(context.category), text});
}

// What Qt is about to try ("the X11 display \":1\"", ...); empty when the
// environment names nothing. Built on first use, not at static start-up.
QByteArray &triedDisplays()
{
    static QByteArray tried;
    return tried;
}

// A value from the environment or the command line, quoted in a message:
// control characters would make a terminal do things.
QString quoted(const QString &text)
{
    QString value = text;
    for (QChar &character : value) {
        if (!character.isPrint())
            character = QLatin1Char('?');
    }
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// The display one entry of a platform list ("xcb", "wayland",
// "xcb:option=value") opens, as a user would look for it; empty where the
// environment names none.
QString displayOf(const QString &platform, const QString &xDisplay)
{
    const QString name = platform.section(QLatin1Char(':'), 0, 0).trimmed();
    if (name.isEmpty())
        return QString();
    if (name == QLatin1String("xcb"))
        return xDisplay.isEmpty() ? QString() : QStringLiteral("the X11 display %1").arg(quoted(xDisplay));
    if (name.startsWith(QLatin1String("wayland"))) {
        // The Wayland client library's default socket when none is named.
        QString socket = qEnvironmentVariable("WAYLAND_DISPLAY");
        if (socket.isEmpty())
            socket = QStringLiteral("wayland-0");
        return QStringLiteral("the Wayland display %1").arg(quoted(socket));
    }
    return QStringLiteral("the platform %1").arg(quoted(name));
}

// Notes, for the message that says no display could be opened, what Qt is
// about to try: each entry of the platform list, in turn.
void noteTried(const QString &platforms, const QString &xDisplay)
{
    QStringList tried;
    for (const QString &platform : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString display = displayOf(platform, xDisplay);
        if (!display.isEmpty())
            tried << display;
    }
    triedDisplays() = tried.join(QStringLiteral(", then ")).toLocal8Bit();
}

} // namespace

namespace Startup {

void setProgramName(const char *name)
{
    nameInMessages = name;
    // What Qt writes while the window runs (a style it cannot find, the
    // window's own notes) carries the same name as the monitor's own lines.
    // QT_MESSAGE_PATTERN, where set, still wins.
    qSetMessagePattern(QString::fromLocal8Bit(name) +
                       QStringLiteral(": %{if-category}%{category}: %{endif}%{message}"));
}

const char *programName()
{
    return nameInMessages;
}

void sayNoDisplay()
{
    if (triedDisplays().isEmpty())
        std::fprintf(stderr, "%s: cannot open a display; set DISPLAY or WAYLAND_DISPLAY\n", nameInMessages);
    else
        std::fprintf(stderr, "%s: cannot open a display; tried %s\n", nameInMessages, triedDisplays().constData());
}

// Qt's Wayland backend has no way to keep a window above the others, and
// with qt6-wayland installed Qt prefers it whenever WAYLAND_DISPLAY is set.
// GNOME and Plasma sessions also run XWayland (DISPLAY), where the X11 hint
// works; so X11 comes first there, with Wayland as the fallback when the X
// server cannot be reached. Nothing is tried that the environment does not
// name: the Wayland client library would add a line of its own about a
// missing XDG_RUNTIME_DIR.
bool choosePlatform(const CommandLine &commandLine)
{
    // -display names the X server in place of DISPLAY.
    QString xDisplay = commandLine.qtOptionValue(QStringLiteral("display"));
    if (xDisplay.isEmpty())
        xDisplay = qEnvironmentVariable("DISPLAY");
    if (commandLine.platformChosen()) {
        noteTried(commandLine.qtOptionValue(QStringLiteral("platform")), xDisplay);
        return true;
    }
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        noteTried(qEnvironmentVariable("QT_QPA_PLATFORM"), xDisplay);
        return true;
    }
    const bool x11 = !xDisplay.isEmpty();
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (x11)
        qputenv("QT_QPA_PLATFORM", wayland ? "xcb;wayland" : "xcb");
    else if (wayland)
        qputenv("QT_QPA_PLATFORM", "wayland");
    noteTried(qEnvironmentVariable("QT_QPA_PLATFORM"), xDisplay);
    return x11 || wayland;
}

StartMessages::StartMessages()
{
    heldMessages = new QList<HeldMessage>;
    passOn = qInstallMessageHandler(holdStartMessage);
}

StartMessages::~StartMessages()
{
    release();
}

void StartMessages::release()
{
    if (!heldMessages)
        return;
    qInstallMessageHandler(passOn);
    for (const HeldMessage &held : std::as_const(*heldMessages)) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
        passOn(held.type, context, held.text);
    }
    delete heldMessages;
    heldMessages = nullptr;
}

} // namespace Startup
