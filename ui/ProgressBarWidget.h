#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

class QToolButton;

namespace Ui {
class ProgressBarWidget;
}

// The progress row of a download or upload run: a bar with, lying over it, what is
// in progress (the product and "2 of 3", or the run's own text), the time left and
// the percentage. From the progress it is given and the time, the row works out
// the transfer rate and the time left, about once a second: the time left shows
// in the row, both in its tool tip and accessible description. The labels keep
// their room whatever the width: only the name is cut, with "…", and the tool tip
// then gives it whole.
class ProgressBarWidget : public QWidget
{
    Q_OBJECT

public:
    // The time in milliseconds since any fixed start.
    using Clock = std::function<qint64()>;

    explicit ProgressBarWidget(QWidget *parent = nullptr);
    ~ProgressBarWidget() override;

    // Shows `text` and `value` per cent. The bar shows the whole-number part and
    // keeps its place for values outside 0 to 100; the label shows the value itself.
    // A value below the one before starts a new estimate (the next product).
    void setProgress(const QString &text, double value);
    // The item in progress: `name` (a product) is shown in place of the run's text,
    // which goes to the tool tip, with "`number` of `count`" beside it when the run
    // has more than one item. An empty name shows the run's text again.
    void setItem(const QString &name, int number, int count);

    // How many bytes 100 % stands for; 0 (the default) when that is not known,
    // and the row then tells the time left only.
    void setTotalBytes(qint64 bytes);
    // Where the row reads the time (a monotonic clock unless changed).
    void setClock(Clock clock);

    // "2.3 MB/s, about 1 min 20 s left", as the tool tip and the accessible
    // description give it; empty until a second of progress has been seen.
    QString estimateText() const { return m_estimate; }
    // Its second part, "about 1 min 20 s left", as the row shows it.
    QString timeLeftText() const { return m_timeLeft; }

    // The small button at the end of the row that stops the run.
    QToolButton *cancelButton() const { return m_cancel; }

signals:
    // The user asked to stop the run (the cancel button).
    void cancelRequested();

protected:
    bool event(QEvent *event) override;

private:
    struct Sample
    {
        qint64 time;
        double value;
    };

    // Works the estimate out again from the samples of the last seconds.
    void updateEstimate();
    void showEstimate();

    Ui::ProgressBarWidget *ui;
    Clock m_clock;
    qint64 m_totalBytes = 0;
    std::deque<Sample> m_samples;
    qint64 m_lastEstimate = 0;
    QString m_estimate;
    QString m_timeLeft;
    QString m_itemName;
    QString m_detail; // the run's text, while an item name is shown
    QTimer m_ticker;
    QToolButton *m_cancel = nullptr;
};
