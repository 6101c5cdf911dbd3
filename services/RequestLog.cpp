/*
 * Keeps a bounded in-memory record of received requests that can be read back as JSON. begin()
 * adds a record and returns its id; setBody(), finish() and end() fill that record in later
 * through find(), under the mutex. Ids are handed out in order without gaps, so a record's place
 * follows from its id. An id whose record has been dropped or cleared is ignored.
 */
#include "RequestLog.h"

#include "ConnectionPool.h"
#include "SessionStore.h"

#include <httplib.h>

#include <QJsonDocument>

#include <chrono>

namespace {

const char *const loggedHeaders[] = {"User-Agent", "Content-Type", "Content-Length",
                                     "Accept-Encoding", "x-Riridi-Range"};

// Splits each Cookie header at ';' and skips leading spaces. The prefix includes '=', so a cookie
// whose name merely begins with the session name does not match.
bool carriesSessionCookie(const httplib::Request &request)
{
    const std::string prefix = std::string(SessionStore::CookieName) + '=';
    const size_t count = request.get_header_value_count("Cookie");
    for (size_t i = 0; i < count; ++i) {
        const std::string cookies = request.get_header_value("Cookie", i);
        size_t start = 0;
        while (start < cookies.size()) {
            size_t end = cookies.find(';', start);
            if (end == std::string::npos)
                end = cookies.size();
            size_t first = cookies.find_first_not_of(' ', start);
            if (first < end && cookies.compare(first, prefix.size(), prefix) == 0)
                return true;
            start = end + 1;
        }
    }
    return false;
}

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

double nowMs()
{
    using namespace std::chrono;
    // Dividing microseconds by 1000 keeps the fraction: 1234567 becomes 1234.567 ms.
    return double(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count())
           / 1000.0;
}

} // namespace

qint64 RequestLog::begin(const httplib::Request &request)
{
    if (!m_enabled)
        return 0;
    QJsonObject headers;
    for (const char *name : loggedHeaders) {
        if (request.has_header(name))
            headers.insert(QLatin1String(name), text(request.get_header_value(name)));
    }
    const size_t queryStart = request.target.find('?');
    QJsonObject record {
        {QStringLiteral("method"), text(request.method)},
        {QStringLiteral("path"), text(request.path)},
        {QStringLiteral("query"),
         queryStart == std::string::npos ? QString() : text(request.target.substr(queryStart + 1))},
        {QStringLiteral("status"), 0},
        {QStringLiteral("headers"), headers},
        {QStringLiteral("cookie"), carriesSessionCookie(request)},
        // Requests with the same client port came over one connection.
        {QStringLiteral("client_port"), request.remote_port},
        {QStringLiteral("arrived_ms"), nowMs()},
        // How long its connection had been open when it arrived.
        {QStringLiteral("connection_ms"),
         qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                    ConnectionPool::Clock::now() - ConnectionPool::acceptedAt())
                    .count())},
    };
    std::lock_guard<std::mutex> lock(m_mutex);
    // The id is taken and the entry added under one lock, which keeps the ids in the deque
    // consecutive; find() depends on that.
    const qint64 id = m_nextId++;
    m_entries.push_back({id, record});
    if (m_entries.size() > maxEntries)
        m_entries.pop_front();
    return id;
}

// The caller must hold m_mutex for as long as it uses the pointer. With ids 5 to 9 held, id 7 is
// at index 2. Id 0 is never found, since ids start at 1.
RequestLog::Entry *RequestLog::find(qint64 id)
{
    if (m_entries.empty() || id < m_entries.front().id || id > m_entries.back().id)
        return nullptr;
    return &m_entries[static_cast<size_t>(id - m_entries.front().id)];
}

void RequestLog::finish(qint64 id, int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry *entry = find(id);
    if (!entry || entry->finished)
        return;
    // Status 0 counts as finished too, so a cut connection keeps its 0 when the server's logger
    // reports a status later.
    entry->finished = true;
    entry->record.insert(QStringLiteral("status"), status);
}

void RequestLog::end(qint64 id)
{
    // Taken before the lock, so that waiting for the mutex does not count as reply time.
    const double now = nowMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Entry *entry = find(id))
        entry->record.insert(QStringLiteral("ended_ms"), now);
}

void RequestLog::setBody(qint64 id, const QByteArray &body)
{
    if (body.isEmpty() || body.size() > 64 * 1024)
        return;
    // Parsed before the lock is taken, so a long body does not hold up other requests.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isNull())
        return;
    const QJsonValue value =
        document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Entry *entry = find(id))
        entry->record.insert(QStringLiteral("body"), value);
}

QJsonArray RequestLog::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QJsonArray list;
    for (const Entry &entry : m_entries)
        list.append(entry.record);
    return list;
}

void RequestLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_nextId runs on, so a request still open at this point cannot write into a newer record.
    m_entries.clear();
}
