#pragma once

#include <QMetaType>
#include <QString>

// What became of one chart file: verified on the card, failed (how, and why for
// the user), or stopped by the owner.
struct FileOutcome
{
    enum class Result { None, Verified, Failed, Cancelled };
    enum class Failure {
        None,
        Network, // no answer, an error status, a reply cut short or crawling: `reason`
        Write, // the card refused a write or a flush
        OpenFile, // the file cannot be opened for writing
        Digest, // still the wrong SHA-1 after the second download
        ReadBack, // the card gives back other bytes than it was given
    };

    Result result = Result::None;
    Failure failure = Failure::None;
    QString reason;
};

// What became of one product of a run, with what the user is told about it.
struct ProductOutcome
{
    enum class Result {
        Delivered, // every file verified on the card, the lake list merged
        Skipped, // its permit was refused: the run goes on with the next product
        Failed, // the run ends here
        Cancelled, // stopped by the owner
    };

    Result result = Result::Failed;
    QString productName;
    // The message for the user (none for a delivered or stopped product); the text
    // may be rich text, with outside values escaped.
    QString title;
    QString text;
    // The product's bytes on the card that a later run keeps: the files done, and
    // the whole slices of the file in hand.
    qint64 bytesKept = 0;
};

Q_DECLARE_METATYPE(ProductOutcome)
