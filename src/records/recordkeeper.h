#pragma once

#include "testrecord.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>

// Writes records on a thread of its own, so that a database that is busy
// or out of reach holds up no window. Each record goes to the database the
// settings store `settingsName` chooses ([Records] Url, else the default
// file), through a connection opened in that thread (Qt SQL's connections
// belong to the thread that made them); a write that fails is tried again,
// a few seconds apart, for a bounded time. Records are written in the
// order given.
class RecordKeeper : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultRetryFor{60000};
    // Once Finish() is called, records are tried for this long at most;
    // Finish() waits longer, for an attempt under way to run out its own
    // waits (SQLite's busy time-out, PostgreSQL's connect time-out).
    static constexpr std::chrono::milliseconds kFinishRetryFor{10000};
    static constexpr std::chrono::milliseconds kFinishWait{45000};

    explicit RecordKeeper(QString settingsName, QObject *parent = nullptr);
    // Finish()es.
    ~RecordKeeper() override;

    // Queues `record` for writing; Kept or NotKept follows.
    void Keep(const TestRecord &record);
    // Records handed over and not yet written or given up.
    int Pending() const { return m_pending; }
    // How long a record is tried (from its first attempt).
    void SetRetryFor(std::chrono::milliseconds retryFor);
    // Writes what is queued, trying for kFinishRetryFor at most, and stops
    // the thread; waits at most kFinishWait. True when every record handed
    // over was written or given up.
    bool Finish();

signals:
    // The record as written (its id set).
    void Kept(const TestRecord &record);
    void NotKept(const TestRecord &record, const QString &error);
    // Its PostgreSQL server did not take it in time: it waits in the spool
    // at `spoolPath` for the next record kept there or krt660 records --sync.
    void Spooled(const TestRecord &record, const QString &spoolPath, const QString &error);
    // An attempt failed and another follows.
    void Retrying(int attempt, const QString &error);
    // Finish() is about to wait for the thread.
    void FinishWaiting();

private:
    QString m_settingsName;
    QThread *m_thread = nullptr; // left running, not deleted, when Finish() gives up
    QObject *m_worker = nullptr; // lives in m_thread; the writes run in its events
    int m_pending = 0;
    bool m_finished = false;
    // The steady clock's deadline (ms) of the last attempts once finishing;
    // none before.
    std::shared_ptr<std::atomic<qint64>> m_finishBy =
        std::make_shared<std::atomic<qint64>>(std::numeric_limits<qint64>::max());
    std::shared_ptr<std::atomic<qint64>> m_retryForMs =
        std::make_shared<std::atomic<qint64>>(kDefaultRetryFor.count());
};
