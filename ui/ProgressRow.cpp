/*
 * Shows a run's progress in a row that exists only between showProduct() and remove(), with m_row
 * doubling as the flag for it. planRun() stores the sizes, each showProduct() steps to the next
 * product, and setProgress() turns that product's own percentage into the run's. Without a plan
 * the figures pass through unscaled.
 */
#include "ProgressRow.h"

#include "ProgressBarWidget.h"

#include <QLayout>

#include <cmath>

ProgressRow::ProgressRow(QLayout *place, QWidget *sizeLine, QObject *parent)
    : QObject(parent)
    , m_place(place)
    , m_sizeLine(sizeLine)
{
}

ProgressRow::~ProgressRow()
{
    remove();
}

std::optional<float> ProgressRow::percent(double value)
{
    const float truncated = std::floor(static_cast<float>(value) * 100.0f) / 100.0f;
    if (!(truncated >= 0.0f)) // also NaN
        return std::nullopt;
    return truncated;
}

void ProgressRow::planRun(const QList<Item> &items)
{
    m_plan = items;
    m_planBytes = 0;
    // A negative size counts as 0, here and in setProgress(), so the shares still add up to 1.
    for (const Item &item : items)
        m_planBytes += qMax<qint64>(0, item.bytes);
    // The first showProduct() steps from -1 to index 0.
    m_current = -1;
    m_currentDone = 0.0;
}

void ProgressRow::showProduct(qint64 totalBytes)
{
    if (!m_row) {
        m_row = new ProgressBarWidget;
        m_place->addWidget(m_row);
        connect(m_row, &ProgressBarWidget::cancelRequested, this, &ProgressRow::cancelRequested);
        m_sizeLine->hide();
    }
    if (m_plan.isEmpty()) {
        m_row->setTotalBytes(totalBytes);
        return;
    }
    // The run moves on: what the product before did counts whole from now on.
    m_current = qMin(m_current + 1, m_plan.size() - 1);
    m_currentDone = 0.0;
    m_row->setTotalBytes(m_planBytes);
    m_row->setItem(m_plan.at(m_current).name, m_current + 1, m_plan.size());
}

void ProgressRow::setProgress(double value, const QString &text)
{
    if (!m_row)
        return;
    if (!m_plan.isEmpty() && m_current >= 0 && percent(value)) {
        // The product's figure, kept from going back (the run's step between two
        // products reports 0), and its share of the run.
        m_currentDone = qBound(m_currentDone, value / 100.0, 1.0);
        double before = 0.0;
        double weight = 0.0;
        for (int i = 0; i <= m_current; ++i) {
            // For sizes 100 and 300, the second product at 50 per cent gives 0.25 + 0.5 * 0.75,
            // shown as 62.5.
            const double share =
                m_planBytes > 0 ? double(qMax<qint64>(0, m_plan.at(i).bytes)) / double(m_planBytes)
                                : 1.0 / m_plan.size();
            if (i < m_current)
                before += share;
            else
                weight = share;
        }
        value = qMin(100.0, (before + m_currentDone * weight) * 100.0);
    }
    if (const std::optional<float> shown = percent(value))
        m_row->setProgress(text, *shown);
}

void ProgressRow::remove()
{
    // The plan is dropped even when no row was ever shown.
    planRun({});
    if (!m_row)
        return;
    m_place->removeWidget(m_row);
    delete m_row;
    // The next showProduct() tests this pointer to build a fresh row.
    m_row = nullptr;
}
