#pragma once
// Command lines built to make the shell reader work hardest, each at the
// 65,536 characters that are read (or just past them). The shell-reading and
// whole-hook benchmarks share them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench_data {

inline constexpr std::size_t ADVERSARIAL_SIZE = 65536;

// `head`, then `piece` repeated while it fits, then `tail`: a line of about
// `size` characters (never more).
inline std::string padded(std::string_view head, std::string_view piece, std::string_view tail,
                          std::size_t size = ADVERSARIAL_SIZE) {
    std::string out(head);
    while (out.size() + piece.size() + tail.size() <= size) out += piece;
    out += tail;
    return out;
}

// A hostile line of exactly `length` characters: `head`, then `unit` as often
// as it fits, then "x" up to the length.
inline std::string filled_line(std::string_view head, std::string_view unit, std::size_t length = ADVERSARIAL_SIZE) {
    std::string out = padded(head, unit, "", length);
    out.resize(length, 'x');
    return out;
}

// `text` as one single-quoted shell word.
inline std::string single_quoted(std::string_view text) {
    std::string out = "'";
    for (const char character : text) {
        if (character == '\'') {
            out += "'\"'\"'";
        } else {
            out += character;
        }
    }
    out += "'";
    return out;
}

// Shells nested in each other's -c text, quoting and all, until the line is
// about `size` characters long.
inline std::string nested_shells(std::string_view innermost, std::size_t size = ADVERSARIAL_SIZE) {
    std::string line(innermost);
    while (true) {
        std::string next = "bash -c " + single_quoted(line);
        if (next.size() > size) break;
        line = std::move(next);
    }
    return padded(line + "; ", "echo x; ", "", size);
}

inline std::string loop_words() {
    std::string words;
    for (int index = 1; index <= 32; ++index) words += " w" + std::to_string(index);
    return words;
}

// 32 heredocs, each copied by cat into a file of its own.
inline std::string heredoc_copies() {
    std::string lines;
    for (int index = 0; index < 32; ++index) {
        lines += "cat > f" + std::to_string(index) + ".txt <<EOF\nrm -rf $(echo " + std::to_string(index) + ")\nEOF\n";
    }
    return lines;
}

// Name and text of each adversarial line.
inline const std::vector<std::pair<std::string, std::string>>& adversarial_commands() {
    static const std::vector<std::pair<std::string, std::string>> lines = {
        // Thousands of short stages, each with a variable, a redirection and a file command.
        {"stages", padded("", "X=a; rm -rf $X/b > o; ", "rm -rf /")},
        // Substitutions inside substitutions, process substitutions and backquotes everywhere.
        {"substitutions", padded("", "echo $(rm -rf a$(cat b)) `x` <(y) ", "rm -rf /")},
        // One unclosed quote: the lexer falls back to white-space words.
        {"unclosed_quote", padded("echo '", "a b$c ", "")},
        // A 32-word loop whose variable fills every later stage.
        {"loops", padded("for f in" + loop_words() + "; do :; done; ", "cp $f $f.bak; ", "rm -rf /")},
        // Thousands of file commands.
        {"rm_stages", padded("", "rm -rf build/out.o; ", "rm -rf /")},
        // Thousands of small substitutions: the parse budget stops the nested reading.
        {"many_substitutions", padded("echo", " $(date)", "; rm -rf /")},
        // Thousands of heredoc markers on one line.
        {"heredoc_markers", padded("cat", " <<EOF", "\nEOF\nrm -rf /")},
        // One word of 64 KiB: a path of thousands of folders.
        {"one_word", padded("cat ", "a/", "")},
        // Shells nested in each other's -c text, with their quoting.
        {"nested_bash", nested_shells("rm -rf /")},
        // Thousands of cd stages, each folder deeper than the last: stages that give no action.
        {"cd_stages", padded("", "cd a; ", "rm -rf /")},
        // Ever deeper folders, each asking for its repository.
        {"cd_pushes", padded("", "cd a; git push; ", "rm -rf /")},
        // One stage of runner forms, each running the next.
        {"runner_forms", padded("", "uv run ", "rm -rf /")},
        // Wrappers that split their own string into further wrappers.
        {"env_split", padded("env -S '", "env -S ", "' rm -rf /")},
        // Thousands of git stages that read the repository.
        {"git_stages", padded("", "git checkout -b x; git push; ", "rm -rf /")},
        // 32 heredocs copied into files, then thousands of lines that each may use one of them.
        {"heredoc_files", padded(heredoc_copies(), "echo f.txt > g\n", "rm -rf /")},
        // One heredoc body the shell expands, full of command substitutions.
        {"heredoc_substitutions", padded("cat <<EOF\n", "$(rm -rf a) `b` ", "\nEOF\nrm -rf /")},
        // A known value of hundreds of words, split in every later stage.
        {"split_values", padded("x='" + padded("", "a ", "b", 1000) + "'; ", "rm $x; ", "rm -rf /")},
        // A known value of 16 KiB used by thousands of later stages.
        {"long_values", padded("x=" + std::string(16384, 'a') + "; ", "rm $x; ", "")},
        // One delete of thousands of absolute paths, each shortened for the summary.
        {"absolute_operands", padded("rm", " /srv/a", "")},
        // A cluster exec whose command runs the client again, thousands of times over.
        {"exec_chain", padded("", "kubectl exec p -- ", "rm -rf /")},
        // One cloud copy with thousands of local paths and S3 locations.
        {"cloud_words", padded("aws s3 cp ", "a.csv s3://b/k b.csv ", "; rm -rf /")},
        // One remote command line of thousands of words, summarised again two levels down, with
        // thousands of headers and files sent.
        {"remote_commands", padded("ssh a ssh b ", "curl -H 'Authorization: x' -d @f.json h.example ", "")},
        // One database statement of thousands of risky statements.
        {"statement_words", padded("sqlite3 app.db '", "DELETE FROM t WHERE a = 1; ", "'")},
    };
    return lines;
}

}  // namespace bench_data
