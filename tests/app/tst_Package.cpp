// The Debian package `cpack -G DEB` makes of the build: what it holds and what it
// says about itself, and that Debian's package checker (lintian) finds neither an
// error nor a warning in it.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The initial values describe a program that never started. Since exitCode begins at -1, a caller
// that checks only for exit code 0 also notices a failed start.
struct Run
{
    bool started = false;
    int exitCode = -1;
    QByteArray output; // standard output
    QByteArray errors; // standard error
};

// Runs a program to its end and gathers both output streams. The arguments go to the program as a
// list, without a shell, so a path with spaces needs no quoting. timeoutMs limits only the wait
// for the end, not the wait for the start.
Run run(const QString &program, const QStringList &arguments, int timeoutMs = 120000)
{
    Run result;
    QProcess process;
    process.start(program, arguments);
    result.started = process.waitForStarted();
    if (!result.started)
        return result;
    // A program that exceeds its limit is killed. The second wait lets QProcess take note of the
    // exit, so the status and the remaining output can be read below.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    // exitCode() has a meaning only after a normal exit. A crashed or killed program gives -1,
    // which no caller can take for success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

} // namespace

// initTestCase makes the package once and fills m_package and m_files; the tests after it only
// read them. When it fails or skips, Qt Test runs none of them.
class PackageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void controlFields_data();
    void controlFields();
    void contents_data();
    void contents();
    void changelogNamesThisVersion();
    void lintianFindsNothing();

private:
    QString field(const QString &name) const;

    // Holds the package for as long as the test object lives and is deleted with it, so m_package
    // must not be used beyond that.
    QTemporaryDir m_output;
    QString m_package;
    // Paths inside the package without the leading "./" and without folders, such as
    // "usr/bin/mapvale".
    QStringList m_files;
};

void PackageTest::initTestCase()
{
    QVERIFY(m_output.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
        QSKIP("dpkg-deb is missing: no Debian package can be made here");
    // The -B folder is new and empty, so a package left in the build folder by an earlier run
    // cannot be picked up instead. Packing gets twice the default time limit.
    const Run cpack =
        run(QStringLiteral(MAPVALE_CPACK_COMMAND),
            {"-G", "DEB", "--config", QStringLiteral(MAPVALE_BINARY_DIR "/CPackConfig.cmake"), "-B",
             m_output.path()},
            240000);
    QVERIFY2(cpack.started, "cpack did not start");
    QVERIFY2(cpack.exitCode == 0, (cpack.output + cpack.errors).constData());
    const QStringList packages =
        QDir(m_output.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // Exactly one package is expected; one split into several would fail here. The check also
    // comes before first(), which needs a list that is not empty.
    QCOMPARE(packages.size(), 1);
    m_package = m_output.filePath(packages.first());

    const Run list = run(QStringLiteral("dpkg-deb"), {"--contents", m_package});
    QCOMPARE(list.exitCode, 0);
    for (const QByteArray &line : list.output.split('\n')) {
        // "-rw-r--r-- root/root   1234 2026-12-15 12:00 ./usr/bin/mapvale"
        const int path = line.indexOf(" ./");
        // Skipping three characters drops the space, the dot and the slash: " ./usr/bin/mapvale"
        // becomes "usr/bin/mapvale". Folders end in a slash and are left out. The empty piece
        // after the last line break has no " ./" and is ignored.
        if (path >= 0 && !line.endsWith('/'))
            m_files << QString::fromUtf8(line.mid(path + 3));
    }
}

// Asks dpkg-deb for a single control field and strips the line break after its value. A failed
// call gives a null string, so the comparison in controlFields fails rather than passing
// unnoticed.
QString PackageTest::field(const QString &name) const
{
    const Run show = run(QStringLiteral("dpkg-deb"), {"--field", m_package, name});
    return show.exitCode == 0 ? QString::fromUtf8(show.output).trimmed() : QString();
}

void PackageTest::controlFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("package") << "Package" << QStringLiteral(MAPVALE_PACKAGE_NAME);
    QTest::newRow("version") << "Version" << QStringLiteral(MAPVALE_PROJECT_VERSION);
    // This value is only a placeholder: controlFields replaces it with the architecture of the
    // machine that runs the test.
    QTest::newRow("architecture") << "Architecture"
                                  << "amd64";
}

void PackageTest::controlFields()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    // The package is made on this machine, so the expected value is what dpkg reports here, for
    // example "arm64" on a 64-bit ARM system.
    if (name == QLatin1String("Architecture")) {
        const Run arch = run(QStringLiteral("dpkg"), {"--print-architecture"});
        value = QString::fromUtf8(arch.output).trimmed();
    }
    QCOMPARE(field(name), value);
}

void PackageTest::contents_data()
{
    const QString id = QStringLiteral(MAPVALE_APP_ID);
    const QString doc = QStringLiteral("usr/share/doc/" MAPVALE_PACKAGE_NAME "/");
    QTest::addColumn<QString>("path");
    QTest::newRow("executable") << "usr/bin/mapvale";
    QTest::newRow("desktop entry") << "usr/share/applications/" + id + ".desktop";
    QTest::newRow("metadata") << "usr/share/metainfo/" + id + ".metainfo.xml";
    QTest::newRow("icon") << "usr/share/icons/hicolor/48x48/apps/" + id + ".png";
    QTest::newRow("scalable icon") << "usr/share/icons/hicolor/scalable/apps/" + id + ".svg";
    QTest::newRow("manual page, compressed") << "usr/share/man/man1/mapvale.1.gz";
    QTest::newRow("copyright") << doc + "copyright";
    QTest::newRow("changelog, compressed") << doc + "changelog.gz";
}

void PackageTest::contents()
{
    QFETCH(QString, path);
    // The whole path must match, so a manual page packed without compression fails for lack of
    // ".gz". The failure message lists what the package does hold.
    QVERIFY2(m_files.contains(path), qPrintable(m_files.join(QLatin1Char('\n'))));
}

void PackageTest::changelogNamesThisVersion()
{
    // The newest entry is this build's version, as the package's own Version field.
    QTemporaryDir unpacked;
    QVERIFY(unpacked.isValid());
    // Extracting only unpacks the files into the temporary folder. Nothing is installed, so the
    // test needs no administrator rights.
    QCOMPARE(run(QStringLiteral("dpkg-deb"), {"--extract", m_package, unpacked.path()}).exitCode,
             0);
    const Run changelog = run(QStringLiteral("gzip"),
                              {"-dc", unpacked.filePath(QStringLiteral(
                                          "usr/share/doc/" MAPVALE_PACKAGE_NAME "/changelog.gz"))});
    QCOMPARE(changelog.exitCode, 0);
    const QString first = QString::fromUtf8(changelog.output).section(QLatin1Char('\n'), 0, 0);
    // An entry opens with a line such as "name (1.2.3) unstable; urgency=low", which gives "name"
    // as the first capture and "1.2.3" as the second.
    const QRegularExpression entry(QStringLiteral("^(\\S+) \\(([^)]+)\\) "));
    const QRegularExpressionMatch match = entry.match(first);
    QVERIFY2(match.hasMatch(), qPrintable(first));
    QCOMPARE(match.captured(1), QStringLiteral(MAPVALE_PACKAGE_NAME));
    // The text must be equal, so a Debian revision in the changelog, as in "1.2.3-1" against
    // "1.2.3", would fail.
    QCOMPARE(match.captured(2), QStringLiteral(MAPVALE_PROJECT_VERSION));
}

void PackageTest::lintianFindsNothing()
{
    if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
        QSKIP("lintian is missing (scripts/setup installs it)");
    // Every tag of every level is shown; none is overridden.
    const Run lintian =
        run(QStringLiteral("lintian"),
            {"--display-info", "--no-tag-display-limit", "--fail-on", "error,warning", m_package},
            240000);
    QVERIFY2(lintian.started, "lintian did not start");
    QStringList findings;
    // Only lines marked as errors or warnings count as findings. Other lines, such as
    // informational tags, go to the test's output without failing it.
    for (const QByteArray &line : lintian.output.split('\n')) {
        if (line.startsWith("E: ") || line.startsWith("W: "))
            findings << QString::fromUtf8(line);
        else if (!line.trimmed().isEmpty())
            qInfo("%s", line.constData());
    }
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    // Checked after the findings, so that tags are reported by name first. This catches what
    // leaves no such line, such as lintian itself failing or being killed at the time limit.
    QVERIFY2(lintian.exitCode == 0, (lintian.output + lintian.errors).constData());
}

QTEST_GUILESS_MAIN(PackageTest)
#include "tst_Package.moc"
