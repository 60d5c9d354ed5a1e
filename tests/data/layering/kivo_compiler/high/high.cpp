// includes a header of a module it does not list
#include "kivo_compiler/low/low.hpp"
