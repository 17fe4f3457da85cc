// Curve files: the stream written for a key list, read back, and the reader
// over untrusted data (wrong kinds, numbers that are not finite, numbers
// outside the unit square, enumerations by number, cut-off data).

#include "curve/curve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using curve::Key;
using curve::Key_List;
using curve::Tangent_Handle_Type;
using curve::Tangent_Mode;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Three keys in ascending order at about 0.1, 0.5 and 0.9. Handle types, modes and deltas differ
// from key to key and between the two sides, so a field stored in the wrong place shows up in the
// round trip.
Key_List three_keys() {
    Key_List keys;
    const Tangent_Handle_Type types[] = {Tangent_Handle_Type::Aligned, Tangent_Handle_Type::Free,
                                         Tangent_Handle_Type::Auto_Vectored};
    const Tangent_Mode modes[] = {Tangent_Mode::Bezier, Tangent_Mode::Linear, Tangent_Mode::Constant};
    for (int i = 0; i < 3; ++i) {
        auto k = std::make_unique<Key>();
        k->position = 0.1 + 0.4 * i;
        k->value = 0.9 - 0.3 * i;
        k->handle_type = types[i];
        k->tangents[0] = {modes[i], -0.05 * (i + 1), 0.01 * i};
        k->tangents[1] = {modes[(i + 1) % 3], 0.07 * (i + 1), -0.02 * i};
        keys.push_back(std::move(k));
    }
    return keys;
}

std::vector<uint8_t> bytes_of(const Key_List& keys) {
    qse::Writer w;
    curve::dump_curve_keys(keys, w);
    return w.take_data();
}

// The result tells whether the list was replaced. On false the tests below expect the old keys to
// be still there.
bool load(Key_List& keys, std::span<const uint8_t> bytes) {
    qse::Reader r(bytes);
    return curve::load_curve_keys(keys, r);
}

// A file of key objects; `field` writes the pairs of key i.
std::vector<uint8_t> file(int count, const std::function<void(qse::Writer&, int)>& field) {
    qse::Writer w;
    w.begin_array();
    for (int i = 0; i < count; ++i) {
        w.begin_object();
        // The callback runs inside the open key object. It must write names and values in pairs
        // and close each level it opens, because the end() that follows closes only the innermost
        // one.
        field(w, i);
        w.end();
    }
    w.end();
    return w.take_data();
}

// Writes neither a handle type nor tangents, so a key made from this alone also relies on the
// reader's defaults.
void plain_key(qse::Writer& w, double position, double value) {
    w.write("value");
    w.write(value);
    w.write("position");
    w.write(position);
}

// Gives a curve some earlier content, so a test can tell replaced keys from kept or appended ones.
Key_List one_key_at(double position) {
    Key_List keys;
    curve::add_key_to_array(keys, false, position, 0.5);
    return keys;
}

TEST(CurveFile, RoundTripKeepsEveryField) {
    const Key_List saved = three_keys();
    const std::vector<uint8_t> bytes = bytes_of(saved);
    // Loading must replace this key: appending would give four keys, not three.
    Key_List loaded = one_key_at(0.5);
    ASSERT_TRUE(load(loaded, bytes));
    ASSERT_EQ(loaded.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Exact comparison on purpose: doubles go through the file without any rounding.
        EXPECT_EQ(loaded[i]->position, saved[i]->position);
        EXPECT_EQ(loaded[i]->value, saved[i]->value);
        EXPECT_EQ(loaded[i]->handle_type, saved[i]->handle_type);
        for (size_t t = 0; t < 2; ++t) {
            EXPECT_EQ(loaded[i]->tangents[t].mode, saved[i]->tangents[t].mode);
            EXPECT_EQ(loaded[i]->tangents[t].delta_time, saved[i]->tangents[t].delta_time);
            EXPECT_EQ(loaded[i]->tangents[t].delta_value, saved[i]->tangents[t].delta_value);
        }
    }
    // Field names are written in full once; later keys refer back to them.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t n = 0;
    for (size_t at = text.find("handle_type"); at != std::string_view::npos; at = text.find("handle_type", at + 1)) ++n;
    EXPECT_EQ(n, 1u);
}

TEST(CurveFile, UnsortedKeysAndMissingTangentsLoad) {
    const auto bytes = file(3, [](qse::Writer& w, int i) {
        // Written at 0.9, 0.5 and 0.1, that is in descending order; the loaded list must be
        // ascending.
        plain_key(w, 0.9 - 0.4 * i, 0.2);
        if (i != 1) {
            w.write("tangent_left");
            curve::dump_curve_tangent(w, {Tangent_Mode::Smooth, -0.1, 0.1});
        }
        w.write("unknown");  // skipped with its value, nested levels included
        w.begin_object();
        w.write("deep");
        w.begin_array();
        w.write(int64_t{7});
        // The first end() closes the array, the second the object; the key itself is closed by
        // file().
        w.end();
        w.end();
    });
    Key_List keys = one_key_at(0.5);
    ASSERT_TRUE(load(keys, bytes));
    ASSERT_EQ(keys.size(), 3u);
    // 0.9 - 0.4 * 2 need not be the same double as 0.1, so the positions are compared within a few
    // units in the last place.
    EXPECT_DOUBLE_EQ(keys[0]->position, 0.1);
    EXPECT_DOUBLE_EQ(keys[1]->position, 0.5);
    EXPECT_DOUBLE_EQ(keys[2]->position, 0.9);
    // The middle key (written second) had no left tangent: zero Bezier.
    EXPECT_EQ(keys[1]->tangents[0].mode, Tangent_Mode::Bezier);
    EXPECT_EQ(keys[1]->tangents[0].delta_time, 0);
    // No key in this file names a handle type, so this is the default.
    EXPECT_EQ(keys[1]->handle_type, Tangent_Handle_Type::Aligned);
    // This key was written last. Its tangent must have moved to the front together with its
    // position.
    EXPECT_EQ(keys[0]->tangents[0].mode, Tangent_Mode::Smooth);
}

// Each hostile file: how many keys survive (0: the curve is unchanged) and
// what the first surviving key reads.
TEST(CurveFile, HostileFilesLoadSanelyOrLeaveTheCurveUnchanged) {
    // A count of 2 means that only the bad third key is dropped and its good neighbours still
    // load; 3 means that the odd input was accepted or clamped.
    struct Case {
        const char* what;
        std::function<void(qse::Writer&, int)> third_key;  // keys 0 and 1 are plain
        size_t keys;
    };
    // Writes its own pairs and doesn't call plain_key, because the value is the very field under
    // test.
    auto value_as = [](qse::Value v) {
        return [v](qse::Writer& w, int) {
            w.write("value");
            w.write(v);
            w.write("position");
            w.write(0.8);
        };
    };
    auto handle_as = [](qse::Value v) {
        return [v](qse::Writer& w, int) {
            plain_key(w, 0.8, 0.3);
            w.write("handle_type");
            w.write(v);
        };
    };
    // Only the time delta is bad; the mode and the value delta are valid, so one number that is
    // not finite costs the whole key.
    auto tangent_delta = [](double d) {
        return [d](qse::Writer& w, int) {
            plain_key(w, 0.8, 0.3);
            w.write("tangent_right");
            curve::dump_curve_tangent(w, {Tangent_Mode::Linear, d, 0});
        };
    };
    // Kinds are strict for the value: the integer 1 is refused although it lies in range, while
    // the double 1.5 is clamped to 1. A handle type may come as a number, but only a known one,
    // and a name must be spelt exactly.
    const Case cases[] = {
        {"NaN value", value_as(nan), 2},
        {"infinite value", value_as(inf), 2},
        {"negative infinity", value_as(-inf), 2},
        {"integer value", value_as(int64_t{1}), 2},
        {"text value", value_as("0.5"), 2},
        {"value 1.5 clamps", value_as(1.5), 3},
        {"handle type 2 by number", handle_as(int64_t{2}), 3},
        {"handle type 99", handle_as(int64_t{99}), 2},
        {"handle type -1", handle_as(int64_t{-1}), 2},
        {"handle type misspelt", handle_as("auto_clamped"), 2},
        {"NaN tangent", tangent_delta(nan), 2},
        {"infinite tangent", tangent_delta(inf), 2},
        {"tangent not an object",
         [](qse::Writer& w, int) {
             plain_key(w, 0.8, 0.3);
             w.write("tangent_left");
             w.write(1.0);
         },
         2},
        {"tangent mode 7",
         [](qse::Writer& w, int) {
             plain_key(w, 0.8, 0.3);
             w.write("tangent_left");
             w.begin_object();
             w.write("mode");
             w.write(int64_t{7});
             w.end();
         },
         2},
    };
    for (const Case& c : cases) {
        const auto bytes = file(3, [&](qse::Writer& w, int i) {
            // The plain keys sit at 0.2 and 0.4 and the tested one at 0.8, so if it survives it is
            // keys[2] after sorting.
            if (i < 2) plain_key(w, 0.2 + 0.2 * i, 0.5);
            else c.third_key(w, i);
        });
        // No case writes a key at 0.05, and its survival would also upset the count.
        Key_List keys = one_key_at(0.05);
        EXPECT_TRUE(load(keys, bytes)) << c.what;
        ASSERT_EQ(keys.size(), c.keys) << c.what;
        for (const auto& k : keys) {
            // Both comparisons are false for NaN, so this refuses NaN as well as numbers out of
            // range.
            EXPECT_TRUE(k->position >= 0 && k->position <= 1) << c.what;
            EXPECT_TRUE(k->value >= 0 && k->value <= 1) << c.what;
            for (const auto& t : k->tangents)
                EXPECT_TRUE(std::isfinite(t.delta_time) && std::isfinite(t.delta_value)) << c.what;
        }
        // Selected by the label: "value 1.5 clamps" is the one case with three keys whose text
        // starts with "value". Renaming it would silently skip the check.
        if (c.keys == 3 && std::string_view(c.what).starts_with("value")) {
            EXPECT_EQ(keys[2]->value, 1.0);
        }
        // Also tied to the wording of its label. It pins the number 2 to Auto_Clamped, which files
        // storing the type by number depend on.
        if (std::string_view(c.what).starts_with("handle type 2")) {
            EXPECT_EQ(keys[2]->handle_type, Tangent_Handle_Type::Auto_Clamped);
        }
    }

    // Files that yield no key leave the curve as it was.
    std::vector<std::vector<uint8_t>> refused;
    refused.push_back({});
    refused.push_back(file(0, [](qse::Writer&, int) {}));
    // The only key has a NaN position, so nothing usable remains even though the file is well
    // formed.
    refused.push_back(file(1, [](qse::Writer& w, int) { plain_key(w, nan, 0.5); }));
    {
        qse::Writer w;  // an Object where the Array belongs
        w.begin_object();
        plain_key(w, 0.5, 0.5);
        w.end();
        refused.push_back(w.take_data());
    }
    {
        qse::Writer w;  // an Array whose first element is no Object
        w.begin_array();
        w.write(0.5);
        w.end();
        refused.push_back(w.take_data());
    }
    for (size_t i = 0; i < refused.size(); ++i) {
        Key_List keys = one_key_at(0.05);
        // Remembers the address of the key object. Finding the same one afterwards shows that the
        // list was left alone and not rebuilt with equal contents.
        const Key* before = keys[0].get();
        EXPECT_FALSE(load(keys, refused[i])) << "file " << i;
        // Stops here if the list is empty, before keys[0] is read below.
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].get(), before) << "file " << i;
        EXPECT_EQ(keys[0]->position, 0.05);
    }
}

// Every cut of a good file: the keys whole before the cut, never more.
TEST(CurveFile, TruncatedFilesKeepOnlyWholeKeys) {
    const std::vector<uint8_t> bytes = bytes_of(three_keys());
    size_t last = 0;
    // Runs from no bytes at all up to and including the complete file, so each possible cut is
    // tried once.
    for (size_t n = 0; n <= bytes.size(); ++n) {
        Key_List keys = one_key_at(0.05);
        const bool replaced = load(keys, std::span<const uint8_t>(bytes.data(), n));
        // When nothing was replaced the list still holds the old key, which must not be counted as
        // loaded.
        const size_t count = replaced ? keys.size() : 0;
        // One more byte may complete another key but must never lose one that a shorter prefix
        // already gave.
        EXPECT_GE(count, last) << n << " bytes";
        EXPECT_LE(count, 3u);
        if (!replaced) {
            EXPECT_EQ(keys[0]->position, 0.05);
        }
        last = count;
    }
    // After the loop last belongs to the uncut file, which must give all three keys. Without this,
    // a reader that loaded nothing would pass.
    EXPECT_EQ(last, 3u);
}

}  // namespace
