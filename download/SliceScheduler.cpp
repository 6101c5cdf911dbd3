#include "SliceScheduler.h"

#include "DownloadLog.h"

#include "app/DeploymentConfig.h"
#include "model/LogText.h"
#include "net/Transfer.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QUrl>

struct SliceScheduler::Slice
{
    int file = -1;
    qint64 offset = 0;
    qint64 length = 0;
    QByteArray range; // the "x-Riridi-Range" value
    std::unique_ptr<Transfer> transfer;
    QByteArray held; // bytes that came before the slice's turn
    qint64 received = 0;
    bool streaming = false; // its turn: its bytes are handed on as they come
    bool ended = false;
    QElapsedTimer asked;
};

SliceScheduler::SliceScheduler(QNetworkAccessManager &manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
}

SliceScheduler::~SliceScheduler()
{
    stop();
}

void SliceScheduler::setWindow(int slices)
{
    m_window = qBound(1, slices, DeploymentConfig::MaxDownloadWindow);
}

void SliceScheduler::fetch(int file, qint64 offset)
{
    m_current = file;
    m_nextOffset = offset;
    m_written = offset;
    m_unwritten.clear();
    m_arrived = false;
    if (m_accepted.size() < size_t(m_files.size()))
        m_accepted.resize(size_t(m_files.size()), false);

    // The slices asked for ahead are taken when they are the ones wanted, in order
    // from `offset`; any other is dropped.
    const qint64 size = m_files.at(file).size;
    std::deque<SlicePointer> kept;
    while (!m_slices.empty()) {
        SlicePointer slice = std::move(m_slices.front());
        m_slices.pop_front();
        if (slice->file == file && slice->offset == m_nextOffset && m_nextOffset < size
            && slice->length == qMin(SliceSize, size - m_nextOffset)) {
            m_nextOffset += slice->length;
            kept.push_back(std::move(slice));
        } else {
            discard(std::move(slice));
        }
    }
    m_slices = std::move(kept);
    advance();
}

void SliceScheduler::acknowledge(qint64 bytes)
{
    m_written += bytes;
    while (!m_unwritten.empty() && m_unwritten.front() <= m_written)
        m_unwritten.pop_front();
    askMore();
}

void SliceScheduler::dropAfter(int file)
{
    std::deque<SlicePointer> kept;
    for (SlicePointer &slice : m_slices) {
        if (slice->file > file)
            discard(std::move(slice));
        else
            kept.push_back(std::move(slice));
    }
    m_slices = std::move(kept);
}

void SliceScheduler::stop()
{
    m_current = -1;
    std::deque<SlicePointer> slices = std::move(m_slices);
    m_slices.clear();
    m_unwritten.clear();
    for (SlicePointer &slice : slices)
        discard(std::move(slice));
}

qint64 SliceScheduler::bytesToCome() const
{
    qint64 bytes = 0;
    for (const SlicePointer &slice : m_slices)
        bytes += slice->length - slice->received;
    return bytes;
}

bool SliceScheduler::mayAsk() const
{
    const int held = slicesHeld();
    const int limit = m_windowOpen ? m_window : 1;
    return held < limit || (limit > 1 && held <= limit + 1 && bytesToCome() < SliceSize);
}

bool SliceScheduler::mayFollow(int file) const
{
    if (m_accepted.at(size_t(file)))
        return true;
    for (const SlicePointer &slice : m_slices) {
        if (slice->file == file)
            return false; // its first is out and not answered yet
    }
    return true;
}

void SliceScheduler::askMore()
{
    if (m_current < 0 || m_advancing)
        return;
    while (mayAsk()) {
        const Source &current = m_files.at(m_current);
        if (m_nextOffset < current.size) {
            if (!mayFollow(m_current))
                break;
            SlicePointer slice = ask(m_current, m_nextOffset);
            m_nextOffset += slice->length;
            // Before any slice of a later file.
            auto place = m_slices.end();
            while (place != m_slices.begin() && (*(place - 1))->file > m_current)
                --place;
            const bool head = place == m_slices.begin();
            Slice &asked = **m_slices.insert(place, std::move(slice));
            // The first of the file in flight: its bytes go on as they come.
            asked.streaming = head;
            continue;
        }
        // Every slice of this file is out: the next file's first ones, once the
        // window is open.
        const int next = m_current + 1;
        if (!m_windowOpen || next >= m_files.size())
            break;
        qint64 from = 0;
        for (const SlicePointer &slice : m_slices) {
            if (slice->file == next)
                from = slice->offset + slice->length;
        }
        if (from >= m_files.at(next).size || !mayFollow(next))
            break;
        m_slices.push_back(ask(next, from));
    }
    noteHeld();
}

SliceScheduler::SlicePointer SliceScheduler::ask(int file, qint64 offset)
{
    const Source &source = m_files.at(file);
    auto slice = std::make_unique<Slice>();
    slice->file = file;
    slice->offset = offset;
    slice->length = qMin(SliceSize, source.size - offset);
    slice->range = "bytes=" + QByteArray::number(offset) + '-'
                   + QByteArray::number(offset + slice->length - 1);

    QNetworkRequest request =
        Transfer::request(QUrl(source.url), Transfer::Redirects::NoLessSafe, m_agent);
    request.setRawHeader("x-Riridi-Range", slice->range);
    // The address is a signed ticket: the log names the file instead.
    qCDebug(lcDownload).noquote() << "File:" << logText(source.name);
    qCDebug(lcDownload) << "Byte Range:" << slice->range;

    slice->transfer = std::make_unique<Transfer>(m_manager);
    Transfer &transfer = *slice->transfer;
    transfer.setSilenceLimit(m_stallMs);
    // A slice is exactly its range: a longer reply hands on nothing past it, so the
    // file never grows beyond its listed size. Of an error reply the log keeps a
    // little.
    transfer.expectExactly(slice->length);
    transfer.setBodyLimit(Transfer::ErrorBodyBytes);
    Slice *s = slice.get();
    transfer.setReceiver([this, s](const char *data, qint64 length) {
        received(*s, data, length);
        return true;
    });
    QNetworkReply *reply = transfer.start(Transfer::Method::Get, request);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, s] { answered(*s); });
    connect(reply, &QNetworkReply::finished, this, [this, s] { ended(*s); });
    slice->asked.start();
    return slice;
}

void SliceScheduler::received(Slice &slice, const char *data, qint64 length)
{
    slice.received += length;
    if (slice.streaming) {
        emit piece(slice.file, QByteArray(data, int(length)));
    } else {
        if (slice.held.isEmpty())
            slice.held.reserve(int(slice.length));
        slice.held.append(data, int(length));
    }
    // Less to come: one more request may go out before the link runs dry.
    if (m_windowOpen)
        askMore();
}

void SliceScheduler::answered(Slice &slice)
{
    const Transfer &transfer = *slice.transfer;
    if (!transfer.hasStatus() || transfer.status() != 200
        || transfer.stopped() != Transfer::Stop::None)
        return;
    if (size_t(slice.file) < m_accepted.size())
        m_accepted[size_t(slice.file)] = true;
    if (!m_windowDecided && m_window > 1) {
        // The first answer of the product decides: a noticeable round trip opens
        // the window for the rest of it.
        m_windowDecided = true;
        m_windowOpen = slice.asked.elapsed() >= m_openingRoundTripMs;
        qCDebug(lcDownload) << "First answer after" << slice.asked.elapsed() << "ms; window"
                            << (m_windowOpen ? m_window : 1);
    }
    askMore();
}

void SliceScheduler::ended(Slice &slice)
{
    // The reply has ended: this takes its last bytes and checks its length.
    slice.transfer->wait();
    slice.ended = true;
    advance();
}

void SliceScheduler::advance()
{
    if (m_advancing || m_current < 0)
        return;
    m_advancing = true;
    QString failure;
    while (!m_slices.empty() && m_slices.front()->file == m_current) {
        Slice &head = *m_slices.front();
        if (!head.streaming) {
            // Its turn: what came already goes first, the rest as it comes.
            head.streaming = true;
            if (!head.held.isEmpty()) {
                QByteArray bytes;
                bytes.swap(head.held);
                emit piece(head.file, bytes);
            }
        }
        if (!head.ended)
            break;
        failure = failureOf(head);
        if (!failure.isNull())
            break;
        // Its last bytes may be on the card already: the writer can answer before
        // the reply's end is seen here.
        if (head.offset + head.length > m_written)
            m_unwritten.push_back(head.offset + head.length);
        SlicePointer done = std::move(m_slices.front());
        m_slices.pop_front();
        discard(std::move(done));
    }
    m_advancing = false;
    if (!failure.isNull()) {
        fail(failure);
        return;
    }
    const bool nothingOut = m_slices.empty() || m_slices.front()->file != m_current;
    if (!m_arrived && m_nextOffset >= m_files.at(m_current).size && nothingOut) {
        m_arrived = true;
        emit arrived(m_current);
    }
    askMore();
}

QString SliceScheduler::failureOf(const Slice &slice) const
{
    const Transfer &transfer = *slice.transfer;
    const QString name = logText(m_files.at(slice.file).name);
    const Transfer::Stop stop = transfer.stopped();
    if (!transfer.hasStatus()) {
        qCDebug(lcDownload).noquote() << "File:" << name;
        qCDebug(lcDownload).noquote() << "Error String:" << logText(transfer.errorString());
        qCDebug(lcDownload).noquote() << "Error Code:" << transfer.error();
        const QString reason =
            stop != Transfer::Stop::None ? transfer.stopReason() : transfer.errorString();
        return reason.isEmpty() ? tr("no answer") : reason;
    }
    const int status = transfer.status();
    if (status != 200) {
        const QString phrase = transfer.reasonPhrase();
        qCDebug(lcDownload).noquote() << "File:" << name;
        qCDebug(lcDownload).noquote() << "Error String:" << logText(transfer.errorString());
        qCDebug(lcDownload).noquote() << "Error Code:" << transfer.error();
        qCDebug(lcDownload).noquote() << "Error Message:" << logText(transfer.body());
        qCDebug(lcDownload).noquote() << "Status Code:" << status;
        qCDebug(lcDownload).noquote() << "Status Message:" << logText(phrase);
        return tr("the server answered %1 %2").arg(status).arg(phrase).trimmed();
    }
    if (stop != Transfer::Stop::None) {
        qCWarning(lcDownload).noquote()
            << "Slice" << slice.range << "of" << name << "failed:" << transfer.stopReason();
        return transfer.stopReason();
    }
    if (transfer.error() != QNetworkReply::NoError) {
        // The connection broke after the status line. The bytes that came are kept
        // on the card and a later run resumes them.
        qCWarning(lcDownload).noquote()
            << "Transfer of" << name << "broke off:" << logText(transfer.errorString());
        return transfer.errorString().isEmpty() ? tr("the connection broke off")
                                                : transfer.errorString();
    }
    return QString();
}

void SliceScheduler::fail(const QString &reason)
{
    const int file = m_current;
    stop();
    emit failed(file, reason);
}

void SliceScheduler::discard(SlicePointer slice)
{
    if (!slice || !slice->transfer)
        return;
    Transfer *transfer = slice->transfer.release();
    transfer->setReceiver({});
    if (QNetworkReply *reply = transfer->reply())
        reply->disconnect(this);
    transfer->cancel();
    // Perhaps in the middle of one of its reply's signals: it goes once that is
    // over, and with this scheduler at the latest (before the manager it used).
    transfer->setParent(this);
    transfer->deleteLater();
}

void SliceScheduler::noteHeld()
{
    m_mostHeld = qMax(m_mostHeld, slicesHeld());
}
