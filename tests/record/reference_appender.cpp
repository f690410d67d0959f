// Registers assets in a folder's register as a bench would, for the test of
// several programs at once: reference_appender FOLDER TAG COUNT START_MS
// (epoch ms to begin at, so every process reaches the fresh file together).

#include "record/ReferenceFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>
#include <QThread>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 5)
        return 2;
    TReferenceFile store(args.at(1));
    const int count = args.at(3).toInt();
    const qint64 wait = args.at(4).toLongLong() - QDateTime::currentMSecsSinceEpoch();
    if (wait > 0)
        QThread::msleep(static_cast<unsigned long>(wait));
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        record::Reference r;
        r.asset = (args.at(2) + QStringLiteral("-%1").arg(i)).toStdString();
        r.make = "SIMCO";
        r.model = "FC-1";
        r.serial = r.asset;
        r.dueOn = "2030-01-01";
        r.uncertaintyPpm = 0.1;
        r.notes = std::string(300, 'n'); // a long row: more to tear
        std::string why;
        if (!store.Add(r, why)) {
            QTextStream(stderr) << QString::fromStdString(why) << Qt::endl;
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
