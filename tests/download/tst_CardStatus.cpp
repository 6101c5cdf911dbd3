// The card checks behind the card area: ENCRYPT.TXT, the writability probe and
// the space figures.
#include "CardFolder.h"

#include "download/CardStatus.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Checks the CardStatus functions against real folders and files, mostly temporary ones that each
// test builds for itself, so no state passes between tests and their order is free. The
// identification tests put different things under the name ENCRYPT.TXT and compare the state and
// identity read back. The probe tests look at what is left in the folder after the writability
// check, and the rest cover byte counts, their rounding and their display texts. Slots ending in
// _data supply the rows that Qt Test feeds one by one to the slot of the same name.
class CardStatusTest : public QObject
{
    Q_OBJECT

private slots:
    void encryptFile_data();
    void encryptFile();
    void missingEncryptFile();
    void folderWithTrailingSlash();
    void encryptFileThatIsNoFile_data();
    void encryptFileThatIsNoFile();
    void probeLeavesNothingBehind();
    void probeNeverWritesThroughALink();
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

    // The file content is bytes while the expected identity is text, hence the two forms of the
    // marker. The identity includes the marker itself, not just what follows it.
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
    // An empty file can be read but lacks the marker, so it counts as MarkerMissing; only a file
    // that is not there gives Unreadable.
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
    // The states are compared as int because the data column holds int, which spares registering
    // the enum with Qt's meta-type system.
    QCOMPARE(int(file.state), state);
    QCOMPARE(file.identity, identity);
}

void CardStatusTest::missingEncryptFile()
{
    // A bare temporary folder, since CardFolder brings its own valid ENCRYPT.TXT.
    QTemporaryDir empty;
    QCOMPARE(int(CardStatus::readEncryptFile(empty.path(), CardFolder::marker).state),
             int(CardStatus::Encryption::Unreadable));
}

void CardStatusTest::encryptFileThatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a valid file") << "link";
}

// Only a regular file is the plotter's ENCRYPT.TXT; anything else is "not valid" at
// once (a FIFO is never waited on).
void CardStatusTest::encryptFileThatIsNoFile()
{
    QFETCH(QString, kind);
    QTemporaryDir card;
    const QString path = card.path() + QStringLiteral("/ENCRYPT.TXT");
    // The link's target is a valid file on another card, so the refusal can only come from the
    // link itself.
    CardFolder elsewhere;
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir(card.path()).mkdir(QStringLiteral("ENCRYPT.TXT")));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(elsewhere.path(QStringLiteral("ENCRYPT.TXT")), path));

    const CardStatus::EncryptFile file =
        CardStatus::readEncryptFile(card.path(), CardFolder::marker);
    QCOMPARE(int(file.state), int(CardStatus::Encryption::MarkerMissing));
    QVERIFY(file.identity.isEmpty());
}

void CardStatusTest::folderWithTrailingSlash()
{
    CardFolder card(QStringLiteral("x"));
    // Converting a path that is already in card form must change nothing, and the root must not
    // gain a second slash.
    QCOMPARE(CardStatus::cardPath(card.folder()), card.cardPath());
    QCOMPARE(CardStatus::cardPath(card.cardPath()), card.cardPath());
    QCOMPARE(CardStatus::cardPath(QStringLiteral("/")), QStringLiteral("/"));
    QCOMPARE(int(CardStatus::readEncryptFile(card.cardPath(), CardFolder::marker).state),
             int(CardStatus::Encryption::Valid));
}

void CardStatusTest::probeLeavesNothingBehind()
{
    CardFolder card;
    // A probe file from an earlier, interrupted check must neither make the probe fail nor survive
    // it.
    QVERIFY(card.write(QLatin1String(CardStatus::ProbeFileName), "left over"));
    QVERIFY(CardStatus::isWritable(card.folder()));
    QVERIFY(!card.exists(QLatin1String(CardStatus::ProbeFileName)));
    QCOMPARE(card.files(), QStringList {QStringLiteral("ENCRYPT.TXT")});
}

void CardStatusTest::probeNeverWritesThroughALink()
{
    CardFolder card;
    QTemporaryDir outside;
    const QString victim = outside.path() + QStringLiteral("/victim.txt");
    const QString created = outside.path() + QStringLiteral("/created.txt");
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("outside") == 7);
    file.close();
    // The first link leads to an existing file, which must not be overwritten; the second dangles,
    // and writing through it would create its target.
    QVERIFY(QFile::link(victim, card.path(QLatin1String(CardStatus::ProbeFileName))));
    QVERIFY(CardStatus::isWritable(card.folder()));
    // Linking under the same name works only because the probe before it removed the first link.
    QVERIFY(QFile::link(created, card.path(QLatin1String(CardStatus::ProbeFileName))));
    QVERIFY(CardStatus::isWritable(card.folder()));

    // The links are gone, what they pointed to is as it was.
    QCOMPARE(card.files(), QStringList {QStringLiteral("ENCRYPT.TXT")});
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("outside"));
    QVERIFY(!QFileInfo::exists(created));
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
    // Write permission returns before the assertion, because a failing QVERIFY leaves the function
    // at once and the temporary folder could then not be cleaned up.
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
    // Gigabytes start at 8192 MB, yet the divisor is 1000 and the result is cut, not rounded:
    // 15999 gives 15, and 2000000 gives 2000 where 1024 would give 1953.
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
    // A megabyte is 1,000,000 bytes, rounded down: 8191999999 is one byte short of 8192.
    QCOMPARE(CardStatus::megabytes(8191999999ull), 8191);
    QCOMPARE(CardStatus::megabytes(8192000000ull), 8192);
    QCOMPARE(CardStatus::megabytes(999999ull), 0);
    // The largest 64-bit count is about 18 trillion megabytes, too many for an int, so the result
    // stops at the int maximum instead of wrapping.
    QCOMPARE(CardStatus::megabytes(~0ull), std::numeric_limits<int>::max());
}

void CardStatusTest::systemSpaceOfMissingFolderFails()
{
    CardStatus::VolumeSpace space;
    QString error;
    QVERIFY(!CardStatus::systemSpace(QStringLiteral("/no/such/folder/here"), &space, &error));
    // A failed query must also leave a reason in the error text.
    QVERIFY(!error.isEmpty());

    QTemporaryDir folder;
    QVERIFY(CardStatus::systemSpace(folder.path(), &space, &error));
    QVERIFY(space.capacity > 0);
    QVERIFY(space.available <= space.capacity);
}

QTEST_GUILESS_MAIN(CardStatusTest)
#include "tst_CardStatus.moc"
