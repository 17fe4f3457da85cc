// GPU identification: the three parsers, the databases and the completion of
// class and platform by power state.

#include "qri/device.hpp"
#include "qri/json5.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {
namespace device_test {

using qri::Device_Class;
using qri::Device_Platform;
using qri::Device_Vendor;
using qri::Power_State;

// The vendor word must stand by itself: a letter directly before or after it spoils the match,
// while a bracket, space or hyphen does not. So "(Intel)" is INTEL and "NVIDIAX" is UNKNOWN. The
// long form "Advanced Micro Devices, Inc." is not among the recognised words, whereas "ATI" and
// "AMD" both give AMD and "nouveau" gives NVIDIA.
TEST(Device_Parsers, VendorWords) {
    const std::pair<std::string_view, Device_Vendor> cases[] = {
        {"NVIDIA Corporation", Device_Vendor::NVIDIA},
        {"nouveau", Device_Vendor::NVIDIA},
        {"Advanced Micro Devices, Inc.", Device_Vendor::UNKNOWN},
        {"ATI Technologies Inc.", Device_Vendor::AMD},
        {"AMD", Device_Vendor::AMD},
        {"Intel Open Source Technology Center", Device_Vendor::INTEL},
        {"NVIDIAX", Device_Vendor::UNKNOWN},
        {"XNVIDIA 1", Device_Vendor::UNKNOWN},  // only the first occurrence is examined
        {"Mesa/X.org", Device_Vendor::UNKNOWN},
        {"(Intel)", Device_Vendor::INTEL},
        {"\xC9Intel", Device_Vendor::UNKNOWN},  // a Latin-1 letter before the word
    };
    for (auto [text, vendor] : cases) EXPECT_EQ(qri::vendor_from_string(text), vendor) << text;
    // The search stops at the occurrence at index 0, which the X after it disqualifies; the whole
    // word at index 8 is not tried.
    EXPECT_FALSE(qri::does_string_match("NVIDIAX NVIDIA", "NVIDIA"));
    EXPECT_TRUE(qri::does_string_match("GPU-NVIDIA-2", "NVIDIA"));
}

// The parsed name is the key looked up in the vendor's database, so its spelling matters down to
// case and spaces. The vendor decides which words go: "Graphics" is dropped from the AMD name but
// kept in Intel's "UHD Graphics 620".
TEST(Device_Parsers, ModelNames) {
    struct Case {
        Device_Vendor vendor;
        std::string_view text;
        std::string_view model;
    };
    // Worked rows: "Radeon RX580" gains a space before its number, "Super" becomes "SUPER", and
    // "with Max-Q Design" shrinks to "Max-Q". Text from a slash or a closed bracket pair onwards
    // is cut, but an unclosed bracket leaves the string as it was.
    const Case cases[] = {
        {Device_Vendor::NVIDIA, "NVIDIA GeForce RTX 3080/PCIe/SSE2", "GeForce RTX 3080"},
        {Device_Vendor::AMD, "AMD Radeon RX 6800 XT (navi21, LLVM 15.0.7, DRM 3.49, 6.2.0)", "Radeon RX 6800 XT"},
        {Device_Vendor::INTEL, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "UHD Graphics 620"},
        {Device_Vendor::NVIDIA, "NVIDIA GeForce RTX 2070 Super/PCIe/SSE2", "GeForce RTX 2070 SUPER"},
        {Device_Vendor::AMD, "Radeon RX580", "Radeon RX 580"},
        {Device_Vendor::AMD, "Radeon RX", "Radeon RX"},
        {Device_Vendor::NVIDIA, "NVIDIA GeForce RTX 3050 Laptop GPU/PCIe/SSE2", "GeForce RTX 3050"},
        {Device_Vendor::NVIDIA, "Quadro RTX 5000 with Max-Q Design/PCIe/SSE2", "Quadro RTX 5000 Max-Q"},
        {Device_Vendor::AMD, "AMD Radeon Graphics (renoir)", "Radeon"},
        {Device_Vendor::UNKNOWN, "llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe"},
        {Device_Vendor::UNKNOWN, "weird (unclosed", "weird (unclosed"},
        {Device_Vendor::UNKNOWN, "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(qri::parse_model(c.vendor, c.text), c.model) << c.text;
}

// The string opens with the OpenGL version, which must not be taken for the driver: "4.6" alone
// yields none. When several versions follow, the last one wins, so "21.40.1 30.0.14011.3017" gives
// 30.0.14011.3017. Parts are numbers, so "05" becomes 5, a suffix such as "-1+deb12u1" is ignored,
// and a fifth part is dropped.
TEST(Device_Parsers, DriverVersions) {
    struct Case {
        std::string_view text;
        std::vector<uint64_t> digits;  // empty: no driver
    };
    const Case cases[] = {
        {"4.6.0 NVIDIA 535.104.05", {535, 104, 5}},
        {"4.6 (Core Profile) Mesa 23.1.3", {23, 1, 3}},
        {"4.6", {}},
        {"4.6 Core", {}},
        {"4.6.14761 Compatibility Profile Context 21.40.1 30.0.14011.3017", {30, 0, 14011, 3017}},
        {"4.5 (Core Profile) Mesa 22.3.6-1+deb12u1", {22, 3, 6}},
        {"4.6 Mesa 1.2.3.4.5", {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        const auto d = qri::parse_driver(c.text);
        if (c.digits.empty()) {
            EXPECT_FALSE(d) << c.text;
            continue;
        }
        ASSERT_TRUE(d) << c.text;
        // The comparison covers just the first length entries, the part of digits that is in use.
        EXPECT_EQ(std::vector<uint64_t>(d->digits.begin(), d->digits.begin() + d->length), c.digits) << c.text;
    }
}

// The device after identification, with the log lines that identification wrote.
struct Identified {
    qri::Device device;
    std::vector<std::string> lines;
};

// Runs identify_device on a device with the given parts and expects success, even when parts are
// unknown. Leaving out the driver stands for a version string that named none.
Identified identify(Device_Vendor vendor, std::string_view model, Power_State power,
                    std::optional<qri::Driver> driver = std::nullopt) {
    // The capture has to exist before identify_device runs, and being local it gives each call its
    // own set of lines.
    pyr_test::Log_Capture logs;
    Identified out;
    out.device.vendor = vendor;
    out.device.model = model;
    out.device.driver = driver;
    EXPECT_TRUE(qri::identify_device(out.device, "OpenGL", 4, 6, power));
    out.lines = logs.lines;
    return out;
}

// The same model can resolve differently by power state: "GeForce RTX 3050" is DESKTOP with no
// battery and MOBILE on battery. In these rows NVIDIA is DISCRETE and Intel INTEGRATED whatever
// the platform, while for AMD the class depends on the platform found: a workstation or server
// model is DISCRETE, a desktop one stays UNKNOWN.
TEST(Device_Identification, ClassAndPlatformByDatabaseAndPowerState) {
    struct Case {
        Device_Vendor vendor;
        std::string_view model;
        Power_State power;
        Device_Class device_class;
        Device_Platform platform;
    };
    const Case cases[] = {
        {Device_Vendor::NVIDIA, "GeForce RTX 3050", Power_State::NO_BATTERY, Device_Class::DISCRETE, Device_Platform::DESKTOP},
        {Device_Vendor::NVIDIA, "GeForce RTX 3050", Power_State::ON_BATTERY, Device_Class::DISCRETE, Device_Platform::MOBILE},
        {Device_Vendor::NVIDIA, "GeForce RTX 4090", Power_State::UNKNOWN, Device_Class::DISCRETE, Device_Platform::UNKNOWN},
        {Device_Vendor::NVIDIA, "Quadro RTX 5000 Max-Q", Power_State::CHARGING, Device_Class::DISCRETE, Device_Platform::MOBILE_WORKSTATION},
        {Device_Vendor::AMD, "Radeon RX 6800 XT", Power_State::NO_BATTERY, Device_Class::UNKNOWN, Device_Platform::DESKTOP},
        {Device_Vendor::AMD, "Radeon Pro WX 7100", Power_State::NO_BATTERY, Device_Class::DISCRETE, Device_Platform::WORKSTATION},
        {Device_Vendor::AMD, "Radeon RX 6800M", Power_State::CHARGED, Device_Class::INTEGRATED, Device_Platform::MOBILE},
        {Device_Vendor::AMD, "Radeon Instinct MI250X", Power_State::NO_BATTERY, Device_Class::DISCRETE, Device_Platform::SERVER},
        {Device_Vendor::AMD, "Radeon RX 9999", Power_State::NO_BATTERY, Device_Class::UNKNOWN, Device_Platform::UNKNOWN},
        {Device_Vendor::INTEL, "UHD Graphics 620", Power_State::NO_BATTERY, Device_Class::INTEGRATED, Device_Platform::UNKNOWN},
        {Device_Vendor::INTEL, "UHD Graphics 620", Power_State::ON_BATTERY, Device_Class::INTEGRATED, Device_Platform::UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model));
        const Identified id = identify(c.vendor, c.model, c.power);
        EXPECT_EQ(id.device.device_class, c.device_class);
        EXPECT_EQ(id.device.platform, c.platform);
        const bool unknown = c.platform == Device_Platform::UNKNOWN;
        // The warning must appear exactly once when the platform stays unknown and not at all
        // otherwise.
        EXPECT_EQ(std::count(id.lines.begin(), id.lines.end(), "Could not determine GPU platform"), unknown ? 1 : 0);
    }
}

TEST(Device_Identification, RenderingLineAndMissingParts) {
    const Identified id = identify(Device_Vendor::NVIDIA, "GeForce RTX 3050", Power_State::NO_BATTERY,
                                   qri::parse_driver("4.6.0 NVIDIA 535.104.05"));
    // Comparing the whole vector also proves that no warning was logged. The driver is printed
    // from its parsed numbers, hence 535.104.5 rather than 535.104.05.
    EXPECT_EQ(id.lines, std::vector<std::string>{
                            "Rendering using [OpenGL] [4.6] on [DISCRETE] [DESKTOP] [NVIDIA] [GeForce RTX 3050] driver [535.104.5]"});
    // Missing parts are warned about in a fixed order before the summary line, and the call still
    // succeeds. The unknown class has no warning of its own.
    const Identified none = identify(Device_Vendor::UNKNOWN, "", Power_State::NO_BATTERY);
    EXPECT_EQ(none.lines, (std::vector<std::string>{
                              "Could not determine GPU vendor", "Could not determine GPU model",
                              "Could not determine GPU platform", "Could not determine GPU driver",
                              "Rendering using [OpenGL] [4.6] on [UNKNOWN] [UNKNOWN] [UNKNOWN] [] driver []"}));
}

// The last argument replaces the built-in database. The final text has a valid row for model "x"
// ahead of a stray 2 and must still fail, so a match does not excuse a malformed row after it.
TEST(Device_Identification, UnreadableDatabaseFails) {
    for (std::string_view db : {"not json", "{}", "[1]", "[{model: 'x'}]", "[{model: 1, platform: 'desktop'}]",
                                "[{model: 'x', platform: 'desktop'}, 2]"}) {
        pyr_test::Log_Capture logs;
        qri::Device d;
        d.vendor = Device_Vendor::AMD;
        d.model = "x";
        EXPECT_FALSE(qri::identify_device(d, "OpenGL", 4, 6, Power_State::NO_BATTERY, db)) << db;
    }
}

// Pins the size and make-up of both lists, so adding or removing a row means updating the entry
// count and its platform's count, which must agree (44 + 41 + 39 + 9 = 133), and the first or last
// model if an end changes.
TEST(Device_Identification, BuiltInDatabases) {
    struct Expect {
        Device_Vendor vendor;
        size_t entries;
        std::map<std::string, int> platforms;
        std::string first, last;
    };
    const Expect expected[] = {
        {Device_Vendor::NVIDIA, 133, {{"desktop", 44}, {"mobile", 41}, {"workstation", 39}, {"mobile workstation", 9}},
         "GeForce GT 945A", "Quadro RTX 5000 Max-Q"},
        {Device_Vendor::AMD, 114,
         {{"desktop", 42}, {"mobile", 12}, {"workstation", 15}, {"mobile workstation", 21}, {"server", 24}},
         "Radeon R5 430", "Radeon Instinct MI250X"},
    };
    for (const Expect& e : expected) {
        const auto db = qri::json5::parse(qri::device_database(e.vendor));
        ASSERT_TRUE(db && db->array());
        const auto& rows = *db->array();
        EXPECT_EQ(rows.size(), e.entries);
        std::map<std::string, int> platforms;
        for (const auto& r : rows) {
            // A platform word not seen before starts at zero and gets its own key, so a misspelt
            // one shows up as a difference in the map comparison below.
            ++platforms[*r.find("platform")->string()];
            // Every model is spelled as the model parser produces it.
            EXPECT_EQ(qri::parse_model(e.vendor, *r.find("model")->string()), *r.find("model")->string());
        }
        EXPECT_EQ(platforms, e.platforms);
        EXPECT_EQ(*rows.front().find("model")->string(), e.first);
        EXPECT_EQ(*rows.back().find("model")->string(), e.last);
    }
    // Vendors without a list get an empty array, which still parses: identification succeeds and
    // finds no platform, as the "UHD Graphics 620" rows above show.
    for (Device_Vendor v : {Device_Vendor::UNKNOWN, Device_Vendor::INTEL, Device_Vendor::APPLE})
        EXPECT_EQ(qri::device_database(v), "[]");
}

TEST(Json5, ReadsCommentsUnquotedKeysAndTrailingCommas) {
    const auto v = qri::json5::parse(R"(
        // a list
        [ { model: 'A "quoted"', n: +0x1F, f: .5, e: 1e3, /* inline */ ok: true, nothing: null, },
          { "key with space": [1, 2, 3,], nested: { deep: "\u00e9\n" } }, ]
    )");
    ASSERT_TRUE(v && v->array());
    const auto& a = *v->array();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(*a[0].find("model")->string(), "A \"quoted\"");
    // Numbers are held as double even when written in hex: 0x1F is 16 + 15 = 31. std::get throws
    // if another type is stored, so the type is checked too.
    EXPECT_EQ(std::get<double>(a[0].find("n")->v), 31.0);
    EXPECT_EQ(std::get<double>(a[0].find("f")->v), 0.5);
    EXPECT_EQ(std::get<double>(a[0].find("e")->v), 1000.0);
    EXPECT_EQ(std::get<bool>(a[0].find("ok")->v), true);
    EXPECT_EQ(a[1].find("key with space")->array()->size(), 3u);
    // U+00E9 comes out as the two UTF-8 bytes C3 A9.
    EXPECT_EQ(*a[1].find("nested")->find("deep")->string(), "\xC3\xA9\n");
    // The 80 brackets are balanced, so the nesting depth is the sole reason for refusal.
    const std::string deep = std::string(80, '[') + std::string(80, ']');
    // One trailing comma is accepted but not two, text after the value is an error, and an
    // unquoted key may not be a number. The views do not own their text, so deep has to stay alive
    // through the loop.
    const std::string_view bad[] = {"", "[", "[1,,]", "{a 1}", "[1] x", "'open", "/* open", "[-]", "{1: 2}", deep};
    for (std::string_view b : bad) EXPECT_FALSE(qri::json5::parse(b)) << b;
}

}  // namespace device_test
}  // namespace
