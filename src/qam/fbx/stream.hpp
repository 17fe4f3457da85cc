#pragma once
// The bridge's stream adapter. `Stream` keeps its own absolute
// position and turns every read and write into a read_at / write_at call of
// the application's FBX_Stream_Interface; its operations keep the slot order
// of the bridge's stream interface. `IO_System` hands assimp's importer and exporter `IO_Stream`
// views of the one `Stream`, under one file name, and opens nothing else.
// The bridge does no file I/O of its own.

#include "qam/fbx/fbx.h"

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>

#include <cstdint>
#include <string>

namespace Assimp {
class Importer;
class Exporter;
}  // namespace Assimp

namespace fbx {

enum class Stream_State : int32_t { Closed = 0, Open = 1 };

class Stream {
public:
    const FBX_Stream_Interface* m_interface = nullptr;
    void* m_context = nullptr;
    int32_t m_mode = -1;  // 0 reading, 1 writing; set by rd / wr
    int32_t m_id = -1;    // the reader or writer id, -1 when none was found
    uint64_t m_position = 0;
    // Bytes of the file before what the reader sees: a text file's UTF-8
    // byte order mark, which assimp's tokenizer would take for a word.
    // Positions and the size leave them out.
    uint64_t m_origin = 0;

    Stream(const FBX_Stream_Interface* interface, void* context) : m_interface(interface), m_context(context) {}
    virtual ~Stream() = default;

    // Slots 0 to 13.
    virtual Stream_State GetState() { return m_id != -1 ? Stream_State::Open : Stream_State::Closed; }
    virtual bool Open(void*) {
        m_position = 0;
        return true;
    }
    virtual bool Close() { return false; }
    virtual bool Flush() { return true; }
    virtual uint64_t Write(const void* data, uint64_t size);
    virtual uint64_t Read(void* data, uint64_t size);
    virtual int32_t GetReaderID() const { return m_mode == 0 ? m_id : -1; }
    virtual int32_t GetWriterID() const { return m_mode == 1 ? m_id : -1; }
    // Origin 0: from the start; 1: from the current place; 2: from the end
    // (the stream's size, asked of stat); any other: no change.
    virtual void Seek(int64_t offset, int32_t origin);
    virtual int64_t GetPosition() const { return int64_t(m_position); }
    virtual void SetPosition(int64_t position) { m_position = uint64_t(position); }
    virtual int32_t GetError() const { return 0; }
    virtual void ClearError() {}

    uint64_t size() const;

    // Set-up before the importer or exporter sees the stream: the id of the
    // FBX reader or writer (-1 when there is none), the mode and, for a
    // read, the origin.
    void rd(const Assimp::Importer& registry);
    void wr(const Assimp::Exporter& registry);
};

// assimp's view of a `Stream`: reads, writes, seeks and sizes go to it.
class IO_Stream final : public Assimp::IOStream {
public:
    explicit IO_Stream(Stream& stream) : m_stream(stream) {}
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;
    aiReturn Seek(size_t offset, aiOrigin origin) override;
    size_t Tell() const override { return size_t(m_stream.GetPosition()); }
    size_t FileSize() const override { return size_t(m_stream.size()); }
    void Flush() override { m_stream.Flush(); }

private:
    Stream& m_stream;
};

// Opens the one stream under `STREAM_NAME` (rewinding it) and nothing else.
class IO_System final : public Assimp::IOSystem {
public:
    static constexpr const char* STREAM_NAME = "fbx-bridge-stream.fbx";

    explicit IO_System(Stream& stream) : m_stream(stream) {}
    bool Exists(const char* file) const override;
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* file, const char* mode) override;
    void Close(Assimp::IOStream* file) override;

private:
    Stream& m_stream;
};

}  // namespace fbx
