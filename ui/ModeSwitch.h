#pragma once

#include <QList>
#include <QObject>

#include <array>

class ElidedLabel;
class Message;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// The two modes of a distributor's window: chart mode (the plotter, the purchased
// products, the memory card) and distributor mode (an upload folder). The two mode
// buttons mirror each other, so exactly one is checked. Entering a mode writes what
// the header, the card area and the action button show in it, then announces the
// mode for the window to fill its table and point its buttons. The window keeps
// the widgets. GUI thread only.
class ModeSwitch : public QObject
{
    Q_OBJECT

public:
    struct Widgets
    {
        QPushButton *chartButton = nullptr; // "modeDownload"
        QPushButton *uploadButton = nullptr; // "modeUpload"
        QComboBox *plotters = nullptr;
        QPushButton *action = nullptr; // Download or Upload
        QLabel *size = nullptr;
        QFrame *image = nullptr;
        std::array<QPushButton *, 3> headers {};
        QWidget *table = nullptr; // named after its first column
        ElidedLabel *line1 = nullptr;
        ElidedLabel *line2 = nullptr;
        // The card's space figures and the divider beside them: chart mode only.
        QList<QWidget *> cardSpace;
    };

    ModeSwitch(Message &message, Widgets widgets, QObject *parent = nullptr);

    bool isUploadMode() const { return m_uploadMode; }

    // The column titles, the table's name and the card prompt of chart mode, as the
    // window starts with them.
    void showChartTitles();

    // A toggle of the chart or the upload mode button: the other button takes the
    // opposite state; a button that is checked enters its mode.
    void chartToggled(bool checked);
    void uploadToggled(bool checked);

signals:
    // The mode's look is in place; the window's part follows.
    void chartModeEntered();
    void uploadModeEntered();

private:
    void showHeaders(const char *const Message::*first, const char *const Message::*second,
                     const char *const Message::*third);

    Message &m_message;
    Widgets m_widgets;
    bool m_uploadMode = false;
};
