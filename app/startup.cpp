#include "startup.h"

#include "commandline.h"

#include <QByteArray>
#include <QList>
#include <QString>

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

} // namespace

namespace Startup {

void setProgramName(const char *name)
{
    nameInMessages = name;
}

const char *programName()
{
    return nameInMessages;
}

void sayNoDisplay()
{
    std::fprintf(stderr, "%s: cannot open a display; set DISPLAY or WAYLAND_DISPLAY\n", nameInMessages);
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
    if (commandLine.platformChosen() || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (x11)
        qputenv("QT_QPA_PLATFORM", wayland ? "xcb;wayland" : "xcb");
    else if (wayland)
        qputenv("QT_QPA_PLATFORM", "wayland");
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
