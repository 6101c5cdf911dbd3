/*
 * Computes HMAC-SHA256 signatures and checks them again when a token returns. Signing and checking
 * meet in mac(), so both sides must pass the same purpose and the same bytes; JSON goes through
 * compact() first to get them. The two readers check the signature before they parse the claims.
 * The constructor draws the secret, so a token fails in a separately constructed signer.
 */
#include "TokenSigner.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <openssl/crypto.h>

namespace {

constexpr QByteArray::Base64Options ticketEncoding =
    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Does not stop at the first differing byte, so the time taken does not tell how much of a
// signature was right. CRYPTO_memcmp needs equal lengths, hence the size test first.
bool equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), a.size()) == 0;
}

// QJsonObject keeps its keys sorted, so the bytes do not depend on the order in which members were
// inserted.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

TokenSigner::TokenSigner()
    : m_secret(32, '\0')
{
    // Fills the 32 bytes as 8 words of 4 bytes; the size must stay a multiple of 4, or the last
    // bytes would remain zero.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(m_secret.data()),
                                          m_secret.size() / int(sizeof(quint32)));
}

QByteArray TokenSigner::mac(const QByteArray &purpose, const QByteArray &payload) const
{
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, m_secret);
    code.addData(purpose);
    // Without a separator, "ab" with "c" would sign like "a" with "bc".
    code.addData("\n", 1);
    code.addData(payload);
    return code.result();
}

QString TokenSigner::sign(const QByteArray &purpose, const QByteArray &payload) const
{
    return QString::fromLatin1(mac(purpose, payload).toHex());
}

bool TokenSigner::verify(const QByteArray &purpose, const QByteArray &payload,
                         const QString &signature) const
{
    // fromHex() skips characters that are not hex digits, so longer texts could decode to the same
    // 32 bytes; the length test refuses them.
    return equalInConstantTime(QByteArray::fromHex(signature.toLatin1()), mac(purpose, payload))
           && signature.size() == 64;
}

QJsonObject TokenSigner::signObject(const QByteArray &purpose, QJsonObject object) const
{
    object.remove(QStringLiteral("signature"));
    object.insert(QStringLiteral("signature"), sign(purpose, compact(object)));
    return object;
}

bool TokenSigner::verifyObject(const QByteArray &purpose, const QJsonObject &object) const
{
    const QJsonValue signature = object.value(QStringLiteral("signature"));
    if (!signature.isString())
        return false;
    QJsonObject signedPart = object;
    signedPart.remove(QStringLiteral("signature"));
    return verify(purpose, compact(signedPart), signature.toString());
}

QJsonObject TokenSigner::makeDistributorToken(const QJsonObject &claims) const
{
    const QByteArray data = compact(claims).toBase64();
    return QJsonObject {{QStringLiteral("data"), QString::fromLatin1(data)},
                        {QStringLiteral("signature"), sign("distributor-token", data)}};
}

std::optional<QJsonObject> TokenSigner::readDistributorToken(const QJsonObject &token) const
{
    const QByteArray data = token.value(QStringLiteral("data")).toString().toLatin1();
    // A missing or non-text "data" reads as empty. The signature covers the Base64 text itself, so
    // it is checked before decoding.
    if (data.isEmpty()
        || !verify("distributor-token", data, token.value(QStringLiteral("signature")).toString()))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromBase64(data));
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

QString TokenSigner::makeTicket(const QJsonObject &claims) const
{
    const QByteArray payload = compact(claims);
    return QString::fromLatin1(payload.toBase64(ticketEncoding) + '.'
                               + mac("ticket", payload).toBase64(ticketEncoding));
}

std::optional<QJsonObject> TokenSigner::readTicket(const QString &ticket) const
{
    const QStringList parts = ticket.split(QLatin1Char('.'));
    if (parts.size() != 2)
        return std::nullopt;
    // With the abort option a foreign character makes the result false; by default the decoder
    // would skip it.
    const auto payload = QByteArray::fromBase64Encoding(
        parts[0].toLatin1(), ticketEncoding | QByteArray::AbortOnBase64DecodingErrors);
    const auto signature = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), ticketEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload || !signature || !equalInConstantTime(*signature, mac("ticket", *payload)))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*payload);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}
