/*
 * Turns failure values into words for the operator, and a counter's raw line into text fit to show
 * or keep. The failure's kind indexes a table of patterns; Words fills in the address and detail
 * and adds the error queue, and Text and StateText only put their prefix before that. The two line
 * functions stand apart: one escapes and shortens, the other drops control bytes and keeps the
 * full length.
 */
#include "counter/Failure.h"

#include "counter/Text.h"

#include <iterator>

Q_LOGGING_CATEGORY(lcCounter, "si571.counter", QtWarningMsg)

namespace counter {

namespace {

// %A: the address, %D: the detail.
struct TWording
{
    FailureKind Kind;
    const char *Words;
};

// Words looks a row up by the kind's number, so a new kind needs its row at the same position as
// in the enum.
constexpr TWording Wordings[] = {
    {FailureKind::None, ""},
    {FailureKind::NotAnAddress, "not an address: %A"},
    {FailureKind::NoLibrary, "%A needs a VISA library, and none was found"},
    {FailureKind::CannotLoad, "cannot load %D"},
    {FailureKind::CannotOpen, "cannot open %A: %D"},
    {FailureKind::CannotSend, "cannot send to %A: %D"},
    {FailureKind::CannotRead, "cannot read %A: %D"},
    {FailureKind::CannotConnect, "cannot connect to %A: %D"},
    {FailureKind::Refused, "cannot connect to %A: refused"},
    {FailureKind::UnknownHost, "cannot connect to %A: unknown host"},
    {FailureKind::Unreachable, "cannot connect to %A: unreachable"},
    {FailureKind::NoPortmapper, "cannot connect to %A: no portmapper"},
    {FailureKind::NoAnswer, "cannot connect to %A: no answer within %D s"},
    {FailureKind::NoDevice, "%A: no device %D"},
    {FailureKind::NoUsbDevice, "no USB instrument %A"},
    {FailureKind::HungUp, "%A hung up"},
    {FailureKind::Closed, "%A closed the connection"},
    {FailureKind::SessionEnded, "VISA session to %A ended"},
    {FailureKind::Visa, "VISA: %D"},
    {FailureKind::NoReading, "no reading from %A"},
    {FailureKind::NoIdentity, "no identity from %A within 1 s"},
    {FailureKind::NotAFrequency, "not a frequency from %A: %D"},
    {FailureKind::NoNumber, "no number from %A: %D"},
    {FailureKind::Implausible, "implausible reading from %A: %D MHz"},
    {FailureKind::NotSettled, "not settled within %D"},
    {FailureKind::Locked, "%A is locked by another client"},
    {FailureKind::NoIpv6, "%A: VXI-11 here has no IPv6; give the counter's IPv4 address"},
    {FailureKind::NoSignal, "the counter has no signal (%A)"},
    {FailureKind::ErrorReply, "the counter answered an error: %D (%A)"},
    {FailureKind::NeedsGateway, "%A needs a VISA library or a LAN/GPIB gateway's %D"},
    {FailureKind::IoError, "%A reported an I/O error; the next reading opens a new link"},
    {FailureKind::Failed, "%A: %D"},
};

// This counts up to Failed, which therefore has to stay the last kind in the enum.
static_assert(std::size(Wordings) == std::size_t(FailureKind::Failed) + 1, "a kind without words");

constexpr bool InOrder()
{
    for (std::size_t i = 0; i < std::size(Wordings); ++i)
        if (std::size_t(Wordings[i].Kind) != i)
            return false;
    return true;
}
static_assert(InOrder(), "the words out of the kinds' order");

} // namespace

QString TFailure::Words() const
{
    const QString pattern = QString::fromLatin1(Wordings[std::size_t(Kind)].Words);
    QString text;
    // One pass, so an address holding "%D" stays as it is.
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // A '%' before any other letter, or at the very end, is copied as it stands.
        if (pattern.at(i) == QLatin1Char('%') && i + 1 < pattern.size()) {
            const QChar what = pattern.at(i + 1);
            if (what == QLatin1Char('A') || what == QLatin1Char('D')) {
                text += what == QLatin1Char('A') ? Address : Detail;
                // Steps over the letter; the loop's own increment then passes the second of the
                // two characters.
                ++i;
                continue;
            }
        }
        text += pattern.at(i);
    }
    if (!Queue.isEmpty())
        text += QStringLiteral("; its error queue: ") + Queue;
    return text;
}

QString TFailure::Text() const
{
    // None gives an empty text without the prefix, even if Queue holds something.
    return Kind == FailureKind::None ? QString() : QStringLiteral("Counter: ") + Words();
}

QString TFailure::StateText() const
{
    return Kind == FailureKind::None ? QString() : QStringLiteral("counter: ") + Words();
}

} // namespace counter

QString ShownLine(const QByteArray &line)
{
    // Counts bytes of the line, not characters shown: 40 control bytes become 160 characters, and
    // a 41st byte adds only the dots.
    constexpr int MaxShown = 40;
    QString shown;
    for (char c : line.left(MaxShown)) {
        // Where char is signed, a byte such as 0xE9 would be negative and print as a long hex
        // number. Byte 0x0A gives "a", then "A", then "0A" after padding.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F)
            shown += QLatin1Char(c);
        else
            shown += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    if (line.size() > MaxShown)
        shown += QStringLiteral("...");
    return shown;
}

QString CleanLine(const QByteArray &line)
{
    QByteArray kept;
    kept.reserve(line.size());
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        // Drops 0x00 to 0x1F, 0x7F and 0x80 to 0x9F; bytes from 0xA0 up stay and become one
        // Latin-1 character each.
        if (u >= 0x20 && u != 0x7F && !(u >= 0x80 && u < 0xA0))
            kept += c;
    }
    return QString::fromLatin1(kept).trimmed();
}
