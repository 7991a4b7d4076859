#pragma once

#include "reportsource.h"

#include <memory>
#include <optional>
#include <string>

struct AgentOptions;
class DatagramSender;
class FaultLog;

// How the program makes the source its options name. This is the one place
// that knows which sources there are: a new one is a folder beside
// interface/ and upnp/, a kind here and a branch in each function below.
struct SourceChoice
{
    enum class Kind { Interface, Gateway };
    Kind kind = Kind::Interface;
    std::string interface; // the interface's name, checked (Interface)
    // The state file's default name (see StateFile::defaultPath): the key's
    // file where the key is known before the first reading (an interface's
    // name); otherwise a stand-in in the same folder, whose folder is
    // checked at the start (a gateway names its file once it answers).
    std::string stateName;
    // For a source that names its file only once it answers: what the names
    // of its files in the state folder start with, one file for each of
    // the sources it has found (a gateway's, "upnp-"); empty otherwise.
    std::string laterFilePrefix;
    // The source's library writes lines of its own to standard error.
    bool noisyLibrary = false;
};

// Checks what the options name (an interface that exists; without one, the
// default IPv4 route's); empty with a one-line reason otherwise. Only to
// find its files (a log listed on another day): a named source need not be
// there.
enum class SourceCheck { Present, NameOnly };
std::optional<SourceChoice> chooseSource(const AgentOptions &options, std::string &error,
                                         SourceCheck check = SourceCheck::Present);

// Makes the source chosen, once the checks have passed.
std::unique_ptr<ReportSource> makeSource(const SourceChoice &choice, const AgentOptions &options, FaultLog &log,
                                         DatagramSender &sender);
