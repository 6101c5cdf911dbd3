// The command line of the mapvale executable: --help, --version, the
// deployment configuration named by --deployment-config or the environment,
// which must be usable or the application does not start, and the log file
// (its place, --log-file, --verbose).

#include "app/ApplicationInfo.h"
#include "app/DeploymentConfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Runs the real executable as a child process and judges it by its exit code, output and log file.
// Tests of runs that end by themselves use run(); tests of runs that stay open use
// startApplication(), poll for an expected line and then call stop().
class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void helpAndVersion_data();
    void helpAndVersion();
    void unusableConfiguration_data();
    void unusableConfiguration();
    void optionWinsOverEnvironment();
    void logFile_data();
    void logFile();
    void unusableLogFileIsNoObstacle();

private:
    // What a finished process left behind. The exit code stays -1 when the process could not be
    // started, crashed or had to be killed, so it never equals an expected code.
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };
    Run run(const QStringList &arguments, const QString &environmentConfig = QString()) const;
    QProcessEnvironment environment(const QString &environmentConfig) const;
    QString writeFile(const QString &name, const QByteArray &content) const;
    QString builtInWithout(const QString &key) const;
    // A usable configuration whose start sends no request.
    QString quietConfig() const;
    // Starts the application with the login dialog open; the process ends with
    // the test function.
    bool startApplication(QProcess &process, const QStringList &arguments,
                          const QProcessEnvironment &environment) const;
    static void stop(QProcess &process);

    // Holds the configuration files the tests write and is the working directory of the children.
    // It is shared by all tests, so a later file of the same name replaces an earlier one.
    QTemporaryDir dir;
};

void CommandLineTest::initTestCase()
{
    // Registers the resource collection in the test's own process, which reads the built-in
    // configuration itself.
    Q_INIT_RESOURCE(resources);
    QVERIFY(dir.isValid());
    // A failure here makes Qt Test skip the remaining tests, so a missing executable is reported
    // once and not as a row of timeouts.
    QVERIFY(QFile::exists(QStringLiteral(MAPVALE_EXECUTABLE)));
}

// Starts from the environment of the test but drops a configuration variable set there, which
// would otherwise decide the outcome. A null text leaves the variable unset, whereas an empty one
// would set it to nothing. The offscreen platform lets the application open its dialog without a
// display.
QProcessEnvironment CommandLineTest::environment(const QString &environmentConfig) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QLatin1String(DeploymentConfig::EnvironmentVariable));
    if (!environmentConfig.isNull())
        env.insert(QLatin1String(DeploymentConfig::EnvironmentVariable), environmentConfig);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

CommandLineTest::Run CommandLineTest::run(const QStringList &arguments,
                                          const QString &environmentConfig) const
{
    QProcess process;
    process.setProcessEnvironment(environment(environmentConfig));
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(MAPVALE_EXECUTABLE), arguments);
    Run result;
    // Also false when the process never started. After 30 seconds a hanging process is killed and
    // waited for, and the result keeps its -1 and empty texts.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // exitCode() means something only after a normal exit; a crash is turned into -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// Returns the full path, or a null text if the file cannot be opened. The content is on disk when
// the caller gets the path, because the QFile closes on return.
QString CommandLineTest::writeFile(const QString &name, const QByteArray &content) const
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(content);
    return file.fileName();
}

// The built-in configuration with one key's line removed.
QString CommandLineTest::builtInWithout(const QString &key) const
{
    QFile builtIn(QString::fromLatin1(DeploymentConfig::BuiltInPath));
    if (!builtIn.open(QIODevice::ReadOnly))
        return QString();
    QString ini = QString::fromUtf8(builtIn.readAll());
    // (?m) lets ^ and $ match at each line, so for "api_key" the text from "api_key=" to the end
    // of that line goes and an empty line remains. The key enters the pattern unescaped and must
    // hold no special characters.
    ini.remove(QRegularExpression(QStringLiteral("(?m)^%1=.*$").arg(key)));
    return writeFile(key + QStringLiteral(".ini"), ini.toUtf8());
}

void CommandLineTest::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected"); // lines or parts of lines of stdout

    const QString version = ApplicationInfo::instance().productVersion();
    QTest::newRow("--version") << QStringList {"--version"}
                               << QStringList {QStringLiteral("Quillfin Mapvale %1").arg(version)};
    QTest::newRow("-v") << QStringList {"-v"}
                        << QStringList {QStringLiteral("Quillfin Mapvale %1").arg(version)};
    // The last entry is the default log path. The child inherits the same XDG_DATA_HOME, so both
    // sides work from one value; if it is unset, the search is for the part from "/Brantor" on.
    const QStringList help {"Usage: ",
                            "mapvale [options]",
                            "--deployment-config <file>",
                            "--log-file <file>",
                            "--verbose",
                            "--version",
                            "--help",
                            "MAPVALE_DEPLOYMENT_CONFIG",
                            qEnvironmentVariable("XDG_DATA_HOME")
                                + "/Brantor/Quillfin Mapvale/logs/mapvale.log"};
    QTest::newRow("--help") << QStringList {"--help"} << help;
    QTest::newRow("-h") << QStringList {"-h"} << help;
}

void CommandLineTest::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);

    // Even with a broken configuration named: these only print and leave.
    const Run result = run(arguments, dir.filePath(QStringLiteral("missing.ini")));
    QCOMPARE(result.exitCode, 0);
    // The texts are looked for one by one, so their order and the wording between them are free to
    // change.
    for (const QString &text : expected)
        QVERIFY2(result.out.contains(text), qPrintable(result.out));
}

// The exit code tells the two kinds of refusal apart: 2 for a configuration that cannot be used, 1
// for a command line that cannot be parsed. The null environmentConfig in most rows leaves the
// variable unset, so that the option alone is tested.
void CommandLineTest::unusableConfiguration_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environmentConfig");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected"); // parts of stderr

    const QString missing = dir.filePath(QStringLiteral("missing.ini"));
    QTest::newRow("missing file") << QStringList {"--deployment-config", missing} << QString() << 2
                                  << QStringList {"--deployment-config", missing, "no such file"};
    QTest::newRow("folder") << QStringList {"--deployment-config", dir.path()} << QString() << 2
                            << QStringList {dir.path(), "is not a file"};
    // Everything but the one key is as built in, so the message can only be about that key.
    const QString noKey = builtInWithout(QStringLiteral("api_key"));
    QTest::newRow("incomplete file") << QStringList {"--deployment-config", noKey} << QString() << 2
                                     << QStringList {noKey, "store/api_key must be 20 bytes"};
    const QString garbage =
        writeFile(QStringLiteral("garbage.ini"), QByteArray("\x01\x02 not an ini [[[\n"));
    // Only the file's name is expected in the message, not a particular reason.
    QTest::newRow("not a configuration")
        << QStringList {"--deployment-config", garbage} << QString() << 2 << QStringList {garbage};
    QTest::newRow("empty name") << QStringList {"--deployment-config", ""} << QString() << 2
                                << QStringList {"no file named"};
    // The file is named by the environment alone, and the message must then name the variable, so
    // that the user knows where the bad path came from.
    QTest::newRow("environment") << QStringList {} << missing << 2
                                 << QStringList {"MAPVALE_DEPLOYMENT_CONFIG", missing,
                                                 "no such file"};
    QTest::newRow("option without file") << QStringList {"--deployment-config"} << QString() << 1
                                         << QStringList {"Missing value after"};
    QTest::newRow("unknown option") << QStringList {"--no-such-option"} << QString() << 1
                                    << QStringList {"Unknown option 'no-such-option'"};
}

void CommandLineTest::unusableConfiguration()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environmentConfig);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);

    const Run result = run(arguments, environmentConfig);
    QCOMPARE(result.exitCode, exitCode);
    for (const QString &text : expected)
        QVERIFY2(result.err.contains(text), qPrintable(result.err));
    // Nothing but the reason: no window was opened, no request sent.
    QVERIFY2(!result.err.contains(QLatin1String("mapvale.net")), qPrintable(result.err));
}

QString CommandLineTest::quietConfig() const
{
    // The update feed leads nowhere and the automatic check is off.
    QFile builtIn(QString::fromLatin1(DeploymentConfig::BuiltInPath));
    if (!builtIn.open(QIODevice::ReadOnly))
        return QString();
    QString ini = QString::fromUtf8(builtIn.readAll());
    // The line goes directly below the section header so that it belongs to [update]. The other
    // settings remain as built in.
    ini.replace(QStringLiteral("[update]"), QStringLiteral("[update]\nautomatic_check=false"));
    return writeFile(QStringLiteral("usable.ini"), ini.toUtf8());
}

// Returns as soon as the process runs, which is well before its dialog or log lines exist; callers
// have to poll for those. The caller owns the QProcess, whose destructor kills a child that is
// still running when a check fails early.
bool CommandLineTest::startApplication(QProcess &process, const QStringList &arguments,
                                       const QProcessEnvironment &environment) const
{
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(MAPVALE_EXECUTABLE), arguments);
    return process.waitForStarted();
}

// Asks the process to end and kills it after 10 seconds. Either way it has finished on return, so
// its log file no longer changes and its remaining output can still be read.
void CommandLineTest::stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

void CommandLineTest::optionWinsOverEnvironment()
{
    // A usable file named by the option, a broken one by the environment: the
    // application starts with the option's file, and sends no request.
    const QString usable = quietConfig();
    QVERIFY(!usable.isEmpty());

    QProcess process;
    QVERIFY(startApplication(process, {"--deployment-config", usable},
                             environment(dir.filePath(QStringLiteral("missing.ini")))));
    QString err;
    // Each read hands over only what is new, so the pieces are added up in err; the line may
    // arrive split over two reads. The comma expression repeats the read at every poll, for up to
    // 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += QString::fromLocal8Bit(process.readAllStandardError()),
         err.contains(QStringLiteral("Deployment configuration: %1").arg(usable))),
        20000);
    QCOMPARE(process.state(), QProcess::Running); // the login dialog is open
    stop(process);
    // A complaint about the broken file would name the variable, as the "environment" row above
    // expects, so its absence shows that the option was used instead.
    QVERIFY2(!err.contains(QLatin1String("MAPVALE_DEPLOYMENT_CONFIG")), qPrintable(err));
}

void CommandLineTest::logFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("rules"); // QT_LOGGING_RULES
    QTest::addColumn<QString>("expectedFile"); // relative to the user's data folder
    QTest::addColumn<bool>("debugLines");

    // DATA stands for the data folder, which logFile() creates anew for each row and puts in its
    // place.
    const QString place = QStringLiteral("DATA/Brantor/Quillfin Mapvale/logs/mapvale.log");
    QTest::newRow("in the data folder") << QStringList() << QString() << place << false;
    QTest::newRow("--verbose") << QStringList {"--verbose"} << QString() << place << true;
    QTest::newRow("QT_LOGGING_RULES")
        << QStringList() << QStringLiteral("mapvale.*.debug=true") << place << true;
    // The two settings contradict each other here: --verbose asks for debug lines, the rules
    // forbid them, and none may appear.
    QTest::newRow("QT_LOGGING_RULES wins over --verbose")
        << QStringList {"--verbose"} << QStringLiteral("mapvale.*.debug=false") << place << false;
    QTest::newRow("--log-file") << QStringList {"--log-file",
                                                dir.filePath("support/mapvale-run.log")}
                                << QString() << dir.filePath("support/mapvale-run.log") << false;
    // A relative name counts from the child's working directory, which startApplication() sets to
    // dir.
    QTest::newRow("--log-file, relative")
        << QStringList {"--log-file", "run.log"} << QString() << dir.filePath("run.log") << false;
}

void CommandLineTest::logFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, rules);
    QFETCH(QString, expectedFile);
    QFETCH(bool, debugLines);

    QTemporaryDir data; // the user's data folder
    QVERIFY(data.isValid());
    expectedFile.replace(QStringLiteral("DATA"), data.path());
    // A file left by an earlier run would satisfy the poll below before the new process had
    // written anything.
    QFile::remove(expectedFile);
    QProcessEnvironment env = environment(QString());
    // A fresh data folder for each row keeps the user's own log untouched and makes the final
    // check for a default log file meaningful.
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    // Rules inherited from the test's environment would switch debug lines on or off and spoil the
    // rows that set none.
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!rules.isEmpty())
        env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    const QString config = quietConfig();
    QVERIFY(!config.isEmpty());

    QProcess process;
    QVERIFY(
        startApplication(process, arguments + QStringList {"--deployment-config", config}, env));
    // Opens the file anew at each call and gives a null text while it does not exist, so that
    // polling can begin before the application has created it.
    const auto logged = [&] {
        QFile file(expectedFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString configLine = QStringLiteral("Deployment configuration: %1").arg(config);
    QTRY_VERIFY_WITH_TIMEOUT(logged().contains(configLine), 20000);
    QCOMPARE(process.state(), QProcess::Running); // the login dialog is open
    stop(process);

    const QString log = logged();
    const QString version = ApplicationInfo::instance().productVersion();
    // Fixes the form of a log line: UTC time with three digits of milliseconds and a Z, the level,
    // the category, then the message. The version is escaped so that its dots match dots alone.
    const QRegularExpression started(
        QStringLiteral("(?m)^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z info mapvale.app: "
                       "Quillfin Mapvale %1 started \\(Qt ")
            .arg(QRegularExpression::escape(version)));
    QVERIFY2(started.match(log).hasMatch(), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral(" info mapvale.app: ") + configLine), qPrintable(log));
    // Compares in both directions: the debug line must be there when debugLines is true and must
    // be missing when it is false.
    QCOMPARE(log.contains(QStringLiteral(" debug mapvale.app: Command line: ")), debugLines);
    // The terminal keeps its lines.
    QVERIFY(QString::fromLocal8Bit(process.readAllStandardError()).contains(configLine));
    // One file only: the one of the command line, or else the one in the data folder.
    const QString defaultFile =
        data.path() + QStringLiteral("/Brantor/Quillfin Mapvale/logs/mapvale.log");
    // For the rows with --log-file the two paths differ, so the default file must not exist; for
    // the others it must.
    QCOMPARE(QFile::exists(defaultFile), expectedFile == defaultFile);
}

void CommandLineTest::unusableLogFileIsNoObstacle()
{
    // A log file that cannot be written: the application says so and starts.
    const QString config = quietConfig();
    QProcess process;
    // The folder itself is given as the log file, and a folder cannot be opened for writing.
    QVERIFY(startApplication(process, {"--log-file", dir.path(), "--deployment-config", config},
                             environment(QString())));
    QString err;
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += QString::fromLocal8Bit(process.readAllStandardError()),
         err.contains(QStringLiteral("Deployment configuration: %1").arg(config))),
        20000);
    QCOMPARE(process.state(), QProcess::Running);
    stop(process);
    // err ends with the read that brought the configuration line, so the complaint about the log
    // file must have come by then.
    QVERIFY2(err.contains(QStringLiteral("no log file: cannot write %1").arg(dir.path())),
             qPrintable(err));
}

// The test process needs no GUI application of its own, since the windows belong to the child
// processes.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_CommandLine.moc"
