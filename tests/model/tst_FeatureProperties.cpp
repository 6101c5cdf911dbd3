/*
 * Checks how a FeatureProperties record is filled from a GeoJSON feature, emptied, judged complete
 * and turned into a SKU. Tests that need to see a change start from filledRecord(), whose fields
 * hold old values; the reading rows start from a fresh record, whose point is 0, 0 and not the NaN
 * of a cleared one. A coordinate that is NaN or infinite makes a record incomplete, while 0
 * counts, so how a bad coordinate is read decides whether the record passes.
 */
#include "model/FeatureProperties.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Malformed JSON comes back as an empty object, which readFeature() rejects, so a typing error in
// a row cannot pass as an empty feature.
QJsonObject parse(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// A record with every field set, so that reading can be seen to change it or not.
FeatureProperties filledRecord()
{
    FeatureProperties record;
    // textField() gives a pointer into the record, so the loop reaches the text members by key.
    // The fields set below it are not among these keys.
    for (const QString &key : FeatureProperties::textKeys())
        *record.textField(key) = QStringLiteral("old ") + key;
    record.skuPrefix = QStringLiteral("PFX-");
    record.pointX = 1.5;
    record.pointY = 2.5;
    record.MediaLayout = 2;
    return record;
}

// Compares doubles so that NaN equals NaN.
bool sameCoordinate(double a, double b)
{
    // NaN is unequal to itself under ==, so it needs its own test; a NaN against a number is still
    // a difference.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

} // namespace

class TestFeatureProperties : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryTextField();
    void readFeature_data();
    void readFeature();
    void clear_data();
    void clear();
    void isComplete_data();
    void isComplete();
    void sku_data();
    void sku();
};

void TestFeatureProperties::readsEveryTextField()
{
    // The fixed count makes an added or removed key show up here.
    QCOMPARE(FeatureProperties::textKeys().size(), 26);
    QVERIFY(!FeatureProperties::textKeys().contains(QStringLiteral("skuPrefix")));

    QJsonObject properties;
    for (const QString &key : FeatureProperties::textKeys())
        properties.insert(key, QStringLiteral("new ") + key);
    // Decoys: a feature that carries these two must not change the record's own values.
    properties.insert(QStringLiteral("skuPrefix"), QStringLiteral("ignored"));
    properties.insert(QStringLiteral("MediaLayout"), 1);

    FeatureProperties record = filledRecord();
    record.readFeature(QJsonObject {{"type", "Feature"}, {"properties", properties}});
    for (const QString &key : FeatureProperties::textKeys())
        QCOMPARE(*record.textField(key), QStringLiteral("new ") + key);
    // The loop above finds the fields through textField(), so it would miss a key tied to the
    // wrong member. These two checks name the members directly.
    QCOMPARE(record.LayerID, QStringLiteral("new LayerID"));
    QCOMPARE(record.State_prefix, QStringLiteral("new State_prefix"));
    // Neither taken from the file: the prefix comes from the server, the layout
    // from the folder.
    QCOMPARE(record.skuPrefix, QStringLiteral("PFX-"));
    QCOMPARE(record.MediaLayout, 2);
}

void TestFeatureProperties::readFeature_data()
{
    QTest::addColumn<QString>("feature"); // JSON; read into a fresh record
    QTest::addColumn<QString>("layerId");
    QTest::addColumn<QString>("lakeName");
    QTest::addColumn<double>("pointX");
    QTest::addColumn<double>("pointY");
    QTest::addColumn<bool>("complete");

    const QString texts = QStringLiteral(
        R"("properties": {"LayerID": "L-1", "Lake_Name": "Mirren", "COUNTY": "Cook", "STATE": "MN"})");
    QTest::newRow("point")
        << QStringLiteral(R"({%1, "geometry": {"type": "Point", "coordinates": [-92.5, 47.25]}})")
               .arg(texts)
        << "L-1"
        << "Mirren" << -92.5 << 47.25 << true;
    // With no geometry the point stays as it was, 0 and 0 in a fresh record, which is finite and
    // so complete.
    QTest::newRow("no geometry keeps fresh point") << QStringLiteral("{%1}").arg(texts) << "L-1"
                                                   << "Mirren" << 0.0 << 0.0 << true;
    QTest::newRow("not a point")
        << QStringLiteral(
               R"({%1, "geometry": {"type": "Polygon", "coordinates": [[1, 2], [3, 4]]}})")
               .arg(texts)
        << "L-1"
        << "Mirren" << 0.0 << 0.0 << true;
    // Null becomes NaN, unlike the text or missing value in the next row, which leaves 0; so this
    // record is incomplete and that one complete.
    QTest::newRow("null coordinate")
        << QStringLiteral(R"({%1, "geometry": {"type": "Point", "coordinates": [null, 47]}})")
               .arg(texts)
        << "L-1"
        << "Mirren" << notANumber << 47.0 << false;
    QTest::newRow("text and missing coordinate")
        << QStringLiteral(R"({%1, "geometry": {"type": "Point", "coordinates": ["-92"]}})")
               .arg(texts)
        << "L-1"
        << "Mirren" << 0.0 << 0.0 << true;
    QTest::newRow("coordinates not an array")
        << QStringLiteral(R"({%1, "geometry": {"type": "Point", "coordinates": 5}})").arg(texts)
        << "L-1"
        << "Mirren" << 0.0 << 0.0 << true;
    // Values of another type are not converted: the number 1201 leaves LayerID empty.
    QTest::newRow("values not text")
        << QStringLiteral(R"({"properties": {"LayerID": 1201, "Lake_Name": null,
                              "COUNTY": true, "STATE": "MN"}})")
        << ""
        << "" << 0.0 << 0.0 << false;
    // The geometry is read even without properties; it is the empty texts that make the record
    // incomplete.
    QTest::newRow("no properties")
        << QStringLiteral(R"({"type": "Feature", "geometry": {"type": "Point",
                              "coordinates": [3, 4]}})")
        << ""
        << "" << 3.0 << 4.0 << false;
}

void TestFeatureProperties::readFeature()
{
    QFETCH(QString, feature);
    QFETCH(QString, layerId);
    QFETCH(QString, lakeName);
    QFETCH(double, pointX);
    QFETCH(double, pointY);
    QFETCH(bool, complete);

    const QJsonObject object = parse(feature);
    QVERIFY(!object.isEmpty());
    FeatureProperties record;
    record.readFeature(object);
    QCOMPARE(record.LayerID, layerId);
    QCOMPARE(record.Lake_Name, lakeName);
    QVERIFY2(sameCoordinate(record.pointX, pointX), qPrintable(QString::number(record.pointX)));
    QVERIFY2(sameCoordinate(record.pointY, pointY), qPrintable(QString::number(record.pointY)));
    QCOMPARE(record.isComplete(), complete);
}

void TestFeatureProperties::clear_data()
{
    QTest::addColumn<bool>("byReading"); // readFeature of an empty object instead of clear()
    QTest::newRow("clear") << false;
    QTest::newRow("reading an empty feature") << true;
}

void TestFeatureProperties::clear()
{
    QFETCH(bool, byReading);
    FeatureProperties record = filledRecord();
    // An empty feature resets the whole record, skuPrefix and MediaLayout included, whereas
    // readsEveryTextField() shows both surviving a feature with properties.
    if (byReading)
        record.readFeature(QJsonObject());
    else
        record.clear();
    for (const QString &key : FeatureProperties::textKeys())
        QVERIFY2(record.textField(key)->isEmpty(), qPrintable(key));
    QVERIFY(record.skuPrefix.isEmpty());
    // Cleared coordinates are NaN and not 0, since 0, 0 counts as a set point and would let an
    // unset one pass isComplete().
    QVERIFY(std::isnan(record.pointX));
    QVERIFY(std::isnan(record.pointY));
    QCOMPARE(record.MediaLayout, 0);
    QVERIFY(!record.isComplete());
}

void TestFeatureProperties::isComplete_data()
{
    QTest::addColumn<QString>("emptied"); // text field left empty, or none
    QTest::addColumn<double>("pointX");
    QTest::addColumn<double>("pointY");
    QTest::addColumn<bool>("complete");

    // Apart from the first three, each row spoils one needed value, so a failure names the
    // condition that broke.
    QTest::newRow("complete") << "" << 10.0 << 20.0 << true;
    QTest::newRow("zero point counts") << "" << 0.0 << 0.0 << true;
    QTest::newRow("other fields not needed") << "Price" << 10.0 << 20.0 << true;
    QTest::newRow("no layer id") << "LayerID" << 10.0 << 20.0 << false;
    QTest::newRow("no lake name") << "Lake_Name" << 10.0 << 20.0 << false;
    QTest::newRow("no county") << "COUNTY" << 10.0 << 20.0 << false;
    QTest::newRow("no state") << "STATE" << 10.0 << 20.0 << false;
    QTest::newRow("x unset") << "" << notANumber << 20.0 << false;
    QTest::newRow("y unset") << "" << 10.0 << notANumber << false;
    // An infinite value is not NaN, so a check for NaN alone would let this row and the next
    // through.
    QTest::newRow("x infinite") << "" << infinity << 20.0 << false;
    QTest::newRow("y negative infinite") << "" << 10.0 << -infinity << false;
}

void TestFeatureProperties::isComplete()
{
    QFETCH(QString, emptied);
    QFETCH(double, pointX);
    QFETCH(double, pointY);
    QFETCH(bool, complete);

    FeatureProperties record = filledRecord();
    // An empty name means that no field is to be cleared, and must not reach textField(), whose
    // result is used as a pointer at once.
    if (!emptied.isEmpty())
        record.textField(emptied)->clear();
    record.pointX = pointX;
    record.pointY = pointY;
    QCOMPARE(record.isComplete(), complete);
}

void TestFeatureProperties::sku_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("layerId");
    QTest::addColumn<QString>("sku");

    // Plain joining: "QFD7-" and "MN-1201" give "QFD7-MN-1201". The dash is part of the prefix, as
    // the next row shows by giving "AB12".
    QTest::newRow("prefix and id") << "QFD7-"
                                   << "MN-1201"
                                   << "QFD7-MN-1201";
    QTest::newRow("no separator added") << "AB"
                                        << "12"
                                        << "AB12";
    QTest::newRow("no prefix") << ""
                               << "MN-1201"
                               << "MN-1201";
}

void TestFeatureProperties::sku()
{
    QFETCH(QString, prefix);
    QFETCH(QString, layerId);
    QFETCH(QString, sku);
    FeatureProperties record;
    record.skuPrefix = prefix;
    record.LayerID = layerId;
    QCOMPARE(record.sku(), sku);
}

QTEST_GUILESS_MAIN(TestFeatureProperties)
#include "tst_FeatureProperties.moc"
