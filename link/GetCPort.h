#pragma once

#include <QDialog>
#include <QString>
#include <QVector>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QRadioButton;

// The port chooser: COM1..COM16, the absent ones hidden before it is shown.
class TPortValg : public QDialog
{
    Q_OBJECT
public:
    explicit TPortValg(QWidget *parent = nullptr);

    void HideAbsentPorts();
    static bool PortPresent(const QString &name);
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

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void UpdateToolTips();

    QButtonGroup *group = nullptr;
    QVector<QRadioButton *> radios;
};

extern TPortValg *PortValg;
