/*
 * Shows the model's rows by painting forms into the cells, with no widget laid out per cell. The
 * view turns rows into model indexes and cell rectangles, and the delegate supplies form sizes,
 * tick boxes and drawing. Painting takes two passes, the borders and then the forms over them.
 * Filling from a folder goes through the model first, then sizing, then sorting.
 */
#include "ProductTableView.h"

#include "ProductCellDelegate.h"
#include "ProductTableAccessible.h"
#include "ProductTableModel.h"
#include "TextFormat.h"
#include "upload/ProductFolderReader.h"

#include <QAccessible>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>

ProductTableView::ProductTableView(QWidget *parent)
    : QTableView(parent)
    , m_model(new ProductTableModel(this))
    , m_delegate(new ProductCellDelegate(this))
{
    // The initializer of a static local runs once, so the factory is installed with the first view
    // and not again for later ones.
    static const bool accessible = [] {
        QAccessible::installFactory(&ProductTableAccessible::factory);
        return true;
    }();
    Q_UNUSED(accessible)
    setModel(m_model);
    setItemDelegate(m_delegate);
    // Rows of one fill all have the height of their forms.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

ProductTableView::~ProductTableView() = default;

int ProductTableView::rowCount() const
{
    return m_model->rowCount();
}

void ProductTableView::fitToRows()
{
    // Row 0 speaks for the whole table, as chart and listing rows do not mix. An empty table is
    // sized for the chart forms.
    const bool distributorForm = m_model->rowCount() > 0 && !m_model->isChartRow(0);
    int height = 0;
    for (int column = 0; column < ProductTableModel::ColumnCount; ++column) {
        const QSize size = m_delegate->formSize(column, distributorForm);
        height = qMax(height, size.height());
        if (column > 0)
            horizontalHeader()->resizeSection(column, size.width());
    }
    verticalHeader()->setDefaultSectionSize(qMax(height, verticalHeader()->minimumSectionSize()));
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
}

QRect ProductTableView::tickBoxRect(int row) const
{
    const QModelIndex index = m_model->index(row, ProductTableModel::ColumnCount - 1);
    if (!index.isValid())
        return QRect();
    const QRect cell = visualRect(index);
    // The delegate answers relative to the cell: a box at (10, 12) in a cell at (600, 80) ends up
    // at (610, 92).
    const QRect box = m_delegate->tickBoxRect(index, cell.size());
    return box.isEmpty() ? QRect() : box.translated(cell.topLeft());
}

void ProductTableView::clickTickBox(int row)
{
    m_delegate->clickTickBox(m_model->index(row, ProductTableModel::ColumnCount - 1));
}

QWidget *ProductTableView::cellForm(int row, int column) const
{
    const QModelIndex index = m_model->index(row, column);
    if (!index.isValid())
        return nullptr;
    return m_delegate->cellForm(index, visualRect(index).size());
}

void ProductTableView::paintEvent(QPaintEvent *event)
{
    // First the view's own pass: every cell's borders. Then the cell forms over
    // them, row by row and left to right, as cell widgets lay over their cells.
    m_delegate->setBordersOnly(true);
    QTableView::paintEvent(event);
    m_delegate->setBordersOnly(false);

    const int rows = m_model->rowCount();
    if (rows == 0)
        return;
    const QRect area = event->rect();
    const int first = rowAt(area.top());
    int last = rowAt(area.bottom());
    if (first < 0)
        return; // below the last row
    // rowAt gives -1 past the last row, so when the rows end above the bottom of the area,
    // painting runs to the last one.
    if (last < 0)
        last = rows - 1;
    QPainter painter(viewport());
    QStyleOptionViewItem option = viewOptions();
    for (int row = first; row <= last; ++row) {
        for (int column = 0; column < ProductTableModel::ColumnCount; ++column) {
            const QModelIndex index = m_model->index(row, column);
            option.rect = visualRect(index);
            if (option.rect.isEmpty())
                continue;
            m_delegate->paintForm(&painter, option, index);
        }
    }
}

bool ProductTableView::appendFolderEntries(const QFileInfoList &entries)
{
    QVector<std::array<QString, ProductTableModel::ColumnCount>> rows;
    rows.reserve(entries.size());
    for (const QFileInfo &entry : entries) {
        rows.append({entry.fileName(), ProductFolderReader::typeText(entry),
                     entry.isDir() ? QString() : formatSize(static_cast<double>(entry.size()))});
    }
    // Called for an empty folder too, since this also drops a selection still on show.
    m_model->appendTexts(rows);
    if (entries.isEmpty())
        return false;
    // The form is chosen from row 0, so the rows must be in the model before sizing. They were
    // added at the end, hence the new sort by the header's current column and direction.
    fitToRows();
    sortByColumn(horizontalHeader()->sortIndicatorSection(),
                 horizontalHeader()->sortIndicatorOrder());
    return true;
}
