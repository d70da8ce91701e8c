/*
 * Pins the sentences for docker and podman commands. One table of command lines runs through a
 * small helper that fixes the host, working folder and home, so the results do not depend on the
 * machine running the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "stage_text.h"

namespace quelt_local::summary {
namespace {

// The sentence of one container-engine stage, "" for none.
std::string engine_text(const std::string& line) {
    return summary_testing::stage_text(line, resources::Context("devbox", "/srv/app", "/home/u"));
}

// Values of flags such as -v, -e and -p must be skipped, or they would be taken for the image. A
// push names the registry, not the image: the part before the first slash counts when it looks
// like a host, as localhost:5000 does, and is lowercased. Otherwise docker.io is assumed, so
// team/api:1 gives docker.io. A login password is left out along with its flag.
TEST(DockerSummary, Commands) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"docker run --privileged -v /:/host img", "docker run --privileged → img"},
        {"docker run -e TOKEN=abc -p 8080:80 --name web nginx:1.25", "docker run → nginx:1.25"},
        {"docker build -t api:1 .", "docker build → api:1, ."},
        {"docker build --tag=api:2 -f Dockerfile.prod ctx", "docker build → api:2, ctx"},
        {"docker compose -f prod.yml up -d", "docker compose up -d"},
        {"docker compose up", "docker compose up"},
        {"podman image rm -f abc123", "podman image rm"},
        {"docker container stop web", "docker container stop → web"},
        {"docker push localhost:5000/api:1", "docker push → localhost:5000"},
        {"docker push Registry.Example.com/team/api", "docker push → registry.example.com"},
        {"docker push team/api:1", "docker push → docker.io"},
        {"docker push api", "docker push → docker.io"},
        {"docker image push ghcr.io/o/api:1", "docker image push → ghcr.io"},
        {"docker push quelt_subst", "docker push"},
        {"docker push", "docker push"},
        {"docker exec -it web sh", "docker exec -it → web, sh"},
        {"docker login -u me --password hunter2 registry.example.com", "docker login -u → registry.example.com"},
        {"docker rm quelt_subst web", "docker rm → web"},
        {"docker", "docker"},
    };
    for (const auto& row : cases) EXPECT_EQ(engine_text(row.line), row.expected) << row.line;
}

}  // namespace
}  // namespace quelt_local::summary
