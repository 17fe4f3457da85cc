#include "qam/fbx/accounting.hpp"

#include "qam/fbx/fbx.h"

#include <assimp/scene.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fbx {
namespace {

// Where an assimp message places what it is about: a byte offset in a
// binary file ("offset 0x2afd"), a line in a text file ("line 247").
std::optional<uint64_t> message_place(std::string_view message, bool text) {
    const std::string_view key = text ? "line " : "offset 0x";
    const size_t at = message.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const char* from = message.data() + at + key.size();
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(from, message.data() + message.size(), v, text ? 10 : 16);
    if (ec != std::errc{} || end == from) return std::nullopt;
    return v;
}

// The reader's error about a place inside the geometry's record: assimp
// gave up on that object there and dropped it, whatever else it made. (The
// converter's own complaints, "FBX: ...", are about parts of meshes that
// were kept.)
const std::string* placed_in(const Declared_Mesh& mesh, std::span<const std::string> errors, bool text) {
    for (const std::string& e : errors)
        if (const std::optional<uint64_t> at = message_place(e, text);
            at && *at >= mesh.begin && *at < mesh.end && !e.starts_with("FBX: "))
            return &e;
    return nullptr;
}

// The reader's error about no place (an allocation that failed:
// "std::bad_alloc"); the converter's own complaints ("FBX: ...") are about
// parts of meshes that were kept.
const std::string* unplaced(std::span<const std::string> errors, bool text) {
    for (const std::string& e : errors)
        if (!message_place(e, text) && !e.starts_with("FBX: ")) return &e;
    return nullptr;
}

std::string reason_for(const Declared_Mesh& mesh, std::span<const std::string> errors, bool text) {
    const std::string* e = placed_in(mesh, errors, text);
    if (!e) e = unplaced(errors, text);
    return e ? "the reader dropped it (" + *e + ")" : "the reader dropped it without giving a reason";
}

// A geometry of a name of its own that assimp gives its meshes as it
// stands: printable, without a class prefix or separator.
bool plainly_named(const Declared_Mesh& mesh) {
    const std::string& name = mesh.mesh_name;
    return !mesh.by_node && !name.empty() && mesh.object == "Geometry \"" + name + "\"" &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// A mesh the import keeps: one with a polygon of three corners or more.
// Meshes of points or lines (a "Line" geometry's, or a mesh geometry's
// polygons of one or two corners) stand in for no declared geometry.
bool keeps_polygons(const aiMesh* mesh) {
    if (!mesh || !mesh->mFaces) return false;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
        if (mesh->mFaces[f].mNumIndices >= 3) return true;
    return false;
}

struct Union_Find {
    std::vector<size_t> parent;
    explicit Union_Find(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), size_t(0)); }
    size_t find(size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    }
    void join(size_t a, size_t b) {
        a = find(a);
        b = find(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

// Declared geometries whose meshes may carry names in common: their
// meshes together, and what assimp made of those names.
struct Group {
    size_t owed = 0, made = 0;
    // Meshes known lost: those of plain names missing by name alone, or of
    // geometries the reader said it dropped (which no coincidence of names
    // or counts makes up for).
    size_t firm = 0;
    std::vector<size_t> members;
    size_t short_by() const { return std::max(owed > made ? owed - made : 0, firm); }
};

// A set of at most this many candidates is searched for the one subset
// whose meshes make up a shortfall exactly.
constexpr size_t MAX_SEARCHED = 16;

}  // namespace

std::string lost_geometries(const File_Meshes& file, const aiScene& scene, std::span<const std::string> errors) {
    if (file.meshes.empty()) return {};
    // The meshes made that the import keeps, by name.
    std::vector<bool> kept(scene.mNumMeshes, false);
    std::unordered_map<std::string, size_t> made;
    for (unsigned i = 0; i < scene.mNumMeshes; ++i)
        if (keeps_polygons(scene.mMeshes[i])) {
            kept[i] = true;
            ++made[scene.mMeshes[i]->mName.C_Str()];
        }
    const auto made_of = [&](const std::string& name) {
        const auto it = made.find(name);
        return it == made.end() ? size_t(0) : it->second;
    };
    // A mesh named after a node may carry a number assimp added to keep
    // node names unique ("Cube001", three digits or more of a 32-bit
    // count): its names without such a number.
    std::unordered_map<std::string, std::vector<std::string>> numbered;
    for (const auto& [name, count] : made) {
        size_t digits = 0;
        while (digits < name.size() && digits < 10 && name[name.size() - 1 - digits] >= '0' &&
               name[name.size() - 1 - digits] <= '9')
            ++digits;
        for (size_t n = 3; n <= digits; ++n) numbered[name.substr(0, name.size() - n)].push_back(name);
    }

    // The names each geometry's meshes may carry: its own, or that of a
    // node of a model that carries it (the first one assimp meets), maybe
    // numbered. A geometry's meshes all carry one name.
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> name_at;
    const auto name_index = [&](const std::string& name) {
        const auto [it, fresh] = name_at.try_emplace(name, names.size());
        if (fresh) names.push_back(name);
        return it->second;
    };
    std::vector<std::vector<size_t>> may_carry(file.meshes.size());
    for (size_t g = 0; g < file.meshes.size(); ++g) {
        const Declared_Mesh& mesh = file.meshes[g];
        if (!mesh.by_node) {
            may_carry[g].push_back(name_index(mesh.mesh_name));
            continue;
        }
        for (const std::string& node : mesh.carriers) {
            may_carry[g].push_back(name_index(node));
            if (const auto it = numbered.find(node); it != numbered.end())
                for (const std::string& name : it->second) may_carry[g].push_back(name_index(name));
        }
    }
    // Geometries that may share a name are accounted for together: what
    // they owe by what was made of all their names; and each plain name by
    // what the geometries of that name owe.
    Union_Find joined(names.size());
    for (const std::vector<size_t>& carry : may_carry)
        for (size_t k = 1; k < carry.size(); ++k) joined.join(carry[0], carry[k]);
    std::map<size_t, Group> groups;
    for (size_t n = 0; n < names.size(); ++n) groups[joined.find(n)].made += made_of(names[n]);
    std::unordered_map<std::string, size_t> plain_owed;
    for (size_t g = 0; g < file.meshes.size(); ++g) {
        if (may_carry[g].empty()) continue;
        Group& group = groups[joined.find(may_carry[g][0])];
        group.owed += file.meshes[g].meshes;
        group.members.push_back(g);
        if (plainly_named(file.meshes[g])) plain_owed[file.meshes[g].mesh_name] += file.meshes[g].meshes;
    }
    for (const auto& [name, owed] : plain_owed)
        if (const size_t have = made_of(name); owed > have) groups[joined.find(name_at[name])].firm += owed - have;
    for (auto& [root, group] : groups) {
        size_t dropped = 0;
        for (size_t g : group.members)
            if (placed_in(file.meshes[g], errors, file.text)) dropped += file.meshes[g].meshes;
        group.firm = std::max(group.firm, dropped);
    }
    size_t firm = 0, loose = 0;
    for (const auto& [root, group] : groups) {
        firm += group.firm;
        loose += group.short_by() - group.firm;
    }
    if (firm == 0 && loose == 0) return {};

    // A mesh named like a node that places it, of a name no geometry of the
    // file explains, means that a node's name did not come out as
    // expected: it may be the mesh of a geometry named by its node, lost
    // only to the names, so only what such meshes cannot account for is
    // known lost, and a name assimp forms otherwise never refuses a sound
    // file. Meshes named otherwise (a line's, a shape's) excuse nothing,
    // and neither does any mesh a plain name misses.
    std::unordered_map<std::string, size_t> node_named;
    std::vector<bool> counted(scene.mNumMeshes, false);
    std::vector<const aiNode*> pending{scene.mRootNode};
    while (!pending.empty()) {
        const aiNode* node = pending.back();
        pending.pop_back();
        if (!node) continue;
        for (unsigned a = 0; a < node->mNumMeshes; ++a) {
            const unsigned m = node->mMeshes[a];
            if (m >= scene.mNumMeshes || counted[m] || !kept[m]) continue;
            if (std::string_view(scene.mMeshes[m]->mName.C_Str()) != node->mName.C_Str()) continue;
            counted[m] = true;
            ++node_named[scene.mMeshes[m]->mName.C_Str()];
        }
        for (unsigned c = 0; c < node->mNumChildren; ++c) pending.push_back(node->mChildren[c]);
    }
    std::unordered_set<std::string> explained(names.begin(), names.end());
    explained.insert(file.other_mesh_names.begin(), file.other_mesh_names.end());
    size_t unexplained = 0;
    for (const auto& [name, count] : node_named)
        if (!explained.count(name)) unexplained += std::min(count, made_of(name));
    if (firm == 0 && loose <= unexplained) return {};

    // How a geometry is named: as the file names it, and where its record
    // lies when another geometry is named alike.
    const auto describe = [&](size_t g) {
        const Declared_Mesh& mesh = file.meshes[g];
        std::string text = mesh.object;
        for (size_t o = 0; o < file.meshes.size(); ++o)
            if (o != g && file.meshes[o].object == mesh.object) {
                char place[48];
                std::snprintf(place, sizeof place, file.text ? " (at line %llu)" : " (at offset 0x%llx)",
                              static_cast<unsigned long long>(mesh.begin));
                return text + place;
            }
        return text;
    };
    const std::string* why = unplaced(errors, file.text);
    // Each lost geometry, or each set of candidates, after the first
    // geometry it is about.
    std::vector<std::pair<size_t, std::string>> items;
    for (const auto& [root, group] : groups) {
        const size_t short_by = group.short_by();
        if (short_by == 0 || (group.firm == 0 && loose <= unexplained)) continue;
        // Pinned: a geometry the reader gave up on inside its record, else
        // the only one, else the one subset of the others whose meshes make
        // up the rest of the shortfall.
        std::vector<size_t> pinned, others;
        size_t pinned_meshes = 0;
        for (size_t g : group.members) {
            if (group.members.size() == 1 || placed_in(file.meshes[g], errors, file.text)) {
                pinned.push_back(g);
                pinned_meshes += file.meshes[g].meshes;
            } else {
                others.push_back(g);
            }
        }
        const size_t rest = short_by > pinned_meshes ? short_by - pinned_meshes : 0;
        if (rest > 0 && !others.empty() && others.size() <= MAX_SEARCHED) {
            size_t ways = 0, found = 0;
            for (size_t mask = 1; mask < (size_t(1) << others.size()) && ways < 2; ++mask) {
                size_t sum = 0;
                for (size_t k = 0; k < others.size(); ++k)
                    if (mask >> k & 1) sum += file.meshes[others[k]].meshes;
                if (sum == rest && ways++ == 0) found = mask;
            }
            if (ways == 1) {
                std::vector<size_t> left;
                for (size_t k = 0; k < others.size(); ++k) (found >> k & 1 ? pinned : left).push_back(others[k]);
                others = std::move(left);
                std::sort(pinned.begin(), pinned.end());
                pinned_meshes = rest + pinned_meshes;
            }
        }
        for (size_t g : pinned)
            items.emplace_back(g, describe(g) + " cannot be read: " + reason_for(file.meshes[g], errors, file.text));
        if (pinned_meshes >= short_by || others.empty()) continue;
        // Candidates: the shortfall is theirs, but not whose.
        constexpr size_t listed = 6;
        std::string text;
        size_t owed = 0;
        for (size_t k = 0; k < others.size(); ++k) {
            owed += file.meshes[others[k]].meshes;
            if (k >= listed) continue;
            if (k > 0) text += k + 1 == others.size() ? " or " : ", ";
            text += describe(others[k]);
        }
        if (others.size() > listed) text += " or " + std::to_string(others.size() - listed) + " more";
        text += " cannot be read: the reader dropped " + std::to_string(short_by - pinned_meshes) + " of the " +
                std::to_string(owed) + " meshes they make";
        text += why ? " (" + *why + ")" : " without giving a reason";
        items.emplace_back(others.front(), std::move(text));
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    constexpr size_t named = 4;
    for (size_t k = 0; k < items.size() && k < named; ++k) {
        if (!text.empty()) text += "; ";
        text += items[k].second;
    }
    if (items.size() > named) text += "; and " + std::to_string(items.size() - named) + " more geometries";
    return text;
}

std::string no_mesh_words(const File_Meshes& file) {
    // Each kind of geometry, as the words before and after the names of its
    // geometries (the first, and how many more).
    struct Kind {
        std::string before, after;
        std::vector<const std::string*> objects;
    };
    std::vector<Kind> kinds;
    const auto add = [&](const std::string& before, const std::string& object, const std::string& after = ")") {
        auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const Kind& k) { return k.before == before && k.after == after; });
        if (it == kinds.end()) it = kinds.insert(kinds.end(), {before, after, {}});
        it->objects.push_back(&object);
    };
    // Meshes the file owes of which none became a mesh: their models are
    // hidden (the import leaves hidden meshes out).
    for (const Declared_Mesh& mesh : file.meshes) add("only hidden meshes (", mesh.object);
    for (const Held_Geometry& g : file.geometries) {
        if (g.type == "Shape") continue;  // blend-shape targets belong to their mesh
        if (!g.in_scene) {
            add("geometry linked to nothing in the scene (", g.object);
        } else if (g.type == "Line") {
            add("lines (", g.object);
        } else if (g.type == "Mesh") {
            if (g.polygons > 0) continue;  // its meshes are owed, above
            if (g.lines > 0)
                add("lines (", g.object);
            else if (g.dots > 0)
                add("points (", g.object);
            else if (g.open)
                add("a polygon left open (", g.object, ": no negative index closes it)");
            else if (g.points > 0)
                add("points (", g.object, ": vertices and no polygons)");
            else
                add("an empty mesh (", g.object);
        } else if (g.type.starts_with("Nurbs") || g.type == "TrimNurbsSurface") {
            add("NURBS (", g.object);
        } else {
            add("a geometry of class \"" + g.type + "\", which is no mesh (", g.object);
        }
    }
    if (kinds.empty()) return std::string("it holds no geometry") + FBX_NO_MESH_TO_IMPORT;
    std::string text = "it holds ";
    for (size_t k = 0; k < kinds.size(); ++k) {
        if (k > 0) text += k + 1 == kinds.size() ? " and " : ", ";
        const Kind& kind = kinds[k];
        text += kind.before + *kind.objects.front();
        if (kind.objects.size() > 1) text += " and " + std::to_string(kind.objects.size() - 1) + " more";
        text += kind.after;
    }
    return text + FBX_NO_MESH_TO_IMPORT;
}

std::vector<std::string> geometries_left_out(const File_Meshes& file) {
    std::vector<std::string> out;
    for (const Held_Geometry& g : file.geometries) {
        if (!g.in_scene || g.type == "Shape" || g.type == "Line") continue;
        std::string held;
        if (g.type == "Mesh") {
            if (g.polygons > 0 || g.lines > 0 || g.dots > 0) continue;  // meshes, or said where met
            if (g.open)
                held = "a polygon left open (no negative index closes it), which is not imported";
            else if (g.points > 0)
                held = std::to_string(g.points) + (g.points == 1 ? " vertex" : " vertices") +
                       " and no polygons, which are not imported";
            else
                held = "an empty mesh, which is not imported";
        } else if (g.type.starts_with("Nurbs") || g.type == "TrimNurbsSurface") {
            held = "NURBS, which are not imported";
        } else {
            held = "a geometry of class \"" + g.type + "\", which the import does not read";
        }
        out.push_back("Model \"" + g.model + "\" is left out: it holds " + held);
    }
    return out;
}

}  // namespace fbx
