#include "Log.h"

// Nothing is written until the engine can be started.
bool CLog::mightWrite(unsigned) const { return false; }

int CLog::write(unsigned, const char*, const char*, unsigned, const char*) { return 0; }
