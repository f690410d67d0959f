#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;
class TLiveEntry;

// Answers the program's modal dialogs as they appear, in the order given,
// records what each showed, and notes every dialog nobody expected.
class ScriptedOperator : public QObject
{
    Q_OBJECT
public:
    enum Kind { Chooser, Message, Input, Question, File };

    struct Seen
    {
        Kind kind;
        QString title;
        QString text;   // message text, input prompt, question; file dialog: its directory
        QString preset; // input dialog's preset entry; file dialog: its name filters, ";;" between
        qint64 atMs;    // since the operator started
        QString detail; // message box: the words under its text
    };

    // Answer for an input dialog: the text to enter, or nullopt to cancel.
    using InputAnswer = std::function<std::optional<QString>(const Seen &)>;

    ScriptedOperator();
    ~ScriptedOperator() override;

    ScriptedOperator &Choose(int index);
    ScriptedOperator &Acknowledge(int count = 1);
    ScriptedOperator &Enter(const QString &text);
    ScriptedOperator &Enter(InputAnswer answer);
    ScriptedOperator &CancelInput();
    // The live entry (a counter that settles): answered once ready says so,
    // polled with the dialog; an input dialog gets its answer at once.
    using LiveReady = std::function<bool(const TLiveEntry &)>;
    ScriptedOperator &EnterWhen(LiveReady ready, InputAnswer answer);
    // A question box: Yes or No.
    ScriptedOperator &Answer(bool yes);
    // A box with buttons of its own: the one of that object name.
    ScriptedOperator &Press(const QString &button);
    // A file dialog: the file to pick (an absolute path), or an empty one to cancel.
    ScriptedOperator &PickFile(const QString &path);
    // Messages that nobody scripted are acknowledged and recorded, not failures.
    void AcceptAnyMessage(bool accept) { anyMessage = accept; }
    // Milliseconds between a dialog appearing and the answer.
    int ResponseDelayMs = 0;

    bool Done() const { return script.isEmpty(); }
    QList<Seen> Shown;
    QStringList Unexpected;

    QStringList Messages() const;

    // The live entry on screen, if any, its state line and its trend's
    // points (seconds since the oscillator was set, ppm off nominal).
    static TLiveEntry *LiveEntry();
    static QString StateLine();
    static QList<QPointF> TrendPoints();
    // Each change of a live entry's state line as the poll saw it.
    struct StateSeen
    {
        QString text;
        qint64 points;      // the trend's points then
        std::uint64_t tick; // TApplication::TickCount()
    };
    QList<StateSeen> States;

private:
    struct Step
    {
        Kind kind;
        int choice = 0;
        InputAnswer answer;
        QString path;
        LiveReady ready;
    };
    void Poll();
    void Answer(QWidget *dialog, Kind kind, const Seen &seen);
    void FollowLive(TLiveEntry *entry);

    QList<Step> script;
    QTimer poller;
    QList<QPointer<QWidget>> handled;
    bool anyMessage = false;
    qint64 started = 0;
};

const char *KindName(ScriptedOperator::Kind kind);
