#include "platform/requests/ZEBSharedRequestStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <cstdio>

// Usage: writer add <folder> <list> <record>   adds, then changes, its request
//        writer hold <folder>                  holds the write lock until stdin closes
// Exit 0 when written, 3 when the lock could not be had, 4 on another failure.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("hold")) {
        sqlite3 *db = nullptr;
        const QByteArray path = QFile::encodeName(QDir(args[2]).filePath(ZEBSharedRequestStore::fileName));
        if (sqlite3_open(path.constData(), &db) != SQLITE_OK || sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return 4;
        std::puts("held");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return 0;
    }
    if (args.size() != 5 || args[1] != QLatin1String("add"))
        return 2;
    ZEBSharedRequestStore store(args[2]);
    qint64 sequence = 0;
    std::vector<ZEBSharedRequestStore::Row> rows;
    if (!store.load(rows, sequence))
        return 4;
    for (const char *state : {"new", "changed"}) {
        const auto outcome = store.write(sequence, {{args[3], QString(), args[4], QByteArray(state), 0}});
        if (!outcome && outcome.code() == ZEBSharedRequestStore::Failure::Busy)
            return 3;
        if (!outcome)
            return 4;
    }
    return 0;
}
