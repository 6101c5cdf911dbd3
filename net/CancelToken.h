#pragma once

#include <QObject>

#include <atomic>
#include <memory>

// The stop of one run, shared by everything that works for it on any thread: the
// owner calls cancel() once, and each worker either asks isCancelled() before a
// step or follows cancelled() (connected with a receiver on its own thread, the
// signal reaches it queued, in that thread's event loop, at once). A token is
// never reset: the next run makes a new one.
class CancelToken : public QObject
{
    Q_OBJECT

public:
    using Pointer = std::shared_ptr<CancelToken>;
    static Pointer make() { return std::make_shared<CancelToken>(); }

    bool isCancelled() const { return m_cancelled.load(); }

public slots:
    // Thread-safe; cancelled() is emitted by the first call only.
    void cancel();

signals:
    void cancelled();

private:
    std::atomic<bool> m_cancelled {false};
};
