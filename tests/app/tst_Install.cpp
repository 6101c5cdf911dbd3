// What `cmake --install` puts where a desktop distribution expects it: the
// executable, a valid .desktop entry, valid AppStream metadata, the icon in the
// theme's sizes, all three named by the application's reverse-domain id, the
// manual page, the changelog and the licence. The installed executable runs from
// its new place.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

// Installs the build tree once into a temporary prefix, then examines the result from several
// sides. initTestCase() runs the install, and the other tests only read from that prefix, so they
// don't depend on each other's order. Two external validators judge the desktop entry and the
// metadata; further tests read the same files and check that the names in them lead to files which
// were really installed. Ids, package name and version come from build macros, so the expectations
// follow the build.
class InstallTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void desktopEntryIsValid();
    void desktopEntryNamesWhatIsInstalled();
    void metadataIsValid();
    void metadataNamesWhatIsInstalled();
    void iconSizes_data();
    void iconSizes();
    void installedExecutableRuns();

private:
    QString installed(const QString &relative) const { return prefix.filePath(relative); }
    static QString appId() { return QStringLiteral(MAPVALE_APP_ID); }
    QString metadataPath() const
    {
        return installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(appId()));
    }

    // Deletes the whole installation when the test object is destroyed.
    QTemporaryDir prefix;
};

void InstallTest::initTestCase()
{
    QVERIFY(prefix.isValid());
    QProcess install;
    // Merged so that the failure message below includes what cmake wrote to standard error.
    install.setProcessChannelMode(QProcess::MergedChannels);
    // --prefix replaces the prefix configured in the build tree, so relative install destinations
    // land in the temporary directory.
    install.start(QStringLiteral(MAPVALE_CMAKE_COMMAND),
                  {"--install", QStringLiteral(MAPVALE_BINARY_DIR), "--prefix", prefix.path()});
    QVERIFY(install.waitForFinished(120000));
    // The exit code means nothing after a crash, so the exit status is checked first.
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
}

void InstallTest::installedFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("executable") << "bin/mapvale";
    QTest::newRow("desktop entry") << QStringLiteral("share/applications/%1.desktop").arg(appId());
    QTest::newRow("scalable icon")
        << QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(appId());
    QTest::newRow("AppStream metadata")
        << QStringLiteral("share/metainfo/%1.metainfo.xml").arg(appId());
    QTest::newRow("manual page") << "share/man/man1/mapvale.1.gz";
    QTest::newRow("licence") << QStringLiteral("share/doc/" MAPVALE_PACKAGE_NAME "/copyright");
    QTest::newRow("changelog") << QStringLiteral("share/doc/" MAPVALE_PACKAGE_NAME "/changelog.gz");
}

void InstallTest::installedFiles()
{
    QFETCH(QString, path);
    QVERIFY2(QFileInfo(installed(path)).isFile(), qPrintable(path));
    QVERIFY(QFileInfo(installed(path)).size() > 0);
}

void InstallTest::desktopEntryIsValid()
{
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"),
                   {installed(QStringLiteral("share/applications/%1.desktop").arg(appId()))});
    // Checked separately so that a missing tool is reported by name instead of as a puzzling exit
    // code.
    QVERIFY2(validate.waitForStarted(), "desktop-file-validate is missing (desktop-file-utils)");
    QVERIFY(validate.waitForFinished());
    const QByteArray output = validate.readAll();
    QCOMPARE(validate.exitCode(), 0);
    // Hints count too: a clean entry says nothing.
    QVERIFY2(output.trimmed().isEmpty(), output.constData());
}

void InstallTest::desktopEntryNamesWhatIsInstalled()
{
    // The INI reader is enough for the single-valued keys used here. It is not a full desktop
    // entry parser: an unquoted value with commas would come back as a list.
    QSettings entry(installed(QStringLiteral("share/applications/%1.desktop").arg(appId())),
                    QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    QCOMPARE(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")).toString(), QStringLiteral("Quillfin Mapvale"));
    // Exec names the installed executable, Icon the installed icon.
    const QString exec = entry.value(QStringLiteral("Exec")).toString().section(' ', 0, 0);
    // Only the first word of Exec is used, so "mapvale %F" gives bin/mapvale. An absolute path in
    // Exec would be looked up below bin/ and fail.
    QVERIFY(QFileInfo(installed(QStringLiteral("bin/") + exec)).isExecutable());
    // An icon theme name, without directory or extension; iconSizes() looks for the files under
    // the same name.
    QCOMPARE(entry.value(QStringLiteral("Icon")).toString(), appId());
    QCOMPARE(entry.value(QStringLiteral("StartupWMClass")).toString(), exec);
}

void InstallTest::metadataIsValid()
{
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    // --no-net keeps the validator from checking remote URLs, so the result doesn't depend on a
    // connection.
    validate.start(QStringLiteral("appstreamcli"), {"validate", "--no-net", metadataPath()});
    QVERIFY2(validate.waitForStarted(), "appstreamcli is missing (appstream)");
    QVERIFY(validate.waitForFinished(60000));
    // readAll() empties the buffer, so the output is kept for both the message and the scan below.
    const QByteArray output = validate.readAll();
    QVERIFY2(validate.exitCode() == 0, output.constData());
    // Clean: not even a hint (an error, a warning or an information line).
    for (const QByteArray &line : output.split('\n')) {
        // A zero exit code can still come with remarks, hence the scan by severity letter. Lines
        // with another prefix, such as P: for pedantic, pass.
        if (line.startsWith("I:") || line.startsWith("W:") || line.startsWith("E:"))
            QFAIL(line.constData());
    }
}

void InstallTest::metadataNamesWhatIsInstalled()
{
    QFile file(metadataPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString id;
    QString launchable;
    QString binary;
    QStringList releases;
    QStringList screenshots;
    // atEnd() is also true after a parse error, so malformed XML ends the loop and is told apart
    // by hasError() afterwards.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Elements are matched by name at any depth. A repeated id, launchable or binary replaces
        // the earlier value, while releases and images are collected in document order.
        if (xml.name() == QLatin1String("id"))
            id = xml.readElementText();
        else if (xml.name() == QLatin1String("launchable"))
            launchable = xml.readElementText();
        else if (xml.name() == QLatin1String("binary"))
            binary = xml.readElementText();
        else if (xml.name() == QLatin1String("release"))
            releases << xml.attributes().value(QLatin1String("version")).toString();
        else if (xml.name() == QLatin1String("image"))
            screenshots << xml.readElementText().section(QLatin1Char('/'), -1);
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(id, appId());
    QCOMPARE(launchable, appId() + QStringLiteral(".desktop"));
    QVERIFY(QFileInfo(installed(QStringLiteral("share/applications/") + launchable)).isFile());
    QVERIFY(QFileInfo(installed(QStringLiteral("bin/") + binary)).isExecutable());
    // The newest release first: the version this build is.
    QVERIFY(!releases.isEmpty());
    // Raising the project version without adding a release entry at the top of the metadata fails
    // here.
    QCOMPARE(releases.first(), QStringLiteral(MAPVALE_PROJECT_VERSION));
    // The screenshots are the ones in the documentation.
    QVERIFY(!screenshots.isEmpty());
    for (const QString &name : qAsConst(screenshots)) {
        // The source directory comes from the environment at run time, unlike the build macros. If
        // the variable is unset, the path starts at /docs/images/ and the check fails. Only the
        // last segment of each image URL is compared, so .../images/main.png needs a local
        // main.png.
        QVERIFY2(
            QFileInfo(qEnvironmentVariable("MAPVALE_SOURCE_DIR") + "/docs/images/" + name).isFile(),
            qPrintable(name));
    }
}

void InstallTest::iconSizes_data()
{
    QTest::addColumn<int>("size");
    // newRow() copies the row name, so the temporary string may go away after the statement.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

void InstallTest::iconSizes()
{
    QFETCH(int, size);
    // The first arg() fills both %1 places: size 48 gives 48x48/apps/.
    const QString path =
        installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(appId()));
    const QImage icon(path);
    // A null image means the file is missing or can't be decoded.
    QVERIFY2(!icon.isNull(), qPrintable(path));
    QCOMPARE(icon.size(), QSize(size, size));
    // Tests the pixel format only; a fully opaque image with an alpha channel passes too.
    QVERIFY(icon.hasAlphaChannel());
}

void InstallTest::installedExecutableRuns()
{
    QProcess mapvale;
    // Started by its full path in the prefix, so a copy found through PATH can't be run by
    // mistake.
    mapvale.start(installed(QStringLiteral("bin/mapvale")), {"--version"});
    QVERIFY(mapvale.waitForFinished(30000));
    QCOMPARE(mapvale.exitCode(), 0);
    // Only the start is compared, so the test needs no change when the version does.
    QVERIFY(mapvale.readAllStandardOutput().startsWith("Quillfin Mapvale "));
}

// Runs with a QCoreApplication, so the test itself needs no display; QImage, unlike QPixmap, works
// without a GUI application.
QTEST_GUILESS_MAIN(InstallTest)
#include "tst_Install.moc"
