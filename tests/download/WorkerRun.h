#pragma once

#include "download/Message.h"
#include "download/ProductDownload.h"

#include <QObject>
#include <QPair>
#include <QStringList>
#include <QThread>

// One product worker on its own thread, wired as the main window wires it: the
// next file starts when the worker reports the previous one, and every signal is
// recorded for the test.
class WorkerRun : public QObject
{
    Q_OBJECT

public:
    WorkerRun(int freeSpaceMB, const QVector<user_ptr> &users, product_ptr product, int mediaLayout,
              int stallMs = 60000);
    ~WorkerRun() override;

    void start();
    // Waits until the worker has ended (finished or cancelled).
    bool waitForEnd(int timeoutMs = 60000);
    bool isEnded() const { return !end.isEmpty(); }

    ProductDownload *worker = nullptr;
    // Stops the product once its first file is done, instead of starting the next.
    bool stopAfterFirstFile = false;
    QString end; // "finished" or "cancelled"
    int endSignals = 0;
    QList<QPair<QString, QString>> errors; // displayError and displayMsg: title and body
    QList<int> downloaded;
    double lastPercent = -1;
    QStringList progressTexts;

private:
    QThread m_thread;
};
