#pragma once
// The Ogawa archive reader: an Alembic archive held whole in memory becomes a
// tree of objects and properties. Names, metadata and sample bytes stay views
// into the archive's bytes, which must outlive the `Archive`; everything else
// belongs to the `Archive` and goes with it.
//
// Besides what our writer writes, the reader takes what other writers use:
// indexed metadata, stated first and last changed indexes (only the changed
// samples are stored) and constant properties (one stored sample).
//
// Every offset, count and size is checked against the bytes before use, and
// a group is never read past its end. Groups reached more than once (or
// through a cycle) cost their size again, and every announced sample costs
// one unit, against a budget of four times the archive's size plus
// `READ_BUDGET_SLACK`. A hostile archive thus ends in `Corrupted_Data`
// instead of exhausting memory or time.
//
// The reader recurses, so it bounds how deep it goes: objects nest at most
// `MAX_DEPTH` levels below the top object, and the compound properties of
// one object at most `MAX_DEPTH` in each other. An archive past either ends
// in `Too_Deep`, with `Archive::levels` saying how deep its objects nest
// (measured without recursion; 0 when a property's compounds are what nest
// too deep). A cycle of groups is damage: its walk runs out of the budget.

#include "qam/abc/writer.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace alembic {

enum class Error : int64_t {
    None = 0,
    Invalid_File = 1,
    Unsupported_Format = 2,
    Invalid_Version = 3,
    Corrupted_Data = 4,
    Invalid_Metadata = 5,
    // Sound as far as it was read, but nested deeper than the reader goes
    // (`MAX_DEPTH`): a limit of the reader, not damage.
    Too_Deep = 6,
};
std::string_view error_name(Error e);

using Bytes = std::span<const uint8_t>;

uint64_t read_u64(const uint8_t* p);
uint32_t read_u32(const uint8_t* p);

// The raw child values of an Ogawa group (bit 63 kept).
struct Group {
    Bytes raw;
    size_t size() const { return raw.size() / 8; }
    bool empty() const { return raw.empty(); }
    uint64_t operator[](size_t i) const { return read_u64(raw.data() + 8 * i); }
};

// Key-value pairs in text order; a repeated key keeps its first value.
struct Archive_Metadata {
    std::vector<std::pair<std::string_view, std::string_view>> entries;
    const std::string_view* find(std::string_view key) const;
    // The value, or the empty text when the key is missing.
    std::string_view get(std::string_view key) const;
};

inline constexpr double ACYCLIC_TIME_PER_CYCLE = 5.6177910464447366e306;

struct Time_Sampling_Type {
    uint32_t num_samples_per_cycle = 0;
    Chrono time_per_cycle = 0;
};

struct Time_Sampling {
    Time_Sampling_Type type;
    std::vector<Chrono> sample_times;
};

struct Property_Header {
    std::string_view name;
    Property_Type type = Property_Type::Compound;
    Data_Type data_type;
    const Archive_Metadata* metadata = nullptr;
    const Time_Sampling* time_sampling = nullptr;
};

struct Property_Features {
    bool is_scalar_like = false;
    bool is_homogenous = false;
    uint32_t next_sample_index = 0;
    uint32_t first_changed_index = 0;
    uint32_t last_changed_index = 0;
    uint32_t time_sampling_index = 0;
};

struct Sample_Key {
    uint64_t num_bytes = 0;
    std::array<uint8_t, 16> digest{};
};

struct Scalar_Sample {
    Sample_Key key;
    Bytes data;
};

struct Array_Sample {
    Sample_Key key;
    Bytes data;
    Bytes dims_raw;            // the stored dimensions (u64 each), when stored
    uint64_t computed_dim = 0;  // the one dimension otherwise
    size_t dims_count() const { return dims_raw.empty() ? 1 : dims_raw.size() / 8; }
    uint64_t dim(size_t i) const { return dims_raw.empty() ? computed_dim : read_u64(dims_raw.data() + 8 * i); }
};

struct Property;

// Samples are stored once per changed value; `sample(w)` maps sample w to
// its stored block, and a w at or past the count reads sample 0.
template <class Sample>
struct Sampled_Property_Data {
    Group group;
    std::vector<Sample> stored;
    const Property* header = nullptr;
    uint64_t num_samples = 0;
    bool is_constant = false;
    uint32_t first_changed = 0;
    uint32_t last_changed = 0;

    uint64_t size() const { return num_samples; }
    bool empty() const { return num_samples == 0; }
    const Sample& sample(uint64_t w) const { return stored[stored_index(w < num_samples ? w : 0)]; }
    uint64_t stored_index(uint64_t w) const;
};
using Scalar_Property_Data = Sampled_Property_Data<Scalar_Sample>;
using Array_Property_Data = Sampled_Property_Data<Array_Sample>;

struct Compound_Property_Data {
    Group group;
    std::unordered_map<std::string_view, size_t> property_map;  // a repeated name maps to its last index
    std::vector<Property> properties;
};

struct Property : Property_Header, Property_Features {
    std::variant<std::monostate, Scalar_Property_Data, Array_Property_Data, Compound_Property_Data> data;
};

struct Object;

// What became of an object that stands for another (an instance: metadata
// "isInstance" 1 and a string property ".instanceSource" with the full path
// of its source, as the format's library writes `addChildInstance`).
enum class Instance : uint8_t {
    None,            // no instance
    Unresolved,      // not placed yet (only while the archive loads)
    Placing,         // being placed (only while the archive loads)
    Placed,          // its source's content stands at its place
    No_Source,       // it names no source
    Missing_Source,  // the path it names leads to no object
    Cycle,           // its source holds it (or an instance that leads back to it)
    Too_Deep,        // placed, its source's objects would nest past `MAX_DEPTH`
    Too_Many,        // placing it would pass what the archive's instances may copy
};

struct Object_Header {
    std::string_view name;
    const Archive_Metadata* metadata = nullptr;
    Object* object = nullptr;
    // An instance that was placed carries its source's metadata and a copy
    // of the source's objects below its own parent (`object`), so that the
    // objects under it are named and placed from where it stands; one that
    // could not be placed keeps its own empty object and says why.
    Instance instance = Instance::None;
    std::string_view instance_source;  // the path an instance names
};

struct Object {
    Object* parent = nullptr;
    Group group;
    std::unordered_map<std::string_view, size_t> child_map;
    std::vector<Object_Header> children;
    Compound_Property_Data properties;
};

inline constexpr int MAX_DEPTH = 256;
inline constexpr uint64_t READ_BUDGET_SLACK = uint64_t(1) << 16;

struct Archive {
    int32_t archive_version = -1;
    int32_t library_version = 0;
    std::vector<const Archive_Metadata*> indexed_metadata;
    const Archive_Metadata* metadata = nullptr;
    std::vector<Time_Sampling> time_samplings;
    std::vector<uint64_t> max_samples;
    Object* root = nullptr;
    Bytes data;
    // After `Too_Deep`: the deepest level of its objects (the top object's
    // children are level 1), or 0 when a property nests too deep.
    uint64_t levels = 0;

    // Storage of everything above.
    std::deque<Archive_Metadata> metadata_store;
    std::deque<Object> object_store;
    uint64_t budget = 0;  // bytes of structure left to read
};

// What the instances of an archive may copy in all (objects, properties and
// stored samples), beyond which the rest are left unplaced (`Too_Many`): a
// few bytes of instances of instances could otherwise stand for any number
// of objects.
inline uint64_t instance_budget(uint64_t archive_bytes) { return 4 * archive_bytes + READ_BUDGET_SLACK; }

// Loads `bytes`; on failure the archive is left empty. Instances are placed
// as the format's library reads them (an instance's objects are its
// source's, below the instance's parent); one that cannot be placed is no
// damage: it keeps its state for the import to say.
Error load_ogawa_archive_from_data(Bytes bytes, Archive& archive);

// Building blocks, exposed for tests.
Error get_group_from_offset(Bytes bytes, uint64_t ref, Group& out);
Error get_data_from_offset(Bytes bytes, uint64_t ref, Bytes& out);
const Archive_Metadata* deserialize_metadata(Archive& a, Bytes text);
Error read_indexed_metadata(Archive& a, Bytes block);
Error read_time_samples_and_max(Bytes block, std::vector<Time_Sampling>& samplings, std::vector<uint64_t>& max_samples);
// The records of a compound's property headers block, appended to `out`.
Error read_property_headers(Archive& a, Bytes block, std::vector<Property>& out);

}  // namespace alembic
