#include "ServiceRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QUrl>

QNetworkRequest ServiceRequest::buildBare(const QString &address)
{
    return Transfer::request(QUrl(address, QUrl::TolerantMode), Redirects::NoLessSafe,
                             QByteArray());
}

QNetworkRequest ServiceRequest::build(const QString &address, const QByteArray &contentType,
                                      Redirects redirects)
{
    QNetworkRequest request = Transfer::request(QUrl(address, QUrl::TolerantMode), redirects);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    return request;
}

ServiceRequest::Reply ServiceRequest::send(Method method, QNetworkRequest request,
                                           const QByteArray &body, QNetworkCookieJar *cookieJar,
                                           qint64 bodyLimit)
{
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

    Reply result;
    {
        Transfer transfer(manager);
        if (bodyLimit > 0)
            transfer.setBodyLimit(bodyLimit);
        transfer.start(method, request, body);
        transfer.wait();

        result.address = request.url().toString();
        result.host = request.url().host();
        result.body = transfer.body();
        result.statusAttribute = transfer.statusAttribute();
        result.status = result.statusAttribute.toInt();
        result.reason = transfer.reasonPhrase();
        result.error = transfer.error();
        result.errorString = transfer.errorString();
        result.stop = transfer.stopped();
        result.stopReason = transfer.stopReason();
    }
    return result;
}
