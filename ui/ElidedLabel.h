#pragma once

#include <QLabel>

// A one-line label that draws a text too long for its room cut with "…" (at the
// end, or in the middle, which keeps the distinguishing end of a path) and then
// gives the whole text as its tool tip. text() stays the whole text, and so does
// what assistive technology reads; a text that fits is drawn as QLabel draws it.
//
// The room is the label's contents, clipped by its ancestors up to the clip
// widget (the top-level window unless one is set): a label placed wider than the
// frame that holds it is cut where the frame ends.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr,
                         Qt::WindowFlags flags = {});

    // Sets the whole text (QLabel::setText, plus the tool tip of a cut text).
    void setText(const QString &text);

    Qt::TextElideMode elideMode() const { return m_mode; }
    void setElideMode(Qt::TextElideMode mode);

    // Whether a cut text gives the whole text as the label's tool tip (the
    // default). Off, the tool tip is left to the label's owner.
    void setToolTipWhenElided(bool on);

    // The ancestor whose edges clip the label's room.
    void setClipWidget(QWidget *ancestor);
    // Where the room ends, in the clip widget's coordinates, when that is before
    // its edge (a table cell narrower than the form drawn into it); -1 for its edge.
    void setRoomRight(int right);

    // The text as drawn, and whether it is cut.
    QString displayedText() const;
    bool isElided() const { return displayedText() != text(); }

    // Reads the room again; for owners whose resizing clips the label without
    // resizing it.
    void updateElision();

    // As narrow as the ellipsis: a layout may give the label less than its text.
    QSize minimumSizeHint() const override;
    // Wide enough for the text as drawn, which may take a fraction of a pixel more
    // than QLabel counts.
    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool canElide() const;
    int room() const;
    // The width `text` takes as drawn: at a device pixel ratio above 1 the glyphs
    // of the larger font may take more than the font's own measure.
    qreal drawnWidth(const QString &text) const;

    Qt::TextElideMode m_mode = Qt::ElideRight;
    bool m_toolTipWhenElided = true;
    bool m_toolTipIsOurs = false; // the tool tip now shown is the whole text we set
    QWidget *m_clip = nullptr;
    int m_roomRight = -1;
};
