#pragma once

#include "recordsurl.h"
#include "testrecord.h"

#include <memory>
#include <optional>
#include <vector>

// The records database. Opening it to write creates the schema on first use
// and moves an older one on (versioned in schema_version, so that a later
// krt660 can tell); each record is written in one transaction, so that it is
// kept whole or not at all, and several benches may write at once: SQLite in
// WAL mode waits its turn (busy time-out), PostgreSQL takes them side by
// side. Messages never show a password.
class RecordStore {
public:
    virtual ~RecordStore() = default;

    // False with the reason.
    virtual bool Append(TestRecord &record, QString *error) = 0;
    // Oldest first; nothing with the reason.
    virtual std::optional<std::vector<TestRecord>> Find(const RecordFilter &filter,
                                                        QString *error) = 0;
};

// The schema version this build writes; it reads this one and those before.
constexpr int kRecordsSchemaVersion = 2;

// Nothing, with the reason, when the database cannot be opened, or holds a
// schema of a later version. Qt SQL loads its drivers as plugins: a
// QCoreApplication must exist meanwhile.
std::unique_ptr<RecordStore> OpenRecordStore(const RecordsUrl &url, QString *error);
// The database opened to read only: nothing is created or moved on (a
// missing SQLite file is refused, a read-only one is read), and the fields
// an older schema lacks read as absent. Append refuses.
std::unique_ptr<RecordStore> OpenRecordStoreToRead(const RecordsUrl &url, QString *error);
