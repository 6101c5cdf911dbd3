#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>

class ProductTableView;

// What assistive technology sees of the product table: a list with one entry per
// row, in the order shown. A chart row is a check box named after its product,
// described by county, state and the tick box's tool tip, checked when the product
// is ticked, disabled when it cannot be ticked; its toggle action ticks or unticks
// the product through the selection rules, exactly as a click on the box does. A
// row of the upload folder listing is a list item named after the entry.
class ProductTableAccessible : public QAccessibleWidget
{
public:
    explicit ProductTableAccessible(ProductTableView *view);
    ~ProductTableAccessible() override;

    // Makes the interface for a ProductTableView (installed with QAccessible).
    static QAccessibleInterface *factory(const QString &className, QObject *object);

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;

private:
    ProductTableView *view() const;
    // Forgets every row entry (the rows were replaced).
    void dropRows();
    // Tells assistive technology that rows `first` to `last` changed state.
    void rowsChanged(int first, int last);

    // Row entries by the model's entry (selection position or listing index).
    mutable QHash<int, QAccessible::Id> m_rows;
    QList<QMetaObject::Connection> m_connections;
};
