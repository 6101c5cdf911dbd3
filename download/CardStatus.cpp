/*
 * Reports the state of a card folder: its encryption file, whether it can be written, and its
 * space as text to show. File access goes through CardFiles, on the path that cardPath()
 * completes. For space, systemSpace() yields bytes, megabytes() reduces them, and the two text
 * functions share spaceText() to choose the unit.
 */
#include "CardStatus.h"

#include "CardFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <boost/filesystem/operations.hpp>

#include <limits>

namespace {

constexpr int GigabyteThresholdMB = 8192;

QString spaceText(int megabytes, const char *mbText, const char *gbText)
{
    // 8191 is shown in MB and 8192 as 8 GB; the division drops the remainder, so 15931 gives 15
    // GB.
    if (megabytes < GigabyteThresholdMB)
        return QCoreApplication::translate("MainWindow", mbText).arg(megabytes);
    return QCoreApplication::translate("MainWindow", gbText).arg(megabytes / 1000);
}

} // namespace

CardStatus::EncryptFile CardStatus::readEncryptFile(const QString &folder, const QString &marker)
{
    EncryptFile result;
    // Only a regular file is the plotter's: a link, a folder, a FIFO or a device
    // is not valid, and is never waited on.
    CardFiles card(cardPath(folder));
    QFile file;
    if (!card.openForReading(QLatin1String(EncryptFileName), file)) {
        // A missing file or a refusal by the system leaves the default state of EncryptFile.
        if (card.problem() == CardFiles::Problem::SymbolicLink
            || card.problem() == CardFiles::Problem::NotAFile)
            result.state = Encryption::MarkerMissing;
        return result;
    }
    if (file.size() > MaxEncryptFileSize) {
        result.state = Encryption::MarkerMissing;
        return result;
    }
    const QString content = QTextStream(&file).readAll();
    // The marker must be the very first text, as trimming comes later; the identity then includes
    // the marker.
    if (!content.startsWith(marker)) {
        result.state = Encryption::MarkerMissing;
        return result;
    }
    result.state = Encryption::Valid;
    result.identity = content.trimmed();
    return result;
}

bool CardStatus::isWritable(const QString &folder)
{
    // Made and deleted without following a link of that name out of the folder.
    return CardFiles(cardPath(folder)).probe(QLatin1String(ProbeFileName));
}

QString CardStatus::cardPath(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool CardStatus::systemSpace(const QString &path, VolumeSpace *space, QString *error)
{
    boost::system::error_code code;
    // With an error code passed, a failure is reported through `code` instead of an exception, and
    // `space` stays untouched.
    const boost::filesystem::space_info info = boost::filesystem::space(
        boost::filesystem::path(QFile::encodeName(path).toStdString()), code);
    if (code) {
        if (error)
            *error = QString::fromStdString(code.message());
        return false;
    }
    space->capacity = info.capacity;
    space->free = info.free;
    space->available = info.available;
    return true;
}

int CardStatus::megabytes(quint64 bytes)
{
    // Decimal megabytes, capped while still 64 bits wide, so a huge volume gives the largest int
    // and not a negative number.
    return int(qMin<quint64>(bytes / 1000000u, quint64(std::numeric_limits<int>::max())));
}

QString CardStatus::freeSpaceText(int megabytes)
{
    // The macro only marks the literals for translation; spaceText() looks them up at run time
    // under the same "MainWindow" context.
    return spaceText(megabytes, QT_TRANSLATE_NOOP("MainWindow", "%1 MB Free"),
                     QT_TRANSLATE_NOOP("MainWindow", "%1 GB Free"));
}

QString CardStatus::cardSizeText(int megabytes)
{
    return spaceText(megabytes, QT_TRANSLATE_NOOP("MainWindow", "%1 MB Card"),
                     QT_TRANSLATE_NOOP("MainWindow", "%1 GB Card"));
}
