#include "ColumnTwoListItem.h"

#include "AppFont.h"
#include "ui_ColumnTwoListItem.h"

ColumnTwoListItem::ColumnTwoListItem(product_ptr product, QWidget *parent, bool distributorForm,
                                     const QString &text)
    : QWidget(parent)
    , ui(new Ui::ColumnTwoListItem)
    , m_distributorForm(distributorForm)
{
    ui->setupUi(this);
    ui->countyLabel->setFont(appFont(18, true));
    ui->countyLabel->setTextFormat(Qt::PlainText);
    // A county (a file type in an upload) longer than the cell is cut with "…".
    ui->countyLabel->setClipWidget(this);

    if (distributorForm) {
        setGeometry(0, 0, 170, 51);
        setFixedHeight(51);
    }
    showContent(std::move(product), text);
}

ColumnTwoListItem::~ColumnTwoListItem()
{
    delete ui;
}

void ColumnTwoListItem::showContent(product_ptr product, const QString &text)
{
    m_product = std::move(product);
    if (m_distributorForm)
        ui->countyLabel->setText(text);
    else
        ui->countyLabel->setText(m_product ? m_product->COUNTY : QString());
}

void ColumnTwoListItem::setLook(bool enabled)
{
    // Polished first, so that the new sheet reaches the children that were polished
    // on their own already (a check box added to the form, a layout asking sizes).
    ensurePolished();
    setStyleSheet(enabled ? QStringLiteral("QFrame#countyFrame{border-image: "
                                           "url(:/images/listItem2Background);"
                                           "background-position:center;}")
                          : QStringLiteral("QFrame#countyFrame{border-image: "
                                           "url(:/images/listItem2Background_D);"
                                           "background-position:center;}"));
}

void ColumnTwoListItem::enableChanged(product_ptr product, bool enabled)
{
    if (!product || product != m_product)
        return;
    setLook(enabled);
}
