#pragma once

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

    // A product starts: the row is shown (the size line hidden) for `totalBytes`.
    void showProduct(qint64 totalBytes);
    // Shows `value` per cent (see percent()) and `text`, when the row is shown;
    // negative values and NaN are ignored.
    void setProgress(double value, const QString &text);
    // The run has ended: the row goes.
    void remove();

signals:
    // The user asked to stop the run (the row's cancel button).
    void cancelRequested();

private:
    QLayout *m_place;
    QWidget *m_sizeLine;
    ProgressBarWidget *m_row = nullptr;
};
