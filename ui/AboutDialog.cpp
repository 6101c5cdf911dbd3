/*
 * Fills the about box with values that the parser reads from an embedded resource. The form is set
 * up first, so its labels exist before their texts are replaced.
 */
#include "AboutDialog.h"

#include "AppFont.h"
#include "model/Parser.h"
#include "ui_AboutDialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>

AboutDialog::AboutDialog(Parser *parser, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AboutDialog)
    , m_parser(parser)
{
    ui->setupUi(this);
    // Sets the font of the whole application, not just this dialog's, so it stays in force after
    // the dialog closes.
    setApplicationFont(15);
    // A way out besides the title bar's: Close, also with Return or Esc.
    QPushButton *close = ui->buttonBox->button(QDialogButtonBox::Close);
    close->setDefault(true);
    // As the sign-in dialog's buttons, white on grey; gold when it has the focus.
    close->setStyleSheet(QStringLiteral(
        "QPushButton{background-color:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #656668,"
        "stop:1 #525355);border:1px solid #000;color:white;padding:4px 18px;}"
        "QPushButton:hover{background-color:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
        "stop:0 #525355,stop:1 #656668);}"
        "QPushButton:focus{border:2px solid #fac123;}"));
    // The box reports its Close button as rejected, so this connection is what closes the dialog.
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    QFile resource(QStringLiteral(":/text/appInfo"));
    // Without a parser or the resource, the labels keep the form's texts; a key missing from the
    // map gives an empty label.
    if (m_parser && resource.open(QIODevice::ReadOnly)) {
        m_info = m_parser->readAppInfo(resource.readAll());
        ui->fileName->setText(m_info.value(QStringLiteral("product_name")));
        ui->fileVersion->setText(m_info.value(QStringLiteral("product_version")));
        ui->copyrightLine1->setText(m_info.value(QStringLiteral("copyright_line1")));
    }
}

AboutDialog::~AboutDialog()
{
    delete ui;
}
