#pragma once

#include "CardLayout.h"
#include "CardWriter.h"
#include "DownloadOutcome.h"
#include "LakeList.h"
#include "Message.h"

#include "model/Parser.h"
#include "model/UserDetails.h"
#include "net/CancelToken.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class Connections;
class DownloadEngine;
class Downloader;
class QNetworkAccessManager;

// Fetches one product onto the card. Lives on a thread of its own (the run moves it
// there and starts it through checkCardStatus()).
//
// The sequence: the card rules and the free space; activation for this card when
// the product is not yet activated for it; the layer description of the card's
// layers plus this one; the permit with the file list; "product.id"; then the
// files one at a time, each by a Downloader of the product's DownloadEngine (the
// next one when the owner calls doDownload() after downloaded()), and the lake-list
// merge after the last. The requests are the client's (synchronous on this thread);
// the files are reactions to signals: nothing on this thread waits for the card.
// While the store answers, a connection to the stamping server, where the files
// are, is opened already.
//
// It ends with exactly one of finished() (done, or skipped after a permit failure)
// or cancelled() (the run ends), right after ended() with its outcome: what became
// of it and what the user is to be told. displayError() and displayMsg() carry the
// same message as it happens.
//
// A stop is the run's cancel token: the request under way ends at once, the file in
// hand ends after its writer has closed it (what is on the card stays), and between
// files it ends at once.
class ProductDownload : public QObject
{
    Q_OBJECT

public:
    // `freeSpaceMB` is the card's free space (whole MB) measured just before the
    // product starts; `cancel` is the run's stop.
    ProductDownload(int freeSpaceMB, QVector<user_ptr> users, product_ptr product,
                    CancelToken::Pointer cancel = CancelToken::make());
    ~ProductDownload() override;

    // The chosen plotter's card layout (1 single-product, 2 multi-product), which
    // decides where a multi-product layer's files land.
    void setMediaLayout(int layout);
    // A transfer that moves no byte for this long fails its file.
    void setStallTimeout(int milliseconds) { m_stallTimeoutMs = milliseconds; }
    // Slice requests in flight (by default the deployment's setting).
    void setWindow(int slices) { m_window = slices; }
    // Steps in at the card writer's stages (tests).
    void setStageHook(CardWriter::StageHook hook) { m_stageHook = std::move(hook); }

    product_ptr product() const { return m_product; }
    const ProductOutcome &outcome() const { return m_outcome; }

signals:
    void finished();
    void cancelled();
    void downloaded(int index);
    void updatePBarText(double progress, QString text);
    void displayMsg(QString title, QString body);
    void displayError(QString title, QString body);
    // What became of the product; right before finished() or cancelled().
    void ended(ProductOutcome outcome);

public slots:
    void checkCardStatus();
    // Starts the next file of the queue and returns at once.
    void doDownload();
    void calculateProgress(double value, QString text);
    void downloadComplete(QString fName);
    void downloadIncomplete();
    // Stops the product (the run's token). Safe to call from any thread.
    void downloadCanceled();
    void downloadErrorWrite(QString fName);
    void downloadErrorSha1(QString fName);
    void downloadErrorOpenFile(QString fName);
    void downloadErrorNetwork(QString fName, QString reason);

private:
    enum class Stage { Created, Requests, Files, Ended };

    UserDetails &user() const { return *m_users.at(0); }
    void deliverProduct();
    // Whether every file of the list may be written where it lands (a printable
    // name, on the card, none of the card's own files, a valid size) and no
    // symbolic link is on its way; otherwise tells the user which file is refused.
    bool isFileListSafe();
    // Whether the folder still holds the card the run was started for.
    bool isCardInPlace() const;
    // Opens the connection to the file server ahead of the first file.
    void openFileConnection();
    void startFiles();
    // The run's stop, seen on this thread.
    void stopped();
    // After a failed request: what it told the user, or why it failed.
    void requestFailed(ProductOutcome::Result result);
    // The product ends: the card's previous lake list is back unless it was
    // delivered; ended(), then finished() or cancelled().
    void end(ProductOutcome::Result result, const QString &title = QString(),
             const QString &text = QString());
    // Ends with a failure the user is told about now (displayError()).
    void fail(const QString &text);
    // The failure of the file in hand, to be told when it ends.
    void noteFileFailure(const QString &text);
    void mergeLakeList();

    QList<int> m_fileQueue;
    QVector<user_ptr> m_users;
    const int m_freeSpaceMB;
    Message m_messages; // texts only; the window shows them
    product_ptr m_product;
    const CancelToken::Pointer m_cancel;
    Connections *m_connections = nullptr;
    Parser m_parser;
    Stage m_stage = Stage::Created;
    int m_filesDone = 0;
    qint64 m_bytesDone = 0;
    qint64 m_bytesKept = 0; // of the files done
    QStringList m_cardLayerIds;
    QStringList m_cardGroupIds;
    CardLayout m_layout {QString()};
    LakeList m_lakeList {QString()};
    int m_stallTimeoutMs;
    int m_window;
    CardWriter::StageHook m_stageHook;
    QPair<QString, QString> m_requestMessage; // what the last request told
    QString m_fileFailure; // what the file in hand failed with
    ProductOutcome m_outcome;
    // Made on this thread, once it runs; the engine goes before the manager.
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::unique_ptr<DownloadEngine> m_engine;
    Downloader *m_downloader = nullptr; // the file in hand
};
