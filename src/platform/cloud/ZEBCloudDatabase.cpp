/*
 * Builds the convenience calls of the database on top of modifyRecords, fetchRecords and
 * continueQuery. The calls for one record wrap it in a list and unpack the answer, so the caller
 * gets that record's own result instead of one for a batch. Larger batches are split into several
 * operations whose results are gathered in one shared object, and the caller's completion runs
 * once, after the last of them has answered.
 */
#include "platform/cloud/ZEBCloudDatabase.h"

#include "platform/cloud/ZEBCloudError.h"

#include <algorithm>
#include <memory>

// On success the completion receives the record as modifyRecords returned it, on failure the one
// the caller passed in. That one is captured by copy, since the caller's reference may be gone by
// the time the answer arrives.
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
                     // An error for this very name goes first; without one, the whole operation
                     // failed and its error is passed on. The record handed over is then a default
                     // one, so the error has to be checked before using it.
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
                      // Success is judged by the name being in the deleted list, not by the
                      // absence of an error.
                      if (deleted.contains(recordName)) {
                          completion(recordName, {});
                          return;
                      }
                      const ZEBError *item = error.itemError(recordName);
                      completion(recordName, item ? *item : error);
                  });
}

// A new query is the continuation of a cursor that starts at 0, so the first page and the later
// ones take the same path.
void ZEBCloudDatabase::performQuery(const QString &recordType, int resultsLimit, QueryRecordBlock recordBlock,
                                    QueryCompletion completion)
{
    continueQuery(ZEBCloudQueryCursor(recordType, 0, resultsLimit), std::move(recordBlock), std::move(completion));
}

// Slices are separate operations: some may succeed while others fail, and nothing is undone across
// them. The completion therefore has to look at the saved and deleted lists even when it gets an
// error.
void ZEBCloudDatabase::modifyRecordsInSlices(const QList<ZEBCloudRecord> &recordsToSave, const QStringList &recordNamesToDelete,
                                             PerRecordSaveBlock perRecordSave, ModifyCompletion completion)
{
    const qsizetype total = recordsToSave.size() + recordNamesToDelete.size();
    // Also takes the case of two empty lists. Further down they would produce no slice, so no
    // operation would start and the completion would not be called.
    if (total <= kMaxItemsPerOperation) {
        modifyRecords(recordsToSave, recordNamesToDelete, std::move(perRecordSave), std::move(completion));
        return;
    }
    struct Slice {
        QList<ZEBCloudRecord> save;
        QStringList remove;
    };
    // If the limit were 400, 950 saves and 300 deletions would become saves of 400, 400 and 150,
    // the last joined by 250 deletions, and a fourth slice with the remaining 50.
    std::vector<Slice> slices;
    for (qsizetype start = 0; start < recordsToSave.size(); start += kMaxItemsPerOperation)
        slices.push_back({recordsToSave.mid(start, kMaxItemsPerOperation), {}});
    // The last slice of saves takes the first deletions, so no operation is needlessly small.
    qsizetype next = 0;
    if (!slices.empty()) {
        // Zero when the last slice of saves is full; it then takes no deletions, next stays 0 and
        // the loop below hands out all of them.
        const qsizetype room = kMaxItemsPerOperation - slices.back().save.size();
        slices.back().remove = recordNamesToDelete.mid(0, room);
        next = slices.back().remove.size();
    }
    for (; next < recordNamesToDelete.size(); next += kMaxItemsPerOperation)
        slices.push_back({{}, recordNamesToDelete.mid(next, kMaxItemsPerOperation)});

    // Shared by the completions of all slices and kept alive by them after this method returns. It
    // has no lock, so it relies on those completions running one at a time.
    struct Gathered {
        qsizetype outstanding = 0;
        QList<ZEBCloudRecord> saved;
        QStringList deleted;
        std::vector<std::pair<QString, ZEBError>> items;
        std::vector<ZEBError> operationErrors;
        qsizetype failedOperations = 0;
        ModifyCompletion completion;
    };
    auto gathered = std::make_shared<Gathered>();
    // Set to the full count before the first operation starts, so an early answer cannot bring it
    // to zero while slices are still to be sent.
    gathered->outstanding = qsizetype(slices.size());
    gathered->completion = std::move(completion);
    auto perRecord = std::make_shared<PerRecordSaveBlock>(std::move(perRecordSave));
    for (const Slice &slice : slices) {
        QStringList names;
        for (const ZEBCloudRecord &record : slice.save)
            names.append(record.recordName());
        names.append(slice.remove);
        // Stays empty when the caller gave no block, so modifyRecords is not handed a wrapper
        // around nothing. Otherwise the slices share the caller's one block through the pointer.
        PerRecordSaveBlock forward;
        if (*perRecord)
            forward = [perRecord](const ZEBCloudRecord &record, const ZEBError &error) { (*perRecord)(record, error); };
        modifyRecords(slice.save, slice.remove, std::move(forward),
                      [gathered, names, count = qsizetype(slices.size())](const QList<ZEBCloudRecord> &saved,
                                                                          const QStringList &deleted, const ZEBError &error) {
                          gathered->saved.append(saved);
                          gathered->deleted.append(deleted);
                          // The slice ran and some of its items failed: their own errors are taken
                          // over. The domain is compared too, because the same number may mean
                          // something else in another domain.
                          if (error && error.code() == ZEBCloudErrorPartialFailure && error.domain() == ZEBCloudErrorDomain) {
                              for (auto &item : error.itemErrors())
                                  gathered->items.push_back(std::move(item));
                          } else if (error) {
                              ++gathered->failedOperations;
                              gathered->operationErrors.push_back(error);
                              // The operation failed as a whole and names no items, so its error
                              // is noted for every name in the slice, saves and deletions alike.
                              for (const QString &name : names)
                                  gathered->items.emplace_back(name, error);
                          }
                          if (--gathered->outstanding > 0)
                              return;
                          ZEBError combined;
                          // Only whole failures count here, and they are compared by code alone.
                          // If three slices out of three fail with the same code, the caller gets
                          // the first of those errors, as from a single operation; if only two
                          // fail, it gets a partial failure listing their items. With no failure,
                          // combined stays empty.
                          const bool allFailedAlike =
                              gathered->failedOperations == count
                              && std::all_of(gathered->operationErrors.begin(), gathered->operationErrors.end(),
                                             [&](const ZEBError &e) { return e.code() == gathered->operationErrors.front().code(); });
                          if (allFailedAlike)
                              combined = gathered->operationErrors.front();
                          else if (!gathered->items.empty())
                              combined = ZEBCloudErrors::partialFailure(gathered->items);
                          // The lists are in the order in which the slices answered, which need
                          // not be the order of the input.
                          if (gathered->completion)
                              gathered->completion(gathered->saved, gathered->deleted, combined);
                      });
    }
}
