/*
 * Paints table cells by filling a few shared form widgets with a row's data and rendering them,
 * and handles clicks and tool tips on the painted result. Painting, hit testing, clicking and tool
 * tips go through cellForm, which picks a form by column, row kind and look, and loads the cell
 * into it. A form shows the cell loaded last, so code that reads or clicks one must call cellForm
 * for its own cell first. The forms get no mouse events themselves; editorEvent and helpEvent work
 * out positions from the cell's rectangle.
 */
#include "ProductCellDelegate.h"

#include "ColumnOneListItem.h"
#include "ColumnThreeListItem.h"
#include "ColumnTwoListItem.h"
#include "TextFormat.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

// Null for an invalid index and for an index of another model, such as a proxy; the callers test
// for it before they use the row.
const ProductTableModel *tableModel(const QModelIndex &index)
{
    return qobject_cast<const ProductTableModel *>(index.model());
}

} // namespace

ProductCellDelegate::ProductCellDelegate(QAbstractItemView *view)
    : DrawBorderDelegate(view)
    // The forms live in the view's viewport, as the table's cell widgets did, so
    // they take the window's style sheet, palette and fonts alike. Their holder has
    // no size: they are visible (ready to render) but never draw themselves.
    , m_holder(new QWidget(view->viewport()))
{
    m_holder->setObjectName(QStringLiteral("productCellForms"));
    m_holder->setGeometry(0, 0, 0, 0);
    m_holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_holder->setFocusPolicy(Qt::NoFocus);
    m_holder->show();
    // The chart rows' third forms, whose check boxes the window wires up.
    for (int look = 0; look < Looks; ++look)
        form(2, false, ProductTableModel::RowLook(look));
}

// Returns the form for this combination, building it on first use and keeping it in m_forms. It
// holds no row's data yet: the product and the text arrive later through cellForm.
QWidget *ProductCellDelegate::form(int column, bool distributorForm,
                                   ProductTableModel::RowLook look) const
{
    // Each combination has its own slot: column 1, distributor form, look 2 gives (1 * 2 + 1) * 3
    // + 2 = 11. The reference lets the assignments below fill the array directly.
    QWidget *&slot = m_forms[std::size_t((column * 2 + (distributorForm ? 1 : 0)) * Looks + look)];
    if (slot)
        return slot;
    const QString text;
    switch (column) {
    case 0: {
        auto *one = new ColumnOneListItem(product_ptr(), m_holder, distributorForm, text);
        // The look is part of the slot's key, so it is set once here and cellForm need not touch
        // it. FormLook keeps what the constructor set up.
        if (look != ProductTableModel::FormLook)
            one->setLook(look == ProductTableModel::EnabledLook);
        slot = one;
        break;
    }
    case 1: {
        auto *two = new ColumnTwoListItem(product_ptr(), m_holder, distributorForm, text);
        if (look != ProductTableModel::FormLook)
            two->setLook(look == ProductTableModel::EnabledLook);
        slot = two;
        break;
    }
    default: {
        auto *three = new ColumnThreeListItem(product_ptr(), m_holder, distributorForm, text);
        if (!distributorForm) {
            auto *box = new QCheckBox;
            box->setObjectName(QStringLiteral("selectionBox"));
            box->setFocusPolicy(Qt::NoFocus);
            three->setSelectionBox(box);
        }
        if (look != ProductTableModel::FormLook)
            three->setLook(look == ProductTableModel::EnabledLook);
        slot = three;
        break;
    }
    }
    slot->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The form needs its own show: a child made without one stays hidden, and rendering skips
    // hidden children.
    slot->show();
    return slot;
}

QList<QCheckBox *> ProductCellDelegate::selectionBoxes() const
{
    QList<QCheckBox *> boxes;
    for (int look = 0; look < Looks; ++look) {
        // The cast holds because form builds a ColumnThreeListItem for column 2, whatever the
        // look.
        auto *three =
            static_cast<ColumnThreeListItem *>(form(2, false, ProductTableModel::RowLook(look)));
        boxes.append(three->selectionBox());
    }
    return boxes;
}

QSize ProductCellDelegate::formSize(int column, bool distributorForm) const
{
    const QWidget *widget = form(column, distributorForm, ProductTableModel::FormLook);
    // The maximum is applied last and so wins: a hint of 100 with a minimum of 120 gives 120, but
    // a maximum of 110 would bring that down to 110.
    return widget->sizeHint().expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize());
}

// Loads the cell into its shared form and returns that form, still owned by the holder. The
// content stands until the next call that uses the same form, so callers must not keep it as the
// picture of one row. Null when the index is invalid or belongs to another model.
QWidget *ProductCellDelegate::cellForm(const QModelIndex &index, const QSize &cellSize) const
{
    const ProductTableModel *model = tableModel(index);
    if (!model || !index.isValid())
        return nullptr;
    const int row = index.row();
    const bool distributorForm = !model->isChartRow(row);
    QWidget *widget = form(index.column(), distributorForm, model->look(row));
    const product_ptr product = model->productOfRow(row);
    // Chart rows pass an empty text and distributor rows the model's own, so a form used for
    // another row before does not keep that row's text.
    const QString text = distributorForm ? model->text(row, index.column()) : QString();
    switch (index.column()) {
    case 0: {
        auto *one = static_cast<ColumnOneListItem *>(widget);
        one->showContent(product, text);
        if (!distributorForm) {
            const auto mark =
                ProductSelection::Mark(index.data(ProductTableModel::MarkRole).toInt());
            one->showMark(index.data(ProductTableModel::MarkTextRole).toString(),
                          mark == ProductSelection::Mark::NotForCard
                              || mark == ProductSelection::Mark::OtherGroup);
        }
        // The cell may show less of the form than its width: the texts end there.
        one->setVisibleWidth(cellSize.width());
        break;
    }
    case 1:
        static_cast<ColumnTwoListItem *>(widget)->showContent(product, text);
        break;
    default: {
        auto *three = static_cast<ColumnThreeListItem *>(widget);
        three->showContent(product, text);
        if (QCheckBox *box = three->selectionBox()) {
            const int position = model->positionOfRow(row);
            // setChecked emits toggled but not clicked, so loading a row while painting does not
            // look like a user's click to a receiver of clicked.
            box->setChecked(index.data(ProductTableModel::TickedRole).toBool());
            box->setEnabled(index.data(ProductTableModel::TickableRole).toBool());
            box->setToolTip(index.data(ProductTableModel::TickToolTipRole).toString());
            // The check box is shared by the rows of one look, so the position must be renewed
            // with the state; a receiver of clicked would otherwise act on the row loaded before.
            box->setProperty("Index", position);
        }
        break;
    }
    }
    // The size a cell widget took in the cell: the cell's, within the form's limits.
    const QSize size = cellSize.expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize());
    // Repeated paints of cells of one size skip the resize and the layout work it brings.
    if (widget->size() != size)
        widget->resize(size);
    return widget;
}

void ProductCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    paintBorders(painter, option, index);
    if (!m_bordersOnly)
        paintForm(painter, option, index);
}

void ProductCellDelegate::paintBorders(QPainter *painter, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const
{
    DrawBorderDelegate::paint(painter, option, index);
}

void ProductCellDelegate::paintForm(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    QWidget *widget = cellForm(index, option.rect.size());
    if (!widget)
        return;
    // The offset is one on the painter's device (the window, when the view paints
    // itself), in device-independent pixels.
    const qreal ratio = painter->device()->devicePixelRatioF();
    // At a ratio of 2, a cell at (10, 20) maps to (20, 40) in device pixels, and the division
    // gives back (10, 20), including any translation set on the painter.
    const QPointF target = painter->deviceTransform().map(QPointF(option.rect.topLeft())) / ratio;
    painter->save();
    // DrawChildren without DrawWindowBackground leaves out the form's window background, so the
    // borders painted before stay visible.
    widget->render(painter, target.toPoint(), QRegion(), QWidget::DrawChildren);
    painter->restore();
}

QSize ProductCellDelegate::sizeHint(const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    const ProductTableModel *model = tableModel(index);
    if (!model || !index.isValid())
        return DrawBorderDelegate::sizeHint(option, index);
    return formSize(index.column(), !model->isChartRow(index.row()));
}

// Looks up the box in the last column's form whatever column the index names, so a caller that
// tests a mouse position must check the column itself. The form is resized to the cell first, as
// the box's place depends on it. An empty rectangle contains no point, so rows without a box need
// no extra test.
QRect ProductCellDelegate::tickBoxRect(const QModelIndex &index, const QSize &cellSize) const
{
    const ProductTableModel *model = tableModel(index);
    if (!model || !model->isChartRow(index.row()))
        return QRect();
    auto *three = static_cast<ColumnThreeListItem *>(
        cellForm(model->index(index.row(), ProductTableModel::ColumnCount - 1), cellSize));
    const QCheckBox *box = three->selectionBox();
    if (!box)
        return QRect();
    return QRect(box->mapTo(three, QPoint(0, 0)), box->size());
}

void ProductCellDelegate::clickTickBox(const QModelIndex &index)
{
    const ProductTableModel *model = tableModel(index);
    if (!model || !model->isChartRow(index.row()))
        return;
    auto *three = static_cast<ColumnThreeListItem *>(form(2, false, model->look(index.row())));
    const QModelIndex last = model->index(index.row(), ProductTableModel::ColumnCount - 1);
    // Loads this row into the form the click will use, since painting may have left another row in
    // it. Passing the form's own size keeps its size as it was.
    cellForm(last, three->size());
    // Disabled when the product cannot be ticked: then nothing happens.
    if (QCheckBox *box = three->selectionBox())
        box->click();
}

bool ProductCellDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                      const QStyleOptionViewItem &option, const QModelIndex &index)
{
    Q_UNUSED(model)
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // A check box takes a double click as a second press.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Forgotten first, so a press elsewhere or with another button drops an earlier press on a
        // box.
        m_pressed = QPersistentModelIndex();
        if (mouse->button() != Qt::LeftButton)
            return false;
        const QRect box = tickBoxRect(index, option.rect.size()).translated(option.rect.topLeft());
        // The column test is needed because the rectangle is that of the last column's box: the
        // same spot in another column would match too.
        if (index.column() != ProductTableModel::ColumnCount - 1 || !box.contains(mouse->pos()))
            return false;
        m_pressed = index;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Without a press that began on a box, the release is left to the view. The persistent
        // index also turns invalid when its row is removed in between, which ends the press here.
        if (mouse->button() != Qt::LeftButton || !m_pressed.isValid())
            return false;
        const bool samePress = m_pressed == index;
        // Cleared before the click, whose receivers may change the model. A release away from the
        // box clicks nothing but is still taken, as its press was.
        m_pressed = QPersistentModelIndex();
        const QRect box = tickBoxRect(index, option.rect.size()).translated(option.rect.topLeft());
        if (samePress && box.contains(mouse->pos()))
            clickTickBox(index);
        return true;
    }
    default:
        return false;
    }
}

bool ProductCellDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                    const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !view)
        return DrawBorderDelegate::helpEvent(event, view, option, index);
    // The tool tip of the form's part under the mouse, or of the nearest part
    // around it that has one, as the cell widgets showed them.
    QWidget *widget = cellForm(index, option.rect.size());
    const QPoint point = event->pos() - option.rect.topLeft();
    if (widget && widget->rect().contains(point)) {
        QWidget *part = widget->childAt(point);
        // Climbs from the innermost part to the form and stops there, so the holder and the
        // viewport above it are not asked for a tool tip.
        for (QWidget *w = part ? part : widget; w; w = w == widget ? nullptr : w->parentWidget()) {
            if (w->toolTip().isEmpty())
                continue;
            // Mapped from the form to the viewport; the tool tip goes away when the mouse leaves
            // this area.
            const QRect area(w->mapTo(widget, QPoint(0, 0)) + option.rect.topLeft(), w->size());
            QToolTip::showText(event->globalPos(), plainToolTip(w->toolTip()), view->viewport(),
                               area);
            return true;
        }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}
