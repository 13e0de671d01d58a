#include "install/sysfiles/modify.h"
