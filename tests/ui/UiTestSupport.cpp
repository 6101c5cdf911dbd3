#include "UiTestSupport.h"

#include "ServiceFixture.h"
#include "app/AppSettings.h"
#include "net/Connections.h"
#include "net/PasswordDigest.h"
#include "ui/ColumnOneListItem.h"

#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>

#include <boost/make_shared.hpp>

user_ptr signedInUser(const ServiceFixture &services, bool distributor)
{
    auto user = boost::make_shared<UserDetails>();
    services.configureUser(*user);
    QMap<QString, QString> credentials;
    credentials.insert(QStringLiteral("email"),
                       distributor ? ServiceFixture::distributorEmail : ServiceFixture::ownerEmail);
    credentials.insert(QStringLiteral("password"),
                       passwordDigest(distributor ? ServiceFixture::distributorPassword
                                                  : ServiceFixture::ownerPassword));
    Connections connections({user});
    if (connections.login(credentials) != 0) {
        qWarning("The demo account could not sign in");
        return user_ptr();
    }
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

QStringList rowNames(const QTableWidget &table)
{
    QStringList names;
    for (int r = 0; r < table.rowCount(); ++r) {
        auto *cell = qobject_cast<ColumnOneListItem *>(table.cellWidget(r, 0));
        if (!cell || !cell->product()) {
            QTest::qFail("a row without its product cell", __FILE__, __LINE__);
            return {};
        }
        const product_ptr product = cell->product();
        const QString keys[] = {product->product_name, product->COUNTY, product->STATE};
        for (int c = 0; c < 3; ++c) {
            if (!table.item(r, c) || table.item(r, c)->text() != keys[c]) {
                QTest::qFail(qPrintable(QStringLiteral("row %1: sort key of column %2 does not "
                                                       "belong to %3")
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
    QStandardPaths::setTestModeEnabled(true);
    AppSettings::applyApplicationNames();
    AppSettings().clear();
}
