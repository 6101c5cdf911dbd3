#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

class Parser;

namespace Ui {
class AboutDialog;
}

// The about box: product name, version and copyright notice from the application
// information resource.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(Parser *parser, QWidget *parent = nullptr);
    ~AboutDialog() override;

private:
    Ui::AboutDialog *ui;
    Parser *m_parser; // not owned
    QMap<QString, QString> m_info;
};
