#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Signs what the services hand out and must recognise when it comes back: permits,
// distributor tokens and the tickets in chart file addresses. HMAC-SHA256 with a
// secret drawn afresh for every run, so nothing signed outlives the server.
class TokenSigner
{
public:
    TokenSigner();

    // Hexadecimal HMAC of `payload`, bound to `purpose` so that a signature made
    // for one kind of token never passes for another.
    QString sign(const QByteArray &purpose, const QByteArray &payload) const;
    bool verify(const QByteArray &purpose, const QByteArray &payload,
                const QString &signature) const;

    // Signs an object that carries its own signature under "signature": the
    // signature covers the compact JSON of every other member.
    QJsonObject signObject(const QByteArray &purpose, QJsonObject object) const;
    bool verifyObject(const QByteArray &purpose, const QJsonObject &object) const;

    // The token a distributor receives at login and hands to the stamping server's
    // "auth": {"data": Base64 of its claims, "signature": HMAC of data}.
    QJsonObject makeDistributorToken(const QJsonObject &claims) const;
    std::optional<QJsonObject> readDistributorToken(const QJsonObject &token) const;

    // A URL-safe text that carries `claims` and their signature.
    QString makeTicket(const QJsonObject &claims) const;
    std::optional<QJsonObject> readTicket(const QString &ticket) const;

private:
    QByteArray mac(const QByteArray &purpose, const QByteArray &payload) const;

    QByteArray m_secret;
};
