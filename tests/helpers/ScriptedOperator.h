#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class QWidget;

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
    // A question box: Yes or No.
    ScriptedOperator &Answer(bool yes);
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

private:
    struct Step
    {
        Kind kind;
        int choice = 0;
        InputAnswer answer;
        QString path;
    };
    void Poll();
    void Answer(QWidget *dialog, Kind kind, const Seen &seen);

    QList<Step> script;
    QTimer poller;
    QList<QPointer<QWidget>> handled;
    bool anyMessage = false;
    qint64 started = 0;
};

const char *KindName(ScriptedOperator::Kind kind);
