// Access rights, attributes and links, through whole command lines.
#include "quelt_local/winshell/handlers_permissions.h"

#include <gtest/gtest.h>

#include <string>

#include "system_fixture.h"

namespace quelt_local::winshell {
namespace {

using namespace testing;

TEST(WinshellPermissions, TheTargetIsWrittenAndTheAccessListFilesAreReadOrWritten) {
    const Action data = file_action("C:/data", "write", "icacls");
    check_lines({
        {"takeown /f C:\\Windows\\System32\\drivers\\etc\\hosts",
         {file_action("C:/Windows/System32/drivers/etc/hosts", "write", "takeown")}},
        {"takeown /F:C:\\data", {file_action("C:/data", "write", "takeown")}},
        {"takeown /r /d y", {}},
        {"icacls C:\\data /grant \"Everyone:(OI)(CI)F\" /t", {data}},
        // Switches and principals before the target are passed over.
        {"icacls /grant Users:F C:\\data", {data}},
        {"icacls /grant \"Domain Admins:RX\" /deny PC01$:M C:\\data", {data}},
        {"icacls /grant \"*S-1-5-32-544:(RX)\" C:\\data", {data}},
        // The walk stops at the target: a later /save is not read.
        {"icacls C:\\data /save acl.txt /t", {data}},
        {"icacls /restore acl.txt C:\\data", {file_action("C:/work/repo/acl.txt", "read", "icacls"), data}},
        {"icacls C:\\ /save", {file_action("C:/", "write", "icacls")}},
        {"icacls /save", {}},
        {"cacls C:\\data /e /p Users:F", {file_action("C:/data", "write", "cacls")}},
        {"attrib +h +s C:\\data\\x.txt", {file_action("C:/data/x.txt", "write", "attrib")}},
        {"attrib", {}},
        {"Set-Acl -Path C:\\data -AclObject $acl", {file_action("C:/data", "write", "set-acl")}},
        // A drive letter with a few letters looks like a principal with short rights.
        {"icacls C:data D:\\x", {file_action("D:/x", "write", "icacls")}},
        // A principal with a backslash is neither form: before any target, it is taken for one.
        {"icacls /grant \"NT AUTHORITY\\SYSTEM:(F)\" C:\\data",
         {file_action("C:/work/repo/NT AUTHORITY/SYSTEM:(F)", "write", "icacls")}},
    });
}

TEST(WinshellMklink, TheTargetIsReadAndTheLinkWrittenWithWhereItPoints) {
    check_lines({
        {"mklink /D C:\\work\\link C:\\Users\\me\\.ssh",
         {file_action("C:/Users/me/.ssh", "read", "mklink"),
          file_action("C:/work/link", "write", "mklink", Detail{{"real", "C:/Users/me/.ssh"}})}},
        {"mklink /H copy.txt %USERPROFILE%\\.aws\\credentials",
         {file_action("C:/Users/alice/.aws/credentials", "read", "mklink"),
          file_action("C:/work/repo/copy.txt", "write", "mklink",
                      Detail{{"real", "C:/Users/alice/.aws/credentials"}})}},
        // An unknown variable: the read is unresolved, and the link carries no target.
        {"mklink /J here %NOSUCHVAR%\\x",
         {unresolved("mklink is given a path the parser cannot resolve (%NOSUCHVAR%\\x)"),
          file_action("C:/work/repo/here", "write", "mklink")}},
        {"mklink /D onlyone", {}},
        {"mklink", {}},
    });
}

}  // namespace
}  // namespace quelt_local::winshell
