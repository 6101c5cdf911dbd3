/*
 * Fills and styles one cell form that shows a single line of text and can hold a check box. The
 * constructor fixes the mode and showContent() follows it: the given text in distributor form,
 * otherwise the product's STATE. The product stored there also decides whether enableChanged()
 * passes its flag on to setLook(), whose style sheet swaps the frame and check box images.
 */
#include "ColumnThreeListItem.h"

#include "AppFont.h"
#include "ui_ColumnThreeListItem.h"

#include <QCheckBox>
#include <QHBoxLayout>

ColumnThreeListItem::ColumnThreeListItem(product_ptr product, QWidget *parent, bool distributorForm,
                                         const QString &text)
    : QWidget(parent)
    , ui(new Ui::ColumnThreeListItem)
    , m_distributorForm(distributorForm)
{
    ui->setupUi(this);
    ui->stateLabel->setFont(appFont(18, true));
    ui->stateLabel->setTextFormat(Qt::PlainText);
    // A state (a size in an upload) longer than the cell is cut with "…".
    ui->stateLabel->setClipWidget(this);

    if (distributorForm) {
        ui->stateLabel->setMinimumWidth(150);
        ui->stateLabel->setMaximumWidth(150);
        setGeometry(0, 0, 170, 51);
        setFixedHeight(51);
    }
    showContent(std::move(product), text);
}

ColumnThreeListItem::~ColumnThreeListItem()
{
    delete ui;
}

void ColumnThreeListItem::setSelectionBox(QCheckBox *box)
{
    m_selectionBox = box;
    // The holder's own margin-free layout centres the box in the space radioLayout gives it.
    // Adding the box to that layout makes the holder its parent, so the box is deleted together
    // with this form.
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    ui->radioLayout->addWidget(holder);
    box->show();
}

void ColumnThreeListItem::showContent(product_ptr product, const QString &text)
{
    m_product = std::move(product);
    if (m_distributorForm)
        ui->stateLabel->setText(text);
    else
        ui->stateLabel->setText(m_product ? m_product->STATE : QString());
}

void ColumnThreeListItem::setLook(bool enabled)
{
    // Polished first, so that the new sheet reaches the children that were polished
    // on their own already (a check box added to the form, a layout asking sizes).
    ensurePolished();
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

void ColumnThreeListItem::enableChanged(product_ptr product, bool enabled)
{
    // Null is refused first, because it would equal the null m_product of a form that has no
    // product.
    if (!product || product != m_product)
        return;
    setLook(enabled);
}
