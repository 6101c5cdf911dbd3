// The product table at scale: a generated catalogue of 200, 2,000 and 10,000
// products (the store's products reply and the stamping server's layer reply,
// read by the application's parser) is filled into the real main window and
// sorted by each column, one viewport of it is painted at several scroll
// positions, and an upload folder of 2,000 entries is listed. Times are medians of
// several repetitions, in milliseconds: "sync" is the call alone, the others
// include handling what it posted and painting the window once. Before anything
// else, the resident memory of the window with the largest catalogue is measured
// above that of the window with no product.
#include "BenchData.h"
#include "BenchResult.h"
#include "BenchSession.h"
#include "ProcessUsage.h"

#include "app/AppSettings.h"
#include "model/Parser.h"
#include "ui/MainWindow.h"
#include "ui/ProductTableView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>

namespace {

// Up to this many repetitions of each step, fewer once a step has taken this long
// in all (a slow table would otherwise keep the run busy for many minutes).
constexpr int Repetitions = 5;
constexpr double BudgetMs = 8000;

bool repeatAgain(int done, const QVector<double> &times)
{
    return done < Repetitions
           && (done == 0 || std::accumulate(times.begin(), times.end(), 0.0) < BudgetMs);
}

// Texts drawn from small lists by a seeded generator: many ties in county and
// state, names that do not come in sorted order.
class Words
{
public:
    explicit Words(quint64 seed)
        : m_state(seed)
    {
    }
    QString pick(const QStringList &list) { return list.at(int(next() % quint64(list.size()))); }
    quint64 next()
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return m_state >> 33;
    }

private:
    quint64 m_state;
};

// The two replies for `count` products, in the services' wire format.
QPair<QByteArray, QByteArray> catalogueReplies(int count)
{
    static const QStringList first {"Birch",   "Cedar",   "Pine",   "Heron",   "Otter",  "Loon",
                                    "Walleye", "Granite", "Silver", "Crooked", "Long",   "Round",
                                    "Little",  "Big",     "North",  "South",   "Mirror", "Bass"};
    static const QStringList kind {"Lake", "Pond", "Reservoir", "Bay", "Flowage", "Sound"};
    static const QStringList counties {
        "Itasca",     "Cook",    "Cass", "Lake",    "Aitkin", "Crow Wing", "Hubbard",    "Becker",
        "Otter Tail", "Douglas", "Pope", "Stearns", "Vilas",  "Oneida",    "Pennington", "Custer"};
    static const QStringList states {"MN", "WI", "MI", "SD", "ND", "IA", "ON"};
    Words words(quint64(count) * 7919);
    QJsonArray products;
    QJsonArray features;
    for (int i = 0; i < count; ++i) {
        const QString layer = QStringLiteral("QF-T-%1").arg(i, 5, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("%1 %2 %3")
                                 .arg(words.pick(first), words.pick(kind))
                                 .arg(words.next() % 1000);
        const QString description =
            words.next() % 3 == 0 ? QStringLiteral("HD contour map of %1 with depth shading, "
                                                   "shoreline detail and marked fishing spots")
                                        .arg(name)
                                  : QStringLiteral("Contour map of %1").arg(name);
        products.append(QJsonObject {
            {QStringLiteral("activated"), false},
            {QStringLiteral("application_data"), QStringLiteral("region=bench")},
            {QStringLiteral("bundle_id"), 0},
            {QStringLiteral("device_ids"), QJsonArray()},
            {QStringLiteral("expiration"), QStringLiteral("2030-01-01T00:00:00Z")},
            {QStringLiteral("layer_type"), QStringLiteral("2D")},
            {QStringLiteral("plotters"), QJsonArray {11, 12, 13}},
            {QStringLiteral("product_description"), description},
            {QStringLiteral("product_id"), 20000 + i},
            {QStringLiteral("product_layer_id"), layer},
            {QStringLiteral("product_name"), name},
            {QStringLiteral("purchase_date"), QStringLiteral("2026-01-02T03:04:05Z")}});
        features.append(QJsonObject {
            {QStringLiteral("type"), QStringLiteral("Feature")},
            {QStringLiteral("geometry"),
             QJsonObject {{QStringLiteral("type"), QStringLiteral("Point")},
                          {QStringLiteral("coordinates"), QJsonArray {-94.0, 46.0}}}},
            {QStringLiteral("properties"),
             QJsonObject {{QStringLiteral("LayerID"), layer},
                          {QStringLiteral("Lake_Name"), name},
                          {QStringLiteral("COUNTY"), words.pick(counties)},
                          {QStringLiteral("STATE"), words.pick(states)},
                          {QStringLiteral("GroupID"), QStringLiteral("T-%1").arg(i % 50)},
                          {QStringLiteral("LakeGroupID"), QStringLiteral("TABLE")},
                          {QStringLiteral("disk_size"), double(1 + words.next() % 4000) / 10},
                          {QStringLiteral("MediaLayout"), 2}}}});
    }
    const QJsonObject productsReply {{QStringLiteral("products"), products},
                                     {QStringLiteral("product_bundles"), QJsonArray()}};
    const QJsonObject layersReply {{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                                   {QStringLiteral("features"), features}};
    return {QJsonDocument(productsReply).toJson(QJsonDocument::Compact),
            QJsonDocument(layersReply).toJson(QJsonDocument::Compact)};
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

double milliseconds(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// What the user waits for after a call: the events it posted (layout, deferred
// deletes) and one paint of the window.
void settleAndPaint(QWidget &window)
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.repaint();
}

QPushButton *button(QWidget &window, const char *name)
{
    return window.findChild<QPushButton *>(QLatin1String(name));
}

struct Timing
{
    QVector<double> sync;
    QVector<double> shown;
};

// Times `action`, alone and until the window has been painted after it.
void measure(QWidget &window, const std::function<void()> &action, Timing &timing)
{
    QElapsedTimer clock;
    clock.start();
    action();
    timing.sync.append(milliseconds(clock));
    settleAndPaint(window);
    timing.shown.append(milliseconds(clock));
}

bool measureProducts(BenchSession &session, int count, BenchResult &result)
{
    const auto replies = catalogueReplies(count);
    session.user().products.clear();
    session.user().uploadPath.clear();
    QElapsedTimer clock;
    clock.start();
    Parser parser(session.users);
    parser.readProducts(replies.first);
    parser.readLayers(replies.second);
    const double parseMs = milliseconds(clock);
    if (session.user().products.size() != count)
        return false;

    // The window fills and sorts the table while it is made.
    clock.restart();
    const auto window = std::make_unique<MainWindow>(session.users);
    window->show();
    settleAndPaint(*window);
    const double constructMs = milliseconds(clock);
    auto *table = window->findChild<ProductTableView *>(QStringLiteral("productTable"));
    if (!table || table->rowCount() != count)
        return false;

    // Leaving chart mode empties the table; coming back fills and sorts it.
    Timing clear;
    Timing fill;
    for (int i = 0; repeatAgain(i, fill.shown); ++i) {
        measure(
            *window, [&] { button(*window, "modeUpload")->click(); }, clear);
        measure(
            *window, [&] { button(*window, "modeDownload")->click(); }, fill);
        if (table->rowCount() != count)
            return false;
    }
    // One viewport painted, at the top, in the middle and at the end of the table
    // and at two places between.
    QVector<double> paint;
    QScrollBar *scroll = table->verticalScrollBar();
    for (int i = 0; i < 5 * Repetitions; ++i) {
        scroll->setValue(scroll->maximum() * (i % 5) / 4);
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        table->viewport()->repaint();
        paint.append(milliseconds(clock));
    }
    scroll->setValue(0);

    Timing sort;
    const char *const headers[] = {"column2HeaderButton", "column3HeaderButton",
                                   "column1HeaderButton"};
    for (int i = 0; repeatAgain(i, sort.shown); ++i) {
        for (const char *header : headers)
            measure(
                *window, [&] { QTest::mouseClick(button(*window, header), Qt::LeftButton); }, sort);
    }

    const QString n = QString::number(count);
    result.add(QStringLiteral("parse_%1_ms").arg(n), parseMs, 1);
    result.add(QStringLiteral("window_%1_ms").arg(n), constructMs, 1);
    result.add(QStringLiteral("fill_sort_%1_ms").arg(n), median(fill.shown), 1);
    result.add(QStringLiteral("fill_sort_%1_min_ms").arg(n),
               *std::min_element(fill.shown.begin(), fill.shown.end()), 1);
    result.add(QStringLiteral("fill_sort_%1_max_ms").arg(n),
               *std::max_element(fill.shown.begin(), fill.shown.end()), 1);
    result.add(QStringLiteral("paint_%1_ms").arg(n), median(paint), 2);
    result.add(QStringLiteral("paint_%1_max_ms").arg(n),
               *std::max_element(paint.begin(), paint.end()), 2);
    result.add(QStringLiteral("fill_sort_%1_sync_ms").arg(n), median(fill.sync), 1);
    result.add(QStringLiteral("clear_%1_ms").arg(n), median(clear.shown), 1);
    result.add(QStringLiteral("sort_%1_ms").arg(n), median(sort.shown), 1);
    result.add(QStringLiteral("sort_%1_sync_ms").arg(n), median(sort.sync), 1);
    return true;
}

bool measureListing(BenchSession &session, const QString &folder, BenchResult &result)
{
    session.user().products.clear();
    session.user().uploadPath = folder;
    MainWindow window(session.users);
    window.show();
    settleAndPaint(window);
    auto *table = window.findChild<ProductTableView *>(QStringLiteral("productTable"));
    Timing list;
    // Distributor mode lists the upload folder; chart mode empties the table again.
    for (int i = 0; repeatAgain(i, list.shown); ++i) {
        measure(
            window, [&] { button(window, "modeUpload")->click(); }, list);
        if (!table || table->rowCount() != BenchData::ListEntries) {
            qWarning("The upload folder listing has %d rows", table ? table->rowCount() : -1);
            return false;
        }
        button(window, "modeDownload")->click();
        settleAndPaint(window);
    }
    const QString n = QString::number(BenchData::ListEntries);
    result.add(QStringLiteral("list_%1_ms").arg(n), median(list.shown), 1);
    result.add(QStringLiteral("list_%1_min_ms").arg(n),
               *std::min_element(list.shown.begin(), list.shown.end()), 1);
    result.add(QStringLiteral("list_%1_max_ms").arg(n),
               *std::max_element(list.shown.begin(), list.shown.end()), 1);
    result.add(QStringLiteral("list_%1_sync_ms").arg(n), median(list.sync), 1);
    return true;
}

// The resident memory of the window showing `count` products, above that of the
// window showing none: the products' records and everything the table keeps for
// them. Measured first, before other steps have grown the heap.
bool measureMemory(BenchSession &session, int count, BenchResult &result)
{
    session.user().products.clear();
    session.user().uploadPath.clear();
    qint64 empty = 0;
    {
        MainWindow window(session.users);
        window.show();
        settleAndPaint(window);
        empty = ProcessUsage::residentBytes();
    }
    const auto replies = catalogueReplies(count);
    Parser parser(session.users);
    parser.readProducts(replies.first);
    parser.readLayers(replies.second);
    if (session.user().products.size() != count)
        return false;
    MainWindow window(session.users);
    window.show();
    settleAndPaint(window);
    // Scrolled through once, so that whatever painting keeps is kept.
    auto *table = window.findChild<ProductTableView *>(QStringLiteral("productTable"));
    QScrollBar *scroll = table->verticalScrollBar();
    for (int step = 0; step <= 10; ++step) {
        scroll->setValue(scroll->maximum() * step / 10);
        table->viewport()->repaint();
    }
    const qint64 full = ProcessUsage::residentBytes();
    if (empty < 0 || full < 0)
        return false;
    result.add(QStringLiteral("table_%1_rss_mib").arg(count), double(full - empty) / 1048576.0, 1);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    QStandardPaths::setTestModeEnabled(true);
    AppSettings::applyApplicationNames();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Product table benchmark"));
    parser.addHelpOption();
    BenchSession::addOptions(parser);
    parser.addOption({QStringLiteral("data"), QStringLiteral("The benchmark data folder."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("counts"),
                      QStringLiteral("Product counts to measure, comma-separated."),
                      QStringLiteral("list"), QStringLiteral("200,2000,10000")});
    parser.addOption(
        {QStringLiteral("no-listing"), QStringLiteral("Leave out the upload folder listing.")});
    parser.process(app);

    BenchSession session;
    // The distributor's window has both modes, so the table can be emptied and filled.
    if (!session.configure(parser) || !session.signIn(BenchSession::Account::Distributor))
        return 1;
    BenchResult result(QStringLiteral("table"), QStringLiteral("app"));
    QList<int> counts;
    for (const QString &countText : parser.value(QStringLiteral("counts")).split(','))
        counts << countText.toInt();
    if (!counts.isEmpty()
        && !measureMemory(session, *std::max_element(counts.begin(), counts.end()), result)) {
        result.setFailed(QStringLiteral("the memory of the table could not be measured"));
        result.print();
        return 1;
    }
    for (const int count : qAsConst(counts)) {
        if (!measureProducts(session, count, result)) {
            result.setFailed(QStringLiteral("the table of %1 products is wrong").arg(count));
            result.print();
            return 1;
        }
    }
    if (!parser.isSet(QStringLiteral("no-listing"))
        && !measureListing(session, BenchData::listFolder(parser.value(QStringLiteral("data"))),
                           result)) {
        result.setFailed(QStringLiteral("the upload folder listing is wrong"));
        result.print();
        return 1;
    }
    result.print();
    return 0;
}
