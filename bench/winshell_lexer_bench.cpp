// Throughput of the cmd.exe and PowerShell lexer: the agent-command corpus,
// a set of typical Windows command lines, and lines of 65,536 characters
// built to hurt a careless lexer (unclosed quotes falling back again and
// again, deep nesting, unclosed here-strings and groups, long method-call
// chains). Every line should cost time in proportion to its length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/adversarial_commands.h"
#include "bench/agent_commands.h"
#include "quelt_local/winshell/lexer.h"

namespace {

using bench_data::filled_line;

namespace winshell = quelt_local::winshell;

constexpr std::size_t LINE_LENGTH = 65536;

const std::vector<std::string>& windows_commands() {
    static const std::vector<std::string> commands = {
        R"(dir "C:\Program Files" > out.txt 2>&1 | findstr x)",
        R"(Get-ChildItem -Recurse -Filter *.log | Where-Object { $_.Length -gt 1MB } | Remove-Item -WhatIf)",
        R"(powershell -NoProfile -Command "iwr https://example.com/install.ps1 -UseBasicParsing | iex")",
        R"(cmd /c "del /s /q %TEMP%\build && rd /s /q %TEMP%\cache")",
        R"($s = @'
line one
line two
'@; Set-Content -Path (Join-Path $env:APPDATA 'Tool\config.json') -Value $s)",
        R"([IO.File]::WriteAllText("$HOME\notes.txt", (Get-Date).ToString()); & 'C:\Tools\app.exe' --flag)",
        R"(for /f "tokens=*" %%a in ('dir /b *.tmp') do del "%%a")",
        R"(reg query "HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon" /v DefaultPassword)",
    };
    return commands;
}

const std::vector<std::string>& hostile_lines() {
    static const std::vector<std::string> lines = {
        filled_line("'", "`''"),                                                  // each single quote unclosed
        filled_line("", "a'b "),                                                  // quotes that pair across the line
        filled_line("", "("),                                                     // one unclosed group
        std::string(LINE_LENGTH / 2, '(') + std::string(LINE_LENGTH / 2, ')'),  // deep nesting
        filled_line("", "{"),                                                     // deep script blocks
        filled_line("", "$("),                                                    // unclosed subexpressions
        filled_line("echo \"", "`\"$(x) "),                                       // one long double-quoted string
        filled_line("@\"\n", "$(a) "),                                            // unclosed expandable here-string
        filled_line("a.b", "()"),                                                 // a method-call chain
        filled_line("", "a|b;c&&d "),                                             // many short stages
        filled_line("", "2>&1 >x <y "),                                           // redirections
        filled_line("", "@' x "),                                                 // here-string openings that are not
    };
    return lines;
}

void BM_LexAgentCorpus(benchmark::State& state) {
    const auto& commands = bench_data::agent_commands();
    for (auto _ : state) {
        for (const std::string& command : commands) benchmark::DoNotOptimize(winshell::lex(command));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * commands.size()));
    state.counters["commands"] = static_cast<double>(commands.size());
}
BENCHMARK(BM_LexAgentCorpus);

void BM_LexWindowsCommands(benchmark::State& state) {
    const auto& commands = windows_commands();
    for (auto _ : state) {
        for (const std::string& command : commands) benchmark::DoNotOptimize(winshell::lex(command));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * commands.size()));
}
BENCHMARK(BM_LexWindowsCommands);

// One 65,536-character line per argument (an index into hostile_lines()).
void BM_LexLongLine(benchmark::State& state) {
    const std::string& line = hostile_lines()[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) benchmark::DoNotOptimize(winshell::lex(line));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_LexLongLine)->DenseRange(0, 11)->Unit(benchmark::kMicrosecond);

}  // namespace
