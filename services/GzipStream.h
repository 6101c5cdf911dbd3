#pragma once

#include <cstddef>
#include <string>

#include <zlib.h>

// Compresses a reply body in gzip format (RFC 1952) as it goes out, piece by piece;
// each piece is flushed, so the reader can decode all that was sent so far.
class GzipStream
{
public:
    GzipStream();
    ~GzipStream();
    GzipStream(const GzipStream &) = delete;
    GzipStream &operator=(const GzipStream &) = delete;

    // Compresses `length` bytes and appends the result to `out`; false on failure.
    bool add(const char *data, std::size_t length, std::string &out);
    // Appends the end of the stream (its trailer) to `out`.
    bool finish(std::string &out);

private:
    bool run(int flush, std::string &out);

    z_stream m_stream;
    bool m_ready = false;
};
