/*
 * Gives the product table keyboard access through a transparent child of its viewport that takes
 * the focus and lies over the current row. Keys change the row number, which is clamped to the
 * table; the widget then scrolls the row into view, moves over it and takes the row's name and
 * state as its accessible name. Space goes through the table's own tick box click. Model, scroll
 * and resize changes move the widget again so that it stays on its row.
 */
#include "ProductTableKeyboard.h"

#include "ProductTableModel.h"
#include "ProductTableView.h"

#include <QAccessible>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

// The table must have its model already, since the signals of that model are connected here.
ProductTableKeyboard::ProductTableKeyboard(ProductTableView *table)
    : QWidget(table->viewport())
    , m_table(table)
{
    setObjectName(QStringLiteral("productTableKeyboard"));
    // The widget covers the current row, so clicks must fall through to the cells beneath, and no
    // background may be painted over them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // It outlines its row itself (FocusOutline passes it by).
    setProperty("drawsOwnFocus", true);
    // The table would keep Tab for moving between its cells (it never has the
    // focus itself): Tab and Shift+Tab leave the rows for the window's next control.
    table->setTabKeyNavigation(false);
    setAccessibleName(tr("Purchased Lakes"));
    setAccessibleDescription(
        tr("Up and Down choose a lake, Space ticks or unticks it for the download."));

    QAbstractItemModel *model = table->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &ProductTableKeyboard::rowsChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ProductTableKeyboard::rowsChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &ProductTableKeyboard::rowsChanged);
    // A new layout, such as after a sort, keeps the number of rows, so only the position is worked
    // out again.
    connect(model, &QAbstractItemModel::layoutChanged, this, &ProductTableKeyboard::placeOverRow);
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ProductTableKeyboard::placeOverRow);
    table->viewport()->installEventFilter(this);
    table->verticalHeader()->installEventFilter(this);
    rowsChanged();
    // A child added to a parent that is already visible stays hidden until it is shown.
    show();
}

int ProductTableKeyboard::currentRow() const
{
    // The stored row is 0 in an empty table too, so -1 tells callers that there is no current row.
    return m_table && m_table->rowCount() > 0 ? m_row : -1;
}

void ProductTableKeyboard::keyPressEvent(QKeyEvent *event)
{
    if (!m_table || m_table->rowCount() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    // The moves may run past either end; setCurrentRow() clamps them, so Page Up from row 3 with
    // 10 rows per page asks for -7 and lands on 0.
    case Qt::Key_Up:
        setCurrentRow(m_row - 1);
        break;
    case Qt::Key_Down:
        setCurrentRow(m_row + 1);
        break;
    case Qt::Key_PageUp:
        setCurrentRow(m_row - rowsPerPage());
        break;
    case Qt::Key_PageDown:
        setCurrentRow(m_row + rowsPerPage());
        break;
    case Qt::Key_Home:
        setCurrentRow(0);
        break;
    case Qt::Key_End:
        setCurrentRow(m_table->rowCount() - 1);
        break;
    case Qt::Key_Space: {
        const ProductTableModel *model = m_table->productModel();
        if (model->isChartRow(m_row)) {
            const QModelIndex index = model->index(m_row, 0);
            const QString tip = index.data(ProductTableModel::TickToolTipRole).toString();
            if (index.data(ProductTableModel::TickableRole).toBool())
                m_table->clickTickBox(m_row);
            else if (!tip.isEmpty())
                QToolTip::showText(mapToGlobal(rect().center()), tip, this);
            // The click may have changed the tick, so the accessible name is made again, for
            // example from "not ticked" to "ticked".
            describeRow();
        }
        break;
    }
    default:
        // Unused keys go to the base class and return before the accept below, so the parent
        // widgets can still handle them.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ProductTableKeyboard::paintEvent(QPaintEvent *)
{
    if (!hasFocus() || currentRow() < 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gold of the progress bar, on the dark rows.
    QPen pen(QColor(0xfa, 0xc1, 0x23));
    pen.setWidth(2);
    painter.setPen(pen);
    // The 2 pixel pen is centred on the line, so the inset of 1 keeps its full width inside the
    // widget.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void ProductTableKeyboard::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Setting the same row again scrolls it back into view if the user had scrolled away, and
    // repaints the outline.
    setCurrentRow(m_row);
}

void ProductTableKeyboard::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

bool ProductTableKeyboard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
        placeOverRow();
    // The event is only observed; the viewport and header still handle it themselves.
    return QWidget::eventFilter(watched, event);
}

void ProductTableKeyboard::setCurrentRow(int row)
{
    if (!m_table)
        return;
    const int rows = m_table->rowCount();
    // An empty table is handled apart because its upper bound would be -1, below the lower one.
    // With 10 rows, asking for row 13 gives 9.
    m_row = rows == 0 ? 0 : qBound(0, row, rows - 1);
    // Scrolling comes before placing, as the row's position in the viewport depends on the scroll
    // offset.
    if (rows > 0)
        m_table->scrollTo(m_table->model()->index(m_row, 0));
    placeOverRow();
    describeRow();
}

void ProductTableKeyboard::rowsChanged()
{
    if (!m_table)
        return;
    const int rows = m_table->rowCount();
    // Without rows there is nothing to reach: Tab passes by.
    setFocusPolicy(rows > 0 ? Qt::TabFocus : Qt::NoFocus);
    // The row number is kept where possible and clamped when the table shrinks: row 15 becomes 5
    // when 6 rows remain.
    m_row = rows == 0 ? 0 : qBound(0, m_row, rows - 1);
    placeOverRow();
}

void ProductTableKeyboard::placeOverRow()
{
    if (!m_table)
        return;
    if (m_table->rowCount() == 0) {
        setGeometry(0, 0, 0, 0);
        return;
    }
    setGeometry(0, m_table->rowViewportPosition(m_row), m_table->viewport()->width(),
                m_table->rowHeight(m_row));
    // Above any other child of the viewport.
    raise();
    update();
}

void ProductTableKeyboard::describeRow()
{
    if (!m_table || m_table->rowCount() == 0)
        return;
    const ProductTableModel *model = m_table->productModel();
    const QString name = model->text(m_row, 0);
    QString state;
    if (model->isChartRow(m_row)) {
        const QModelIndex index = model->index(m_row, 0);
        const QString tip = index.data(ProductTableModel::TickToolTipRole).toString();
        // Tickability is tested first, so a product that cannot be ticked is described by the
        // reason instead of its tick state. Rows that are not chart rows leave the state empty and
        // use the bare name.
        if (!index.data(ProductTableModel::TickableRole).toBool())
            state = tip.isEmpty() ? tr("not available") : tip;
        else
            state = index.data(ProductTableModel::TickedRole).toBool() ? tr("ticked")
                                                                       : tr("not ticked");
    }
    // Passing both texts in one call keeps a "%2" inside a product name from being taken for a
    // placeholder.
    const QString description = state.isEmpty() ? name : tr("%1, %2").arg(name, state);
    // The focus stays on this one widget while the row changes, so the name carries the news; an
    // unchanged name is not announced again.
    if (description != accessibleName()) {
        setAccessibleName(description);
        QAccessibleEvent accessibleEvent(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&accessibleEvent);
    }
}

int ProductTableKeyboard::rowsPerPage() const
{
    if (!m_table || m_table->rowCount() == 0)
        return 1;
    // Both lower limits matter: a row height of 0 would divide by zero, and a row taller than the
    // viewport would give a page of 0 rows, leaving the page keys without effect. A 305 pixel
    // viewport with 30 pixel rows gives 10.
    const int rowHeight = qMax(1, m_table->rowHeight(m_row));
    return qMax(1, m_table->viewport()->height() / rowHeight);
}
