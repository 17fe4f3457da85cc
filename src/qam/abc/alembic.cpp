// The Ogawa archive reader.

#include "qam/abc/alembic.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <source_location>
#include <unordered_set>

namespace alembic {
namespace {

// Structural failures leave one line on standard error saying where.
Error corrupted(std::source_location at = std::source_location::current()) {
    // The default argument is evaluated where corrupted() is called, so the position printed is
    // that of the check that failed, not of this helper.
    std::fprintf(stderr, "%s(%u:%u) %s: Corrupted_Data\n", at.file_name(), unsigned(at.line()),
                 unsigned(at.column()), at.function_name());
    return Error::Corrupted_Data;
}

// Subtracts instead of adding, so a huge size cannot wrap round: offset 10 and size 2^64 - 1 in
// 100 bytes compares the size with 90 and fails, where the sum would have wrapped to 9. An empty
// range at the very end fits.
bool fits(uint64_t offset, uint64_t size, uint64_t total) { return offset <= total && size <= total - offset; }

// Charges structure read against the archive's budget.
bool spend(Archive& a, uint64_t bytes) {
    // A refused charge leaves the budget as it was; a charge equal to what is left is accepted and
    // brings it to 0.
    if (bytes > a.budget) return false;
    a.budget -= bytes;
    return true;
}

// A size-coded number: u8, u16 or u32 by the hint, absent for 3. A number
// that does not fit reads 0 and consumes nothing.
uint32_t read_sized(Bytes b, size_t& pos, uint32_t hint) {
    const size_t width = hint == 0 ? 1 : hint == 1 ? 2 : hint == 2 ? 4 : 0;
    if (width == 0 || !fits(pos, width, b.size())) return 0;
    uint32_t v = 0;
    // Lowest byte first: with hint 1 the bytes 34 12 (hex) give 0x1234.
    for (size_t i = 0; i < width; ++i) v |= uint32_t(b[pos + i]) << (8 * i);
    pos += width;
    return v;
}

// `depth`: the object's level below the top object; a compound's, how deep
// it lies among its object's compound properties.
Error read_object_data(Archive& a, Group group, Object* parent, int depth, Object*& out);
// Declared ahead because compounds nest: populate_properties calls this for a compound member, and
// this calls populate_properties for the members it has just read.
Error read_compound_property_data(Archive& a, Group group, int depth, Compound_Property_Data& out);

// Reads the stored blocks of a scalar or array property from its group. A scalar's group holds one
// data reference per block; an array's holds two, the data at slot 2b and the dimensions at 2b +
// 1. One generic lambda fills both kinds of data, with the array-specific part compiled in by
// type.
Error read_sampled(Archive& a, Group g, Property& p, bool array) {
    const uint64_t n = p.next_sample_index;
    auto fill = [&](auto& d) -> Error {
        d.group = {};
        // This pointer goes into the vector of properties, which therefore must not grow
        // afterwards; the compound reader parses all its headers before it reads the first sample.
        d.header = &p;
        d.num_samples = n;
        d.is_constant = p.first_changed_index == 0;
        d.first_changed = p.first_changed_index;
        d.last_changed = p.last_changed_index;
        // A scalar with an empty group counts as having no samples, whatever its header says. An
        // array in that state goes on and fails the slot check below, unless its header gives zero
        // samples.
        if (n == 0 || (!array && g.empty())) {
            d.num_samples = 0;
            return Error::None;
        }
        // Samples that share a stored block (constant properties) cost
        // nothing in the file, but every reader of them works per sample.
        if (!spend(a, n)) return corrupted();
        // Positions 0 .. highest mapped; the mapping never decreases.
        const uint64_t top = d.stored_index(n - 1);
        // With 10 samples that change from 2 to 4, sample 9 maps to block 3, so a scalar needs 4
        // slots and an array 8.
        const uint64_t slots = array ? 2 * top + 2 : top + 1;
        if (slots > g.size()) return corrupted();
        // Charged before the resize, so the blocks are paid for before memory is taken for them.
        if (!spend(a, 16 * (top + 1))) return corrupted();
        d.stored.resize(top + 1);
        for (uint64_t b = 0; b <= top; ++b) {
            Bytes block;
            if (Error e = get_data_from_offset(a.data, g[array ? 2 * b : b], block); e != Error::None) return e;
            auto& s = d.stored[b];
            if (!block.empty()) {
                // A non-empty block starts with its 16-byte digest and the rest is sample data, so
                // a block of exactly 16 bytes is a valid sample without data. An empty block
                // leaves the key and data at their defaults.
                if (block.size() < 16) return corrupted();
                std::memcpy(s.key.digest.data(), block.data(), 16);
                s.key.num_bytes = 16;
                s.data = block.subspan(16);
            }
            if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Array_Sample>) {
                Bytes dims;
                if (Error e = get_data_from_offset(a.data, g[2 * b + 1], dims); e != Error::None) return e;
                const int size = pod_data_size(p.data_type.pod);
                if (!dims.empty() && size > 0 && p.data_type.extent != 0) {
                    // Dimensions are 8 bytes each and a trailing part is dropped: 20 bytes keep
                    // 16. Fewer than 8 leave none, and the count is then set to 0.
                    s.dims_raw = dims.subspan(0, dims.size() / 8 * 8);
                    if (s.dims_raw.empty()) s.computed_dim = 0;
                } else if (!block.empty() && size > 0 && p.data_type.extent != 0) {
                    // Without stored dimensions the element count comes from the data: 120 bytes
                    // of 4-byte values with extent 3 make 10 elements. The tests on size and
                    // extent keep the divisor from being zero.
                    s.computed_dim = s.data.size() / (uint64_t(p.data_type.extent) * uint64_t(size));
                }
            }
        }
        return Error::None;
    };
    if (array) return fill(p.data.emplace<Array_Property_Data>());
    return fill(p.data.emplace<Scalar_Property_Data>());
}

// Fills in the properties whose headers are already parsed. Header i belongs to reference i of the
// compound's group, so the properties must still be in file order here.
Error populate_properties(Archive& a, Compound_Property_Data& c, int depth) {
    for (size_t i = 0; i < c.properties.size(); ++i) {
        Property& p = c.properties[i];
        // A property without its group, or with one outside the bytes, makes
        // the archive corrupt: a cut-off file must not load with holes.
        if (i >= c.group.size()) return corrupted();
        Group g;
        if (Error e = get_group_from_offset(a.data, c.group[i], g); e != Error::None) return e;
        // The 8 is the group's count word, the rest its references. The charge is made on each
        // visit, so a group reached again and again, or one that contains itself, runs the budget
        // down instead of being read without end.
        if (!spend(a, 8 + g.raw.size())) return corrupted();
        switch (p.type) {
            case Property_Type::Compound: {
                // Bounds the mutual recursion with read_compound_property_data. It returns without
                // the corrupted() message, because the loader treats excess depth differently from
                // damage.
                if (depth >= MAX_DEPTH) return Error::Too_Deep;
                auto& nested = p.data.emplace<Compound_Property_Data>();
                if (Error e = read_compound_property_data(a, g, depth + 1, nested); e != Error::None) return e;
                break;
            }
            case Property_Type::Scalar:
            case Property_Type::Array:
                if (Error e = read_sampled(a, g, p, p.type == Property_Type::Array); e != Error::None) return e;
                break;
        }
    }
    return Error::None;
}

}  // namespace

// Parses the packed headers of one compound. Each is an info word, then the sample fields its bits
// announce, then the name and perhaps inline metadata. Most fields have a width or presence that
// depends on the info word, so they must be read in exactly this order. For instance 0x30A1 is
// kind 1 with hint 0 (one-byte numbers), pod 10, extent 3 and metadata index 0.
Error read_property_headers(Archive& a, Bytes b, std::vector<Property>& out) {
    size_t pos = 0;
    while (pos < b.size()) {
        if (!fits(pos, 4, b.size())) return corrupted();
        const uint32_t info = read_u32(b.data() + pos);
        pos += 4;
        Property p;
        p.is_scalar_like = info & 1;
        const uint32_t kind = info & 3;
        const uint32_t hint = (info >> 2) & 3;
        // Kind 0 carries no sample fields; its name length follows the info word directly.
        if (kind != 0) {
            // Kinds 2 and 3 both load as arrays; is_scalar_like, taken from bit 0, still tells
            // them apart.
            p.type = kind == 1 ? Property_Type::Scalar : Property_Type::Array;
            const uint32_t pod = (info >> 4) & 0xF;
            // Four bits can hold up to 15, so 14 and 15 are turned away before the cast to the
            // enum.
            if (pod >= 14) return corrupted();
            p.data_type.pod = Plain_Old_Data_Type(pod);
            // The cast keeps bits 12 to 19 and drops the metadata index that lies above them.
            p.data_type.extent = uint8_t(info >> 12);
            p.is_homogenous = info & (1u << 10);
            p.next_sample_index = read_sized(b, pos, hint);
            if (info & (1u << 9)) {
                p.first_changed_index = read_sized(b, pos, hint);
                p.last_changed_index = read_sized(b, pos, hint);
            } else if (info & (1u << 11)) {
                // With both ends at 0, stored_index maps all samples to block 0: the property is
                // constant.
                p.first_changed_index = p.last_changed_index = 0;
            } else {
                // With neither bit set each sample has a block of its own. For 5 samples the range
                // is 1 to 4, and stored_index then gives 0, 1, 2, 3, 4.
                p.first_changed_index = 1;
                p.last_changed_index = p.next_sample_index - 1;
            }
            if (info & (1u << 8)) p.time_sampling_index = read_sized(b, pos, hint);
            // An index outside the table is not an error; the pointer is just not set. As it goes
            // into the vector's storage, the table must be complete before any header is parsed.
            if (p.time_sampling_index < a.time_samplings.size())
                p.time_sampling = &a.time_samplings[p.time_sampling_index];
        }
        const uint32_t name_length = read_sized(b, pos, hint);
        if (!fits(pos, name_length, b.size())) return corrupted();
        // The name is a view into the archive's bytes, not a copy, so those bytes must outlive the
        // property.
        p.name = {reinterpret_cast<const char*>(b.data() + pos), name_length};
        pos += name_length;
        const uint32_t meta_index = (info >> 20) & 0xFF;
        // 255 means the metadata text follows inline; other values index the shared table, whose
        // entry 0 is the empty metadata.
        if (meta_index == 255) {
            const uint32_t length = read_sized(b, pos, hint);
            if (!fits(pos, length, b.size())) return corrupted();
            p.metadata = deserialize_metadata(a, b.subspan(pos, length));
            pos += length;
        } else {
            if (meta_index >= a.indexed_metadata.size()) return corrupted();
            p.metadata = a.indexed_metadata[meta_index];
        }
        out.push_back(std::move(p));
    }
    return Error::None;
}

namespace {

// Reads one compound: the headers first, from the data block in the last slot of its group, then
// the members from the slots before it. A group that is empty or ends in something other than data
// is a compound without properties, not an error.
Error read_compound_property_data(Archive& a, Group group, int depth, Compound_Property_Data& out) {
    out.group = group;
    if (group.empty() || !(group[group.size() - 1] & DATA_BIT)) return Error::None;
    Bytes headers;
    if (Error e = get_data_from_offset(a.data, group[group.size() - 1], headers); e != Error::None) return e;
    if (!spend(a, headers.size())) return corrupted();
    if (Error e = read_property_headers(a, headers, out.properties); e != Error::None) return e;
    out.property_map.reserve(2 * out.properties.size());
    // When two properties share a name, both stay in the list but the map leads to the later one.
    for (size_t i = 0; i < out.properties.size(); ++i) out.property_map[out.properties[i].name] = i;
    return populate_properties(a, out, depth);
}

Error read_object_headers(Archive& a, Bytes b, std::vector<Object_Header>& out) {
    // The last 32 bytes of the block are not headers and are cut off before parsing; a block with
    // no more than that describes no children.
    if (b.size() <= 32) return Error::None;
    b = b.first(b.size() - 32);
    size_t pos = 0;
    while (pos < b.size()) {
        if (!fits(pos, 4, b.size())) return corrupted();
        const uint32_t name_length = read_u32(b.data() + pos);
        pos += 4;
        // The extra 1 covers the metadata index byte after the name, which is why that byte is
        // read below without a check of its own. Widening first keeps a length of 0xFFFFFFFF from
        // wrapping to 0.
        if (!fits(pos, uint64_t(name_length) + 1, b.size())) return corrupted();
        Object_Header h;
        h.name = {reinterpret_cast<const char*>(b.data() + pos), name_length};
        pos += name_length;
        const uint8_t index = b[pos++];
        if (index != 255) {
            if (index >= a.indexed_metadata.size()) return corrupted();
            h.metadata = a.indexed_metadata[index];
        } else {
            if (!fits(pos, 4, b.size())) return corrupted();
            // Inline lengths are a full u32 here, unlike in property headers, where the hint sets
            // their width.
            const uint32_t length = read_u32(b.data() + pos);
            pos += 4;
            if (!fits(pos, length, b.size())) return corrupted();
            h.metadata = deserialize_metadata(a, b.subspan(pos, length));
            pos += length;
        }
        // Only marks the header. The source is looked up by Instance_Placer once the whole tree is
        // loaded, since it may lie anywhere in it.
        if (h.metadata && h.metadata->get("isInstance") == "1") h.instance = Instance::Unresolved;
        out.push_back(h);
    }
    return Error::None;
}

// Reads an object and, by recursion, those below it. Slot 0 of its group is the property compound,
// slots 1 onward the children in header order, and the last slot the data block of child headers.
Error read_object_data(Archive& a, Group group, Object* parent, int depth, Object*& out) {
    // This reference is still used after the recursion has added more objects, and parents and
    // headers keep such addresses, so object_store must be a container whose elements stay put as
    // it grows.
    Object& o = a.object_store.emplace_back();
    out = &o;
    o.parent = parent;
    o.group = group;
    if (depth > MAX_DEPTH) return Error::Too_Deep;
    if (!group.empty() && (group[group.size() - 1] & DATA_BIT)) {
        Bytes headers;
        if (Error e = get_data_from_offset(a.data, group[group.size() - 1], headers); e != Error::None) return e;
        if (!spend(a, headers.size())) return corrupted();
        // All child headers are in place before the first child is read, because the recursion
        // writes through a reference to an element of this vector.
        if (Error e = read_object_headers(a, headers, o.children); e != Error::None) return e;
        o.child_map.reserve(2 * o.children.size());
        // As with properties, the later of two children with the same name wins in the map.
        for (size_t i = 0; i < o.children.size(); ++i) o.child_map[o.children[i].name] = i;
    }
    if (!group.empty() && !(group[0] & DATA_BIT)) {
        Group g;
        if (Error e = get_group_from_offset(a.data, group[0], g); e != Error::None) return e;
        // Children and properties are charged per visit too, so shared groups are paid for each
        // time they are read.
        if (!spend(a, 8 + g.raw.size())) return corrupted();
        if (Error e = read_compound_property_data(a, g, 0, o.properties); e != Error::None) return e;
    }
    // A child needs its group at slot i + 1, before the headers block.
    if (o.children.size() + 1 > group.size() && !o.children.empty()) return corrupted();
    for (size_t i = 0; i < o.children.size(); ++i) {
        Group g;
        if (Error e = get_group_from_offset(a.data, group[i + 1], g); e != Error::None) return e;
        if (!spend(a, 8 + g.raw.size())) return corrupted();
        if (Error e = read_object_data(a, g, &o, depth + 1, o.children[i].object); e != Error::None) return e;
    }
    return Error::None;
}

// How deep the objects below `top` nest, walked without recursion over
// their groups alone, each charged to the budget as the read charges it (so
// a cycle runs out of it and is damage); `Too_Deep`'s words say the number.
Error measure_levels(Archive& a, Group top, uint64_t& levels) {
    levels = 0;
    // The top object is level 0, so a chain of top, child and grandchild measures 2. The pending
    // list lives on the heap, so nesting far beyond MAX_DEPTH does not use up the call stack.
    std::vector<std::pair<Group, uint64_t>> pending{{top, 0}};
    std::vector<Object_Header> children;
    while (!pending.empty()) {
        const auto [group, level] = pending.back();
        pending.pop_back();
        levels = std::max(levels, level);
        if (group.empty() || !(group[group.size() - 1] & DATA_BIT)) continue;
        Bytes headers;
        if (Error e = get_data_from_offset(a.data, group[group.size() - 1], headers); e != Error::None) return e;
        if (!spend(a, headers.size())) return corrupted();
        // The vector is reused between objects, and read_object_headers appends, so the previous
        // object's children have to go first.
        children.clear();
        if (Error e = read_object_headers(a, headers, children); e != Error::None) return e;
        if (children.size() + 1 > group.size() && !children.empty()) return corrupted();
        for (size_t i = 0; i < children.size(); ++i) {
            Group g;
            if (Error e = get_group_from_offset(a.data, group[i + 1], g); e != Error::None) return e;
            if (!spend(a, 8 + g.raw.size())) return corrupted();
            pending.emplace_back(g, level + 1);
        }
    }
    return Error::None;
}

// Places the instances of a loaded archive. An instance becomes a copy of
// its source's objects below its own parent, as the format's library reads
// it; the copies share the source's names, metadata and sample bytes (views
// into the archive) and differ only in where they stand. Instances inside a
// source are placed before the source is copied, so a copy holds what its
// source holds; an instance that leads back to itself, through its source's
// objects or through the path it names, is a cycle. Every copied object,
// property and stored sample is charged to `budget`.
class Instance_Placer {
public:
    Instance_Placer(Archive& a, uint64_t budget) : a_(a), budget_(budget) {}

    void place_all() {
        std::vector<Object*> pending{a_.root};
        while (!pending.empty()) {
            Object* o = pending.back();
            pending.pop_back();
            // Placing changes a header's fields but does not resize the list being walked. An
            // instance that could not be placed keeps its reason as its state, so it is neither
            // tried again nor entered.
            for (Object_Header& h : o->children) {
                if (h.instance == Instance::Unresolved) place(h);
                // A placed copy holds only instances already placed.
                if (h.instance == Instance::None && h.object) pending.push_back(h.object);
            }
        }
    }

private:
    Archive& a_;
    // What is left for copying, apart from the archive's read budget. One unit pays for an object,
    // a child header, a property or a stored sample.
    uint64_t budget_;
    int nesting_ = 0;  // places waiting on the one being made
    // Objects below which every instance is placed (or found unplaceable):
    // a source many instances share is walked once.
    std::unordered_set<const Object*> settled_;

    // The source path an instance names: its ".instanceSource" string, up
    // to its terminating NUL.
    static std::string_view source_of(const Object_Header& h) {
        if (!h.object) return {};
        const auto it = h.object->properties.property_map.find(".instanceSource");
        if (it == h.object->properties.property_map.end() || it->second >= h.object->properties.properties.size())
            return {};
        const Property& p = h.object->properties.properties[it->second];
        const auto* d = std::get_if<Scalar_Property_Data>(&p.data);
        // The path must be a string scalar with at least one sample. Anything else gives an empty
        // path, which place() reports as No_Source.
        if (!d || p.data_type.pod != Plain_Old_Data_Type::String || d->empty()) return {};
        const Bytes bytes = d->sample(0).data;
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return text.substr(0, text.find('\0'));
    }

    // The header `path` names from the top object, placing the instances
    // it passes through; null when no object is there. `cycle` is set when
    // the way passes an instance still being placed.
    Object_Header* find(std::string_view path, bool& cycle) {
        Object* at = a_.root;
        Object_Header* found = nullptr;
        // A leading slash is skipped, so "/a/b" looks up "a" among the top object's children and
        // then "b" among those of "a".
        size_t pos = path.starts_with('/') ? 1 : 0;
        while (at) {
            const size_t slash = path.find('/', pos);
            const std::string_view name = path.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
            const auto it = at->child_map.find(name);
            if (it == at->child_map.end() || it->second >= at->children.size()) return nullptr;
            found = &at->children[it->second];
            // The last name is returned in whatever state it is, even unresolved; place() deals
            // with that itself.
            if (slash == std::string_view::npos) return found;
            // The names below an instance come from its source, so the instance has to be placed
            // before the path can go on through it.
            if (found->instance == Instance::Unresolved) place(*found);
            if (found->instance == Instance::Placing) {
                cycle = true;
                return nullptr;
            }
            // A path through an instance that could not be placed leads nowhere, and the caller
            // reports Missing_Source.
            if (found->instance != Instance::None && found->instance != Instance::Placed) return nullptr;
            at = found->object;
            pos = slash + 1;
        }
        return nullptr;
    }

    // Places the instances below `o` (its own objects and theirs); false
    // when one of them is still being placed: placing `o` would need itself.
    bool place_within(Object* o) {
        // Results are remembered only on success: the early return for a cycle below skips the
        // insert, so such an object is walked again when asked for later.
        if (settled_.count(o)) return true;
        std::vector<Object*> pending{o};
        while (!pending.empty()) {
            Object* at = pending.back();
            pending.pop_back();
            for (Object_Header& h : at->children) {
                if (h.instance == Instance::Unresolved) place(h);
                if (h.instance == Instance::Placing) return false;
                if (h.instance == Instance::None && h.object) pending.push_back(h.object);
            }
        }
        settled_.insert(o);
        return true;
    }

    bool charge(uint64_t units) {
        if (units > budget_) return false;
        budget_ -= units;
        return true;
    }

    // What copying a compound costs: each property and stored sample.
    static uint64_t cost(const Compound_Property_Data& c) {
        // Nested compounds are counted in full. Two properties, one a scalar with 3 stored samples
        // and the other a compound holding an array with 2, cost 2 + 3 + (1 + 2) = 8.
        uint64_t n = c.properties.size();
        for (const Property& p : c.properties) {
            if (const auto* s = std::get_if<Scalar_Property_Data>(&p.data)) n += s->stored.size();
            if (const auto* s = std::get_if<Array_Property_Data>(&p.data)) n += s->stored.size();
            if (const auto* s = std::get_if<Compound_Property_Data>(&p.data)) n += cost(*s);
        }
        return n;
    }

    // A copy of `source` and its objects below `parent`, the copy at
    // `depth`; null with `why` set when it would nest too deep or cost more
    // than is left.
    Object* copy(const Object& source, Object* parent, int depth, Instance& why) {
        if (depth > MAX_DEPTH) {
            why = Instance::Too_Deep;
            return nullptr;
        }
        // Paid before the object is made, so a refused copy adds nothing for this level. Objects
        // already copied stay in object_store, but the instance does not point to them, as place()
        // stores the result only on success.
        if (!charge(1 + source.children.size() + cost(source.properties))) {
            why = Instance::Too_Many;
            return nullptr;
        }
        Object& o = a_.object_store.emplace_back();
        o.parent = parent;
        o.group = source.group;
        // The map holds positions in the child list, not pointers, so it is valid for the copy as
        // it stands.
        o.child_map = source.child_map;
        o.children = source.children;
        o.properties = source.properties;
        // The copied headers still point at the source's children; each is replaced by a copy of
        // its own, while a header without an object stays that way.
        for (Object_Header& c : o.children)
            if (c.object && !(c.object = copy(*c.object, &o, depth + 1, why))) return nullptr;
        return &o;
    }

    void place(Object_Header& h) {
        // Set before the source is looked up, so that a search which comes back to this header
        // sees it in progress and reports a cycle. The lambda's result replaces the mark on each
        // way out.
        h.instance = Instance::Placing;
        h.instance_source = source_of(h);
        h.instance = [&] {
            if (h.instance_source.empty()) return Instance::No_Source;
            // Placing calls itself through find, place_within and the source's own placing; this
            // bounds that recursion. Returns after the increment go through done, which keeps the
            // count balanced.
            if (nesting_ >= MAX_DEPTH) return Instance::Too_Deep;
            ++nesting_;
            const auto done = [&](Instance i) {
                --nesting_;
                return i;
            };
            bool cycle = false;
            Object_Header* source = find(h.instance_source, cycle);
            if (cycle) return done(Instance::Cycle);
            if (!source || !source->object) return done(Instance::Missing_Source);
            // A source that is an instance itself is placed first; one that
            // cannot be placed leaves this one unplaced for the same reason.
            if (source->instance == Instance::Unresolved) place(*source);
            // The state after the attempt above decides. A source without a path of its own counts
            // as missing for this instance; the remaining failures are passed on unchanged.
            switch (source->instance) {
                case Instance::None:
                case Instance::Placed: break;
                case Instance::Placing: return done(Instance::Cycle);
                case Instance::No_Source: return done(Instance::Missing_Source);
                default: return done(source->instance);
            }
            // Even a single object costs 1, so with nothing left the walk below the source is
            // skipped.
            if (budget_ == 0) return done(Instance::Too_Many);
            // An instance at "/a/b" that names "/a" ends here: the walk below "a" meets "b" still
            // marked Placing.
            if (!place_within(source->object)) return done(Instance::Cycle);
            int depth = 0;
            // Counts parent links as read_object_data counts depth, with the top object at 0, so
            // an instance directly below it is at depth 1.
            for (const Object* o = h.object; o && o->parent; o = o->parent) ++depth;
            Instance why = Instance::Placed;
            Object* placed = copy(*source->object, h.object ? h.object->parent : nullptr, depth, why);
            if (!placed) return done(why);
            // The header keeps its own name and place under its parent; the object and the
            // metadata now come from the source.
            h.object = placed;
            h.metadata = source->metadata;
            return done(Instance::Placed);
        }();
    }
};

}  // namespace

std::string_view error_name(Error e) {
    switch (e) {
        case Error::None: return "None";
        case Error::Invalid_File: return "Invalid_File";
        case Error::Unsupported_Format: return "Unsupported_Format";
        case Error::Invalid_Version: return "Invalid_Version";
        case Error::Corrupted_Data: return "Corrupted_Data";
        case Error::Invalid_Metadata: return "Invalid_Metadata";
        case Error::Too_Deep: return "Too_Deep";
    }
    // Reached by a value outside the enumerators. Without a default case, compilers that warn
    // about unhandled enumerators will point here when one is added.
    return "Unknown";
}

// Builds the number from bytes, lowest first, so neither alignment nor the host's byte order
// matters. The caller must have checked that 8 bytes are there.
uint64_t read_u64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint32_t read_u32(const uint8_t* p) {
    // The casts come before the shifts, as shifting a promoted byte by 24 could overflow a signed
    // int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

const std::string_view* Archive_Metadata::find(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}
// An absent key and an empty value look the same here; find() tells them apart.
std::string_view Archive_Metadata::get(std::string_view key) const {
    const std::string_view* v = find(key);
    return v ? *v : std::string_view();
}

// Maps a sample number to the position of its stored block. With changes from 2 to 4, samples 0
// and 1 use block 0, sample 2 block 1, sample 3 block 2, and sample 4 and all later ones block 3.
template <class Sample>
uint64_t Sampled_Property_Data<Sample>::stored_index(uint64_t w) const {
    const uint64_t f = first_changed, l = last_changed;
    if (w < f || (f == 0 && l == 0)) return 0;
    if (w < l) return w - f + 1;
    // A range whose end lies before its start would wrap in unsigned arithmetic, so it maps to
    // block 0.
    return l >= f ? l - f + 1 : 0;
}
// The member's body is in this file, so both sample types are instantiated here for other files to
// link against.
template struct Sampled_Property_Data<Scalar_Sample>;
template struct Sampled_Property_Data<Array_Sample>;

Error get_group_from_offset(Bytes bytes, uint64_t ref, Group& out) {
    out = {};
    // Reference 0 stands for an empty group and is no error.
    if (ref == 0) return Error::None;
    if (!fits(ref, 8, bytes.size())) return corrupted();
    const uint64_t n = read_u64(bytes.data() + ref);
    // Divides the room left instead of multiplying the count, which could wrap. With 40 bytes and
    // a group at 16, at most (40 - 16 - 8) / 8 = 2 references fit.
    if (n > (bytes.size() - ref - 8) / 8) return corrupted();
    out.raw = bytes.subspan(ref + 8, 8 * n);
    return Error::None;
}

Error get_data_from_offset(Bytes bytes, uint64_t ref, Bytes& out) {
    out = {};
    // The top-level kind flag is masked off to get the position; as with groups, position 0 means
    // empty.
    const uint64_t offset = ref & ~DATA_BIT;
    if (offset == 0) return Error::None;
    if (!fits(offset, 8, bytes.size())) return corrupted();
    const uint64_t s = read_u64(bytes.data() + offset);
    if (!fits(offset + 8, s, bytes.size())) return corrupted();
    out = bytes.subspan(offset + 8, s);
    return Error::None;
}

// Splits "key=value" pieces at semicolons. Only the first equals sign of a piece separates, so a
// value may contain more, and a piece without one becomes a key with an empty value. Of repeated
// keys the first wins: "a=1;b=2;a=3" keeps a=1 and b=2.
const Archive_Metadata* deserialize_metadata(Archive& a, Bytes text) {
    // The address is handed out and kept by headers, so metadata_store must not move its elements
    // as it grows.
    Archive_Metadata& m = a.metadata_store.emplace_back();
    const std::string_view t(reinterpret_cast<const char*>(text.data()), text.size());
    size_t start = 0;
    while (start < t.size()) {
        size_t end = t.find(';', start);
        if (end == std::string_view::npos) end = t.size();
        const std::string_view piece = t.substr(start, end - start);
        const size_t eq = piece.find('=');
        const std::string_view key = piece.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        if (!m.find(key)) m.entries.emplace_back(key, value);
        start = end + 1;
    }
    return &m;
}

Error read_indexed_metadata(Archive& a, Bytes block) {
    // The first pass checks each length byte against the block and counts the texts, so the second
    // can read without checks and a bad block adds no entries.
    size_t count = 0;
    for (size_t pos = 0; pos < block.size(); ++count) {
        const size_t length = block[pos];
        if (!fits(pos + 1, length, block.size())) return Error::Invalid_Metadata;
        pos += 1 + length;
    }
    a.indexed_metadata.reserve(count + 1);
    // Index 0 is the empty metadata, so the block's texts are numbered from 1.
    a.indexed_metadata.push_back(&a.metadata_store.emplace_back());
    for (size_t pos = 0; pos < block.size();) {
        const size_t length = block[pos];
        a.indexed_metadata.push_back(deserialize_metadata(a, block.subspan(pos + 1, length)));
        pos += 1 + length;
    }
    return Error::None;
}

// Reads records of a u32 sample maximum, a double at byte 4, a u32 count at byte 12 and that many
// doubles from byte 16; two times make a record of 32 bytes. A first pass checks all records, so
// the output vectors are untouched when the block is corrupt.
Error read_time_samples_and_max(Bytes block, std::vector<Time_Sampling>& samplings,
                                std::vector<uint64_t>& max_samples) {
    auto f64_at = [&](size_t pos) {
        const uint64_t bits = read_u64(block.data() + pos);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    };
    size_t count = 0;
    for (size_t pos = 0; pos < block.size(); ++count) {
        if (!fits(pos, 16, block.size())) return corrupted();
        const double tpc = f64_at(pos + 4);
        // Written as a negation so that a NaN, for which both comparisons are false, is refused as
        // well.
        if (!(tpc >= 0 && tpc <= ACYCLIC_TIME_PER_CYCLE)) return corrupted();
        const uint64_t n = read_u32(block.data() + pos + 12);
        if (!fits(pos + 16, 8 * n, block.size())) return corrupted();
        pos += 16 + 8 * n;
    }
    samplings.reserve(count);
    max_samples.reserve(count);
    for (size_t pos = 0; pos < block.size();) {
        max_samples.push_back(read_u32(block.data() + pos));
        Time_Sampling ts;
        ts.type.time_per_cycle = f64_at(pos + 4);
        ts.type.num_samples_per_cycle = ts.type.time_per_cycle == ACYCLIC_TIME_PER_CYCLE ? UINT32_MAX : 1;
        const uint64_t n = read_u32(block.data() + pos + 12);
        for (uint64_t i = 0; i < n; ++i) ts.sample_times.push_back(f64_at(pos + 16 + 8 * i));
        samplings.push_back(std::move(ts));
        pos += 16 + 8 * n;
    }
    return Error::None;
}

// Loads in order of dependence: version, time samplings and indexed metadata, then the object tree
// that refers to them, and last the instances. The archive keeps views into `bytes`, so the caller
// must keep them alive as long as the archive is used.
Error load_ogawa_archive_from_data(Bytes bytes, Archive& archive) {
    archive = Archive{};
    Archive& a = archive;
    // Clears whatever was loaded so far, so that a failed load does not leave a partial tree
    // behind.
    auto fail = [&](Error e) {
        archive = Archive{};
        return e;
    };
    if (bytes.size() < 17) return fail(Error::Invalid_File);
    if (std::memcmp(bytes.data(), "Ogawa", 5) != 0) return fail(Error::Unsupported_Format);
    const uint64_t root_offset = read_u64(bytes.data() + 8);
    if (root_offset > bytes.size()) return fail(corrupted());
    // Structure read more than once (shared or cyclic groups) draws on this.
    a.budget = 4 * uint64_t(bytes.size()) + READ_BUDGET_SLACK;
    Group root;
    if (Error e = get_group_from_offset(bytes, root_offset, root); e != Error::None) return fail(e);
    // Stays -1 when the root lacks the expected slots or the version block is not 4 bytes long,
    // and then fails the version check below.
    a.archive_version = -1;
    if (root.size() >= 6 && (root[0] & DATA_BIT) && (root[1] & DATA_BIT) && !(root[2] & DATA_BIT) &&
        (root[3] & DATA_BIT) && (root[4] & DATA_BIT) && (root[5] & DATA_BIT)) {
        Bytes v;
        if (Error e = get_data_from_offset(bytes, root[0], v); e != Error::None) return fail(e);
        if (v.size() == 4) a.archive_version = int32_t(read_u32(v.data()));
    }
    if (a.archive_version != 0) return fail(Error::Invalid_Version);
    // The version can be 0 only if the shape test above passed, so root slots 1 to 5 are known to
    // exist from here on.
    Bytes v;
    if (Error e = get_data_from_offset(bytes, root[1], v); e != Error::None) return fail(e);
    a.library_version = v.size() == 4 ? int32_t(read_u32(v.data())) : 0;
    // A version block of the wrong size was read as 0 and is refused here too.
    if (a.library_version < 9999) return fail(Error::Invalid_Version);

    Bytes block;
    if (Error e = get_data_from_offset(bytes, root[4], block); e != Error::None) return fail(e);
    if (Error e = read_time_samples_and_max(block, a.time_samplings, a.max_samples); e != Error::None) return fail(e);
    if (Error e = get_data_from_offset(bytes, root[5], block); e != Error::None) return fail(e);
    if (Error e = read_indexed_metadata(a, block); e != Error::None) return fail(e);
    if (Error e = get_data_from_offset(bytes, root[3], block); e != Error::None) return fail(e);
    if (!block.empty()) a.metadata = deserialize_metadata(a, block);
    // Set before the tree is read, because the object and property readers resolve their
    // references against it.
    a.data = bytes;
    Group top;
    if (Error e = get_group_from_offset(bytes, root[2], top); e != Error::None) return fail(e);
    if (Error e = read_object_data(a, top, nullptr, 0, a.root); e != Error::None) {
        if (e != Error::Too_Deep) return fail(e);
        // How deep, for the words; a property that nests too deep leaves
        // the objects within the limit (0 says so).
        a.budget = 4 * uint64_t(bytes.size()) + READ_BUDGET_SLACK;
        uint64_t levels = 0;
        if (Error m = measure_levels(a, top, levels); m != Error::None) return fail(m);
        // The order matters: fail resets the whole archive, so the level count has to be written
        // after it.
        fail(e);
        archive.levels = levels > uint64_t(MAX_DEPTH) ? levels : 0;
        return e;
    }
    // An instance that cannot be placed does not fail the load; the reason is left in its header's
    // state.
    Instance_Placer(a, instance_budget(bytes.size())).place_all();
    return Error::None;
}

}  // namespace alembic
