#pragma once

namespace marlune::calls {

class StreamMenusQml;

// Joins the stream menus to the pop-out windows: their "pop out" and "return"
// entries open and close windows, and the windows that are open mark their
// streams popped out for the tiles.
void connectStreamPopouts(StreamMenusQml* menus);

}  // namespace marlune::calls
