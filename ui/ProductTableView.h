#pragma once

#include <QFileInfoList>
#include <QTableView>

class ProductCellDelegate;
class ProductTableModel;

// The product table (`productTable` of the main window): a view of a
// ProductTableModel whose cells ProductCellDelegate draws with the cell forms. All
// rows of a fill have the same height, so laying the table out and painting it
// cost what the rows in view cost. Assistive technology sees one entry per row:
// the product (or file) name, and for a product whether it is ticked, whether it
// can be ticked and the action that ticks it (ProductTableAccessible).
class ProductTableView : public QTableView
{
    Q_OBJECT

public:
    explicit ProductTableView(QWidget *parent = nullptr);
    ~ProductTableView() override;

    ProductTableModel *productModel() const { return m_model; }
    ProductCellDelegate *cellDelegate() const { return m_delegate; }
    int rowCount() const;

    // Gives the rows and columns the sizes of the cell forms of the rows shown
    // (chart or distributor forms); the first column takes the rest of the width.
    void fitToRows();
    // The tick box of a row as drawn, in viewport coordinates; empty for a row
    // without one.
    QRect tickBoxRect(int row) const;
    // Ticks or unticks the row's product, as a click on its tick box does.
    void clickTickBox(int row);
    // The form that draws the cell (row, column), showing that cell.
    QWidget *cellForm(int row, int column) const;
    // Adds one distributor row per entry of an upload folder (name, type, size) in
    // the order the table was last sorted in; false when there is none.
    bool appendFolderEntries(const QFileInfoList &entries);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ProductTableModel *m_model;
    ProductCellDelegate *m_delegate;
};
