// A fake Java home whose bin/java is a link to the fakegame program, so that
// a game started through it runs under the command name "java" and talks to
// the listener as the companion mod would (fakegame_main.cpp).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace testkit {

// The fakegame program of this build.
std::string FakeGameProgram();

// Makes a Java home in `home` (created with its parents): bin/java linked to
// the fakegame program, an empty lib/libjli.so, and a release file naming
// the version, which `java -version` then reports.
base::Error FakeJavaHome(const std::string& home, std::string_view version = "21.0.5");

}  // namespace testkit
