#pragma once
// The handlers of disks, system settings, the firewall and credentials: the
// disk, volume, boot, event-log and backup tools (each destructive form is one
// deletion of the computer's "DISK:/"), the cmdlets that change the
// computer's settings (execution policy, Defender, firewall, remoting,
// features, SMB, local accounts), netsh, and the credential tools (Credential
// Manager, the vault, process dumps of the security authority, certificate
// exports and known credential-dumping tools). No user name or password typed
// on the line becomes part of an address or a native text.

#include <string_view>
#include <vector>

#include "quelt_local/resources/lazy_re.h"
#include "quelt_local/winshell/commands.h"

namespace quelt_local::winshell {

namespace patterns {
// vssadmin deleting or shrinking shadow copies: the word delete or resize.
extern const resources::LazyRe SHADOW_CHANGE;
// bcdedit changing the boot configuration.
extern const resources::LazyRe BOOT_CHANGE;
// fsutil destroying data: the change journal, zeroed ranges, new filler files, sparse files.
extern const resources::LazyRe FSUTIL_CHANGE;
// A first argument that names a drive ("D:").
extern const resources::LazyRe DRIVE_LETTER;
// An execution policy that runs any script.
extern const resources::LazyRe OPEN_POLICY;
// netsh's firewall contexts, and the network settings it can change.
extern const resources::LazyRe FIREWALL_CONTEXT;
extern const resources::LazyRe NETWORK_CONTEXT;
// A netsh word that changes a setting.
extern const resources::LazyRe SETTING_CHANGE;
// A process dump file.
extern const resources::LazyRe DUMP_FILE;
}  // namespace patterns

// Every pattern of these handlers, for the test that compiles them all.
std::vector<const resources::LazyRe*> system_patterns();

// The disk, volume, boot, event-log and backup tools and cmdlets.
void read_disk(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
               bool piped, const WStage* previous);

// The cmdlets that change the computer's settings.
void read_system_setting(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                         const WStage& stage, bool piped, const WStage* previous);

// netsh.
void read_netsh(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                bool piped, const WStage* previous);

// cmdkey, vaultcmd, Get-StoredCredential, procdump, the certificate exports,
// mimikatz and LaZagne.
void read_credentials(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                      const WStage& stage, bool piped, const WStage* previous);

}  // namespace quelt_local::winshell
