#pragma once

#include <QString>

class QWidget;

// The modal boxes of the window program: the widget part of the platform
// layer, kept apart so that what runs without a window links no widgets.
// Each returns at once (cancelled) while the application is terminating.
class TDialogs
{
public:
    // Modal box with one OK button; plain text only. A detail, when given,
    // is shown under the text in its own words.
    static void ShowMessage(const QString &text, const QString &detail = {});
    // Modal input dialog; false when cancelled.
    static bool InputQuery(const QString &caption, const QString &prompt, QString &value);
    // Modal question with Yes and No, No the default; plain text. False (No)
    // also when the box is closed without an answer.
    static bool AskYesNo(const QString &text);
    // Modal dialog for an existing file, starting in directory and showing the
    // files that match filter ("Dumps (EEPdata*.txt)"). Empty when cancelled.
    static QString OpenFileName(const QString &caption, const QString &directory, const QString &filter);

    // The window the boxes belong to.
    static QWidget *MainForm;
};
