// The distributor product form without a server: its fields and tab order, filling
// from a product, reading back (numbers in the C locale, the centroid fallback and
// its two error texts) and the buttons, with the SKU check asked for and answered
// by signals while the form stays open.
#include "MessageBoxAnswerer.h"

#include "ui/DialogDistributorProduct.h"
#include "ui/FocusOutline.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <boost/make_shared.hpp>

#include <cmath>
#include <limits>

namespace {

// Stands for a coordinate that is not set. It compares unequal even to itself, so the tests look
// for it with std::isnan.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A new product for each call, so a test may change it freely. The point and the centroid differ
// on purpose: the coordinates found afterwards tell which of the two the form used.
product_ptr sampleProduct()
{
    auto product = boost::make_shared<ProductDetails>();
    FeatureProperties &p = product->properties;
    p.LayerID = "L1";
    p.skuPrefix = "PFX-";
    p.Lake_Name = "Grand Lake";
    p.COUNTY = "Delaware";
    p.STATE = "Oklahoma";
    p.Description = "First line\nSecond line";
    p.Visibility = "True";
    p.CentroidX = "-94.85";
    p.CentroidY = "36.55";
    p.MediaLayout = 2;
    // More decimals than the form shows, so that fillsFieldsFromProduct() can see the rounding to
    // five places.
    p.pointX = -97.6543219;
    p.pointY = 35.1;
    return product;
}

// Finds a widget of the form by object name and type, at any depth. The result is null if either
// does not match, and most callers use it unchecked, so renaming a widget in the form means
// renaming it here. The form keeps ownership.
template<typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

} // namespace

// The tests take the place of both the user and the upload run: they hand the form a product, put
// texts into its fields, and then either call readFields() directly or press a button. For the SKU
// check they receive skuCheckRequested and answer through skuChecked(), so no thread or server is
// needed.
class DialogDistributorProductTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formHasEveryFieldInTabOrder();
    void keyboardFocusIsOutlined_data();
    void keyboardFocusIsOutlined();
    void fillsFieldsFromProduct();
    void emptyPointFieldsForUnsetPoint();
    void readsEveryFieldBack();
    void settlesThePoint_data();
    void settlesThePoint();
    void buttons_data();
    void buttons();
    void secondOkWaitsForTheAnswer();
};

void DialogDistributorProductTest::initTestCase()
{
    // Resources linked in from a static library are not registered by themselves; this call does
    // it before the first form is built.
    Q_INIT_RESOURCE(images);
    // Numbers are read with a "." whatever the user's locale says.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void DialogDistributorProductTest::formHasEveryFieldInTabOrder()
{
    DialogDistributorProduct dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("DialogDistributorProduct"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Distributor Product Form"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.size(), QSize(780, 585));

    // The expected tab order from the first field to the last button. It is also the filter for
    // the walk below, so a new field has to be added here to be checked at all.
    const QStringList order {"lineEdit_name",
                             "lineEdit_sku",
                             "lineEdit_county",
                             "lineEdit_state",
                             "lineEdit_statePrefix",
                             "plainTextEdit_description",
                             "lineEdit_price",
                             "lineEdit_promo",
                             "lineEdit_vendor",
                             "lineEdit_version",
                             "lineEdit_altVersion",
                             "lineEdit_priority",
                             "checkBoxVisibile",
                             "lineEdit_groupID",
                             "lineEdit_groupDisplayType",
                             "lineEdit_resolution",
                             "lineEdit_layerDescriptor",
                             "lineEdit_layerType",
                             "lineEdit_acres",
                             "lineEdit_centroidX",
                             "lineEdit_centroidY",
                             "lineEdit_centroidX_alt",
                             "lineEdit_centroidY_alt",
                             "lineEdit_alt1",
                             "lineEdit_alt2",
                             "lineEdit_prefix",
                             "lineEdit_pointE",
                             "lineEdit_pointN",
                             "pushButton_cancel",
                             "pushButton_ok"};
    QWidget *widget = child<QWidget>(&dialog, "lineEdit_name");
    QVERIFY(widget);
    QStringList seen;
    // Follows the focus chain, which also holds labels and inner widgets, and passes over whatever
    // takes no focus or is not in the list. The chain is a ring: if a listed widget were missing
    // from it, the walk would come round to "lineEdit_name" again and the comparison would fail.
    for (int i = 0; i < order.size(); ++i) {
        seen << widget->objectName();
        do {
            widget = widget->nextInFocusChain();
        } while (widget->focusPolicy() == Qt::NoFocus || !order.contains(widget->objectName()));
    }
    QCOMPARE(seen, order);

    const QList<QPair<const char *, const char *>> labels {
        {"label_name", "Name"},
        {"label_sku", "Sku"},
        {"label_statePrefix", "State Prefix"},
        {"label_altVersion", "Alt. Version"},
        {"label_visibility", "Visible"},
        {"label_centroidX", "Centroid X (lon)"},
        {"label_centroidY_alt", "Centroid Y Alt"},
        {"label_pointCoordinates", "Point Coordinates"},
        {"label_pointE", "Longitude"},
        {"label_pointN", "Latitude"}};
    for (const auto &label : labels)
        QCOMPARE(child<QLabel>(&dialog, label.first)->text(), QLatin1String(label.second));
    QCOMPARE(child<QLabel>(&dialog, "label_pointCoordinates")->font().pointSize(), 10);
    QCOMPARE(child<QPushButton>(&dialog, "pushButton_ok")->text(), QStringLiteral("Ok"));
    QCOMPARE(child<QPushButton>(&dialog, "pushButton_cancel")->maximumSize(), QSize(105, 36));
    // The box has no text of its own, because label_visibility beside it says "Visible".
    QVERIFY(child<QCheckBox>(&dialog, "checkBoxVisibile")->text().isEmpty());
    QVERIFY(!child<QCheckBox>(&dialog, "checkBoxVisibile")->isChecked());
}

void DialogDistributorProductTest::keyboardFocusIsOutlined_data()
{
    QTest::addColumn<QString>("control");
    for (const char *name : {"lineEdit_name", "plainTextEdit_description", "checkBoxVisibile",
                             "lineEdit_pointN", "pushButton_cancel", "pushButton_ok"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void DialogDistributorProductTest::keyboardFocusIsOutlined()
{
    // The buttons show no focus of their own: the outline is where the focus is.
    QFETCH(QString, control);
    DialogDistributorProduct dialog;
    dialog.show();
    // A widget gets the real keyboard focus only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto *outline = dialog.findChild<FocusOutline *>();
    QVERIFY(outline);
    QWidget *widget = child<QWidget>(&dialog, qPrintable(control));
    QVERIFY(widget);
    // Moves the focus for the same reason as the Tab key does.
    widget->setFocus(Qt::TabFocusReason);
    QCOMPARE(dialog.focusWidget(), widget);
    QCOMPARE(outline->target(), widget);
    QVERIFY(outline->isVisible());
    // The geometry of the outline is in the coordinates of its parent, so the corner of the widget
    // is mapped there first; its own position would be relative to whatever container it sits in.
    // The outline has to surround the whole widget, not merely touch it.
    QVERIFY(outline->geometry().contains(
        QRect(widget->mapTo(outline->parentWidget(), QPoint(0, 0)), widget->size())));
}

void DialogDistributorProductTest::fillsFieldsFromProduct()
{
    DialogDistributorProduct dialog;
    // The test keeps this pointer, as the form writes its fields back into the same product.
    product_ptr product = sampleProduct();
    product->properties.Visibility = "true"; // only "True" ticks the box
    dialog.setProduct(product);
    // The prefix stands in the label and the field holds the layer ID alone, so the user cannot
    // edit the prefix.
    QCOMPARE(child<QLabel>(&dialog, "label_sku")->text(), QStringLiteral("Sku: PFX-"));
    QCOMPARE(child<QLineEdit>(&dialog, "lineEdit_sku")->text(), QStringLiteral("L1"));
    QCOMPARE(child<QLineEdit>(&dialog, "lineEdit_name")->text(), QStringLiteral("Grand Lake"));
    QCOMPARE(child<QPlainTextEdit>(&dialog, "plainTextEdit_description")->toPlainText(),
             QStringLiteral("First line\nSecond line"));
    QVERIFY(!child<QCheckBox>(&dialog, "checkBoxVisibile")->isChecked());
    // Shown with five decimals: -97.6543219 becomes -97.65432, and 35.1 is filled up to 35.10000.
    QCOMPARE(child<QLineEdit>(&dialog, "lineEdit_pointE")->text(), QStringLiteral("-97.65432"));
    QCOMPARE(child<QLineEdit>(&dialog, "lineEdit_pointN")->text(), QStringLiteral("35.10000"));

    // Reading back writes the unticked box as "False".
    QVERIFY(dialog.readFields());
    QCOMPARE(product->properties.Visibility, QStringLiteral("False"));
}

void DialogDistributorProductTest::emptyPointFieldsForUnsetPoint()
{
    DialogDistributorProduct dialog;
    product_ptr product = sampleProduct();
    // Only one coordinate is unset. Its field stays empty while the other is still filled in.
    product->properties.pointX = NaN;
    dialog.setProduct(product);
    QVERIFY(child<QLineEdit>(&dialog, "lineEdit_pointE")->text().isEmpty());
    QCOMPARE(child<QLineEdit>(&dialog, "lineEdit_pointN")->text(), QStringLiteral("35.10000"));
    QVERIFY(child<QCheckBox>(&dialog, "checkBoxVisibile")->isChecked());

    // "Ok" with numeric centroids sets the point to (CentroidX, CentroidY).
    QVERIFY(dialog.readFields());
    // Both coordinates come from the centroid, also the latitude that was set: 35.1 gives way to
    // 36.55, as a point is never put together from two sources.
    QCOMPARE(product->properties.pointX, -94.85);
    QCOMPARE(product->properties.pointY, 36.55);
    QVERIFY(product->properties.isComplete());
}

// Pairs each line edit with the member it belongs to, so that two fields swapped in the form are
// found. A new text field needs a line in this table.
void DialogDistributorProductTest::readsEveryFieldBack()
{
    DialogDistributorProduct dialog;
    product_ptr product = sampleProduct();
    dialog.setProduct(product);
    // Give every text field a distinct text and check where each one lands.
    const QList<QPair<const char *, QString FeatureProperties::*>> fields {
        {"lineEdit_name", &FeatureProperties::Lake_Name},
        {"lineEdit_sku", &FeatureProperties::LayerID},
        {"lineEdit_county", &FeatureProperties::COUNTY},
        {"lineEdit_state", &FeatureProperties::STATE},
        {"lineEdit_statePrefix", &FeatureProperties::State_prefix},
        {"lineEdit_price", &FeatureProperties::Price},
        {"lineEdit_promo", &FeatureProperties::Promo},
        {"lineEdit_vendor", &FeatureProperties::Vendor},
        {"lineEdit_version", &FeatureProperties::Version},
        {"lineEdit_altVersion", &FeatureProperties::Alt_Version},
        {"lineEdit_priority", &FeatureProperties::Priority},
        {"lineEdit_groupID", &FeatureProperties::GroupID},
        {"lineEdit_groupDisplayType", &FeatureProperties::GroupDisplayType},
        {"lineEdit_resolution", &FeatureProperties::Resolution},
        {"lineEdit_layerDescriptor", &FeatureProperties::LayerDescriptor},
        {"lineEdit_layerType", &FeatureProperties::LayerType},
        {"lineEdit_acres", &FeatureProperties::ACRES},
        {"lineEdit_centroidX", &FeatureProperties::CentroidX},
        {"lineEdit_centroidY", &FeatureProperties::CentroidY},
        {"lineEdit_centroidX_alt", &FeatureProperties::CentroidX_alt},
        {"lineEdit_centroidY_alt", &FeatureProperties::CentroidY_alt},
        {"lineEdit_alt1", &FeatureProperties::Alt1},
        {"lineEdit_alt2", &FeatureProperties::Alt2},
        {"lineEdit_prefix", &FeatureProperties::prefix}};
    // The text is the name of the field with a mark, such as "lineEdit_price!", and so different
    // for each. The centroid fields hold no numbers after this; readFields() succeeds only because
    // the two point fields are given numbers below.
    for (const auto &field : fields)
        child<QLineEdit>(&dialog, field.first)->setText(QLatin1String(field.first) + "!");
    child<QPlainTextEdit>(&dialog, "plainTextEdit_description")->setPlainText("a\nb");
    child<QLineEdit>(&dialog, "lineEdit_pointE")->setText("-95.5");
    // Spaces around a number are accepted.
    child<QLineEdit>(&dialog, "lineEdit_pointN")->setText(" 36.25 ");

    QVERIFY(dialog.readFields());
    const FeatureProperties &p = product->properties;
    for (const auto &field : fields)
        QCOMPARE(p.*field.second, QLatin1String(field.first) + "!");
    QCOMPARE(p.Description, QStringLiteral("a\nb"));
    QCOMPARE(p.Visibility, QStringLiteral("True"));
    // The prefix and the media layout have no field to edit them, so reading back must leave them
    // as they were.
    QCOMPARE(p.skuPrefix, QStringLiteral("PFX-"));
    QCOMPARE(p.MediaLayout, 2);
    QCOMPARE(p.pointX, -95.5);
    QCOMPARE(p.pointY, 36.25);
}

// Each row gives the texts of the point and the centroid, then the point expected or the error
// text. The order of preference is the point fields if both hold finite numbers, then the centroid
// if both do, and otherwise an error.
void DialogDistributorProductTest::settlesThePoint_data()
{
    QTest::addColumn<QString>("pointE");
    QTest::addColumn<QString>("pointN");
    QTest::addColumn<QString>("centroidX");
    QTest::addColumn<QString>("centroidY");
    QTest::addColumn<double>("x"); // NaN: no point
    QTest::addColumn<double>("y");
    QTest::addColumn<QString>("problem");

    // Compared character by character with the message box, so the wording here and in the form
    // has to change together.
    const QString badY = "Incorrect or missing value in field CetroidY (lat).";
    const QString badX = "Incorrect or missing value in field CetroidX (lon).";
    // The centroid is valid too, but 1 and 2 must not be used while the point fields are good.
    QTest::newRow("point fields") << "-95.5"
                                  << "36.5"
                                  << "1"
                                  << "2" << -95.5 << 36.5 << "";
    // One good point field is not enough: the longitude becomes -94.25 from the centroid, and the
    // -95.5 is dropped.
    QTest::newRow("one point field empty") << "-95.5"
                                           << ""
                                           << "-94.25"
                                           << "36.75" << -94.25 << 36.75 << "";
    // With the German locale set in initTestCase() "-95,5" would read as -95.5. The form reads in
    // the C locale, where it is no number, and falls back to the centroid.
    QTest::newRow("decimal comma is no number") << "-95,5"
                                                << "36,5"
                                                << "-94.25"
                                                << "36.75" << -94.25 << 36.75 << "";
    // "inf" can be read as a number, so a check for readable text alone would let it through; the
    // value must be finite as well.
    QTest::newRow("infinite point") << "inf"
                                    << "1"
                                    << "3"
                                    << "4" << 3.0 << 4.0 << "";
    // Under C locale rules as QString reads them, a comma between thousands makes the text
    // invalid, so this is not 1000.5.
    QTest::newRow("group separator") << "1,000.5"
                                     << "2"
                                     << "5"
                                     << "6" << 5.0 << 6.0 << "";
    // The good longitude is of no use alone: both coordinates end up unset.
    QTest::newRow("no centroid latitude") << ""
                                          << ""
                                          << "-94.25"
                                          << "" << NaN << NaN << badY;
    QTest::newRow("bad centroid latitude") << ""
                                           << ""
                                           << "-94.25"
                                           << "north" << NaN << NaN << badY;
    QTest::newRow("bad centroid longitude") << "x"
                                            << "y"
                                            << "west"
                                            << "36.75" << NaN << NaN << badX;
    // "nan" is like "inf" above: readable as a number, but no usable longitude.
    QTest::newRow("undefined centroid longitude") << ""
                                                  << ""
                                                  << "nan"
                                                  << "36.75" << NaN << NaN << badX;
}

void DialogDistributorProductTest::settlesThePoint()
{
    QFETCH(QString, pointE);
    QFETCH(QString, pointN);
    QFETCH(QString, centroidX);
    QFETCH(QString, centroidY);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(QString, problem);

    DialogDistributorProduct dialog;
    product_ptr product = sampleProduct();
    dialog.setProduct(product);
    child<QLineEdit>(&dialog, "lineEdit_pointE")->setText(pointE);
    child<QLineEdit>(&dialog, "lineEdit_pointN")->setText(pointN);
    child<QLineEdit>(&dialog, "lineEdit_centroidX")->setText(centroidX);
    child<QLineEdit>(&dialog, "lineEdit_centroidY")->setText(centroidY);

    // Has to exist before readFields(), so that a box shown during that call is caught and
    // recorded.
    MessageBoxAnswerer boxes;
    // Succeeds exactly when a point could be settled.
    QCOMPARE(dialog.readFields(), problem.isEmpty());
    // The centroid texts are written back in every case.
    QCOMPARE(product->properties.CentroidX, centroidX);
    QCOMPARE(product->properties.CentroidY, centroidY);
    if (problem.isEmpty()) {
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(product->properties.pointX, x);
        QCOMPARE(product->properties.pointY, y);
    } else {
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().title, QStringLiteral("Distributor Product Form"));
        QCOMPARE(boxes.last().text, problem);
        QCOMPARE(boxes.last().icon, QMessageBox::Critical);
        // The sample product came with a valid point. After the error it must be gone, or the
        // product would still pass as complete with coordinates the user has just replaced.
        QVERIFY(std::isnan(product->properties.pointX));
        QVERIFY(std::isnan(product->properties.pointY));
        QVERIFY(!product->properties.isComplete());
    }
}

// Each row presses one button and lets the test play the checker. The expected name shows whether
// the fields were written back, apart from how the form closed.
void DialogDistributorProductTest::buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("checker"); // something answers the SKU check
    QTest::addColumn<QString>("answers"); // the checker's answers in order: f(ree), t(aken)
    QTest::addColumn<int>("result"); // how the form closed; -1: still open
    QTest::addColumn<QString>("name"); // the product's name afterwards
    // Without anything to check the SKU, "Ok" writes the fields back but cannot
    // accept. "Cancel" never writes them.
    QTest::newRow("cancel") << "pushButton_cancel" << true << "" << int(QDialog::Rejected)
                            << "Grand Lake";
    // Closes as rejected, like "Cancel", but the new name is already in the product.
    QTest::newRow("ok without a checker")
        << "pushButton_ok" << false << "" << int(QDialog::Rejected) << "Renamed";
    QTest::newRow("ok, SKU free") << "pushButton_ok" << true << "f" << int(QDialog::Accepted)
                                  << "Renamed";
    // The form stays open for another SKU, with the fields already written back.
    QTest::newRow("ok, SKU taken: stays open") << "pushButton_ok" << true << "t" << -1 << "Renamed";
}

void DialogDistributorProductTest::buttons()
{
    QFETCH(QString, button);
    QFETCH(bool, checker);
    QFETCH(QString, answers);
    QFETCH(int, result);
    QFETCH(QString, name);
    product_ptr product = sampleProduct();
    DialogDistributorProduct form;
    form.setProduct(product);
    QList<product_ptr> asked;
    // Leaving the signal unconnected is what having no checker means to the form.
    if (checker)
        connect(&form, &DialogDistributorProduct::skuCheckRequested, this,
                [&](product_ptr edited) { asked.append(edited); });
    // Neither Rejected (0) nor Accepted (1), so it shows that the form has not closed.
    int closed = -1;
    connect(&form, &QDialog::finished, this, [&](int code) { closed = code; });
    // open() returns at once, unlike exec(), which would keep the test from pressing buttons and
    // giving answers.
    form.open();
    QVERIFY(form.isVisible());
    child<QLineEdit>(&form, "lineEdit_name")->setText("Renamed");
    QTest::mouseClick(child<QPushButton>(&form, qPrintable(button)), Qt::LeftButton);

    // Empty for the rows without an answer, which go straight to the checks below.
    for (const QChar answer : answers) {
        // Asked once, with a copy of the fields as read back; the form waits.
        QCOMPARE(asked.size(), 1);
        // The checker works on its own copy, so what happens to the product of the form meanwhile
        // does not reach it.
        QVERIFY(asked.first() != product);
        QCOMPARE(asked.first()->properties.Lake_Name, QStringLiteral("Renamed"));
        QVERIFY(form.isCheckingSku());
        QVERIFY(!child<QPushButton>(&form, "pushButton_ok")->isEnabled());
        QCOMPARE(closed, -1);
        // true means that the SKU is free. The form closes or comes back within this call, as the
        // checks below do not wait.
        form.skuChecked(answer == 'f');
    }
    QCOMPARE(closed, result);
    QCOMPARE(form.isVisible(), result == -1);
    QVERIFY(!form.isCheckingSku());
    QVERIFY(child<QPushButton>(&form, "pushButton_ok")->isEnabled());
    QCOMPARE(product->properties.Lake_Name, name);
    if (button == QLatin1String("pushButton_cancel"))
        QVERIFY(asked.isEmpty());
}

// Takes one form through two checks, the first answered "taken" and the second "free", and tries
// in between what must have no effect: a second press and an answer nobody asked for.
void DialogDistributorProductTest::secondOkWaitsForTheAnswer()
{
    QStringList asked; // the SKU of each check
    int closed = -1;
    DialogDistributorProduct form;
    form.setProduct(sampleProduct());
    // Records the full SKU, prefix and layer ID together: "PFX-" and "L1" give "PFX-L1".
    connect(&form, &DialogDistributorProduct::skuCheckRequested, this,
            [&](product_ptr edited) { asked.append(edited->properties.sku()); });
    connect(&form, &QDialog::finished, this, [&](int code) { closed = code; });
    form.open();
    QPushButton *ok = child<QPushButton>(&form, "pushButton_ok");
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(!ok->isEnabled());
    // Pressed again while the first check runs: nothing more is asked.
    QMetaObject::invokeMethod(ok, "click");
    QCOMPARE(asked, QStringList {"PFX-L1"});
    form.skuChecked(false); // taken: the form stays, "Ok" is back
    QVERIFY(ok->isEnabled());
    QCOMPARE(closed, -1);
    form.skuChecked(true); // late, unasked: ignored
    QCOMPARE(closed, -1);

    // Another SKU: the whole read-back and the check again.
    child<QLineEdit>(&form, "lineEdit_sku")->setText("L2");
    QTest::mouseClick(ok, Qt::LeftButton);
    // The second request carries the new text, so the fields were read again and not kept from the
    // first check.
    QCOMPARE(asked, (QStringList {"PFX-L1", "PFX-L2"}));
    form.skuChecked(true);
    QCOMPARE(closed, int(QDialog::Accepted));
    // The product of the form holds the SKU that was accepted, not the one it was opened with.
    QCOMPARE(form.product()->properties.LayerID, QStringLiteral("L2"));
}

// Supplies the main function with the application object that the widgets need. The class is
// declared in a .cpp file, so its moc output has to be included below.
QTEST_MAIN(DialogDistributorProductTest)
#include "DialogDistributorProductTest.moc"
