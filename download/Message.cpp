/*
 * Builds the texts shown to the user, in two ways. Fixed texts sit in a table of untranslated
 * literals, filled once by the constructor and translated on each text() call, while the builder
 * methods translate a template with tr() and then place the caller's values into it. A value from
 * outside must not act as markup: builders with a plain template pass the finished text through
 * plain(), and those with an HTML template escape each value before placing it. Nothing is
 * modified after construction, so calls need no particular order.
 */
#include "Message.h"

#include <QCoreApplication>
#include <QTextDocument>

// QT_TRANSLATE_NOOP yields the bare literal and only marks it for the translation tools, so the
// members point to string literals that live as long as the program and need no freeing. They are
// const, so each must be set in this list. Members are initialized in the order the header
// declares them, so a new entry belongs at the same place in both. Translations are looked up by
// the literal's exact wording: changing a text here loses its translation until the translation
// files follow.
Message::Message(QObject *parent)
    : QObject(parent)
    , SELECT_FOLDER_PROMPT(QT_TRANSLATE_NOOP("Message", "Please select a destination folder!"))
    , CARD_NOT_ENCRYPTED(QT_TRANSLATE_NOOP(
          "Message",
          "<b>Card not encrypted</b> <p>Plug a blank SD into a (powered up) compatible Quillfin "
          "chartplotter. Press Menu once or twice to invoke the Settings menu. Scroll down to "
          "Encrypt SD Card and press the right arrow to select and then press the right arrow "
          "again to agree to the encryption. Remove the card from your chartplotter and bring it "
          "back to your PC or Mac.</p>"))
    , ENCRYPT_FILE_INVALID(QT_TRANSLATE_NOOP(
          "Message", "The ENCRYPT.TXT file does not appear to be valid\r\n\r\nPlease make "
                     "sure your Quillfin chartplotter has the latest firmware and re-encrypt "
                     "the card."))
    , ERROR_TITLE(QT_TRANSLATE_NOOP("Message", "Error"))
    , E_PERMIT(QT_TRANSLATE_NOOP("Message", "Error requesting Permit"))
    , E_PRODUCT_DATA(QT_TRANSLATE_NOOP("Message", "Error requesting for product data"))
    , E_ACTIVATE(QT_TRANSLATE_NOOP("Message", "Error activating Product"))
    , LOGIN_FIELDS_EMPTY(QT_TRANSLATE_NOOP("Message", "Login fields cannot be empty!"))
    , DOWNLOAD_STATUS(QT_TRANSLATE_NOOP("Message", "Download Status"))
    , DOWNLOAD_COMPLETED(QT_TRANSLATE_NOOP("Message", "Download completed successfully!"))
    , NO_PRODUCT_SELECTED(QT_TRANSLATE_NOOP("Message", "No product selected!"))
    , PRODUCT_TOO_BIG(QT_TRANSLATE_NOOP(
          "Message", "Product size is bigger than the selected directory. Please ensure there is "
                     "enough disk space!"))
    , BROWSE_SD_CARD(
          QT_TRANSLATE_NOOP("Message", "Please browse to an SD Card which has been encrypted"))
    , BROWSE_SD_CARD_2(QT_TRANSLATE_NOOP("Message", "in your Quillfin Control Head."))
    , SD_CARD_COMPATIBLE(QT_TRANSLATE_NOOP("Message", "Quillfin Compatible SD Card"))
    , SD_CARD_NOT_COMPATIBLE(
          QT_TRANSLATE_NOOP("Message", "Selected SD Card is not Quillfin compatible"))
    , BROWSE_UPLOAD_FOLDER(QT_TRANSLATE_NOOP(
          "Message", "Please browse to folder contains a product files for upload"))
    , BROWSE_UPLOAD_FILES(QT_TRANSLATE_NOOP("Message", "Please browse to add files for upload"))
    , E_CENTROID(QT_TRANSLATE_NOOP(
          "Message", "Incorrect or missing values in fields CetroidX or(and) CentroidY."))
    , E_LOGIN(QT_TRANSLATE_NOOP("Message", "Error Logging In"))
    , E_PLOTTER_MODELS(QT_TRANSLATE_NOOP("Message", "Error Loading Control Head Models"))
    , E_PRODUCT_LIST(QT_TRANSLATE_NOOP(
          "Message", "Unknown error occured while getting the product list. Please restart the "
                     "application"))
    , APP_VERSION(QT_TRANSLATE_NOOP("Message", "App Version"))
    , NO_NEW_UPDATES(QT_TRANSLATE_NOOP("Message", "No new updates available!"))
    , PRODUCT_NOT_AVAILABLE(
          QT_TRANSLATE_NOOP("Message", "Product does not seem to be available on the server"))
    , SELECT_DEST_FOLDER(QT_TRANSLATE_NOOP("Message", "Select Destination Folder"))
    , COLUMN_LAKES(QT_TRANSLATE_NOOP("Message", "Purchased Lakes"))
    , COLUMN_COUNTY(QT_TRANSLATE_NOOP("Message", "County"))
    , COLUMN_STATE(QT_TRANSLATE_NOOP("Message", "State"))
    , SELECT_UPLOAD_FOLDER(
          QT_TRANSLATE_NOOP("Message", "Select Folder with Distibutor Product Files"))
    , LAKE_DATA_FILTER(
          QT_TRANSLATE_NOOP("Message", "Lake Data File (*.txt *.xml);;All Files (*.*)"))
    , UPLOAD(QT_TRANSLATE_NOOP("Message", "Upload"))
    , UPLOAD_FILES(QT_TRANSLATE_NOOP("Message", "Upload Files"))
    , COLUMN_TYPE(QT_TRANSLATE_NOOP("Message", "Type"))
    , COLUMN_SIZE(QT_TRANSLATE_NOOP("Message", "Size"))
    , CALCULATING_NEXT_DOWNLOAD(QT_TRANSLATE_NOOP("Message", "Calculating next download ..."))
    , DOWNLOAD_CHART(QT_TRANSLATE_NOOP("Message", "Download Chart"))
    , CHART_PREVIOUS_EXCLUSIVE(
          QT_TRANSLATE_NOOP("Message", "The chart previously selected cannot be combined with any "
                                       "other!\nAre you wish to uncheck it?"))
    , CHART_SELECTED_EXCLUSIVE(QT_TRANSLATE_NOOP(
          "Message", "The selected chart cannot be combined with any other!\nAre you "
                     "wish to uncheck previous selection?"))
    , CALCULATING_NEXT_UPLOAD(QT_TRANSLATE_NOOP("Message", "Calculating next upload ..."))
    , UPLOAD_COMPLETED(QT_TRANSLATE_NOOP("Message", "Upload completed successfully!"))
    , UPLOAD_STATUS(QT_TRANSLATE_NOOP("Message", "Upload Status"))
    , STORE_UNREACHABLE(QT_TRANSLATE_NOOP(
          "Message", "The chart store could not be reached. Check the Internet connection."))
    , PASSWORD_REFUSED(QT_TRANSLATE_NOOP(
          "Message", "The chart store did not accept this e-mail address and password. Check "
                     "both and sign in again. To set a new password, click \"Forgot Password\" "
                     "in this window."))
    , CARD_NOT_PREPARED(QT_TRANSLATE_NOOP(
          "Message", "A prepared card holds the file ENCRYPT.TXT, which your Quillfin "
                     "chartplotter writes onto it with \"Encrypt SD Card\" in its Settings menu. "
                     "The folder you chose has none: choose the card itself, or prepare the "
                     "card in the plotter first."))
    , NO_BROWSER(QT_TRANSLATE_NOOP("Message", "The web browser could not be opened. Copy this "
                                              "address into your browser:"))
{
}

// Expects a finished, unescaped text, and only once. A text escaped beforehand, or a paragraph
// returned from here and passed in again, would be escaped a second time and show its entities or
// tags to the user.
QString Message::plain(const QString &text)
{
    // Qt's heuristic looks mainly for something like a tag before the first line break. Labels and
    // boxes in automatic text format use the same test, so a text returned unchanged here is also
    // displayed as plain text there.
    if (!Qt::mightBeRichText(text))
        return text;
    // The paragraph tag makes the result count as rich text, so the entities are decoded on
    // display: "<b>x</b>.txt" becomes "&lt;b&gt;x&lt;/b&gt;.txt" and shows as first written.
    // Without pre-wrap, HTML would collapse line breaks and runs of spaces.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped()
           + QStringLiteral("</p>");
}

// Takes a pointer to a member rather than a string, so a caller can only name an entry of this
// class. The pointer must not be null.
QString Message::text(const char *const Message::*entry) const
{
    // The context must stay equal to the one in the constructor's QT_TRANSLATE_NOOP marks, or no
    // translation is found and the source text comes back as it is.
    return QCoreApplication::translate("Message", this->*entry);
}

QString Message::E_SHA1(QString filename) const
{
    // The name is placed first and plain() applied last, so the test for markup sees the name as
    // part of the whole text.
    return plain(tr("File %1 has been corrupted during download process.\n\nDownload has "
                    "been terminated.")
                     .arg(filename));
}

QString Message::E_OPEN_FILE(QString filename) const
{
    return plain(tr("Unable to open File %1 in the directory selected.\n\nDownload has "
                    "been terminated.")
                     .arg(filename));
}

// Reads the first entry only; the list must hold at least one, and it must not be null.
QString Message::NEW_VERSION(QVector<user_ptr> userList) const
{
    const UserDetails &user = *userList.at(0);
    // The escaping also turns double quotes into entities, which keeps the address inside the
    // quoted href. All three values go into one arg() call, so a "%2" or "%3" within a value is
    // not taken for a placeholder.
    return tr("<p>A new version is available!</p><p>Current Version: %1</p><p>Latest "
              "Version: %2 (<a href=\"%3\">Download URL</a>)</p>")
        .arg(user.appVersion.toHtmlEscaped(), user.feedVersion.toHtmlEscaped(),
             user.feedDownloadUrl.toHtmlEscaped());
}

// The list is passed by value, so removing duplicates and escaping names leave the caller's list
// alone.
QString Message::SD_CARD_USED(QStringList productNameList) const
{
    // A lake with several layers on the card (a base map and its Hookwise layer)
    // is named once.
    productNameList.removeDuplicates();
    // Escaped before joining, because the names go into an HTML template. For example, "A & B"
    // becomes "A &amp; B".
    for (QString &name : productNameList)
        name = name.toHtmlEscaped();
    // Counted after the duplicates are gone: two layers of one lake get the singular text.
    if (productNameList.size() == 1)
        return tr("<p><b>Download has been terminated!</b></p><p>Lake %1 already "
                  "exists on the selected SD Card. Only one product per SD Card is "
                  "currently supported.</p>")
            .arg(productNameList.first());
    QString joined;
    for (int i = 0; i < productNameList.size(); ++i) {
        // The last name is preceded by the translated " and ", the ones between by a comma: A, B,
        // C gives "A, B and C", and two names give "A and B".
        if (i > 0)
            joined += i == productNameList.size() - 1 ? tr(" and ") : QStringLiteral(", ");
        joined += productNameList.at(i);
    }
    return tr("<p><b>Download has been terminated!</b></p><p>Lakes %1 already exist on "
              "the selected SD Card. Only products from the same group are currently "
              "supported in one SD Card.</p>")
        .arg(joined);
}

// The folder is accepted but not shown. With no outside value in the text, plain() is not needed.
QString Message::E_NOT_WRITABLE(QString) const
{
    return tr(
        "The selected folder is read only.\n\nPlease ensure your media is not write protected.");
}

QString Message::SD_CARD_BAD_FOR(QString name) const
{
    // Only the name is escaped. Passing the whole text through plain() would escape the template's
    // own tags and show them to the user.
    return tr("<p><b>Download has been terminated!</b></p><p>This product \"%1\" must "
              "be programmed onto a blank SD card. It cannot be included on an SD Card "
              "which contains other map products.</p>")
        .arg(name.toHtmlEscaped());
}

QString Message::E_NETWORK(QString filename, QString reason) const
{
    // One arg() call fills both places, so a file name such as "a%2.txt" keeps its "%2"; with
    // chained calls the reason would be inserted there. The reason may come from outside too, and
    // plain() covers it along with the name.
    return plain(tr("File %1 could not be downloaded: %2.\n\nDownload has been "
                    "terminated. Start it again to continue where it stopped.")
                     .arg(filename, reason));
}

QString Message::E_UNSAFE_PATH(QString path) const
{
    return plain(tr("File %1 would be written outside the selected folder.\n\n"
                    "Download has been terminated.")
                     .arg(path));
}

QString Message::E_FILE_NAME(QString path) const
{
    // The path is shown as given: control characters are not converted here, so the caller must
    // already have written them as escapes.
    return plain(tr("File %1 has a name that cannot be written to the SD card.\n\n"
                    "Download has been terminated.")
                     .arg(path));
}

QString Message::E_CARD_OWN_FILE(QString path) const
{
    return plain(tr("File %1 would replace a file of the SD card itself.\n\n"
                    "Download has been terminated.")
                     .arg(path));
}

QString Message::E_FILE_SIZE(QString path) const
{
    return plain(tr("File %1 has no valid size in the server's file list.\n\n"
                    "Download has been terminated.")
                     .arg(path));
}

QString Message::E_SYMBOLIC_LINK(QString path) const
{
    return plain(tr("The SD card holds a symbolic link at %1. Nothing is written "
                    "through a link.\n\nDownload has been terminated.")
                     .arg(path));
}

QString Message::E_NOT_A_FILE(QString path) const
{
    // One wording serves both a wrong object in a file's place and a file in a folder's place, so
    // the caller passes just the path and not which case occurred.
    return plain(tr("The SD card holds %1, but not as the file or folder the download "
                    "needs (a folder, a device or a pipe in a file's place, or a file "
                    "in a folder's place).\n\nDownload has been terminated.")
                     .arg(path));
}

QString Message::E_NO_ANSWER(QString productName) const
{
    return plain(tr("The server could not be reached, or did not accept the request "
                    "for %1.\n\nPlease check your Internet connection and try again.")
                     .arg(productName));
}

QString Message::E_CARD_CHANGED() const
{
    // Returned without plain(), as no value is inserted. A translation has to stay free of markup
    // as well, or the line breaks would collapse on display.
    return tr("The SD card was removed or replaced during the download.\n\nDownload "
              "has been terminated. Put the card back, select it again and start the "
              "download again.");
}
