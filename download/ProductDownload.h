#pragma once

#include "CardLayout.h"
#include "Downloader.h"
#include "LakeList.h"
#include "Message.h"

#include "model/Parser.h"
#include "model/UserDetails.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <atomic>
#include <memory>
#include <mutex>

class Connections;
class QEventLoop;
class QNetworkAccessManager;

// Fetches one product onto the card. Lives on a thread of its own (the window
// moves it there and starts it through checkCardStatus()); every step that waits
// for the network runs on that thread, and the files are transferred by one task
// on the global thread pool, a Downloader per file, so neither the GUI thread nor
// this thread waits for a file.
//
// The task keeps one network access manager for all the product's files (its
// connections stay open from one file to the next). It starts with the store's
// requests and opens a connection to the stamping server, where the files are,
// while they are answered, so the first file does not wait for a handshake. While
// a file ends (its last slices, its flush and read-back) the first slices of the
// next file are already on their way; their bytes wait in memory until that file starts, which is
// still only when the owner calls doDownload(). A file that fails or a stop aborts
// those requests too: nothing of a file is written before it is its turn.
//
// The sequence: the card rules and the free space; activation for this card when
// the product is not yet activated for it; the layer description of the card's
// layers plus this one; the permit with the file list; "product.id"; then the
// files one at a time (the next one when the owner calls doDownload() after
// downloaded()), and the lake-list merge after the last. It ends with exactly one
// of finished() (done, or skipped after a permit failure) or cancelled() (the run
// stops); any message for the user goes out through displayError() (the worker's
// own) or displayMsg() (what its requests tell) first.
//
// Threads. The worker, its client and its parser belong to the worker's thread once
// the owner has moved it there; every member below is read and written on that
// thread only, except:
// - m_stopRequested and m_running, atomics set by downloadCanceled() from any
//   thread and read by the file task;
// - the file task on the global thread pool, which reads only what is fixed before
//   it starts (the card layout, the user agent, the stall time-out, the file
//   server, the user's card path and identity), the files to fetch (m_taskFiles,
//   written once before m_filesAllowed leaves 0), m_filesAllowed and m_filesClosed,
//   and hands every outcome back queued. m_handOff orders the hand-off of files
//   with the task's end, so a file allowed is either fetched or reported failed;
// - m_task, which the destructor waits for on the deleting thread, after the
//   worker's thread has ended.
// The free-space figure is the worker's own copy, given when it is made.
class ProductDownload : public QObject
{
    Q_OBJECT

public:
    // `freeSpaceMB` is the card's free space (whole MB) measured just before the
    // product starts.
    ProductDownload(int freeSpaceMB, QVector<user_ptr> users, product_ptr product);
    ~ProductDownload() override;

    // The chosen plotter's card layout (1 single-product, 2 multi-product), which
    // decides where a multi-product layer's files land.
    void setMediaLayout(int layout);
    // A transfer that moves no byte for this long fails its file.
    void setStallTimeout(int milliseconds) { m_stallTimeoutMs = milliseconds; }

    product_ptr product() const { return m_product; }

signals:
    void finished();
    void cancelled();
    void downloaded(int index);
    void updatePBarText(double progress, QString text);
    void displayMsg(QString title, QString body);
    void displayError(QString title, QString body);

public slots:
    void checkCardStatus();
    // Starts the next file of the queue and returns at once.
    void doDownload();
    void calculateProgress(double value, QString text);
    void downloadComplete(QString fName);
    void downloadIncomplete();
    // Stops the product: the transfer in progress ends within a moment and no
    // further file starts. Safe to call from any thread.
    void downloadCanceled();
    void downloadErrorWrite(QString fName);
    void downloadErrorSha1(QString fName);
    void downloadErrorOpenFile(QString fName);
    void downloadErrorNetwork(QString fName, QString reason);

private:
    UserDetails &user() const { return *m_users.at(0); }
    void deliverProduct();
    // Ends the product before its files: cancelled() while nothing was queued.
    void endEarly();
    // Whether every file of the list may be written where it lands (a printable
    // name, on the card, none of the card's own files, a valid size) and no
    // symbolic link is on its way; otherwise tells the user which file is refused.
    bool isFileListSafe();
    // Tells the user about a symbolic link on the card and ends the product.
    void refuseLink(const QString &link);
    // Puts the card's previous lake list back when the product ends unfinished.
    void restoreLakeList();
    // After a failed request: tells the user, unless the request did already.
    void explainFailedRequest();
    // Whether the folder still holds the card the run was started for.
    bool isCardInPlace() const;
    // Starts the file task before the file list is known.
    void startFileTask();
    // The task: the files in order, each once doDownload() has allowed it; with no
    // files given, those doDownload() hands to it.
    void downloadFiles(QVector<FileDetails> files);
    // Waits (processing events) until file `index` is allowed; false on a stop, or
    // when no file will come any more.
    bool waitForTurn(int index);
    // Ends the task's part in the hand-off; a file allowed beyond the `started`
    // ones fails the product.
    void leaveTask(int started);
    // Opens the task's connection to the file server ahead of the first file.
    void openFileConnection(QNetworkAccessManager &manager) const;
    bool isStopped() const;
    Downloader::Outcome downloadOneFile(const FileDetails &file, const FileDetails *next,
                                        QNetworkAccessManager &manager, Downloader::Slices &ahead);
    void mergeLakeList();

    QList<int> m_fileQueue;
    QVector<user_ptr> m_users;
    const int m_freeSpaceMB;
    Message m_messages; // texts only; boxes are shown by the window's table
    product_ptr m_product;
    Connections *m_connections = nullptr;
    Parser m_parser;
    int m_filesDone = 0;
    qint64 m_bytesDone = 0;
    std::atomic<bool> m_running {true};
    std::atomic<bool> m_stopRequested {false};
    std::mutex m_handOff;
    bool m_taskTakesFiles = false; // under m_handOff
    QEventLoop *m_waitingLoop = nullptr; // the task's, while it waits; under m_handOff
    std::atomic<int> m_filesAllowed {0}; // of the running task's files; set under m_handOff
    std::atomic<bool> m_filesClosed {false}; // no file will be allowed any more
    QVector<FileDetails> m_taskFiles;
    QUrl m_fileServer;
    QStringList m_cardLayerIds;
    QStringList m_cardGroupIds;
    CardLayout m_layout {QString()};
    LakeList m_lakeList {QString()};
    QString m_userAgent;
    int m_stallTimeoutMs;
    bool m_fileErrorShown = false; // the current file's failure was explained
    QFuture<void> m_task;
};
