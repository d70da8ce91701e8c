#pragma once
// The corpus of realistic agent command lines the shell-reading benchmarks share.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bench_data {

inline const std::filesystem::path BENCH_FOLDER = std::filesystem::path(QUELT_BENCH_FOLDER);

// bench/data/agent_commands.txt: one command per line; lines beginning with "#"
// are comments and the character U+23CE stands for a line feed.
inline const std::vector<std::string>& agent_commands() {
    static const std::vector<std::string> commands = [] {
        std::ifstream in(BENCH_FOLDER / "data" / "agent_commands.txt");
        if (!in) throw std::runtime_error("bench/data/agent_commands.txt is missing");
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line.starts_with("#")) continue;
            std::string command;
            for (std::size_t index = 0; index < line.size();) {
                if (line.compare(index, 3, "\u23ce") == 0) {
                    command += '\n';
                    index += 3;
                } else {
                    command += line[index++];
                }
            }
            lines.push_back(std::move(command));
        }
        return lines;
    }();
    return commands;
}

}  // namespace bench_data
