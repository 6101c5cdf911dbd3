/*
 * Checks that ApplicationInfo::instance() yields one object even when eight threads ask for it at
 * once, then checks the values it holds and the agent text built from them. Qt Test runs the slots
 * in the order of their declaration, which the first test relies on.
 */
#include "app/ApplicationInfo.h"

#include <QTest>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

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
    // The slots start as null, so a thread that stored nothing would show up in the checks below.
    std::array<std::atomic<const ApplicationInfo *>, threadCount> seen {};
    std::atomic<int> ready {0};
    std::atomic<bool> go {false};
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        // The index is captured by value because it changes while the threads run; the rest may be
        // references, as the threads are joined before the function ends.
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            seen[i] = &ApplicationInfo::instance();
        });
    }
    // Let every thread reach the start line, then release them together.
    while (ready.load() < threadCount)
        std::this_thread::yield();
    go = true;
    for (std::thread &thread : threads)
        thread.join();

    const ApplicationInfo *first = seen[0];
    QVERIFY(first);
    for (const auto &pointer : seen)
        QCOMPARE(pointer.load(), first);
    // A later call from the main thread must give the same object too.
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
    // A null and an empty suffix must both leave the agent without a trailing space.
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
