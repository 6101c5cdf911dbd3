#include "AboutDialog.h"

#include "AppFont.h"
#include "model/Parser.h"
#include "ui_AboutDialog.h"

#include <QFile>

AboutDialog::AboutDialog(Parser *parser, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AboutDialog)
    , m_parser(parser)
{
    ui->setupUi(this);
    setApplicationFont(15);

    QFile resource(QStringLiteral(":/text/appInfo"));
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
