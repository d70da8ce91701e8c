#include "quelt_local/base/version.h"
