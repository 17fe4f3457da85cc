// The "net" mount while no network client is built in: the mount and its
// aliases "http" and "https" exist, so web paths resolve as they will later,
// and opening one fails with a message that says why.

#include "qio/qio.hpp"
#include "qts/utf8.hpp"

namespace qio {
namespace {

std::optional<void*> net_init(Context&, const Mount_Request&) { return std::optional<void*>(std::in_place, nullptr); }
void net_fini(Context&, void*) {}

std::optional<File> net_open(Mount&, std::string_view path, File_Flags) {
    qts::log_error("Cannot open '{}': the network client is not available", qts::printable_text(path));
    return std::nullopt;
}

std::optional<Ent_Kind> net_query(Mount&, std::string_view) { return std::nullopt; }

}  // namespace

const Mount_Operations MOUNT_NET_UNAVAILABLE = {
    .name = "net",
    .init = net_init,
    .fini = net_fini,
    .open = net_open,
    .temp = nullptr,
    .close = nullptr,
    .read_at = nullptr,
    .write_at = nullptr,
    .stat = nullptr,
    .truncate = nullptr,
    .flush = nullptr,
    .ready = nullptr,
    .reset = nullptr,
    .remove = nullptr,
    .rename = nullptr,
    .list = nullptr,
    .mkdir = nullptr,
    .rmdir = nullptr,
    .query = net_query,
    .abspath = nullptr,
};

}  // namespace qio
