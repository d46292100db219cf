#pragma once

#include "ZEBTestPostgres.h"
#include "platform/cloud/ZEBCloudStoreConfiguration.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <functional>

// One record-store backend a benchmark runs on: each call of freshStore()
// gives a store of its own (SQLite in a new file, PostgreSQL in a new database
// of the throwaway cluster), so that one measurement does not start from
// another's data.
struct ZEBBenchBackend {
    const char *label;
    std::function<ZEBCloudStoreConfiguration()> freshStore;
    bool isPostgres = false;
};

// Runs `measure` on the backends the first argument picks: "sqlite",
// "postgresql", or both (no argument or "all"), SQLite first. False when a
// measurement failed or the cluster could not start (the reason is printed).
inline bool ZEBBenchRunBackends(const QString &only, const QString &folder,
                                const std::function<bool(const ZEBBenchBackend &)> &measure)
{
    const bool all = only.isEmpty() || only == QLatin1String("all");
    bool ok = true;
    if (all || only == QLatin1String("sqlite")) {
        int stores = 0;
        ok = measure({"SQLite",
                      [&] {
                          const QString storeFolder = folder + QStringLiteral("/sqlite-%1").arg(++stores);
                          QDir().mkpath(storeFolder);
                          ZEBCloudStoreConfiguration sqlite;
                          sqlite.sqlitePath = storeFolder + QStringLiteral("/CloudStore.sqlite");
                          return sqlite;
                      }})
            && ok;
    }
    if (all || only == QLatin1String("postgresql")) {
        ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
        if (!cluster) {
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(ZEBTestPostgres::reason()));
            return false;
        }
        ok = measure({"PostgreSQL",
                      [cluster] {
                          ZEBCloudStoreConfiguration postgres;
                          postgres.backend = ZEBCloudStoreConfiguration::Backend::PostgreSQL;
                          postgres.connectionString = cluster->createDatabase();
                          return postgres;
                      },
                      true})
            && ok;
    }
    return ok;
}
