#include "ColumnTwoListItem.h"

#include "AppFont.h"
#include "ui_ColumnTwoListItem.h"

ColumnTwoListItem::ColumnTwoListItem(product_ptr product, QWidget *parent, bool distributorForm,
                                     const QString &text)
    : QWidget(parent)
    , ui(new Ui::ColumnTwoListItem)
    , m_product(std::move(product))
{
    ui->setupUi(this);
    ui->countyLabel->setFont(appFont(18, true));

    if (distributorForm) {
        ui->countyLabel->setText(text);
        setGeometry(0, 0, 170, 51);
        setFixedHeight(51);
    } else if (m_product) {
        ui->countyLabel->setText(m_product->COUNTY);
    }
}

ColumnTwoListItem::~ColumnTwoListItem()
{
    delete ui;
}

void ColumnTwoListItem::enableChanged(product_ptr product, bool enabled)
{
    if (!product || product != m_product)
        return;
    setStyleSheet(enabled ? QStringLiteral("QFrame#countyFrame{border-image: "
                                           "url(:/images/listItem2Background);"
                                           "background-position:center;}")
                          : QStringLiteral("QFrame#countyFrame{border-image: "
                                           "url(:/images/listItem2Background_D);"
                                           "background-position:center;}"));
}
