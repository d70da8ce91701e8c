#pragma once
// Host paths a container reaches: the bind mounts of a docker or podman run
// or create command (-v/--volume host:container[:options], --mount
// type=bind,source=...,target=...[,readonly]), and the command the container
// runs with its mounted paths written as the host paths they are.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/tables.h"

namespace quelt_local::resources {

// The compose programs, whose `run` starts a service's container with the
// mount options of docker's run.
inline constexpr WordSet<2> COMPOSE_PROGRAMS{{"docker-compose", "podman-compose"}};

// One host path made visible in a container.
struct BindMount {
    std::string host;       // as the command writes it
    std::string container;  // the path inside the container
    bool read_only = false;
};

struct ContainerRun {
    std::vector<BindMount> mounts;
    // The words the container runs after its image (its entrypoint's
    // arguments), every mounted container path in them written as its host
    // path; empty when it names none.
    std::vector<std::string> host_command;
};

// The bind mounts of a docker or podman stage (`args` the words after the
// program) that runs or creates a container, or of a compose run, with the host paths its command
// names; none for any other stage or one that mounts no host path. A named
// volume (no "/" in its name) is no host path.
std::optional<ContainerRun> container_run(std::string_view program, const std::vector<std::string>& args);

}  // namespace quelt_local::resources
