/*
 * Feeds one table from two sources: the products of a selection, or lines of three texts. Content
 * is stored by entry and stays put: m_order maps a row to its entry and m_rowOf maps back, so
 * sorting rewrites these two and moves no product, text or look. The two vectors must stay exact
 * inverses. Changes of ticks and looks arrive by entry, are turned into rows and gathered in one
 * row range, which a queued call reports to the views in a single dataChanged.
 */
#include "ProductTableModel.h"

#include "ProductSelection.h"

#include <QBrush>
#include <QCoreApplication>

#include <algorithm>
#include <numeric>

ProductTableModel::ProductTableModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_headers {QCoreApplication::translate("MainWindow", "Purchased Lakes"),
                 QCoreApplication::translate("MainWindow", "County"),
                 QCoreApplication::translate("MainWindow", "State")}
{
}

void ProductTableModel::showProducts(const ProductSelection *selection)
{
    beginResetModel();
    // Cuts the old connections first, so that showing the same selection again does not deliver
    // its tick changes twice. It also empties m_products, so a null selection gives a count of 0
    // and an empty table.
    detachSelection();
    m_texts.clear();
    m_selection = selection;
    if (selection) {
        m_products = selection->products();
        connect(selection, &ProductSelection::tickChanged, this,
                &ProductTableModel::productTickChanged);
        connect(selection, &ProductSelection::tickabilityChanged, this,
                &ProductTableModel::tickabilityChanged);
    }
    const int count = m_products.size();
    m_order.resize(count);
    // Row and entry start out equal, {0, 1, 2} for three products, so the order is its own inverse
    // and m_rowOf can be a plain copy.
    std::iota(m_order.begin(), m_order.end(), 0);
    m_rowOf = m_order;
    m_looks = QVector<quint8>(count, FormLook);
    // A multi-hash, since a product listed at two positions needs both found when its look
    // changes.
    m_positions.reserve(count);
    for (int i = 0; i < count; ++i)
        m_positions.insert(m_products.at(i).get(), i);
    endResetModel();
}

void ProductTableModel::appendTexts(const QVector<std::array<QString, ColumnCount>> &rows)
{
    // Listing rows do not join chart rows, so a shown selection is dropped even when `rows` is
    // empty. Earlier listing rows stay.
    if (m_selection)
        clear();
    if (rows.isEmpty())
        return;
    const int first = m_order.size();
    beginInsertRows(QModelIndex(), first, first + rows.size() - 1);
    for (const auto &texts : rows) {
        // The new entry is the index its texts are about to get, so it is read before m_texts
        // grows. Its row is the end of m_order, however the earlier rows are sorted.
        m_order.append(m_texts.size());
        m_rowOf.append(m_order.size() - 1);
        m_texts.append(texts);
    }
    endInsertRows();
}

void ProductTableModel::clear()
{
    beginResetModel();
    detachSelection();
    m_texts.clear();
    m_order.clear();
    m_rowOf.clear();
    endResetModel();
}

// Must run inside a model reset: m_order still holds the old rows here, and the caller then
// rebuilds or empties it. Dropping the changed range leaves a flush already queued with nothing to
// report about the old rows.
void ProductTableModel::detachSelection()
{
    if (m_selection)
        disconnect(m_selection, nullptr, this, nullptr);
    m_selection = nullptr;
    m_products.clear();
    m_looks.clear();
    m_positions.clear();
    m_changedFirst = m_changedLast = -1;
}

int ProductTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_order.size();
}

int ProductTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

int ProductTableModel::positionOfRow(int row) const
{
    return isChartRow(row) ? m_order.at(row) : -1;
}

int ProductTableModel::rowOfPosition(int position) const
{
    return m_selection && position >= 0 && position < m_rowOf.size() ? m_rowOf.at(position) : -1;
}

product_ptr ProductTableModel::productOfRow(int row) const
{
    return isChartRow(row) ? m_products.at(m_order.at(row)) : product_ptr();
}

QString ProductTableModel::text(int row, int column) const
{
    if (row < 0 || row >= m_order.size() || column < 0 || column >= ColumnCount)
        return QString();
    const int entry = m_order.at(row);
    if (!m_selection)
        return m_texts.at(entry)[column];
    const ProductDetails &product = *m_products.at(entry);
    switch (column) {
    case 0:
        return product.product_name;
    case 1:
        return product.COUNTY;
    default:
        return product.STATE;
    }
}

ProductTableModel::RowLook ProductTableModel::look(int row) const
{
    return isChartRow(row) ? RowLook(m_looks.at(m_order.at(row))) : FormLook;
}

QVariant ProductTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_order.size())
        return QVariant();
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return text(row, index.column());
    case Qt::ForegroundRole:
        // The sort keys stay behind the cell forms and are never seen.
        return QBrush(Qt::transparent);
    case DistributorFormRole:
        return !m_selection;
    case LookRole:
        return int(look(row));
    case TickedRole:
        return isChartRow(row) ? QVariant(m_selection->isTicked(m_order.at(row))) : QVariant();
    case TickableRole:
        return isChartRow(row) ? QVariant(m_selection->isTickable(m_order.at(row))) : QVariant();
    case TickToolTipRole:
        return isChartRow(row) ? QVariant(m_selection->tickToolTip(m_order.at(row))) : QVariant();
    case MarkRole:
        return isChartRow(row) ? QVariant(int(m_selection->mark(m_order.at(row)))) : QVariant();
    case MarkTextRole:
        return isChartRow(row) ? QVariant(m_selection->markText(m_order.at(row))) : QVariant();
    default:
        return QVariant();
    }
}

QVariant ProductTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < ColumnCount)
        return m_headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void ProductTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= ColumnCount || m_order.size() < 2)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

    // The keys of the column, by entry, compared as the locale orders texts. Equal
    // keys keep their order, in both directions.
    QVector<QString> keys(m_order.size());
    for (int row = 0; row < m_order.size(); ++row)
        keys[m_order.at(row)] = text(row, column);
    // Starts from the order on show, so equal keys keep the earlier sort: by county and then by
    // state leaves the counties in order within each state.
    QVector<int> sorted = m_order;
    if (order == Qt::AscendingOrder) {
        std::stable_sort(sorted.begin(), sorted.end(), [&keys](int a, int b) {
            return keys.at(a).localeAwareCompare(keys.at(b)) < 0;
        });
    } else {
        // Swaps the operands rather than negating the test, which would put equal keys before each
        // other and break the strict ordering std::stable_sort needs. Keys b, a, b in entries 0 to
        // 2 give {0, 2, 1} here and {1, 0, 2} ascending.
        std::stable_sort(sorted.begin(), sorted.end(), [&keys](int a, int b) {
            return keys.at(b).localeAwareCompare(keys.at(a)) < 0;
        });
    }

    // Each persistent index (the view's current and hovered cell) follows its
    // row's entry to the entry's new row.
    const QModelIndexList from = persistentIndexList();
    // Kept before m_order is replaced, because a persistent index knows its old row, not its
    // entry. When {0, 1, 2} becomes {1, 0, 2}, an index on row 0 belongs to entry 0 and moves to
    // row 1.
    QVector<int> entryOfOldRow;
    if (!from.isEmpty())
        entryOfOldRow = m_order;
    m_order = sorted;
    for (int row = 0; row < m_order.size(); ++row)
        m_rowOf[m_order.at(row)] = row;
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &index : from)
        to.append(this->index(m_rowOf.at(entryOfOldRow.at(index.row())), index.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ProductTableModel::setProductEnabled(product_ptr product, bool enabled)
{
    if (!product || !m_selection)
        return;
    const auto range = m_positions.equal_range(product.get());
    for (auto it = range.first; it != range.second; ++it) {
        const quint8 look = enabled ? EnabledLook : GreyedLook;
        if (m_looks.at(it.value()) == look)
            continue;
        m_looks[it.value()] = look;
        markChanged(m_rowOf.at(it.value()));
    }
}

void ProductTableModel::productTickChanged(int position)
{
    const int row = rowOfPosition(position);
    if (row >= 0)
        markChanged(row);
}

void ProductTableModel::tickabilityChanged()
{
    if (m_order.isEmpty())
        return;
    // Marking both ends stretches the range over the whole table, 0 to 49 for 50 rows.
    markChanged(0);
    markChanged(m_order.size() - 1);
}

void ProductTableModel::markChanged(int row)
{
    // A first row of -1 means no range yet. Rows 7 and then 3 give 3 to 7, so the rows between are
    // reported too. One queued call serves the changes made before control returns to the event
    // loop.
    m_changedFirst = m_changedFirst < 0 ? row : qMin(m_changedFirst, row);
    m_changedLast = qMax(m_changedLast, row);
    if (!m_flushPending) {
        m_flushPending = true;
        QMetaObject::invokeMethod(this, &ProductTableModel::flushChanges, Qt::QueuedConnection);
    }
}

void ProductTableModel::flushChanges()
{
    // Flag and range are both reset before the signal goes out, so a change made by a slot in
    // response queues a flush of its own.
    m_flushPending = false;
    if (m_changedFirst < 0)
        return;
    const int first = m_changedFirst;
    const int last = qMin(m_changedLast, m_order.size() - 1);
    m_changedFirst = m_changedLast = -1;
    if (first <= last)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}
