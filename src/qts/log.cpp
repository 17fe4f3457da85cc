/*
 * Holds the per-thread context behind the logging calls, and the clock and duration helpers.
 * format_duration fills a buffer from its end towards its start, so the unit is written first and
 * the sign last; put_fraction and put_int each take digits off the value and return the new start
 * of the text.
 */
#include "qts/log.hpp"

#include <ctime>
#include <string>

namespace qts {

// Created on a thread's first call and destroyed when that thread ends, so the reference must not
// outlive the thread.
Thread_Context& thread_context() {
    thread_local Thread_Context ctx;
    return ctx;
}

namespace {
// Writes v / 10^prec with `prec` fraction digits, trailing zeros (and a bare
// point) removed, in front of `end` in buf; returns the new start.
char* put_fraction(char* end, uint64_t& v, int prec) {
    // Digits come out lowest first, so zeros are dropped until one is not zero. For 1500000 with
    // prec 6, this writes ".5" and leaves 1 in v for put_int.
    bool printed = false;
    for (int i = 0; i < prec; ++i) {
        int digit = static_cast<int>(v % 10);
        printed = printed || digit != 0;
        if (printed) *--end = static_cast<char>('0' + digit);
        v /= 10;
    }
    if (printed) *--end = '.';
    return end;
}

char* put_int(char* end, uint64_t v) {
    if (v == 0) {
        *--end = '0';
        return end;
    }
    while (v > 0) {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return end;
}
}  // namespace

std::string format_duration(int64_t ns) {
    char buf[40];
    char* end = buf + sizeof buf;
    char* w = end;
    const bool neg = ns < 0;
    // Negating as unsigned also works for the lowest int64_t, whose magnitude does not fit the
    // signed type.
    uint64_t u = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);

    if (u < 1'000'000'000) {
        int prec = 0;
        const char* unit;
        if (u == 0) return "0s";
        if (u < 1'000) {
            unit = "ns";
        } else if (u < 1'000'000) {
            prec = 3;
            unit = "\xC2\xB5s";  // µs
        } else {
            prec = 6;
            unit = "ms";
        }
        std::string_view uv(unit);
        w -= uv.size();
        uv.copy(w, uv.size());
        w = put_fraction(w, u, prec);
        w = put_int(w, u);
    } else {
        *--w = 's';
        w = put_fraction(w, u, 9);
        // 3600 seconds gives "1h0m0s": once a larger unit is present, the smaller ones are written
        // even when zero.
        w = put_int(w, u % 60);
        u /= 60;
        if (u > 0) {
            *--w = 'm';
            w = put_int(w, u % 60);
            u /= 60;
            if (u > 0) {
                *--w = 'h';
                w = put_int(w, u);
            }
        }
    }
    if (neg) *--w = '-';
    return std::string(w, end);
}

int64_t monotonic_raw_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t realtime_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace qts
