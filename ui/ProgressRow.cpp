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

void ProgressRow::showProduct(qint64 totalBytes)
{
    if (!m_row) {
        m_row = new ProgressBarWidget;
        m_place->addWidget(m_row);
        connect(m_row, &ProgressBarWidget::cancelRequested, this, &ProgressRow::cancelRequested);
        m_sizeLine->hide();
    }
    m_row->setTotalBytes(totalBytes);
}

void ProgressRow::setProgress(double value, const QString &text)
{
    if (!m_row)
        return;
    if (const std::optional<float> shown = percent(value))
        m_row->setProgress(text, *shown);
}

void ProgressRow::remove()
{
    if (!m_row)
        return;
    m_place->removeWidget(m_row);
    delete m_row;
    m_row = nullptr;
}
