#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QTableWidget;

// Keyboard access to the product table. The table and its check boxes take no
// focus (their look has no focus state), so this transparent overlay on the
// table joins the window's tab chain in their place. While it has the focus it
// outlines the current row; Up, Down, Page Up, Page Down, Home and End move that
// row, and Space ticks or unticks the row's product by clicking its check box, so
// the selection rules apply exactly as for a mouse click. On a row whose box is
// disabled, Space shows the box's tool tip, which says why. The mouse passes
// through to the table.
class ProductTableKeyboard : public QWidget
{
    Q_OBJECT

public:
    explicit ProductTableKeyboard(QTableWidget *table);

    // The row the keyboard is on (a row of the table as shown), or -1 without rows.
    int currentRow() const;
    // The selection box of a table row, or null when the row has none.
    QCheckBox *checkBoxOfRow(int row) const;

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

    QPointer<QTableWidget> m_table;
    int m_row = 0;
};
