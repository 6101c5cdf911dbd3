#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <boost/shared_ptr.hpp>

// One supported feature of a chartplotter model: which card layouts it reads.
struct SupportedFeature
{
    QString sw_ver; // software version from which the multi-product layout works; null if none
    bool media_layout_single = true;
    bool media_layout_multiple = false;

    // Fills the record from one element of "supported_features"; an empty object
    // changes nothing.
    void read(const QJsonObject &feature);
};

// One chartplotter model combined with one of its supported features; a model
// with two features gives two entries with the same id.
class PlotterModel : public QObject
{
    Q_OBJECT

public:
    PlotterModel(const QJsonObject &model, const QJsonObject &feature);

    QString thumb;
    int id = 0;
    int position = 0;
    QString name;
    QString description;
    SupportedFeature feature;
};

using plotter_ptr = boost::shared_ptr<PlotterModel>;
using PlotterList = QList<plotter_ptr>;
