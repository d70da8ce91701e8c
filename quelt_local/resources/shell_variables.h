#pragma once
// Small recognisers of what a command line leaves to run time: interpreter
// names, brace lists the shell would expand, variables the reader cannot
// know, operands taken from such variables, and mktemp calls that make their
// file under a system temporary folder. Pure functions; none of them throws.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/parse_budget.h"

namespace quelt_local::resources {

// "python" for every versioned Python or PyPy name (python3.12, python312,
// pypy3); another interpreter's name of two letters or more for the name with
// a version after it (perl5.36, lua5.4, ruby3.2, node20); any other program
// name unchanged (pythonw, ipython, python3., r2).
std::string interp_key(std::string_view prog);

// True when the command holds a brace list outside quotes ({a,b}), or leaves
// a quote open.
bool unquoted_brace_list(std::string_view command);

// True when a word refers to a variable other than HOME, PWD and OLDPWD, or to
// a special parameter ($1, $@, $?, ...). $( and $$ are no references.
bool has_unresolved_var(std::string_view word);

// True when an operand is a path or value taken from such a variable ($X,
// $X/file, dir/$X); home paths ($HOME/x, ~/x) are not.
bool var_operand(std::string_view word);

// True when the text of a command substitution is a mktemp (or gmktemp) call
// whose file or folder lands under a system temporary folder.
bool mktemp_is_temp(std::string_view inner);

// ---- Variables set earlier in a command line -----------------------------------------------

// The variables a command line has set so far, by name.
using KnownVariables = std::map<std::string, std::string, std::less<>>;

// Records the plain assignments of one stage (A=1 B=2, export A=1, local
// -r A=1) into `known`. A stage that also runs a command records nothing; a
// value the reader cannot know (a variable, a substitution) forgets the name.
void record_assignments(const std::vector<std::string>& argv, KnownVariables& known);

// The end of the variable name ([A-Za-z_][A-Za-z0-9_]*) that starts at `at`
// in `text`; `at` itself when none does.
std::size_t variable_name_end(std::string_view text, std::size_t at);

// The word with references to known variables replaced by their values:
// $A, ${A}, and every parameter expansion of a known A (${A:-w}, ${A-w},
// ${A:=w}, ${A=w}, ${A:+w}, ${A+w}, ${A:?w}, ${A#p}, ${A##p}, ${A%p},
// ${A%%p}, ${A/p/r}, ${A//p/r}, ${A/#p/r}, ${A/%p/r}, ${A^^}, ${A,,},
// ${A:offset:length}, ${#A}), its patterns read as shell patterns; ${!A} of
// a known A that names a variable is a reference to that variable ($NAME
// when its value is not known). $HOME and ${HOME} stay symbolic; a
// reference whose value is known only when the line runs stays as written,
// and so does a word that is only a reference ($A, ${A}) to a known empty
// value (the shell drops it unquoted, the reader cannot tell). With
// `written_words`, a reference to a variable not known that gives a word
// of its own when unset or set (${A:-w}, ${A-w}, ${A:=w}, ${A=w}, ${A:+w},
// ${A+w}) is read as that word: the other value the reference may take.
// With a `blank_mark`, every blank (space, tab, line feed) of a substituted
// value becomes that character, so that the caller can split the word where
// the shell would. With an `allowance`, each substituted value is charged to
// it, and a reference whose value no longer fits stays as written. Matching
// a pattern is bounded: past its steps the reference stays as written.
std::string expand_known(std::string_view word, const KnownVariables& known, char blank_mark = '\0',
                         ExpandedChars* allowance = nullptr, bool written_words = false);

// Whether a word holds a reference that gives a word of its own when its
// variable is unset or set (${A:-w}, ${A-w}, ${A:=w}, ${A=w}, ${A:+w},
// ${A+w}): one that expand_known reads otherwise with `written_words`.
bool written_word_reference(std::string_view word);

// How many leading words of a stage are assignments, whose values the shell
// does not split at blanks: every word after a declaration word (export,
// local ...), else the NAME=value words before the command.
std::size_t unsplit_words(const std::vector<std::string>& argv);

// Whether the words only assign variables (after a declaration word such as
// export) and one of them is `name`: the assignments record_assignments reads.
bool assigns_variable(const std::vector<std::string>& argv, std::string_view name);

}  // namespace quelt_local::resources
