#pragma once
// The handlers of scheduled tasks and Windows services: schtasks and the
// scheduled-task cmdlets, sc, nssm and the service cmdlets, and net (its
// service, share and account subcommands). A task, service or account is
// named by a pseudo path (SCHTASK:/name, SERVICE:/name, ACCOUNT:/name); the
// command line a task or service would run is read one level deeper. No
// password typed on the line becomes part of an address or a native text.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/winshell/commands.h"

namespace quelt_local::winshell {

// The value given to the first of `options` that occurs among the words
// ("/tn Backup", "/tn:Backup", "/tn=Backup"), as written; the empty text when
// none does. Options and words are compared lower-cased; an option written as
// the last word has no value.
std::string option_value(const std::vector<std::string>& args, std::initializer_list<std::string_view> options);

// schtasks.
void read_schtasks(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                   bool piped, const WStage* previous);

// The scheduled-task cmdlets (Register-ScheduledTask, New-ScheduledTaskAction ...).
void read_scheduled_task_cmdlet(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                                const WStage& stage, bool piped, const WStage* previous);

// sc (the service-control program), nssm, the service cmdlets, and net and net1.
void read_service(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                  bool piped, const WStage* previous);

// net and net1: services, shares and accounts.
void read_net(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
              bool piped, const WStage* previous);

}  // namespace quelt_local::winshell
