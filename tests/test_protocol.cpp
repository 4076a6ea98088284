#include <gtest/gtest.h>

#include "PubFun.h"
