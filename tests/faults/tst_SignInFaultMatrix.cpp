// What the sign-in does when the store or the stamping server answers with replies
// no real one should send: endless or gigantic JSON, a reply that trickles, a
// redirect of a request with credentials to another origin; and an account with
// thousands of products. Each row signs in from the login dialog as the user would
// and checks the exact message, that the dialog is ready for the next attempt, and
// that a credential never reached the other origin (a second services instance whose
// request log must stay empty). Then the fault is cleared and the sign-in succeeds.
#include "FreshSettings.h"
#include "LargeCatalogue.h"
#include "MessageBoxAnswerer.h"
#include "ServiceFixture.h"

#include "app/AppSettings.h"
#include "app/DeploymentConfig.h"
#include "app/Dialog.h"
#include "net/Transfer.h"
#include "ui/MainWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const int ManyProducts = 10000;
const int DemoProducts = 6; // the demo owner's own
const QString Other = QStringLiteral("OTHER"); // stands for the other origin in a row

QJsonObject fault(const QString &path, const QString &kind, QJsonObject more = {})
{
    more.insert(QStringLiteral("path"), path);
    more.insert(QStringLiteral("kind"), kind);
    return more;
}

} // namespace

class SignInFaultMatrixTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void faultMatrix_data();
    void faultMatrix();

private:
    std::unique_ptr<Dialog> signIn();

    ServiceFixture m_services;
    ServiceFixture m_many; // 10,000 products; also the other origin of the redirects
    QTemporaryDir m_runDir;
    QTemporaryDir m_manyData;
    std::unique_ptr<MessageBoxAnswerer> m_boxes;
    std::unique_ptr<Dialog> m_dialog;
};

void SignInFaultMatrixTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_services.start());
    QVERIFY(LargeCatalogue::write(m_manyData.path(), ManyProducts));
    ServiceFixture::Options many;
    many.dataDir = m_manyData.path();
    QVERIFY(m_many.start(many));

    // The application reaches the services as a deployment would: through the
    // access-point files in its current folder.
    QVERIFY(m_runDir.isValid());
    QVERIFY(QDir::setCurrent(m_runDir.path()));
}

void SignInFaultMatrixTest::init()
{
    resetSettingsWithUpdateCheckDone();
    QVERIFY(m_services.clearRequestLog());
    QVERIFY(m_many.clearRequestLog());
    m_boxes = std::make_unique<MessageBoxAnswerer>();
}

void SignInFaultMatrixTest::cleanup()
{
    if (m_dialog)
        delete m_dialog->createdMainWindow();
    m_dialog.reset();
    m_boxes.reset();
    m_services.clearFaults();
    m_many.clearFaults();
    Transfer::setLimits(Transfer::Limits());
}

std::unique_ptr<Dialog> SignInFaultMatrixTest::signIn()
{
    auto dialog = std::make_unique<Dialog>();
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get()))
        qWarning("The dialog was not exposed");
    dialog->findChild<QLineEdit *>("emailEdit")->setText(ServiceFixture::ownerEmail);
    dialog->findChild<QLineEdit *>("passwordEdit")->setText(ServiceFixture::ownerPassword);
    dialog->findChild<QCheckBox *>("saveInfoCheckBox")->setChecked(false);
    QTest::mouseClick(dialog->findChild<QPushButton *>("loginButton"), Qt::LeftButton);
    return dialog;
}

void SignInFaultMatrixTest::faultMatrix_data()
{
    QTest::addColumn<bool>("many"); // sign in at the services with 10,000 products
    QTest::addColumn<QJsonArray>("faults"); // "to": OTHER is the other origin
    QTest::addColumn<QStringList>("messages"); // regular expressions, whole texts, in order

    const QString products = QStringLiteral("^/apis/GetProducts\\.json$");
    const QString stopped = QStringLiteral("The request to 127\\.0\\.0\\.1 was stopped: %1\\.");
    const QString redirected = stopped.arg(
        QStringLiteral("the server redirected the request to another site \\(%1\\)").arg(Other));

    QTest::newRow("endless JSON product list")
        << false << QJsonArray {fault(products, "endless")}
        << QStringList {stopped.arg("the server's reply is larger than 64 MiB")};
    QTest::newRow("1.5 GB JSON product list, announced")
        << false << QJsonArray {fault(products, "huge_json", {{"bytes", 1500000000.0}})}
        << QStringList {stopped.arg("the server's reply is larger than 64 MiB")};
    QTest::newRow("product list trickling, a byte every 250 ms")
        << false << QJsonArray {fault(products, "trickle", {{"seconds", 0.25}})}
        << QStringList {
               stopped.arg("the server sent data too slowly \\(less than 2 KiB in 2 seconds\\)")};
    QTest::newRow("endless layer description")
        << false << QJsonArray {fault("^/v004/layers", "endless")}
        << QStringList {stopped.arg("the server's reply is larger than 64 MiB")};
    QTest::newRow("307 of Login to another origin")
        << false
        << QJsonArray {fault("^/apis/Login$", "redirect", {{"status", 307}, {"to", Other}})}
        << QStringList {redirected};
    QTest::newRow("308 of GetProducts.json to another origin")
        << false << QJsonArray {fault(products, "redirect", {{"status", 308}, {"to", Other}})}
        << QStringList {redirected};
}

void SignInFaultMatrixTest::faultMatrix()
{
    QFETCH(bool, many);
    QFETCH(QJsonArray, faults);
    QFETCH(QStringList, messages);

    ServiceFixture &services = many ? m_many : m_services;
    QVERIFY(services.writeAccessPointFiles(m_runDir.path()));
    Transfer::Limits limits;
    for (const QJsonValue &entry : faults) {
        QJsonObject armed = entry.toObject();
        if (armed.value("to").toString() == Other)
            armed.insert("to", m_many.baseUrl());
        // A short window, so that a trickle is judged within seconds.
        if (armed.value("kind").toString() == QLatin1String("trickle"))
            limits.rateWindowMs = 2000;
        QVERIFY(services.armFault(armed));
    }
    Transfer::setLimits(limits);

    m_dialog = signIn();

    // What the user was told.
    QStringList shown;
    for (const MessageBoxAnswerer::Box &box : m_boxes->boxes())
        shown.append(box.text);
    bool asExpected = shown.size() == messages.size();
    for (int i = 0; asExpected && i < messages.size(); ++i) {
        const QString pattern =
            QString(messages.at(i)).replace(Other, QRegularExpression::escape(m_many.baseUrl()));
        asExpected = QRegularExpression(QRegularExpression::anchoredPattern(pattern))
                         .match(shown.at(i))
                         .hasMatch();
    }
    QVERIFY2(asExpected, qPrintable("shown: [" + shown.join("] [") + "]"));

    if (many) {
        MainWindow *window = m_dialog->createdMainWindow();
        QVERIFY(window);
        QCOMPARE(window->selectableEntries().size(), DemoProducts + ManyProducts);
        // The layer requests stayed within the addresses servers take.
        int layerRequests = 0;
        for (const QJsonValue &entry : m_many.requestLog()) {
            const QJsonObject request = entry.toObject();
            if (!request.value("path").toString().startsWith(QLatin1String("/v004/layers")))
                continue;
            ++layerRequests;
            QCOMPARE(request.value("status").toInt(), 200);
        }
        QVERIFY2(layerRequests > 1, qPrintable(QString::number(layerRequests)));
        return;
    }

    // Nothing reached the other origin.
    QVERIFY2(m_many.requestLog().isEmpty(), "a request reached the other origin");
    // Ready for the next attempt.
    QVERIFY(!m_dialog->createdMainWindow());
    QVERIFY(m_dialog->isVisible());
    QVERIFY(m_dialog->findChild<QPushButton *>("loginButton")->isEnabled());
    QVERIFY(m_dialog->findChild<QPushButton *>("cancelButton")->isEnabled());

    // The fault gone, the next attempt signs in.
    QVERIFY(services.clearFaults());
    m_boxes->clear();
    QTest::mouseClick(m_dialog->findChild<QPushButton *>("loginButton"), Qt::LeftButton);
    QCOMPARE(m_boxes->count(), 0);
    QVERIFY(m_dialog->createdMainWindow());
    QCOMPARE(m_dialog->createdMainWindow()->selectableEntries().size(), DemoProducts);
}

QTEST_MAIN(SignInFaultMatrixTest)
#include "tst_SignInFaultMatrix.moc"
