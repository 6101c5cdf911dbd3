#pragma once

#include <QString>
#include <QStringList>

// The data set of the benchmarks: a catalogue for mapvale-services (the demo
// catalogue plus the benchmark products), the chart files those products serve,
// a product folder to upload and an upload folder of many entries to list. Every
// byte comes from a seeded generator, so two runs with the same size measure the
// same bytes; nothing of it is kept in the repository.
//
// Layout under the data folder:
//   catalogue.json                 what mapvale-services --data reads
//   files/part-N.shm               the chart files of the main product (N = 0..7)
//   files/large.shm                the one file of the large scaling product
//   upload/collection/             a collection folder: bench.geojson and the
//                                  product folder BENCH-UP/Shoalmap/part-N.shm
//   upload/list/                   ListEntries files and folders
//   manifest.json                  what was generated, to skip unchanged work
namespace BenchData {

// The main product: `sizeMiB` in PartCount files.
constexpr int PartCount = 8;
// Entries of the upload folder that is listed in the table benchmark.
constexpr int ListEntries = 2000;

// Layer ids of the download products, all bought by the demo owner; the demo
// distributor owns the main product as well (the window benchmark downloads and
// uploads in one session).
extern const QString MainLayer; // PartCount files, sizeMiB in all
extern const QString SmallLayer; // the first two files: a quarter of sizeMiB
extern const QString LargeLayer; // one file of 2 × sizeMiB + a few KiB

// The product folder name (its LayerID) and the SKUs of the upload contenders,
// all under the demo distributor's SKU prefix.
extern const QString UploadLayer;
QString uploadSku(const QString &contender, const QString &skuPrefix);

// Sizes in bytes for a data set of `sizeMiB`.
qint64 partSize(int sizeMiB);
qint64 largeSize(int sizeMiB);

QString collectionFolder(const QString &dataDir);
QString productFolder(const QString &dataDir);
QString listFolder(const QString &dataDir);

// Writes a collection folder for the upload run: `folder`/bench.geojson with one
// complete Feature for `layerId`, and the product folder `folder`/`layerId` whose
// Shoalmap folder holds hard links to (or copies of) `files`.
bool writeCollection(const QString &folder, const QString &layerId, const QStringList &files,
                     QString *error);
// The chart files of the main product, in order.
QStringList partFiles(const QString &dataDir);

// Writes (or keeps, when the manifest says it is there already) the data set for
// `sizeMiB` under `dataDir`, with the demo catalogue of `demoDir` as its base.
// `log` receives one line per step. False with the reason in `error`.
bool generate(const QString &dataDir, int sizeMiB, const QString &demoDir, QString *error,
              QStringList *log = nullptr);

} // namespace BenchData
