/*
 * Moves bytes between assimp and the application's callbacks. The set-up calls pick the reader or
 * writer id and the mode; after that assimp opens the one known name, and its reads, writes and
 * seeks pass through a thin view to the shared stream, which holds the only position. For reading,
 * a leading byte order mark is hidden by shifting offsets.
 */
#include "qam/fbx/stream.hpp"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>

#include <cstring>

namespace fbx {

uint64_t Stream::Write(const void* data, uint64_t size) {
    if (size == 0) return 0;
    // The position moves by what the callback reports, so a short write leaves it after the last
    // byte taken.
    const uint64_t n = m_interface->write_at(m_context, data, size, m_position);
    m_position += n;
    return n;
}

uint64_t Stream::Read(void* data, uint64_t size) {
    const uint64_t n = m_interface->read_at(m_context, data, size, m_position + m_origin);
    m_position += n;
    return n;
}

uint64_t Stream::size() const {
    const uint64_t whole = m_interface->stat(m_context);
    // Prevents the unsigned subtraction from wrapping when the file is shorter than the origin.
    return whole > m_origin ? whole - m_origin : 0;
}

void Stream::Seek(int64_t offset, int32_t origin) {
    switch (origin) {
    case 0: m_position = uint64_t(offset); break;
    // A negative offset wraps around to the right place: position 10 with offset -4 gives 6.
    case 1: m_position += uint64_t(offset); break;
    case 2: m_position = size() + uint64_t(offset); break;
    default: break;
    }
}

void Stream::rd(const Assimp::Importer& registry) {
    const size_t index = registry.GetImporterIndex("fbx");
    m_id = index == size_t(-1) ? -1 : int32_t(index);
    m_mode = 0;
    m_origin = 0;
    static constexpr unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
    unsigned char head[3];
    // Reads through the callback directly, leaving the position untouched.
    if (m_interface->stat(m_context) >= sizeof head && m_interface->read_at(m_context, head, sizeof head, 0) == sizeof head &&
        std::memcmp(head, mark, sizeof mark) == 0)
        m_origin = sizeof mark;
}

void Stream::wr(const Assimp::Exporter& registry) {
    m_id = -1;
    m_origin = 0;
    for (size_t i = 0, n = registry.GetExportFormatCount(); i < n; ++i) {
        const aiExportFormatDesc* d = registry.GetExportFormatDescription(i);
        if (d && d->id && std::strcmp(d->id, "fbx") == 0) {  // binary
            m_id = int32_t(i);
            break;
        }
    }
    m_mode = 1;
}

size_t IO_Stream::Read(void* buffer, size_t size, size_t count) {
    const uint64_t bytes = uint64_t(size) * count;
    const uint64_t n = m_stream.Read(buffer, bytes);  // also for 0 bytes
    // Counts whole elements: 10 bytes read at size 4 return 2, though the position moved by 10.
    return size ? size_t(n / size) : 0;
}

size_t IO_Stream::Write(const void* buffer, size_t size, size_t count) {
    const uint64_t n = m_stream.Write(buffer, uint64_t(size) * count);
    return size ? size_t(n / size) : 0;
}

aiReturn IO_Stream::Seek(size_t offset, aiOrigin origin) {
    // aiOrigin_SET, _CUR and _END are the origins 0, 1 and 2; an offset
    // back from the end arrives as its two's complement.
    m_stream.Seek(int64_t(offset), int32_t(origin));
    return aiReturn_SUCCESS;
}

bool IO_System::Exists(const char* file) const { return file && std::strcmp(file, STREAM_NAME) == 0; }

Assimp::IOStream* IO_System::Open(const char* file, const char*) {
    if (!Exists(file)) return nullptr;
    m_stream.Open(nullptr);
    return new IO_Stream(m_stream);
}

void IO_System::Close(Assimp::IOStream* file) {
    if (!file) return;
    m_stream.Close();
    // Frees only the view; the stream itself stays for the next open.
    delete file;
}

}  // namespace fbx
