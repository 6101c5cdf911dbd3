#pragma once

#include "model/ProductDetails.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QNetworkCookieJar>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class QNetworkAccessManager;
class TimingLog;
class Uploader;

// Sends every file of one product to the stamping server, in the product's order,
// and reports overall progress, each file sent, errors and the end of the product.
//
// The worker lives on one thread (the upload run's worker thread) and reacts to the
// signals of its uploaders; nothing waits. It keeps the link busy: two files'
// bodies are on their way side by side, so that while one file waits for the
// server's reply (a round trip, and the server's own work) the other keeps sending;
// and while bodies are on their way the next file's size (and SHA-1) questions are
// asked, so it can start the moment a body ends. For each file the server sees the
// same order as before: size, SHA-1, then the body; the bodies start in the
// product's order. A server that takes only one body of an account at a time
// answers the second with 429; the worker then sends one at a time for the rest of
// the product, and sends that file again when the other has ended. A file refused
// for a reason of the server's own (429 with nothing else of the worker's in
// flight, or 409 while an earlier body of the same key is still coming in) is sent
// again a second later; refused a fourth time, it fails.
//
// start() begins; `uploaded(index)` tells each file that reached the server (or
// was there already), and `finished(count)` ends the product exactly once: after
// every file (outcome Sent), after the first error (`reportError` first; the other
// transfer in flight is aborted, the remaining files are not sent: Failed), or
// after cancel() (Cancelled, nothing told).
class ProductUpload : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Running, // files are still being sent
        Sent, // every file is on the server
        Failed, // a file could not be sent
        Cancelled, // cancel() stopped the product
    };

    ProductUpload(QPointer<QNetworkCookieJar> cookieJar, QString baseUrl, product_ptr product,
                  QObject *parent = nullptr);
    ~ProductUpload() override;

    // The managers of the requests, kept by the owner from product to product, so
    // that their connections stay open, each with the session's cookie store
    // attached. The questions go through the first; each of the two bodies side by
    // side goes through a manager of its own (`second`, when given, for one of them),
    // so that the network layer's work for each (a thread per manager) goes on side
    // by side too. Without them the worker makes its own two with `cookieJar`. Set
    // before start().
    void setNetworkAccessManagers(QNetworkAccessManager *first, QNetworkAccessManager *second)
    {
        m_managers[0] = first;
        m_managers[1] = second;
    }
    // How many bodies may be in flight at once: 1, or 2 (the default).
    void setBodiesInFlight(int bodies) { m_bodiesAllowed = qBound(1, bodies, 2); }
    // As many as the server took: 1 once it refused a second body.
    int bodiesInFlight() const { return m_bodiesAllowed; }
    // Progress is told at most this often (and at every file's end).
    void setProgressInterval(int milliseconds) { m_progressIntervalMs = milliseconds; }

    Outcome outcome() const { return m_outcome; }
    int count() const { return m_count; }
    // After a failure: the file that failed and why.
    QString errorFileName() const { return m_errorFileName; }
    QString errorText() const { return m_errorText; }

signals:
    void finished(int count);
    void uploaded(int index);
    void reportProgress(double value, QString text);
    void reportError(QString title, QString message);
    void statusChanged(int index, QString status);

public slots:
    void start();
    void cancel();

private:
    Uploader *makeUploader(int index);
    // Starts whatever may start now: the next verification, the next body.
    void pump();
    void verified(int index, bool onServer);
    void busy(int index, int status, const QString &reason);
    void completed(int index);
    void failed(int index, const QString &text);
    void progress(int index, qint64 bytesSent, qint64 bytesTotal);
    void reportNow(int index);
    void finish(Outcome outcome);
    // Stops and lets go of every uploader at work; none reports any more.
    void dropUploaders();

    const QString m_baseUrl;
    const QString m_sku;
    const QString m_productFolder;
    const double m_totalSize;
    const QPointer<QNetworkCookieJar> m_cookieJar;
    QNetworkAccessManager *m_managers[2] = {nullptr, nullptr};
    std::unique_ptr<QNetworkAccessManager> m_ownManagers[2];
    QList<QFileInfo> m_files;

    static constexpr int MaxRefusals = 3;
    static constexpr int RetryDelayMs = 1000;
    int m_bodiesAllowed = 2;
    QHash<int, int> m_refusals; // 429s by file
    QTimer m_retryTimer;
    int m_progressIntervalMs = 100;
    Outcome m_outcome = Outcome::Running;
    bool m_started = false;
    int m_count = 0;
    int m_nextToVerify = 0; // the first file not yet asked about
    int m_asking = -1; // the file being asked about, if any
    QHash<int, Uploader *> m_uploaders; // files under way, by index
    QList<int> m_verified; // files to send, in order (asked about, not on the server)
    QList<int> m_bodies; // files whose body is in flight, oldest first
    QHash<int, int> m_lanes; // the manager (0 or 1) of each body in flight
    QHash<int, qint64> m_sentBytes; // bytes sent of the bodies in flight
    double m_bytesDone = 0.0; // bytes of the files that reached the server
    QElapsedTimer m_lastReport;
    std::unique_ptr<TimingLog> m_timing;
    QString m_errorFileName;
    QString m_errorText;
};
