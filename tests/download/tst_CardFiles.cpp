// The files below the card folder: no symbolic link below it is ever followed,
// only regular files are opened and never in a way that waits, replacements are
// whole, and nothing outside the card changes whatever the card holds.
#include "download/CardFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// A card folder and, beside it, a folder the card's links point into.
struct Card
{
    // Both folders are temporary and separate, so anything that changes in `outside` must have got
    // there through a link on the card.
    QTemporaryDir card;
    QTemporaryDir outside;

    QString path(const QString &relative) const { return card.path() + '/' + relative; }
    QString outsidePath(const QString &relative) const { return outside.path() + '/' + relative; }
    // Writes with plain QFile, not through CardFiles, so a test's starting state does not depend
    // on the code it tests. Parent folders are created and an existing file is truncated.
    bool write(const QString &path, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    // Every entry outside, with its content (files) or a marker (folders, links).
    QMap<QString, QByteArray> outsideContent() const
    {
        QMap<QString, QByteArray> content;
        // Hidden and System are needed for a full picture: without System, Qt leaves out dangling
        // links and FIFOs. Comparing two of these maps shows added, removed and changed entries
        // alike.
        QDirIterator it(outside.path(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            QFile file(entry);
            content.insert(QDir(outside.path()).relativeFilePath(entry),
                           it.fileInfo().isFile() && file.open(QIODevice::ReadOnly)
                               ? file.readAll()
                               : QByteArray("<entry>"));
        }
        return content;
    }
};

} // namespace

// Qt Test calls the private slots in the order declared, and runs a test once for each row of the
// `_data` slot that shares its name. Each test builds its own Card, so none relies on what another
// left behind. problem() is read straight after the call that failed, as the same CardFiles object
// serves several calls.
class CardFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void linksAreNeverFollowed_data();
    void linksAreNeverFollowed();
    void pipesAndFoldersAreRefusedAtOnce_data();
    void pipesAndFoldersAreRefusedAtOnce();
    void writingMakesFoldersAndKeepsContent();
    void replaceIsWhole();
    void renameAndRemove();
    void probeDeletesALinkNotItsTarget();
    void pathsThatLeaveTheCard_data();
    void pathsThatLeaveTheCard();
};

// In each row `link` is either `path` itself or one of its leading folders, because the test
// expects the refusal to name exactly that part of the path.
void CardFilesTest::linksAreNeverFollowed_data()
{
    QTest::addColumn<QString>("link"); // the link on the card
    QTest::addColumn<QString>("target"); // what it points to outside: "file", "folder", "none"
    QTest::addColumn<QString>("path"); // the file the operations are asked for

    QTest::newRow("the file, to a file outside") << "a.bin"
                                                 << "file"
                                                 << "a.bin";
    QTest::newRow("the file, dangling") << "a.bin"
                                        << "none"
                                        << "a.bin";
    QTest::newRow("the first folder") << "Shoalmap"
                                      << "folder"
                                      << "Shoalmap/merrow/a.bin";
    QTest::newRow("a folder in the middle") << "Shoalmap/merrow"
                                            << "folder"
                                            << "Shoalmap/merrow/a.bin";
    QTest::newRow("the last folder, dangling") << "lakes"
                                               << "none"
                                               << "lakes/lakelist.txt";
}

void CardFilesTest::linksAreNeverFollowed()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, path);

    Card card;
    // Real folders are made only above the link: "Shoalmap" for "Shoalmap/merrow", and just the
    // card folder for "a.bin".
    QVERIFY(QDir().mkpath(QFileInfo(card.path(link)).absolutePath()));
    // The default covers the "none" rows: "gone" is never created, so a write that followed the
    // dangling link would make it appear outside and break the comparison at the end.
    QString pointsTo = card.outsidePath(QStringLiteral("gone"));
    if (target == QLatin1String("file")) {
        pointsTo = card.outsidePath(QStringLiteral("victim.bin"));
        QVERIFY(card.write(pointsTo, "outside"));
    } else if (target == QLatin1String("folder")) {
        pointsTo = card.outsidePath(QStringLiteral("victims"));
        // The folder holds what the path would reach through the link.
        const QString rest = path.mid(link.size() + 1);
        // For link "Shoalmap" and path "Shoalmap/merrow/a.bin", `rest` is "merrow/a.bin", so the
        // victim is victims/merrow/a.bin. Following the link would therefore find a real file to
        // open, overwrite or delete, and the refusal cannot come from a missing file.
        QVERIFY(card.write(pointsTo + '/' + rest, "outside"));
    }
    QVERIFY(QFile::link(pointsTo, card.path(link)));
    // A real source file for the rename below, so that its destination is the sole reason to
    // refuse.
    QVERIFY(card.write(card.path(QStringLiteral("other.bin")), "card"));
    const QMap<QString, QByteArray> before = card.outsideContent();

    CardFiles files(card.card.path());
    // Turns a result into text: empty when the call failed because of the expected link, otherwise
    // what happened instead. QCOMPARE then prints the cause, where QVERIFY would just say false.
    const auto refused = [&](bool result) {
        if (result)
            return QStringLiteral("succeeded");
        if (files.problem() != CardFiles::Problem::SymbolicLink)
            return QStringLiteral("problem %1: %2")
                .arg(int(files.problem()))
                .arg(files.errorString());
        if (files.problemPath() != link)
            return QStringLiteral("named %1").arg(files.problemPath());
        return QString();
    };
    QFile file;
    QCOMPARE(refused(files.openForWriting(path, file)), QString());
    QCOMPARE(refused(files.openForReading(path, file)), QString());
    QCOMPARE(refused(files.replace(path, "new")), QString());
    QCOMPARE(refused(files.remove(path)), QString());
    QCOMPARE(refused(files.rename(QStringLiteral("other.bin"), path)), QString());
    // A link in a parent folder also makes the whole path a SymbolicLink, and a dangling link is
    // reported as a link, not as Missing.
    QCOMPARE(files.kind(path), CardFiles::Kind::SymbolicLink);
    QCOMPARE(files.findLink(path), link);
    QVERIFY(!file.isOpen());

    // Nothing outside changed, and the link is still there.
    QCOMPARE(card.outsideContent(), before);
    // isSymLink() looks at the link itself, so this also holds for the dangling rows, where
    // exists() would be false.
    QVERIFY(QFileInfo(card.path(link)).isSymLink());
}

void CardFilesTest::pipesAndFoldersAreRefusedAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
}

void CardFilesTest::pipesAndFoldersAreRefusedAtOnce()
{
    QFETCH(QString, kind);
    Card card;
    const QString name = QStringLiteral("ENCRYPT.TXT");
    // mkfifo() needs the name in the file system's encoding, hence encodeName().
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(card.path(name)).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(card.path(name)));

    // Opening a FIFO without its other end would wait for ever.
    CardFiles files(card.card.path());
    QFile file;
    // A call that blocked here would hang the test, so reaching the next line is part of what is
    // checked.
    QVERIFY(!files.openForReading(name, file));
    QCOMPARE(files.problem(), CardFiles::Problem::NotAFile);
    QVERIFY(!files.openForWriting(name, file));
    QCOMPARE(files.problem(), CardFiles::Problem::NotAFile);
    QVERIFY(!files.remove(name));
    QCOMPARE(files.problem(), CardFiles::Problem::NotAFile);
    // kind() tells the two apart, though the operations above refuse both with the same NotAFile.
    QCOMPARE(files.kind(name),
             kind == QLatin1String("fifo") ? CardFiles::Kind::Other : CardFiles::Kind::Folder);
    QVERIFY(QFileInfo::exists(card.path(name)));
}

void CardFilesTest::writingMakesFoldersAndKeepsContent()
{
    Card card;
    // The card folder is given with a trailing "/" here and without one in the other tests; both
    // forms must work.
    CardFiles files(card.card.path() + '/');
    {
        // The inner scope closes this handle before the file is opened again below. Flushing the
        // file comes first, then its folder, whose entry for the new file is separate from the
        // file's data.
        QFile file;
        QVERIFY(files.openForWriting(QStringLiteral("Shoalmap/merrow/a.bin"), file));
        QCOMPARE(file.write("0123456789"), qint64(10));
        QVERIFY(CardFiles::flush(file));
    }
    QVERIFY(files.flushFolderOf(QStringLiteral("Shoalmap/merrow/a.bin")));
    QFile file;
    // "./" and the doubled "/" must lead to the same file as before. Its size of 10 shows that
    // opening for writing does not truncate, which a resumed download would depend on.
    QVERIFY(files.openForWriting(QStringLiteral("./Shoalmap//merrow/a.bin"), file));
    QCOMPARE(file.size(), qint64(10));
    // "0123456789" with "AB" written at offset 8 becomes "01234567AB"; cutting it to 9 bytes
    // leaves "01234567A".
    QVERIFY(file.seek(8));
    QCOMPARE(file.write("AB"), qint64(2));
    QVERIFY(file.resize(9));
    file.close();
    QFile written(card.path(QStringLiteral("Shoalmap/merrow/a.bin")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("01234567A"));
    QCOMPARE(files.kind(QStringLiteral("Shoalmap")), CardFiles::Kind::Folder);
    QCOMPARE(files.kind(QStringLiteral("Shoalmap/merrow/b.bin")), CardFiles::Kind::Missing);
    // A missing parent folder gives Missing, just like a missing file in an existing folder.
    QCOMPARE(files.kind(QStringLiteral("nowhere/b.bin")), CardFiles::Kind::Missing);
    QVERIFY(files.findLink(QStringLiteral("Shoalmap/merrow/a.bin")).isNull());
}

void CardFilesTest::replaceIsWhole()
{
    Card card;
    CardFiles files(card.card.path());
    // The old content is far longer than the new, so writing over it without truncating would
    // leave a tail of "x" after "{}".
    QVERIFY(card.write(card.path(QStringLiteral("product.id")), QByteArray(10000, 'x')));
    QVERIFY(files.replace(QStringLiteral("product.id"), "{}"));
    QFile file(card.path(QStringLiteral("product.id")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("{}"));
    // Neither the folder nor the file exists yet; replace() has to create both.
    QVERIFY(files.replace(QStringLiteral("lakes/lakelist.txt"), "A\n"));
    // Only the files themselves: no temporary copy left.
    QCOMPARE(
        QDir(card.card.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList {"lakes", "product.id"}));
    QCOMPARE(QDir(card.path(QStringLiteral("lakes")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList {"lakelist.txt"});

    // A folder in the file's place stays as it is.
    QVERIFY(QDir().mkpath(card.path(QStringLiteral("Shoalmap"))));
    QVERIFY(!files.replace(QStringLiteral("Shoalmap"), "x"));
    QCOMPARE(files.problem(), CardFiles::Problem::NotAFile);
    QVERIFY(QFileInfo(card.path(QStringLiteral("Shoalmap"))).isDir());
}

void CardFilesTest::renameAndRemove()
{
    Card card;
    CardFiles files(card.card.path());
    QVERIFY(card.write(card.path(QStringLiteral("lakes/lakelist.txt")), "A\n"));
    // The destination already exists with other content: rename must overwrite it, so "A\n" is
    // read back and not "old\n".
    QVERIFY(card.write(card.path(QStringLiteral("lakes/lakelist_tmp.txt")), "old\n"));
    QVERIFY(files.rename(QStringLiteral("lakes/lakelist.txt"),
                         QStringLiteral("lakes/lakelist_tmp.txt")));
    QVERIFY(!QFileInfo::exists(card.path(QStringLiteral("lakes/lakelist.txt"))));
    QFile moved(card.path(QStringLiteral("lakes/lakelist_tmp.txt")));
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), QByteArray("A\n"));

    // The source was moved away above, so this fails as Missing; remove(), in contrast, treats a
    // missing file as success.
    QVERIFY(!files.rename(QStringLiteral("lakes/lakelist.txt"), QStringLiteral("lakes/x.txt")));
    QCOMPARE(files.problem(), CardFiles::Problem::Missing);
    QVERIFY(files.remove(QStringLiteral("lakes/lakelist_tmp.txt")));
    QVERIFY(!QFileInfo::exists(card.path(QStringLiteral("lakes/lakelist_tmp.txt"))));
    // Gone already, or its folder missing: nothing to do.
    QVERIFY(files.remove(QStringLiteral("lakes/lakelist_tmp.txt")));
    QVERIFY(files.remove(QStringLiteral("nowhere/lakelist_tmp.txt")));
}

void CardFilesTest::probeDeletesALinkNotItsTarget()
{
    Card card;
    const QString victim = card.outsidePath(QStringLiteral("victim.txt"));
    QVERIFY(card.write(victim, "outside"));
    QVERIFY(QFile::link(victim, card.path(QStringLiteral("hyidi3b3.a6t"))));
    // Nothing exists at this link's target. A probe that wrote through the link would create
    // created.txt outside, which the comparison would show.
    QVERIFY(QFile::link(card.outsidePath(QStringLiteral("created.txt")),
                        card.path(QStringLiteral("dangling"))));
    const QMap<QString, QByteArray> before = card.outsideContent();

    CardFiles files(card.card.path());
    QVERIFY(files.probe(QStringLiteral("hyidi3b3.a6t")));
    QVERIFY(files.probe(QStringLiteral("dangling")));
    QVERIFY(!QFileInfo::exists(card.path(QStringLiteral("hyidi3b3.a6t"))));
    // exists() follows links and would be false for a dangling link that is still there, so the
    // link itself has to be checked.
    QVERIFY(!QFileInfo(card.path(QStringLiteral("dangling"))).isSymLink());
    QCOMPARE(card.outsideContent(), before);

    // With no link in the way the probe also succeeds, and the empty listing shows that it leaves
    // no file of its own behind.
    QVERIFY(files.probe(QStringLiteral("hyidi3b3.a6t")));
    QCOMPARE(QDir(card.card.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

void CardFilesTest::pathsThatLeaveTheCard_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("dot-dot") << "../escaped.txt";
    // One folder down and two up ends beside the card, so the refusal has to count levels instead
    // of just looking at the start of the path.
    QTest::newRow("dot-dot inside") << "Shoalmap/../../escaped.txt";
    // Joined from pieces, because a conversion from a plain C string would stop at the NUL and
    // test just "a".
    QTest::newRow("a NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    QTest::newRow("nothing") << "/";
}

void CardFilesTest::pathsThatLeaveTheCard()
{
    QFETCH(QString, path);
    Card card;
    CardFiles files(card.card.path());
    QFile file;
    QVERIFY(!files.openForWriting(path, file));
    QCOMPARE(files.problem(), CardFiles::Problem::Failed);
    QVERIFY(!files.replace(path, "x"));
    // The empty listing also proves that no "Shoalmap" was made on the way: the path is refused
    // before any folder is created.
    QCOMPARE(QDir(card.card.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    QVERIFY(!QFileInfo::exists(card.card.path() + QStringLiteral("/../escaped.txt")));
}

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(CardFilesTest)
#include "tst_CardFiles.moc"
