#include "quelt_local/version.h"
