#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <deque>
#include <mutex>

namespace httplib {
struct Request;
}

// The requests the services received, oldest first, with what tests check: method,
// path, query, the reply status and the headers the client must send, and when the
// request arrived and its reply was over ("arrived_ms", "ended_ms": milliseconds
// on one steady clock of the process), the client's port ("client_port": the
// requests of one connection share it) and how long the connection had been open
// when the request arrived ("connection_ms"). Control requests are not logged. Bounded:
// the oldest entries go first.
class RequestLog
{
public:
    // Only a log that someone can read is kept (the control interface is on).
    void setEnabled(bool enabled) { m_enabled = enabled; }

    // Opens an entry for a request that has just arrived; returns its id (0 when
    // the log is off).
    qint64 begin(const httplib::Request &request);
    // Sets the status once; later calls for the same entry do nothing.
    void finish(qint64 id, int status);
    // The reply is over: its body went out, or the connection broke. A reply that
    // goes out whole counts as over when it is handed to the connection.
    void end(qint64 id);
    // The JSON request body (bodies up to 64 KiB that parse as JSON).
    void setBody(qint64 id, const QByteArray &body);

    QJsonArray entries() const;
    void clear();

private:
    struct Entry
    {
        qint64 id;
        QJsonObject record;
        bool finished = false;
    };
    Entry *find(qint64 id);

    static constexpr size_t maxEntries = 20000;

    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
    qint64 m_nextId = 1;
    bool m_enabled = true;
};
