#pragma once
// Registering modules and techniques by name from the shader mounts, and
// the hot-reload job that brings the registries up to date when files
// change. A directory mount's file replaces a built-in one of the same name
// (with a warning); two archive files of one name stop start-up.

#include <cstdint>
#include <string_view>

namespace qio {
struct Mount;
}

namespace qri {

struct Context;
struct Technique;

// Reads, parses and registers the files of the mount's "modules" folder;
// false at the first file that cannot be read or parsed, or a duplicate
// in an archive.
bool load_modules(Context& ctx, qio::Mount& mount);
// The same for "techniques"; each registered technique is compiled at once.
bool load_techniques(Context& ctx, qio::Mount& mount);

// The registered technique of a name (under the reload lock), or null with
// "Could not find technique: '...'" logged.
Technique* find_technique(Context& ctx, std::string_view name);

// One run of the hot-reload job: re-reads every shader file, replaces
// changed modules, recompiles changed techniques and hands their new
// programs to the technique programs callers hold. Ends by clearing
// `reload_running` and signalling `reload_event`.
void hot_reload(Context& ctx);
// The task-system entry of `hot_reload`; `data` is the context.
void hot_reload_job(void* data, int64_t worker);

}  // namespace qri
