/*
 * Works out where a movable node sits while it follows an Import node, and leaves it at its own
 * values otherwise. update_transform brings the control pin up to date, then asks
 * node_control_transform for a placement, which joins the import's own placement to the animated
 * mesh or bone matrix from import_xform_from_pin and applies the inherit switches. Models are
 * looked up in a shared list that set_imported_models must fill first; while it is empty, a mesh
 * or bone link gives just the import's placement. append_transform_params prints the transform
 * that the last update left behind.
 */
#include "nodes/transform_control.hpp"

#include "graph/links.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_types.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace nodes {

using namespace graph;

namespace {

// A non-owning view: the caller's array must outlive its use here, and pointers from
// find_imported_model point straight into it.
std::span<const Imported_Model> imported_models;

Mat3f mat3_from_euler_degrees(const std::array<double, 3>& degrees) {
    return mat3_from_quat(quat_from_euler_degrees(degrees));
}

const Output_Pin* first_linked_output(const Input_Pin* pin) {
    if (!pin) return nullptr;
    const Pin* linked = resolve_first_input_pin_link(*pin);
    // The cast is unchecked, so it relies on the link resolved from an input pin being an
    // Output_Pin.
    return linked ? static_cast<const Output_Pin*>(linked) : nullptr;
}

// The position doubles as the index into the parallel mesh_indices or bone_indices, so pins and
// indices must stay in the same order.
template <class T>
std::optional<size_t> position_of(const std::vector<T*>& list, const Pin* pin) {
    for (size_t k = 0; k < list.size(); ++k)
        if (list[k] == pin) return k;
    return std::nullopt;
}

Mat4f blend_matrices(const Mat4f& a, const Mat4f& b, float f) {
    Mat4f r;
    for (size_t i = 0; i < r.size(); ++i) r[i] = (1 - f) * a[i] + f * b[i];
    return r;
}

}  // namespace

void set_imported_models(std::span<const Imported_Model> models) { imported_models = models; }

const Imported_Model* find_imported_model(int64_t index) {
    // Negative values are rejected before the cast, which would otherwise turn -1 into a huge
    // index.
    if (index < 0 || static_cast<size_t>(index) >= imported_models.size()) return nullptr;
    return &imported_models[static_cast<size_t>(index)];
}

Trs node_import_xform_to_trs(const Node_Import_Transform& xform) {
    // A scale of 100 becomes 1 before the master factor multiplies it.
    const float s = static_cast<float>(xform.scale * 0.01) * static_cast<float>(master_scale_factor(xform.master_scale));
    Trs trs;
    trs.rotation = quat_from_euler_degrees(xform.rotation);
    const Vec3f pivot{static_cast<float>(xform.pivot[0]) * s, static_cast<float>(xform.pivot[1]) * s,
                      static_cast<float>(xform.pivot[2]) * s};
    // The pivot is scaled and rotated before it joins the position, so a model point p ends up at
    // position + R * (s * (p + pivot)).
    const Vec3f turned = quat_rotate(trs.rotation, pivot);
    for (int i = 0; i < 3; ++i) trs.translation[i] = static_cast<float>(xform.position[i]) + turned[i];
    trs.scale = {s, s, s};
    return trs;
}

Node_Import* import_node_from_pin(const Input_Pin* pin) {
    const Output_Pin* out = first_linked_output(pin);
    return out ? node_cast<Node_Import>(out->parent) : nullptr;
}

std::optional<Mat4f> import_xform_from_pin(const Input_Pin* pin) {
    const Output_Pin* out = first_linked_output(pin);
    const Node_Import* import = out ? node_cast<Node_Import>(out->parent) : nullptr;
    if (!import || !import->asset || import->asset->model_index == -1) return std::nullopt;
    const Import_Asset& asset = *import->asset;
    const Imported_Model* model = find_imported_model(asset.model_index);
    if (!model || !model->uploaded) return std::nullopt;

    const Animation_Clip* clip = nullptr;
    // An index past the end picks the last clip: 5 with three animations gives 2. A negative index
    // or an empty list leaves the clip null.
    if (asset.curr_anim_index >= 0 && !asset.animations.empty())
        clip = &asset.animations[std::min<size_t>(static_cast<size_t>(asset.curr_anim_index),
                                                  asset.animations.size() - 1)];
    const Animation_Keys keys = compute_animation_interpolation(
        import->loop_animation, import->override_fps, clip, asset.timeline_time, static_cast<float>(import->fps),
        static_cast<float>(import->frame_offset), static_cast<float>(import->duration_offset));

    if (auto k = position_of(import->mesh_pins, out); k && *k < import->mesh_indices.size()) {
        const int64_t m = import->mesh_indices[*k];
        if (m < 0 || static_cast<size_t>(m) >= model->meshes.size()) return std::nullopt;
        const Imported_Mesh& mesh = model->meshes[static_cast<size_t>(m)];
        const int64_t track = mesh.keyframe_anim_index;
        if (track >= 0 && static_cast<size_t>(track) < mesh.keyframe_animations.size()) {
            const std::vector<Xform>& xforms = mesh.keyframe_animations[static_cast<size_t>(track)];
            const int64_t n = static_cast<int64_t>(xforms.size());
            if (n > 0) {
                // Keys past either end hold the nearest frame: with n = 10, key 12 reads frame 9.
                const auto a = static_cast<size_t>(std::clamp<int64_t>(keys.key0, 0, n - 1));
                const auto b = static_cast<size_t>(std::clamp<int64_t>(keys.key1, 0, n - 1));
                return xform_to_mat(xform_lerp(keys.blend, xforms[a], xforms[b]));
            }
        }
        return mesh.global_transform;
    }
    if (auto k = position_of(import->bone_pins, out); k && *k < import->bone_indices.size()) {
        const int64_t i = import->bone_indices[*k];
        const int64_t nb = static_cast<int64_t>(model->bones.size());
        if (i < 0 || i >= nb) return std::nullopt;
        // A model without sampled skeleton frames still places its bones, by their static global
        // transform.
        if (model->skeleton_frames < 1) return model->bones[static_cast<size_t>(i)].global_transform;
        // The clip's keys may run past the frames the skeleton was sampled at:
        // hold the last sampled frame.
        const int64_t frames =
            std::min<int64_t>(model->skeleton_frames, static_cast<int64_t>(model->bone_xforms.size()) / nb);
        // The matrices lie frame after frame, nb per frame, so with 20 bones, bone 3 of frame 2 is
        // at 3 + 2 * 20 = 43. Capping frames by size / nb keeps that index in range, and nb is
        // above zero here because i passed the range check.
        if (frames < 1) return model->bones[static_cast<size_t>(i)].global_transform;
        const int64_t a = std::clamp<int64_t>(keys.key0, 0, frames - 1);
        const int64_t b = std::clamp<int64_t>(keys.key1, 0, frames - 1);
        return blend_matrices(model->bone_xforms[static_cast<size_t>(i + a * nb)],
                              model->bone_xforms[static_cast<size_t>(i + b * nb)], keys.blend);
    }
    // An output that is neither a mesh nor a bone pin has no matrix of its own, and the caller
    // then uses the import's placement alone.
    return std::nullopt;
}

Control_Transform node_control_transform(const Transform_Fields& f) {
    Node_Import* import = import_node_from_pin(f.control_pin);
    if (!import) return {};
    const Trs ti = node_import_xform_to_trs(import->curr_xform);
    Vec3f t = ti.translation;
    Quatf q = ti.rotation;
    Vec3f s = ti.scale;
    // Puts the part inside the import's space: its translation is scaled, rotated, then offset.
    // With import scale 0.5, no rotation and translation (1, 0, 0), a part at (2, 0, 0) lands at
    // (2, 0, 0).
    if (const std::optional<Mat4f> m = import_xform_from_pin(f.control_pin)) {
        const Trs_Matrix part = trs_from_matrix4(*m);
        const Quatf qm = quat_from_mat3(part.rotation);
        const Vec3f scaled{ti.scale[0] * part.translation[0], ti.scale[1] * part.translation[1],
                           ti.scale[2] * part.translation[2]};
        const Vec3f turned = quat_rotate(ti.rotation, scaled);
        for (int i = 0; i < 3; ++i) t[i] = ti.translation[i] + turned[i];
        q = quat_normalize(quat_mul(ti.rotation, qm));
        for (int i = 0; i < 3; ++i) s[i] = ti.scale[i] * part.scale[i];
    }
    for (int i = 0; i < 3; ++i)
        if (!f.position_inherit[i]) t[i] = 0;
    // Dropping one axis needs Euler angles; when all three are inherited the quaternion is kept as
    // it is, without that round trip.
    if (!(f.rotation_inherit[0] && f.rotation_inherit[1] && f.rotation_inherit[2])) {
        const Vec3f e = euler_radians_from_mat3(mat3_from_quat(q));
        std::array<double, 3> kept{};
        for (int i = 0; i < 3; ++i) kept[i] = f.rotation_inherit[i] ? e[i] * rad_to_deg : 0.0;
        q = quat_from_euler_degrees(kept);
    }
    for (int i = 0; i < 3; ++i)
        if (!f.scale_inherit[i]) s[i] = 1;
    Control_Transform c;
    // Scaling each column by its own factor makes the basis apply scale first and rotation second.
    c.basis = mat3_from_quat(q);
    for (int col = 0; col < 3; ++col)
        for (float& v : c.basis[col]) v *= s[col];
    c.translation = t;
    c.ok = true;
    return c;
}

void update_transform(const Transform_Fields& f) {
    // The node's own values go in first, so they stand if no control is found below.
    f.transform.position = f.position;
    if (f.rotation) f.transform.rotation = *f.rotation;

    if (f.parent_control && !f.control_pin) {
        static const std::vector<Type_Id> import_only = {type_of<Node_Import>()};
        auto info = new_pin_info("Import control", "The connected node will control this node's transform.",
                                 import_only, true);
        auto pin = std::make_unique<Input_Pin>();
        pin->parent = &f.node;
        // The raw pointer is taken before the move empties info; owned_info then keeps the object
        // alive for it.
        pin->info = info.get();
        pin->owned_info = std::move(info);
        f.control_pin = pin.get();
        f.node.inputs.push_back(std::move(pin));
    } else if (!f.parent_control && f.control_pin) {
        remove_pin(f.node, f.control_pin);
        // Clearing the field avoids a dangling pointer and lets the next tick of parent_control
        // grow a new pin.
        f.control_pin = nullptr;
    }

    const Control_Transform c = node_control_transform(f);
    if (!c.ok) return;
    const Vec3f offset{static_cast<float>(f.position_offset[0]), static_cast<float>(f.position_offset[1]),
                       static_cast<float>(f.position_offset[2])};
    // The offset is measured in the controller's axes and scale: with a basis that only doubles,
    // offset (1, 0, 0) and translation (0, 3, 0) give (2, 3, 0).
    const Vec3f moved = mat3_apply(c.basis, offset);
    for (int i = 0; i < 3; ++i) f.transform.position[i] = static_cast<double>(moved[i] + c.translation[i]);
    if (f.rotation_offset) {
        const Mat3f n = mat3_mul(c.basis, mat3_from_euler_degrees(*f.rotation_offset));
        const Vec3f e = euler_radians_from_mat3(n);
        for (int i = 0; i < 3; ++i) f.transform.rotation[i] = static_cast<double>(e[i]) * rad_to_deg;
    }
}

void append_transform_params(const Transform_Fields& f, Text_List& result) {
    result.push("parent_control");
    // While controlled, the tab shows the effective placement as text and offers the offsets in
    // place of position and rotation.
    if (f.parent_control) {
        const auto& p = f.transform.position;
        result.push(fmt::format("#text Position: x: {:.3f} m, y: {:.3f} m, z: {:.3f} m", p[0], p[1], p[2]));
        if (f.rotation) {
            const auto& r = f.transform.rotation;
            result.push(fmt::format("#text Rotation: x: {:.3f} °, y: {:.3f} °, z: {:.3f} °", r[0], r[1], r[2]));
        }
        result.push("#position_inherit");
        result.push("#rotation_inherit");
        result.push("#scale_inherit");
        result.push("position_offset");
        if (f.rotation_offset) result.push("rotation_offset");
    } else {
        result.push("position");
        if (f.rotation) result.push("rotation");
    }
}

}  // namespace nodes
