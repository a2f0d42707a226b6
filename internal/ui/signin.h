// The sign-in card and the Prism Launcher account chooser, drawn in the
// main screen's right column (its panel drawn by the caller) when no
// account is usable there. The sign-in screen itself is UI::signIn.
#pragma once

#include "ui/ui.h"

namespace ui {

// The Microsoft sign-in: a problem with Try again, else the QR code of
// CodeURL with the address sentence and the code, else "Getting a code…"
// with a redraw 300 ms ahead.
void SignInCard(UI& u, const d& dc);

// One button per offered Prism Launcher name (the first six), then "Use a
// different account".
void AccountChooser(UI& u, const d& dc);

// The right column without a usable account: the chooser when two or more
// Prism Launcher names are offered, else the sign-in card.
void SignInColumn(UI& u, const d& dc);

}  // namespace ui
