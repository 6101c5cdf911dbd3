#include "ServiceRequest.h"

#include "NetLog.h"
#include "UserIdentity.h"
#include "app/ApplicationInfo.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QScopedPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QUrl>

#include <atomic>

namespace {

std::atomic<int> s_transferTimeoutMs {60 * 1000};

} // namespace

void ServiceRequest::setTransferTimeout(int milliseconds)
{
    s_transferTimeoutMs.store(milliseconds);
}

int ServiceRequest::transferTimeout()
{
    return s_transferTimeoutMs.load();
}

QString ServiceRequest::describeTlsError(const QSslError &error, const QString &host)
{
    QString text = error.errorString();
    const QSslCertificate certificate = error.certificate();
    if (certificate.isNull())
        return QStringLiteral("%1 (host %2)").arg(text, host);
    const QString subject =
        certificate.subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
    const QString issuer =
        certificate.issuerInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
    return QStringLiteral("%1 (host %2; certificate of \"%3\" issued by \"%4\", valid %5 to %6)")
        .arg(text, host, subject, issuer, certificate.effectiveDate().toUTC().toString(Qt::ISODate),
             certificate.expiryDate().toUTC().toString(Qt::ISODate));
}

QByteArray ServiceRequest::userAgent()
{
    return ApplicationInfo::instance().agent(UserIdentity::instance().emailHash()).toLatin1();
}

QNetworkRequest ServiceRequest::buildBare(const QString &address)
{
    QNetworkRequest request;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setUrl(QUrl(address, QUrl::TolerantMode));
    request.setTransferTimeout(transferTimeout());
    return request;
}

QNetworkRequest ServiceRequest::build(const QString &address, const QByteArray &contentType)
{
    QNetworkRequest request = buildBare(address);
    request.setRawHeader("User-Agent", userAgent());
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    return request;
}

ServiceRequest::Reply ServiceRequest::send(Method method, QNetworkRequest request,
                                           const QByteArray &body, QNetworkCookieJar *cookieJar)
{
    QEventLoop loop;
    QNetworkAccessManager manager;
    if (cookieJar) {
        manager.setCookieJar(cookieJar);
        // The manager adopts a jar of its own thread; hand it back so that it
        // outlives this exchange.
        if (cookieJar->parent() == &manager)
            cookieJar->setParent(nullptr);
    }

    if (method != Method::Get)
        request.setHeader(QNetworkRequest::ContentLengthHeader, QByteArray::number(body.size()));

    QScopedPointer<QNetworkReply> reply;
    switch (method) {
    case Method::Get:
        reply.reset(manager.get(request));
        break;
    case Method::Post:
        reply.reset(manager.post(request, body));
        break;
    case Method::Put:
        reply.reset(manager.put(request, body));
        break;
    }
    // The handler captures nothing that is reference-counted: Qt may free it on
    // another thread once the reply is gone.
    QNetworkReply *const sender = reply.data();
    QObject::connect(sender, &QNetworkReply::sslErrors, [sender](const QList<QSslError> &errors) {
        const QString host = sender->url().host();
        for (const QSslError &error : errors)
            qCWarning(lcNet).noquote() << "TLS error:" << describeTlsError(error, host);
    });
    QObject::connect(reply.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();

    Reply result;
    result.address = request.url().toString();
    result.body = reply->readAll();
    result.statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = result.statusAttribute.toInt();
    result.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    result.error = reply->error();
    result.errorString = reply->errorString();
    return result;
}
