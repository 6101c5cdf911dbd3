/*
 * Copies a text character by character, replacing controls and the Unicode line and paragraph
 * separators with visible escapes.
 */
#include "LogText.h"

QString logText(const QString &value)
{
    QString text;
    text.reserve(value.size());
    for (const QChar c : value) {
        // Two hex digits are a minimum width: 0x1b becomes "\x1b", 0x2028 becomes "\x2028".
        const ushort code = c.unicode();
        if (code == '\n')
            text += QLatin1String("\\n");
        else if (code == '\r')
            text += QLatin1String("\\r");
        else if (code == '\t')
            text += QLatin1String("\\t");
        else if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0) || code == 0x2028
                 || code == 0x2029)
            text += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return text;
}

QString logText(const QByteArray &value)
{
    return logText(QString::fromUtf8(value));
}
