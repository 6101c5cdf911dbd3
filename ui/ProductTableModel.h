#pragma once

#include "ProductSelection.h"
#include "model/ProductDetails.h"

#include <QAbstractTableModel>
#include <QMultiHash>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <array>

// The rows of the product table. In chart mode each row is a product of a
// ProductSelection (its tick state comes from there); in distributor mode each row
// is three texts of the upload folder listing. Every row carries its three sort
// keys as display texts (painted in a transparent pen: the cell forms show the
// row), and a look: the form's own, enabled or greyed.
//
// The model keeps no widget and nothing per cell: the cost of a row is a few
// integers, so filling, greying and clearing follow the number of rows, and the
// painting follows the rows in view.
class ProductTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Role {
        // Whether the row is drawn with the distributor form (bool).
        DistributorFormRole = Qt::UserRole + 1,
        // RowLook of the row (int).
        LookRole,
        // Whether the row's product is ticked, may be ticked, and the tick box's
        // tool tip (chart rows only).
        TickedRole,
        TickableRole,
        TickToolTipRole,
        // The row's mark (ProductSelection::Mark, as int) and its text.
        MarkRole,
        MarkTextRole,
    };
    enum RowLook { FormLook, EnabledLook, GreyedLook };
    static constexpr int ColumnCount = 3;

    explicit ProductTableModel(QObject *parent = nullptr);

    // Chart mode: one row per product of `selection`, in its order. The model
    // follows the selection's tick changes until the next fill or clear.
    void showProducts(const ProductSelection *selection);
    // Distributor mode: rows of three texts (name, type, size), added at the end.
    void appendTexts(const QVector<std::array<QString, ColumnCount>> &rows);
    // Empties the table in one step.
    void clear();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Stable, with the locale's text comparison, as the table has always sorted.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // A row's entry: its product's selection position (chart rows) or its place in
    // the listing. An entry keeps its row's content when the table is sorted.
    int entryOfRow(int row) const
    {
        return row >= 0 && row < m_order.size() ? m_order.at(row) : -1;
    }
    int rowOfEntry(int entry) const
    {
        return entry >= 0 && entry < m_rowOf.size() ? m_rowOf.at(entry) : -1;
    }
    bool isChartRow(int row) const { return m_selection && row >= 0 && row < m_order.size(); }
    // The selection position of a row's product, or -1.
    int positionOfRow(int row) const;
    // The row that shows the product at `position`, or -1.
    int rowOfPosition(int position) const;
    // The product of a row (null for listing rows).
    product_ptr productOfRow(int row) const;
    // A row's sort key of `column`: what the row shows there.
    QString text(int row, int column) const;
    RowLook look(int row) const;
    const ProductSelection *selection() const { return m_selection; }

public slots:
    // Shows every row of `product` enabled or greyed; other rows stay as they are.
    void setProductEnabled(product_ptr product, bool enabled);

private:
    void productTickChanged(int position);
    void tickabilityChanged();
    void detachSelection();
    // Tells the views about changed rows once the current batch of changes is over.
    void markChanged(int row);
    void flushChanges();

    QPointer<const ProductSelection> m_selection;
    QVector<product_ptr> m_products; // chart rows: the selection's products, by position
    QVector<std::array<QString, ColumnCount>> m_texts; // listing rows, in the order added
    QVector<int> m_order; // row -> position (chart) or listing index
    QVector<int> m_rowOf; // position or listing index -> row
    QVector<quint8> m_looks; // by position; listing rows keep the form's look
    QMultiHash<const ProductDetails *, int> m_positions;
    QStringList m_headers;
    int m_changedFirst = -1;
    int m_changedLast = -1;
    bool m_flushPending = false;
};
