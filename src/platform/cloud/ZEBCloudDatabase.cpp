#include "platform/cloud/ZEBCloudDatabase.h"

#include "platform/cloud/ZEBCloudError.h"

void ZEBCloudDatabase::saveRecord(const ZEBCloudRecord &record, RecordCompletion completion)
{
    modifyRecords({record}, {}, {},
                  [record, completion = std::move(completion)](const QList<ZEBCloudRecord> &saved, const QStringList &,
                                                               const ZEBError &error) {
                      if (!completion)
                          return;
                      if (!saved.isEmpty()) {
                          completion(saved.first(), {});
                          return;
                      }
                      // The caller asked for one record: its own error, not a 2.
                      const auto items = error.itemErrors();
                      completion(record, items.empty() ? error : items.front().second);
                  });
}

void ZEBCloudDatabase::fetchRecord(const QString &recordName, RecordCompletion completion)
{
    fetchRecords({recordName}, std::nullopt,
                 [recordName, completion = std::move(completion)](const QHash<QString, ZEBCloudRecord> &records,
                                                                  const ZEBError &error) {
                     if (!completion)
                         return;
                     const auto found = records.constFind(recordName);
                     if (found != records.constEnd()) {
                         completion(*found, {});
                         return;
                     }
                     const ZEBError *item = error.itemError(recordName);
                     completion({}, item ? *item : error);
                 });
}

void ZEBCloudDatabase::deleteRecord(const QString &recordName, DeleteCompletion completion)
{
    modifyRecords({}, {recordName}, {},
                  [recordName, completion = std::move(completion)](const QList<ZEBCloudRecord> &, const QStringList &deleted,
                                                                   const ZEBError &error) {
                      if (!completion)
                          return;
                      if (deleted.contains(recordName)) {
                          completion(recordName, {});
                          return;
                      }
                      const ZEBError *item = error.itemError(recordName);
                      completion(recordName, item ? *item : error);
                  });
}

void ZEBCloudDatabase::performQuery(const QString &recordType, int resultsLimit, QueryRecordBlock recordBlock,
                                    QueryCompletion completion)
{
    continueQuery(ZEBCloudQueryCursor(recordType, 0, resultsLimit), std::move(recordBlock), std::move(completion));
}
