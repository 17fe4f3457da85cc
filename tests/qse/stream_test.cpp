#include "qse/qse.hpp"

#include "qse/bytes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <limits>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::initializer_list<int> b) {
    Bytes out;
    for (int x : b) out.push_back(static_cast<uint8_t>(x));
    return out;
}

Bytes as_vector(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(QseStream, TextsAreWrittenOnceThenReferenced) {
    qse::Writer w;
    w.write("keys");
    w.write("keys");
    EXPECT_EQ(as_vector(w.data()),
              bytes_of({0x0E, 0x04, 0x00, 0x00, 0x00, 0x6B, 0x65, 0x79, 0x73, 0x0F, 0x01, 0x00, 0x00, 0x00}));

    qse::Reader r(w.data());
    EXPECT_TRUE(r.read().is_text("keys"));
    EXPECT_TRUE(r.read().is_text("keys"));
    EXPECT_EQ(r.offset, 14);
    EXPECT_TRUE(r.read().is<qse::Error>());
}

TEST(QseStream, ObjectExample) {
    qse::Writer w;
    w.begin_object();
    w.write("a");
    w.write(1.0);
    w.end();
    EXPECT_EQ(as_vector(w.data()), bytes_of({0x11, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x61, 0x09, 0x00, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0xF0, 0x3F, 0x12}));

    qse::Reader r(w.data());
    qse::Value v = r.read();
    const qse::Object* obj = v.get_if<qse::Object>();
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->level, 1);
    auto e = r.iter_object(*obj);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->key.is_text("a"));
    ASSERT_TRUE(e->value.get_if<double>());
    EXPECT_EQ(*e->value.get_if<double>(), 1.0);
    EXPECT_FALSE(r.iter_object(*obj));
    EXPECT_EQ(r.level, 0);
}

TEST(QseStream, IterationSkipsWhatTheCallerDidNotRead) {
    // {"inner": {"x": [1, [2, "deep"]], "y": true}, "after": "z"}
    qse::Writer w;
    w.begin_object();
    w.write("inner");
    w.begin_object();
    w.write("x");
    w.begin_array();
    w.write(int64_t{1});
    w.begin_array();
    w.write(int64_t{2});
    w.write("deep");
    w.end();
    w.end();
    w.write("y");
    w.write(true);
    w.end();
    w.write("after");
    w.write("z");
    w.end();

    qse::Reader r(w.data());
    auto outer = *r.read().get_if<qse::Object>();
    auto first = r.iter_object(outer);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->key.is_text("inner"));
    ASSERT_TRUE(first->value.is<qse::Object>());
    // Read into the nested object part of the way only.
    auto inner = *first->value.get_if<qse::Object>();
    auto x = r.iter_object(inner);
    ASSERT_TRUE(x);
    EXPECT_TRUE(x->value.is<qse::Array>());
    EXPECT_EQ(*r.read().get_if<int64_t>(), 1);

    auto second = r.iter_object(outer);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->key.is_text("after"));
    EXPECT_TRUE(second->value.is_text("z"));
    EXPECT_FALSE(r.iter_object(outer));
    EXPECT_EQ(r.level, 0);
    EXPECT_EQ(r.offset, static_cast<int64_t>(w.data().size()));
}

TEST(QseStream, EveryKindRoundTrips) {
    const uint8_t blob[] = {0, 1, 2, 0xFF};
    const qse::Int128 big = -(static_cast<qse::Int128>(1) << 100) + 12345;
    std::vector<qse::Value> values = {
        true,
        false,
        qse::Bool2{true, false},
        qse::Bool3{false, true, true},
        qse::Bool4{true, true, false, true},
        int64_t{-42},
        std::numeric_limits<int64_t>::min(),
        qse::Int2{1, -2},
        qse::Int3{3, 4, 5},
        qse::Int4{6, 7, 8, std::numeric_limits<int64_t>::max()},
        -0.25,
        qse::Float2{1.5, -2.5},
        qse::Float3{0.1, 0.2, 0.3},
        qse::Float4{1e300, -1e-300, 0.0, 4.0},
        qse::Bytes{blob},
        qse::Bytes{},
        "",
        "caf\xC3\xA9",
        big,
    };
    qse::Writer w;
    for (const auto& v : values) w.write(v);
    w.write("caf\xC3\xA9");  // a reference to the earlier text
    w.write(qse::Bytes{blob});  // byte strings are never deduplicated

    qse::Reader r(w.data());
    for (const auto& expected : values) {
        qse::Value got = r.read();
        EXPECT_EQ(got.variant().index(), expected.variant().index());
        EXPECT_TRUE(got == expected) << "value kind " << expected.variant().index();
    }
    EXPECT_TRUE(r.read().is_text("caf\xC3\xA9"));
    size_t before = static_cast<size_t>(r.offset);
    EXPECT_EQ(r.read().get_if<qse::Bytes>()->data.size(), 4u);
    EXPECT_EQ(static_cast<size_t>(r.offset) - before, 9u);
    EXPECT_TRUE(r.read().is<qse::Error>());
}

TEST(QseStream, TruncatedAndUnknownInput) {
    {
        qse::Reader r(std::span<const uint8_t>{});
        EXPECT_TRUE(r.read().is<qse::Error>());
        EXPECT_EQ(r.offset, 0);
    }
    // A stream cut after a tag byte, and payloads cut short: Error, with the
    // offset left just past the tag.
    for (Bytes b : {bytes_of({0x09}), bytes_of({0x09, 0, 0, 0}), bytes_of({0x0E, 5, 0, 0, 0, 'a'}),
                    bytes_of({0x0D, 1, 0}), bytes_of({0x13, 1, 2, 3}), bytes_of({0x02, 1})}) {
        qse::Reader r(b);
        EXPECT_TRUE(r.read().is<qse::Error>()) << int(b[0]);
    }
    {
        Bytes b = bytes_of({0x09, 1, 2, 3});
        qse::Reader r(b);
        r.read();
        EXPECT_EQ(r.offset, 1);
    }
    // Tag 0 is an Error; a tag of 20 or more is a value of no kind and
    // consumes its byte only.
    {
        Bytes b = bytes_of({0x14, 0xFF, 0x00, 0x01, 0x01});
        qse::Reader r(b);
        EXPECT_TRUE(r.read().is<qse::None>());
        EXPECT_EQ(r.offset, 1);
        EXPECT_TRUE(r.read().is<qse::None>());
        EXPECT_TRUE(r.read().is<qse::Error>());
        EXPECT_EQ(*r.read().get_if<bool>(), true);
    }
    // References that point outside the data or at a cut text.
    for (Bytes b : {bytes_of({0x0F, 0xFF, 0, 0, 0}), bytes_of({0x0F, 0x02, 0, 0, 0}), bytes_of({0x0F, 0, 0})}) {
        qse::Reader r(b);
        EXPECT_TRUE(r.read().is<qse::Error>());
    }
    // An object whose value is missing ends its iteration.
    {
        qse::Writer w;
        w.begin_object();
        w.write("k");
        qse::Reader r(w.data());
        auto obj = *r.read().get_if<qse::Object>();
        EXPECT_FALSE(r.iter_object(obj));
    }
}

TEST(QseStreamDeathTest, LevelsAndErrorsCannotBeWrittenAsValues) {
    qse::Writer w;
    EXPECT_DEATH(w.write(qse::Error{}), "'Error' should not be used with write\\(\\)");
    EXPECT_DEATH(w.write(qse::Object{}), "'Object' should not be used with write\\(\\)");
    EXPECT_DEATH(w.write(qse::Array{}), "'Array' should not be used with write\\(\\)");
    EXPECT_DEATH(w.write(qse::End{}), "'End' should not be used with write\\(\\)");
    w.write(qse::Value());  // a value of no kind writes nothing
    EXPECT_TRUE(w.data().empty());
}

TEST(QseStreamDeathTest, LengthsBeyondThirtyTwoBitsAreRefused) {
    // The span is never read: the length is checked first.
    static const uint8_t one = 0;
    std::span<const uint8_t> huge(&one, (uint64_t{1} << 32) + 1);
    qse::Writer w;
    EXPECT_DEATH(w.write(qse::Bytes{huge}), "does not fit a 32-bit length");
}

// A native file read with pread, recording every read the reader makes.
class File_Source : public qse::Byte_Source {
public:
    struct Log {
        std::vector<std::pair<int64_t, int64_t>> reads;
        bool closed = false;
    };
    File_Source(const std::string& path, Log* log, bool fail = false)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), log_(log), fail_(fail) {}
    ~File_Source() override {
        if (fd_ >= 0) ::close(fd_);
        log_->closed = true;
    }
    int64_t size() override {
        struct stat st;
        if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
        return st.st_size;
    }
    bool read_at(int64_t offset, std::span<uint8_t> out) override {
        log_->reads.emplace_back(offset, static_cast<int64_t>(out.size()));
        if (fail_) return false;
        return ::pread(fd_, out.data(), out.size(), offset) == static_cast<ssize_t>(out.size());
    }

private:
    int fd_;
    Log* log_;
    bool fail_;
};

// A 10,000-byte stream: a Float, a text, a Bytes value that crosses the first
// 4096 bytes, and a reference to the text at the very end.
Bytes ten_thousand_byte_stream() {
    qse::Writer w;
    w.write(2.5);
    w.write("name");
    std::vector<uint8_t> filler(10000 - 9 - 9 - 5 - 5, 0xAB);
    w.write(qse::Bytes{filler});
    w.write("name");
    Bytes out = w.take_data();
    EXPECT_EQ(out.size(), 10000u);
    return out;
}

TEST(QseLazyFileReader, LoadsOnlyAsFarAsValuesAreRead) {
    pyr_test::Temp_Dir dir;
    Bytes stream = ten_thousand_byte_stream();
    pyr_test::write_file(dir / "s.qse", std::string(stream.begin(), stream.end()));

    File_Source::Log log;
    {
        auto reader = qse::Reader::make_lazy_file_reader(std::make_unique<File_Source>(dir / "s.qse", &log));
        ASSERT_TRUE(reader);
        qse::Reader& r = *reader;
        EXPECT_EQ(r.loaded(), 0);
        EXPECT_EQ(*r.read().get_if<double>(), 2.5);
        EXPECT_EQ(r.loaded(), 4096);
        EXPECT_TRUE(r.read().is_text("name"));
        EXPECT_EQ(r.loaded(), 4096);
        ASSERT_EQ(log.reads.size(), 1u);

        qse::Value filler = r.read();
        ASSERT_TRUE(filler.is<qse::Bytes>());
        EXPECT_EQ(r.loaded(), 10000 - 5);
        auto data = filler.get_if<qse::Bytes>()->data;
        EXPECT_EQ(data.size(), 10000u - 28u);
        EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xAB; }));

        EXPECT_TRUE(r.read().is_text("name"));
        EXPECT_EQ(r.loaded(), 10000);
        EXPECT_TRUE(r.read().is<qse::Error>());
        // Sequential reads, front to back, each at least 4096 bytes or up to the end.
        ASSERT_EQ(log.reads.size(), 3u);
        EXPECT_EQ(log.reads[0], std::make_pair(int64_t{0}, int64_t{4096}));
        EXPECT_EQ(log.reads[1], std::make_pair(int64_t{4096}, int64_t{10000 - 5 - 4096}));
        EXPECT_EQ(log.reads[2], std::make_pair(int64_t{10000 - 5}, int64_t{5}));
        EXPECT_FALSE(log.closed);

        // The reader can move; the texts it returned stay valid.
        qse::Reader moved = std::move(r);
        EXPECT_EQ(moved.offset, 10000);
    }
    EXPECT_TRUE(log.closed);
}

TEST(QseLazyFileReader, FailedLoadsReadAsZerosAndStop) {
    pyr_test::Temp_Dir dir;
    Bytes stream = ten_thousand_byte_stream();
    pyr_test::write_file(dir / "s.qse", std::string(stream.begin(), stream.end()));

    File_Source::Log log;
    auto reader = qse::Reader::make_lazy_file_reader(std::make_unique<File_Source>(dir / "s.qse", &log, true));
    ASSERT_TRUE(reader);
    // The failed first load leaves zeros, and a zero tag is an Error.
    EXPECT_TRUE(reader->read().is<qse::Error>());
    EXPECT_EQ(reader->loaded(), 4096);
    reader->offset = 5000;
    reader->read();
    EXPECT_EQ(log.reads.size(), 1u);
}

// A source that claims to be a terabyte long but holds only a short stream:
// the reader allocates what it loads, not what the source claims, and the
// texts it returned stay valid while its buffer grows.
class Claiming_Source : public qse::Byte_Source {
public:
    explicit Claiming_Source(Bytes bytes) : bytes_(std::move(bytes)) {}
    int64_t size() override { return int64_t{1} << 40; }
    bool read_at(int64_t offset, std::span<uint8_t> out) override {
        for (size_t i = 0; i < out.size(); ++i) {
            const size_t at = static_cast<size_t>(offset) + i;
            out[i] = at < bytes_.size() ? bytes_[at] : 0;
        }
        return true;
    }

private:
    Bytes bytes_;
};

TEST(QseLazyFileReader, GrowsAsBytesArrive) {
    auto reader = qse::Reader::make_lazy_file_reader(std::make_unique<Claiming_Source>(ten_thousand_byte_stream()));
    ASSERT_TRUE(reader);
    qse::Reader& r = *reader;
    EXPECT_EQ(*r.read().get_if<double>(), 2.5);
    const std::optional<std::string_view> name = r.read().text();
    ASSERT_TRUE(name);
    EXPECT_EQ(r.data().size(), 4096u);
    ASSERT_TRUE(r.read().is<qse::Bytes>());  // loads past the first buffer
    EXPECT_EQ(r.data().size(), 10000u - 5u);
    EXPECT_EQ(*name, "name");  // still readable after the buffer grew
    EXPECT_TRUE(r.read().is_text("name"));
    // Past the real stream: zeros, which read as errors, however far the
    // source claims to go.
    EXPECT_TRUE(r.read().is<qse::Error>());
    EXPECT_LE(r.loaded(), 20000);
}

TEST(QseLazyFileReader, RefusesASourceOfUnknownSize) {
    File_Source::Log log;
    EXPECT_FALSE(qse::Reader::make_lazy_file_reader(std::make_unique<File_Source>("/nonexistent/file", &log)));
    EXPECT_TRUE(log.closed);
    EXPECT_FALSE(qse::Reader::make_lazy_file_reader(nullptr));
}

}  // namespace
