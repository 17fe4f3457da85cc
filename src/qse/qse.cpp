/*
 * Turns typed values into tagged bytes and back. Writer::write picks a tag by the value's kind and
 * appends a little-endian payload, remembering where a new text went so that a repeat becomes a
 * short reference. Reader::read takes one tag, has the payload checked against the stream's size
 * with have(), brings it into memory with hook() and only then decodes it. That order matters,
 * because hook() may switch to another buffer, so pointers into data_ must be taken after it.
 * iter_object builds on read() and the level counter that read() keeps.
 */
#include "qse/qse.hpp"

#include "qse/bytes.hpp"
#include "qse/fatal.hpp"

#include <algorithm>
#include <limits>

namespace qse {

std::optional<std::string_view> Value::text() const {
    if (auto* s = std::get_if<std::string_view>(&v_)) return *s;
    return std::nullopt;
}

// A value of another kind never matches, not even when `s` is empty; an empty text does match an
// empty `s`.
bool Value::is_text(std::string_view s) const {
    auto* t = std::get_if<std::string_view>(&v_);
    return t && *t == s;
}

// ---------------------------------------------------------------- writer

namespace {

constexpr uint64_t max_u32 = std::numeric_limits<uint32_t>::max();

template <class T, size_t N>
void append_numbers(std::vector<uint8_t>& out, const std::array<T, N>& values) {
    for (T v : values) append_le<T>(out, v);
}

template <size_t N>
void append_bools(std::vector<uint8_t>& out, const std::array<bool, N>& values) {
    for (bool b : values) out.push_back(b ? 1 : 0);
}

}  // namespace

void Writer::write_raw_bytes(std::span<const uint8_t> bytes) { append_bytes(data_, bytes); }

// Nothing here tracks nesting: whoever opens a level with a raw Object or Array tag must also
// write the matching End, since the reader's level count relies on the pairs.
void Writer::write_raw_tag(Value_Tag tag) { data_.push_back(static_cast<uint8_t>(tag)); }

void Writer::write_tag_and_bytes(Value_Tag tag, std::span<const uint8_t> bytes) {
    // A length field cannot describe 4 GiB or more; writing its low 32 bits
    // would leave a stream that reads back wrong.
    if (bytes.size() > max_u32)
        fatal("qse: a value of {} bytes does not fit a 32-bit length field", bytes.size());
    // The length field must directly follow the one-byte tag: write() records a text's position as
    // the tag's position plus one, and String_Ref reading starts at that length.
    write_raw_tag(tag);
    append_le<uint32_t>(data_, static_cast<uint32_t>(bytes.size()));
    append_bytes(data_, bytes);
}

void Writer::write(const Value& value) {
    // Every alternative of the variant needs its own branch. The static_assert in the last one
    // turns a kind added to Value without an encoding into a compile error.
    std::visit(
        [this](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            auto tag = [this](Value_Tag t) { write_raw_tag(t); };
            if constexpr (std::is_same_v<T, Error>) {
                fatal("'Error' should not be used with write()");
            } else if constexpr (std::is_same_v<T, Object>) {
                fatal("'Object' should not be used with write()");
            } else if constexpr (std::is_same_v<T, Array>) {
                fatal("'Array' should not be used with write()");
            } else if constexpr (std::is_same_v<T, End>) {
                fatal("'End' should not be used with write()");
            } else if constexpr (std::is_same_v<T, None>) {
                // A value of no kind writes nothing.
            } else if constexpr (std::is_same_v<T, bool>) {
                tag(Value_Tag::Bool);
                data_.push_back(v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, Bool2>) {
                tag(Value_Tag::Bool2);
                append_bools(data_, v);
            } else if constexpr (std::is_same_v<T, Bool3>) {
                tag(Value_Tag::Bool3);
                append_bools(data_, v);
            } else if constexpr (std::is_same_v<T, Bool4>) {
                tag(Value_Tag::Bool4);
                append_bools(data_, v);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                tag(Value_Tag::Int);
                append_le<int64_t>(data_, v);
            } else if constexpr (std::is_same_v<T, Int2>) {
                tag(Value_Tag::Int2);
                append_numbers(data_, v);
            } else if constexpr (std::is_same_v<T, Int3>) {
                tag(Value_Tag::Int3);
                append_numbers(data_, v);
            } else if constexpr (std::is_same_v<T, Int4>) {
                tag(Value_Tag::Int4);
                append_numbers(data_, v);
            } else if constexpr (std::is_same_v<T, double>) {
                tag(Value_Tag::Float);
                append_le<double>(data_, v);
            } else if constexpr (std::is_same_v<T, Float2>) {
                tag(Value_Tag::Float2);
                append_numbers(data_, v);
            } else if constexpr (std::is_same_v<T, Float3>) {
                tag(Value_Tag::Float3);
                append_numbers(data_, v);
            } else if constexpr (std::is_same_v<T, Float4>) {
                tag(Value_Tag::Float4);
                append_numbers(data_, v);
            } else if constexpr (std::is_same_v<T, Int128>) {
                tag(Value_Tag::LongInt);
                // Split as unsigned so that the shift just moves bits. The low half goes first,
                // which keeps all 16 bytes little-endian and matches read_number; -1 becomes
                // sixteen 0xFF bytes.
                auto u = static_cast<unsigned __int128>(v);
                append_le<uint64_t>(data_, static_cast<uint64_t>(u));
                append_le<uint64_t>(data_, static_cast<uint64_t>(u >> 64));
            } else if constexpr (std::is_same_v<T, Bytes>) {
                write_tag_and_bytes(Value_Tag::Bytes, v.data);
            } else if constexpr (std::is_same_v<T, std::string_view>) {
                // For example, "ab" written first in a stream puts its tag at 0, its length 2 at 1
                // to 4 and its bytes at 5 and 6, and is remembered as 1. A second "ab" is then
                // just the String_Ref tag and the number 1.
                if (auto it = strings_.find(v); it != strings_.end()) {
                    tag(Value_Tag::String_Ref);
                    append_le<uint32_t>(data_, it->second);
                    return;
                }
                // Taken before anything is appended: the tag will land at data_.size(), so the
                // length field starts one byte later.
                uint64_t p = static_cast<uint64_t>(data_.size()) + 1;
                // A text whose length field lies beyond 4 GiB cannot be
                // referenced, so it is always written in full.
                if (p <= max_u32) strings_.emplace(std::string(v), static_cast<uint32_t>(p));
                write_tag_and_bytes(Value_Tag::String, as_bytes(v));
            } else {
                static_assert(sizeof(T) == 0, "unhandled value kind");
            }
        },
        value.variant());
}

// ---------------------------------------------------------------- reader

struct Reader::Lazy_State {
    std::unique_ptr<Byte_Source> source;
    // The bytes loaded so far; it grows as they arrive, so a file that claims
    // a huge size costs only what is read of it.
    std::vector<uint8_t> buffer;
    // Buffers outgrown: values read earlier still point into them, so they
    // live as long as the reader (together at most the size of `buffer`).
    std::vector<std::vector<uint8_t>> retired;
    int64_t loaded = 0;
    bool failed = false;  // a failed read leaves zeros and stops further loads
};

static constexpr int64_t lazy_chunk = 4096;

std::optional<Reader> Reader::make_lazy_file_reader(std::unique_ptr<Byte_Source> source) {
    if (!source) return std::nullopt;
    int64_t size = source->size();
    if (size < 0) return std::nullopt;
    // Nothing is read from the source here. The reader starts with an empty data_ but the full
    // size_, so have() judges against the whole file while hook() fetches the bytes when they are
    // needed.
    auto state = std::make_unique<Lazy_State>();
    state->source = std::move(source);
    Reader r(std::span<const uint8_t>{});
    r.size_ = size;
    r.lazy_ = std::move(state);
    return r;
}

Reader::Reader(std::span<const uint8_t> data) : data_(data), size_(static_cast<int64_t>(data.size())) {}
// Moving keeps earlier views valid: the Lazy_State stays at its heap address, and data_ goes on
// pointing into its buffer. These members are defined here because Lazy_State is incomplete in the
// header.
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

int64_t Reader::loaded() const { return lazy_ ? lazy_->loaded : static_cast<int64_t>(data_.size()); }

// Makes the bytes before `position` available in data_. Callers check have() first, so `position`
// lies within size_ and the clamp below cannot cut the load short of it.
void Reader::hook(int64_t position) {
    if (!lazy_) return;
    Lazy_State& s = *lazy_;
    if (s.loaded >= position) return;
    // With a 10000-byte file, a request for position 1 loads 4096 bytes, one for 4097 loads up to
    // 8192, and one for 8193 loads just the 1808 that remain. A large payload is fetched in one
    // piece.
    int64_t count = std::min(std::max(lazy_chunk, position - s.loaded), size_ - s.loaded);
    if (count <= 0) return;
    const size_t needed = static_cast<size_t>(s.loaded + count);
    if (needed > s.buffer.capacity()) {
        std::vector<uint8_t> grown;
        // Copying into a new vector, instead of letting the old one reallocate, keeps the old
        // storage alive in `retired` for the texts and bytes that view it. Doubling keeps the
        // copies few: capacities of 4096, 8192 and 16384 leave 12288 retired bytes beside the last
        // buffer.
        grown.reserve(std::max(needed, 2 * s.buffer.capacity()));
        grown.assign(s.buffer.begin(), s.buffer.end());
        s.retired.push_back(std::move(s.buffer));
        s.buffer = std::move(grown);
    }
    s.buffer.resize(needed);
    // Needed after every resize, even without a new buffer, because the span carries the old
    // length.
    data_ = std::span<const uint8_t>(s.buffer);
    if (!s.failed) {
        std::span<uint8_t> dst(s.buffer.data() + s.loaded, static_cast<size_t>(count));
        if (!s.source->read_at(s.loaded, dst)) {
            // A failed read may have filled part of the range, so all of it is cleared. From then
            // on `loaded` still advances over the zeros that resize() supplies, and the source is
            // not asked again.
            std::fill(dst.begin(), dst.end(), 0);
            s.failed = true;
        }
    }
    s.loaded += count;
}

std::optional<uint32_t> Reader::read_u32() {
    if (!have(4)) return std::nullopt;
    hook(offset + 4);
    uint32_t v = load_le<uint32_t>(data_.data() + offset);
    offset += 4;
    return v;
}

template <class T>
Value Reader::read_number() {
    // The in-memory size equals the payload size for each kind read here, such as 3 for Bool3 and
    // 24 for Int3. With 23 bytes left, an Int3 gives Error and offset stays just behind the tag.
    constexpr int64_t size = sizeof(T);
    if (!have(size)) return Error{};
    hook(offset + size);
    const uint8_t* p = data_.data() + offset;
    offset += size;
    if constexpr (std::is_same_v<T, bool>) {
        return p[0] != 0;
    } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
        return load_le<T>(p);
    } else if constexpr (std::is_same_v<T, Int128>) {
        auto lo = static_cast<unsigned __int128>(load_le<uint64_t>(p));
        auto hi = static_cast<unsigned __int128>(load_le<uint64_t>(p + 8));
        return static_cast<Int128>(lo | (hi << 64));
    } else {
        T out{};
        using E = typename T::value_type;
        for (size_t i = 0; i < out.size(); ++i) {
            if constexpr (std::is_same_v<E, bool>)
                out[i] = p[i] != 0;
            else
                out[i] = load_le<E>(p + i * sizeof(E));
        }
        return out;
    }
}

Value Reader::read() {
    if (!have(1)) return Error{};
    hook(offset + 1);
    uint8_t tag = data_[static_cast<size_t>(offset)];
    offset += 1;
    switch (static_cast<Value_Tag>(tag)) {
    case Value_Tag::Error: return Error{};
    case Value_Tag::Bool: return read_number<bool>();
    case Value_Tag::Bool2: return read_number<Bool2>();
    case Value_Tag::Bool3: return read_number<Bool3>();
    case Value_Tag::Bool4: return read_number<Bool4>();
    case Value_Tag::Int: return read_number<int64_t>();
    case Value_Tag::Int2: return read_number<Int2>();
    case Value_Tag::Int3: return read_number<Int3>();
    case Value_Tag::Int4: return read_number<Int4>();
    case Value_Tag::Float: return read_number<double>();
    case Value_Tag::Float2: return read_number<Float2>();
    case Value_Tag::Float3: return read_number<Float3>();
    case Value_Tag::Float4: return read_number<Float4>();
    case Value_Tag::LongInt: return read_number<Int128>();
    case Value_Tag::Bytes:
    case Value_Tag::String: {
        auto n = read_u32();
        // Both the length field and the payload it announces must fit in the stream. A length
        // beyond the end is refused before hook() runs, so it causes no allocation.
        if (!n || !have(*n)) return Error{};
        hook(offset + *n);
        std::span<const uint8_t> bytes = data_.subspan(static_cast<size_t>(offset), *n);
        offset += *n;
        if (tag == static_cast<uint8_t>(Value_Tag::Bytes)) return Bytes{bytes};
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case Value_Tag::String_Ref: {
        auto q = read_u32();
        if (!q) return Error{};
        // Reading jumps back to the text's length field and then returns here, so the reference
        // consumes only its own four bytes after the tag. Both exits below must restore this
        // position.
        int64_t after = offset;
        offset = *q;
        auto n = read_u32();
        if (!n || !have(*n)) {
            offset = after;
            return Error{};
        }
        hook(offset + *n);
        std::string_view text(reinterpret_cast<const char*>(data_.data() + offset), *n);
        offset = after;
        return text;
    }
    // The level is raised first and then stored in the value, so an outermost Object or Array
    // carries 1. End lowers it again, and iter_object compares the two numbers.
    case Value_Tag::Array: return Array{++level};
    case Value_Tag::Object: return Object{++level};
    case Value_Tag::End: --level; return End{};
    }
    // A byte that is no known tag ends up here with only itself consumed; its payload length is
    // unknown, so the next read starts at the byte after it.
    return None{};
}

// Call it until it comes back empty and then stop: the object's End has lowered the level below
// object.level by then, and a further call would read on into whatever follows.
std::optional<Reader::Entry> Reader::iter_object(const Object& object) {
    // If a pair's value was an array at level 2 and the caller left it half read, this reads on
    // until its End brings the level back to 1. Error has to break the loop, since at the end of
    // the data the level no longer changes.
    while (level != object.level) {
        if (read().is<Error>()) break;
    }
    Value key = read();
    if (key.is<End>() || key.is<Error>()) return std::nullopt;
    Value value = read();
    if (value.is<End>() || value.is<Error>()) return std::nullopt;
    return Entry{key, value};
}

std::optional<int64_t> value_to_enum(const Enum_Info& info, const Value& value) {
    if (auto text = value.text()) return info.value_of(*text);
    // Older writers stored some enumerations as their number; only a number
    // that names an enumerator is taken.
    if (const int64_t* n = value.get_if<int64_t>(); n && info.position_of(*n) >= 0) return *n;
    return std::nullopt;
}

}  // namespace qse
