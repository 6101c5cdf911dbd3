#pragma once

#include "PlotterModel.h"
#include "UserDetails.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVector>

// Turns server replies and local JSON data into the shared records. It never shows
// or reports anything: input without the expected shape yields empty values.
// Writes straight into the signed-in user's record (element 0 of the user list).
class Parser : public QObject
{
    Q_OBJECT

public:
    explicit Parser(QVector<user_ptr> users);

    // Media layout of the chosen plotter (1 single-product, 2 multi-product card);
    // decides where readProductFiles() places a multi-product layer's files.
    int mediaLayout() const { return m_mediaLayout; }
    void setMediaLayout(int layout) { m_mediaLayout = layout; }

    // The "message" text of an error reply; null when there is none.
    QString errorMessage(QByteArray body) const;

    void readLogin(QByteArray body);
    void readProducts(QByteArray body);
    void readLayers(QByteArray body);
    PlotterList readPlotterModels(QByteArray body) const;
    QByteArray readPermit(QByteArray body) const;
    void readProductFiles(product_ptr product, QByteArray body) const;
    void readUpdateFeed(QByteArray body);
    QMap<QString, QString> readAppInfo(QByteArray body);
    QStringList readLakeNames(QByteArray body) const;
    QList<QMap<QString, QString>> readLayerProperties(QByteArray body) const;

private:
    UserDetails &user() const { return *m_users.at(0); }

    int m_mediaLayout = 2;
    QVector<user_ptr> m_users;
};
