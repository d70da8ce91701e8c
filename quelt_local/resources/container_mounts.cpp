#include "quelt_local/resources/container_mounts.h"

#include <algorithm>

#include "quelt_local/resources/tables.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

constexpr WordSet<2> MOUNTING_PROGRAMS{{"docker", "podman"}};
constexpr WordSet<2> CONTAINER_STARTS{{"create", "run"}};

// docker's and podman's own options before the subcommand that take the next word.
constexpr WordSet<10> CONTAINER_GLOBAL_VALUED{{"--config", "--connection", "--context", "--host", "--identity",
                                     "--log-level", "--root", "--runroot", "--url", "-H"}};

// compose's own options before its subcommand that take the next word.
constexpr WordSet<11> COMPOSE_GLOBAL_VALUED{{"--ansi", "--env-file", "--file", "--parallel", "--profile",
                                             "--progress", "--project-directory", "--project-name", "-f", "-p",
                                             "--podman-path"}};

// Options of run and create that take the next word (short ones also the
// rest of their cluster); every other option is a flag.
constexpr std::string_view RUN_SHORT_VALUED = "acehlmpuvw";
constexpr WordSet<133> RUN_LONG_VALUED{{
    "--add-host", "--annotation", "--arch", "--attach", "--authfile", "--blkio-weight", "--blkio-weight-device",
    "--cap-add", "--cap-drop", "--cert-dir", "--cgroup-conf", "--cgroup-parent", "--cgroupns", "--cgroups",
    "--chrootdirs", "--cidfile", "--conmon-pidfile", "--cpu-count", "--cpu-percent", "--cpu-period", "--cpu-quota",
    "--cpu-rt-period", "--cpu-rt-runtime", "--cpu-shares", "--cpus", "--cpuset-cpus", "--cpuset-mems", "--creds",
    "--decryption-key", "--detach-keys", "--device", "--device-cgroup-rule", "--device-read-bps",
    "--device-read-iops", "--device-write-bps", "--device-write-iops", "--dns", "--dns-option", "--dns-search",
    "--domainname", "--entrypoint", "--env", "--env-file", "--env-from-file", "--env-merge", "--expose", "--gidmap",
    "--gpus", "--group-add", "--group-entry", "--health-cmd", "--health-interval", "--health-on-failure",
    "--health-retries", "--health-start-interval", "--health-start-period", "--health-timeout", "--hooks-dir",
    "--hostname", "--hostuser", "--image-volume", "--init-path", "--io-maxbandwidth", "--io-maxiops", "--ip",
    "--ip6", "--ipc", "--isolation", "--kernel-memory", "--label", "--label-file", "--link", "--link-local-ip",
    "--log-driver", "--log-opt", "--mac-address", "--memory", "--memory-reservation", "--memory-swap",
    "--memory-swappiness", "--mount", "--name", "--net", "--net-alias", "--network", "--network-alias",
    "--oom-score-adj", "--os", "--passwd-entry", "--personality", "--pid", "--pidfile", "--pids-limit",
    "--platform", "--pod", "--pod-id-file", "--preserve-fds", "--publish", "--pull", "--rdt-class", "--requires",
    "--restart", "--retry", "--retry-delay", "--runtime", "--sdnotify", "--seccomp-policy", "--secret",
    "--security-opt", "--shm-size", "--shm-size-systemd", "--stop-signal", "--stop-timeout", "--storage-opt",
    "--subgidname", "--subuidname", "--sysctl", "--systemd", "--timeout", "--tmpfs", "--tz", "--uidmap", "--ulimit",
    "--umask", "--unsetenv", "--user", "--userns", "--uts", "--variant", "--volume", "--volume-driver",
    "--volumes-from", "--workdir"}};

// The options of a --mount value that name the host path, the container
// path, and that make it read-only.
constexpr WordSet<2> MOUNT_SOURCE{{"source", "src"}};
constexpr WordSet<3> MOUNT_TARGET{{"destination", "dst", "target"}};
constexpr WordSet<2> MOUNT_READ_ONLY{{"readonly", "ro"}};
// The options of a -v value that make it read-only.
constexpr WordSet<2> VOLUME_READ_ONLY{{"readonly", "ro"}};

// Characters around a container path inside a word of the container's command.
constexpr std::string_view PATH_BEFORE = " \t\n'\"=:;(";
constexpr std::string_view PATH_AFTER = "/ \t\n'\";:)";

// Whether a mount's source names a host path rather than a named volume.
bool host_path(std::string_view source) {
    return !source.empty() && (source.find('/') != std::string_view::npos || source.starts_with('~') ||
                               source.starts_with('.') || source.starts_with('$'));
}

// A -v/--volume value: host:container[:options].
std::optional<BindMount> volume_mount(std::string_view value) {
    const std::vector<std::string> parts = support::split(value, ":");
    if (parts.size() < 2 || !host_path(parts[0])) return std::nullopt;
    BindMount mount{parts[0], parts[1], false};
    if (parts.size() > 2) {
        for (const std::string& option : support::split(parts[2], ",")) {
            if (VOLUME_READ_ONLY.contains(option)) mount.read_only = true;
        }
    }
    return mount;
}

// A --mount value: type=bind,source=...,target=...[,readonly].
std::optional<BindMount> mount_option(std::string_view value) {
    BindMount mount;
    bool bind = false;
    for (const std::string& field : support::split(value, ",")) {
        const std::size_t equals = field.find('=');
        const std::string key = support::ascii_lower(field.substr(0, equals));
        const std::string setting = equals == std::string::npos ? std::string() : field.substr(equals + 1);
        if (key == "type") bind = setting == "bind";
        if (MOUNT_SOURCE.contains(key)) mount.host = setting;
        if (MOUNT_TARGET.contains(key)) mount.container = setting;
        if (MOUNT_READ_ONLY.contains(key) && (setting.empty() || setting == "true" || setting == "1")) {
            mount.read_only = true;
        }
    }
    if (!bind || !host_path(mount.host)) return std::nullopt;
    return mount;
}

// The most characters the words of the container's command may grow by as
// their container paths are written as host paths; past it the rest stays
// as written.
constexpr std::size_t MAX_MAPPED_CHARS = MAX_INNER_CHARS;

// `word` with each mounted container path in it written as its host path,
// where it stands as a path of its own, within `room` more characters (what
// it grows by is taken from `room`).
std::string on_host(std::string word, const std::vector<BindMount>& mounts, bool& mapped, std::size_t& room) {
    for (const BindMount& mount : mounts) {
        std::string container = mount.container;
        while (container.size() > 1 && container.ends_with('/')) container.pop_back();
        if (container.empty() || !container.starts_with('/') || container == "/") continue;
        for (std::size_t at = word.find(container); at != std::string::npos; at = word.find(container, at + 1)) {
            const std::size_t end = at + container.size();
            const bool starts = at == 0 || PATH_BEFORE.find(word[at - 1]) != std::string_view::npos;
            const bool ends = end == word.size() || PATH_AFTER.find(word[end]) != std::string_view::npos;
            if (!starts || !ends) continue;
            const std::size_t growth = mount.host.size() > container.size() ? mount.host.size() - container.size() : 0;
            if (growth > room) return word;
            room -= growth;
            word.replace(at, container.size(), mount.host);
            at += mount.host.size() - 1;
            mapped = true;
        }
    }
    return word;
}

// The place of the first word past a program's own options that come before
// its subcommand, an option of `valued` taking the word after it along.
template <std::size_t N>
std::size_t after_global_options(const std::vector<std::string>& args, std::size_t index, const WordSet<N>& valued) {
    while (index < args.size() && args[index].starts_with("-")) index += valued.contains(args[index]) ? 2 : 1;
    return index;
}

// Reads the options of a run, create or compose run from `index` to the
// image, adding the bind mounts they name to `mounts`, and gives the image's
// place (or the count of words past a "--"). With `unknown_valued`, a long
// option the tables do not know followed by a plain word and then another
// option is read as taking that word as its value.
std::size_t scan_options(const std::vector<std::string>& args, std::size_t index, bool unknown_valued,
                         std::vector<BindMount>& mounts) {
    for (; index < args.size(); ++index) {
        const std::string& word = args[index];
        if (word == "--") return index + 1 < args.size() ? index + 1 : args.size();
        if (word.size() < 2 || word[0] != '-') return index;  // the image
        std::string_view option = word;
        std::optional<std::string> value;
        if (word.starts_with("--")) {
            const std::size_t equals = word.find('=');
            option = std::string_view(word).substr(0, equals);
            if (equals != std::string::npos) {
                value = word.substr(equals + 1);
            } else if (RUN_LONG_VALUED.contains(option) && index + 1 < args.size()) {
                value = args[++index];
            } else if (unknown_valued && index + 2 < args.size() && !args[index + 1].starts_with("-") &&
                       args[index + 2].starts_with("-")) {
                ++index;
            }
        } else {
            for (std::size_t letter = 1; letter < word.size(); ++letter) {
                if (RUN_SHORT_VALUED.find(word[letter]) == std::string_view::npos) continue;
                option = word[letter] == 'v' ? "--volume" : "";
                if (letter + 1 < word.size()) {
                    // The value joined to its letter, with or without an "=" between.
                    value = word.substr(word[letter + 1] == '=' ? letter + 2 : letter + 1);
                } else if (index + 1 < args.size()) {
                    value = args[++index];
                }
                break;
            }
        }
        if (!value) continue;
        std::optional<BindMount> mount;
        if (option == "--volume") mount = volume_mount(*value);
        if (option == "--mount") mount = mount_option(*value);
        if (mount) mounts.push_back(std::move(*mount));
    }
    return index;
}

}  // namespace

std::optional<ContainerRun> container_run(std::string_view program, const std::vector<std::string>& args) {
    std::size_t index = 0;
    if (COMPOSE_PROGRAMS.contains(program)) {
        index = after_global_options(args, 0, COMPOSE_GLOBAL_VALUED);
        if (index >= args.size() || args[index] != "run") return std::nullopt;
    } else if (MOUNTING_PROGRAMS.contains(program)) {
        index = after_global_options(args, 0, CONTAINER_GLOBAL_VALUED);
        if (index < args.size() && args[index] == "compose") {
            index = after_global_options(args, index + 1, COMPOSE_GLOBAL_VALUED);
            if (index >= args.size() || args[index] != "run") return std::nullopt;
        } else {
            if (index < args.size() && args[index] == "container") ++index;
            if (index >= args.size() || !CONTAINER_STARTS.contains(args[index])) return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    ContainerRun run;
    // The image (a compose service) stands where the options end. An option
    // the tables do not know may take the next word as its value, so the
    // mounts are also gathered from a reading in which a word between two
    // options is such a value; the image is taken from the first reading.
    std::vector<BindMount> unsure;
    const std::size_t image = scan_options(args, index + 1, false, run.mounts);
    scan_options(args, index + 1, true, unsure);
    for (BindMount& mount : unsure) {
        const bool known = std::any_of(run.mounts.begin(), run.mounts.end(), [&mount](const BindMount& other) {
            return other.host == mount.host && other.container == mount.container;
        });
        if (!known) run.mounts.push_back(std::move(mount));
    }
    if (run.mounts.empty()) return std::nullopt;
    bool mapped = false;
    std::size_t room = MAX_MAPPED_CHARS;
    std::vector<std::string> command;
    for (std::size_t word = image + 1; word < args.size(); ++word) {
        command.push_back(on_host(args[word], run.mounts, mapped, room));
    }
    if (mapped) run.host_command = std::move(command);
    return run;
}

}  // namespace quelt_local::resources
