// A stand-in for GTK 3, GLib and GObject, built as a shared library that the
// "gtk3" dialog provider loads in tests instead of the real ones. It shows
// nothing: each entry point appends a line to a log and answers as the test
// set it up through the fake_gtk_* controls.
//
// In a chooser's own process (qio::file_chooser_main) the controls come
// from the environment when GTK is initialised: FAKE_GTK holds "init_ok
// folder_ok response pending" and, after them, the file name (none when
// absent); each line of the log is appended to the file FAKE_GTK_LOG names
// too, and one "leaked N" line at the end when strings or filters were not
// given back. A response of 0 never answers: the chooser stays open until
// its process is killed.

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

struct Fake {
    std::string log;
    int init_ok = 1;
    int folder_ok = 1;
    int response = -3;  // ACCEPT
    const char* filename = nullptr;
    int pending = 0;  // events each drain finds before it ends
    int pending_left = 0;
    int live_objects = 0;
};

Fake fake;
char chooser_object;
char button_object;

std::string filename_from_environment;

void note(const std::string& line) {
    fake.log += line + "\n";
    if (const char* file = std::getenv("FAKE_GTK_LOG")) {
        if (std::FILE* f = std::fopen(file, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
}

void from_environment() {
    const char* controls = std::getenv("FAKE_GTK");
    if (!controls) return;
    int used = 0;
    if (std::sscanf(controls, "%d %d %d %d %n", &fake.init_ok, &fake.folder_ok, &fake.response, &fake.pending, &used) < 4)
        return;
    fake.pending_left = fake.pending;
    filename_from_environment = controls + used;
    fake.filename = filename_from_environment.empty() ? nullptr : filename_from_environment.c_str();
}

__attribute__((destructor)) void report_leaks() {
    if (fake.live_objects != 0 && std::getenv("FAKE_GTK")) note("leaked " + std::to_string(fake.live_objects));
}

struct Filter {
    std::string name;
    std::string patterns;
};

}  // namespace

extern "C" {

// Controls.
void fake_gtk_reset(int init_ok, int folder_ok, int response, const char* filename, int pending) {
    fake.log.clear();
    fake.init_ok = init_ok;
    fake.folder_ok = folder_ok;
    fake.response = response;
    fake.filename = filename;
    fake.pending = pending;
    fake.pending_left = pending;
}
const char* fake_gtk_log() { return fake.log.c_str(); }
int fake_gtk_live_objects() { return fake.live_objects; }

// GTK.
int gtk_init_check(int* argc, char*** argv) {
    from_environment();
    note(std::string("init ") + (argc || argv ? "with arguments" : "null"));
    std::signal(SIGPIPE, SIG_DFL);  // toolkits may touch it; the provider must put it back
    return fake.init_ok;
}

void* gtk_file_chooser_dialog_new(const char* title, void* parent, int action, const char* first_button, ...) {
    std::string line = std::string("new '") + title + "' parent=" + (parent ? "set" : "null") +
                       " action=" + std::to_string(action);
    va_list ap;
    va_start(ap, first_button);
    for (const char* label = first_button; label; label = va_arg(ap, const char*)) {
        line += std::string(" ") + label + "=" + std::to_string(va_arg(ap, int));
    }
    va_end(ap);
    note(line);
    return &chooser_object;
}

char* gtk_file_chooser_get_filename(void*) {
    note("get_filename");
    if (!fake.filename) return nullptr;
    ++fake.live_objects;
    return strdup(fake.filename);
}
void* gtk_file_chooser_get_filter(void*) { return nullptr; }
void gtk_file_chooser_add_filter(void*, void* filter) {
    auto* f = static_cast<Filter*>(filter);
    note("filter '" + f->name + "'" + f->patterns);
    delete f;  // the chooser owns it now
    --fake.live_objects;
}
int gtk_file_chooser_set_current_folder(void*, const char* folder) {
    note(std::string("folder ") + folder);
    return fake.folder_ok;
}
void gtk_file_chooser_set_do_overwrite_confirmation(void*, int on) { note("overwrite_confirmation " + std::to_string(on)); }
char* gtk_file_chooser_get_current_name(void*) { return nullptr; }
void gtk_file_chooser_set_create_folders(void*, int on) { note("create_folders " + std::to_string(on)); }
void gtk_file_chooser_set_current_name(void*, const char* name) { note(std::string("name ") + name); }
void* gtk_dialog_add_button(void*, const char* label, int response) {
    note(std::string("button ") + label + "=" + std::to_string(response));
    return &button_object;
}
int gtk_dialog_run(void*) {
    note("run");
    while (fake.response == 0) ::pause();
    return fake.response;
}
int gtk_events_pending() {
    if (fake.pending_left > 0) return fake.pending_left--;
    fake.pending_left = fake.pending;  // the next drain finds as many again
    return 0;
}
int gtk_main_iteration() {
    note("iteration");
    return 0;
}
void gtk_widget_destroy(void* widget) { note(widget == &chooser_object ? "destroy chooser" : "destroy other"); }
void* gtk_file_filter_new() {
    ++fake.live_objects;
    return new Filter;
}
void gtk_file_filter_set_name(void* filter, const char* name) { static_cast<Filter*>(filter)->name = name; }
const char* gtk_file_filter_get_name(void* filter) { return static_cast<Filter*>(filter)->name.c_str(); }
void gtk_file_filter_add_pattern(void* filter, const char* pattern) {
    static_cast<Filter*>(filter)->patterns += std::string(" ") + pattern;
}

// GLib and GObject.
void g_free(void* memory) {
    if (memory) --fake.live_objects;
    std::free(memory);
}
void g_object_unref(void* object) {
    delete static_cast<Filter*>(object);
    --fake.live_objects;
}
unsigned long g_signal_connect_data(void* instance, const char* signal, void (*handler)(), void*, void*, int flags) {
    note(std::string("connect ") + signal + (instance == &button_object ? " on button" : " on other") +
         (handler ? "" : " without handler") + " flags=" + std::to_string(flags));
    return 42;
}
void g_signal_handler_disconnect(void*, unsigned long id) { note("disconnect " + std::to_string(id)); }

}  // extern "C"
