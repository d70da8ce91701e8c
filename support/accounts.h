#pragma once
// The system's user database: an account's name and home folder.
//
// The quelt program is linked statically, C library included. Such a program
// can read the database's plain files (/etc/passwd) itself, but the C library
// would load any other source the system names (systemd, LDAP, sssd) as a
// shared library into the static program, which fails or crashes it. So a
// static program asks the files alone, and for an account they do not hold it
// asks the system's `getent`, which reads every source. A dynamically linked
// program (the tests) asks the C library directly.

#include <sys/types.h>

#include <optional>
#include <string>

namespace support {

struct Account {
    std::string name;
    std::string home;
};

// The account of that name or user id; none when the database has no such
// account (or cannot be read).
std::optional<Account> account_named(const std::string& name);
std::optional<Account> account_of(uid_t uid);

}  // namespace support
