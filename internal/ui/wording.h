// Small wordings about people and days that several screens share.
#pragma once

#include <ctime>
#include <string>

#include "app/snapshot.h"
#include "base/context.h"
#include "worldstore/records.h"

namespace ui {

// How long ago the day of t was, seen from now, both in local time:
// "today" (also for any time after now), "yesterday", "on Monday" for two
// to six days back, else "on Mar 5", with ", 2024" when the year differs.
// A day of 23 or 25 hours counts as one day. Empty when the calendar
// cannot place a time.
std::string onDay(base::Time t, base::Time now);
std::string onDay(std::time_t t, std::time_t now);

// Whether the member is the player using the window: by UUID (dashes and
// letter case aside) when both are known, else by name ignoring case.
bool isMe(const worldsync::Member& m, const app::Snapshot& snap);

}  // namespace ui
