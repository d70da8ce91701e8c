#pragma once
// Words of the program that several binary tests expect whole.

#include <string>

namespace first_use_words {

// What status and init say while every category is in observe mode.
inline const std::string OBSERVE_NOTE =
    "Observe mode only watches: every call is recorded and runs, so `cat ~/.ssh/id_rsa`, `curl \u2026 | sh` and force "
    "pushes go through; `quelt mode ask` or `quelt mode block` asks or refuses when a call strays from your task, and "
    "the presets `quelt rules add --preset disk-wipes` (blocks) and `--preset secrets` (tells you) hold in every mode.";

}  // namespace first_use_words
