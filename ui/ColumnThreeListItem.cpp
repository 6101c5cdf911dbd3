#include "ColumnThreeListItem.h"

#include "AppFont.h"
#include "ui_ColumnThreeListItem.h"

#include <QCheckBox>
#include <QHBoxLayout>

ColumnThreeListItem::ColumnThreeListItem(product_ptr product, QWidget *parent, bool distributorForm,
                                         const QString &text)
    : QWidget(parent)
    , ui(new Ui::ColumnThreeListItem)
    , m_product(std::move(product))
{
    ui->setupUi(this);
    ui->stateLabel->setFont(appFont(18, true));

    if (distributorForm) {
        ui->stateLabel->setMinimumWidth(150);
        ui->stateLabel->setMaximumWidth(150);
        ui->stateLabel->setText(text);
        setGeometry(0, 0, 170, 51);
        setFixedHeight(51);
    } else if (m_product) {
        ui->stateLabel->setText(m_product->STATE);
    }
}

ColumnThreeListItem::~ColumnThreeListItem()
{
    delete ui;
}

void ColumnThreeListItem::setSelectionBox(QCheckBox *box)
{
    m_selectionBox = box;
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    ui->radioLayout->addWidget(holder);
    box->show();
}

void ColumnThreeListItem::enableChanged(product_ptr product, bool enabled)
{
    if (!product || product != m_product)
        return;
    setStyleSheet(
        enabled ? QStringLiteral(
            "QFrame#stateFrame{border-image: url(:/images/listItem2Background);"
            "background-position:center;} "
            "QCheckBox::indicator::unchecked {image: url(:/images/checkBoxUnchecked);} "
            "QCheckBox::indicator::checked {image: url(:/images/checkBoxChecked);}")
                : QStringLiteral(
                    "QFrame#stateFrame{border-image: url(:/images/listItem2Background_D);"
                    "background-position:center;} "
                    "QCheckBox::indicator::unchecked {image: url(:/images/checkBoxDisabled);} "
                    "QCheckBox::indicator::checked {image: url(:/images/checkBoxChecked);}"));
}
