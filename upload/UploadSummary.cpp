/*
 * Collects one entry per add() call, in call order, and builds the closing text from that list on
 * request. No totals are stored: count() walks the entries each time, and text() relies on it for
 * both the headline and the last line.
 */
#include "UploadSummary.h"

#include "download/Message.h"

#include <QStringList>

void UploadSummary::add(const QString &product, Outcome outcome, const QString &reason)
{
    // One line per product: a reason that spans lines is put on one.
    m_entries.append({product, outcome, reason.simplified()});
}

int UploadSummary::count(Outcome outcome) const
{
    int n = 0;
    for (const Entry &entry : m_entries)
        n += entry.outcome == outcome ? 1 : 0;
    return n;
}

QString UploadSummary::title()
{
    return Message().text(&Message::UPLOAD_STATUS);
}

QString UploadSummary::text() const
{
    QStringList lines;
    // Skipped products do not count as failures, so a run of only skipped products, or an empty
    // list, still gets the success headline.
    lines.append(anyFailed() ? tr("Upload finished, but not every product could be uploaded:")
                             : tr("Upload successfully completed:"));
    for (const Entry &entry : m_entries) {
        switch (entry.outcome) {
        case Outcome::Uploaded:
            lines.append(tr("%1: uploaded").arg(entry.product));
            break;
        case Outcome::UploadedEarlier:
            lines.append(tr("%1: uploaded earlier").arg(entry.product));
            break;
        case Outcome::Skipped:
            // The two-argument arg() fills both places in one pass, so a product named "A%2" keeps
            // its name instead of taking in the reason.
            lines.append(entry.reason.isEmpty()
                             ? tr("%1: skipped").arg(entry.product)
                             : tr("%1: skipped - %2").arg(entry.product, entry.reason));
            break;
        case Outcome::Failed:
            lines.append(entry.reason.isEmpty()
                             ? tr("%1: failed").arg(entry.product)
                             : tr("%1: failed - %2").arg(entry.product, entry.reason));
            break;
        }
    }
    // Two uploaded, one uploaded earlier and one skipped give 2.
    lines.append(tr("Total products uploaded: %1").arg(count(Outcome::Uploaded)));
    return lines.join(QLatin1Char('\n'));
}
