#pragma once

#include "ProductDetails.h"

#include <QMap>
#include <QString>
#include <QVector>

#include <boost/shared_ptr.hpp>

// The signed-in user together with every service address and the session. One
// object per run, built by the login dialog and shared by every holder of the
// user list (element 0).
struct UserDetails
{
    // Builds the service configuration: the deployment's addresses and API key,
    // redirected by the access-point files "store.accessPt" and "stamp.accessPt"
    // in the current directory when they exist.
    UserDetails();

    QString storeApiUrl; // always ends with exactly one "/"
    QString apiKey; // 40 lowercase hexadecimal digits
    QString productKey;
    QString sessionId;
    QString cardPath; // chosen card folder with one trailing "/"
    QMap<QString, QString> credentials; // "email", "password" (digest) for re-login
    QString cardIdentity; // trimmed content of ENCRYPT.TXT
    QString mediaMarker;
    QString apiVersion;
    QString stampApiUrl;
    QString feedVersion;
    QString appVersion;
    QString feedVersionName;
    QString feedInfoUrl;
    QString feedDownloadUrl;
    int plotterId = -1;
    QString downloadPath; // null until chosen
    QString uploadPath; // null until chosen
    QString updateFeedUrl;
    QVector<product_ptr> products;
    QString uploadApiUrl;
    bool distributor = false;
    QString distributorId;
    QString skuPrefix;
    QString distributorDate;
    QString tokenSignature;
    QString tokenData;
    QString stampUrl; // no trailing "/"
};

using user_ptr = boost::shared_ptr<UserDetails>;
