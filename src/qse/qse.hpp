#pragma once
// The tagged value stream: a compact self-describing binary stream of typed
// values. Each value is one tag byte followed by its little-endian payload;
// objects (key/value pairs) and arrays open nesting levels that an End tag
// closes; every distinct text is written in full once and referenced by the
// position of its length field afterwards. There is no header: position 0 is
// the first value's tag byte.
//
// A writer and a reader are used by one thread at a time and take no locks.

#include "qse/enum_names.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace qse {

QSE_ENUM(Value_Tag, uint8_t, Error, Bool, Bool2, Bool3, Bool4, Int, Int2, Int3, Int4, Float, Float2, Float3, Float4,
         Bytes, String, String_Ref, Array, Object, End, LongInt)

using Bool2 = std::array<bool, 2>;
using Bool3 = std::array<bool, 3>;
using Bool4 = std::array<bool, 4>;
using Int2 = std::array<int64_t, 2>;
using Int3 = std::array<int64_t, 3>;
using Int4 = std::array<int64_t, 4>;
using Float2 = std::array<double, 2>;
using Float3 = std::array<double, 3>;
using Float4 = std::array<double, 4>;
using Int128 = __int128;

struct None {  // a value of no kind: what an unknown tag reads as
    friend bool operator==(None, None) = default;
};
struct Error {  // nothing more can be read
    friend bool operator==(Error, Error) = default;
};
struct End {  // closes the innermost level
    friend bool operator==(End, End) = default;
};
struct Object {  // opens a level of key/value pairs
    int64_t level = 0;
    friend bool operator==(Object, Object) = default;
};
struct Array {  // opens a level of values
    int64_t level = 0;
    friend bool operator==(Array, Array) = default;
};
struct Bytes {
    std::span<const uint8_t> data;
    // Equal contents.
    friend bool operator==(const Bytes& a, const Bytes& b) {
        return std::equal(a.data.begin(), a.data.end(), b.data.begin(), b.data.end());
    }
};

// One value. Texts and bytes that a reader returns view the reader's data.
class Value {
public:
    using Variant = std::variant<None, Error, bool, Bool2, Bool3, Bool4, int64_t, Int2, Int3, Int4, double, Float2,
                                 Float3, Float4, Bytes, std::string_view, Object, Array, End, Int128>;

    Value() = default;
    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, Value> &&
                 std::is_constructible_v<Variant, std::in_place_type_t<std::remove_cvref_t<T>>, T>)
    Value(T&& v) : v_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(v)) {}
    Value(const char* text) : v_(std::string_view(text)) {}
    Value(const std::string& text) : v_(std::string_view(text)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v_);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&v_);
    }
    const Variant& variant() const { return v_; }
    // Same kind and same contents (texts and bytes by content).
    friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

    // The text, when the value is one.
    std::optional<std::string_view> text() const;
    // Whether the value is a text equal to `s`.
    bool is_text(std::string_view s) const;

private:
    Variant v_;
};

// ---------------------------------------------------------------- writer

class Writer {
public:
    // Appends one value. Texts already written by this writer become a
    // 5-byte reference. Error, Object, Array and End are programming errors
    // here: levels are opened and closed with the raw tag bytes.
    void write(const Value& value);

    // Raw appends, for opening and closing levels.
    void write_raw_bytes(std::span<const uint8_t> bytes);
    void write_raw_tag(Value_Tag tag);
    void begin_object() { write_raw_tag(Value_Tag::Object); }
    void begin_array() { write_raw_tag(Value_Tag::Array); }
    void end() { write_raw_tag(Value_Tag::End); }

    // The tag, the byte count as u32 and the bytes (Bytes and new Strings).
    void write_tag_and_bytes(Value_Tag tag, std::span<const uint8_t> bytes);

    // The bytes loaded so far (all of them for a reader over memory).
    std::span<const uint8_t> data() const { return data_; }
    // Hands the stream's bytes over; the writer's text table stays.
    std::vector<uint8_t> take_data() { return std::move(data_); }

private:
    struct Text_Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, uint32_t, Text_Hash, std::equal_to<>> strings_;  // text -> length position
    std::vector<uint8_t> data_;
};

// ---------------------------------------------------------------- reader

// Where a reader over a file gets its bytes: positioned reads of a source of
// known size. The reader owns the source and destroys it (closing the file)
// when it is destroyed.
class Byte_Source {
public:
    virtual ~Byte_Source() = default;
    // The source's size in bytes; negative when it cannot be told.
    virtual int64_t size() = 0;
    // Fills `out` with the bytes from `offset` on; false when that fails.
    virtual bool read_at(int64_t offset, std::span<uint8_t> out) = 0;
};

class Reader {
public:
    // A reader over bytes in memory; the bytes must outlive the reader.
    explicit Reader(std::span<const uint8_t> data);
    // A reader over a file whose bytes are loaded front to back on demand, in
    // pieces of at least 4096 bytes, exactly as far as values are read.
    // Empty when the source's size cannot be told.
    static std::optional<Reader> make_lazy_file_reader(std::unique_ptr<Byte_Source> source);

    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    // The next value. Error when the data ends (or a payload is cut); a tag
    // above 19 reads as a value of no kind and consumes only its byte.
    Value read();

    struct Entry {
        Value key;
        Value value;
    };
    // The next key/value pair of `object`, skipping whatever remains of
    // nested levels the caller did not read to their end. Empty at the
    // object's End, or when a key or value cannot be read.
    std::optional<Entry> iter_object(const Object& object);

    // The bytes loaded so far (all of them for a reader over memory).
    std::span<const uint8_t> data() const { return data_; }
    // Bytes loaded so far (all of them for a reader over memory).
    int64_t loaded() const;

    int64_t offset = 0;  // position of the next byte to read
    int64_t level = 0;   // current nesting level

private:
    struct Lazy_State;
    bool have(int64_t count) const { return offset + count <= size_; }
    void hook(int64_t position);
    template <class T>
    Value read_number();
    std::optional<uint32_t> read_u32();

    std::span<const uint8_t> data_;  // the bytes loaded so far
    int64_t size_ = 0;               // the stream's whole size
    std::unique_ptr<Lazy_State> lazy_;
};

// The enumerator named by a text value (compared byte for byte with the
// enumerators' names) or by an Int equal to an enumerator's value; empty for
// any other name or number and for values of other kinds.
std::optional<int64_t> value_to_enum(const Enum_Info& info, const Value& value);

template <Named_Enum E>
std::optional<E> value_to_enum(const Value& value) {
    auto v = value_to_enum(enum_info<E>(), value);
    if (!v) return std::nullopt;
    return static_cast<E>(*v);
}

}  // namespace qse
