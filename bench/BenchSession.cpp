/*
 * Points one user record at a set of running services, signs it in and prepares a card folder for
 * it. configure() has to succeed first, because it creates the connections that signIn() and
 * authoriseUpload() use without a check. The methods share the single record in users, which is
 * also what Connections is built from. Failures are written to standard error and returned as
 * false or as a null product.
 */
#include "BenchSession.h"

#include "ServiceFixture.h"
#include "net/Connections.h"
#include "net/PasswordDigest.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QSslConfiguration>

#include <cstdio>

void BenchSession::addOptions(QCommandLineParser &parser)
{
    parser.addOption({QStringLiteral("services"),
                      QStringLiteral("Base address of the running stand-in services."),
                      QStringLiteral("url")});
    parser.addOption({QStringLiteral("ca"),
                      QStringLiteral("Certificate authority to trust for an https address."),
                      QStringLiteral("file")});
}

bool BenchSession::configure(const QCommandLineParser &parser)
{
    m_servicesUrl = parser.value(QStringLiteral("services"));
    // The paths appended below begin with a slash, so one at the end of the base would give
    // "//apis/". An address of just "/" becomes empty here and is refused by the next check.
    if (m_servicesUrl.endsWith(QLatin1Char('/')))
        m_servicesUrl.chop(1);
    if (m_servicesUrl.isEmpty()) {
        std::fprintf(stderr, "--services is required\n");
        return false;
    }
    const QString ca = parser.value(QStringLiteral("ca"));
    if (!ca.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(ca);
        if (certificates.isEmpty()) {
            std::fprintf(stderr, "no certificate in %s\n", qPrintable(ca));
            return false;
        }
        // The certificates join the authorities already in the default configuration. The default
        // is process-wide and is taken up by connections opened later, so this has to happen
        // before the first request.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    UserDetails &u = user();
    u.storeApiUrl = m_servicesUrl + QStringLiteral("/apis/");
    u.stampUrl = m_servicesUrl;
    u.stampApiUrl = m_servicesUrl + QStringLiteral("/v004/");
    u.uploadApiUrl = u.stampApiUrl;
    u.updateFeedUrl = m_servicesUrl + QStringLiteral("/versions.xml");
    // Created last, when the user record already holds its addresses. A second configure()
    // replaces the object, after which references obtained from connections() are no longer valid.
    m_connections.reset(new Connections(users));
    return true;
}

BenchSession::BenchSession()
    : users {user_ptr(new UserDetails)}
{
}

// Defined here because the unique_ptr needs the complete Connections type to delete it, and the
// header only declares that class.
BenchSession::~BenchSession() = default;

bool BenchSession::signIn(Account account)
{
    const bool owner = account == Account::Owner;
    const QMap<QString, QString> credentials {
        {QStringLiteral("email"),
         owner ? ServiceFixture::ownerEmail : ServiceFixture::distributorEmail},
        {QStringLiteral("password"), passwordDigest(owner ? ServiceFixture::ownerPassword
                                                          : ServiceFixture::distributorPassword)}};
    // The record keeps the same map that is sent, and it stays there even when the sign-in fails.
    user().credentials = credentials;
    const int login = m_connections->login(credentials);
    if (login != 0) {
        std::fprintf(stderr, "sign-in at %s failed: %d\n", qPrintable(m_servicesUrl), login);
        return false;
    }
    // Zero means success here as it does for the login, and the products are asked for only once
    // the login has worked.
    const int products = m_connections->getProducts();
    if (products != 0) {
        std::fprintf(stderr, "loading the products failed: %d\n", products);
        return false;
    }
    return true;
}

bool BenchSession::authoriseUpload()
{
    const int result =
        m_connections->requestUploadAuthentication(Connections::tokenDocument(user()));
    // A zero result is not enough: without a cookie jar there is no upload session to go on with.
    if (result != 0 || !m_connections->cookieJar()) {
        std::fprintf(stderr, "the upload authorisation failed: %d\n", result);
        return false;
    }
    return true;
}

// Returns the first product with this layer id. The null result has already been reported, so
// callers only need to stop.
product_ptr BenchSession::productWithLayer(const QString &layerId) const
{
    for (const product_ptr &product : qAsConst(user().products)) {
        if (product->product_layer_id == layerId)
            return product;
    }
    std::fprintf(stderr, "no product with the layer %s\n", qPrintable(layerId));
    return product_ptr();
}

bool BenchSession::useCard(const QString &folder, const QString &identity)
{
    const QString fullIdentity = user().mediaMarker + identity;
    QFile encrypt(QDir(folder).filePath(QStringLiteral("ENCRYPT.TXT")));
    // The folder must exist before the file can be created in it. The write is compared with the
    // length in UTF-8 bytes, which is larger than the string's length when the identity has
    // non-ASCII characters. An existing ENCRYPT.TXT is overwritten.
    if (!QDir().mkpath(folder) || !encrypt.open(QIODevice::WriteOnly)
        || encrypt.write(fullIdentity.toUtf8()) != fullIdentity.toUtf8().size()) {
        std::fprintf(stderr, "cannot prepare the card %s\n", qPrintable(folder));
        return false;
    }
    // Set only after the file was written, so a failure leaves the user's card as it was. The
    // closing slash lets callers append a file name directly.
    user().cardPath = QDir(folder).absolutePath() + QLatin1Char('/');
    user().cardIdentity = fullIdentity;
    return true;
}
