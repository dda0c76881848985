/*
 * Answers for the records database and the spool in a build without Qt SQL. Opening for writing or
 * reading fails with one message, Put fails, and Forward and Waiting find nothing.
 */
#include "recordspool.h"
#include "recordstore.h"

// A build without Qt SQL (KRT_RECORDS off) keeps no records.
std::unique_ptr<RecordStore> OpenRecordStore(const RecordsUrl &, QString *error)
{
    // Unlike in Put, error may be null here.
    if (error)
        *error = QStringLiteral("this krt660 was built without a records database");
    return nullptr;
}

std::unique_ptr<RecordStore> OpenRecordStoreToRead(const RecordsUrl &url, QString *error)
{
    return OpenRecordStore(url, error);
}

QString RecordSpool::DefaultPath()
{
    // An empty path: there is no spool file to name.
    return {};
}

RecordSpool::RecordSpool(QString path)
    : m_path(std::move(path))
{
}

bool RecordSpool::Put(TestRecord &, const RecordsUrl &, QString *error)
{
    *error = QStringLiteral("this krt660 was built without a records database");
    return false;
}

std::optional<int> RecordSpool::Forward(const RecordsUrl &, RecordStore &, QString *)
{
    // 0 and not nothing: no records went, and there is no error to report.
    return 0;
}

int RecordSpool::Waiting(const RecordsUrl &)
{
    return 0;
}
