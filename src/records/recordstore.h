#pragma once

#include "recordsurl.h"
#include "testrecord.h"

#include <memory>
#include <optional>
#include <vector>

// The records database. Opening it creates the schema on first use
// (versioned in schema_version, so that a later krt660 can tell and move
// it on); each record is written in one transaction, so that it is kept
// whole or not at all, and several benches may write at once: SQLite in WAL
// mode waits its turn (busy time-out), PostgreSQL takes them side by side.
// Messages never show a password.
class RecordStore {
public:
    virtual ~RecordStore() = default;

    // False with the reason.
    virtual bool Append(TestRecord &record, QString *error) = 0;
    // Oldest first; nothing with the reason.
    virtual std::optional<std::vector<TestRecord>> Find(const RecordFilter &filter,
                                                        QString *error) = 0;
};

// The schema version this build writes and reads.
constexpr int kRecordsSchemaVersion = 1;

// Nothing, with the reason, when the database cannot be opened, or holds a
// schema of a later version. Qt SQL loads its drivers as plugins: a
// QCoreApplication must exist meanwhile.
std::unique_ptr<RecordStore> OpenRecordStore(const RecordsUrl &url, QString *error);
