#pragma once

#include "FaultInjector.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
struct Response;
}
class StopSignal;

// Where the bytes of a reply come from: a text in memory or a byte range of a file,
// read in blocks as the reply goes out (never the whole file at once).
class BodySource
{
public:
    virtual ~BodySource() = default;
    virtual qint64 size() const = 0;
    // Reads up to `length` bytes at `offset` (relative to the body); -1 on failure.
    virtual qint64 read(qint64 offset, char *data, qint64 length) = 0;

    static std::shared_ptr<BodySource> fromText(std::string text);
    // Null when the file cannot be opened.
    static std::shared_ptr<BodySource> fromFile(const QString &path, qint64 offset, qint64 length);
};

// Puts a body into a reply. Without a fault that shapes the stream the body goes
// out as cpp-httplib sends it; otherwise through a content provider that cuts,
// delays, throttles or garbles it as the fault says.
class ResponseBody
{
public:
    struct Hooks
    {
        // Runs once the last byte has been handed to the connection.
        std::function<void()> afterLastByte;
        // Runs when a fault cuts the reply short, before the connection closes.
        std::function<void()> beforeCut;
        // Runs once the reply is over: its body went out, or the connection broke.
        std::function<void()> atEnd;
    };

    static void install(httplib::Response &response, const std::shared_ptr<BodySource> &source,
                        const std::string &contentType, const std::optional<Fault> &fault,
                        StopSignal &stop, Hooks hooks = {});

    // Bytes read from a file per step of the content provider.
    static constexpr qint64 BlockSize = 512 * 1024;
};
