#include "PubFun.h"
