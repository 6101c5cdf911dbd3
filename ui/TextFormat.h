#pragma once

#include <QFont>
#include <QString>

class QEvent;
class QWidget;

// A byte count as text with one decimal and the unit "bytes", "KB", "MB", "GB" or
// "TB". The value moves to the next unit (divided by 1024) as soon as it reaches
// 100 in the current one: 150 bytes is "0.1 KB", 50 MiB is "50.0 MB".
QString formatSize(double bytes);

// A tool tip that shows `text` as it stands, even when the text looks like
// markup (a name or path from outside): such a text is escaped and kept on its
// lines; any other comes back unchanged.
QString plainToolTip(const QString &text);
// For a widget's event(): shows the widget's tool tip through plainToolTip() on a
// tool tip event and returns true; false for every other event, or without a tip.
bool showPlainToolTip(QWidget *widget, QEvent *event);

// Breaks a long text into lines of fewer than `width` characters at its spaces, for
// tool tips. A text of at most width + 10 characters comes back unchanged; a word
// longer than a line gets a line of its own.
QString wrapText(const QString &text, int width);

// The width `text` takes when drawn in `font` on a device of `ratio` device pixels
// per pixel: above 1 the glyphs of the font at that many times its size, scaled
// back, may take more than the font's own measure (and never less is counted).
qreal drawnTextWidth(const QFont &font, const QString &text, qreal ratio);
