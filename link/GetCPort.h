#pragma once

#include "platform/Comm.h"

#include <QDialog>
#include <QString>
#include <QVector>

#include <optional>

class QButtonGroup;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// The port chooser: COM1..COM16, the absent ones hidden before it is shown.
// When none is left, it lists each port with why it could not be opened.
class TPortValg : public QDialog
{
    Q_OBJECT
public:
    explicit TPortValg(QWidget *parent = nullptr);

    void HideAbsentPorts();
    // Every port shown again, before the chooser is shown a second time.
    void ShowAllPorts();
    static bool PortPresent(const QString &name);
    // Why the link could not open it, in a few words; empty when it could.
    static QString OpenFailure(const QString &name);
    // What failed when the link tried to open it; nothing when it opened.
    static std::optional<ECommError::TKind> Probe(const QString &name);
    void Button1Click();

    int ItemIndex() const;
    void SetItemIndex(int index);
    QString Item(int index) const;
    int ItemCount() const { return int(radios.size()); }
    QRadioButton *RadioButton(int index) const { return radios.at(index); }

    // The port OK took, read after exec(); empty when none is checked.
    QString ChosenPort() const;

    QGroupBox *Comport = nullptr;
    QPushButton *Button1 = nullptr;
    // The ports and their reasons, shown in the group when every port is hidden.
    QPlainTextEdit *Unopened = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void UpdateToolTips();

    QButtonGroup *group = nullptr;
    QVector<QRadioButton *> radios;
};

extern TPortValg *PortValg;
