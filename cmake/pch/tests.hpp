// Precompiled for the test programs and their support libraries: GoogleTest and GoogleMock on
// top of what the libraries precompile.
#pragma once

#include "library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
