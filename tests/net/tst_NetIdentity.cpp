// What the client derives from the user without talking to a server: the password
// digest, the e-mail identity behind the User-Agent header, and the distributor
// documents.

#include "app/DeploymentConfig.h"
#include "net/Connections.h"
#include "net/PasswordDigest.h"
#include "net/ServiceRequest.h"
#include "net/UserIdentity.h"

#include <QJsonArray>
#include <QSet>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <cmath>

// Most checks compare plain functions with fixed values. The identity tests work on one
// process-wide UserIdentity that keeps its last address, so a test that depends on the address
// sets it first.
class NetIdentityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(resources); }
    // Has to stay the first test: QtTest runs slots in the order of declaration, and threads can
    // only compete to create the instance while nobody has used it yet.
    void identityIsSharedAcrossThreads();

    void passwordDigest_data();
    void passwordDigest();
    void passwordDigestUsesDeploymentSalt();

    void emailHash_data();
    void emailHash();
    void readersSeeWholeTextsWhileSignInWrites();

    void featureObjectCarriesSkuAndPoint();
    void productDocumentBareOrWrapped();
    void tokenDocumentPassesTokenThrough();
};

void NetIdentityTest::passwordDigest_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("whole");
    QTest::addColumn<QString>("leading");
    // Base64 of the hexadecimal SHA-1 of the UTF-8 of password + salt: of all of it,
    // or of as many leading bytes as the text has UTF-16 code units.
    QTest::newRow("ascii: one form") << "secret"
                                     << "MGIxY2QwZTIxMTFjNTEzYWVhM2U4ZjkxZmE2ZWM1NzAxMWNhOGNkNA=="
                                     << "MGIxY2QwZTIxMTFjNTEzYWVhM2U4ZjkxZmE2ZWM1NzAxMWNhOGNkNA==";
    // Ten code units but 14 UTF-8 bytes. With the 40-character salt that is 50 units against 54
    // bytes, so the leading form loses the last four bytes of the salt. The fish row has 47
    // against 50 and loses three.
    QTest::newRow("non-ascii: two forms")
        << QStringLiteral("pässwörd €")
        << "MjkzOGJlODJlM2YzNDYxNjk3OWM4MzE0Njg4YjJhYmVlYzVhYjZjNA=="
        << "ODc3YzA1YzM4NTk5YjRiOTQzZTcwNmVlYzUzNDU3MzQwYjY3NDVlMA==";
    // A character outside the BMP is two UTF-16 code units and four UTF-8 bytes.
    QTest::newRow("outside the BMP") << QStringLiteral("Fjörd\U0001F41F")
                                     << "OTdjMzQwZDk2ZDMzZTFkYTc3NThmY2ZiZDVhNzk0YWY1YTliMTIyOQ=="
                                     << "MmRlZTRlMGFkNzdhMGNjMWMxZDJjNGJkNTk5NTg1YmRiODUxOTE1Mw==";
    QTest::newRow("empty") << ""
                           << "MTU4YjQ4NGFlMWY2ZjY0Zjg5ZGEyMjM5N2QyNWZiZGFmYWQwMjI1Mg=="
                           << "MTU4YjQ4NGFlMWY2ZjY0Zjg5ZGEyMjM5N2QyNWZiZGFmYWQwMjI1Mg==";
}

void NetIdentityTest::passwordDigest()
{
    QFETCH(QString, password);
    QFETCH(QString, whole);
    QFETCH(QString, leading);
    const QString salt = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    // The leading colons are needed: inside the class the plain name finds the test method, which
    // hides the free function.
    const QString result = ::passwordDigest(password, salt);
    QCOMPARE(result, whole);
    // The 40 hexadecimal digits of a SHA-1 become 56 characters in Base64: 14 groups of four, the
    // last one padded.
    QCOMPARE(result.size(), 56);
    QCOMPARE(::passwordDigest(password, salt, PasswordDigestForm::WholeText), whole);
    QCOMPARE(::passwordDigest(password, salt, PasswordDigestForm::LeadingBytes), leading);
}

void NetIdentityTest::passwordDigestUsesDeploymentSalt()
{
    const QString salt = DeploymentConfig::instance().passwordSalt();
    QVERIFY(!salt.isEmpty());
    QCOMPARE(::passwordDigest(QStringLiteral("secret")),
             ::passwordDigest(QStringLiteral("secret"), salt));
    // Guards the comparison above, which would also hold if the salt were ignored altogether.
    QVERIFY(::passwordDigest(QStringLiteral("secret"))
            != ::passwordDigest(QStringLiteral("secret"), QString()));
}

// The hashes are written out rather than computed with hashOf, so a change of text encoding or
// algorithm cannot pass unnoticed.
void NetIdentityTest::emailHash_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("hash");
    QTest::newRow("ascii") << "owner@demo.quillfin.example"
                           << "118ee8cda8e5c278f3901bed1f507d9e4aa09718";
    QTest::newRow("non-ascii") << QStringLiteral("jörg@beispiel.example")
                               << "56721f32458dcc437bccb0f7a665c3c390e440c8";
    QTest::newRow("empty") << ""
                           << "da39a3ee5e6b4b0d3255bfef95601890afd80709";
}

void NetIdentityTest::emailHash()
{
    QFETCH(QString, email);
    QFETCH(QString, hash);
    UserIdentity &identity = UserIdentity::instance();
    identity.setEmail(email);
    QCOMPARE(identity.email(), email);
    QCOMPARE(identity.emailHash(), hash);
    // The header has to follow the address just set, so a user agent cached from an earlier row
    // would fail here.
    QVERIFY(ServiceRequest::userAgent().endsWith(' ' + hash.toLatin1()));
}

void NetIdentityTest::identityIsSharedAcrossThreads()
{
    // All eight tasks are started before the first result is awaited, which gives them the chance
    // to overlap in the first call.
    QList<QFuture<quintptr>> firstUses;
    for (int i = 0; i < 8; ++i)
        firstUses.append(QtConcurrent::run(
            [] { return reinterpret_cast<quintptr>(&UserIdentity::instance()); }));
    for (QFuture<quintptr> &use : firstUses)
        QCOMPARE(use.result(), reinterpret_cast<quintptr>(&UserIdentity::instance()));
}

void NetIdentityTest::readersSeeWholeTextsWhileSignInWrites()
{
    // A download worker builds requests while the GUI thread signs in again: each
    // read must give one of the addresses written, never a mixture.
    const QString first = QStringLiteral("first.user@demo.quillfin.example");
    const QString second =
        QStringLiteral("second-user-with-a-longer-address@demo.quillfin.example");
    const QSet<QString> hashes {UserIdentity::hashOf(first), UserIdentity::hashOf(second)};
    UserIdentity &identity = UserIdentity::instance();
    // Must come before the reader starts, or the reader could meet an address left by an earlier
    // test and count it as bad.
    identity.setEmail(first);

    std::atomic<bool> stop {false};
    std::atomic<int> bad {0};
    std::atomic<int> reads {0};
    QFuture<void> readers = QtConcurrent::run([&] {
        while (!stop) {
            // Address and hash are fetched by two calls, and a write may fall between them. Each
            // is therefore checked against the allowed values alone, never against the other.
            const QString email = identity.email();
            if (email != first && email != second)
                ++bad;
            if (!hashes.contains(identity.emailHash()))
                ++bad;
            ++reads;
        }
    });
    // The reader must run while the writes go on, or the test shows nothing: wait
    // until it has started, and keep writing until it has read many times since.
    QDeadlineTimer deadline(20000);
    // The deadline of 20 seconds covers both waiting loops, so a reader that never gets a thread
    // leads to a failed check instead of a hang.
    while (reads == 0 && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    const int readsBefore = reads;
    int writes = 0;
    // Goes on until there are at least 20000 writes and 1000 reads, or time runs out. Write 0
    // stores the second address, so the very first one already changes the value.
    for (; (writes < 20000 || reads - readsBefore < 1000) && !deadline.hasExpired(); ++writes)
        identity.setEmail(writes % 2 ? first : second);
    // Taken before the reader is told to stop, so that only reads made while writes were going on
    // count.
    const int readsDuringWrites = reads - readsBefore;
    stop = true;
    // The reader uses local variables by reference, so it has to end before the function can
    // return. A failing check returns at once, which is why both checks come after this wait.
    readers.waitForFinished();
    QVERIFY2(readsDuringWrites >= 1000, qPrintable(QString::number(readsDuringWrites)));
    QCOMPARE(bad.load(), 0);
}

void NetIdentityTest::featureObjectCarriesSkuAndPoint()
{
    ProductDetails product;
    product.properties.clear();
    product.properties.LayerID = QStringLiteral("L-42");
    product.properties.skuPrefix = QStringLiteral("QF7_");
    product.properties.Lake_Name = QStringLiteral("Lake \"Clear\"");
    product.properties.STATE = QStringLiteral("MN");
    product.properties.MediaLayout = 2;
    product.properties.pointX = -93.25;
    product.properties.pointY = 46.5;

    const QJsonObject feature = Connections::featureObject(product);
    QCOMPARE(feature.value("type").toString(), QStringLiteral("Feature"));
    const QJsonObject properties = feature.value("properties").toObject();
    // Prefix and layer ID are joined without a separator, "QF7_" and "L-42" giving "QF7_L-42"; the
    // prefix gets no key of its own.
    QCOMPARE(properties.value("LayerID").toString(), QStringLiteral("QF7_L-42"));
    QVERIFY(!properties.contains("skuPrefix"));
    QCOMPARE(properties.value("Lake_Name").toString(), QStringLiteral("Lake \"Clear\""));
    QCOMPARE(properties.value("STATE").toString(), QStringLiteral("MN"));
    // The type is checked first because toInt() gives 0 for a string, which would hide the real
    // cause of a mismatch.
    QVERIFY(properties.value("MediaLayout").isDouble());
    QCOMPARE(properties.value("MediaLayout").toInt(), 2);
    // Every text field travels, as a string, even when empty.
    for (const QString &key : FeatureProperties::textKeys())
        QVERIFY2(properties.value(key).isString(), qPrintable(key));
    // The one extra key is MediaLayout. The point belongs to the geometry, so a coordinate that
    // slipped into the properties would break this count.
    QCOMPARE(properties.size(), FeatureProperties::textKeys().size() + 1);

    const QJsonObject geometry = feature.value("geometry").toObject();
    QCOMPARE(geometry.value("type").toString(), QStringLiteral("Point"));
    // The order is x, then y. The outer parentheses keep the preprocessor from splitting the list
    // at its comma.
    QCOMPARE(geometry.value("coordinates").toArray(), (QJsonArray {-93.25, 46.5}));
}

void NetIdentityTest::productDocumentBareOrWrapped()
{
    UserDetails user;
    user.sessionId = QStringLiteral("session-1");
    ProductDetails product;
    product.properties.LayerID = QStringLiteral("L1");

    const QJsonObject bare = Connections::productDocument(user, product, true).object();
    QCOMPARE(bare.value("type").toString(), QStringLiteral("FeatureCollection"));
    const QJsonArray features = bare.value("features").toArray();
    QCOMPARE(features.size(), 1);
    QCOMPARE(features.at(0).toObject(), Connections::featureObject(product));
    QVERIFY(!bare.contains("api_key"));

    const QJsonObject wrapped = Connections::productDocument(user, product, false).object();
    // QJsonObject returns its keys sorted, so this list has to stay in alphabetical order.
    // Comparing the whole list also rules out extra keys.
    QCOMPARE(wrapped.keys(), (QStringList {"api_key", "products", "session_id"}));
    QCOMPARE(wrapped.value("api_key").toString(), user.apiKey);
    QCOMPARE(wrapped.value("session_id").toString(), QStringLiteral("session-1"));
    // Wrapping puts the complete bare collection under "products" and changes nothing inside it.
    QCOMPARE(wrapped.value("products").toObject(), bare);
}

void NetIdentityTest::tokenDocumentPassesTokenThrough()
{
    UserDetails user;
    user.tokenData = QStringLiteral("eyJkIjoxfQ==");
    user.tokenSignature = QStringLiteral("c2lnbmF0dXJl");
    const QJsonObject token = Connections::tokenDocument(user).object();
    // Both texts must arrive exactly as stored, neither decoded nor encoded again, and comparing
    // whole objects allows no further key.
    QCOMPARE(token, (QJsonObject {{"data", user.tokenData}, {"signature", user.tokenSignature}}));
}

QTEST_MAIN(NetIdentityTest)
#include "tst_NetIdentity.moc"
