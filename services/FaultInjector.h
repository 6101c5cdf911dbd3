#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

// One armed fault, as a test described it (see docs/wire-formats.md, "Control").
struct Fault
{
    enum class Kind {
        Status, // answer `status`, with a JSON message, a raw body or nothing
        Close, // close the connection (after `afterBytes` body bytes when >= 0)
        Stall, // wait `seconds` before the reply or in the middle of its body
        WrongBytes, // the right length with other bytes
        Partial, // status 206 instead of 200
        Empty, // status 200 with an empty body
        ExpireSession, // every session ends now
        Throttle, // `rate` bytes per second

        // Hostile texts and values in a reply that is otherwise whole.
        JsonValue, // members of the JSON reply set to other values (`key`/`value`, `values`)
        Reason, // answer `status` with the reason phrase `reason` (plain HTTP only)
        RenewSession, // a stamping request answered 200 hands out a new session cookie
        Short, // status 200 declaring the whole length, the body ending cleanly after `afterBytes`
        Oversize, // the reply, then `extraBytes` more (announced, or chunked)
        Endless, // the reply, then more for ever (chunked, no length)
        HugeJson, // status 200 with a JSON document of `bytes`, its length announced
        Trickle, // one byte of the reply every `seconds`
        Redirect, // `status` (307 or 308, ...) to `redirectTo` + the request's path
        HangUp, // the request is read and carried out, then the connection ends unanswered
    };

    Kind kind = Kind::Status;
    QString kindName;
    int status = 500;
    std::optional<QString> message;
    std::optional<QByteArray> body;
    qint64 afterBytes = -1;
    double seconds = 0;
    bool stallInMiddle = false;
    qint64 rate = 0;
    // JsonValue and Reason.
    QJsonObject values; // member name -> the value it gets
    QJsonObject match;
    QString reason;
    qint64 extraBytes = 1024 * 1024;
    bool chunked = false;
    // Endless and Oversize: the reply's Content-Encoding whatever the client asked
    // for. Empty: compressed as the client allows (cpp-httplib compresses JSON and
    // text when the client accepts gzip); "identity": never compressed; "gzip":
    // compressed (a chunked body only); another coding: named, the body plain.
    // Status with a body: the coding named, the body sent as it is.
    QString encoding;
    qint64 bytes = 1500000000;
    QString redirectTo;

    // Parses a fault description; nullopt with the reason in `error`.
    static std::optional<Fault> fromJson(const QJsonObject &description, QString *error);
    // A JsonValue fault applied to a reply (any other fault leaves it as it is).
    QJsonObject rewriteJson(const QJsonObject &reply) const;
};

// The faults armed through the control interface. Each applies to the next
// `count` requests whose path matches its pattern (and, when it names one, whose
// "x-Riridi-Range" header matches its range pattern); the first armed fault that
// matches wins.
class FaultInjector
{
public:
    // Arms a fault; false with the reason when the description is unusable.
    bool arm(const QJsonObject &description, QString *error);
    void clear();
    // The fault for this request, if one is armed for its path and range header;
    // counts it down.
    std::optional<Fault> take(const QString &path, const QString &range = QString());
    // What is still armed, for the control interface.
    QJsonArray armed() const;

private:
    struct Armed
    {
        QRegularExpression path;
        QRegularExpression range; // empty: any request
        int remaining;
        Fault fault;
        QJsonObject description;
    };

    mutable std::mutex m_mutex;
    std::vector<Armed> m_armed;
};
