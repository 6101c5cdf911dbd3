// The card checks behind the card area: ENCRYPT.TXT, the writability probe and
// the space figures.
#include "CardFolder.h"

#include "download/CardStatus.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class CardStatusTest : public QObject
{
    Q_OBJECT

private slots:
    void encryptFile_data();
    void encryptFile();
    void missingEncryptFile();
    void folderWithTrailingSlash();
    void probeLeavesNothingBehind();
    void readOnlyFolderIsNotWritable();
    void spaceTexts_data();
    void spaceTexts();
    void megabytes();
    void systemSpaceOfMissingFolderFails();
};

void CardStatusTest::encryptFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("identity");

    const QByteArray marker = CardFolder::marker.toLatin1();
    QTest::newRow("valid") << marker + "abc123" << int(CardStatus::Encryption::Valid)
                           << CardFolder::marker + "abc123";
    QTest::newRow("trailing white space trimmed")
        << marker + "abc123\r\n \n\t" << int(CardStatus::Encryption::Valid)
        << CardFolder::marker + "abc123";
    QTest::newRow("marker alone") << marker << int(CardStatus::Encryption::Valid)
                                  << CardFolder::marker;
    QTest::newRow("marker differs in case")
        << marker.toLower() + "abc123" << int(CardStatus::Encryption::MarkerMissing) << QString();
    QTest::newRow("leading space")
        << " " + marker + "abc" << int(CardStatus::Encryption::MarkerMissing) << QString();
    QTest::newRow("empty file") << QByteArray() << int(CardStatus::Encryption::MarkerMissing)
                                << QString();
}

void CardStatusTest::encryptFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, state);
    QFETCH(QString, identity);

    CardFolder card;
    QVERIFY(card.write(QStringLiteral("ENCRYPT.TXT"), content));
    const CardStatus::EncryptFile file =
        CardStatus::readEncryptFile(card.folder(), CardFolder::marker);
    QCOMPARE(int(file.state), state);
    QCOMPARE(file.identity, identity);
}

void CardStatusTest::missingEncryptFile()
{
    QTemporaryDir empty;
    QCOMPARE(int(CardStatus::readEncryptFile(empty.path(), CardFolder::marker).state),
             int(CardStatus::Encryption::Unreadable));
    // A folder of that name cannot be read either.
    QVERIFY(QDir(empty.path()).mkdir(QStringLiteral("ENCRYPT.TXT")));
    QCOMPARE(int(CardStatus::readEncryptFile(empty.path(), CardFolder::marker).state),
             int(CardStatus::Encryption::Unreadable));
}

void CardStatusTest::folderWithTrailingSlash()
{
    CardFolder card(QStringLiteral("x"));
    QCOMPARE(CardStatus::cardPath(card.folder()), card.cardPath());
    QCOMPARE(CardStatus::cardPath(card.cardPath()), card.cardPath());
    QCOMPARE(CardStatus::cardPath(QStringLiteral("/")), QStringLiteral("/"));
    QCOMPARE(int(CardStatus::readEncryptFile(card.cardPath(), CardFolder::marker).state),
             int(CardStatus::Encryption::Valid));
}

void CardStatusTest::probeLeavesNothingBehind()
{
    CardFolder card;
    QVERIFY(card.write(QLatin1String(CardStatus::ProbeFileName), "left over"));
    QVERIFY(CardStatus::isWritable(card.folder()));
    QVERIFY(!card.exists(QLatin1String(CardStatus::ProbeFileName)));
    QCOMPARE(card.files(), QStringList {QStringLiteral("ENCRYPT.TXT")});
}

void CardStatusTest::readOnlyFolderIsNotWritable()
{
    CardFolder card;
    if (geteuid() == 0) {
        // Permissions do not stop root; a folder of the proc file system does.
        QVERIFY(!CardStatus::isWritable(QStringLiteral("/proc")));
        return;
    }
    QVERIFY(QFile::setPermissions(card.folder(), QFile::ReadOwner | QFile::ExeOwner));
    const bool writable = CardStatus::isWritable(card.folder());
    QFile::setPermissions(card.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!writable);
}

void CardStatusTest::spaceTexts_data()
{
    QTest::addColumn<int>("mb");
    QTest::addColumn<QString>("free");
    QTest::addColumn<QString>("card");

    QTest::newRow("zero") << 0 << "0 MB Free"
                          << "0 MB Card";
    QTest::newRow("8191 MB") << 8191 << "8191 MB Free"
                             << "8191 MB Card";
    QTest::newRow("8192 MB") << 8192 << "8 GB Free"
                             << "8 GB Card";
    QTest::newRow("15999 MB") << 15999 << "15 GB Free"
                              << "15 GB Card";
    QTest::newRow("2 TB") << 2000000 << "2000 GB Free"
                          << "2000 GB Card";
}

void CardStatusTest::spaceTexts()
{
    QFETCH(int, mb);
    QFETCH(QString, free);
    QFETCH(QString, card);
    QCOMPARE(CardStatus::freeSpaceText(mb), free);
    QCOMPARE(CardStatus::cardSizeText(mb), card);
}

void CardStatusTest::megabytes()
{
    QCOMPARE(CardStatus::megabytes(8191999999ull), 8191);
    QCOMPARE(CardStatus::megabytes(8192000000ull), 8192);
    QCOMPARE(CardStatus::megabytes(999999ull), 0);
    QCOMPARE(CardStatus::megabytes(~0ull), std::numeric_limits<int>::max());
}

void CardStatusTest::systemSpaceOfMissingFolderFails()
{
    CardStatus::VolumeSpace space;
    QString error;
    QVERIFY(!CardStatus::systemSpace(QStringLiteral("/no/such/folder/here"), &space, &error));
    QVERIFY(!error.isEmpty());

    QTemporaryDir folder;
    QVERIFY(CardStatus::systemSpace(folder.path(), &space, &error));
    QVERIFY(space.capacity > 0);
    QVERIFY(space.available <= space.capacity);
}

QTEST_GUILESS_MAIN(CardStatusTest)
#include "tst_CardStatus.moc"
