// The history timeline of a world page: the world's moments with the
// copies made from each hanging off it, and the wording of moments.
#pragma once

#include <string>
#include <vector>

#include "app/snapshot.h"
#include "base/context.h"
#include "ui/ui.h"

namespace ui {

// One line of the timeline: a moment, or a copy hanging under the moment
// line `from`. The pointers are into the lists given to history and live as
// long as they do.
struct line {
  const app::Moment* m = nullptr;
  const app::BackupWorld* copy = nullptr;  // none for a moment line
  int from = -1;                           // a copy's moment line
};

// Each moment followed by its copies. A copy hangs under the moment of the
// version it was made from, else under the first moment not live that is
// the last one or no later than ten minutes after the copy's source time;
// a copy finding neither (every moment live) is left out.
std::vector<line> history(const std::vector<app::Moment>& moments,
                          const std::vector<app::BackupWorld>& copies);

// Whether a moment line can be picked: not live, not a copied-in moment,
// and either the world plays here or the moment is a local copy.
bool pickable(const line& l, const app::BackupWorld& row);
// Whether a pickable moment line has this key.
bool hasMoment(const std::vector<line>& lines, const std::string& key, const app::BackupWorld& row);
// The key the timeline shows picked: `picked` while it names a pickable
// moment, else the first pickable moment's, else empty.
std::string pickedKey(const std::vector<line>& lines, const std::string& picked,
                      const app::BackupWorld& row);

// "Now", "Copied from Castle as it was today, 4:05 pm", or when().
std::string momentName(const app::Moment& m, base::Time now);
// "Today, 4:05 pm", "Tuesday, 9:30 am", "Mar 5, 2:00 pm".
std::string when(base::Time t, base::Time now);
// "today, 4:05 pm", "on Tuesday, 9:30 am".
std::string wasWhen(base::Time t, base::Time now);
// "on Mar 5", with ", 2027" for a day in another year more than 300 days
// ahead.
std::string onDate(base::Time t, base::Time now);
// Who plays a copy: "Sam is playing" while hosted, else "Just you",
// "Ann and you", "Ann, Bo and you", "Ann, Bo, you and 3 more".
std::string whoLine(const app::BackupWorld& copy, const app::Snapshot& snap);

// The world page's history area above `bottom`: the scroll area "history"
// with the page's timeline, picked as pickedKey says.
void historyArea(UI& u, const d& dc, double bottom);

}  // namespace ui
