#include "Message.h"

#include <QIcon>
#include <QMessageBox>
#include <QTextDocument>

Message::Message(QObject *parent)
    : QObject(parent)
    , SELECT_FOLDER_PROMPT("Please select a destination folder!")
    , CARD_NOT_ENCRYPTED(
          "<b>Card not encrypted</b> <p>Plug a blank SD into a (powered up) compatible Quillfin "
          "chartplotter. Press Menu once or twice to invoke the Settings menu. Scroll down to "
          "Encrypt SD Card and press the right arrow to select and then press the right arrow "
          "again to agree to the encryption. Remove the card from your chartplotter and bring it "
          "back to your PC or Mac.</p>")
    , ENCRYPT_FILE_INVALID("The ENCRYPT.TXT file does not appear to be valid\r\n\r\nPlease make "
                           "sure your Quillfin chartplotter has the latest firmware and re-encrypt "
                           "the card.")
    , ERROR_TITLE("Error")
    , E_PERMIT("Error requesting Permit")
    , E_PRODUCT_DATA("Error requesting for product data")
    , E_ACTIVATE("Error activating Product")
    , LOGIN_FIELDS_EMPTY("Login fields cannot be empty!")
    , DOWNLOAD_STATUS("Download Status")
    , DOWNLOAD_COMPLETED("Download completed successfully!")
    , NO_PRODUCT_SELECTED("No product selected!")
    , PRODUCT_TOO_BIG("Product size is bigger than the selected directory. Please ensure there is "
                      "enough disk space!")
    , BROWSE_SD_CARD("Please browse to an SD Card which has been encrypted")
    , BROWSE_SD_CARD_2("in your Quillfin Control Head.")
    , SD_CARD_COMPATIBLE("Quillfin Compatible SD Card")
    , SD_CARD_NOT_COMPATIBLE("Selected SD Card is not Quillfin compatible")
    , BROWSE_UPLOAD_FOLDER("Please browse to folder contains a product files for upload")
    , BROWSE_UPLOAD_FILES("Please browse to add files for upload")
    , E_CENTROID("Incorrect or missing values in fields CetroidX or(and) CentroidY.")
    , E_LOGIN("Error Logging In")
    , E_PLOTTER_MODELS("Error Loading Control Head Models")
    , E_PRODUCT_LIST("Unknown error occured while getting the product list. Please restart the "
                     "application")
    , APP_VERSION("App Version")
    , NO_NEW_UPDATES("No new updates available!")
    , PRODUCT_NOT_AVAILABLE("Product does not seem to be available on the server")
    , SELECT_DEST_FOLDER("Select Destination Folder")
    , COLUMN_LAKES("Purchased Lakes")
    , COLUMN_COUNTY("County")
    , COLUMN_STATE("State")
    , SELECT_UPLOAD_FOLDER("Select Folder with Distibutor Product Files")
    , LAKE_DATA_FILTER("Lake Data File (*.txt *.xml);;All Files (*.*)")
    , UPLOAD("Upload")
    , UPLOAD_FILES("Upload Files")
    , COLUMN_TYPE("Type")
    , COLUMN_SIZE("Size")
    , CALCULATING_NEXT_DOWNLOAD("Calculating next download ...")
    , DOWNLOAD_CHART("Download Chart")
    , CHART_PREVIOUS_EXCLUSIVE("The chart previously selected cannot be combined with any "
                               "other!\nAre you wish to uncheck it?")
    , CHART_SELECTED_EXCLUSIVE("The selected chart cannot be combined with any other!\nAre you "
                               "wish to uncheck previous selection?")
    , CALCULATING_NEXT_UPLOAD("Calculating next upload ...")
    , UPLOAD_COMPLETED("Upload completed successfully!")
{
}

QString Message::plain(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped()
           + QStringLiteral("</p>");
}

void Message::showMsg(QString title, QString body)
{
    QMessageBox box;
    box.setWindowIcon(QIcon(QStringLiteral(":/icons/appIconPng")));
    box.setWindowTitle(title);
    box.setTextFormat(Qt::AutoText);
    box.setText(body);
    box.exec();
}

void Message::showDownloadError(QString title, QString body)
{
    showMsg(title, body);
}

QString Message::E_SHA1(QString filename) const
{
    return plain(
        QStringLiteral("File %1 has been corrupted during download process.\n\nDownload has "
                       "been terminated.")
            .arg(filename));
}

QString Message::E_OPEN_FILE(QString filename) const
{
    return plain(QStringLiteral("Unable to open File %1 in the directory selected.\n\nDownload has "
                                "been terminated.")
                     .arg(filename));
}

QString Message::NEW_VERSION(QVector<user_ptr> userList) const
{
    const UserDetails &user = *userList.at(0);
    return QStringLiteral("<p>A new version is available!</p><p>Current Version: %1</p><p>Latest "
                          "Version: %2 (<a href=\"%3\">Download URL</a>)</p>")
        .arg(user.appVersion.toHtmlEscaped(), user.feedVersion.toHtmlEscaped(),
             user.feedDownloadUrl.toHtmlEscaped());
}

QString Message::SD_CARD_USED(QStringList productNameList) const
{
    for (QString &name : productNameList)
        name = name.toHtmlEscaped();
    if (productNameList.size() == 1)
        return QStringLiteral("<p><b>Download has been terminated!</b></p><p>Lake %1 already "
                              "exists on the selected SD Card. Only one product per SD Card is "
                              "currently supported.</p>")
            .arg(productNameList.first());
    QString joined;
    for (int i = 0; i < productNameList.size(); ++i) {
        if (i > 0)
            joined += i == productNameList.size() - 1 ? QStringLiteral(" and ")
                                                      : QStringLiteral(", ");
        joined += productNameList.at(i);
    }
    return QStringLiteral("<p><b>Download has been terminated!</b></p><p>Lakes %1 already exist on "
                          "the selected SD Card. Only products from the same group are currently "
                          "supported in one SD Card.</p>")
        .arg(joined);
}

QString Message::E_NOT_WRITABLE(QString) const
{
    return QStringLiteral(
        "The selected folder is read only.\n\nPlease ensure your media is not write protected.");
}

QString Message::SD_CARD_BAD_FOR(QString name) const
{
    return QStringLiteral("<p><b>Download has been terminated!</b></p><p>This product \"%1\" must "
                          "be programmed onto a blank SD card. It cannot be included on an SD Card "
                          "which contains other map products.</p>")
        .arg(name.toHtmlEscaped());
}

QString Message::E_NETWORK(QString filename, QString reason) const
{
    return plain(QStringLiteral("File %1 could not be downloaded: %2.\n\nDownload has been "
                                "terminated. Start it again to continue where it stopped.")
                     .arg(filename, reason));
}

QString Message::E_UNSAFE_PATH(QString path) const
{
    return plain(QStringLiteral("File %1 would be written outside the selected folder.\n\n"
                                "Download has been terminated.")
                     .arg(path));
}

QString Message::E_FILE_NAME(QString path) const
{
    return plain(QStringLiteral("File %1 has a name that cannot be written to the SD card.\n\n"
                                "Download has been terminated.")
                     .arg(path));
}

QString Message::E_CARD_OWN_FILE(QString path) const
{
    return plain(QStringLiteral("File %1 would replace a file of the SD card itself.\n\n"
                                "Download has been terminated.")
                     .arg(path));
}

QString Message::E_FILE_SIZE(QString path) const
{
    return plain(QStringLiteral("File %1 has no valid size in the server's file list.\n\n"
                                "Download has been terminated.")
                     .arg(path));
}

QString Message::E_SYMBOLIC_LINK(QString path) const
{
    return plain(QStringLiteral("The SD card holds a symbolic link at %1. Nothing is written "
                                "through a link.\n\nDownload has been terminated.")
                     .arg(path));
}

QString Message::E_NOT_A_FILE(QString path) const
{
    return plain(QStringLiteral("The SD card holds %1, but not as the file or folder the download "
                                "needs (a folder, a device or a pipe in a file's place, or a file "
                                "in a folder's place).\n\nDownload has been terminated.")
                     .arg(path));
}

QString Message::E_NO_ANSWER(QString productName) const
{
    return plain(QStringLiteral("The server could not be reached, or did not accept the request "
                                "for %1.\n\nPlease check your Internet connection and try again.")
                     .arg(productName));
}

QString Message::E_CARD_CHANGED() const
{
    return QStringLiteral("The SD card was removed or replaced during the download.\n\nDownload "
                          "has been terminated. Put the card back, select it again and start the "
                          "download again.");
}
