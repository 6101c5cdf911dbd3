// Reading and checking upload folders: collection and single product folders, the
// validation report, Feature matching, layouts and the product records.
#include "MessageBoxAnswerer.h"
#include "UploadTree.h"

#include "ui/CriticalBox.h"
#include "upload/ProductFolderReader.h"

#include <QApplication>
#include <QJsonArray>
#include <QTest>

#include <cmath>

namespace {
// Each test builds an upload folder with UploadTree, runs a ProductFolderReader over it and
// compares the folder list, the record or the message boxes with fixed expectations. The reader
// works on a QJsonDocument owned by the test: collectProductFolders() loads the collection into
// it, and findFeature() and readProductFolder() look products up there. That shared document is
// why some tests fill it after building the reader, and why it must outlive the reader. Problems
// stay inside the reader until shown() takes them and turns each into a box, which
// MessageBoxAnswerer records for the checks.
const QString Title = QStringLiteral("Quillfin Distributor\u2122");
}

// The reader shows nothing: as the upload run does, its caller shows each problem
// it kept in a critical box. Gives `result` back, after the boxes.
template<typename T>
T shown(ProductFolderReader &reader, T result)
{
    // The argument `result` is evaluated before this body runs, so the problems of the call under
    // test are already in the reader when they are taken.
    for (const QString &problem : reader.takeProblems())
        showCriticalBox(ProductFolderReader::problemsTitle(), problem);
    return result;
}

// Reads the product folder `path` with a collection holding `feature`; the boxes
// it showed are left in `boxes`.
product_ptr readWithFeature(const QString &path, const QJsonObject &feature,
                            MessageBoxAnswerer &boxes)
{
    QJsonDocument document(QJsonObject {{"features", QJsonArray {feature}}});
    // Drops boxes from earlier reads, so a count checked afterwards covers this read alone.
    boxes.clear();
    ProductFolderReader reader(document);
    return shown(reader, reader.readProductFolder(path));
}

// Qt Test runs the private slots as test functions, and a slot ending in _data supplies the rows
// for the slot of the same name without the suffix. A new test has to be declared here to run at
// all.
class ProductFolderReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void collectionReportListsEveryFaultyFolder();
    void collectionFoldersAreCanonicalAndSorted();
    void collectionWithoutSubFoldersYieldsNoFolder();
    void folderWithoutCollectionIsOneProduct();
    void firstCollectionFileByNameIsRead();
    void findFeature_data();
    void findFeature();
    void unreadableCollectionPassesValidation();

    void layouts_data();
    void layouts();
    void unknownLayoutIsReportedWhenRead();
    void folderNameShownAsWritten();
    void markerInTheFolderLocationDoesNotCount();
    void recordCarriesFilesSizesAndProperties();
    void incompleteFeatureShowsBoxAndTakesFolderName();
    void missingGeometryLeavesPointAtOrigin();
    void singleFolderUsesEarlierCollection();

    void listingSkipsDotEntries();
    void typeText_data();
    void typeText();
    void recursiveListingIncludesDotEntries();
};

// One box lists the faults of the whole collection, one line per folder. "Empty" has no Feature
// either, yet it is reported only as empty. L1 and L2 have both a Feature and a known layout, so
// they get no line.
void ProductFolderReaderTest::collectionReportListsEveryFaultyFolder()
{
    UploadTree tree;
    QVERIFY(tree.add({"Empty/", "odd/readme.txt", "NoFeature/Shoalmap/a.dat", "L1/Shoalmap/a.dat",
                      "L2/deep/data.ss"}));
    QVERIFY(tree.writeCollection(
        "products.geojson",
        {UploadTree::feature("L1"), UploadTree::feature("L2"), UploadTree::feature("odd")}));

    QJsonDocument document;
    ProductFolderReader reader(document);
    // The stale entry shows that the output list is cleared even when the call fails; a caller
    // never goes on with folders from an earlier run.
    QStringList pending {"stale"};
    MessageBoxAnswerer boxes;
    QVERIFY(!shown(reader, reader.collectProductFolders(tree.path(), pending)));
    QVERIFY(pending.isEmpty());
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, Title);
    QCOMPARE(boxes.last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.last().text, QStringLiteral("Found problems:"
                                               "\nEmpty: Empty product folder!"
                                               "\nNoFeature: Not found product \"Feature\" record!"
                                               "\nodd: Unknown product folder layout!"));
}

void ProductFolderReaderTest::collectionFoldersAreCanonicalAndSorted()
{
    UploadTree tree;
    // ".hidden" has a valid layout but no Feature, so visiting it would produce a problem line.
    // The absence of boxes below therefore shows that dot folders are skipped, and loose files
    // with them.
    QVERIFY(tree.add({"b2/Shoalmap/a.dat", "A1/x/data.ss", ".hidden/Shoalmap/a.dat", "loose.txt"}));
    QVERIFY(
        tree.writeCollection("c.geojson", {UploadTree::feature("b2"), UploadTree::feature("A1")}));

    QJsonDocument document;
    ProductFolderReader reader(document);
    QStringList pending;
    MessageBoxAnswerer boxes;
    QVERIFY(shown(reader, reader.collectProductFolders(tree.path(), pending)));
    QCOMPARE(boxes.count(), 0);
    // The reader returns canonical paths for collection folders, so the expected root is resolved
    // as well; otherwise the comparison would fail wherever the tree's path runs through a
    // symbolic link.
    const QString root = QFileInfo(tree.path()).canonicalFilePath();
    QCOMPARE(pending, QStringList({root + "/A1", root + "/b2"}));
}

// A collection file without any folder beside it is a success with nothing to do. The upload
// folder itself must not be taken as a product here, unlike in the case without a collection file.
void ProductFolderReaderTest::collectionWithoutSubFoldersYieldsNoFolder()
{
    UploadTree tree;
    QVERIFY(tree.writeCollection("c.geojson", {UploadTree::feature("L1")}));
    QJsonDocument document;
    ProductFolderReader reader(document);
    QStringList pending {"stale"};
    QVERIFY(shown(reader, reader.collectProductFolders(tree.path(), pending)));
    QVERIFY(pending.isEmpty());
}

void ProductFolderReaderTest::folderWithoutCollectionIsOneProduct()
{
    UploadTree tree;
    // With no collection file the folder is passed on as a product without validation: the empty
    // "other" subfolder is not reported, and the path comes back as it was given.
    QVERIFY(tree.add({"Shoalmap/a.dat", "other/"}));
    QJsonDocument document;
    ProductFolderReader reader(document);
    QStringList pending;
    QVERIFY(shown(reader, reader.collectProductFolders(tree.path(), pending)));
    QCOMPARE(pending, QStringList {tree.path()});
    // An empty path is refused, and the list left from the successful call before it is cleared.
    QVERIFY(!shown(reader, reader.collectProductFolders(QString(), pending)));
    QVERIFY(pending.isEmpty());
}

void ProductFolderReaderTest::firstCollectionFileByNameIsRead()
{
    UploadTree tree;
    QVERIFY(tree.add({"L1/Shoalmap/a.dat"}));
    // The file that sorts later is written first, so creation order cannot produce the expected
    // result. Had "b.geojson" been read, L1 would have no Feature and the call would fail.
    QVERIFY(tree.writeCollection("b.geojson", {UploadTree::feature("other")}));
    QVERIFY(tree.writeCollection("A.geojson", {UploadTree::feature("L1")}));
    QJsonDocument document;
    ProductFolderReader reader(document);
    QStringList pending;
    MessageBoxAnswerer boxes;
    QVERIFY(shown(reader, reader.collectProductFolders(tree.path(), pending)));
    QCOMPARE(boxes.count(), 0);
    QVERIFY(reader.findFeature("L1").isObject());
    QVERIFY(reader.findFeature("other").isNull());
}

void ProductFolderReaderTest::findFeature_data()
{
    QTest::addColumn<QJsonArray>("features");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expectedIndex"); // -1: JSON null

    const QJsonObject point {{"type", "Point"}, {"coordinates", QJsonArray {1, 2}}};
    QTest::newRow("exact") << QJsonArray {UploadTree::feature("L1"), UploadTree::feature("L2")}
                           << "L2" << 1;
    QTest::newRow("case differs") << QJsonArray {UploadTree::feature("L1")} << "l1" << -1;
    // Names are compared as strings only: the number 5 is not converted to "5".
    QTest::newRow("number never matches")
        << QJsonArray {UploadTree::feature(QJsonValue(5), {}, point)} << "5" << -1;
    // The two Features differ only in their coordinates, which lets the comparison tell which of
    // the duplicates was returned.
    QTest::newRow("first of two") << QJsonArray {UploadTree::feature("L1", 1, 1),
                                                 UploadTree::feature("L1", 2, 2)}
                                  << "L1" << 0;
    QTest::newRow("no properties") << QJsonArray {QJsonObject {{"type", "Feature"}}} << "L1" << -1;
}

void ProductFolderReaderTest::findFeature()
{
    QFETCH(QJsonArray, features);
    QFETCH(QString, name);
    QFETCH(int, expectedIndex);

    QJsonDocument document;
    ProductFolderReader reader(document);
    // Assigned after the reader was built: the reader refers to the test's document and does not
    // work on a copy, so it sees the new content.
    document = QJsonDocument(QJsonObject {{"features", features}});
    const QJsonValue found = reader.findFeature(name);
    if (expectedIndex < 0)
        QVERIFY(found.isNull());
    else
        QCOMPARE(found, features.at(expectedIndex));
}

void ProductFolderReaderTest::unreadableCollectionPassesValidation()
{
    UploadTree tree;
    QVERIFY(tree.add({"L1/Shoalmap/a.dat"}));
    QVERIFY(tree.addFile("c.geojson", "{ not json"));
    QJsonDocument document;
    ProductFolderReader reader(document);
    // The document starts as a valid object, so finding it null after the call proves that the
    // failed parse replaced it and that no older collection stays in use.
    document = QJsonDocument(QJsonObject {{"features", QJsonArray()}});
    QStringList pending;
    MessageBoxAnswerer boxes;
    // With a null document the Feature check is left out, so L1 passes on its layout alone. The
    // missing Feature only comes up when the record is read.
    QVERIFY(shown(reader, reader.collectProductFolders(tree.path(), pending)));
    QCOMPARE(boxes.count(), 0);
    QVERIFY(document.isNull());
    QCOMPARE(pending.size(), 1);

    // Later the product's record has no Feature: a box, and the folder name as layer id.
    const product_ptr record = shown(reader, reader.readProductFolder(pending.first()));
    QVERIFY(record);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().text, QStringLiteral("L1: Not found product \"Feature\" record!"));
    QCOMPARE(record->properties.LayerID, QStringLiteral("L1"));
    QVERIFY(!record->properties.isComplete());
    // The layout of the folder survives the empty Feature.
    QCOMPARE(record->properties.MediaLayout, 1);
}

// Layout 1 needs the "Shoalmap" directory directly inside the product folder. The same directory
// further down, or a "data.ss" at any depth, gives layout 2.
void ProductFolderReaderTest::layouts_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("layout");
    QTest::newRow("top-level card directory")
        << QStringList {"Shoalmap/a.dat", "Shoalmap/b/c.dat"} << 1;
    QTest::newRow("card directory deeper") << QStringList {"x/Shoalmap/a.dat"} << 2;
    QTest::newRow("data file at the top") << QStringList {"data.ss"} << 2;
    QTest::newRow("data file deep") << QStringList {"a/b/c/data.ss", "a/readme.txt"} << 2;
    // The directory itself is the marker; it needs no files in it.
    QTest::newRow("empty card directory") << QStringList {"Shoalmap/"} << 1;
}

void ProductFolderReaderTest::layouts()
{
    QFETCH(QStringList, entries);
    QFETCH(int, layout);
    UploadTree tree;
    QVERIFY(tree.add(entries));
    QJsonDocument document;
    ProductFolderReader reader(document);
    // The Feature is named after the tree's own folder, because the reader looks it up by folder
    // name. Without a match each row would show a box and fail the count.
    document = QJsonDocument(
        QJsonObject {{"features", QJsonArray {UploadTree::feature(QDir(tree.path()).dirName())}}});
    MessageBoxAnswerer boxes;
    const product_ptr record = shown(reader, reader.readProductFolder(tree.path()));
    QVERIFY(record);
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(record->properties.MediaLayout, layout);
}

void ProductFolderReaderTest::unknownLayoutIsReportedWhenRead()
{
    UploadTree tree;
    // The lower-case "shoalmap" is there on purpose: the marker is matched with its exact case, so
    // this folder has no known layout.
    QVERIFY(tree.add({"L1/maps/a.dat", "L1/shoalmap/b.dat"}));
    QJsonDocument document;
    ProductFolderReader reader(document);
    MessageBoxAnswerer boxes;
    QVERIFY(!shown(reader, reader.readProductFolder(tree.path("L1"))));
    // No Feature exists for L1 either, but an unknown layout ends the read with a null record and
    // is the only problem reported.
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, Title);
    QCOMPARE(boxes.last().text, QStringLiteral("L1: Unknown product folder layout!"));
    QVERIFY(!shown(reader, reader.readProductFolder(QString())));
    // An empty path also gives a null record, but silently: the count is still the one from the
    // read before.
    QCOMPARE(boxes.count(), 1);
}

void ProductFolderReaderTest::folderNameShownAsWritten()
{
    // A folder name with markup: the box shows it as written, not as an image.
    const QString name = QStringLiteral("<img src=\"x.png\"><font size=\"7\">L1");
    UploadTree tree;
    QVERIFY(tree.add({name + "/maps/a.dat"}));
    QJsonDocument document;
    ProductFolderReader reader(document);
    MessageBoxAnswerer boxes;
    QVERIFY(!shown(reader, reader.readProductFolder(tree.path(name))));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().shownText, name + QStringLiteral(": Unknown product folder layout!"));
    // Either way of showing the name is accepted: rich text whose visible result equals the name,
    // or plain text that is passed through unchanged.
    QVERIFY(boxes.last().richText || boxes.last().text == boxes.last().shownText);
}

void ProductFolderReaderTest::markerInTheFolderLocationDoesNotCount()
{
    // The upload folder itself sits in a folder called "Shoalmap": that says
    // nothing about the layout of the product folders inside it.
    UploadTree tree;
    // Both full paths contain "Shoalmap", but relative to the product folder L1 has only
    // "maps/a.dat" while L2 has its own marker. Matching on full paths would let L1 pass.
    QVERIFY(tree.add({"Shoalmap/uploads/L1/maps/a.dat", "Shoalmap/uploads/L2/Shoalmap/a.dat"}));
    QVERIFY(tree.writeCollection("Shoalmap/uploads/c.geojson",
                                 {UploadTree::feature("L1"), UploadTree::feature("L2")}));
    QJsonDocument document;
    ProductFolderReader reader(document);
    QStringList pending;
    MessageBoxAnswerer boxes;
    QVERIFY(!shown(reader, reader.collectProductFolders(tree.path("Shoalmap/uploads"), pending)));
    QCOMPARE(boxes.last().text,
             QStringLiteral("Found problems:\nL1: Unknown product folder layout!"));
}

void ProductFolderReaderTest::recordCarriesFilesSizesAndProperties()
{
    UploadTree tree;
    QVERIFY(tree.add({"L1/Shoalmap/a.dat", "L1/Shoalmap/sub/b.dat"}, 100));
    QVERIFY(tree.add({"L1/data.ss"}, 7));
    QJsonObject feature = UploadTree::feature("L1", -97.6543219, 35.5);
    // toObject() returns a copy, so the changed properties have to be inserted into the Feature
    // again below.
    QJsonObject properties = feature.value("properties").toObject();
    properties.insert("Description", "Two\nlines");
    properties.insert("Price", 12); // not a string: reads as empty text
    feature.insert("properties", properties);

    MessageBoxAnswerer boxes;
    const product_ptr record = readWithFeature(tree.path("L1"), feature, boxes);
    QVERIFY(record);
    QCOMPARE(boxes.count(), 0);
    // The record's folder ends in a slash, which the loop below relies on: cutting off that many
    // characters leaves a relative path with no leading slash.
    QCOMPARE(record->productFolder, tree.path("L1") + "/");
    QStringList files;
    for (const FileDetails &file : qAsConst(record->productFiles)) {
        // Reading fills in only the file information; name, hash and URL are still empty at this
        // stage.
        QVERIFY(file.name.isEmpty() && file.sha1.isEmpty() && file.url.isEmpty());
        files << file.fileInfo.filePath().mid(record->productFolder.size());
    }
    // The order of the files in the record is not part of the check. QStringList::sort() is
    // case-sensitive by default, which puts "Shoalmap" before "data.ss".
    files.sort();
    QCOMPARE(files, QStringList({"Shoalmap/a.dat", "Shoalmap/sub/b.dat", "data.ss"}));
    // Two files of 100 bytes and one of 7 give 207, so files in subfolders count and directories
    // add nothing.
    QCOMPARE(record->totalSize, 207.0);
    // The folder holds both markers, and the top-level directory wins over "data.ss".
    QCOMPARE(record->properties.MediaLayout, 1);
    QCOMPARE(record->properties.LayerID, QStringLiteral("L1"));
    QCOMPARE(record->properties.Lake_Name, QStringLiteral("Lake L1"));
    QCOMPARE(record->properties.Description, QStringLiteral("Two\nlines"));
    QVERIFY(record->properties.Price.isEmpty());
    // QCOMPARE on doubles allows a relative difference of about 1e-12, so rounding to six
    // decimals, -97.654322, would already fail.
    QCOMPARE(record->properties.pointX, -97.6543219);
    QCOMPARE(record->properties.pointY, 35.5);
    QVERIFY(record->properties.isComplete());
}

void ProductFolderReaderTest::incompleteFeatureShowsBoxAndTakesFolderName()
{
    UploadTree tree;
    QVERIFY(tree.add({"L1/Shoalmap/a.dat"}));
    // The texts are all present and only the first coordinate is null. That alone makes the record
    // incomplete, and it is reported with the same message as a Feature that was not found.
    QJsonObject feature = UploadTree::feature(
        "L1", QJsonObject {{"Lake_Name", "Lake"}, {"COUNTY", "C"}, {"STATE", "S"}},
        QJsonObject {{"type", "Point"}, {"coordinates", QJsonArray {QJsonValue(), 35.0}}});
    MessageBoxAnswerer boxes;
    const product_ptr record = readWithFeature(tree.path("L1"), feature, boxes);
    QVERIFY(record);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().text, QStringLiteral("L1: Not found product \"Feature\" record!"));
    // The null coordinate becomes NaN rather than 0, which keeps it apart from a real point at the
    // origin. The valid second coordinate is still read.
    QVERIFY(std::isnan(record->properties.pointX));
    QCOMPARE(record->properties.pointY, 35.0);
    QCOMPARE(record->properties.Lake_Name, QStringLiteral("Lake"));
    QVERIFY(!record->properties.isComplete());
}

void ProductFolderReaderTest::missingGeometryLeavesPointAtOrigin()
{
    UploadTree tree;
    QVERIFY(tree.add({"L1/data.ss"}));
    QJsonObject feature = UploadTree::feature(
        "L1", QJsonObject {{"Lake_Name", "Lake"}, {"COUNTY", "C"}, {"STATE", "S"}}, QJsonValue());
    // Removes the key itself, so the Feature has no geometry member at all instead of a null one.
    feature.remove("geometry");
    MessageBoxAnswerer boxes;
    const product_ptr record = readWithFeature(tree.path("L1"), feature, boxes);
    QVERIFY(record);
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(record->properties.pointX, 0.0);
    QCOMPARE(record->properties.pointY, 0.0);
    // With the same texts as in the incomplete case, a missing geometry still counts as complete:
    // the point stays at 0, 0, and only an unusable coordinate spoils the record.
    QVERIFY(record->properties.isComplete());
}

void ProductFolderReaderTest::singleFolderUsesEarlierCollection()
{
    UploadTree collection;
    QVERIFY(collection.add({"P7/Shoalmap/a.dat"}));
    QVERIFY(collection.writeCollection("c.geojson", {UploadTree::feature("P7")}));
    QJsonDocument document;
    ProductFolderReader reader(document);
    QStringList pending;
    QVERIFY(shown(reader, reader.collectProductFolders(collection.path(), pending)));

    UploadTree single;
    QVERIFY(single.add({"P7/Shoalmap/b.dat"}));
    // This folder has no collection file, so the document loaded by the previous call stays in
    // place, while the pending list is replaced by the single folder.
    QVERIFY(shown(reader, reader.collectProductFolders(single.path("P7"), pending)));
    QCOMPARE(pending, QStringList {single.path("P7")});
    MessageBoxAnswerer boxes;
    const product_ptr record = shown(reader, reader.readProductFolder(pending.first()));
    QVERIFY(record);
    QCOMPARE(boxes.count(), 0);
    // The lake name can only come from the first tree's collection, since the second tree has
    // none.
    QCOMPARE(record->properties.Lake_Name, QStringLiteral("Lake P7"));
}

void ProductFolderReaderTest::listingSkipsDotEntries()
{
    UploadTree tree;
    QVERIFY(tree.add({"b.dat", ".hidden", ".config/", "A/", "c.txt"}));
    QStringList names;
    for (const QFileInfo &entry : ProductFolderReader::listingEntries(tree.path()))
        names << entry.fileName();
    // Compared without sorting first, so the order of the listing is checked along with its
    // content.
    QCOMPARE(names, QStringList({"A", "b.dat", "c.txt"}));
}

void ProductFolderReaderTest::typeText_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("type");
    QTest::newRow("folder") << "maps/"
                            << "File folder";
    // The text after the last dot, in upper case, is used for folders too; "File folder" appears
    // only when the folder's name has no dot.
    QTest::newRow("folder with dot") << "a.b/"
                                     << "File B";
    QTest::newRow("file") << "chart.dat"
                          << "File DAT";
    QTest::newRow("two dots") << "x.tar.gz"
                              << "File GZ";
    // A file without an extension gets an empty text, with no "File" in front.
    QTest::newRow("no extension") << "README"
                                  << "";
}

void ProductFolderReaderTest::typeText()
{
    QFETCH(QString, entry);
    QFETCH(QString, type);
    UploadTree tree;
    QVERIFY(tree.add({entry}));
    QString name = entry;
    // The trailing slash only tells the tree to create a directory. It is cut off here because
    // QFileInfo sees an empty file name, and so no suffix, in a path that ends in a slash.
    if (name.endsWith('/'))
        name.chop(1);
    QCOMPARE(ProductFolderReader::typeText(QFileInfo(tree.path(name))), type);
}

void ProductFolderReaderTest::recursiveListingIncludesDotEntries()
{
    UploadTree tree;
    QVERIFY(tree.add({"a/b.dat", "c.dat"}));
    QStringList below;
    for (const QFileInfo &entry : ProductFolderReader::listEntriesRecursively(QDir(tree.path())))
        below << entry.filePath().mid(tree.path().size() + 1);
    below.sort();
    // "." and ".." are listed for the root and again for the subfolder, but never descended into,
    // so three real entries give seven. Code that counts or adds up files from this listing has to
    // filter them out.
    QCOMPARE(below, QStringList({".", "..", "a", "a/.", "a/..", "a/b.dat", "c.dat"}));
}

// Supplies main() with the application object that message boxes need. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ProductFolderReaderTest)
#include "ProductFolderReaderTest.moc"
