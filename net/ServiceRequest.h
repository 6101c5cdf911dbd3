#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QVariant>

class QNetworkCookieJar;
class QSslError;

// One HTTP exchange with the services, synchronous on the calling thread: the
// request is sent by a network access manager made for it alone, and the caller
// waits for the whole reply in a local event loop, so its thread keeps processing
// events meanwhile. TLS certificates are always verified; a failed check is a reply
// without an HTTP status.
class ServiceRequest
{
public:
    enum class Method { Get, Post, Put };

    // Everything a request's caller looks at once the reply has finished.
    struct Reply
    {
        QString address; // the address asked for, as text
        QVariant statusAttribute; // the HTTP status; invalid when none came back
        int status = 0;
        QString reason; // the HTTP reason phrase
        int error = 0; // QNetworkReply::NetworkError
        QString errorString;
        QByteArray body;

        bool hasStatus() const { return statusAttribute.isValid(); }
    };

    // One certificate problem as the log tells it: what is wrong, the host, and the
    // certificate's subject, issuer and validity. Certificates are never accepted
    // despite such a problem.
    static QString describeTlsError(const QSslError &error, const QString &host);

    // The agent text of this build, followed by a space and the signed-in user's
    // e-mail hash once there is one (Latin-1, for the User-Agent header).
    static QByteArray userAgent();

    // A request for `address` (parsed tolerantly) that follows redirects as long as
    // they do not lead from HTTPS to HTTP, carrying the User-Agent and, when not
    // empty, the Content-Type.
    static QNetworkRequest build(const QString &address,
                                 const QByteArray &contentType = "application/json");

    // The same without any header of ours, for plain downloads such as the update feed.
    static QNetworkRequest buildBare(const QString &address);

    // Sends the request and waits for its reply. POST and PUT carry `body` with its
    // Content-Length. `cookieJar`, when given, serves this one exchange and stays
    // owned by the caller.
    static Reply send(Method method, QNetworkRequest request, const QByteArray &body = QByteArray(),
                      QNetworkCookieJar *cookieJar = nullptr);
};
