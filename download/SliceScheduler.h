#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <deque>
#include <memory>
#include <vector>

class QNetworkAccessManager;

// The network side of a product's chart files: the slice requests in flight, and
// the bytes handed on in file order. Each slice is its own GET of up to 4 MiB that
// names its byte range in the "x-Riridi-Range" header and must be answered with
// 200 and exactly those bytes (net/Transfer watches each: silence, rate, length).
//
// The window. Up to window() requests are in flight. A file's first slice goes
// alone; the others follow once it is answered with 200, so a server that refuses
// the file gets one request. The window opens (for the rest of the product) only
// when that first answer took a noticeable round trip: on a link without one, a
// slice at a time keeps the connection busy. Slices in flight share the link and
// end together, so once they have less than a slice left to come, up to two more
// requests go out: the next answer is on its way before the link runs dry.
//
// Files overlapped. Once every slice of the file being fetched is out, free places
// go to the next file's first slices (by the same first-alone rule), so the link
// stays busy while a file is flushed and read back. Their bytes wait in memory
// until fetch() names that file: it takes them when they start where it wants to
// begin, and drops them otherwise.
//
// Memory. A slice keeps its place until its bytes are on the card (acknowledge()),
// so at most window() + 2 slices are held, in flight or on their way to the card.
//
// Order. The bytes of the file being fetched go out through piece() strictly in
// file order: the slice whose turn it is as its bytes arrive, the ones after it
// when their turn comes. A slice that fails fails the file once its turn comes
// (the bytes before it are handed on, nothing after it), and every request stops.
//
// Lives on one thread, which must also own the network access manager; it reacts
// to its replies' signals and never waits.
class SliceScheduler : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 SliceSize = 4 * 1024 * 1024;
    // The least wait for a first answer (a new connection: two round trips) for
    // which more than one slice is kept in flight.
    static constexpr qint64 WindowRoundTripMs = 20;

    struct Source
    {
        QString name; // for the log
        QString url;
        qint64 size = 0;
    };

    explicit SliceScheduler(QNetworkAccessManager &manager, QObject *parent = nullptr);
    ~SliceScheduler() override;

    void setUserAgent(const QByteArray &agent) { m_agent = agent; }
    // How many slice requests may be in flight (1 to DeploymentConfig::MaxDownloadWindow).
    void setWindow(int slices);
    int window() const { return m_window; }
    // A transfer that moves no byte for this long fails its file.
    void setStallTimeout(int milliseconds) { m_stallMs = milliseconds; }
    // The least wait for the first answer that opens the window (by default
    // WindowRoundTripMs; tests open it at once with 0).
    void setOpeningRoundTrip(qint64 milliseconds) { m_openingRoundTripMs = milliseconds; }
    // The product's files, in the order they are fetched.
    void setFiles(const QVector<Source> &files) { m_files = files; }

    // The file whose bytes are wanted now, from `offset` (a slice boundary) to its
    // end. arrived() follows its last byte (at once for nothing to fetch).
    void fetch(int file, qint64 offset);
    // `bytes` more of the file being fetched are on the card: their places are free.
    void acknowledge(qint64 bytes);
    // Drops the requests of the files after `file` (a second attempt of `file`).
    void dropAfter(int file);
    // Ends every request; nothing more is asked for until the next fetch().
    void stop();

    // Requests in flight or bytes held, of any file (for tests).
    int slicesHeld() const { return int(m_slices.size() + m_unwritten.size()); }
    // The most held at one time since the scheduler was made.
    int mostHeld() const { return m_mostHeld; }

signals:
    // The next bytes of the file being fetched, in file order.
    void piece(int file, const QByteArray &bytes);
    // Every byte of the file being fetched has been handed on.
    void arrived(int file);
    // A slice of the file being fetched failed; every request has stopped.
    void failed(int file, const QString &reason);

private:
    struct Slice;
    using SlicePointer = std::unique_ptr<Slice>;

    bool mayAsk() const;
    qint64 bytesToCome() const;
    // Whether a further slice of `file` may go out: none is out, or the first one
    // out was answered with 200.
    bool mayFollow(int file) const;
    void askMore();
    SlicePointer ask(int file, qint64 offset);
    void received(Slice &slice, const char *data, qint64 length);
    void answered(Slice &slice);
    void ended(Slice &slice);
    // Hands on what is due, in file order, and tells of a file's end or failure.
    void advance();
    // Why a slice failed, for the user; null when it did not.
    QString failureOf(const Slice &slice) const;
    void fail(const QString &reason);
    // Ends a slice's request; its objects go once the event in progress is over.
    void discard(SlicePointer slice);
    void noteHeld();

    QNetworkAccessManager &m_manager;
    QByteArray m_agent;
    int m_window = 1;
    int m_stallMs = 60 * 1000;
    qint64 m_openingRoundTripMs = WindowRoundTripMs;
    QVector<Source> m_files;

    // Slices not yet handed on wholly, in file order: those of the file being
    // fetched, then the next file's first ones.
    std::deque<SlicePointer> m_slices;
    // The end offsets of slices handed on whose bytes are not all on the card yet.
    std::deque<qint64> m_unwritten;
    int m_current = -1; // the file being fetched
    qint64 m_nextOffset = 0; // where its next slice to ask for starts
    qint64 m_written = 0; // its bytes on the card end here
    bool m_arrived = false; // every byte of it was handed on
    std::vector<bool> m_accepted; // files whose first slice was answered with 200
    bool m_windowDecided = false;
    bool m_windowOpen = false;
    bool m_advancing = false;
    int m_mostHeld = 0;
};
