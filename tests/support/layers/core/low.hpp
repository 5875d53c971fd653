#pragma once
// A core header that reaches up to the program: the layer check must name it.
#include "app/high.hpp"
#include "core/other.hpp"
