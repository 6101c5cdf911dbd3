// Every dialog, message box and tool tip the main window can show is readable:
// the text of each label and button stands out from what is drawn behind it
// (contrast of at least 4.5 to 1, the WCAG level for normal text). The text colour
// is the one the widget draws with (its palette, as its style and any style sheet
// left it); the background is what the widget's area shows on screen (the median
// of its pixels), since labels and flat buttons draw over their dialog.

#include "ProductTableClicks.h"
#include "ServiceFixture.h"
#include "UiTestSupport.h"
#include "download/Message.h"
#include "ui/CriticalBox.h"
#include "ui/DialogDistributorProduct.h"
#include "ui/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr double ReadableContrast = 4.5;

double relativeLuminance(const QColor &colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
           + 0.0722 * linear(colour.blueF());
}

double contrastRatio(double luminance1, double luminance2)
{
    return (qMax(luminance1, luminance2) + 0.05) / (qMin(luminance1, luminance2) + 0.05);
}

// The luminance of what lies behind a text in `area` (logical pixels of the
// shot's widget): the median of the area's pixels, a few pixels in from its edges
// (frames, focus marks), as the text itself covers the lesser part.
double backgroundLuminance(const QImage &shot, const QRect &area)
{
    const qreal ratio = shot.devicePixelRatio();
    QRect inner = area;
    if (inner.width() > 12 && inner.height() > 12)
        inner.adjust(3, 3, -3, -3);
    const QRect pixels =
        QRect(inner.topLeft() * ratio, inner.size() * ratio).intersected(shot.rect());
    std::vector<double> values;
    values.reserve(std::size_t(qMax(0, pixels.width() * pixels.height())));
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            values.push_back(relativeLuminance(QColor::fromRgb(shot.pixel(x, y))));
    }
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// One label or button with text, as seen.
struct Part
{
    QString name; // object name, else the text
    QString text;
    double contrast = 0;
};

// The visible, enabled labels and buttons of `window` that show text.
QList<Part> textParts(QWidget *window)
{
    const QImage shot = window->grab().toImage();
    QList<Part> parts;
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    for (QWidget *widget : qAsConst(widgets)) {
        if (widget->window() != window || !widget->isVisible() || !widget->isEnabled())
            continue;
        QString text;
        if (const auto *label = qobject_cast<QLabel *>(widget))
            text = label->text();
        else if (const auto *button = qobject_cast<QAbstractButton *>(widget))
            text = button->text();
        else
            continue;
        if (text.trimmed().isEmpty())
            continue;
        const QPalette::ColorGroup group =
            widget->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
        const QColor foreground = widget->palette().color(group, widget->foregroundRole());
        const double background =
            backgroundLuminance(shot, QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
        Part part;
        part.name = widget->objectName().isEmpty() ? text : widget->objectName();
        part.text = text;
        part.contrast = contrastRatio(relativeLuminance(foreground), background);
        parts.append(part);
    }
    return parts;
}

// Fails the test for each part of `window` whose text is hard to read, and when
// one of the `expected` parts (object names or texts) was not seen at all.
void verifyReadable(QWidget *window, const QStringList &expected, const char *file, int line)
{
    const QList<Part> parts = textParts(window);
    QStringList seen;
    QStringList unreadable;
    for (const Part &part : parts) {
        seen << part.name << part.text;
        if (part.contrast < ReadableContrast)
            unreadable << QStringLiteral("%1 (\"%2\": %3:1)")
                              .arg(part.name,
                                   part.text.left(40).replace(QLatin1Char('\n'), QLatin1Char(' ')))
                              .arg(part.contrast, 0, 'f', 2);
    }
    for (const QString &name : expected) {
        if (!seen.contains(name)) {
            QTest::qFail(qPrintable(QStringLiteral("%1: no visible \"%2\" among %3")
                                        .arg(window->metaObject()->className(), name,
                                             seen.join(QStringLiteral(", ")))),
                         file, line);
            return;
        }
    }
    if (!unreadable.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("%1 \"%2\": hard to read: %3")
                                    .arg(window->metaObject()->className(), window->windowTitle(),
                                         unreadable.join(QStringLiteral(", ")))),
                     file, line);
}

#define VERIFY_READABLE(window, ...)                                           \
    do {                                                                       \
        verifyReadable(window, QStringList {__VA_ARGS__}, __FILE__, __LINE__); \
        if (QTest::currentTestFailed())                                        \
            return;                                                            \
    } while (false)

// Hands each modal window that opens while it lives to `handle`, once; `handle`
// checks it and closes it (at once or later).
class ModalWatcher : public QObject
{
public:
    explicit ModalWatcher(std::function<void(QWidget *)> handle)
        : m_handle(std::move(handle))
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
        m_timer.start();
    }
    int handled() const { return m_handled; }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        for (const QPointer<QWidget> &seen : qAsConst(m_seen)) {
            if (seen == modal)
                return;
        }
        m_seen.append(modal);
        ++m_handled;
        // Run outside the poll, so that the handler may open windows of its own.
        m_timer.stop();
        m_handle(modal);
        m_timer.start();
    }

    std::function<void(QWidget *)> m_handle;
    QList<QPointer<QWidget>> m_seen;
    QTimer m_timer;
    int m_handled = 0;
};

// Closes a message box with its escape or default button.
void closeBox(QWidget *widget)
{
    auto *box = qobject_cast<QMessageBox *>(widget);
    if (!box) {
        if (auto *dialog = qobject_cast<QDialog *>(widget))
            dialog->reject();
        return;
    }
    QAbstractButton *button = box->escapeButton() ? box->escapeButton() : box->defaultButton();
    if (button)
        button->click();
    else
        box->done(0);
}

} // namespace

class DialogReadabilityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cardFileDialog();
    void uploadFolderDialog();
    void messageBoxes_data();
    void messageBoxes();
    void productForm();
    void aboutBox();
    void toolTips_data();
    void toolTips();

private:
    void makeWindow(bool distributor, const QVector<product_ptr> &products = {});
    // Browses (in the window's mode) and checks the folder dialog and the warning
    // it gives for a name that does not exist, then cancels the dialog.
    void browseAndCheck(const QStringList &dialogParts, const QStringList &warningParts);

    ServiceFixture services;
    std::unique_ptr<MainWindow> window;
    QTemporaryDir folder;
};

void DialogReadabilityTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    // The dialogs of Qt itself, as the application shows them wherever the
    // desktop offers none of its own.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    useTestSettings();
    QVERIFY(services.start());
    QVERIFY(folder.isValid());
}

void DialogReadabilityTest::init()
{
    useTestSettings();
}

void DialogReadabilityTest::cleanup()
{
    QToolTip::hideText();
    window.reset();
}

void DialogReadabilityTest::makeWindow(bool distributor, const QVector<product_ptr> &products)
{
    user_ptr user = signedInUser(services, distributor);
    QVERIFY(user);
    user->products = products;
    user->downloadPath = folder.path();
    user->uploadPath = folder.path();
    // The card dialog opens on a card: its ENCRYPT.TXT is there to be opened.
    QFile encrypt(folder.filePath(QStringLiteral("ENCRYPT.TXT")));
    QVERIFY(encrypt.open(QIODevice::WriteOnly));
    encrypt.write("not a card of a plotter\n");
    encrypt.close();
    window = std::make_unique<MainWindow>(QVector<user_ptr> {user});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void DialogReadabilityTest::browseAndCheck(const QStringList &dialogParts,
                                           const QStringList &warningParts)
{
    bool dialogChecked = false;
    bool warningChecked = false;
    ModalWatcher watcher([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            verifyReadable(dialog, dialogParts, __FILE__, __LINE__);
            dialogChecked = true;
            // A name that is not there: the folder dialog warns, the card dialog
            // takes the folder and the window tells what it found; then cancel.
            QTimer::singleShot(0, dialog, [dialog] {
                dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
                    ->setText(QStringLiteral("no-such-name"));
                static_cast<QDialog *>(dialog)->accept();
                if (dialog->isVisible())
                    dialog->reject();
            });
            return;
        }
        // The dialog's own warning (it has the dialog for parent), or, for a dialog
        // that takes any name, the window's box on the folder taken.
        if (qobject_cast<QMessageBox *>(modal)) {
            verifyReadable(modal, warningParts, __FILE__, __LINE__);
            warningChecked = true;
        }
        closeBox(modal);
    });
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("browseButton")),
                      Qt::LeftButton);
    QVERIFY(dialogChecked);
    QVERIFY(warningChecked);
}

void DialogReadabilityTest::cardFileDialog()
{
    makeWindow(false);
    browseAndCheck({QStringLiteral("lookInLabel"), QStringLiteral("fileNameLabel"),
                    QStringLiteral("fileTypeLabel"), QStringLiteral("&Open"),
                    QStringLiteral("Cancel")},
                   {QStringLiteral("qt_msgbox_label"), QStringLiteral("OK")});
}

void DialogReadabilityTest::uploadFolderDialog()
{
    makeWindow(true);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("modeUpload")),
                      Qt::LeftButton);
    QVERIFY(window->isUploadMode());
    browseAndCheck({QStringLiteral("lookInLabel"), QStringLiteral("fileNameLabel"),
                    QStringLiteral("&Choose"), QStringLiteral("Cancel")},
                   {QStringLiteral("qt_msgbox_label"), QStringLiteral("OK")});
}

void DialogReadabilityTest::messageBoxes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("message (Download without a card)") << "message";
    QTest::newRow("question (the plotter's software version)") << "question";
    QTest::newRow("critical (a Hookwise layer without its base map)") << "critical";
    QTest::newRow("critical (upload)") << "upload critical";
}

void DialogReadabilityTest::messageBoxes()
{
    QFETCH(QString, kind);
    const QVector<product_ptr> products {
        makeProduct(1, QStringLiteral("Lake Merrow Hookwise"), QStringLiteral("SS"), 2.0, 0, 99)};
    makeWindow(false, products);

    int checked = 0;
    ModalWatcher watcher([&](QWidget *modal) {
        verifyReadable(modal, {QStringLiteral("qt_msgbox_label")}, __FILE__, __LINE__);
        ++checked;
        closeBox(modal);
    });
    if (kind == QLatin1String("message")) {
        QMetaObject::invokeMethod(window.get(), "beginDownloadProcess");
    } else if (kind == QLatin1String("question")) {
        auto *plotters = window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
        plotters->setCurrentIndex(plotters->findText(QStringLiteral("Quillfin Solix 12")));
    } else if (kind == QLatin1String("critical")) {
        auto *plotters = window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
        plotters->setCurrentIndex(plotters->findText(QStringLiteral("Quillfin Helix 9")));
        QVERIFY(clickProduct(*window, positionOfProduct(*window, 1)));
    } else {
        showCriticalBox(QStringLiteral("Quillfin Distributor™"),
                        QStringLiteral("Connection to %1 has failed!").arg(services.baseUrl()));
    }
    QTRY_COMPARE(checked, 1);
}

void DialogReadabilityTest::productForm()
{
    makeWindow(true);
    DialogDistributorProduct form(window.get());
    form.setProduct(boost::make_shared<ProductDetails>());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    VERIFY_READABLE(&form, QStringLiteral("label_name"), QStringLiteral("pushButton_ok"));
}

void DialogReadabilityTest::aboutBox()
{
    makeWindow(false);
    QMetaObject::invokeMethod(window.get(), "showAboutDialog");
    QDialog *about = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("AboutDialog") && widget->isVisible())
            about = qobject_cast<QDialog *>(widget);
    }
    QVERIFY(about);
    QVERIFY(QTest::qWaitForWindowExposed(about));
    VERIFY_READABLE(about, QStringLiteral("label_1"), QStringLiteral("copyrightLine1"));
    about->hide();
}

void DialogReadabilityTest::toolTips_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("text");
    QTest::newRow("a product's description in the table") << "productTable"
                                                          << "Chart of Lake Merrow";
    QTest::newRow("a mode button") << "modeDownload"
                                   << "Mapvale Mode";
}

void DialogReadabilityTest::toolTips()
{
    QFETCH(QString, where);
    QFETCH(QString, text);
    const QVector<product_ptr> products {
        makeProduct(1, QStringLiteral("Lake Merrow"), QStringLiteral("2D"), 2.0)};
    makeWindow(true, products);
    QWidget *target = nullptr;
    QPoint point;
    if (where == QLatin1String("productTable")) {
        auto *table = window->findChild<QAbstractItemView *>(where);
        target = table->viewport();
        // Over the description of the first row.
        point = table->visualRect(table->model()->index(0, 0)).topLeft() + QPoint(300, 52);
    } else {
        target = window->findChild<QWidget *>(where);
        point = target->rect().center();
    }
    QHelpEvent help(QEvent::ToolTip, point, target->mapToGlobal(point));
    QApplication::sendEvent(target, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), text);
    QWidget *tip = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            tip = widget;
    }
    QVERIFY(tip);
    VERIFY_READABLE(tip, text);
}

QTEST_MAIN(DialogReadabilityTest)
#include "tst_DialogReadability.moc"
