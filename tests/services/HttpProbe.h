#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QSslConfiguration>
#include <QString>

class QIODevice;
class ServiceFixture;

// The outcome of one request: the status (0 when no status came back), the body,
// the network error and the reply headers.
struct HttpResult
{
    int status = 0;
    QString reason; // the status line's reason phrase
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QList<QPair<QByteArray, QByteArray>> headers;

    QJsonObject json() const;
    QString message() const { return json().value(QStringLiteral("message")).toString(); }
    QByteArray header(const QByteArray &name) const;
};

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Plain HTTP requests to the services through Qt's network stack (with its own
// cookie jar), waiting for each reply. For testing the services themselves.
class HttpProbe
{
public:
    explicit HttpProbe(const ServiceFixture &services);

    HttpResult get(const QString &path, const HeaderList &headers = {});
    HttpResult post(const QString &path, const QJsonObject &body);
    HttpResult postBytes(const QString &path, const QByteArray &body,
                         const QByteArray &contentType = "application/json");
    HttpResult put(const QString &path, const QByteArray &body,
                   const QByteArray &contentType = "application/octet-stream");
    // Streams the file as the body.
    HttpResult putFile(const QString &path, const QString &fileName);
    HttpResult del(const QString &path);

    QNetworkAccessManager &manager() { return m_manager; }
    QString url(const QString &path) const { return m_base + path; }

    // The deployment's API key and a password's digest, as the client sends them.
    static QString apiKey();
    static QString digest(const QString &password);

    // Signs in and returns the session id (empty on failure).
    QString login(const QString &email, const QString &password);
    // Signs in as the demo distributor and authorises uploads: the stamping
    // session cookie is then in this probe's cookie jar.
    bool authoriseDistributor();
    // A full {"session_id", "api_key"} body, plus `extra`.
    QJsonObject storeBody(const QJsonObject &extra = {}) const;

    QString sessionId() const { return m_sessionId; }
    QJsonObject distributorToken() const { return m_distributorToken; }

    static constexpr int timeoutMs = 120000;

private:
    HttpResult finish(QNetworkReply *reply);
    QNetworkRequest request(const QString &path, const HeaderList &headers = {}) const;

    QString m_base;
    QSslConfiguration m_tls;
    QNetworkAccessManager m_manager;
    QString m_sessionId;
    QJsonObject m_distributorToken;
};
