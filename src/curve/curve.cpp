/*
 * Stores, edits, evaluates and serializes curves made of keys. Editing relies on position order:
 * add_key_to_array inserts, sorts, then recomputes the automatic tangents, while removal and
 * loading leave tangents alone. Evaluation maps the asked position into the key range, finds the
 * segment around it and interpolates by the left key's outgoing mode; a Bezier segment first
 * solves position for the curve parameter, then computes the value there. The stream loader builds
 * a separate list, so a read without one whole key changes nothing.
 */
#include "curve/curve.hpp"

#include "qse/bytes.hpp"

#include <algorithm>
#include <cmath>

namespace curve {

// ---------------------------------------------------------------- key image

namespace {

void put_tangent(uint8_t* p, const Tangent& t) {
    qse::store_le<uint32_t>(p, static_cast<uint32_t>(t.mode));
    // Written explicitly so that the image depends on the key's fields alone; leftover buffer
    // bytes here would give equal keys different hashes.
    qse::store_le<uint32_t>(p + 4, 0);
    qse::store_le<double>(p + 8, t.delta_time);
    qse::store_le<double>(p + 16, t.delta_value);
}

Tangent get_tangent(const uint8_t* p) {
    Tangent t;
    // The number is cast without a range check, and the four padding bytes after it are skipped
    // rather than verified.
    t.mode = static_cast<Tangent_Mode>(qse::load_le<uint32_t>(p));
    t.delta_time = qse::load_le<double>(p + 8);
    t.delta_value = qse::load_le<double>(p + 16);
    return t;
}

}  // namespace

// Each tangent fills 24 bytes, so the second starts at 24 and the handle type at 48; the zero word
// at 52 puts both doubles on multiples of 8 and the total at 72.
void encode_key_image(const Key& key, std::span<uint8_t, key_image_size> out) {
    uint8_t* p = out.data();
    put_tangent(p, key.tangents[0]);
    put_tangent(p + 24, key.tangents[1]);
    qse::store_le<uint32_t>(p + 48, static_cast<uint32_t>(key.handle_type));
    qse::store_le<uint32_t>(p + 52, 0);
    qse::store_le<double>(p + 56, key.value);
    qse::store_le<double>(p + 64, key.position);
}

Key decode_key_image(std::span<const uint8_t, key_image_size> in) {
    const uint8_t* p = in.data();
    Key key;
    key.tangents[0] = get_tangent(p);
    key.tangents[1] = get_tangent(p + 24);
    key.handle_type = static_cast<Tangent_Handle_Type>(qse::load_le<uint32_t>(p + 48));
    key.value = qse::load_le<double>(p + 56);
    key.position = qse::load_le<double>(p + 64);
    return key;
}

// ---------------------------------------------------------------- editing

void sort_keys(Key_List& keys) {
    // A strict weak order even with positions that are not numbers (a file
    // may carry them): those sort after every number.
    std::sort(keys.begin(), keys.end(), [](const std::unique_ptr<Key>& a, const std::unique_ptr<Key>& b) {
        bool an = std::isnan(a->position), bn = std::isnan(b->position);
        // A number goes before a NaN, and two NaNs are equivalent. Plain < would make a NaN
        // equivalent to every number, which breaks the ordering std::sort requires.
        if (an || bn) return !an && bn;
        return a->position < b->position;
    });
}

Key* add_key_to_array(Key_List& keys, bool constant, double position, double value) {
    auto key = std::make_unique<Key>();
    key->value = value;
    key->position = position;
    key->handle_type = Tangent_Handle_Type::Auto_Clamped;
    // These handles last only while the key is alone in the list: with two or more keys, the
    // auto_clamp_required_keys call below replaces them.
    key->tangents[0].delta_time = -3;
    key->tangents[1].delta_time = 3;
    if (constant) {
        key->tangents[0].mode = Tangent_Mode::Constant;
        key->tangents[1].mode = Tangent_Mode::Constant;
    } else if (!keys.empty()) {
        // The last key at or before the new position, or the first key when
        // all lie after it.
        const Key* ref = keys.front().get();
        // Relies on the list being sorted: each key between ref and the new position moves ref
        // closer. With keys at 0, 0.4 and 0.8 and a new position of 0.5, ref goes from 0 to 0.4
        // and stays there.
        for (const auto& k : keys) {
            double lo = std::min(ref->position, position), hi = std::max(ref->position, position);
            if (k->position >= lo && k->position <= hi) ref = k.get();
        }
        // The incoming mode copies the reference's outgoing one, so both ends of the segment
        // between them carry the same mode. The segment after the new key is evaluated with the
        // reference's incoming mode.
        key->tangents[0].mode = ref->tangents[1].mode;
        key->tangents[1].mode = ref->tangents[0].mode;
    }
    // Taken before the move empties the local pointer. It stays valid afterwards because sorting
    // moves the owning pointers, not the keys.
    Key* result = key.get();
    keys.push_back(std::move(key));
    sort_keys(keys);
    auto_clamp_required_keys(keys);
    return result;
}

// Matches by address, not by position or value. A key that is not found gives null and leaves the
// list unchanged.
std::unique_ptr<Key> remove_key_from_array(Key_List& keys, const Key* key) {
    auto it = std::find_if(keys.begin(), keys.end(), [key](const std::unique_ptr<Key>& k) { return k.get() == key; });
    if (it == keys.end()) return nullptr;
    // Ownership leaves the slot before the erase, which would otherwise destroy the key being
    // returned.
    std::unique_ptr<Key> owned = std::move(*it);
    keys.erase(it);
    return owned;
}

void clear_keys_array(Key_List& keys) { keys.clear(); }

// Expects a sorted list, since neighbours are taken by index. Only the neighbours' positions and
// values are read, never their tangents, so the result does not depend on the order in which keys
// are visited.
void auto_clamp_required_keys(Key_List& keys) {
    size_t n = keys.size();
    if (n < 2) return;
    for (size_t i = 0; i < n; ++i) {
        Key& k = *keys[i];
        if (k.handle_type != Tangent_Handle_Type::Auto_Clamped && k.handle_type != Tangent_Handle_Type::Auto_Vectored)
            continue;
        if (i == 0 || i == n - 1) {
            // End keys are flat.
            double span = i == 0 ? keys[1]->position - keys[0]->position : keys[n - 1]->position - keys[n - 2]->position;
            // Half the distance to the only neighbour, at most 3: keys at 0 and 0.4 both get
            // handles of -0.2 and 0.2. In a list of two, both keys take this branch.
            double c = std::min(0.5 * span, 3.0);
            k.tangents[0].delta_time = -c;
            k.tangents[0].delta_value = 0;
            k.tangents[1].delta_time = c;
            k.tangents[1].delta_value = 0;
            continue;
        }
        const Key& a = *keys[i - 1];
        const Key& b = *keys[i + 1];
        // Half the distance between the neighbours. The floor keeps the divisions below away from
        // zero when both neighbours share a position.
        double g = std::max(0.5 * std::abs(b.position - a.position), 0.001);
        double h = 0.5 * g;
        // The square root shortens a handle more gently than its side of the gap shrinks. For
        // neighbours at 0 and 1 and a key at 0.25, g is 0.5 and h is 0.25; sl is about 0.707 and
        // sr is capped at 1, giving lengths of about 0.177 and 0.25.
        double sl = std::sqrt(std::min(std::abs(k.position - a.position) / g, 1.0));
        double sr = std::sqrt(std::min(std::abs(b.position - k.position) / g, 1.0));
        double l = std::min(h * sl, 3.0);
        double r = std::min(h * sr, 3.0);
        // std::min and std::max return their first argument when it is NaN, so a NaN position gets
        // this far and is replaced by the cap.
        if (std::isnan(l)) l = 3;
        if (std::isnan(r)) r = 3;
        Tangent& in = k.tangents[0];
        Tangent& out = k.tangents[1];
        in.delta_time = -l;
        in.delta_value = sl * (a.value - k.value) / 2;
        out.delta_time = r;
        out.delta_value = sr * (b.value - k.value) / 2;
        // Auto_Vectored keys stop at the values above, so their two handles may have different
        // slopes.
        if (k.handle_type == Tangent_Handle_Type::Auto_Clamped) {
            // Align the two handles on the mean slope. A handle of length 0
            // (a key on its neighbour's position) has no slope of its own and
            // contributes nothing, instead of 0/0.
            double out_slope = r > 0 ? out.delta_value / r : 0;
            double in_slope = l > 0 ? in.delta_value / l : 0;
            // The incoming handle points backwards, so its slope is the negative of in_slope and
            // the subtraction forms a mean. For evenly spaced keys, values 0, 1, 0 give slopes
            // that cancel and a flat peak, while 0, 0.5, 1 over positions 0, 0.5, 1 give a slope
            // of 1.
            double s = (out_slope - in_slope) / 2;
            in.delta_value = -l * s;
            out.delta_value = r * s;
        }
    }
}

// ---------------------------------------------------------------- evaluation

namespace {

// An absolute tolerance: it decides when a leading coefficient counts as zero, and with it the
// degree solved, and when a discriminant counts as zero.
constexpr double solver_eps = 1e-6;

// The slack admits end roots that rounding has pushed just outside [0, 1]. NaN fails both
// comparisons and is refused.
bool accepted(double s) { return s >= -1e-6 && s <= 1.000001; }

// The first accepted root of a*s^3 + b*s^2 + c*s + e = 0, in the order of
// the closed-form candidates.
std::optional<double> solve_cubic(double a, double b, double c, double e) {
    auto pick = [](std::initializer_list<double> candidates) -> std::optional<double> {
        for (double s : candidates)
            if (accepted(s)) return s;
        return std::nullopt;
    };
    if (std::abs(a) >= solver_eps) {
        // Dividing by a and substituting s = y - A removes the square term and leaves y^3 + 3py +
        // q = 0. The sign of delta then tells one real root from three, and each candidate
        // subtracts A to return to s.
        double A = b / (3 * a), C = c / a, D = e / a;
        double p = C / 3 - A * A;
        double q = 2 * A * A * A - A * C + D;
        double delta = (q / 2) * (q / 2) + p * p * p;
        if (std::abs(delta) <= solver_eps) {
            double w = std::cbrt(-q / 2);
            return pick({2 * w - A, -w - A});
        }
        if (delta > solver_eps) {
            double r = std::sqrt(delta);
            return pick({std::cbrt(r - q / 2) + std::cbrt(-r - q / 2) - A});
        }
        // Here delta is negative, which requires a negative p, so both square roots are real.
        double R = std::sqrt(-p);
        // Rounding can carry the quotient slightly past 1 or -1, where acos would return NaN.
        double arg = std::clamp((-q / 2) / std::sqrt(-p * p * p), -1.0, 1.0);
        double phi = std::acos(arg);
        double c3 = std::cos(phi / 3);
        double s3 = std::sqrt(3 - 3 * c3 * c3);
        return pick({2 * R * c3 - A, -R * (c3 + s3) - A, -R * (c3 - s3) - A});
    }
    if (std::abs(b) >= solver_eps) {
        double Q = c * c - 4 * b * e;
        if (std::abs(Q) <= solver_eps && accepted(-c / (2 * b))) return -c / (2 * b);
        if (Q > 0) return pick({(-c - std::sqrt(Q)) / (2 * b), (std::sqrt(Q) - c) / (2 * b)});
        return std::nullopt;
    }
    // Reached, for example, when both handles are a third of the segment long: position is then
    // linear in s.
    if (std::abs(c) >= solver_eps) return pick({-e / c});
    // Every coefficient is negligible, so any s would do and the segment's start is chosen.
    if (std::abs(e) <= solver_eps) return 0.0;
    return std::nullopt;
}

// The closed-form candidates lose precision where the discriminant is small
// but not zero (it is compared with an absolute tolerance), which can put a
// root far off; a few Newton steps, each kept only when it brings the cubic
// closer to zero, restore it. Exact roots are left as they are.
double polish_root(double a, double b, double c, double e, double s) {
    auto f = [&](double x) { return ((a * x + b) * x + c) * x + e; };
    double fs = f(s);
    for (int i = 0; i < 8 && fs != 0; ++i) {
        double slope = (3 * a * s + 2 * b) * s + c;
        if (slope == 0 || !std::isfinite(slope)) break;
        double next = s - fs / slope;
        // Stopping here keeps the result within the range solve_cubic accepted.
        if (!accepted(next)) break;
        double fn = f(next);
        // Written as a negation so that a NaN residual also ends the loop.
        if (!(std::abs(fn) < std::abs(fs))) break;
        s = next;
        fs = fn;
    }
    return s;
}

// u is a fraction of the position span, not the Bezier parameter; the parameter is found by
// solving x(s) = t. If no root is accepted, the result is 0.
double bezier_value(const Key& k, const Key& n, double u) {
    double d = n.position - k.position;
    if (std::abs(d) < 0.001) return k.value;
    double t = (1 - u) * k.position + u * n.position;
    // Passing this check and the next means the segment runs forward, so d is positive where
    // handle lengths are compared with it.
    if (t - k.position < 0.001) return k.value;
    if (n.position - t < 0.001) return n.value;

    double x0 = k.position, y0 = k.value;
    double x1 = k.position + k.tangents[1].delta_time, y1 = k.value + k.tangents[1].delta_value;
    double x2 = n.position + n.tangents[0].delta_time, y2 = n.value + n.tangents[0].delta_value;
    double x3 = n.position, y3 = n.value;

    double ad = std::abs(d);
    // With nearly equal control values a straight blend is used and the solver is skipped.
    if (std::abs(y0 - y3) / ad < 0.001 && std::abs(y1 - y2) / ad < 0.001 && std::abs(y2 - y3) / ad < 0.001)
        return (1 - u) * k.value + u * n.value;

    // Handles longer than the segment are shortened to its length.
    double hk = std::abs(x1 - x0), hn = std::abs(x3 - x2);
    if (hk + hn != 0) {
        // Both components shrink by the same factor, which keeps the handle's direction: on a
        // segment of length 1, a handle of (3, 0.6) becomes (1, 0.2). With handles pointing into
        // the segment, this also keeps position from running backwards along s.
        if (hk > d) {
            x1 = x0 + (x1 - x0) * d / hk;
            y1 = y0 + (y1 - y0) * d / hk;
        }
        if (hn > d) {
            x2 = x3 + (x2 - x3) * d / hn;
            y2 = y3 + (y2 - y3) * d / hn;
        }
    }

    // Power-basis coefficients of x(s) - t; the return statement uses the same expansion for the
    // value.
    double a = (x3 - x0) + 3 * (x1 - x2);
    double b = 3 * (x0 - 2 * x1 + x2);
    double c = 3 * (x1 - x0);
    double e = x0 - t;
    auto s = solve_cubic(a, b, c, e);
    if (!s) return 0;
    double S = polish_root(a, b, c, e, *s);
    return y0 + 3 * (y1 - y0) * S + 3 * (y0 - 2 * y1 + y2) * S * S + ((y3 - y0) + 3 * (y1 - y2)) * S * S * S;
}

}  // namespace

double get_interpolated_key_value(const Key_List& keys, size_t index, double u) {
    const Key& k = *keys[index];
    const Key& n = *keys[index + 1];
    switch (k.tangents[1].mode) {
    case Tangent_Mode::Linear: return (1 - u) * k.value + u * n.value;
    case Tangent_Mode::Smooth: {
        // A missing neighbour at either end of the list is replaced by the segment's own end
        // value.
        double g = index > 0 ? keys[index - 1]->value : k.value;
        double h = k.value;
        double l = n.value;
        double kk = index + 2 < keys.size() ? keys[index + 2]->value : n.value;
        // Gives a cubic that meets h at u = 0 and l at u = 1 with slopes l - g and kk - h. For g,
        // h, l, kk of 0, 0, 1, 0, o is -1 and the value at 0.5 is 0.625. Key positions play no
        // part.
        double o = (kk - l) - (g - h);
        return h + (l - g) * u + (g - h - o) * u * u + o * u * u * u;
    }
    case Tangent_Mode::Bezier: return bezier_value(k, n, u);
    case Tangent_Mode::Constant: break;
    }
    // Constant holds the left key's value across the segment.
    return k.value;
}

double get_key_value_at_position(const Key_List& keys, Key_Loop_Mode loop, double x, double tolerance) {
    const Key& first = *keys.front();
    const Key& last = *keys.back();
    if (keys.size() == 1) return first.value;
    // Looping applies only forwards; positions before the first key hold its value in every mode.
    if (x < first.position) return first.value;

    double xp = x;
    switch (loop) {
    case Key_Loop_Mode::Loop:
    case Key_Loop_Mode::Ping_Pong: {
        double span = last.position - first.position;
        double period = loop == Key_Loop_Mode::Loop ? span : 2 * span;
        double g = x - first.position;
        // Rounding to the nearest period leaves m within half a period of zero, and the next line
        // lifts negatives. Over keys from 0 to 1, Loop takes 2.75 to -0.25 and then 0.75;
        // Ping_Pong, with period 2, takes 1.25 to -0.75, back to 1.25, and mirrors it to 0.75.
        double m = g - std::round(g / period) * period;
        if (m < 0) m += period;
        if (loop == Key_Loop_Mode::Ping_Pong && m > span) m = period - m;
        xp = first.position + m;
        break;
    }
    default:
        if (x > last.position) return last.value;
        break;
    }

    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        const Key& next = *keys[i + 1];
        if (next.position >= xp) {
            // With a tolerance of zero or more, this also returns before the division below could
            // meet a zero-length segment.
            if (next.position <= xp + tolerance) return next.value;
            const Key& k = *keys[i];
            return get_interpolated_key_value(keys, i, (xp - k.position) / (next.position - k.position));
        }
    }
    // Reached when no later key lies at or after xp, as with a NaN position, which fails each
    // comparison.
    return last.value;
}

// ---------------------------------------------------------------- stream form

void dump_curve_tangent(qse::Writer& writer, const Tangent& tangent) {
    writer.begin_object();
    writer.write("mode");
    writer.write(qse::enum_name(tangent.mode));
    writer.write("delta_time");
    writer.write(tangent.delta_time);
    writer.write("delta_value");
    writer.write(tangent.delta_value);
    writer.end();
}

// The caller has already read the Object itself. A failure returns from the middle of it, so the
// reader must not be used as if the object had been consumed.
std::optional<Tangent> load_curve_tangent(qse::Reader& reader, const qse::Object& object) {
    Tangent t;
    while (auto entry = reader.iter_object(object)) {
        auto key = entry->key.text();
        if (!key) return std::nullopt;
        if (*key == "mode") {
            auto mode = qse::value_to_enum<Tangent_Mode>(entry->value);
            if (!mode) return std::nullopt;
            t.mode = *mode;
        } else if (*key == "delta_time" || *key == "delta_value") {
            // Finiteness is not tested here; load_curve_key does that. A repeated entry overwrites
            // the earlier one.
            const double* v = entry->value.get_if<double>();
            if (!v) return std::nullopt;
            (*key == "delta_time" ? t.delta_time : t.delta_value) = *v;
        }
    }
    // The iteration ends at the object's End, which leaves the level one
    // below the object's; anything else means the data ran out.
    if (reader.level != object.level - 1) return std::nullopt;
    return t;
}

void dump_curve_keys(const Key_List& keys, qse::Writer& writer) {
    writer.begin_array();
    for (const auto& k : keys) {
        writer.begin_object();
        writer.write("value");
        writer.write(k->value);
        writer.write("position");
        writer.write(k->position);
        writer.write("handle_type");
        writer.write(qse::enum_name(k->handle_type));
        // The name must come directly before the nested object, which dump_curve_tangent opens and
        // closes itself.
        writer.write("tangent_left");
        dump_curve_tangent(writer, k->tangents[0]);
        writer.write("tangent_right");
        dump_curve_tangent(writer, k->tangents[1]);
        writer.end();
    }
    writer.end();
}

namespace {

// One key Object; empty when a field is unusable or the object is cut short.
std::optional<Key> load_curve_key(qse::Reader& reader, const qse::Object& object) {
    Key k;  // all zero: Aligned, both tangents Bezier with no offset
    while (auto entry = reader.iter_object(object)) {
        const auto name = entry->key.text();
        if (!name) return std::nullopt;
        if (*name == "value" || *name == "position") {
            const double* v = entry->value.get_if<double>();
            // Infinities are refused, not clamped to an end, and a NaN would not be brought into
            // range by clamping.
            if (!v || !std::isfinite(*v)) return std::nullopt;
            (*name == "value" ? k.value : k.position) = std::clamp(*v, 0.0, 1.0);
        } else if (*name == "handle_type") {
            const auto type = qse::value_to_enum<Tangent_Handle_Type>(entry->value);
            if (!type) return std::nullopt;
            k.handle_type = *type;
        } else if (*name == "tangent_left" || *name == "tangent_right") {
            const qse::Object* inner = entry->value.get_if<qse::Object>();
            if (!inner) return std::nullopt;
            // Consumes the inner object up to its End, so that the outer iteration resumes at the
            // key's next entry.
            const auto t = load_curve_tangent(reader, *inner);
            if (!t || !std::isfinite(t->delta_time) || !std::isfinite(t->delta_value)) return std::nullopt;
            k.tangents[*name == "tangent_left" ? 0 : 1] = *t;
        }
    }
    // The iteration stops at the object's End (one level below it) or
    // where the data could not be read.
    if (reader.level != object.level - 1) return std::nullopt;
    return k;
}

}  // namespace

bool load_curve_keys(Key_List& keys, qse::Reader& reader) {
    const qse::Value first = reader.read();
    if (!first.is<qse::Array>()) return false;
    // Filled separately so that the caller's keys survive a read that yields nothing.
    Key_List loaded;
    for (;;) {
        const qse::Value v = reader.read();
        const qse::Object* object = v.get_if<qse::Object>();
        if (!object) break;  // the Array's End, or anything else ends the read
        auto k = load_curve_key(reader, *object);
        if (!k) break;
        loaded.push_back(std::make_unique<Key>(*k));
    }
    if (loaded.empty()) return false;
    // The old keys are freed here, so pointers to them become invalid.
    keys = std::move(loaded);
    // File order is free and clamping can change positions. Tangents stay as stored, even for the
    // automatic handle types.
    sort_keys(keys);
    return true;
}

}  // namespace curve
