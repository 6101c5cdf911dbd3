#include "ProgressBarWidget.h"

#include "AppFont.h"
#include "TextFormat.h"
#include "ui_ProgressBarWidget.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QToolButton>

#include <cmath>
#include <limits>

namespace {

// The rate is that of the progress of the last ten seconds: steady enough to read,
// quick to follow a transfer that speeds up or stalls.
constexpr qint64 RateWindowMs = 10 * 1000;
// A new estimate at most once a second, the first after a second of progress.
constexpr qint64 EstimateIntervalMs = 1000;
// Beyond this the time left says nothing a user can plan with.
constexpr double LongestEstimateSeconds = 100.0 * 3600.0;

qint64 monotonicMilliseconds()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

QString durationText(double seconds)
{
    const qint64 whole = qint64(std::ceil(seconds));
    if (whole < 60)
        return ProgressBarWidget::tr("%1 s").arg(whole);
    if (whole < 3600)
        return ProgressBarWidget::tr("%1 min %2 s").arg(whole / 60).arg(whole % 60);
    return ProgressBarWidget::tr("%1 h %2 min").arg(whole / 3600).arg(whole % 3600 / 60);
}

} // namespace

ProgressBarWidget::ProgressBarWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ProgressBarWidget)
    , m_clock(&monotonicMilliseconds)
{
    ui->setupUi(this);
    setApplicationFont(15);
    // A long file name is cut in the middle; the tool tip then gives it whole.
    ui->filenameLabel->setElideMode(Qt::ElideMiddle);
    ui->filenameLabel->setToolTipWhenElided(false);
    ui->filenameLabel->setClipWidget(this);
    ui->countLabel->hide();
    ui->timeLabel->hide();
    m_ticker.setInterval(int(EstimateIntervalMs));
    connect(&m_ticker, &QTimer::timeout, this, &ProgressBarWidget::updateEstimate);

    // Stops the run as closing the window does; Esc does the same.
    m_cancel = new QToolButton(this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setText(QStringLiteral("\u2715"));
    m_cancel->setToolTip(tr("Stop (Esc). What is done stays; start again to continue."));
    m_cancel->setAccessibleName(tr("Stop"));
    m_cancel->setFixedSize(28, 28);
    m_cancel->setCursor(Qt::ArrowCursor);
    ui->horizontalLayout->addSpacing(8);
    ui->horizontalLayout->addWidget(m_cancel, 0, Qt::AlignVCenter);
    connect(m_cancel, &QToolButton::clicked, this, &ProgressBarWidget::cancelRequested);
}

ProgressBarWidget::~ProgressBarWidget()
{
    delete ui;
}

void ProgressBarWidget::setProgress(const QString &text, double value)
{
    // Whole numbers only, truncated; a value no int can hold leaves the bar as it is.
    if (std::isfinite(value) && std::abs(value) < std::numeric_limits<int>::max())
        ui->progressBar->setValue(static_cast<int>(value));
    if (m_itemName.isEmpty())
        ui->filenameLabel->setText(text);
    else
        m_detail = text;
    ui->progressLabel->setText(QStringLiteral("%1%").arg(value));

    if (std::isfinite(value)) {
        const qint64 now = m_clock();
        if (!m_samples.empty() && value < m_samples.back().value) {
            // Back to the start: the next product, whose pace is its own.
            m_samples.clear();
            m_estimate.clear();
            m_timeLeft.clear();
        }
        if (m_samples.empty())
            m_lastEstimate = now;
        m_samples.push_back({now, value});
        if (!m_ticker.isActive())
            m_ticker.start();
        if (now - m_lastEstimate >= EstimateIntervalMs) {
            updateEstimate();
            return;
        }
    }
    showEstimate();
}

void ProgressBarWidget::setItem(const QString &name, int number, int count)
{
    m_itemName = name;
    if (name.isEmpty()) {
        ui->filenameLabel->setElideMode(Qt::ElideMiddle);
        ui->filenameLabel->setText(m_detail);
        m_detail.clear();
    } else {
        // A product's name keeps its start.
        ui->filenameLabel->setElideMode(Qt::ElideRight);
        ui->filenameLabel->setText(name);
    }
    const bool counted = !name.isEmpty() && count > 1;
    ui->countLabel->setText(counted ? tr("%1 of %2").arg(number).arg(count) : QString());
    ui->countLabel->setVisible(counted);
    showEstimate();
}

void ProgressBarWidget::setTotalBytes(qint64 bytes)
{
    m_totalBytes = qMax<qint64>(0, bytes);
}

void ProgressBarWidget::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_samples.clear();
    m_estimate.clear();
    m_timeLeft.clear();
    showEstimate();
}

void ProgressBarWidget::updateEstimate()
{
    const qint64 now = m_clock();
    m_lastEstimate = now;
    // Measured from the last sample at or before the window's start, so that the
    // rate covers the whole window, and falls while nothing moves.
    while (m_samples.size() > 1 && m_samples[1].time <= now - RateWindowMs)
        m_samples.pop_front();

    m_estimate.clear();
    m_timeLeft.clear();
    if (!m_samples.empty() && now - m_samples.front().time >= EstimateIntervalMs) {
        const Sample &first = m_samples.front();
        const Sample &last = m_samples.back();
        const double perSecond =
            qMax(0.0, (last.value - first.value) * 1000.0 / double(now - first.time));
        const double remaining = 100.0 - last.value;
        QString left;
        if (remaining <= 0)
            left = tr("almost done");
        else if (perSecond <= 0)
            left = tr("time left unknown");
        else if (remaining / perSecond > LongestEstimateSeconds)
            left = tr("more than %1 left").arg(durationText(LongestEstimateSeconds));
        else
            left = tr("about %1 left").arg(durationText(remaining / perSecond));
        m_timeLeft = left;
        m_estimate =
            m_totalBytes > 0
                ? tr("%1/s, %2").arg(formatSize(perSecond / 100.0 * double(m_totalBytes)), left)
                : left;
    }
    showEstimate();
}

void ProgressBarWidget::showEstimate()
{
    if (accessibleDescription() != m_estimate)
        setAccessibleDescription(m_estimate);
    if (ui->timeLabel->text() != m_timeLeft) {
        ui->timeLabel->setText(m_timeLeft);
        ui->timeLabel->setVisible(!m_timeLeft.isEmpty());
    }
    // The labels take their new widths now, so that the name knows whether it is cut.
    ui->labelLayout->activate();
    QStringList tip;
    // The name too, as the row cannot show it whole, and what the run is doing.
    if (ui->filenameLabel->isVisible() && ui->filenameLabel->isElided())
        tip << ui->filenameLabel->text();
    if (!m_itemName.isEmpty() && !m_detail.isEmpty())
        tip << m_detail;
    if (!m_estimate.isEmpty())
        tip << m_estimate;
    const QString text = tip.join(QLatin1Char('\n'));
    if (toolTip() != text)
        setToolTip(text);
}

bool ProgressBarWidget::event(QEvent *event)
{
    // A file name is shown as it stands, also when it looks like markup.
    if (showPlainToolTip(this, event))
        return true;
    return QWidget::event(event);
}
