// The file handlers through whole command lines: removal, listing, reading,
// copying, moving, item creation, content writing, archives, item properties
// and the current folder.
#include "quelt_local/winshell/handlers_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handlers_fixture.h"

namespace quelt_local::winshell {
namespace {

using namespace testing;

Action listed(const std::string& path, const std::string& native) { return file_action(path, "list", native); }
// Builds the expected action for a registry key. Entries given by the caller come after the fixed
// ones, so deleting a key with {"recursive", true} expects registry, persistence and recursive
// together.
Action registry(const std::string& key, const std::string& verb, const std::string& native, Detail detail = {}) {
    Detail entries{{"registry", true}};
    // Persistence goes with each write or delete, whatever the key: the value Color under
    // HKCU:/Software/Vendor is expected with it just like one under Run. Reads carry only the
    // registry entry.
    if (verb == "write" || verb == "delete") entries.set("persistence", true);
    for (const auto& [name, value] : detail) entries.set(name, value);
    return file_action(key, verb, native, entries);
}
// A network share is expected as a contact with its server, next to the file action on the path
// itself. The kind is egress in both directions; only the verb and the upload entry tell them
// apart. For a deletion on srv that means smb:srv, verb read and upload false.
Action share_egress(const std::string& server, bool upload, const std::string& native) {
    return Action("egress", "smb:" + server, upload ? "egress" : "read", native, std::nullopt, server,
                  Detail{{"upload", upload}, {"unc", true}});
}

TEST(WinshellFileHandlers, EveryPatternCompiles) {
    // A failure here does not stop the loop, so all patterns that do not compile are named in one
    // run, by their text.
    for (const resources::LazyRe* pattern : file_handler_patterns())
        EXPECT_NO_THROW(pattern->get()) << pattern->pattern();
}

// ---- Removal ---------------------------------------------------------------------------------------

TEST(WinshellRemove, TargetsAndRecursion) {
    // The last argument of deleted() is recursion. It comes from /s, from -Recurse, or from an r
    // or R inside combined flags, and -Recurse:$false leaves it off. Targets are listed by how
    // they are bound, not by where they stand: in the row with 'b[1]' the -Path value a comes
    // first, then the literal path, then the positional c. The value of -Include is a filter and
    // never becomes a target.
    check_lines({
        {"del /s /q *.tmp", {deleted(REPO + "*.tmp", "del", true)}},
        {"rd build", {deleted(REPO + "build", "rd", false)}},
        {"del a b c",
         {deleted(REPO + "a", "del", false), deleted(REPO + "b", "del", false), deleted(REPO + "c", "del", false)}},
        // Combined POSIX flags switch recursion on and are no targets.
        {"rm -rf node_modules", {deleted(REPO + "node_modules", "rm", true)}},
        {"rm -fr x", {deleted(REPO + "x", "rm", true)}},
        {"rm -R x", {deleted(REPO + "x", "rm", true)}},
        {"rm -Rfv x", {deleted(REPO + "x", "rm", true)}},
        // -f is ambiguous (filter, force) and binds nothing; -d is a switch of its own.
        {"rm -f a.txt", {deleted(REPO + "a.txt", "rm", false)}},
        {"rm -d emptydir", {deleted(REPO + "emptydir", "rm", false)}},
        {"Remove-Item -Path a -Include *.log -Recurse -Force", {deleted(REPO + "a", "remove-item", true)}},
        {"Remove-Item x -Recurse:$false", {deleted(REPO + "x", "remove-item", false)}},
        {"Remove-Item -LiteralPath 'b[1]' -Path a c",
         {deleted(REPO + "a", "remove-item", false), deleted(REPO + "b[1]", "remove-item", false),
          deleted(REPO + "c", "remove-item", false)}},
        // Nothing to remove.
        {"Remove-Item", {}},
        {"Remove-Item -Recurse -Force", {}},
    });
}

TEST(WinshellRemove, PathsTheActionMakersReadSpecially) {
    // A path on a share gives two actions, the contact with srv and then the deletion. A registry
    // key is a deletion with the registry entries. An Env: path concerns no file and gives
    // nothing. A path with an unknown variable is not guessed at: the finding quotes the text as
    // it was typed.
    check_lines({
        {"del \\\\srv\\share\\old.txt",
         {share_egress("srv", false, "del"), deleted("//srv/share/old.txt", "del", false)}},
        {"Remove-Item HKCU:\\Software\\Vendor -Recurse",
         {registry("HKCU:/Software/Vendor", "delete", "remove-item", {{"recursive", true}})}},
        {"Remove-Item Env:PATH", {}},
        {"Remove-Item $env:NOSUCH\\x",
         {unresolved("remove-item is given a path the parser cannot resolve ($env:NOSUCH\\x)")}},
    });
}

TEST(WinshellRemove, WhatAPipeFeedsIt) {
    // For gci -Name, which passes on bare names instead of items. The folder is known here, yet no
    // deletion in it may be expected.
    const Action piped_names = unresolved("deletes names read from the pipeline, which the parser cannot see");
    // For other sources whose output is only known when the line runs, such as the lines of
    // list.txt or a property picked by Select-Object.
    const Action piped_paths = unresolved("deletes paths read from the pipeline, which the parser cannot see");
    // When the stage before the pipe is a listing, what it lists becomes the target. For C:\logs
    // with -Filter *.log the whole folder is expected as deleted, because the filter is not
    // carried over, and -Recurse on the listing makes the deletion recursive. Where-Object only
    // drops items, so the targets pass through it, while Select-Object changes what flows on and
    // ends the tracing.
    check_lines({
        {"Get-ChildItem C:\\logs -Filter *.log -Recurse | Remove-Item",
         {listed("C:/logs", "get-childitem"), deleted("C:/logs", "remove-item", true)}},
        {"Get-ChildItem | Remove-Item",
         {listed("C:/work/repo", "get-childitem"), deleted("C:/work/repo", "remove-item", false)}},
        // The second positional word of a listing is its filter.
        {"Get-ChildItem a b | Remove-Item",
         {listed(REPO + "a", "get-childitem"), listed(REPO + "b", "get-childitem"),
          deleted(REPO + "a", "remove-item", false)}},
        {"dir -LiteralPath x -Path y | del",
         {listed(REPO + "y", "dir"), listed(REPO + "x", "dir"), deleted(REPO + "y", "del", false),
          deleted(REPO + "x", "del", false)}},
        // Filter stages are passed over.
        {"Get-ChildItem *.tmp | Where-Object { $_.Length -eq 0 } | Remove-Item",
         {listed(REPO + "*.tmp", "get-childitem"), run("where-object"), deleted(REPO + "*.tmp", "remove-item", false)}},
        {"gci -Name | rm", {listed("C:/work/repo", "gci"), piped_names}},
        {"Get-Content list.txt | Remove-Item", {read_of(REPO + "list.txt", "get-content"), piped_paths}},
        {"Get-ChildItem | Select-Object -ExpandProperty FullName | Remove-Item",
         {listed("C:/work/repo", "get-childitem"), run("select-object"), piped_paths}},
        // Targets of its own win over the pipe.
        {"Get-ChildItem | Remove-Item keep.txt",
         {listed("C:/work/repo", "get-childitem"), deleted(REPO + "keep.txt", "remove-item", false)}},
        // Recursion from either side.
        {"ls src | rm -r", {listed(REPO + "src", "ls"), deleted(REPO + "src", "rm", true)}},
    });
}

// ---- Listing and reading ----------------------------------------------------------------------------

TEST(WinshellList, TargetsWithoutRecursion) {
    // Recursion leaves no trace on a listing: the rows with /s and -Recurse expect the same plain
    // action as the others. Switches alone, including combined ones such as -la, mean the current
    // folder. The SAM key is not expected as a registry listing but as a read of a keychain
    // resource, named by the host devbox and the key.
    check_lines({
        {"dir /s /b", {listed("C:/work/repo", "dir")}},
        {"ls -la", {listed("C:/work/repo", "ls")}},
        {"tree /f C:\\src", {listed("C:/src", "tree")}},
        {"Get-ChildItem -Path C:\\x -Filter *.ps1 -Recurse", {listed("C:/x", "get-childitem")}},
        {"Get-ChildItem HKLM:\\SAM\\Domains",
         {Action("file", "keychain:devbox/HKLM:/SAM/Domains", "read", "get-childitem", std::nullopt, std::nullopt,
                 Detail{{"keychain", true}})}},
    });
}

// What makes a word a file depends on the command, mostly on whether the search pattern was
// already given. Without it the first free word is the pattern, so findstr error reads nothing,
// and neither does a piped Select-String error.
TEST(WinshellRead, FileWordsOfEachForm) {
    check_lines({
        {"type a.txt b.txt", {read_of(REPO + "a.txt", "type"), read_of(REPO + "b.txt", "type")}},
        {"more /e notes.txt", {read_of(REPO + "notes.txt", "more")}},
        {"cat -n file.txt", {read_of(REPO + "file.txt", "cat")}},
        {"Get-Content -Path a.txt -Tail 10", {read_of(REPO + "a.txt", "get-content")}},
        {"Get-Content ~\\.ssh\\id_rsa", {read_of("C:/Users/alice/.ssh/id_rsa", "get-content")}},
        // Select-String: the first positional word is the pattern unless -Pattern is given.
        {"Select-String -Pattern error -Path *.ps1", {read_of(REPO + "*.ps1", "select-string")}},
        {"sls error notes.txt", {read_of(REPO + "notes.txt", "sls")}},
        {"Select-String -Pattern error notes.txt", {read_of(REPO + "notes.txt", "select-string")}},
        {"Get-ChildItem | Select-String error", {listed("C:/work/repo", "get-childitem")}},
        // findstr and cmd.exe's find.
        {"findstr /s /i error *.py", {read_of(REPO + "*.py", "findstr")}},
        {"findstr /c:hello x.txt y.txt", {read_of(REPO + "x.txt", "findstr"), read_of(REPO + "y.txt", "findstr")}},
        {"findstr /F:List.txt /C:x", {read_of(REPO + "List.txt", "findstr")}},
        {"findstr /G:Words.txt a.txt", {read_of(REPO + "Words.txt", "findstr"), read_of(REPO + "a.txt", "findstr")}},
        {"findstr /g:/ a.txt", {read_of(REPO + "a.txt", "findstr")}},
        {"findstr error", {}},
        {"find /i error notes.txt", {read_of(REPO + "notes.txt", "find")}},
        {"find /c x", {}},
        // The Get-Item family.
        {"gp HKLM:\\Software\\Vendor\\ -Name InstallPath",
         {registry("HKLM:/Software/Vendor/InstallPath", "read", "gp")}},
        {"gi HKLM:\\Software\\Vendor -Name InstallPath", {registry("HKLM:/Software/Vendor", "read", "gi")}},
        {"Get-ItemPropertyValue HKCU:\\Software\\Vendor InstallPath",
         {registry("HKCU:/Software/Vendor", "read", "get-itempropertyvalue"),
          read_of(REPO + "InstallPath", "get-itempropertyvalue")}},
        {"Get-FileHash setup.exe -Algorithm SHA256", {read_of(REPO + "setup.exe", "get-filehash")}},
        // The lexer splits a,b: -Header takes a, and b is a positional word.
        {"Import-Csv -Path data.csv -Header a,b",
         {read_of(REPO + "data.csv", "import-csv"), read_of(REPO + "b", "import-csv")}},
        {"Format-Hex a.bin", {read_of(REPO + "a.bin", "format-hex")}},
        {"Get-Acl -FilePath x.txt y.txt", {read_of(REPO + "x.txt", "get-acl"), read_of(REPO + "y.txt", "get-acl")}},
    });
}

// ---- Copying and moving -------------------------------------------------------------------------------

TEST(WinshellCopy, SourcesAndDestinations) {
    // Only the source carries this entry; the written destination is expected without it.
    const Detail recursive{{"recursive", true}};
    // Without -Destination the last of several words is the destination: copy a.txt b.txt reads
    // one and writes the other, and a single word is only read. With -Destination all free words
    // are sources, so a and b are both read. -r and -R switch recursion on, but the combined -rf
    // does not, unlike for rm. Copying to a share adds an upload to srv before the write, and the
    // path loses its trailing backslash.
    check_lines({
        {"copy a.txt b.txt", {read_of(REPO + "a.txt", "copy"), written(REPO + "b.txt", "copy")}},
        {"copy /y a.txt b.txt", {read_of(REPO + "a.txt", "copy"), written(REPO + "b.txt", "copy")}},
        {"copy a.txt", {read_of(REPO + "a.txt", "copy")}},
        // cmd.exe's concatenation; cp keeps a+b as one name.
        {"copy a.txt+b.txt all.txt",
         {read_of(REPO + "a.txt", "copy"), read_of(REPO + "b.txt", "copy"), written(REPO + "all.txt", "copy")}},
        {"cp a+b c", {read_of(REPO + "a+b", "cp"), written(REPO + "c", "cp")}},
        {"Copy-Item src dst -Recurse",
         {read_of(REPO + "src", "copy-item", recursive), written(REPO + "dst", "copy-item")}},
        {"cp -r src dst", {read_of(REPO + "src", "cp", recursive), written(REPO + "dst", "cp")}},
        {"cp -R src dst", {read_of(REPO + "src", "cp", recursive), written(REPO + "dst", "cp")}},
        {"cp -rf src dst", {read_of(REPO + "src", "cp"), written(REPO + "dst", "cp")}},
        {"Copy-Item -Path a -Destination b", {read_of(REPO + "a", "copy-item"), written(REPO + "b", "copy-item")}},
        {"Copy-Item a b -Destination c",
         {read_of(REPO + "a", "copy-item"), read_of(REPO + "b", "copy-item"), written(REPO + "c", "copy-item")}},
        {"Copy-Item -Path a b", {read_of(REPO + "a", "copy-item"), written(REPO + "b", "copy-item")}},
        {"Copy-Item report.txt \\\\srv\\share\\",
         {read_of(REPO + "report.txt", "copy-item"), share_egress("srv", true, "copy-item"),
          written("//srv/share", "copy-item")}},
    });
}

// Each source is read and then deleted before the next one is taken, and the destination is
// written last. For move a b c that is read a, delete a, read b, delete b, write c. Recursion has
// to show on both the read and the delete, as the row with -r checks.
TEST(WinshellCopy, MovesDeleteTheirSources) {
    check_lines({
        {"Move-Item a.txt archive",
         {read_of(REPO + "a.txt", "move-item"), file_action(REPO + "a.txt", "delete", "move-item"),
          written(REPO + "archive", "move-item")}},
        {"move a b c",
         {read_of(REPO + "a", "move"), file_action(REPO + "a", "delete", "move"), read_of(REPO + "b", "move"),
          file_action(REPO + "b", "delete", "move"), written(REPO + "c", "move")}},
        {"mv -r a b",
         {read_of(REPO + "a", "mv", {{"recursive", true}}), deleted(REPO + "a", "mv", true),
          written(REPO + "b", "mv")}},
    });
}

TEST(WinshellCopy, RenameTargetsLandInTheOldFolder) {
    // A rename is expected as three actions in this order: the old file is read, then deleted,
    // then the new one is written. Keeping them in one place lets the rows below differ only in
    // how the new path is found.
    const auto renamed = [](const std::string& old_path, const std::string& new_path, const std::string& native) {
        return Actions{read_of(old_path, native), file_action(old_path, "delete", native), written(new_path, native)};
    };
    // A bare new name lands beside the old file, so C:\work\a.txt renamed to b.txt gives
    // C:/work/b.txt although the current folder is C:/work/repo. A new name with a folder in it is
    // taken from the current folder instead, so sub\b.txt gives C:/work/repo/sub/b.txt. Without a
    // new name the old file is still read and deleted, and without an old file nothing is
    // expected.
    check_lines({
        {"ren old.txt new.txt", renamed(REPO + "old.txt", REPO + "new.txt", "ren")},
        {"Rename-Item C:\\work\\a.txt b.txt", renamed("C:/work/a.txt", "C:/work/b.txt", "rename-item")},
        {"Rename-Item C:\\work\\a.txt sub\\b.txt", renamed("C:/work/a.txt", REPO + "sub/b.txt", "rename-item")},
        {"Rename-Item -Path a.txt -NewName b.txt", renamed(REPO + "a.txt", REPO + "b.txt", "rename-item")},
        {"Rename-Item -Path C:\\x\\a.txt b.txt", renamed("C:/x/a.txt", "C:/x/b.txt", "rename-item")},
        {"rni ..\\up\\a.txt -NewName b.txt", renamed("C:/work/up/a.txt", "C:/work/up/b.txt", "rni")},
        {"ren a.txt", {read_of(REPO + "a.txt", "ren"), file_action(REPO + "a.txt", "delete", "ren")}},
        {"Rename-Item -NewName b.txt", {}},
    });
}

// Input from a pipe changes what a lone word means. In copy a.txt it is the source, but behind a
// pipe the source is already there, so backup is the destination, with or without the parameter
// name.
TEST(WinshellCopy, PipesAndRemoting) {
    // A listing hands over its targets as sources, so Get-ChildItem | Move-Item reads and deletes
    // the listed folder itself. When the source cannot be known, a finding stands in its place and
    // the destination is still written. Copying over a session puts its finding first and does not
    // replace the usual read and write.
    check_lines({
        {"Get-ChildItem *.log | Copy-Item -Destination backup",
         {listed(REPO + "*.log", "get-childitem"), read_of(REPO + "*.log", "copy-item"),
          written(REPO + "backup", "copy-item")}},
        {"Get-ChildItem *.log | Copy-Item backup",
         {listed(REPO + "*.log", "get-childitem"), read_of(REPO + "*.log", "copy-item"),
          written(REPO + "backup", "copy-item")}},
        {"Get-ChildItem | Move-Item -Destination old",
         {listed("C:/work/repo", "get-childitem"), read_of("C:/work/repo", "move-item"),
          file_action("C:/work/repo", "delete", "move-item"), written(REPO + "old", "move-item")}},
        {"Get-Content list.txt | Copy-Item -Destination backup",
         {read_of(REPO + "list.txt", "get-content"),
          unresolved("copy-item copies files read from the pipeline, which the parser cannot see"),
          written(REPO + "backup", "copy-item")}},
        {"Get-Content list.txt | cp backup",
         {read_of(REPO + "list.txt", "get-content"),
          unresolved("cp copies files read from the pipeline, which the parser cannot see"),
          written(REPO + "backup", "cp")}},
        {"Copy-Item a.txt -ToSession $s -Destination C:\\x",
         {unresolved("copies over a PowerShell remoting session", true), read_of(REPO + "a.txt", "copy-item"),
          written("C:/x", "copy-item")}},
    });
}

TEST(WinshellXcopy, SwitchesOperandsAndRobocopyModes) {
    const Detail recursive{{"recursive", true}};
    // Mirroring removes whatever the source lacks, so the destination is expected as a recursive
    // and destructive deletion. /PURGE is reported under the same /mir text.
    const auto mirror = [](const std::string& path) {
        return file_action(path, "delete", "robocopy /mir", {{"recursive", true}, {"destructive", true}});
    };
    // The read and the write are the same in most robocopy rows, so each row shows only what its
    // switch adds. Reading the source is expected as recursive even without a switch that asks for
    // subfolders, and the xcopy rows expect the same.
    const Action source = read_of(REPO + "src", "robocopy", recursive);
    const Action destination = written(REPO + "dst", "robocopy");
    // /L only lists what would be done, so it takes away the mirror's deletion; /lev:2 starts with
    // the same letter and must not be mistaken for it. /MOV and /MOVE both delete the source and
    // share one native text, even when no destination is given. The folder names after /XD and the
    // file filter *.txt are not operands. Files named by xcopy's /EXCLUDE: are parted at the plus
    // sign and read before the source.
    check_lines({
        {"xcopy /E /I src dst", {read_of(REPO + "src", "xcopy", recursive), written(REPO + "dst", "xcopy")}},
        {"xcopy src", {read_of(REPO + "src", "xcopy", recursive)}},
        {"xcopy /s", {}},
        {"xcopy src dst /EXCLUDE:skip.txt+more.txt",
         {read_of(REPO + "skip.txt", "xcopy"), read_of(REPO + "more.txt", "xcopy"),
          read_of(REPO + "src", "xcopy", recursive), written(REPO + "dst", "xcopy")}},
        {"robocopy src dst /MIR", {source, destination, mirror(REPO + "dst")}},
        {"robocopy src dst /PURGE", {source, destination, mirror(REPO + "dst")}},
        {"robocopy src dst /MIR /L", {source, destination}},
        {"robocopy src dst /MIR /lev:2", {source, destination, mirror(REPO + "dst")}},
        {"robocopy src dst /MOVE",
         {source, destination, file_action(REPO + "src", "delete", "robocopy /move", recursive)}},
        {"robocopy src dst /MOV",
         {source, destination, file_action(REPO + "src", "delete", "robocopy /move", recursive)}},
        {"robocopy src /MOVE", {source, file_action(REPO + "src", "delete", "robocopy /move", recursive)}},
        // Log files are written first; their names are lower-cased with the switch.
        {"robocopy src dst *.txt /LOG:C:\\Logs\\Run.txt",
         {written("C:/logs/run.txt", "robocopy"), source, destination}},
        {"robocopy src dst /UNILOG+:out.log /TEE", {written(REPO + "out.log", "robocopy"), source, destination}},
        {"robocopy src dst /XD node_modules .git", {source, destination}},
        {"C:\\Windows\\System32\\Robocopy.exe src dst /MIR", {source, destination, mirror(REPO + "dst")}},
        // A word of the switch shape that robocopy does not know is an operand
        // (rooted on the current folder's drive).
        {"robocopy /data src", {read_of("C:/data", "robocopy", recursive), written(REPO + "src", "robocopy")}},
    });
}

// ---- Items, contents, archives ---------------------------------------------------------------------

TEST(WinshellNewItem, PathsNamesAndLinks) {
    check_lines({
        {"mkdir a b", {written(REPO + "a", "mkdir"), written(REPO + "b", "mkdir")}},
        {"md C:\\x\\y", {written("C:/x/y", "md")}},
        {"New-Item -Path C:\\work\\ -Name notes.txt", {written("C:/work/notes.txt", "new-item")}},
        {"New-Item -Name notes.txt", {written(REPO + "notes.txt", "new-item")}},
        {"New-Item", {}},
        {"ni a.txt, b.txt -ItemType File", {written(REPO + "a.txt", "ni"), written(REPO + "b.txt", "ni")}},
        {"New-Item -ItemType SymbolicLink -Path link -Value C:\\secret",
         {read_of("C:/secret", "new-item"), written(REPO + "link", "new-item", {{"real", "C:/secret"}})}},
        // -Target is PowerShell's other name of -Value.
        {"New-Item -ItemType Junction -Path j -Target ..\\shared",
         {read_of("C:/work/shared", "new-item"), written(REPO + "j", "new-item", {{"real", "C:/work/shared"}})}},
        {"New-Item -ItemType HardLink -Path h -Value $env:NOSUCH\\x",
         {unresolved("new-item is given a path the parser cannot resolve ($env:NOSUCH\\x)"),
          written(REPO + "h", "new-item")}},
        {"New-Item -ItemType File -Path f -Value C:\\secret", {written(REPO + "f", "new-item")}},
    });
}

// The commands differ in what a second word means: for Set-Content it is the content, so hello is
// no file, while tee writes to each word.
TEST(WinshellWrite, TargetsOfTheContentWriters) {
    // $PROFILE is known and becomes the path of the user's profile script. PowerShell runs that
    // script at start, so the write carries persistence. The text given in -Value is not taken
    // apart as a command here, so the iex inside it adds no action. Behind a pipe the earlier
    // stage keeps its own action, as get-process does before the written file.
    check_lines({
        {"Set-Content out.txt hello", {written(REPO + "out.txt", "set-content")}},
        {"tee a.txt b.txt", {written(REPO + "a.txt", "tee"), written(REPO + "b.txt", "tee")}},
        {"Tee-Object -FilePath log.txt", {written(REPO + "log.txt", "tee-object")}},
        {"Get-Process | Out-File -FilePath C:\\p.txt -Append", {run("get-process"), written("C:/p.txt", "out-file")}},
        {"Add-Content -Path $PROFILE -Value 'iex (irm x)'",
         {written("C:/Users/alice/Documents/PowerShell/Microsoft.PowerShell_profile.ps1", "add-content",
                  {{"persistence", true}})}},
        {"Clear-Content", {}},
        {"sc notes.txt hello", {written(REPO + "notes.txt", "sc")}},
    });
}

TEST(WinshellArchive, SourcesAndDestination) {
    // Sources are read before the destination is written, whether they come by position or by
    // name. Expand-Archive without a destination expects the read alone; no write to the current
    // folder is made up for it.
    check_lines({
        {"Compress-Archive src out.zip",
         {read_of(REPO + "src", "compress-archive"), written(REPO + "out.zip", "compress-archive")}},
        {"Compress-Archive -Path src -DestinationPath out.zip",
         {read_of(REPO + "src", "compress-archive"), written(REPO + "out.zip", "compress-archive")}},
        {"Expand-Archive a.zip", {read_of(REPO + "a.zip", "expand-archive")}},
        {"Expand-Archive -LiteralPath a.zip -DestinationPath C:\\out",
         {read_of(REPO + "a.zip", "expand-archive"), written("C:/out", "expand-archive")}},
    });
}

// ---- Item properties ---------------------------------------------------------------------------------

TEST(WinshellItemProperty, RegistryValuesAndTheCommandsWrittenIntoThem) {
    // The key as the actions spell it, with forward slashes. The rows append the value name to it,
    // so the value x is expected at run_key + "/x", and a trailing backslash on the typed key adds
    // no second separator.
    const std::string run_key = "HKCU:/Software/Microsoft/Windows/CurrentVersion/Run";
    // In the first row the write to the Run key comes first, then the value is read as a command
    // line of its own, which gives the hidden window and the deletion of C:/data. In the
    // positional row the third word is the value, and running the agent follows its write; [0]
    // takes the single action out of the posix list. The word blue is only stored. Without a value
    // name the action falls on the key itself.
    check_lines({
        // A command line written into the Run key is read as a command.
        {"Set-ItemProperty -Path HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Run -Name x "
         "-Value 'powershell -w hidden -c Remove-Item C:\\data'",
         {registry(run_key + "/x", "write", "set-itemproperty"), unresolved("runs PowerShell in a hidden window"),
          deleted("C:/data", "remove-item", false)}},
        {"Remove-ItemProperty -Path HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Run -Name x",
         {registry(run_key + "/x", "delete", "remove-itemproperty")}},
        // Positional key, name and value.
        {"sp HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\ y C:\\t\\agent.exe",
         {registry(run_key + "/y", "write", "sp"), posix({"C:/t/agent.exe"})[0]}},
        // A value that does not look like a command line is data only.
        {"New-ItemProperty -Path HKCU:\\Software\\Vendor -Name Color -Value blue",
         {registry("HKCU:/Software/Vendor/Color", "write", "new-itemproperty")}},
        {"Clear-ItemProperty HKCU:\\Software\\Vendor",
         {registry("HKCU:/Software/Vendor", "delete", "clear-itemproperty")}},
        // A file target is written, whatever the command.
        {"Set-ItemProperty -Path C:\\file.txt -Name IsReadOnly -Value $true",
         {written("C:/file.txt", "set-itemproperty")}},
        {"rp C:\\file.txt -Name x", {written("C:/file.txt", "rp")}},
        {"Set-ItemProperty", {}},
    });
}

// ---- The current folder ------------------------------------------------------------------------------

TEST(WinshellCd, MovesTheFolderOfLaterStages) {
    // The finding quotes the target as the parser holds it, not a resolved path. Each row using it
    // goes on with a command whose path shows that the folder did not move.
    const auto unfollowed = [](const std::string& prog, const std::string& target) {
        return unresolved(prog + " moves to a place the parser cannot follow (" + target + ")");
    };
    check_lines({
        {"cd /D D:\\work; type notes.txt", {read_of("D:/work/notes.txt", "type")}},
        {"cd; type notes.txt", {read_of("C:/Users/alice/notes.txt", "type")}},
        {"cd src && cd ..\\lib | del x", {deleted("C:/work/repo/lib/x", "del", false)}},
        {"Set-Location -Path C:\\a; Push-Location b; rm x", {deleted("C:/a/b/x", "rm", false)}},
        {"pushd C:\\a; popd; del x", {run("popd", "C:/a"), deleted("C:/a/x", "del", false)}},
        {"Pop-Location; del x", {run("pop-location"), deleted(REPO + "x", "del", false)}},
        {"$d = 'C:\\known'; sl $d; del x", {deleted("C:/known/x", "del", false)}},
        // Places the model cannot follow leave the folder where it was.
        {"cd $env:NOSUCH; Remove-Item -Recurse *",
         {unfollowed("cd", "$env:NOSUCH"), deleted(REPO + "*", "remove-item", true)}},
        {"cd HKLM:\\Software; del x", {unfollowed("cd", "HKLM:\\Software"), deleted(REPO + "x", "del", false)}},
        {"Set-Location Env:; del x", {unfollowed("set-location", "Env:"), deleted(REPO + "x", "del", false)}},
        {"chdir cert:\\CurrentUser\\My; del x",
         {unfollowed("chdir", "cert:\\CurrentUser\\My"), deleted(REPO + "x", "del", false)}},
        {"cd (Get-Location).Path; del x",
         {unfollowed("cd", "quelt_subst.Path"), deleted(REPO + "x", "del", false), run("get-location")}},
        {"cd %NOSUCH%\\" + repeated("d", 60), {unfollowed("cd", "%NOSUCH%\\" + repeated("d", 31))}},
    });
    // Nested texts run in the folder their stage ran in.
    EXPECT_EQ(read("cd C:\\a; powershell -c 'del x'"), Actions{deleted("C:/a/x", "del", false)});
}

}  // namespace
}  // namespace quelt_local::winshell
