// The two pages the server serves itself: the researcher's view of the results, and the
// participants' page while no folder of pages is given.
#pragma once

#include <string_view>

namespace morvane::server {

// At /researcher: reads the admin token after "#" and shows /api/results, fetched with it.
[[nodiscard]] std::string_view ResearcherPage();

// At / without --static: how to take part.
[[nodiscard]] std::string_view ParticipantsPage();

}  // namespace morvane::server
