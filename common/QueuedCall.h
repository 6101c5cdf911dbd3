#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

// Runs a function on the thread of a target object, through its event queue:
// the way the engines hand work and data to an object on another thread.
//
// Qt hands the queued function over under a lock inside its own libraries. A
// ThreadSanitizer build does not see that lock (the libraries are not
// instrumented) and would report the function's captured values, written on the
// calling thread and read on the target's, as a data race. The function is
// therefore wrapped in an object that announces the hand-over itself: released
// where the object comes to rest in Qt's queue, acquired there before the
// function runs. In any other build the wrapper is the function.

#if defined(__SANITIZE_THREAD__)
#define MAPVALE_ANNOUNCE_HAND_OVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MAPVALE_ANNOUNCE_HAND_OVER 1
#endif
#endif

#ifdef MAPVALE_ANNOUNCE_HAND_OVER
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace QueuedCallDetail {

template<typename Call>
class HandedOver
{
public:
    explicit HandedOver(Call call)
        : m_call(std::move(call))
    {
        announce();
    }
    HandedOver(HandedOver &&other) noexcept
        : m_call(std::move(other.m_call))
    {
        // Qt moves the function into its queue entry: the last move made on the
        // calling thread is the one the target's thread runs.
        announce();
    }
    HandedOver(const HandedOver &) = delete;
    HandedOver &operator=(const HandedOver &) = delete;
    HandedOver &operator=(HandedOver &&) = delete;

    void operator()()
    {
#ifdef MAPVALE_ANNOUNCE_HAND_OVER
        __tsan_acquire(this);
#endif
        m_call();
    }

private:
    void announce()
    {
#ifdef MAPVALE_ANNOUNCE_HAND_OVER
        __tsan_release(this);
#endif
    }

    Call m_call;
};

} // namespace QueuedCallDetail

template<typename Call>
void queueCall(QObject *target, Call call)
{
    QMetaObject::invokeMethod(target, QueuedCallDetail::HandedOver<Call>(std::move(call)),
                              Qt::QueuedConnection);
}
