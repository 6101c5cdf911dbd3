/*
 * Gives UI tests their starting points: a user signed in at the running services, products made by
 * hand, clean settings, and a reading of the product table that checks what is shown. signedInUser
 * needs a ServiceFixture that has been started, since it performs a real login; makeProduct needs
 * no services. rowNames compares the table's model with the labels on screen and reports a
 * difference as a test failure.
 */
#include "UiTestSupport.h"

#include "ServiceFixture.h"
#include "app/AppSettings.h"
#include "net/Connections.h"
#include "net/PasswordDigest.h"
#include "ui/ProductTableModel.h"
#include "ui/ProductTableView.h"

#include <QLabel>
#include <QStandardPaths>
#include <QTest>

#include <boost/make_shared.hpp>

user_ptr signedInUser(const ServiceFixture &services, bool distributor)
{
    auto user = boost::make_shared<UserDetails>();
    // The addresses are filled in before Connections gets the record, so the login goes to the
    // fixture and not elsewhere.
    services.configureUser(*user);
    QMap<QString, QString> credentials;
    credentials.insert(QStringLiteral("email"),
                       distributor ? ServiceFixture::distributorEmail : ServiceFixture::ownerEmail);
    // The fixture's constants hold plain passwords, while the login takes the digest.
    credentials.insert(QStringLiteral("password"),
                       passwordDigest(distributor ? ServiceFixture::distributorPassword
                                                  : ServiceFixture::ownerPassword));
    Connections connections({user});
    // login() returns 0 on success. On failure the caller gets a null pointer and has to check it
    // before use.
    if (connections.login(credentials) != 0) {
        qWarning("The demo account could not sign in");
        return user_ptr();
    }
    // Stored only after the login worked, so a returned user holds credentials that were accepted.
    user->credentials = credentials;
    return user;
}

product_ptr makeProduct(int id, const QString &name, const QString &layerType, double sizeMiB,
                        int bundleId, int baseMapId, const QString &county, const QString &state)
{
    auto product = boost::make_shared<ProductDetails>();
    product->product_id = id;
    product->product_name = name;
    product->layer_type = layerType;
    // A size of 2.5 gives 2621440 bytes here, and 3 in the rounded field below.
    product->diskSizeBytes = sizeMiB * 1048576.0;
    product->diskSizeMB = qRound(sizeMiB);
    product->bundle_id = bundleId;
    product->basemap_id = baseMapId;
    product->COUNTY = county;
    product->STATE = state;
    product->purchase_date = QStringLiteral("2025/04/12");
    product->product_description = QStringLiteral("Chart of %1").arg(name);
    return product;
}

// Returns the names in the order shown. An empty list means either an empty table or a mismatch;
// only the mismatch marks the test as failed.
QStringList rowNames(const ProductTableView &table)
{
    const ProductTableModel *model = table.productModel();
    QStringList names;
    for (int r = 0; r < table.rowCount(); ++r) {
        const product_ptr product = model->productOfRow(r);
        if (!product) {
            // qFail records the failure but does not leave the function, hence the return after
            // it.
            QTest::qFail("a row without its product", __FILE__, __LINE__);
            return {};
        }
        // The two arrays run in parallel and their index is the column: 0 name, 1 county, 2 state.
        // A change of column order has to be made in both.
        const QString keys[] = {product->product_name, product->COUNTY, product->STATE};
        const char *const labels[] = {"productName", "countyLabel", "stateLabel"};
        for (int c = 0; c < 3; ++c) {
            const QWidget *form = table.cellForm(r, c);
            const auto *label =
                form ? form->findChild<QLabel *>(QLatin1String(labels[c])) : nullptr;
            // A missing form or label counts as a mismatch; the null test comes before
            // label->text() is used.
            if (model->index(r, c).data().toString() != keys[c] || !label
                || label->text() != keys[c]) {
                QTest::qFail(qPrintable(QStringLiteral("row %1: column %2 does not show %3")
                                            .arg(r)
                                            .arg(c)
                                            .arg(product->product_name)),
                             __FILE__, __LINE__);
                return {};
            }
        }
        names << product->product_name;
    }
    return names;
}

void useTestSettings()
{
    // Test mode gives QStandardPaths folders apart from the user's own. clear() comes last, so its
    // settings object is made with the mode and the names already in place.
    QStandardPaths::setTestModeEnabled(true);
    AppSettings::applyApplicationNames();
    AppSettings().clear();
}
