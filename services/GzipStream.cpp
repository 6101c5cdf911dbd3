/*
 * Drives one zlib deflate stream through a reply: add compresses and flushes each piece, finish
 * writes the trailer, and both share the loop in run. Nothing can be added after finish.
 */
#include "GzipStream.h"

#include <cstring>

GzipStream::GzipStream()
{
    std::memset(&m_stream, 0, sizeof m_stream);
    // 15: the largest window; + 16: a gzip header and trailer.
    m_ready =
        deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY)
        == Z_OK;
}

GzipStream::~GzipStream()
{
    if (m_ready)
        deflateEnd(&m_stream);
}

bool GzipStream::add(const char *data, std::size_t length, std::string &out)
{
    m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    m_stream.avail_in = static_cast<uInt>(length);
    return run(Z_SYNC_FLUSH, out);
}

bool GzipStream::finish(std::string &out)
{
    m_stream.next_in = nullptr;
    m_stream.avail_in = 0;
    return run(Z_FINISH, out);
}

bool GzipStream::run(int flush, std::string &out)
{
    if (!m_ready)
        return false;
    char buffer[16384];
    for (;;) {
        m_stream.next_out = reinterpret_cast<Bytef *>(buffer);
        m_stream.avail_out = sizeof buffer;
        const int result = deflate(&m_stream, flush);
        // Z_BUF_ERROR only means that no progress was possible, so it is not treated as a failure.
        if (result == Z_STREAM_ERROR)
            return false;
        out.append(buffer, sizeof buffer - m_stream.avail_out);
        // A full buffer may hide more output, so a flush is done only when the input is used up
        // and room is left over. Finishing goes on until zlib reports the stream's end.
        if (flush == Z_FINISH ? result == Z_STREAM_END
                              : m_stream.avail_in == 0 && m_stream.avail_out > 0)
            return true;
    }
}
