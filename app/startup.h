#pragma once

class CommandLine;

// What the monitor settles before QApplication exists: which platform shows
// the window, and how a missing display is said.
namespace Startup {

// Chooses the platform unless the user did (-platform, QT_QPA_PLATFORM);
// false when the environment names no display at all. Notes which displays
// Qt will try, for sayNoDisplay.
bool choosePlatform(const CommandLine &commandLine);

// The one line a missing display gets, on standard error: the displays
// tried, or what to set when none was named.
void sayNoDisplay();

// The name every line on standard error starts with: the monitor's own
// and, through Qt's message pattern, Qt's.
void setProgramName(const char *name);
const char *programName();

// Holds back what Qt says while QApplication starts, for as long as it
// lives or until release(): if no display can be opened, Qt's own lines
// (the plugin it tried, the plugins it has, its fatal message) end in an
// abort with status 134, and the monitor's one line and status 1 say it
// instead. Once the application stands, the held lines go out as they came.
class StartMessages
{
public:
    StartMessages();
    ~StartMessages();
    StartMessages(const StartMessages &) = delete;
    StartMessages &operator=(const StartMessages &) = delete;

    void release();
};

} // namespace Startup
