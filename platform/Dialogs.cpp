/*
 * Runs the program's modal boxes: a message, a text entry, a yes/no question and a file choice.
 * Each call builds its Qt dialog on the stack with MainForm as parent and blocks in exec(), whose
 * nested event loop keeps handling events. The application can therefore begin terminating while a
 * box is open, so the calls that return an answer test for that both before building the box and
 * after exec().
 */
#include "platform/Dialogs.h"

#include "platform/Application.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>

QWidget *TDialogs::MainForm = nullptr;

namespace {
bool Terminating()
{
    return Application && Application->Terminated();
}
} // namespace

void TDialogs::ShowMessage(const QString &text, const QString &detail)
{
    if (Terminating())
        return;
    qCDebug(lcUi) << "message" << text;
    QMessageBox box(QMessageBox::NoIcon, Application->Title, text, QMessageBox::Ok, MainForm);
    // Controller replies and operator entries are shown, never interpreted.
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
        // The label for the detail exists only once setInformativeText has run, and the box's own
        // text format does not cover it, so this loop must come after that call.
        for (QLabel *label : box.findChildren<QLabel *>())
            label->setTextFormat(Qt::PlainText);
    }
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
}

bool TDialogs::InputQuery(const QString &caption, const QString &prompt, QString &value)
{
    if (Terminating())
        return false;
    QInputDialog dialog(MainForm);
    dialog.setObjectName(QStringLiteral("InputQuery"));
    dialog.setWindowTitle(caption);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(prompt);
    dialog.setTextValue(value);
    // QInputDialog has no text format setting of its own; its prompt label is reached as a child,
    // after setLabelText has created it.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    qCDebug(lcUi) << "input" << caption << prompt << value;
    const int result = dialog.exec();
    if (Terminating() || result != QDialog::Accepted) {
        qCDebug(lcUi) << "input cancelled";
        return false;
    }
    // Written only on acceptance: after a cancel the caller's value is still what it passed in.
    value = dialog.textValue();
    qCDebug(lcUi) << "input entered" << value;
    return true;
}

bool TDialogs::AskYesNo(const QString &text)
{
    if (Terminating())
        return false;
    QMessageBox box(QMessageBox::Question, Application->Title, text, QMessageBox::Yes | QMessageBox::No, MainForm);
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("QuestionBox"));
    // Enter on a box that erases must not mean yes.
    box.setDefaultButton(QMessageBox::No);
    // Escape or closing the window makes exec() return No.
    box.setEscapeButton(QMessageBox::No);
    qCDebug(lcUi) << "question" << text;
    const int result = box.exec();
    const bool yes = !Terminating() && result == QMessageBox::Yes;
    qCDebug(lcUi) << (yes ? "answered yes" : "answered no");
    return yes;
}

QString TDialogs::OpenFileName(const QString &caption, const QString &directory, const QString &filter)
{
    if (Terminating())
        return {};
    QFileDialog dialog(MainForm, caption, directory, filter);
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    qCDebug(lcUi) << "open file" << caption << directory << filter;
    const int result = dialog.exec();
    // An accepted dialog with an empty selection counts as cancelled, which also keeps first()
    // below from running on an empty list.
    if (Terminating() || result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        qCDebug(lcUi) << "open file cancelled";
        return {};
    }
    qCDebug(lcUi) << "open file chosen" << dialog.selectedFiles().first();
    return dialog.selectedFiles().first();
}
