#include "Log.h"

int CLog::write(unsigned, const char*, const char*, unsigned, const char*) { return 0; }
