#include "recordkeeper.h"

#include "recordspool.h"
#include "recordstore.h"
#include "recordsurl.h"

#include <QDeadlineTimer>
#include <QMetaObject>

#include <algorithm>

namespace {

// The waits between attempts: 1, 2, 4, 8 s, then 8 s.
constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 8000;
// A wait is cut into pieces this long, between which a stop is seen.
constexpr int kWaitPieceMs = 50;

QDeadlineTimer At(qint64 steadyMs)
{
    QDeadlineTimer deadline;
    deadline.setDeadline(steadyMs);
    return deadline;
}

// The earlier of the record's own deadline and the finishing one.
QDeadlineTimer Until(const QDeadlineTimer &own, const std::atomic<qint64> &finishBy)
{
    const qint64 finishing = finishBy.load();
    return finishing < own.deadline() ? At(finishing) : own;
}

// Waits `ms`, or less when `until` comes first or moves nearer.
void Pause(qint64 ms, const QDeadlineTimer &own, const std::atomic<qint64> &finishBy)
{
    const QDeadlineTimer pause(ms);
    for (;;) {
        const qint64 left = std::min(pause.remainingTime(), Until(own, finishBy).remainingTime());
        if (left <= 0)
            return;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, kWaitPieceMs)));
    }
}

// Appends `record`; once its database takes records again, the records
// spooled for it go after it.
bool AppendOnce(const QString &settingsName, TestRecord &record, QString *error)
{
    const std::optional<RecordsUrl> url = ChosenRecordsUrl(QString(), settingsName, error);
    if (!url)
        return false;
    // Made, used and closed in this thread: its connection is this thread's.
    const std::unique_ptr<RecordStore> store = OpenRecordStore(*url, error);
    if (!store || !store->Append(record, error))
        return false;
    QString ignored; // they stay spooled for the next run
    RecordSpool().Forward(*url, *store, &ignored);
    return true;
}

// A record its server did not take in time waits in the spool; false where
// it cannot (a SQLite file is not spooled: the spool is one too).
bool Spool(const QString &settingsName, TestRecord &record, QString *error)
{
    QString ignored;
    const std::optional<RecordsUrl> url = ChosenRecordsUrl(QString(), settingsName, &ignored);
    if (!url || url->kind != RecordsUrl::Kind::Postgresql)
        return false;
    QString reason;
    if (RecordSpool().Put(record, *url, &reason))
        return true;
    *error += QStringLiteral("; ") + reason;
    return false;
}

} // namespace

RecordKeeper::RecordKeeper(QString settingsName, QObject *parent)
    : QObject(parent)
    , m_settingsName(std::move(settingsName))
    , m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("records"));
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

RecordKeeper::~RecordKeeper()
{
    if (Finish())
        delete m_thread;
}

void RecordKeeper::SetRetryFor(std::chrono::milliseconds retryFor)
{
    *m_retryForMs = retryFor.count();
}

void RecordKeeper::Keep(const TestRecord &record)
{
    if (m_finished) {
        emit NotKept(record, QStringLiteral("the records are closed"));
        return;
    }
    ++m_pending;
    QMetaObject::invokeMethod(
        m_worker,
        [this, record, settingsName = m_settingsName, finishBy = m_finishBy,
         retryForMs = m_retryForMs] {
            const QDeadlineTimer own(retryForMs->load());
            QString error;
            qint64 wait = kFirstRetryMs;
            for (int attempt = 1;; ++attempt) {
                TestRecord written = record;
                if (AppendOnce(settingsName, written, &error)) {
                    QMetaObject::invokeMethod(this, [this, written] {
                        --m_pending;
                        emit Kept(written);
                    });
                    return;
                }
                if (Until(own, *finishBy).hasExpired())
                    break;
                QMetaObject::invokeMethod(
                    this, [this, attempt, error] { emit Retrying(attempt, error); });
                Pause(wait, own, *finishBy);
                wait = std::min<qint64>(wait * 2, kLongestRetryMs);
            }
            TestRecord spooled = record;
            if (Spool(settingsName, spooled, &error)) {
                QMetaObject::invokeMethod(this, [this, spooled, error] {
                    --m_pending;
                    emit Spooled(spooled, RecordSpool::DefaultPath(), error);
                });
                return;
            }
            QMetaObject::invokeMethod(this, [this, record, error] {
                --m_pending;
                emit NotKept(record, error);
            });
        },
        Qt::QueuedConnection);
}

bool RecordKeeper::Finish()
{
    if (m_finished)
        return m_thread->isFinished();
    m_finished = true;
    // After the records queued before it, each tried once at least.
    QThread *thread = m_thread;
    QMetaObject::invokeMethod(
        m_worker, [thread] { thread->quit(); }, Qt::QueuedConnection);
    *m_finishBy = QDeadlineTimer(kFinishRetryFor).deadline();
    emit FinishWaiting();
    if (m_thread->wait(QDeadlineTimer(kFinishWait)))
        return true;
    // Deleting a thread in a write would end the process: it is left to end
    // on its own.
    qWarning("records: a record is still being written");
    return false;
}
