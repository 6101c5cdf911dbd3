/*
 * Formats sizes and prepares text for tool tips and for measuring before it is drawn. The
 * functions keep no state between calls. showPlainToolTip() passes the widget's tip through
 * plainToolTip(), while wrapText() is separate and left to the caller.
 */
#include "TextFormat.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

#include <QStringList>
#include <QTextDocument>

QString formatSize(double bytes)
{
    static const char *const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    constexpr int unitCount = sizeof(units) / sizeof(units[0]);

    int unit = 0;
    // 102400 bytes become 100 KB, which is divided once more and reads "0.1 MB". Values beyond the
    // last unit stay in TB.
    while (bytes >= 100 && unit + 1 < unitCount) {
        ++unit;
        bytes /= 1024;
    }
    return QStringLiteral("%1 %2").arg(bytes, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString wrapText(const QString &text, int width)
{
    if (text.size() <= width + 10)
        return text;

    const QStringList words = text.split(QLatin1Char(' '));
    const QLatin1Char lineBreak('\n');
    QString result;
    QString line;
    for (int i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        const bool last = i == words.size() - 1;
        if (line.size() + word.size() < width) {
            if (line.isEmpty())
                line = word;
            else
                line += QLatin1Char(' ') + word;
            if (last)
                result += lineBreak + line;
        } else {
            // While the result is empty no break is put in front, so the text does not begin with
            // a blank line when its first line is flushed.
            if (result.isEmpty())
                result += line;
            else
                result += lineBreak + line;
            if (last)
                result += lineBreak + word;
            else
                line = word;
        }
    }
    return result;
}

QString plainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // The paragraph tag makes the tip render as rich text, which turns the escaped characters back
    // into the original ones; "pre" keeps spaces and prevents wrapping.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

qreal drawnTextWidth(const QFont &font, const QString &text, qreal ratio)
{
    qreal width = QFontMetricsF(font).horizontalAdvance(text);
    if (ratio > 1.0) {
        QFont larger = font;
        // QFont reports a pixel size of -1 when its size was set in points, so the unit in use is
        // the one scaled.
        if (font.pixelSize() > 0)
            larger.setPixelSize(qRound(font.pixelSize() * ratio));
        else
            larger.setPointSizeF(font.pointSizeF() * ratio);
        // At ratio 1.5, a text measuring 100 normally and 153 enlarged counts as 102.
        width = qMax(width, QFontMetricsF(larger).horizontalAdvance(text) / ratio);
    }
    return width;
}

bool showPlainToolTip(QWidget *widget, QEvent *event)
{
    if (event->type() != QEvent::ToolTip || widget->toolTip().isEmpty())
        return false;
    const auto *help = static_cast<QHelpEvent *>(event);
    QToolTip::showText(help->globalPos(), plainToolTip(widget->toolTip()), widget, widget->rect());
    return true;
}
