// Small wordings about people and days that several screens share.
#pragma once

#include <ctime>
#include <string>
#include <vector>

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

// "Last on " and the day of a moment in Unix milliseconds ("Last on
// today", "Last on Monday"); empty for 0 (never seen) and for a moment the
// calendar cannot place.
std::string lastOn(int64_t ms, base::Time now);

// A friend's status: "Playing " and the world, "Playing", "Online", else
// when they were last on.
std::string friendLine(const worldsync::Friend& f, base::Time now);

// Items as one text: "Ann", "Ann and Bo", "Ann, Bo and Cy", "Ann, Bo and 2
// more" (with the given joining word).
std::string joined(const std::vector<std::string>& items, const std::string& word);

}  // namespace ui
