#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>

// What became of each product folder of an upload run, in the run's order, and the
// run's last box: the title "Upload Status" and a text that names every product with
// its outcome (and, for a failure, why). It says "successfully completed" only when
// no product failed. The text is as written (product names are folder names, the
// reasons may quote a server): its shower escapes it.
class UploadSummary
{
    Q_DECLARE_TR_FUNCTIONS(UploadSummary)

public:
    enum class Outcome {
        Uploaded, // sent, activated and created in the store
        UploadedEarlier, // the stamping server held the SKU already: nothing sent
        Skipped, // left out by the user (the product form was cancelled)
        Failed, // not (completely) published: see the reason
    };

    struct Entry
    {
        QString product;
        Outcome outcome;
        QString reason;
    };

    void add(const QString &product, Outcome outcome, const QString &reason = QString());
    void clear() { m_entries.clear(); }

    QList<Entry> entries() const { return m_entries; }
    int count(Outcome outcome) const;
    bool anyFailed() const { return count(Outcome::Failed) > 0; }

    // "Upload Status".
    static QString title();
    // The headline ("Upload successfully completed:" or the one for failures), one
    // line per product, and "Total products uploaded: N".
    QString text() const;

private:
    QList<Entry> m_entries;
};
