#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class ProgressBarWidget;
class QLayout;
class QWidget;

// The place of a run's progress in the window: the progress row (a
// ProgressBarWidget) appears under the table when the run's first product starts,
// standing in for the size line, shows the run's progress and goes when the run
// ends. The download and the upload run share it. The window keeps the layout and
// the size line; it shows the size line again itself. GUI thread only.
class ProgressRow : public QObject
{
    Q_OBJECT

public:
    ProgressRow(QLayout *place, QWidget *sizeLine, QObject *parent = nullptr);
    // Removes the row.
    ~ProgressRow() override;

    // The percentage the row shows for `value`: truncated to two decimals in single
    // precision; nothing for negative values and NaN.
    static std::optional<float> percent(double value);

    // The row, while it is shown.
    ProgressBarWidget *widget() const { return m_row; }

    // One product of a run whose products are known before it starts.
    struct Item
    {
        QString name;
        qint64 bytes = 0;
    };
    // A run of these products, in the order it takes them, starts. Each
    // showProduct() then moves on to the next of them: the row shows its name and
    // "2 of 3", and one percentage for the whole run (each product weighing its
    // size; all alike when no size is known) that never goes back. Without a plan
    // (an empty list) the row shows the run's own text and figure.
    void planRun(const QList<Item> &items);

    // A product starts: the row is shown (the size line hidden) for `totalBytes`.
    void showProduct(qint64 totalBytes);
    // Shows `value` per cent (see percent()) and `text`, when the row is shown;
    // negative values and NaN are ignored. With a plan, `value` is the product's
    // figure and the row shows the run's.
    void setProgress(double value, const QString &text);
    // The run has ended: the row goes, with the plan.
    void remove();

signals:
    // The user asked to stop the run (the row's cancel button).
    void cancelRequested();

private:
    QLayout *m_place;
    QWidget *m_sizeLine;
    ProgressBarWidget *m_row = nullptr;
    QList<Item> m_plan;
    qint64 m_planBytes = 0;
    int m_current = -1; // the plan's product in progress
    double m_currentDone = 0.0; // its share done, 0 to 1
};
