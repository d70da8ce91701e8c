#include "support/errors.h"
