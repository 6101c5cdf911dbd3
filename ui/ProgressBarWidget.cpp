#include "ProgressBarWidget.h"

#include "AppFont.h"
#include "ui_ProgressBarWidget.h"

#include <cmath>
#include <limits>

ProgressBarWidget::ProgressBarWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ProgressBarWidget)
{
    ui->setupUi(this);
    setApplicationFont(15);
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
    ui->filenameLabel->setText(text);
    ui->progressLabel->setText(QStringLiteral("%1%").arg(value));
}
