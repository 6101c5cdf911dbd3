#pragma once

#include <QVector>

// How one request reads its reply. The requests differ only in these texts and
// outcomes; exchange() runs the procedure they share.
struct RequestRow
{
    // What a reply without any HTTP status leads to.
    enum class NoStatus {
        Success, // 0, silently
        Failure, // -99, silently
        LoginMessage, // "Error <network error>: <text>" shown, -99
        DistributorMessage // "Status does not seem to be Valid" shown, 99
    };
    // What an expired session (status 401) leads to.
    enum class Renewal {
        None, // an error status like any other
        Repeat, // sign in again with the stored credentials, then repeat
        RepeatOnce, // the same, at most once; a failed sign-in gives its own result
        SignInAgain, // the sign-in itself: repeat it with the stored credentials
    };
    // What status 409 (the resource exists already) leads to.
    enum class Conflict {
        Error, // an error status like any other
        ShowText, // the server's text alone under the reason phrase
        Silent // nothing but the result
    };
    // Where the message text of a failure comes from.
    enum class Text {
        ServerOrFallback, // the server's "message", else the fallback
        ServerOnly, // the server's "message", possibly empty
        WholeBody // the reply body itself
    };
    enum class Field { ErrorString, ErrorCode, Body, Status, Reason, Url };
    struct Line
    {
        const char *label;
        Field field;
    };

    const char *noStatusLine; // null: nothing is logged
    NoStatus noStatus;
    Text text;
    // The fallback text: one of the message table's texts (translated in the
    // "Message" context), or, when null, `fallbackText` (context "Connections").
    const char *fallback;
    const char *fallbackText;
    Renewal renewal;
    const char *invalidSessionLine;
    QVector<Line> errorLines;
    Conflict conflict = Conflict::Error;
};
