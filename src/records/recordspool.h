#pragma once

#include "recordstore.h"

#include <optional>

// Records that could not reach their database, kept in a SQLite file beside
// the default records file until a later run forwards them. Each is kept
// with its target's URL as it may be shown (no password) and forwarded only
// to that target, with the URL the later run is given; it leaves the spool
// only once its database has committed it, and its key (TestRecord::uid)
// keeps it from being kept twice when a run ends in between.
class RecordSpool {
public:
    // spool.sqlite in DataFolder(), beside the default records file.
    static QString DefaultPath();

    explicit RecordSpool(QString path = DefaultPath());

    // Keeps `record` for `target`, giving it a key if it has none. False
    // with the reason.
    bool Put(TestRecord &record, const RecordsUrl &target, QString *error);
    // Forwards the records kept for `target` to `store`, oldest first: how
    // many went, or nothing with the reason (those that went before it
    // stay forwarded). No spool file: none.
    std::optional<int> Forward(const RecordsUrl &target, RecordStore &store, QString *error);
    // How many records wait for `target`; 0 where there is no spool.
    int Waiting(const RecordsUrl &target);

private:
    QString m_path;
};
