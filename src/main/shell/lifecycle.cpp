#include "main/shell/lifecycle.hpp"

#include "main/editor/art/program_images.hpp"
#include "main/editor/main_window/sections.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/project/preferences.hpp"
#include "main/project/version.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/shell/app.hpp"
#include "main/shell/busy_watch.hpp"
#include "main/shell/callbacks.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/dialog.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/frame_loop.hpp"
#include "main/shell/post_frame.hpp"
#include "main/shell/shortcuts.hpp"
#include "main/shell/shutdown_watch.hpp"
#include "main/shell/start_project.hpp"
#include "main/shell/run_mode.hpp"
#include "main/shell/splash.hpp"
#include "main/shell/updater.hpp"
#include "main/shell/variation_host.hpp"
#include "main/shell/viewport.hpp"
#include "main/shell/window.hpp"
#include "main/shell/x_connection.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qio/dialog.hpp"
#include "qse/fatal.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/shortcuts.hpp"
#include "quorvax_profiler/profiler.hpp"
#include "qts/utf8.hpp"

#include <SDL2/SDL_events.h>
#include <epoxy/gl.h>
#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>
#include <variant>

namespace pyrelith {
namespace {

void pump_events() { SDL_PumpEvents(); }

// The message naming what the graphics driver lacks of what the program
// cannot run without; empty when it offers all of it. A test plays a driver
// without an extension by naming it in PYRELITH_TEST_HIDE_GL_EXTENSION.
std::string driver_shortfall(const App& app) {
    pyrelith_simulator::Driver_Capabilities caps = pyrelith_simulator::query_driver_capabilities();
    const qio::Environment& environment = app.services.files.environment;
    if (const auto it = environment.find("PYRELITH_TEST_HIDE_GL_EXTENSION"); it != environment.end())
        std::erase(caps.extensions, it->second);
    const std::vector<std::string> missing = pyrelith_simulator::missing_driver_capabilities(caps);
    if (missing.empty()) return {};
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return pyrelith_simulator::missing_driver_capabilities_message(missing, renderer ? renderer : "", caps);
}

// Ends the run on a graphics driver short of what the program cannot do
// without, with status 4: the message goes to the log and standard error
// first, so it is there however the run ends, then, outside a command-line
// export, into a "Fatal Error" box.
[[noreturn]] void end_on_driver_shortfall(App& app, bool command_line_export, const std::string& message) {
    qts::log_error("{}", message);
    print_message_line(stderr, message);
    if (!command_line_export) qui_sdl::message_box("Fatal Error", message, qui_sdl::Message_Box_Kind::Ok, true);
    end_command_line_run(app, exit_driver_lacks_capability, {});
}

// Makes the simulator's context while the splash (when there is one) shows
// the progress; its programs are built as the passes first use them.
// `fail_for_test` ends the run there with a fatal error once the splash shows.
void create_simulator(App& app, bool splash_wanted, bool fail_for_test) {
    Splash splash;
    if (splash_wanted)
        splash.foreground_pixels = splash_foreground_pixels(app.gpu.window_ctx->ui->renderer, splash_foreground_png());
    const bool shown = splash_wanted && splash_init(splash, app.gpu.window_ctx->ui->session_ctx);
    app.gpu.simulator = std::make_unique<pyrelith_simulator::Context>();
    pyrelith_simulator::Context_Options options;
    options.pump_events = pump_events;
    pyrelith_simulator::init_context(*app.gpu.simulator, shown ? &splash.progress : nullptr, options, &app.services.files,
                                     &app.services.assets);
    if (fail_for_test) {
        // The splash shows once its thread draws; the failure comes while
        // it is up, where a real one during the compile would.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (shown && !splash.shown.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        qse::fatal("A test asked for a fatal error at start");
    }
    app.gpu.simulator->splash_ctx = nullptr;
    splash_fini(splash);
}

void release_simulator(App_Gpu& gpu) {
    using pyrelith_simulator::Texture_Name;
    pyrelith_simulator::Context* sim = gpu.simulator.get();
    if (!sim) return;
    for (size_t i = 0; i < sim->textures.size(); ++i) {
        const auto name = static_cast<Texture_Name>(i);
        if (name != Texture_Name::Invalid && name != Texture_Name::External)
            pyrelith_simulator::delete_texture_chain(&sim->textures[i]);
    }
    for (auto& program : sim->programs)
        std::visit(
            [](auto& p) {
                if constexpr (requires { p.handle; })
                    if (p.handle) glDeleteProgram(p.handle);
            },
            program);
    for (auto& aside : sim->program_builds_aside)
        if (const GLuint handle = static_cast<GLuint>(pyrelith_simulator::program_handle(aside.second))) glDeleteProgram(handle);
    if (sim->raymarch_occlusion_density.current_handle)
        pyrelith_simulator::delete_texture_chain(&sim->raymarch_occlusion_density);
    if (sim->raymarch_occlusion_volume.current_handle)
        pyrelith_simulator::delete_texture_chain(&sim->raymarch_occlusion_volume);
    if (sim->ground_shadow_density.current_handle)
        pyrelith_simulator::delete_texture_chain(&sim->ground_shadow_density);
    for (auto& chain : sim->light_march_mips)
        if (chain.current_handle) pyrelith_simulator::delete_texture_chain(&chain);
    // Working textures the passes make outside the chains.
    for (const GLuint texture : {sim->sor_even_planes, sim->occupancy_lattice, sim->accelerator_corners})
        if (texture) glDeleteTextures(1, &texture);
    const GLuint framebuffers[] = {sim->framebuffer, sim->framebuffer5, sim->preview_copy_framebuffer};
    for (GLuint f : framebuffers)
        if (f) glDeleteFramebuffers(1, &f);
    if (sim->depthbuffer) glDeleteRenderbuffers(1, &sim->depthbuffer);
    for (uint32_t s : sim->sampler_handles)
        if (s) glDeleteSamplers(1, &s);
    if (sim->vao) glDeleteVertexArrays(1, &sim->vao);
    const pyrelith_simulator::Simulation_Context& c = sim->sim_ctx;
    const pyrelith_simulator::GPU_Particles_Context& p = sim->gpu_particles_ctx;
    const GLuint buffers[] = {
        c.ssbo_stats, c.ssbo_debug, c.ssbo_particles, c.ssbo_particles_feedback, c.ssbo_distance_fields,
        c.ssbo_distance_fields_collider, c.ssbo_distance_fields_particles, c.ssbo_distance_fields_masks,
        c.ssbo_forces, c.ssbo_voxelization_vertices, c.ssbo_vorticles, c.ssbo_model, c.ssbo_transformed_vertices,
        c.ssbo_soit_volume, c.ssbo_vector_grid, p.ssbo, p.ssbo_ids, p.ssbo_tmp, p.ssbo_limited, p.ssbo_display, p.ssbo_indices,
        p.ssbo_indices2, p.ssbo_indirect, p.ssbo_emission_pool, p.ssbo_accumulation, p.ssbo_emitter,
        p.ssbo_counters_emission, p.ssbo_compact, p.ssbo_counter, p.atomic_counter_compact};
    for (GLuint b : buffers)
        if (b) glDeleteBuffers(1, &b);
    if (p.compact_counter_fence) glDeleteSync(static_cast<GLsync>(p.compact_counter_fence));
    app.gpu.simulator.reset();
}

// A driven test's line about the project: playing or paused, and the play
// position in seconds ("none" before a project is open).
void describe_for_tests(qui_sdl::Context&, void* user_data, std::string& out) {
    const App& app = *static_cast<const App*>(user_data);
    const Project* p = app.session.project.get();
    if (!p) {
        out += "play\tnone\n";
        return;
    }
    fmt::format_to(std::back_inserter(out), "play\t{}\t{:.6f}\n", p->playing ? "playing" : "paused", p->play_position);
}

// What of the editor's command line is neither a known option nor the
// project it opens is said, never dropped: in the log and on standard error
// before the window opens (a run without a display ends there), then in a
// box (added to the box the start shows, which the one dialog would
// otherwise replace).
void say_unused_arguments(std::string_view refused) {
    if (refused.empty()) return;
    const std::string message = fmt::format("Command line: {}", refused);
    qts::log_error("{}", message);
    print_message_line(stderr, message);
}
void show_unused_arguments(App& app, std::string_view refused) {
    if (refused.empty()) return;
    std::string detail(refused);
    detail.front() = char(std::toupper(static_cast<unsigned char>(detail.front())));
    detail += '.';
    if (dialog_open(app)) {
        app.editor.dialog_box.detail += "\n\n" + detail;
        return;
    }
    show_error_dialog(app, "Command Line", "Some arguments were not used", detail);
}

// A failed write of the preferences is said where the user looks: on
// standard error always, and in a box while the window is still theirs (a
// quit or a close, not a signal, which must end the run unasked).
void say_preferences_not_saved(App& app) {
    // The file's folder may not exist (that may be why it failed): the
    // native name then follows the mount's rule.
    qio::Context& files = app.services.files;
    const std::string native = absolute_path(files, config_path).value_or(user_config_folder(files) + "/config.ini");
    const std::string message =
        fmt::format("Your preferences could not be saved to \"{}\"; the settings changed in this run are lost.",
                    qts::printable_text(native));
    print_message_line(stderr, message);
    if (end_signal() == 0 && !x_window_lost() && app.gpu.window_ctx) {
        const Awaiting_User answer;
        qui_sdl::message_box("Could not save preferences", message, qui_sdl::Message_Box_Kind::Ok, true);
    }
}

}  // namespace

int run_application(App& app, std::span<const std::string_view> args) {
    start(app);
    // Nothing reaches the network before the user's choice is known.
    app.services.files.net_allowed = false;
    // FBX files are read by a copy of this program under limits: a hostile
    // file ends that copy, not the application.
    app.services.assets.fbx_reader = {"/proc/self/exe"};
    // A post-export command's group ends with this program, even when it is
    // killed outright: a copy of the program supervises it.
    app.services.files.process_supervisor = {"/proc/self/exe"};
    // A GTK file chooser is shown by a copy of the program too: the toolkit's
    // connection to the display, and its handlers of that connection's
    // loss, end with that copy.
    app.services.files.chooser_program = {"/proc/self/exe"};
    const Command_Line_Parse export_arguments = parse_command_line_export(args);
    if (!export_arguments.error.empty()) {
        qts::log_error("{}", export_arguments.error);
        print_message_line(stderr, export_arguments.error);
        stop(app);
        return exit_bad_command_line;
    }
    const std::string refused =
        export_arguments.arguments ? std::string() : refused_arguments_text(scan_command_line(args), false);
    say_unused_arguments(refused);
    // Until the export runs, a cancel request ends the run as soon as the first frame looks.
    if (export_arguments.arguments) install_export_cancel_signals();
    app.loop.quit_after_frames = quit_after_frames(app.services.files.environment);
    app.loop.test_step_sleep_ms = test_step_sleep_ms(app.services.files.environment);
    const bool command_line = is_command_line_run(args);
    const bool unattended = qui_sdl::unattended();

    Window_Start window_start;
    window_start.display = choose_display(app.services.files.environment, command_line || app.loop.quit_after_frames > 0);
    window_start.debug_context = unattended || command_line;
    std::string window_failure;
    const Window_Opened window_opened = start_window(app, window_start, &window_failure);
    // A driver older than OpenGL 4.5 most often shows as a context it
    // will not make: what it does offer names the shortfall.
    if (window_opened == Window_Opened::Driver_Refused_Context)
        end_on_driver_shortfall(app, export_arguments.arguments.has_value(), refused_context_shortfall(window_start));
    if (window_opened != Window_Opened::Yes) {
        qts::log_error("No window could be opened; exiting");
        // The log goes to standard output among the lines of the start; the
        // reason is said once more where a failure belongs.
        print_message_line(stderr, window_failure.empty() ? std::string("No window could be opened") : window_failure);
        stop(app);
        return exit_no_window;
    }
    app.loop.headless_export = export_arguments.arguments && window_start.display == Display_Kind::Headless;
    // Before anything is built on the GPU: a driver that lacks what the
    // program cannot do without ends the run with a message that names it.
    if (const std::string shortfall = driver_shortfall(app); !shortfall.empty())
        end_on_driver_shortfall(app, export_arguments.arguments.has_value(), shortfall);
    set_window_icon(*app.gpu.window_ctx, window_icon_png());
    app.gpu.window_ctx->frame_proc = frame;
    app.gpu.window_ctx->post_frame_proc = post_frame;
    app.gpu.window_ctx->wants_update = wants_update;
    app.gpu.window_ctx->user_data = &app;
    if (std::string path = test_state_path(app.services.files.environment); !path.empty()) {
        qui_sdl::record_for_tests(*app.gpu.window_ctx, std::move(path));
        app.gpu.window_ctx->describe_for_tests = describe_for_tests;
    }
    qui_thumbnail::Context& thumbnails = app.editor.panels->thumbnails;
    thumbnails.io = &app.services.files;
    thumbnails.assets = &app.services.assets;
    thumbnails.tasks = &app.services.tasks;
    thumbnails.renderer = &app.gpu.window_ctx->ui->renderer;
    if (!confirm_integrated_graphics()) std::_Exit(exit_declined_integrated_graphics);
    // SDL puts its own handlers in place when it starts; the export's win,
    // and an interactive run's are put in front of SDL's.
    if (export_arguments.arguments)
        install_export_cancel_signals();
    else
        install_end_signals();
    app.services.files.dialog_hooks = chooser_hooks(app);

    app.preferences.graph_tree_split = 0.2;
    load_config(app.preferences, app.services.files, version_text);
    // Read values whose home is the toolkit take effect, and the Preferences
    // window shows them as read.
    apply_toolkit_preferences(*app.gpu.window_ctx->ui, app.preferences);
    // The window opened before the file was read: its "vsync" applies now.
    set_swap_interval(swap_interval(app.preferences));
    // A project's network paths are read only where the user allowed it.
    app.services.files.net_allowed = app.preferences.allow_network_paths || has_allow_network_argument(args);
    if (!app.services.files.net_allowed)
        qts::log_info("Network paths are not read in this run (allow them with the preference "
                      "\"allow_network_paths\" or \"--allow-network\")");
    ui_load_layout(build_panel_layout_view(app));
    // The user's bindings first: a default whose key they took or freed
    // stays as they left it.
    register_shortcuts(*app.gpu.window_ctx->ui, app.preferences.shortcuts);
    register_developer_key_sequences(*app.gpu.window_ctx->ui, app);
    // What this run read, in the form its end writes it (the toolkit's
    // values and bindings as taken, the layout as the tree encodes it): a
    // setting left so does not replace what another instance saves
    // meanwhile. Taken once the bindings are the toolkit's, which the
    // toolkit's values include.
    ui_switch_layout(build_panel_layout_view(app), app.preferences.layout_index);
    store_toolkit_preferences(app.preferences, *app.gpu.window_ctx->ui);
    note_preferences_as_read(app.preferences, version_text);
    app.editor.maximized_as_read = app.preferences.maximized;
    if (!app.preferences.dialog_provider.empty()) qio::set_dialog_provider(app.services.files, app.preferences.dialog_provider);
    run_update_check(app, args, unattended);

    create_simulator(app, wants_splash(args) && window_start.display == Display_Kind::Display,
                     test_fatal_at_start(app.services.files.environment));
    if (const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) app.gpu.gl_renderer = renderer;
    create_viewport_objects(app, viewport_target_size(display_mode_sizes()));
    if (app.preferences.show_startup) app.preferences.open_window = "#startup";

    app.gpu.simulator->yield = smooth_ui_yield;

    recovery_init(app, command_line);
    const bool opened = create_start_project(app, args);
    if (export_arguments.arguments && (!opened || !app.session.project || app.session.project->path.empty())) {
        const bool explained = dialog_open(app);
        end_command_line_run(app, exit_project_unreadable,
                             fmt::format("Could not open the project {}{}{}",
                                         qts::printable_text(export_arguments.arguments->project),
                                         explained ? ": " : "", explained ? app.editor.dialog_box.detail : std::string()));
    }
    show_unused_arguments(app, refused);
    if (is_conversion_run(args)) {
        const int status = convert_to_read_only(app, args.subspan(2));
        // The normal shutdown does not run; the log lines must reach the file.
        if (app.services.logs.status.load() == qlf::Status::RUNNING) qlf::fini(app.services.logs);
        std::_Exit(status);
    }
    if (app.editor.offer_update) {
        show_dialog(app, "Update Available", "A new version of Pyrelith is available", "Would you like to update now?",
                    "popup_warning", {"Update", "Dismiss"}, update_available_answer, 1);
        mark_dialog_about_application(app);
    }

    // What the main thread cannot act on while a driver builds a program
    // for a minute (an end signal, the display's loss, a frozen window) is
    // the watch's, the edit kept.
    std::optional<Busy_Watch> busy_watch;
    if (!command_line) app.session.busy_watch = &busy_watch.emplace(app, busy_watch_limit);
    run_frame_loop(app);
    if (busy_watch) busy_watch->stand_down();
    app.session.busy_watch = nullptr;
    // However the rest fares, the process ends within the bound.
    const Shutdown_Watch watch(app, shutdown_limits(app.services.files.environment));
    // Errors the driver raised on a lost window's drawable are not the
    // shut-down's.
    while (x_window_lost() && glGetError() != GL_NO_ERROR) {
    }
    const int sig = end_signal();
    const std::string_view signal_name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP";
    if (sig != 0) qts::log_info("{} received: ending without asking about unsaved changes", signal_name);
    // However the run ends (a signal, a lost window, a quit), an export or a
    // series still running ends before the project is kept or freed: its
    // log line says what it wrote, and the series puts the user's graph back.
    stop_exports(app, sig != 0 ? signal_name : x_window_lost() ? "the window was lost" : "the program quit");
    if (x_window_lost() || end_signal() != 0) {
        keep_unsaved_changes_in_recovery(app);
        // Kept for the next start, which may come before this shut-down
        // has ended: it claims the file's slot and offers the file.
        release_kept_recovery_slot(app);
    }
    shut_down(app);
    return exit_normal;
}

void shut_down(App& app) {
    // Test runs that slow the step say how many frames ran nested in it.
    if (app.loop.test_step_sleep_ms > 0 && app.gpu.window_ctx && app.gpu.window_ctx->ui) {
        const qui::Context& ui = *app.gpu.window_ctx->ui;
        qts::log_info("Frames: {} top-level, {} nested", ui.top_level_frame, ui.current_frame - ui.top_level_frame);
    }
    // The export holds nodes of the project freed here.
    stop_exports(app, "the program quit");
    // Settled before the steps that may wait on the user, on storage or be
    // cut short: a file left now would offer a saved project as lost work.
    recovery_fini(app);
    app.session.project.reset();
    // The current slot's string follows the working layout.
    ui_switch_layout(build_panel_layout_view(app), app.preferences.layout_index);
    store_window_geometry(app);
    // A window the user neither moved, resized nor (un)maximised keeps what
    // another instance stored of its window.
    const qui::Rect& first = app.editor.first_window_rect;
    if ((first.w <= 0 || first == app.editor.normal_window_rect) &&
        app.preferences.maximized == app.editor.maximized_as_read)
        app.preferences.window_left_alone = true;
    if (app.gpu.window_ctx && app.gpu.window_ctx->ui) store_toolkit_preferences(app.preferences, *app.gpu.window_ctx->ui);
    if (!save_config(app.preferences, app.services.files, version_text)) say_preferences_not_saved(app);

    destroy_viewport_objects(app);
    release_simulator(app.gpu);

    quorvax_profiler::fini();
    // Its textures go through the renderer the window's end frees.
    qui_thumbnail::fini(app.editor.panels->thumbnails);
    qui_sdl::fini(app.gpu.window_ctx);
    app.gpu.window_ctx = nullptr;

    graph::registry_fini(app.services.registry);
    stop(app);
}

}  // namespace pyrelith
