#pragma once

#include <QPointer>
#include <QWidget>

class ProductTableView;

// Keyboard access to the product table. The table and its tick boxes take no
// focus (their look has no focus state), so this transparent overlay on the
// table joins the window's tab chain in their place. While it has the focus it
// outlines the current row; Up, Down, Page Up, Page Down, Home and End move that
// row, and Space ticks or unticks the row's product by clicking its tick box, so
// the selection rules apply exactly as for a mouse click. On a row whose box
// cannot be ticked, Space shows the box's tool tip, which says why. The mouse
// passes through to the table.
class ProductTableKeyboard : public QWidget
{
    Q_OBJECT

public:
    explicit ProductTableKeyboard(ProductTableView *table);

    // The row the keyboard is on (a row of the table as shown), or -1 without rows.
    int currentRow() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setCurrentRow(int row);
    void rowsChanged();
    void placeOverRow();
    void describeRow();
    int rowsPerPage() const;

    QPointer<ProductTableView> m_table;
    int m_row = 0;
};
