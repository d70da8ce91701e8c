/*
 * Declares the one signature that lets every program family be called through a table of function
 * pointers. A caller passes a program name to handler_for, checks for nullptr, and calls the
 * result with that same name, the arguments, the place, the assignments and the level. The
 * assignments are passed by mutable reference, so what one stage records is there for the next;
 * stages must therefore be summarised in the order they stand on the line. The sentence comes back
 * by value, and an absent one means the summariser has nothing to say.
 */
#pragma once
// The per-program summarisers of the handler table, one per family of
// programs. Each takes the program name it was found under, the words after
// it, where the stage runs, the line's assignments so far and the nesting
// level, and answers with one sentence (or none).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/summary/sentence.h"
#include "quelt_local/summary/where.h"

namespace quelt_local::summary {

// The NAME=value assignments of a command line, name to value.
using Assignments = resources::Environment;

using Summariser = std::optional<Sentence> (*)(std::string_view prog, const std::vector<std::string>& args,
                                               const Where& where, Assignments& env, int depth);

// One summariser and the program names it serves.
struct HandlerRow {
    // A label such as "_git"; handler_for does not read it, so it plays no part in choosing a row.
    std::string_view summariser;
    // A plain function pointer, so a summariser can hold no state of its own; whatever it needs
    // must come in through the parameters.
    Summariser function;
    // A view, not a copy: the names must outlive the row. They must also be sorted, because
    // handler_for searches them by halves.
    std::span<const std::string_view> programs;
};

// The handler table: 168 program names, 34 summarisers, in the table's order.
std::span<const HandlerRow> handler_rows();

// The summariser registered for a program name; nullptr when it has none.
Summariser handler_for(std::string_view prog);

// The summarisers, one per family of programs, each in its own file.
std::optional<Sentence> git_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
std::optional<Sentence> gh_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
std::optional<Sentence> aws_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
// Registered for terraform, tofu, terragrunt and pulumi, so the first parameter is what tells
// which of them was typed.
std::optional<Sentence> terraform_summary(std::string_view, const std::vector<std::string>&, const Where&,
                                          Assignments&, int);
// Serves kubectl and oc, the OpenShift client.
std::optional<Sentence> kubectl_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                        int);
std::optional<Sentence> helm_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
// Serves gcloud and gsutil, two programs with command words of their own, under one function.
std::optional<Sentence> gcloud_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                       int);
std::optional<Sentence> docker_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                       int);
// Serves npm, pnpm, yarn and bun; cargo, go and pip have their own summarisers.
std::optional<Sentence> pm_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
std::optional<Sentence> cargo_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                      int);
std::optional<Sentence> go_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
std::optional<Sentence> pip_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
// Serves nine test runners that are called by their own names, from pytest to cypress.
std::optional<Sentence> tests_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                      int);
std::optional<Sentence> build_tool_summary(std::string_view, const std::vector<std::string>&, const Where&,
                                           Assignments&, int);
std::optional<Sentence> make_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
// Serves curl and wget as well as HTTPie and xh, whose command lines are written differently.
std::optional<Sentence> web_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
std::optional<Sentence> remote_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                       int);
// Serves interactive clients such as psql and also dump and restore tools such as pg_dump and
// pg_restore.
std::optional<Sentence> db_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
// The widest family, with 70 names from echo to cmp. It holds programs that only read, such as
// cat, beside ones that delete, such as rm.
std::optional<Sentence> files_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                      int);
// Only the first argument becomes the target, resolved through the place the stage runs in; later
// words are arguments of the sourced script and are left out. With no argument, or an empty first
// one, the sentence is just the program name.
std::optional<Sentence> source_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                       int);
// For "export A=1 B" the targets are A and B, and A is recorded as "1"; B has no "=", so the map
// is left alone. "declare A=1" names A but records nothing unless a short option containing x,
// such as -gx, is among the arguments. At most four names are shown, yet a fifth assignment is
// still recorded. "export A=" records an empty value, which is not the same as no value.
std::optional<Sentence> export_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                       int);
std::optional<Sentence> vercel_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                       int);
// Serves fourteen database migration and schema tools, so the program name matters for reading
// their subcommands.
std::optional<Sentence> orm_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
std::optional<Sentence> kaggle_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                       int);
// Serves huggingface-cli and hf, two names of the Hugging Face command line.
std::optional<Sentence> hf_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
std::optional<Sentence> op_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
std::optional<Sentence> brew_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
std::optional<Sentence> fastlane_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                         int);
std::optional<Sentence> heroku_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                       int);
std::optional<Sentence> stripe_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&,
                                       int);
std::optional<Sentence> open_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
// Serves fly and flyctl, two names of one tool.
std::optional<Sentence> fly_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
std::optional<Sentence> eas_summary(std::string_view, const std::vector<std::string>&, const Where&, Assignments&, int);
// Serves six deploy tools that have no summariser of their own, among them wrangler, firebase and
// cdk.
std::optional<Sentence> deploy_cli_summary(std::string_view, const std::vector<std::string>&, const Where&,
                                           Assignments&, int);

}  // namespace quelt_local::summary
