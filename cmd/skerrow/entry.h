// The program's entry. The first argument alone chooses the role: none the
// window, "-background" the agent, "-trash-watch" the Trash watcher;
// "-version" and "-uninstall" answer at once.
#pragma once

#include "window_role.h"

namespace skerrow {

// Runs the role the arguments choose and returns the exit status. `setup`
// goes to the window role's hub (test builds give it fakes).
int Main(int argc, char** argv, const HubSetup& setup);

}  // namespace skerrow
