#include "ScriptedOperator.h"

#include "link/GetCPort.h"
#include "platform/Application.h"

#include <QApplication>
#include <QDateTime>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

const char *KindName(ScriptedOperator::Kind kind)
{
    switch (kind) {
    case ScriptedOperator::Chooser: return "chooser";
    case ScriptedOperator::Message: return "message";
    case ScriptedOperator::Input: return "input";
    }
    return "?";
}

ScriptedOperator::ScriptedOperator()
{
    started = qint64(TApplication::TickCount());
    // Often enough to answer at once, seldom enough to cost nothing.
    poller.setInterval(5);
    connect(&poller, &QTimer::timeout, this, &ScriptedOperator::Poll);
    poller.start();
}

ScriptedOperator::~ScriptedOperator() = default;

ScriptedOperator &ScriptedOperator::Choose(int index)
{
    script.append({Chooser, index, {}});
    return *this;
}

ScriptedOperator &ScriptedOperator::Acknowledge(int count)
{
    for (int i = 0; i < count; ++i)
        script.append({Message, 0, {}});
    return *this;
}

ScriptedOperator &ScriptedOperator::Enter(const QString &text)
{
    return Enter([text](const Seen &) { return std::optional<QString>(text); });
}

ScriptedOperator &ScriptedOperator::Enter(InputAnswer answer)
{
    script.append({Input, 0, std::move(answer)});
    return *this;
}

ScriptedOperator &ScriptedOperator::CancelInput()
{
    return Enter([](const Seen &) { return std::optional<QString>(); });
}

QStringList ScriptedOperator::Messages() const
{
    QStringList texts;
    for (const Seen &seen : Shown)
        if (seen.kind == Message)
            texts << seen.text;
    return texts;
}

void ScriptedOperator::Poll()
{
    QWidget *dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible())
        return;
    for (const QPointer<QWidget> &done : handled)
        if (done == dialog)
            return;
    handled.removeAll(nullptr);
    handled.append(dialog);

    Seen seen{Message, dialog->windowTitle(), {}, {}, qint64(TApplication::TickCount()) - started};
    if (qobject_cast<TPortValg *>(dialog)) {
        seen.kind = Chooser;
    } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        seen.kind = Message;
        seen.text = box->text();
    } else if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
        seen.kind = Input;
        seen.text = input->labelText();
        seen.preset = input->textValue();
    } else {
        Unexpected << QStringLiteral("unknown dialog %1").arg(dialog->metaObject()->className());
        return;
    }
    Shown.append(seen);

    QPointer<QWidget> target(dialog);
    QTimer::singleShot(ResponseDelayMs, this, [this, target, seen] {
        if (target && target->isVisible())
            Answer(target, seen.kind, seen);
    });
}

void ScriptedOperator::Answer(QWidget *dialog, Kind kind, const Seen &seen)
{
    const bool scripted = !script.isEmpty() && script.first().kind == kind;
    if (!scripted && !(kind == Message && anyMessage))
        Unexpected << QStringLiteral("%1: %2").arg(QLatin1String(KindName(kind)), seen.text);
    const Step step = scripted ? script.takeFirst() : Step{kind, 0, {}};

    if (auto *chooser = qobject_cast<TPortValg *>(dialog)) {
        chooser->SetItemIndex(step.choice);
        chooser->Button1->click();
    } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        box->button(QMessageBox::Ok)->click();
    } else if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
        const std::optional<QString> text = step.answer ? step.answer(seen) : std::nullopt;
        if (text) {
            input->setTextValue(*text);
            input->accept();
        } else {
            input->reject();
        }
    }
}
