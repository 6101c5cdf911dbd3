#pragma once

#include <QLabel>
#include <QStringList>

// A line of the window that says, in a sentence or a few, what the user's last
// choice did and what to know before going on. It shows as many of its sentences
// as its room holds (wrapped onto its lines); when some do not fit it ends with
// "…" and gives them all as its tool tip. Assistive technology reads them all: they
// are the label's accessible name, and a change is announced as a name change.
class NoticeLine : public QLabel
{
    Q_OBJECT

public:
    explicit NoticeLine(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    void setSentences(const QStringList &sentences);
    QStringList sentences() const { return m_sentences; }
    // Every sentence, as the tool tip and assistive technology give them.
    QString wholeText() const { return m_sentences.join(QLatin1Char(' ')); }
    // Whether some sentences (or words) are left out of the line.
    bool isCut() const { return text() != wholeText(); }

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fit();
    bool fits(const QString &text) const;

    QStringList m_sentences;
};
