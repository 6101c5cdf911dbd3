#pragma once

#include <QWidget>

namespace Ui {
class ProgressBarWidget;
}

// The progress row of a download or upload run: a bar with the name of the file
// or step in progress and the percentage lying over it.
class ProgressBarWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressBarWidget(QWidget *parent = nullptr);
    ~ProgressBarWidget() override;

    // Shows `text` and `value` per cent. The bar shows the whole-number part and
    // keeps its place for values outside 0 to 100; the label shows the value itself.
    void setProgress(const QString &text, double value);

private:
    Ui::ProgressBarWidget *ui;
};
