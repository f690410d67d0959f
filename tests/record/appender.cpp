// Appends rows to a folder's log as a bench would, for the test of several
// programs at once: appender FOLDER TAG COUNT START_MS (epoch ms to begin at,
// so every process reaches the fresh log together).

#include "record/Keeper.h"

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
    TRecordKeeper keeper;
    keeper.Folder = args.at(1);
    const int count = args.at(3).toInt();
    const qint64 wait = args.at(4).toLongLong() - QDateTime::currentMSecsSinceEpoch();
    if (wait > 0)
        QThread::msleep(static_cast<unsigned long>(wait));
    QTextStream err(stderr);
    for (int i = 0; i < count; ++i) {
        record::Record r;
        r.kind = record::Kind::Reset; // no report: the log alone
        r.time = "2026-12-17T10:47:33+01:00";
        r.radioId = (args.at(2) + QStringLiteral("-%1").arg(i)).toStdString();
        r.verification = record::Verification::Verified;
        r.backupFile = std::string(200, 'x'); // a long row: more to tear
        for (const QString &fault : keeper.Keep(r))
            err << fault << Qt::endl;
    }
    return keeper.NotKept == 0 ? 0 : 1;
}
