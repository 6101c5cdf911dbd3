/*
 * Turns a press on a column header into a table sort and redraws the buttons to match. reset()
 * fills the state list in button order, sortBy() reads and advances the pressed button's entry,
 * and updateButtons() draws the result and clears the other entries. After clear() the list is
 * empty, and a press changes nothing.
 */
#include "HeaderSort.h"

#include "ProductTableView.h"

#include <QIcon>
#include <QPushButton>

HeaderSort::HeaderSort(ProductTableView *table, std::array<QPushButton *, 3> buttons)
    : m_table(table)
    , m_buttons(buttons)
{
}

void HeaderSort::reset()
{
    m_states.clear();
    for (QPushButton *button : m_buttons)
        m_states.append({button, 0});
}

void HeaderSort::sortBy(int column)
{
    // A column outside 0 to 2 makes at() throw.
    const QPushButton *button = m_buttons.at(column);
    int entry = -1;
    for (int i = 0; i < m_states.size(); ++i) {
        if (m_states.at(i).first == button) {
            entry = i;
            break;
        }
    }
    if (entry >= 0) {
        // States 0 and 2 lead to ascending and 1 to descending, so repeated presses go 0, 1, 2, 1.
        const Qt::SortOrder order =
            m_states.at(entry).second == 1 ? Qt::DescendingOrder : Qt::AscendingOrder;
        // Stable, comparing texts as the locale orders them; the order is kept as
        // the table's sort indicator too.
        m_table->sortByColumn(column, order);
        // Recorded before updateButtons(), which chooses the arrow from it.
        m_states[entry].second = order == Qt::AscendingOrder ? 1 : 2;
    }
    updateButtons(column);
}

void HeaderSort::updateButtons(int column)
{
    for (int i = 0; i < m_states.size(); ++i) {
        QPushButton *button = m_states.at(i).first;
        button->setStyleSheet(QStringLiteral(
            "font-weight:normal;background-image: url(:/images/tableHeaderBackground);"
            "background-position:center;background-repeat:repeat-x;"));
        button->setIcon(QIcon());
        if (i == column) {
            button->setStyleSheet(QStringLiteral(
                "font-weight:bold;background-image: url(:/images/listItem2Background);"
                "background-position:center;background-repeat:repeat-x;"));
            const int state = m_states.at(i).second;
            if (state == 1)
                button->setIcon(QIcon(QStringLiteral(":/images/arrowUp")));
            else if (state == 2)
                button->setIcon(QIcon(QStringLiteral(":/images/arrowDown")));
        } else {
            // Forgetting the order makes a later return to this column start ascending again.
            m_states[i].second = 0;
        }
    }
}
