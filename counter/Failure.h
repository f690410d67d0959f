#pragma once

#include <QLoggingCategory>
#include <QString>

// The counter's bytes and failures: "si571.counter.debug=true" shows them.
Q_DECLARE_LOGGING_CATEGORY(lcCounter)

namespace counter {

// Why the counter gave nothing: what went wrong, where, and the particulars.
// Links, the counter and the settle watch hand this on unchanged; the
// status line, the live entry's state line, the record and the console
// program word it, all through the one table in Failure.cpp.
enum class FailureKind {
    None, // no failure: also a wait ended because the program is ending
    NotAnAddress,
    NoLibrary,     // a VISA address and no VISA library
    CannotLoad,    // the named library: Detail is the loader's text
    CannotOpen,    // Detail: the system's text
    CannotSend,    // Detail: the system's text
    CannotRead,    // Detail: the system's text
    CannotConnect, // Detail: the system's text
    Refused,
    UnknownHost,
    Unreachable,
    NoPortmapper,
    NoAnswer, // Detail: the seconds waited
    NoDevice, // Detail: the device name the host lacks
    NoUsbDevice,
    HungUp,
    Closed,
    SessionEnded,
    Visa, // Detail: the library's status text and code
    NoReading,
    NoIdentity,
    NotAFrequency, // Detail: the line as shown
    NoNumber,      // Detail: the line as shown
    Implausible,   // Detail: the reading in MHz
    NotSettled,    // Detail: the seconds and the state
    Locked,
    NoIpv6,
    NoSignal,
    ErrorReply, // Detail: the code and the text
    NeedsGateway, // Detail: the gateway's address for this GPIB instrument
    IoError,      // the instrument's own I/O failed (VXI-11 error 17); the next reading opens a new link
    Failed, // Detail: whatever went wrong, as it was caught
};

struct TFailure
{
    FailureKind Kind = FailureKind::None;
    QString Address;
    QString Detail;
    // What the counter's error queue held after the failure (SCPI's
    // "SYST:ERR?"), shown after the words; empty when not asked or empty.
    QString Queue;

    explicit operator bool() const { return Kind != FailureKind::None; }
    bool operator==(const TFailure &) const = default;

    // "Counter: no reading from COM6", for the status line and the record;
    // empty for none.
    QString Text() const;
    // "counter: no reading from COM6", for the live entry's state line.
    QString StateText() const;
    // The words alone: "no reading from COM6".
    QString Words() const;
};

inline TFailure Fail(FailureKind kind, const QString &address, const QString &detail = {})
{
    return {kind, address, detail, {}};
}

} // namespace counter
