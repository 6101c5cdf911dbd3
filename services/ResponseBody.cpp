/*
 * Feeds reply bodies to cpp-httplib from text, files or generated data, and applies the faults
 * that change how a body goes out. install() first swaps or wraps the source if the fault asks for
 * it, then picks a way to send it: whole, with a declared length, or chunked. The last two go
 * through a shared Stream, whose provide() is called again and again, each time sending one block
 * at the given offset. Returning false from there ends the connection, and the end of the Stream's
 * life reports that the reply is over.
 */
#include "ResponseBody.h"

#include "GzipStream.h"
#include "StopSignal.h"

#include <httplib.h>

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <vector>

namespace {

class TextSource : public BodySource
{
public:
    explicit TextSource(std::string text)
        : m_text(std::move(text))
    {
    }
    qint64 size() const override { return static_cast<qint64>(m_text.size()); }
    qint64 read(qint64 offset, char *data, qint64 length) override
    {
        const qint64 count = std::max<qint64>(0, std::min(length, size() - offset));
        std::memcpy(data, m_text.data() + offset, static_cast<size_t>(count));
        return count;
    }
    // Lets install() hand the whole text to cpp-httplib without a provider.
    const std::string &text() const { return m_text; }

private:
    std::string m_text;
};

// Owns the descriptor and closes it when the last holder of the source lets go. The length is the
// one asked for and is not checked against the file; a file that is too short shows up as a failed
// read.
class FileSource : public BodySource
{
public:
    FileSource(int fd, qint64 offset, qint64 length)
        : m_fd(fd)
        , m_offset(offset)
        , m_length(length)
    {
    }
    ~FileSource() override { ::close(m_fd); }
    qint64 size() const override { return m_length; }
    qint64 read(qint64 offset, char *data, qint64 length) override
    {
        const qint64 count = std::min(length, m_length - offset);
        qint64 done = 0;
        while (done < count) {
            // pread takes the position with each call, so no file position has to be kept. For a
            // range starting at 1000, a read at body offset 200 with 50 bytes done continues at
            // file position 1250.
            const ssize_t got = ::pread(m_fd, data + done, static_cast<size_t>(count - done),
                                        static_cast<off_t>(m_offset + offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            // End of file counts as failure as well: size() has promised these bytes, so a short
            // count must not pass for a complete read.
            if (got <= 0)
                return -1;
            done += got;
        }
        return done;
    }

private:
    int m_fd;
    qint64 m_offset;
    qint64 m_length;
};

// A body followed by more bytes: white space, which a JSON reader takes as part of
// the document. A negative `extra` goes on for ever.
class PaddedSource : public BodySource
{
public:
    PaddedSource(std::shared_ptr<BodySource> inner, qint64 extra)
        : m_inner(std::move(inner))
        , m_extra(extra)
    {
    }
    qint64 size() const override
    {
        // Half the maximum stands for "endless" and leaves room to add offsets and block lengths
        // without overflow.
        return m_extra < 0 ? std::numeric_limits<qint64>::max() / 2 : m_inner->size() + m_extra;
    }
    qint64 read(qint64 offset, char *data, qint64 length) override
    {
        const qint64 innerSize = m_inner->size();
        // A read never spans both parts. With 10 inner bytes and 5 extra, a read at 8 returns 2
        // bytes, and the next one at 10 returns 5 spaces. Callers must therefore accept short
        // counts.
        if (offset < innerSize)
            return m_inner->read(offset, data, std::min(length, innerSize - offset));
        const qint64 count = std::max<qint64>(0, std::min(length, size() - offset));
        std::memset(data, ' ', static_cast<size_t>(count));
        return count;
    }

private:
    std::shared_ptr<BodySource> m_inner;
    qint64 m_extra;
};

// A products reply of `size` bytes: the same product over and over, generated as
// it is read.
class HugeJsonSource : public BodySource
{
public:
    explicit HugeJsonSource(qint64 size)
        : m_size(size)
    {
    }
    qint64 size() const override { return m_size; }
    qint64 read(qint64 offset, char *data, qint64 length) override
    {
        static const std::string head = "{\"products\": [\n";
        static const std::string unit = "{\"product_id\": 1, \"product_name\": \"Lake\"},\n";
        // Each unit ends in a comma, so the empty object is needed to close the list as valid
        // JSON.
        static const std::string tail = "{}]}\n";
        // Whole units only; what is left over is filled with spaces before the tail. For 200
        // bytes, with a head of 15, units of 43 and a tail of 5, 4 units fit: they end at 187, the
        // tail starts at 195, and 8 spaces lie between.
        const qint64 units =
            std::max<qint64>(0, (m_size - qint64(head.size() + tail.size())) / qint64(unit.size()));
        const qint64 unitsEnd = qint64(head.size()) + units * qint64(unit.size());
        const qint64 tailStart = m_size - qint64(tail.size());
        const qint64 count = std::max<qint64>(0, std::min(length, m_size - offset));
        // Each byte depends only on its position in the body, so blocks of any size and at any
        // offset join up without kept state.
        for (qint64 i = 0; i < count; ++i) {
            const qint64 at = offset + i;
            char c = ' ';
            if (at < qint64(head.size()))
                c = head[size_t(at)];
            else if (at < unitsEnd)
                c = unit[size_t((at - qint64(head.size())) % qint64(unit.size()))];
            else if (at >= tailStart)
                c = tail[size_t(at - tailStart)];
            data[i] = c;
        }
        return count;
    }

private:
    qint64 m_size;
};

// The state of one streamed reply; shared by the copies of its content provider.
struct Stream
{
    std::shared_ptr<BodySource> source;
    std::optional<Fault> fault;
    // Not owned: the signal has to outlive the reply.
    StopSignal *stop = nullptr;
    ResponseBody::Hooks hooks;
    std::vector<char> buffer;
    bool stalled = false;
    std::chrono::steady_clock::time_point started;
    qint64 sent = 0;

    Stream() = default;
    // A copy would run atEnd a second time from its own destructor.
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    // Runs when the last provider copy is released, which covers a complete reply, a cut one and a
    // broken connection alike.
    ~Stream()
    {
        if (hooks.atEnd)
            hooks.atEnd();
    }

    // Sends at most one block and may send less than `length`; the next call carries on from the
    // new offset. The fault checks come before the read because they decide how large this block
    // may be. False means the reply cannot go on.
    bool provide(qint64 offset, qint64 length, httplib::DataSink &sink)
    {
        if (stop->requested())
            return false;
        qint64 chunk = std::min<qint64>(length, ResponseBody::BlockSize);
        const Fault *f = fault ? &*fault : nullptr;
        if (f && f->kind == Fault::Kind::Close && f->afterBytes >= 0) {
            if (offset >= f->afterBytes) {
                // Returning false makes cpp-httplib drop the connection.
                if (hooks.beforeCut)
                    hooks.beforeCut();
                return false;
            }
            // Ends the block exactly at the cut. With afterBytes 1000, the first call sends 1000
            // bytes and the next, at offset 1000, cuts; with 0 the cut comes before any body byte.
            chunk = std::min(chunk, f->afterBytes - offset);
        }
        if (f && f->kind == Fault::Kind::Stall && f->stallInMiddle && !stalled) {
            // The block is shortened to stop at the half, so a 100-byte body pauses after 50
            // bytes. A one-byte body has its half at 0 and pauses before that byte. The flag keeps
            // later blocks from pausing again.
            const qint64 half = source->size() / 2;
            if (offset >= half) {
                stalled = true;
                if (!stop->sleepFor(std::chrono::milliseconds(qint64(f->seconds * 1000))))
                    return false;
            } else {
                chunk = std::min(chunk, half - offset);
            }
        }
        if (f && f->kind == Fault::Kind::Trickle)
            chunk = 1;
        if (f && f->kind == Fault::Kind::Throttle) {
            // The clock starts with the first block, not when the body is installed, so time spent
            // before sending does not count as credit towards a faster start.
            if (sent == 0)
                started = std::chrono::steady_clock::now();
            // About a twentieth of a second's worth at a time.
            chunk = std::min(chunk, std::max<qint64>(1, f->rate / 20));
        }
        if (buffer.size() < size_t(chunk))
            buffer.resize(size_t(chunk));
        const qint64 count = source->read(offset, buffer.data(), chunk);
        // Zero is refused too: without progress the provider would be called for the same offset
        // again.
        if (count <= 0)
            return false;
        if (f && f->kind == Fault::Kind::WrongBytes) {
            // The buffer holds a copy, so the source stays intact. XOR with a nonzero value
            // changes every byte and leaves the length as declared.
            for (qint64 i = 0; i < count; ++i)
                buffer[size_t(i)] = char(buffer[size_t(i)] ^ 0x5a);
        }
        if (!sink.write(buffer.data(), size_t(count)))
            return false;
        sent += count;
        // Reached only after a successful write. It compares with the size of the whole source, so
        // a reply cut short earlier does not trigger it.
        if (hooks.afterLastByte && offset + count == source->size())
            hooks.afterLastByte();
        // No pause after the last byte; the reply is complete by then.
        if (f && f->kind == Fault::Kind::Trickle && offset + count < source->size()
            && !stop->sleepFor(std::chrono::milliseconds(qint64(f->seconds * 1000))))
            return false;
        if (f && f->kind == Fault::Kind::Throttle) {
            // The due time follows from all bytes sent since the start, so time spent in reads and
            // writes is taken off the wait and errors do not add up. At a rate of 100000, a block
            // of 5000 bytes is due after 50 ms.
            const auto due = started + std::chrono::microseconds(sent * 1000000 / f->rate);
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                due - std::chrono::steady_clock::now());
            if (wait.count() > 0 && !stop->sleepFor(wait))
                return false;
        }
        return true;
    }
};

// Tells whether a text must go through a Stream instead of being handed over whole. A close with
// negative afterBytes and a stall outside the middle are not counted: the router acts on those
// before the handler runs.
bool shapesStream(const std::optional<Fault> &fault)
{
    if (!fault)
        return false;
    switch (fault->kind) {
    case Fault::Kind::Close:
        return fault->afterBytes >= 0;
    case Fault::Kind::Stall:
        return fault->stallInMiddle;
    case Fault::Kind::WrongBytes:
    case Fault::Kind::Throttle:
    case Fault::Kind::Short:
    case Fault::Kind::Oversize:
    case Fault::Kind::Endless:
    case Fault::Kind::HugeJson:
    case Fault::Kind::Trickle:
        return true;
    default:
        return false;
    }
}

} // namespace

std::shared_ptr<BodySource> BodySource::fromText(std::string text)
{
    return std::make_shared<TextSource>(std::move(text));
}

std::shared_ptr<BodySource> BodySource::fromFile(const QString &path, qint64 offset, qint64 length)
{
    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                    POSIX_FADV_SEQUENTIAL);
    return std::make_shared<FileSource>(fd, offset, length);
}

void ResponseBody::install(httplib::Response &response, const std::shared_ptr<BodySource> &source,
                           const std::string &contentType, const std::optional<Fault> &fault,
                           StopSignal &stop, Hooks hooks)
{
    // A body that goes out whole is over once it is handed on.
    const auto handedOver = [&hooks] {
        if (hooks.atEnd)
            hooks.atEnd();
    };
    if (fault && fault->kind == Fault::Kind::Empty) {
        response.set_content(std::string(), contentType);
        handedOver();
        return;
    }
    std::shared_ptr<BodySource> body = source;
    std::string type = contentType;
    bool chunked = false;
    if (fault && fault->kind == Fault::Kind::HugeJson) {
        // The generated body replaces whatever the route answered, so an error status must not
        // stay on it.
        response.status = 200;
        body = std::make_shared<HugeJsonSource>(fault->bytes);
        type = "application/json";
    } else if (fault && fault->kind == Fault::Kind::Oversize) {
        body = std::make_shared<PaddedSource>(source, fault->extraBytes);
        chunked = fault->chunked;
    } else if (fault && fault->kind == Fault::Kind::Endless) {
        body = std::make_shared<PaddedSource>(source, -1);
        chunked = true;
    }
    const bool encoded =
        fault && !fault->encoding.isEmpty()
        && (fault->kind == Fault::Kind::Endless || fault->kind == Fault::Kind::Oversize);
    const bool gzip = encoded && fault->encoding == QLatin1String("gzip");
    if (encoded) {
        // cpp-httplib compresses a JSON or XML reply by itself when the client
        // accepts gzip, but not one whose content type carries a parameter.
        if (type == "application/json" || type == "application/xml")
            type += "; charset=utf-8";
        // Identity means that no coding was applied, so it gets no header.
        if (fault->encoding != QLatin1String("identity"))
            response.set_header("Content-Encoding", fault->encoding.toStdString());
    }
    if (body->size() == 0) {
        // Nothing to cut, garble or pace; a stall "in the middle" of nothing
        // happens before the reply.
        if (fault && fault->kind == Fault::Kind::Stall && fault->stallInMiddle)
            stop.sleepFor(std::chrono::milliseconds(qint64(fault->seconds * 1000)));
        response.set_content(std::string(), type);
        handedOver();
        return;
    }
    // Only text in memory can be handed over whole. A wanted afterLastByte also forces the
    // provider, because set_content gives no notice of the last byte.
    auto *text = dynamic_cast<TextSource *>(body.get());
    if (text && !shapesStream(fault) && !hooks.afterLastByte) {
        response.set_content(text->text(), type);
        handedOver();
        return;
    }
    // Shared because std::function may copy the provider, and all copies must see the same
    // progress and stall flag.
    auto stream = std::make_shared<Stream>();
    stream->source = body;
    stream->fault = fault;
    stream->stop = &stop;
    // The hooks now belong to the Stream. handedOver refers to the emptied local object, so it
    // must not be called from here on.
    stream->hooks = std::move(hooks);
    if (fault && fault->kind == Fault::Kind::Short) {
        // The whole length is declared, but the body goes out chunked and ends
        // properly after `after_bytes`: to the client a complete reply, only
        // shorter than its Content-Length.
        const qint64 end = std::min(fault->afterBytes, source->size());
        response.set_header("Content-Length", std::to_string(source->size()));
        response.set_chunked_content_provider(
            contentType, [stream, end](size_t offset, httplib::DataSink &sink) {
                if (qint64(offset) >= end) {
                    sink.done();
                    return true;
                }
                return stream->provide(qint64(offset), end - qint64(offset), sink);
            });
        return;
    }
    if (chunked && gzip) {
        // Compressed by the services themselves: the provider's offset counts the
        // compressed bytes sent, so the body keeps its own position.
        auto compressor = std::make_shared<GzipStream>();
        auto position = std::make_shared<qint64>(0);
        response.set_chunked_content_provider(
            type, [stream, compressor, position](size_t, httplib::DataSink &sink) {
                std::string out;
                // The compressor may still hold data when the source is used up, so its remainder
                // is written before the body is closed.
                if (*position >= stream->source->size()) {
                    if (!compressor->finish(out) || !sink.write(out.data(), out.size()))
                        return false;
                    sink.done();
                    return true;
                }
                httplib::DataSink plain;
                plain.write = [&](const char *data, size_t length) {
                    *position += qint64(length);
                    return compressor->add(data, length, out);
                };
                plain.is_writable = [&sink] { return sink.is_writable(); };
                plain.done = [] {};
                if (!stream->provide(*position, ResponseBody::BlockSize, plain))
                    return false;
                // The compressor can take in a block without giving any output yet; that is
                // progress, not a failure.
                return out.empty() || sink.write(out.data(), out.size());
            });
        return;
    }
    if (chunked) {
        // No length announced: the reader learns the end only from the last chunk.
        response.set_chunked_content_provider(
            type, [stream](size_t offset, httplib::DataSink &sink) {
                if (qint64(offset) >= stream->source->size()) {
                    sink.done();
                    return true;
                }
                return stream->provide(static_cast<qint64>(offset), ResponseBody::BlockSize, sink);
            });
        return;
    }
    // The length is declared here, so a provider that gives up early leaves the client with fewer
    // bytes than announced.
    response.set_content_provider(static_cast<size_t>(body->size()), type,
                                  [stream](size_t offset, size_t length, httplib::DataSink &sink) {
                                      return stream->provide(static_cast<qint64>(offset),
                                                             static_cast<qint64>(length), sink);
                                  });
}
