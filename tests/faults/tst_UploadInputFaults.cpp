// What an upload run does with odd local input: a malformed GeoJSON collection and
// product folders with symbolic links, special files, unreadable or empty files,
// names with spaces and non-ASCII characters, and a file larger than 2 GiB. The run
// never crashes or hangs, tells the distributor what it could not use, and what it
// does upload arrives whole.
#include "UploadWindow.h"

#include "DistributorSession.h"
#include "MessageBoxAnswerer.h"
#include "UploadTree.h"

#include "app/AppSettings.h"
#include "common/Sha1Digest.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Completed = QStringLiteral("Upload successfully completed:\n");
// The summary of a run that uploaded its one product %1.
const QString Uploaded = Completed + QStringLiteral("%1: uploaded\nTotal products uploaded: 1");
const QString UploadedPattern = QRegularExpression::escape(Completed)
                                + QStringLiteral(".+: uploaded\n")
                                + QRegularExpression::escape("Total products uploaded: 1");

// How a row shapes the product folder "P" beside an ordinary chart file.
enum class Oddity {
    SpacesAndNonAscii,
    EmptyFiles,
    LinkToFileOutside,
    LinkLoop,
    DanglingLink,
    NamedPipe,
    UnreadableFile,
    SparseFileOver2GiB,
};

} // namespace

// Lets Qt Test carry the enum in a data column and hand it back through QFETCH. The macro
// specialises a Qt template, so it has to stay outside the anonymous namespace.
Q_DECLARE_METATYPE(Oddity)

class UploadInputFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once, and init() and cleanup() around each data row, so a row
    // starts with a new tree and new message box records but shares the session.
    void initTestCase();
    void init();
    void cleanup();

    void oddProductFolders_data();
    void oddProductFolders();
    void malformedCollection_data();
    void malformedCollection();

private:
    QStringList shownTexts() const;
    // The SHA-1 of every file the server activated under `sku`, by path below the SKU.
    QMap<QString, QString> activatedFiles(const QString &sku) const;

    std::unique_ptr<DistributorSession> m_session;
    std::unique_ptr<UploadTree> m_tree;
    // Owned by hand: made in init(), deleted in cleanup(). It is handed to the window, a local of
    // the test function that is gone before cleanup() runs.
    MessageBoxAnswerer *m_boxes = nullptr;
    // Numbers the product ids, which must not repeat because the rows share one server session; it
    // is not reset between rows or test functions. In a full run the first folder row gets "Lake Ø
    // 1", the second "P2", and the first collection row, after eight folder rows, "G9".
    int m_rows = 0;
};

void UploadInputFaultsTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    // Set before the session starts, so that locations asked of QStandardPaths from here on are
    // the test ones and not the user's own.
    QStandardPaths::setTestModeEnabled(true);
    AppSettings::applyApplicationNames();
    m_session = std::make_unique<DistributorSession>();
    QVERIFY(m_session->start());
}

void UploadInputFaultsTest::init()
{
    m_tree = std::make_unique<UploadTree>();
    QVERIFY(m_tree->isValid());
    m_boxes = new MessageBoxAnswerer;
}

void UploadInputFaultsTest::cleanup()
{
    delete m_boxes;
    m_boxes = nullptr;
    m_tree.reset();
}

QStringList UploadInputFaultsTest::shownTexts() const
{
    QStringList texts;
    for (const MessageBoxAnswerer::Box &box : m_boxes->boxes())
        texts.append(box.text);
    return texts;
}

// Collects from all activation entries with this SKU; a path that occurs twice keeps the later
// hash. An unknown SKU, or a state without "skus_activated", gives an empty map, which
// malformedCollection() reads as nothing uploaded.
QMap<QString, QString> UploadInputFaultsTest::activatedFiles(const QString &sku) const
{
    QMap<QString, QString> files;
    const QJsonArray activations =
        m_session->services.catalogueState().value(QStringLiteral("skus_activated")).toArray();
    for (const QJsonValue &entry : activations) {
        if (entry.toObject().value(QStringLiteral("sku")).toString() != sku)
            continue;
        for (const QJsonValue &file : entry.toObject().value(QStringLiteral("files")).toArray()) {
            QString path = file.toObject().value(QStringLiteral("file")).toString();
            // For a SKU "X-P2", "X-P2/Shoalmap/chart.dat" becomes "Shoalmap/chart.dat"; the extra
            // 1 drops the slash. A path without the prefix is kept as it is.
            if (path.startsWith(sku + '/'))
                path = path.mid(sku.size() + 1);
            files.insert(path, file.toObject().value(QStringLiteral("sha1")).toString());
        }
    }
    return files;
}

void UploadInputFaultsTest::oddProductFolders_data()
{
    QTest::addColumn<Oddity>("oddity");
    QTest::addColumn<QStringList>("messages"); // regular expressions, whole texts, in order
    QTest::addColumn<QStringList>("uploaded"); // paths below the product folder; empty: none

    const bool root = ::geteuid() == 0;
    const QString cannotOpen = QStringLiteral("Cannot open file\\.\n.*");
    const QString failed =
        QRegularExpression::escape(
            QStringLiteral("Upload finished, but not every product could be uploaded:\n"))
        + ".+: failed - .+\n" + QRegularExpression::escape("Total products uploaded: 0");
    QTest::newRow("names with spaces and non-ASCII characters")
        << Oddity::SpacesAndNonAscii << QStringList {UploadedPattern}
        << QStringList {"Shoalmap/chart.dat", "Shoalmap/Ünïcødé ørsted/kart fil ñ.dat"};
    QTest::newRow("empty files") << Oddity::EmptyFiles << QStringList {UploadedPattern}
                                 << QStringList {"Shoalmap/chart.dat", "Shoalmap/empty.idx"};
    QTest::newRow("symbolic link to a file outside")
        << Oddity::LinkToFileOutside << QStringList {UploadedPattern}
        << QStringList {"Shoalmap/chart.dat", "Shoalmap/linked.dat"};
    QTest::newRow("symbolic link loop")
        << Oddity::LinkLoop << QStringList {UploadedPattern} << QStringList {"Shoalmap/chart.dat"};
    // Neither is listed in the folder (nor by the system's file browser): the
    // product goes without them.
    QTest::newRow("dangling symbolic link") << Oddity::DanglingLink << QStringList {UploadedPattern}
                                            << QStringList {"Shoalmap/chart.dat"};
    QTest::newRow("named pipe") << Oddity::NamedPipe << QStringList {UploadedPattern}
                                << QStringList {"Shoalmap/chart.dat"};
    if (root) {
        // Nothing is unreadable for root: the file simply goes.
        QTest::newRow("unreadable file")
            << Oddity::UnreadableFile << QStringList {UploadedPattern}
            << QStringList {"Shoalmap/chart.dat", "Shoalmap/secret.dat"};
    } else {
        // Expects two boxes, the open error and then the summary, and an empty list: one
        // unreadable file keeps the whole product back, including the good chart.dat.
        QTest::newRow("unreadable file")
            << Oddity::UnreadableFile << QStringList {cannotOpen, failed} << QStringList {};
    }
    QTest::newRow("sparse file over 2 GiB")
        << Oddity::SparseFileOver2GiB << QStringList {UploadedPattern}
        << QStringList {"Shoalmap/chart.dat", "Shoalmap/huge.dat"};
}

void UploadInputFaultsTest::oddProductFolders()
{
    QFETCH(Oddity, oddity);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, uploaded);

    const QString layerId = oddity == Oddity::SpacesAndNonAscii
                                ? QStringLiteral("Lake Ø %1").arg(++m_rows)
                                : QStringLiteral("P%1").arg(++m_rows);
    const QString product = m_tree->path(layerId) + '/';
    QVERIFY(m_tree->add({layerId + "/Shoalmap/chart.dat"}, 100000));
    // A separate folder beside the product tree that lives until the function ends, so a link
    // target in it still exists during the run.
    QTemporaryDir outside;
    switch (oddity) {
    case Oddity::SpacesAndNonAscii:
        QVERIFY(m_tree->add({layerId + "/Shoalmap/Ünïcødé ørsted/kart fil ñ.dat"}, 5000));
        break;
    case Oddity::EmptyFiles:
        QVERIFY(m_tree->addFile(layerId + "/Shoalmap/empty.idx", QByteArray()));
        break;
    case Oddity::LinkToFileOutside: {
        QFile target(outside.filePath("outside.dat"));
        QVERIFY(target.open(QIODevice::WriteOnly) && target.write(QByteArray(3000, 'o')) == 3000);
        target.close();
        QVERIFY(QFile::link(target.fileName(), product + "Shoalmap/linked.dat"));
        break;
    }
    case Oddity::LinkLoop:
        // Shoalmap/loop points back to Shoalmap, so the path Shoalmap/loop/loop/... has no end for
        // a walk that follows directory links.
        QVERIFY(QFile::link(product + "Shoalmap", product + "Shoalmap/loop"));
        break;
    case Oddity::DanglingLink:
        QVERIFY(QFile::link(outside.filePath("gone.dat"), product + "Shoalmap/gone.dat"));
        break;
    case Oddity::NamedPipe:
        // Opening a pipe for reading normally blocks until a writer comes, and none does here, so
        // an upload that opened it would hang.
        QVERIFY(::mkfifo(QFile::encodeName(product + "Shoalmap/pipe").constData(), 0600) == 0);
        break;
    case Oddity::UnreadableFile:
        QVERIFY(m_tree->add({layerId + "/Shoalmap/secret.dat"}, 2000));
        // An empty permission set removes the owner's read right as well. Root can read the file
        // regardless, which is why the row has two expectations.
        QVERIFY(QFile::setPermissions(product + "Shoalmap/secret.dat", QFileDevice::Permissions()));
        break;
    case Oddity::SparseFileOver2GiB: {
        QFile huge(product + "Shoalmap/huge.dat");
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.write("head") == 4);
        // 2147483648 + 4096 + 7 = 2147487751 bytes, past the largest signed 32-bit number,
        // 2147483647. The qint64 comes first so that the product is not computed in int, where it
        // would overflow. The four bytes written are followed by zeros, which take no disk space
        // where the file system supports holes.
        QVERIFY(huge.resize(qint64(2) * 1024 * 1024 * 1024 + 4096 + 7));
        break;
    }
    }
    QVERIFY(m_tree->writeCollection("products.geojson", {UploadTree::feature(layerId)}));

    UploadWindow window(*m_session, *m_boxes, m_tree->path());
    QVERIFY(window.isReady());
    QVERIFY2(window.run(600000), "the run did not end");

    const QStringList shown = shownTexts();
    // The count is compared first, which also keeps shown.at(i) in range. With two boxes shown for
    // one expected text, the loop does not run and the failure prints them all.
    bool asExpected = shown.size() == messages.size();
    for (int i = 0; asExpected && i < messages.size(); ++i) {
        // Anchored, so that a text with extra words before or after fails unless the pattern
        // allows them; the option lets the dot match line breaks.
        asExpected = QRegularExpression(QRegularExpression::anchoredPattern(messages.at(i)),
                                        QRegularExpression::DotMatchesEverythingOption)
                         .match(shown.at(i))
                         .hasMatch();
    }
    QVERIFY2(asExpected, qPrintable("shown: [" + shown.join("] [") + "]"));
    const QString unusable = window.unusableReason();
    QVERIFY2(unusable.isEmpty(), qPrintable(unusable));

    // What was uploaded is what is on disk, every file whole.
    const QMap<QString, QString> activated = activatedFiles(m_session->user().skuPrefix + layerId);
    // Both lists are sorted, so the order in which a row names its files does not matter. An extra
    // file fails the comparison just as a missing one does.
    QStringList activatedPaths = activated.keys();
    activatedPaths.sort();
    uploaded.sort();
    QCOMPARE(activatedPaths, uploaded);
    for (const QString &relative : qAsConst(uploaded)) {
        if (oddity == Oddity::SparseFileOver2GiB && relative.endsWith("huge.dat"))
            continue; // hashed once by the server is enough; the sizes compare below
        // Hashes the local file by its path in the product folder, so for linked.dat this is the
        // content of the link's target.
        QCOMPARE(activated.value(relative), Sha1Digest::fileHex(product + relative));
    }
    if (oddity == Oddity::SparseFileOver2GiB) {
        const QString remote =
            m_session->uploadedPath(m_session->user().skuPrefix + layerId + "/Shoalmap/huge.dat");
        // QFileInfo gives size 0 for a file that does not exist, so a missing remote copy fails
        // here too.
        QCOMPARE(QFileInfo(remote).size(), QFileInfo(product + "Shoalmap/huge.dat").size());
    }
}

void UploadInputFaultsTest::malformedCollection_data()
{
    QTest::addColumn<QByteArray>("collection"); // %1 stands for the product's layer id
    QTest::addColumn<qint64>("sparseSize");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("forms"); // product forms opened (and cancelled)

    // Expected on its own when the product form follows; the "problems" text below is for a run
    // that ends without a form or a summary.
    const QString notFound = QStringLiteral("%1: Not found product \"Feature\" record!");
    const QString problems =
        QStringLiteral("Found problems:\n%1: Not found product \"Feature\" record!");
    const QString skipped =
        Completed
        + QStringLiteral(
            "%1: skipped - the product form was cancelled\nTotal products uploaded: 0");
    // Fixed bytes, so a failure repeats. The values run 0, 239, 222 and so on, each 17 less than
    // the one before modulo 256, so '%' (37) is followed by 20 and not by '1' (49): the %1
    // replacement leaves the data alone.
    QByteArray binary;
    for (int i = 0; i < 65536; ++i)
        binary.append(char((i * 7919) & 0xff));
    // Each filler feature ends with a comma, so the real one can be appended directly and the
    // array closed after it. The loop stops at the first size of 16777216 bytes or more.
    QByteArray big = R"({"type": "FeatureCollection", "features": [)";
    big.reserve(16 * 1024 * 1024 + 4096);
    for (int i = 0; big.size() < 16 * 1024 * 1024; ++i)
        big.append(R"({"type": "Feature", "properties": {"LayerID": "other)")
            .append(QByteArray::number(i))
            .append(R"("}},)");
    big += QJsonDocument(UploadTree::feature("%1")).toJson(QJsonDocument::Compact) + "]}";

    QTest::newRow("binary") << binary << qint64(0) << QStringList {notFound, skipped} << 1;
    QTest::newRow("not JSON") << QByteArray("LayerID = %1\n") << qint64(0)
                              << QStringList {notFound, skipped} << 1;
    QTest::newRow("nested 100000 deep")
        << QByteArray(100000, '[') << qint64(0) << QStringList {notFound, skipped} << 1;
    // Growing the file to 3221225472 bytes fills it with zeros after the opening of an array that
    // is not closed.
    QTest::newRow("3 GiB, sparse")
        << QByteArray(R"({"features": [)") << qint64(3) * 1024 * 1024 * 1024
        << QStringList {notFound, skipped} << 1;
    // Valid JSON, but the id sits in an object instead of an array, so the product counts as not
    // listed: the problem is reported and no form opens.
    QTest::newRow("features not an array")
        << QByteArray(R"({"features": {"properties": {"LayerID": "%1"}}})") << qint64(0)
        << QStringList {problems} << 0;
    QTest::newRow("LayerID a number")
        << QByteArray(R"({"features": [{"properties": {"LayerID": 7}}]})") << qint64(0)
        << QStringList {problems} << 0;
    // A null coordinate reads as NaN and makes the record incomplete, so the form opens although
    // the texts are filled in.
    QTest::newRow("coordinates null")
        << QJsonDocument(
               QJsonObject {
                   {"features",
                    QJsonArray {UploadTree::feature(
                        "%1", QJsonObject {{"Lake_Name", "L"}, {"COUNTY", "C"}, {"STATE", "S"}},
                        QJsonObject {{"type", "Point"},
                                     {"coordinates", QJsonArray {QJsonValue(), 1}}})}}})
               .toJson()
        << qint64(0) << QStringList {notFound, skipped} << 1;
    // Text reads as coordinate 0, which is finite and counts as complete, so this product is
    // uploaded without a form.
    QTest::newRow("coordinates not numbers")
        << QJsonDocument(
               QJsonObject {
                   {"features",
                    QJsonArray {UploadTree::feature(
                        "%1", QJsonObject {{"Lake_Name", "L"}, {"COUNTY", "C"}, {"STATE", "S"}},
                        QJsonObject {{"type", "Point"},
                                     {"coordinates", QJsonArray {"east", true}}})}}})
               .toJson()
        << qint64(0) << QStringList {Uploaded} << 0;
    QTest::newRow("16 MiB, the product last") << big << qint64(0) << QStringList {Uploaded} << 0;
}

void UploadInputFaultsTest::malformedCollection()
{
    QFETCH(QByteArray, collection);
    QFETCH(qint64, sparseSize);
    QFETCH(QStringList, messages);
    QFETCH(int, forms);

    const QString layerId = QStringLiteral("G%1").arg(++m_rows);
    QVERIFY(m_tree->add({layerId + "/Shoalmap/chart.dat"}, 2000));
    collection.replace("%1", layerId.toUtf8());
    const QString file = m_tree->path("products.geojson");
    QVERIFY(m_tree->addFile("products.geojson", collection));
    // Has to follow addFile(), which writes the content that the added zeros come after.
    if (sparseSize > 0)
        QVERIFY(QFile(file).resize(sparseSize));

    UploadWindow window(*m_session, *m_boxes, m_tree->path());
    QVERIFY(window.isReady());
    QVERIFY2(window.run(), "the run did not end");

    QStringList expected;
    for (const QString &message : qAsConst(messages))
        expected.append(message.contains("%1") ? message.arg(layerId) : message);
    QCOMPARE(shownTexts(), expected);
    QCOMPARE(window.formsCancelled(), forms);
    const QString unusable = window.unusableReason();
    QVERIFY2(unusable.isEmpty(), qPrintable(unusable));
    // The last text decides: only the exact one-product summary means an upload. In the other rows
    // the server must have activated nothing for this SKU. Every row has at least one message, so
    // last() is valid.
    const bool uploaded = expected.last() == Uploaded.arg(layerId);
    QCOMPARE(activatedFiles(m_session->user().skuPrefix + layerId).isEmpty(), !uploaded);
}

QTEST_MAIN(UploadInputFaultsTest)
#include "tst_UploadInputFaults.moc"
