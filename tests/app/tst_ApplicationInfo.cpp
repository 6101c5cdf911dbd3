#include "app/ApplicationInfo.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <array>
#include <atomic>
#include <memory>

class TestApplicationInfo : public QObject
{
    Q_OBJECT

private slots:
    // Runs first, while no instance exists yet.
    void concurrentFirstUseGivesOneObject();
    void resourceValues();
    void agentText_data();
    void agentText();
};

void TestApplicationInfo::concurrentFirstUseGivesOneObject()
{
    constexpr int threadCount = 8;
    std::array<std::atomic<const ApplicationInfo *>, threadCount> seen {};
    std::atomic<bool> go {false};
    QSemaphore ready;
    std::array<std::unique_ptr<QThread>, threadCount> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads[i].reset(QThread::create([&, i] {
            ready.release();
            while (!go.load())
                QThread::yieldCurrentThread();
            seen[i] = &ApplicationInfo::instance();
        }));
        threads[i]->start();
    }
    // Let every thread reach the start line, then release them together.
    ready.acquire(threadCount);
    go = true;
    for (auto &thread : threads)
        QVERIFY(thread->wait(10000));

    const ApplicationInfo *first = seen[0];
    QVERIFY(first);
    for (const auto &pointer : seen)
        QCOMPARE(pointer.load(), first);
    QCOMPARE(&ApplicationInfo::instance(), first);
}

void TestApplicationInfo::resourceValues()
{
    const ApplicationInfo &info = ApplicationInfo::instance();
    QCOMPARE(info.productKey(), QStringLiteral("QuillfinMapvaleWIN"));
    QCOMPARE(info.productName(), QStringLiteral("Quillfin Mapvale\u2122"));
    QCOMPARE(info.productVersion(), QStringLiteral(MAPVALE_PROJECT_VERSION));
}

void TestApplicationInfo::agentText_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("agent");

    const QString base = QStringLiteral("QuillfinMapvaleWIN/" MAPVALE_PROJECT_VERSION);
    const QString hash = QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d");
    QTest::newRow("no suffix") << QString() << base;
    QTest::newRow("empty suffix") << QStringLiteral("") << base;
    QTest::newRow("e-mail hash") << hash << base + QLatin1Char(' ') + hash;
}

void TestApplicationInfo::agentText()
{
    QFETCH(QString, suffix);
    QFETCH(QString, agent);
    QCOMPARE(ApplicationInfo::instance().agent(suffix), agent);
}

QTEST_GUILESS_MAIN(TestApplicationInfo)
#include "tst_ApplicationInfo.moc"
