#pragma once

#include <QCommandLineParser>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// The monitor's command line, read before QApplication exists: a wrong one
// must be answered the same with or without a display, and QApplication
// cannot even start without one. So the options that Qt takes for itself
// (-style, -platform, -geometry, ...) are known here too, hidden from the
// help, and left for QApplication to act on.
class CommandLine
{
public:
    enum Outcome {
        Run,         // start the monitor
        ShowHelp,    // print helpText() and exit 0
        ShowVersion, // print versionText() and exit 0
        Error,       // print errorText() and exit 2
    };

    CommandLine();

    // `arguments` starts with the program's name, as QCoreApplication::arguments().
    Outcome parse(const QStringList &arguments);

    QString helpText() const;
    QString versionText() const;
    QString errorText() const { return error; }
    // -platform was given: the user chose how the window is shown.
    bool platformChosen() const { return parser.isSet(QStringLiteral("platform")); }
    // The value given to one of Qt's own options ("platform", "display"),
    // empty when it was not given.
    QString qtOptionValue(const QString &name) const { return parser.value(name); }
    // Only reports from these addresses are shown; empty means any sender.
    QList<QHostAddress> acceptedSenders() const { return senders; }

private:
    QCommandLineParser parser;
    QCommandLineOption helpOption;
    QCommandLineOption versionOption;
    QCommandLineOption fromOption;
    QString error;               // why parse() returned Error, one line
    QList<QHostAddress> senders; // from each --from, in the order given
};
