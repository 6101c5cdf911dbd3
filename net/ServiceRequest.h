#pragma once

#include "Transfer.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QVariant>

class CancelToken;
class QNetworkCookieJar;

// One HTTP exchange with the services whose whole reply is wanted in memory (JSON
// replies, the update feed), synchronous on the calling thread: the request is sent
// by the network access manager that the exchanges of this thread share (so that
// they reuse its open connections) and watched by a Transfer, and the caller waits
// for the whole reply in a local event loop, so its thread keeps processing events
// meanwhile. Cookies never pass from one exchange to another: each has its own
// store (see send()). TLS certificates are always verified; a failed check is a
// reply without an HTTP status.
class ServiceRequest
{
public:
    using Method = Transfer::Method;
    using Redirects = Transfer::Redirects;

    // Whether Qt may send the request again by itself. Qt quietly repeats a request
    // whose connection closed before the answer came; for a request that changes
    // something on the server (an activation, a product created) the first one may
    // have been carried out, so it must never go twice behind the caller's back.
    enum class Repeat {
        ByQt, // reads: Qt may repeat them
        Never, // sent once, on a connection of its own; no answer is a reply without status
    };

    // Everything a request's caller looks at once the reply has finished.
    struct Reply
    {
        QString address; // the address asked for, as text
        QString host; // its host
        QVariant statusAttribute; // the HTTP status; invalid when none came back
        int status = 0;
        QString reason; // the HTTP reason phrase
        int error = 0; // QNetworkReply::NetworkError
        QString errorString;
        QByteArray body;
        Transfer::Stop stop = Transfer::Stop::None; // the policy ended the transfer
        QString stopReason; // why, for the user

        bool hasStatus() const { return statusAttribute.isValid(); }
        bool stopped() const { return stop != Transfer::Stop::None; }
    };

    // The agent text of this build, followed by a space and the signed-in user's
    // e-mail hash once there is one (Latin-1, for the User-Agent header).
    static QByteArray userAgent() { return Transfer::userAgent(); }

    // A request for `address` (parsed tolerantly) carrying the User-Agent and, when
    // not empty, the Content-Type. A request that carries credentials, a session or
    // a permit follows redirects to its own origin only (the default); others
    // anywhere but from HTTPS to plain HTTP.
    static QNetworkRequest build(const QString &address,
                                 const QByteArray &contentType = "application/json",
                                 Redirects redirects = Redirects::SameOrigin);

    // The same without any header of ours, for plain downloads such as the update
    // feed; redirects are followed unless they lead from HTTPS to HTTP.
    static QNetworkRequest buildBare(const QString &address);

    // Sends the request and waits for its reply. POST and PUT carry `body` with its
    // Content-Length. `cookieJar`, when given, serves this one exchange and stays
    // owned by the caller; without it the exchange sends no cookie and what it
    // receives is dropped with its end. A reply body longer than `bodyLimit` (by
    // default the JSON limit of the deployment) ends the exchange. With
    // Repeat::Never the request goes out on a new connection, used for it alone, and
    // its body can be read only once: when the connection closes before the answer,
    // Qt cannot send it again and the reply ends without status
    // (QNetworkReply::ContentReSendError). When `cancel` is given, its stop ends the
    // exchange at once (the reply's stop is Cancelled); nothing is sent once it has
    // stopped.
    static Reply send(Method method, QNetworkRequest request, const QByteArray &body = QByteArray(),
                      QNetworkCookieJar *cookieJar = nullptr, qint64 bodyLimit = 0,
                      Repeat repeat = Repeat::ByQt, const CancelToken *cancel = nullptr);
};
