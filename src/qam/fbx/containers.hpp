#pragma once
// The bridge's own containers: `Vector` and `Optional` over
// the C allocator, and the byte `String`. Memory exhaustion is reported by
// results (false, null, an empty optional), never by exceptions, and a
// failing operation leaves its object as it was. Copies are explicit
// (`copy`); copy construction and assignment are deleted.

#include "qam/fbx/fbx.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace fbx {

template <class T>
class Optional;

// Capacities grow c <- (3c + 3) / 2 until they hold what is needed:
// 1, 3, 6, 10, 16, 25, 39, 60, 91, 138, ... Zero when it would overflow.
constexpr uint64_t grown_capacity(uint64_t capacity, uint64_t needed) {
    uint64_t c = capacity;
    while (c < needed) {
        if (c > (UINT64_MAX - 3) / 3) return 0;
        c = (3 * c + 3) / 2;
    }
    return c;
}

// Element types moved as raw bytes grow in place with realloc.
template <class T>
inline constexpr bool raw_movable = std::is_trivially_copyable_v<T>;

template <class T>
concept Has_Copy = requires(const T& t) { t.copy(); };

template <class T>
class Vector {
public:
    T* m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_capacity = 0;

    static_assert(alignof(T) <= alignof(std::max_align_t), "the C allocator's alignment");

    Vector() = default;
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;
    Vector(Vector&& o) noexcept : m_data(o.m_data), m_size(o.m_size), m_capacity(o.m_capacity) {
        o.m_data = nullptr;
        o.m_size = o.m_capacity = 0;
    }
    Vector& operator=(Vector&& o) noexcept {
        if (this != &o) {
            release();
            m_data = o.m_data;
            m_size = o.m_size;
            m_capacity = o.m_capacity;
            o.m_data = nullptr;
            o.m_size = o.m_capacity = 0;
        }
        return *this;
    }
    ~Vector() { release(); }

    uint64_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& operator[](uint64_t i) { return m_data[i]; }
    const T& operator[](uint64_t i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }
    T& back() { return m_data[m_size - 1]; }

    bool reserve(uint64_t n) {
        if (n <= m_capacity) return true;
        const uint64_t c = grown_capacity(m_capacity, n);
        if (c == 0 || c > UINT64_MAX / sizeof(T)) return false;
        if constexpr (raw_movable<T>) {
            void* p = std::realloc(m_data, c * sizeof(T));
            if (!p) return false;
            m_data = static_cast<T*>(p);
        } else {
            T* p = static_cast<T*>(std::malloc(c * sizeof(T)));
            if (!p) return false;
            for (uint64_t i = 0; i < m_size; ++i) {
                new (p + i) T(std::move(m_data[i]));
                m_data[i].~T();
            }
            std::free(m_data);
            m_data = p;
        }
        m_capacity = c;
        return true;
    }

    // Reserves, then destroys the elements from the last one down to index
    // n; the size is not changed (its callers set it).
    bool grow_or_shrink_to(uint64_t n) {
        if (!reserve(n)) return false;
        for (uint64_t i = m_size; i > n; --i) m_data[i - 1].~T();
        return true;
    }

    bool resize(uint64_t n) {
        const uint64_t old = m_size;
        if (!grow_or_shrink_to(n)) return false;
        for (uint64_t i = old; i < n; ++i) new (m_data + i) T();
        m_size = n;
        return true;
    }

    bool push_back(T&& value) {
        if (!reserve(m_size + 1)) return false;
        new (m_data + m_size) T(std::move(value));
        ++m_size;
        return true;
    }
    bool push_back(const T& value)
        requires std::is_copy_constructible_v<T>
    {
        if (!reserve(m_size + 1)) return false;
        new (m_data + m_size) T(value);
        ++m_size;
        return true;
    }
    T* emplace_back() {
        if (!reserve(m_size + 1)) return nullptr;
        T* p = new (m_data + m_size) T();
        ++m_size;
        return p;
    }

    // Moves the elements after the run down by `count`, in increasing order,
    // then destroys the last `count`.
    void erase(uint64_t index, uint64_t count) {
        for (uint64_t i = index; i + count < m_size; ++i) m_data[i] = std::move(m_data[i + count]);
        for (uint64_t i = m_size; i > m_size - count; --i) m_data[i - 1].~T();
        m_size -= count;
    }
    void pop_back() { resize(m_size - 1); }
    void clear() {
        for (uint64_t i = m_size; i > 0; --i) m_data[i - 1].~T();
        m_size = 0;
    }

    // Export (unexpose): alias the caller's array, size and
    // capacity both its length. The storage stays the caller's: a vector
    // adopted this way is never destroyed, grown or freed.
    void adopt(T* data, int64_t len) {
        m_data = len > 0 ? data : nullptr;
        m_size = m_capacity = len > 0 ? uint64_t(len) : 0;
    }

    Optional<Vector> copy() const;

private:
    void release() {
        clear();
        std::free(m_data);
        m_data = nullptr;
        m_capacity = 0;
    }
};

// Storage for one T, then the valid flag.
template <class T>
class Optional {
public:
    Optional() = default;
    Optional(const Optional&) = delete;
    Optional& operator=(const Optional&) = delete;
    Optional(Optional&& o) noexcept {
        if (o.m_valid) {
            new (&m_storage) T(std::move(*o));
            m_valid = true;
            o.drop();
        }
    }
    Optional& operator=(Optional&& o) noexcept {
        if (this != &o) {
            drop();
            if (o.m_valid) {
                new (&m_storage) T(std::move(*o));
                m_valid = true;
                o.drop();
            }
        }
        return *this;
    }
    ~Optional() { drop(); }

    T& emplace() {
        drop();
        T* p = new (&m_storage) T();
        m_valid = true;
        return *p;
    }
    // Moves the value in.
    T& set(T&& value) {
        drop();
        T* p = new (&m_storage) T(std::move(value));
        m_valid = true;
        return *p;
    }
    // Copies the value in.
    bool assign(const T& value) {
        if constexpr (Has_Copy<T>) {
            auto c = value.copy();
            if (!c.has_value()) return false;
            set(std::move(*c));
        } else {
            drop();
            new (&m_storage) T(value);
            m_valid = true;
        }
        return true;
    }
    Optional& drop() {
        if (m_valid) {
            std::launder(reinterpret_cast<T*>(&m_storage))->~T();
            m_valid = false;
        }
        return *this;
    }
    bool has_value() const { return m_valid; }
    T& operator*() { return *std::launder(reinterpret_cast<T*>(&m_storage)); }
    const T& operator*() const { return *std::launder(reinterpret_cast<const T*>(&m_storage)); }
    T* operator->() { return &**this; }
    const T* operator->() const { return &**this; }
    T* get() { return m_valid ? &**this : nullptr; }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
    bool m_valid = false;
};

template <class T>
Optional<Vector<T>> Vector<T>::copy() const {
    Optional<Vector<T>> result;
    Vector<T> out;
    if (m_size > 0) {
        // The first capacity of the growth rule that holds the source.
        if (!out.reserve(m_size)) return result;
        for (uint64_t i = 0; i < m_size; ++i) new (out.m_data + i) T();
        out.m_size = m_size;
        for (uint64_t i = 0; i < m_size; ++i) {
            if constexpr (Has_Copy<T>) {
                auto c = m_data[i].copy();
                if (!c.has_value()) return result;  // `out` destroys what was made, last to first
                out.m_data[i] = std::move(*c);
            } else {
                out.m_data[i] = m_data[i];
            }
        }
    }
    result.set(std::move(out));
    return result;
}

// Bytes without a terminating NUL.
class String {
public:
    Vector<char> m_data;

    String() = default;
    String(String&&) noexcept = default;
    String& operator=(String&&) noexcept = default;
    String(const String&) = delete;
    String& operator=(const String&) = delete;

    uint64_t size() const { return m_data.size(); }
    bool empty() const { return m_data.empty(); }
    char* data() { return m_data.data(); }
    const char* data() const { return m_data.data(); }
    std::string_view view() const { return {m_data.data() ? m_data.data() : "", m_data.size()}; }

    bool assign(const char* text) { return assign(text, text ? std::strlen(text) : 0); }
    bool assign(const char* bytes, uint64_t length) {
        if (!m_data.reserve(length)) return false;
        if (length) std::memmove(m_data.m_data, bytes, length);
        m_data.m_size = length;
        return true;
    }
    bool assign(const String& other) { return this == &other || assign(other.data(), other.size()); }
    bool resize(uint64_t n) { return m_data.resize(n); }
    Optional<String> copy() const {
        Optional<String> result;
        String s;
        if (!s.assign(data(), size())) return result;
        result.set(std::move(s));
        return result;
    }
    // Adopts a {pointer, length} slice (capacity = length); see Vector::adopt.
    void unexpose(const FBX_String& s) { m_data.adopt(s.data, s.len); }
    FBX_String expose() { return {m_data.data(), int64_t(m_data.size())}; }
    // A NUL-terminated copy (for log arguments): empty on failure.
    Vector<char> null_terminated() const {
        Vector<char> out;
        if (!out.reserve(size() + 1)) return out;
        if (size()) std::memcpy(out.m_data, data(), size());
        out.m_data[size()] = '\0';
        out.m_size = size() + 1;
        return out;
    }

    friend bool operator==(const String& a, const String& b) { return a.view() == b.view(); }
    friend bool operator!=(const String& a, const String& b) { return !(a == b); }
};

// The name of a bone. The record table fixes a bone's tail at 16 bytes,
// which holds a pointer and a length but not a 24-byte `String`: the bytes
// are owned with capacity = length.
class Short_String {
public:
    char* m_data = nullptr;
    uint64_t m_size = 0;

    Short_String() = default;
    Short_String(Short_String&& o) noexcept : m_data(o.m_data), m_size(o.m_size) {
        o.m_data = nullptr;
        o.m_size = 0;
    }
    Short_String& operator=(Short_String&& o) noexcept {
        if (this != &o) {
            std::free(m_data);
            m_data = o.m_data;
            m_size = o.m_size;
            o.m_data = nullptr;
            o.m_size = 0;
        }
        return *this;
    }
    Short_String(const Short_String&) = delete;
    Short_String& operator=(const Short_String&) = delete;
    ~Short_String() { std::free(m_data); }

    uint64_t size() const { return m_size; }
    const char* data() const { return m_data; }
    std::string_view view() const { return {m_data ? m_data : "", m_size}; }
    bool assign(const char* bytes, uint64_t length) {
        char* p = nullptr;
        if (length) {
            p = static_cast<char*>(std::malloc(length));
            if (!p) return false;
            std::memcpy(p, bytes, length);
        }
        std::free(m_data);
        m_data = p;
        m_size = length;
        return true;
    }
    bool assign(const String& s) { return assign(s.data(), s.size()); }
    FBX_String expose() { return {m_data, int64_t(m_size)}; }
};

}  // namespace fbx
