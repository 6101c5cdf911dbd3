#include "ColumnOneListItem.h"

#include "AppFont.h"
#include "TextFormat.h"
#include "ui_ColumnOneListItem.h"

#include "download/Message.h"

ColumnOneListItem::ColumnOneListItem(product_ptr product, QWidget *parent, bool distributorForm,
                                     const QString &text)
    : QWidget(parent)
    , ui(new Ui::ColumnOneListItem)
    , m_product(std::move(product))
{
    ui->setupUi(this);
    ui->productName->setFont(appFont(18, true));
    ui->productID->setFont(appFont(14));
    ui->productDate->setFont(appFont(14));
    ui->productSize->setFont(appFont(14));

    if (distributorForm) {
        setGeometry(0, 0, 482, 41);
        setFixedHeight(41);
        setMinimumWidth(0);
        ui->productName->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        ui->productName->setText(text);
        ui->productDate->hide();
        ui->productID->hide();
        ui->productSize->hide();
        return;
    }

    if (m_product) {
        ui->productName->setText(m_product->product_name);
        ui->productDate->setText(m_product->purchase_date);
        ui->productID->setText(m_product->product_description);
        // Tool tips show rich text when a text looks like markup; the store's
        // description is shown as written.
        ui->productID->setToolTip(Message::plain(wrapText(m_product->product_description, 50)));
        ui->productSize->setText(formatSize(m_product->diskSizeBytes));
    }
}

ColumnOneListItem::~ColumnOneListItem()
{
    delete ui;
}

void ColumnOneListItem::enableChanged(product_ptr product, bool enabled)
{
    if (!product || product != m_product)
        return;
    setStyleSheet(enabled ? QStringLiteral("QFrame#centralFrame{background-image: "
                                           "url(:/images/listItem1Background); "
                                           "background-repeat:no-repeat; border:none}")
                          : QStringLiteral("QFrame#centralFrame{background-image: "
                                           "url(:/images/listItem1Background_D); "
                                           "background-repeat:no-repeat; border:none}"));
}
