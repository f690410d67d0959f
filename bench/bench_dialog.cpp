// What a message box costs before the operator can see it: from exec() to
// its Show event, and the CPU time of the whole show and close, for a box
// made anew each time (as every message box is now) and for one box kept
// and given a new text. Plain Qt, offscreen, no program code: it prices a
// change, it does not measure the program.
#include "BenchSupport.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

double CpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Stamps the Show event and closes the box on the next pass of its loop.
class Closer : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(watched)) {
                shown = NowNs();
                QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
            }
        }
        return false;
    }
    std::int64_t shown = 0;
};

struct Result
{
    double toShownMs; // median
    double cpuMs;     // per box, show and close
};

Result Measure(QWidget *owner, Closer &closer, bool reuse, int count)
{
    std::unique_ptr<QMessageBox> kept;
    std::vector<double> toShown;
    const double cpu0 = CpuMs();
    for (int i = 0; i < count; ++i) {
        const QString text = QStringLiteral("RSSI %1/3: set generator to -110 dBm\n").arg(i % 3 + 1);
        const std::int64_t start = NowNs();
        if (reuse) {
            if (!kept) {
                kept = std::make_unique<QMessageBox>(QMessageBox::NoIcon, QStringLiteral("si571setup"), QString(),
                                                     QMessageBox::Ok, owner);
                kept->setTextFormat(Qt::PlainText);
            }
            kept->setText(text);
            kept->exec();
        } else {
            QMessageBox box(QMessageBox::NoIcon, QStringLiteral("si571setup"), text, QMessageBox::Ok, owner);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        toShown.push_back(double(closer.shown - start) / 1e6);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const double cpu = (CpuMs() - cpu0) / count;
    std::sort(toShown.begin(), toShown.end());
    return {toShown[toShown.size() / 2], cpu};
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QuietPlatformNotices();
    QApplication qt(argc, argv);
    QWidget owner;
    owner.resize(331, 115);
    owner.show();
    Closer closer;
    qt.installEventFilter(&closer);
    Measure(&owner, closer, false, 3); // first-use costs (fonts, style) out of the way
    const Result fresh = Measure(&owner, closer, false, 30);
    const Result kept = Measure(&owner, closer, true, 30);
    std::printf("message box, exec() to shown (median of 30) and CPU a box:\n");
    std::printf("  made anew each time:  %.3f ms, CPU %.2f ms\n", fresh.toShownMs, fresh.cpuMs);
    std::printf("  one box, new text:    %.3f ms, CPU %.2f ms\n", kept.toShownMs, kept.cpuMs);
    return 0;
}
