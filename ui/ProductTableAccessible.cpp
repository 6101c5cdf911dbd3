/*
 * Presents the product table to assistive technology as a list whose row objects are made only
 * when asked for. The list turns a row number into a model entry, registers one object per entry
 * with QAccessible and hands the same object out again. A row object keeps just the view and its
 * entry and looks up its present row when called, so its text, state and action follow the model.
 * A model reset discards the row objects; a data change is passed on as a state change for those
 * that exist.
 */
#include "ProductTableAccessible.h"

#include "ProductTableModel.h"
#include "ProductTableView.h"

#include <QWindow>

namespace {

// One row of the table, known by its model entry so that it stays the same row
// when the table is sorted.
class ProductRowAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    ProductRowAccessible(ProductTableView *view, int entry)
        : m_view(view)
        , m_entry(entry)
    {
    }

    // A row object turns invalid once its view is gone or the model gives no row for its entry;
    // the methods below then answer with empty values.
    bool isValid() const override { return row() >= 0; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const int r = row();
        if (r < 0)
            return QString();
        const ProductTableModel *model = m_view->productModel();
        if (t == QAccessible::Name)
            return model->text(r, 0);
        if (t != QAccessible::Description)
            return QString();
        QStringList parts {model->text(r, 1), model->text(r, 2)};
        if (model->isChartRow(r))
            parts << model->index(r, 0).data(ProductTableModel::TickToolTipRole).toString();
        // Empty parts are removed before joining, so no stray separators remain: "Cass", "MN" and
        // an empty tool tip give "Cass, MN".
        parts.removeAll(QString());
        return parts.join(QStringLiteral(", "));
    }
    void setText(QAccessible::Text, const QString &) override { }

    QRect rect() const override
    {
        const int r = row();
        if (r < 0)
            return QRect();
        const ProductTableModel *model = m_view->productModel();
        // Cell rectangles are in viewport coordinates. The first and last columns united span the
        // row, and only the corner is mapped to the screen because the size stays the same.
        const QRect first = m_view->visualRect(model->index(r, 0));
        const QRect last = m_view->visualRect(model->index(r, ProductTableModel::ColumnCount - 1));
        const QRect area = first.united(last);
        return QRect(m_view->viewport()->mapToGlobal(area.topLeft()), area.size());
    }

    QAccessible::Role role() const override
    {
        return isChart() ? QAccessible::CheckBox : QAccessible::ListItem;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const int r = row();
        if (r < 0) {
            state.invalid = true;
            return state;
        }
        const QRect cells = m_view->visualRect(m_view->productModel()->index(r, 0));
        if (!m_view->viewport()->rect().intersects(cells))
            state.offscreen = true;
        if (isChart()) {
            const QModelIndex index = m_view->productModel()->index(r, 0);
            state.checkable = true;
            state.checked = index.data(ProductTableModel::TickedRole).toBool();
            state.disabled = !index.data(ProductTableModel::TickableRole).toBool();
        }
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast is needed because the class has two bases: the action part lies at its own
        // address inside the object, and a void pointer made straight from this would point at the
        // wrong one.
        if (type == QAccessible::ActionInterface && isChart())
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // A box that cannot be ticked offers no action, as a disabled check box does.
    QStringList actionNames() const override
    {
        return isChart() && !state().disabled ? QStringList {toggleAction()} : QStringList();
    }
    QStringList keyBindingsForAction(const QString &actionName) const override
    {
        return actionName == toggleAction() ? QStringList {QStringLiteral("Space")} : QStringList();
    }
    void doAction(const QString &actionName) override
    {
        // The row is looked up at the moment of the action, so the click reaches the right product
        // even if the table was sorted since the client fetched this object.
        if (actionName == toggleAction() && isChart())
            m_view->clickTickBox(row());
    }

private:
    int row() const
    {
        if (!m_view)
            return -1;
        return m_view->productModel()->rowOfEntry(m_entry);
    }
    bool isChart() const
    {
        const int r = row();
        return r >= 0 && m_view->productModel()->isChartRow(r);
    }

    QPointer<ProductTableView> m_view;
    int m_entry;
};

} // namespace

ProductTableAccessible::ProductTableAccessible(ProductTableView *view)
    : QAccessibleWidget(view, QAccessible::List)
{
    const ProductTableModel *model = view->productModel();
    // The connections use the view as context because this class is no QObject. The lambdas
    // capture this, so the handles are kept for the destructor to cut them. After a reset an entry
    // number may stand for another product, which is why the row objects are dropped rather than
    // reused.
    m_connections << QObject::connect(model, &QAbstractItemModel::modelReset, view,
                                      [this] { dropRows(); })
                  << QObject::connect(
                         model, &QAbstractItemModel::dataChanged, view,
                         [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                             rowsChanged(topLeft.row(), bottomRight.row());
                         });
}

ProductTableAccessible::~ProductTableAccessible()
{
    // Disconnecting comes first: the view may outlive this object, and a later model signal would
    // otherwise call into freed memory.
    for (const QMetaObject::Connection &connection : qAsConst(m_connections))
        QObject::disconnect(connection);
    dropRows();
}

QAccessibleInterface *ProductTableAccessible::factory(const QString &className, QObject *object)
{
    // Returning null for other classes lets QAccessible try its remaining factories.
    if (className == QLatin1String("ProductTableView") && object && object->isWidgetType())
        return new ProductTableAccessible(static_cast<ProductTableView *>(object));
    return nullptr;
}

ProductTableView *ProductTableAccessible::view() const
{
    return static_cast<ProductTableView *>(widget());
}

int ProductTableAccessible::childCount() const
{
    return view()->productModel()->rowCount();
}

QAccessibleInterface *ProductTableAccessible::child(int index) const
{
    const int entry = view()->productModel()->entryOfRow(index);
    if (entry < 0)
        return nullptr;
    // A missing entry yields 0, which is no registered id. If entry 7 is first asked for at row 2
    // and sorting moves it to row 5, child(5) returns the object made for child(2).
    if (const QAccessible::Id id = m_rows.value(entry))
        return QAccessible::accessibleInterface(id);
    auto *row = new ProductRowAccessible(view(), entry);
    // Registration hands the object to QAccessible, which keeps it until dropRows() deletes it by
    // id.
    m_rows.insert(entry, QAccessible::registerAccessibleInterface(row));
    return row;
}

int ProductTableAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    // The search compares object pointers, then asks the model where that entry stands now; an
    // object this list did not make gives -1.
    for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it) {
        if (QAccessible::accessibleInterface(it.value()) == child)
            return view()->productModel()->rowOfEntry(it.key());
    }
    return -1;
}

QAccessibleInterface *ProductTableAccessible::childAt(int x, int y) const
{
    const QPoint point = view()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = view()->indexAt(point);
    return index.isValid() ? child(index.row()) : nullptr;
}

void ProductTableAccessible::dropRows()
{
    // The table is emptied before the deletions, so a lookup made while they run cannot find an id
    // that is already gone.
    const QHash<int, QAccessible::Id> rows = m_rows;
    m_rows.clear();
    for (const QAccessible::Id id : rows)
        QAccessible::deleteAccessibleInterface(id);
}

void ProductTableAccessible::rowsChanged(int first, int last)
{
    if (!QAccessible::isActive() || m_rows.isEmpty())
        return;
    // These flags name which states may have changed, not their new values; a client reads those
    // from state(). Both are set because the signal handler does not look at which roles changed.
    QAccessible::State changed;
    changed.checked = true;
    changed.disabled = true;
    const ProductTableModel *model = view()->productModel();
    for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it) {
        // Only rows a client has asked for are visited. An entry without a row gives a negative
        // number, which lies below the range and is skipped.
        const int row = model->rowOfEntry(it.key());
        if (row < first || row > last)
            continue;
        QAccessibleStateChangeEvent event(QAccessible::accessibleInterface(it.value()), changed);
        QAccessible::updateAccessibility(&event);
    }
}
