#pragma once

#include "model/ProductDetails.h"
#include "model/UserDetails.h"

#include <QString>
#include <QStringList>

class MainWindow;
class ProductTableView;
class ServiceFixture;

// A user record pointed at the services and signed in there (its session and
// credentials set), without products: each test gives it the products it needs.
// Null (with a warning) when the sign-in fails.
user_ptr signedInUser(const ServiceFixture &services, bool distributor = false);

// A purchased product as the window shows it; the size is in MiB.
product_ptr makeProduct(int id, const QString &name, const QString &layerType, double sizeMiB,
                        int bundleId = 0, int baseMapId = 0, const QString &county = QString(),
                        const QString &state = QString());

// The product names of the table rows, top to bottom, as the rows draw them;
// fails the test when a row's hidden sort keys or drawn texts belong to another
// product.
QStringList rowNames(const ProductTableView &table);

// Makes the settings of the test its own: test mode, the application's names.
void useTestSettings();
