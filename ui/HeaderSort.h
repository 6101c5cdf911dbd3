#pragma once

#include <QList>
#include <QPair>

#include <array>

class ProductTableView;
class QPushButton;

// The sort state of the product table's three column header buttons: a press
// sorts by its column, ascending first and then flipping; the pressed button is
// drawn bold with an arrow, the others plain. GUI thread only.
class HeaderSort
{
public:
    HeaderSort(ProductTableView *table, std::array<QPushButton *, 3> buttons);

    // Every button sorts again, none with an order yet (a table filled anew).
    void reset();
    // No button sorts (an empty table).
    void clear() { m_states.clear(); }
    // Sorts by `column` (0 to 2) and draws the buttons.
    void sortBy(int column);

private:
    void updateButtons(int column);

    ProductTableView *m_table;
    std::array<QPushButton *, 3> m_buttons;
    // Per sorting button: 0 no order yet, 1 ascending, 2 descending.
    QList<QPair<QPushButton *, int>> m_states;
};
