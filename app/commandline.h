#pragma once

#include <QCommandLineParser>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// The monitor's own command-line options. Qt's options (-style, -geometry,
// ...) are taken out of the arguments by QApplication before these are
// parsed, so they never count as unknown here.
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
