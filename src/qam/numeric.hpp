#pragma once
// One fixed-size number at a stream's position, little-endian, through the
// stream's page cache when it has one. Binary asset formats write and read
// their headers, counts and samples this way and stop at the first false:
// the stream's ok flag is sticky, so after one failure every later call
// fails at once without touching the file.

#include "qio/stream.hpp"
#include "qse/bytes.hpp"

namespace qam {

// Writes the value's bytes, least significant first, and advances the
// position by its width; false (position unchanged, ok flag clear) when not
// every byte was written.
template <qse::Le_Number T>
bool write_numeric(qio::Stream& stream, T value) {
    uint8_t bytes[sizeof(T)];
    qse::store_le<T>(bytes, value);
    return qio::stream_write(stream, bytes, sizeof(T));
}

// Reads the width's bytes and advances the position; false at the end of
// the file (position unchanged, ok flag clear), and `value` must then not be
// used.
template <qse::Le_Number T>
bool read_numeric(qio::Stream& stream, T& value) {
    uint8_t bytes[sizeof(T)] = {};
    const bool ok = qio::stream_read(stream, bytes, sizeof(T));
    value = qse::load_le<T>(bytes);
    return ok;
}

}  // namespace qam
