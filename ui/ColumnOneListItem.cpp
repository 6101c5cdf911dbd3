#include "ColumnOneListItem.h"

#include "AppFont.h"
#include "TextFormat.h"
#include "ui_ColumnOneListItem.h"

#include "download/Message.h"

#include <QFontMetricsF>
#include <QtMath>

namespace {

// The name's width in the form (the cell's edge cuts it), and the room it leaves
// before a mark.
constexpr int NameWidth = 600;
constexpr int MarkGap = 10;

} // namespace

ColumnOneListItem::ColumnOneListItem(product_ptr product, QWidget *parent, bool distributorForm,
                                     const QString &text)
    : QWidget(parent)
    , ui(new Ui::ColumnOneListItem)
    , m_distributorForm(distributorForm)
{
    ui->setupUi(this);
    ui->productName->setFont(appFont(18, true));
    ui->productID->setFont(appFont(14));
    ui->productDate->setFont(appFont(14));
    ui->productSize->setFont(appFont(14));
    // Names and descriptions come from the store: never read as markup.
    for (QLabel *label : std::initializer_list<QLabel *> {ui->productName, ui->productID,
                                                          ui->productDate, ui->productSize})
        label->setTextFormat(Qt::PlainText);
    // A name or description longer than the cell is cut with "…" where the cell
    // ends; the name (a file name of an upload: cut in the middle, keeping its
    // end) is then whole in its tool tip, the description in its own.
    ui->productName->setClipWidget(this);
    ui->productName->setElideMode(distributorForm ? Qt::ElideMiddle : Qt::ElideRight);
    ui->productID->setClipWidget(this);
    ui->productID->setToolTipWhenElided(false);
    ui->rowMark->setFont(appFont(13, true));
    ui->rowMark->hide();

    if (distributorForm) {
        setGeometry(0, 0, 482, 41);
        setFixedHeight(41);
        setMinimumWidth(0);
        ui->productName->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        ui->productDate->hide();
        ui->productID->hide();
        ui->productSize->hide();
    }
    showContent(std::move(product), text);
}

ColumnOneListItem::~ColumnOneListItem()
{
    delete ui;
}

void ColumnOneListItem::showContent(product_ptr product, const QString &text)
{
    m_product = std::move(product);
    if (m_distributorForm) {
        ui->productName->setText(text);
        return;
    }
    if (!m_product) {
        ui->productName->setText(QString());
        ui->productID->setText(QString());
        ui->productDate->clear();
        ui->productSize->clear();
        ui->productID->setToolTip(QString());
        return;
    }
    ui->productName->setText(m_product->product_name);
    ui->productDate->setText(m_product->purchase_date);
    ui->productID->setText(m_product->product_description);
    ui->productID->setToolTip(wrapText(m_product->product_description, 50));
    ui->productSize->setText(formatSize(m_product->diskSizeBytes));
}

void ColumnOneListItem::showMark(const QString &text, bool warning)
{
    if (m_distributorForm)
        return;
    if (ui->rowMark->text() != text)
        ui->rowMark->setText(text);
    ui->rowMark->setVisible(!text.isEmpty());
    const QString style = warning ? QStringLiteral("color:rgb(255,150,110);")
                                  : QStringLiteral("color:rgb(250,193,35);");
    if (ui->rowMark->styleSheet() != style)
        ui->rowMark->setStyleSheet(style);
    placeMark();
}

void ColumnOneListItem::setVisibleWidth(int width)
{
    if (m_visibleWidth == width)
        return;
    m_visibleWidth = width;
    ui->productName->setRoomRight(width);
    ui->productID->setRoomRight(width - MarkGap);
    placeMark();
}

void ColumnOneListItem::placeMark()
{
    // The mark ends where the description does, inside the part the cell shows.
    int right = ui->productID->geometry().right() + 1;
    if (m_visibleWidth >= 0)
        right = qMin(right, m_visibleWidth - MarkGap);
    const QString text = ui->rowMark->text();
    const int markWidth =
        ui->rowMark->isVisibleTo(this)
            ? qCeil(QFontMetricsF(ui->rowMark->font()).horizontalAdvance(text)) + 2
            : 0;
    ui->rowMark->setGeometry(right - markWidth, ui->rowMark->y(), markWidth, ui->rowMark->height());
    // The name ends before the mark, and is cut with "…" there.
    const QRect name = ui->productName->geometry();
    const int width =
        markWidth > 0 ? qMax(0, right - markWidth - MarkGap - name.left()) : NameWidth;
    if (name.width() != width) {
        ui->productName->setMinimumWidth(0);
        ui->productName->resize(width, name.height());
    }
}

void ColumnOneListItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The labels keep their places; the cell's edge moves over them.
    ui->productName->updateElision();
    ui->productID->updateElision();
}

void ColumnOneListItem::setLook(bool enabled)
{
    // Polished first, so that the new sheet reaches the children that were polished
    // on their own already (a check box added to the form, a layout asking sizes).
    ensurePolished();
    setStyleSheet(enabled ? QStringLiteral("QFrame#centralFrame{background-image: "
                                           "url(:/images/listItem1Background); "
                                           "background-repeat:no-repeat; border:none}")
                          : QStringLiteral("QFrame#centralFrame{background-image: "
                                           "url(:/images/listItem1Background_D); "
                                           "background-repeat:no-repeat; border:none}"));
}

void ColumnOneListItem::enableChanged(product_ptr product, bool enabled)
{
    if (!product || product != m_product)
        return;
    setLook(enabled);
}
