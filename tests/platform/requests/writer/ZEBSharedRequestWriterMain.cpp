#include "platform/requests/ZEBSharedRequestStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <cstdio>

// Usage: writer add <folder> <list> <record>   adds, then changes, its request
//        writer hold <folder>                  holds the write lock until stdin closes
//        writer hold-exclusive <folder>        holds the whole file (readers too) until stdin closes
// Exit 0 when written, 3 when the lock could not be had, 4 on another failure.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && (args[1] == QLatin1String("hold") || args[1] == QLatin1String("hold-exclusive"))) {
        sqlite3 *db = nullptr;
        QDir().mkpath(args[2]);
        const QByteArray path = QFile::encodeName(QDir(args[2]).filePath(ZEBSharedRequestStore::fileName));
        const char *take = args[1] == QLatin1String("hold") ? "BEGIN IMMEDIATE"
                                                            : "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                                              "SELECT count(*) FROM sqlite_master";
        if (sqlite3_open(path.constData(), &db) != SQLITE_OK)
            return 4;
        // The programs that had it open let go of their read locks within moments.
        sqlite3_busy_timeout(db, 20000);
        if (sqlite3_exec(db, take, nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
            return 4;
        }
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
